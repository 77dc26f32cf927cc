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
#include "device/host/SliceChunks.h"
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

void computeSpectralDegreeOfCoherenceSlices(double* fieldOneReal, double* fieldOneImag, double* fieldTwoReal,
                                            double* fieldTwoImag, double* crossReal, double* crossImag,
                                            double* intensity1, double* intensity2, int* sliceBegin, int sliceCount) {
    korvu::host::forSliceChunks(sliceBegin, sliceCount, kCoherenceGrain, [&](std::int64_t first, std::int64_t last) {
        korvu::host::coherenceRangeInto(fieldOneReal, fieldOneImag, fieldTwoReal, fieldTwoImag, crossReal, crossImag,
                                        intensity1, intensity2, first, last);
    });
}

void computeSliceSums(double* values1, double* values2, double* values3, double* values4, double* sum1,
                      double* sum2, double* sum3, double* sum4, int* sliceBegin, int sliceCount,
                      long long sumStride) {
    double* const values[4] = {values1, values2, values3, values4};
    double* const sums[4] = {sum1, sum2, sum3, sum4};
    korvu::host::halvingTreeSums(values, 4, sliceBegin, sliceCount, sums, sumStride);
}

void computeModulusSDCSlices(double* result, double* sumCrossReal, double* sumCrossImag, double* sumIntensity1,
                             double* sumIntensity2, int sliceCount, long long sumStride) {
    for (long long e = 0; e < sliceCount * sumStride; e += sumStride)
        result[e] = korvu::modulusSDC(sumCrossReal[e], sumCrossImag[e], sumIntensity1[e], sumIntensity2[e]);
}
