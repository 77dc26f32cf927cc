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

__global__ void computeSum(double* values, double* sum, int count) {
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

__global__ void computeModulusSDC(double* result, double* sumCrossReal, double* sumCrossImag, double* sumIntensity1,
                                  double* sumIntensity2) {
    if (blockIdx.x == 0 && threadIdx.x == 0)
        result[0] = korvu::modulusSDC(sumCrossReal[0], sumCrossImag[0], sumIntensity1[0], sumIntensity2[0]);
}
