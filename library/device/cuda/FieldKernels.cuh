// Device kernels of device/KORVU_Kernel.h templated on the field functor:
// grid-stride wrappers around the per-element arithmetic of field/FarField.h,
// instantiated where they are launched.
#ifndef KORVU_DEVICE_CUDA_FIELD_KERNELS_CUH
#define KORVU_DEVICE_CUDA_FIELD_KERNELS_CUH

#include "device/HalvingTreeParts.h"
#include "device/cuda/BlockTreeSum.cuh"
#include "field/FarField.h"

template <typename Field>
__global__ void computeElectricField_FarField(Field field, double* observationPoint, double* fieldReal,
                                              double* fieldImag, double* fieldParameters, double* particleX,
                                              double* particleXAngle, double* particleY, double* particleYAngle,
                                              double* particleEnergy, int particleCount) {
    const double thetaX = observationPoint[0];
    const double thetaY = observationPoint[1];
    const double p0 = fieldParameters[0];
    const double p1 = fieldParameters[1];
    const double p2 = fieldParameters[2];
    const int stride = blockDim.x * gridDim.x;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < particleCount; i += stride) {
        korvu::fieldElement(field, thetaX, thetaY, p0, p1, p2, particleX[i], particleXAngle[i], particleY[i],
                            particleYAngle[i], particleEnergy[i], fieldReal[i], fieldImag[i]);
    }
}

// One element per (point, row position), over the whole block.
template <typename Field>
__global__ void computeFieldBlock(Field field, double* points, int pointCount, double* fieldParameters,
                                  double* particleX, double* particleXAngle, double* particleY,
                                  double* particleYAngle, double* particleEnergy, int particleCount, double* fields,
                                  int rowLength) {
    const double p0 = fieldParameters[0];
    const double p1 = fieldParameters[1];
    const double p2 = fieldParameters[2];
    const long long total = static_cast<long long>(pointCount) * rowLength;
    const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
    for (long long e = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x; e < total; e += stride) {
        const long long p = e / rowLength;
        const int k = static_cast<int>(e - p * rowLength);
        double re = 0.0, im = 0.0;
        if (k < particleCount)
            korvu::fieldElement(field, points[2 * p], points[2 * p + 1], p0, p1, p2, particleX[k], particleXAngle[k],
                                particleY[k], particleYAngle[k], particleEnergy[k], re, im);
        fields[2 * e] = re;
        fields[2 * e + 1] = im;
    }
}

namespace korvu::cuda {

// The coherence terms of one particle for a pair (E1 E2*, |E1|^2, |E2|^2) and
// the one term of the swapped pair's product that differs from them
// (Im E2 E1*), summed side by side.
struct PairTerms {
    double crossReal, crossImag, intensity1, intensity2, swappedCrossImag;
};

__device__ inline PairTerms operator+(const PairTerms& a, const PairTerms& b) {
    return PairTerms{a.crossReal + b.crossReal, a.crossImag + b.crossImag, a.intensity1 + b.intensity1,
                     a.intensity2 + b.intensity2, a.swappedCrossImag + b.swappedCrossImag};
}

}  // namespace korvu::cuda

// One block per job and slice at a time. Its threads make the slice's tree
// values (device/HalvingTreeParts.h: as many levels as leave at least one
// value per thread, so fewer than two per thread remain), each value from the
// fields of its own leaves, into shared memory, and the block sums them by
// the tree. The swapped pair's terms are those of the pair (E2 E1* has the
// real part of E1 E2*, bit for bit, and the intensities change places) but
// its imaginary part, which gets its own tree.
template <typename Field>
__global__ void computePairSliceSums(Field field, double* points, int* jobs, int jobCount, double* fieldParameters,
                                     double* particleX, double* particleXAngle, double* particleY,
                                     double* particleYAngle, double* particleEnergy, int* sliceBegin, int sliceCount,
                                     double* result, double* sum1, double* sum2, double* sum3, double* sum4,
                                     long long sumStride) {
    __shared__ double values[5][2 * korvu::kPairSumThreads];
    const double p0 = fieldParameters[0];
    const double p1 = fieldParameters[1];
    const double p2 = fieldParameters[2];
    const int tasks = jobCount * sliceCount;
    for (int task = blockIdx.x; task < tasks; task += gridDim.x) {
        const int s = task / jobCount, j = task % jobCount;
        const double* q = points + 4LL * jobs[3 * j];
        const long long e = s * sumStride + jobs[3 * j + 1];
        const long long swapped = jobs[3 * j + 2] >= 0 ? s * sumStride + jobs[3 * j + 2] : -1;
        const int first = sliceBegin[s], count = sliceBegin[s + 1] - first;
        int n = 0;
        if (count >= 1) {
            const auto leaf = [&](int i) {
                const int k = first + i;
                double re1, im1, re2, im2;
                korvu::fieldElementPair(field, q[0], q[1], q[2], q[3], p0, p1, p2, particleX[k], particleXAngle[k],
                                        particleY[k], particleYAngle[k], particleEnergy[k], re1, im1, re2, im2);
                const korvu::CoherenceTerms t = korvu::coherenceElement(re1, im1, re2, im2);
                const korvu::CoherenceTerms u = korvu::coherenceElement(re2, im2, re1, im1);
                return korvu::cuda::PairTerms{t.crossReal, t.crossImag, t.intensity1, t.intensity2, u.crossImag};
            };
            const korvu::HalvingTreeLevels levels = korvu::halvingTreeLevels(count, blockDim.x);
            n = levels.size[levels.levels];
            for (int o = threadIdx.x; o < n; o += blockDim.x) {
                const korvu::cuda::PairTerms v = korvu::halvingTreeValue<korvu::cuda::PairTerms>(levels, o, leaf);
                values[0][o] = v.crossReal;
                values[1][o] = v.crossImag;
                values[2][o] = v.intensity1;
                values[3][o] = v.intensity2;
                values[4][o] = v.swappedCrossImag;
            }
        }
        __syncthreads();
        korvu::cuda::blockHalvingTreeSum(values[0], sum1 + e, n);
        korvu::cuda::blockHalvingTreeSum(values[1], sum2 + e, n);
        korvu::cuda::blockHalvingTreeSum(values[2], sum3 + e, n);
        korvu::cuda::blockHalvingTreeSum(values[3], sum4 + e, n);
        if (swapped >= 0) korvu::cuda::blockHalvingTreeSum(values[4], sum2 + swapped, n);
        if (threadIdx.x == 0) {
            result[e] = korvu::modulusSDC(sum1[e], sum2[e], sum3[e], sum4[e]);
            if (swapped >= 0) {
                sum1[swapped] = sum1[e];
                sum3[swapped] = sum4[e];
                sum4[swapped] = sum3[e];
                result[swapped] = korvu::modulusSDC(sum1[swapped], sum2[swapped], sum3[swapped], sum4[swapped]);
            }
        }
        __syncthreads();
    }
}

#endif
