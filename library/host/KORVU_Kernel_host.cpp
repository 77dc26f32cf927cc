// Host backend of the four kernels: the per-element arithmetic of
// KORVU_KernelElements.h over all elements, on all cores.
#include "../KORVU_Kernel.h"
#include "../KORVU_KernelElements.h"
#include "ParallelFor.h"

namespace {
constexpr std::int64_t kGrain = 4096;
}

void computeElectricField_FarField(double* observationPoint, double* fieldReal, double* fieldImag,
                                   double* fieldParameters, double* particleX, double* particleXAngle,
                                   double* particleY, double* particleYAngle, double* particleEnergy,
                                   int particleCount) {
    const double thetaX = observationPoint[0];
    const double thetaY = observationPoint[1];
    const double p0 = fieldParameters[0];
    const double p1 = fieldParameters[1];
    const double p2 = fieldParameters[2];
    korvu::host::parallelFor(0, particleCount, kGrain, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t i = first; i < last; ++i)
            korvu::farFieldElement(thetaX, thetaY, p0, p1, p2, particleX[i], particleXAngle[i], particleY[i],
                                   particleYAngle[i], particleEnergy[i], fieldReal[i], fieldImag[i]);
    });
}

void computeSpectralDegreeOfCoherence(double* fieldOneReal, double* fieldOneImag, double* fieldTwoReal,
                                      double* fieldTwoImag, int particleCount) {
    korvu::host::parallelFor(0, particleCount, kGrain, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t i = first; i < last; ++i) {
            const korvu::CoherenceTerms t =
                korvu::coherenceElement(fieldOneReal[i], fieldOneImag[i], fieldTwoReal[i], fieldTwoImag[i]);
            fieldOneReal[i] = t.crossReal;
            fieldOneImag[i] = t.crossImag;
            fieldTwoReal[i] = t.intensity1;
            fieldTwoImag[i] = t.intensity2;
        }
    });
}

void computeSum(double* values, double* sum, int count) {
    // The passes of the halving tree, one after the other: pairwise pass, then
    // the fold of an odd leftover into the last element of the lower half.
    int n = count;
    while (n >= 2) {
        const int h = n / 2;
        korvu::host::parallelFor(0, h, 1 << 15, [&](std::int64_t first, std::int64_t last) {
            for (std::int64_t j = first; j < last; ++j) values[j] = values[j] + values[j + h];
        });
        if ((n & 1) != 0) values[h - 1] = values[h - 1] + values[n - 1];
        n = h;
    }
    // An empty array has no element to read: its sum is taken as zero.
    sum[0] = count >= 1 ? values[0] : 0.0;
}

void computeModulusSDC(double* result, double* sumCrossReal, double* sumCrossImag, double* sumIntensity1,
                       double* sumIntensity2) {
    result[0] = korvu::modulusSDC(sumCrossReal[0], sumCrossImag[0], sumIntensity1[0], sumIntensity2[0]);
}
