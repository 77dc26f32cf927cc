// Device kernels: grid-stride wrappers around the per-element arithmetic of
// field/FarField.h.
#include "device/KORVU_Kernel.h"
#include "field/FarField.h"

__global__ void computeElectricField_FarField(double* observationPoint, double* fieldReal, double* fieldImag,
                                              double* fieldParameters, double* particleX, double* particleXAngle,
                                              double* particleY, double* particleYAngle, double* particleEnergy,
                                              int particleCount) {
    const double thetaX = observationPoint[0];
    const double thetaY = observationPoint[1];
    const double p0 = fieldParameters[0];
    const double p1 = fieldParameters[1];
    const double p2 = fieldParameters[2];
    const int stride = blockDim.x * gridDim.x;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < particleCount; i += stride) {
        korvu::farFieldElement(thetaX, thetaY, p0, p1, p2, particleX[i], particleXAngle[i], particleY[i],
                               particleYAngle[i], particleEnergy[i], fieldReal[i], fieldImag[i]);
    }
}

__global__ void computeElectricField_FarFieldPlanar(double* observationPoint, double* fieldReal, double* fieldImag,
                                                    double* fieldParameters, double* particleX,
                                                    double* particleXAngle, double* particleY, double* particleYAngle,
                                                    double* particleEnergy, int particleCount, double* factorTable,
                                                    double* factorGrid) {
    const double thetaX = observationPoint[0];
    const double thetaY = observationPoint[1];
    const double p0 = fieldParameters[0];
    const double p1 = fieldParameters[1];
    const double p2 = fieldParameters[2];
    const korvu::PlanarFactorTableView table = korvu::planarFactorTableView(factorTable, factorGrid);
    const int stride = blockDim.x * gridDim.x;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < particleCount; i += stride) {
        korvu::planarFieldElement(thetaX, thetaY, p0, p1, p2, particleX[i], particleXAngle[i], particleY[i],
                                  particleYAngle[i], particleEnergy[i], table, fieldReal[i], fieldImag[i]);
    }
}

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
