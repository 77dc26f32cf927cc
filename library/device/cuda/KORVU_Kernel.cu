// Device kernels that do not depend on the field model (those that do are
// templates: FieldKernels.cuh): grid-stride wrappers around the per-element
// arithmetic of field/FarField.h.
#include "device/KORVU_Kernel.h"
#include "field/FarField.h"

__global__ void computeSpectralDegreeOfCoherence(double* fieldOneReal, double* fieldOneImag, double* fieldTwoReal,
                                                 double* fieldTwoImag, int particleCount) {
    const int stride = blockDim.x * gridDim.x;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < particleCount; i += stride) {
        const korvu::CoherenceTerms t =
            korvu::coherenceElement(fieldOneReal[i], fieldOneImag[i], fieldTwoReal[i], fieldTwoImag[i]);
        fieldOneReal[i] = t.crossReal;
        fieldOneImag[i] = t.crossImag;
        fieldTwoReal[i] = t.intensity1;
        fieldTwoImag[i] = t.intensity2;
    }
}

namespace {

// The halving tree of values[0 .. count-1] by the threads of one block.
__device__ void blockHalvingTreeSum(double* values, double* sum, int count) {
    int n = count;
    while (n >= 2) {
        const int h = n / 2;
        for (int j = threadIdx.x; j < h; j += blockDim.x) values[j] = values[j] + values[j + h];
        __syncthreads();
        if ((n & 1) != 0 && threadIdx.x == 0) values[h - 1] = values[h - 1] + values[n - 1];
        __syncthreads();
        n = h;
    }
    // An empty array has no element to read: its sum is taken as zero.
    if (threadIdx.x == 0) sum[0] = count >= 1 ? values[0] : 0.0;
}

}  // namespace

__global__ void computeSum(double* values, double* sum, int count) { blockHalvingTreeSum(values, sum, count); }

__global__ void computeModulusSDC(double* result, double* sumCrossReal, double* sumCrossImag, double* sumIntensity1,
                                  double* sumIntensity2) {
    if (blockIdx.x == 0 && threadIdx.x == 0)
        result[0] = korvu::modulusSDC(sumCrossReal[0], sumCrossImag[0], sumIntensity1[0], sumIntensity2[0]);
}

__global__ void computeSpectralDegreeOfCoherenceSlices(double* fieldOneReal, double* fieldOneImag,
                                                       double* fieldTwoReal, double* fieldTwoImag, double* crossReal,
                                                       double* crossImag, double* intensity1, double* intensity2,
                                                       int* sliceBegin, int sliceCount) {
    const int end = sliceBegin[sliceCount];
    const int stride = blockDim.x * gridDim.x;
    for (int i = sliceBegin[0] + blockIdx.x * blockDim.x + threadIdx.x; i < end; i += stride) {
        const korvu::CoherenceTerms t =
            korvu::coherenceElement(fieldOneReal[i], fieldOneImag[i], fieldTwoReal[i], fieldTwoImag[i]);
        crossReal[i] = t.crossReal;
        crossImag[i] = t.crossImag;
        intensity1[i] = t.intensity1;
        intensity2[i] = t.intensity2;
    }
}

// Block b, b + gridDim.x, ... takes tree b: array b / sliceCount, slice b % sliceCount.
__global__ void computeSliceSums(double* values1, double* values2, double* values3, double* values4, double* sum1,
                                 double* sum2, double* sum3, double* sum4, int* sliceBegin, int sliceCount,
                                 long long sumStride) {
    double* const values[4] = {values1, values2, values3, values4};
    double* const sums[4] = {sum1, sum2, sum3, sum4};
    for (int t = blockIdx.x; t < 4 * sliceCount; t += gridDim.x) {
        const int a = t / sliceCount, s = t % sliceCount;
        const int first = sliceBegin[s];
        blockHalvingTreeSum(values[a] + first, sums[a] + s * sumStride, sliceBegin[s + 1] - first);
        __syncthreads();
    }
}

__global__ void computeModulusSDCSlices(double* result, double* sumCrossReal, double* sumCrossImag,
                                        double* sumIntensity1, double* sumIntensity2, int sliceCount,
                                        long long sumStride) {
    const int stride = blockDim.x * gridDim.x;
    for (int s = blockIdx.x * blockDim.x + threadIdx.x; s < sliceCount; s += stride) {
        const long long e = s * sumStride;
        result[e] = korvu::modulusSDC(sumCrossReal[e], sumCrossImag[e], sumIntensity1[e], sumIntensity2[e]);
    }
}
