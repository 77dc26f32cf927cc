// Device kernels that do not depend on the field model (those that do are
// templates: FieldKernels.cuh): grid-stride wrappers around the per-element
// arithmetic of field/FarField.h.
#include "device/KORVU_Kernel.h"
#include "device/cuda/BlockTreeSum.cuh"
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
    korvu::cuda::blockHalvingTreeSum(values, sum, count);
}

__global__ void computeModulusSDC(double* result, double* sumCrossReal, double* sumCrossImag, double* sumIntensity1,
                                  double* sumIntensity2) {
    if (blockIdx.x == 0 && threadIdx.x == 0)
        result[0] = korvu::modulusSDC(sumCrossReal[0], sumCrossImag[0], sumIntensity1[0], sumIntensity2[0]);
}
