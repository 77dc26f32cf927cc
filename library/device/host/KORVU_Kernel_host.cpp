// Host backend of the kernels that do not depend on the field model (those
// that do are templates: FieldKernels_host.h): the per-element arithmetic of
// field/FarField.h over all elements, on all cores and vectorised
// (KernelSimd.h). Work is cut into fixed chunks (parallelFor), so the bits of
// every result are the same for any number of threads; the launch shape only
// decides which device thread would have handled an element, never what is
// computed for it.
#include "device/KORVU_Kernel.h"
#include "device/host/HalvingTreeSum.h"
#include "device/host/KernelSimd.h"
#include "common/ParallelFor.h"

namespace {
// A multiple of every vector width, so that only the last chunk has a tail.
constexpr std::int64_t kCoherenceGrain = 4096;
}  // namespace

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
