// Host backend of the four kernels: the per-element arithmetic of
// field/FarField.h over all elements, on all cores and vectorised
// (KernelSimd.h). Work is cut into fixed chunks (parallelFor), so the bits of
// every result are the same for any number of threads; the launch shape only
// decides which device thread would have handled an element, never what is
// computed for it.
#include "device/KORVU_Kernel.h"
#include "field/FarField.h"
#include "device/host/HalvingTreeSum.h"
#include "device/host/KernelSimd.h"
#include "common/ParallelFor.h"

namespace {
// Multiples of every vector width, so that only the last chunk has a tail.
constexpr std::int64_t kFieldGrain = 2048;
constexpr std::int64_t kCoherenceGrain = 4096;
}  // namespace

void computeElectricField_FarField(double* observationPoint, double* fieldReal, double* fieldImag,
                                   double* fieldParameters, double* particleX, double* particleXAngle,
                                   double* particleY, double* particleYAngle, double* particleEnergy,
                                   int particleCount) {
    if (particleCount <= 0) return;
    const korvu::host::FarFieldBuffers buffers{observationPoint[0], observationPoint[1], fieldParameters[0],
                                               fieldParameters[1],  fieldParameters[2],  particleX,
                                               particleXAngle,      particleY,           particleYAngle,
                                               particleEnergy,      fieldReal,           fieldImag};
    korvu::parallelFor(0, particleCount, kFieldGrain, [&](std::int64_t first, std::int64_t last) {
        korvu::host::farFieldRange(buffers, first, last);
    });
}

void computeElectricField_FarFieldPlanar(double* observationPoint, double* fieldReal, double* fieldImag,
                                         double* fieldParameters, double* particleX, double* particleXAngle,
                                         double* particleY, double* particleYAngle, double* particleEnergy,
                                         int particleCount, double* factorTable, double* factorGrid) {
    if (particleCount <= 0) return;
    const korvu::PlanarFactorTableView table = korvu::planarFactorTableView(factorTable, factorGrid);
    korvu::host::FarFieldBuffers buffers{observationPoint[0], observationPoint[1], fieldParameters[0],
                                         fieldParameters[1],  fieldParameters[2],  particleX,
                                         particleXAngle,      particleY,           particleYAngle,
                                         particleEnergy,      fieldReal,           fieldImag};
    buffers.planar = &table;
    korvu::parallelFor(0, particleCount, kFieldGrain, [&](std::int64_t first, std::int64_t last) {
        korvu::host::farFieldRange(buffers, first, last);
    });
}

void computeSpectralDegreeOfCoherence(double* fieldOneReal, double* fieldOneImag, double* fieldTwoReal,
                                      double* fieldTwoImag, int particleCount) {
    korvu::parallelFor(0, particleCount, kCoherenceGrain, [&](std::int64_t first, std::int64_t last) {
        korvu::host::coherenceRange(fieldOneReal, fieldOneImag, fieldTwoReal, fieldTwoImag, first, last);
    });
}

void computeSum(double* values, double* sum, int count) {
    // The halving tree with its folds, bracketed exactly as level by level
    // (HalvingTreeSum.h). An empty array has no element to read: its sum is
    // taken as zero.
    sum[0] = count >= 1 ? korvu::host::halvingTreeSum(values, count) : 0.0;
}

void computeModulusSDC(double* result, double* sumCrossReal, double* sumCrossImag, double* sumIntensity1,
                       double* sumIntensity2) {
    result[0] = korvu::modulusSDC(sumCrossReal[0], sumCrossImag[0], sumIntensity1[0], sumIntensity2[0]);
}
