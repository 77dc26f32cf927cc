// Host backend of the field kernels of device/KORVU_Kernel.h, templated on
// the field functor: the element ranges of KernelSimd.h (AVX2 or scalar) over
// fixed chunks (parallelFor), so the bits of every field are the same for any
// number of threads and any launch shape; the per-pair kernel is
// PairSliceSums.h's, given the functor among the registry's.
#ifndef KORVU_DEVICE_HOST_FIELD_KERNELS_HOST_H
#define KORVU_DEVICE_HOST_FIELD_KERNELS_HOST_H

#include <cstdint>
#include <vector>

#include "common/ParallelFor.h"
#include "device/host/KernelSimd.h"
#include "device/host/PairSliceSums.h"

namespace korvu::host {
// Multiples of every vector width, so that only the last chunk has a tail.
constexpr std::int64_t kFieldGrain = 2048;
// Points per task of a field block.
constexpr std::int64_t kFieldBlockPointGrain = 4;
}  // namespace korvu::host

template <typename Field>
void computeElectricField_FarField(Field field, double* observationPoint, double* fieldReal, double* fieldImag,
                                   double* fieldParameters, double* particleX, double* particleXAngle,
                                   double* particleY, double* particleYAngle, double* particleEnergy,
                                   int particleCount) {
    if (particleCount <= 0) return;
    const korvu::host::FarFieldBuffers buffers{observationPoint[0], observationPoint[1], fieldParameters[0],
                                               fieldParameters[1],  fieldParameters[2],  particleX,
                                               particleXAngle,      particleY,           particleYAngle,
                                               particleEnergy,      fieldReal,           fieldImag,
                                               korvu::FieldFunctor(field)};
    korvu::parallelFor(0, particleCount, korvu::host::kFieldGrain, [&](std::int64_t first, std::int64_t last) {
        korvu::host::farFieldRange(buffers, first, last);
    });
}

template <typename Field>
void computeFieldBlock(Field field, double* points, int pointCount, double* fieldParameters, double* particleX,
                       double* particleXAngle, double* particleY, double* particleYAngle, double* particleEnergy,
                       int particleCount, double* fields, int rowLength) {
    if (pointCount <= 0) return;
    const int count = particleCount > 0 ? particleCount : 0;
    korvu::parallelFor(0, pointCount, korvu::host::kFieldBlockPointGrain, [&](std::int64_t p0, std::int64_t p1) {
        std::vector<double> re(static_cast<std::size_t>(count)), im(static_cast<std::size_t>(count));
        for (std::int64_t p = p0; p < p1; ++p) {
            const korvu::host::FarFieldBuffers buffers{points[2 * p], points[2 * p + 1], fieldParameters[0],
                                                       fieldParameters[1], fieldParameters[2], particleX,
                                                       particleXAngle, particleY, particleYAngle,
                                                       particleEnergy, re.data(), im.data(),
                                                       korvu::FieldFunctor(field)};
            korvu::host::farFieldRange(buffers, 0, count);
            double* row = fields + 2 * p * rowLength;
            for (int k = 0; k < count; ++k) {
                row[2 * k] = re[k];
                row[2 * k + 1] = im[k];
            }
            for (int k = 2 * count; k < 2 * rowLength; ++k) row[k] = 0.0;
        }
    });
}

template <typename Field>
void computePairSliceSums(Field field, double* points, int* jobs, int jobCount, double* fieldParameters,
                          double* particleX, double* particleXAngle, double* particleY, double* particleYAngle,
                          double* particleEnergy, int* sliceBegin, int sliceCount, double* result, double* sum1,
                          double* sum2, double* sum3, double* sum4, long long sumStride) {
    korvu::host::pairSliceSums(korvu::host::PairSliceLaunch{korvu::FieldFunctor(field),
                                                            points,
                                                            jobs,
                                                            jobCount,
                                                            fieldParameters,
                                                            {particleX, particleXAngle, particleY, particleYAngle,
                                                             particleEnergy},
                                                            sliceBegin,
                                                            sliceCount,
                                                            result,
                                                            {sum1, sum2, sum3, sum4},
                                                            sumStride});
}

#endif
