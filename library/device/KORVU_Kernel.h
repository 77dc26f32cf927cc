// The kernels of a coherence computation: the far field of every
// macro-particle at one observation point, and of a tile of macro-particles
// at a block of points, in the field model of a field functor
// (field/FieldModel.h); the coherence product, the halving-tree sum and the
// modulus; and all of these together for a batch of pairs over the beam's
// slices, the kernel of the per-pair steps.
//
// In the CUDA build they are device kernels (device/cuda/KORVU_Kernel.cu and,
// templated on the field functor, device/cuda/FieldKernels.cuh); in the host
// build they are host functions of the same names and parameters, run by the
// launch helper of device/GpuRuntime.h on all cores
// (device/host/KORVU_Kernel_host.cpp, device/host/FieldKernels_host.h). Both
// call the per-element functions of field/FarField.h. Pointers are device
// addresses, counts are 32-bit signed; a field functor holds its tables' device
// addresses.
#ifndef KORVU_KERNEL_H
#define KORVU_KERNEL_H

#include "device/Portability.h"
#include "field/FieldModel.h"

// Far field of every macro-particle at one observation point:
// fieldReal[i] + i fieldImag[i] = the field of particle i in the model of
// `field` (sinc(nu_i) e^{i phi_i} for SincField).
template <typename Field>
KORVU_GLOBAL void computeElectricField_FarField(Field field, double* observationPoint, double* fieldReal,
                                                double* fieldImag, double* fieldParameters, double* particleX,
                                                double* particleXAngle, double* particleY, double* particleYAngle,
                                                double* particleEnergy, int particleCount);

// Far fields of particles 0 .. particleCount-1 at the points 0 .. pointCount-1
// (points[2p], points[2p + 1] the reduced angles of point p), as complex
// numbers: the field of particle k at point p is fields[2 (p rowLength + k)]
// + i fields[2 (p rowLength + k) + 1], and the rest of every row of
// rowLength >= particleCount is zero.
template <typename Field>
KORVU_GLOBAL void computeFieldBlock(Field field, double* points, int pointCount, double* fieldParameters,
                                    double* particleX, double* particleXAngle, double* particleY,
                                    double* particleYAngle, double* particleEnergy, int particleCount, double* fields,
                                    int rowLength);

// In place: (Re E1, Im E1, Re E2, Im E2) -> (Re E1 E2*, Im E1 E2*, |E1|^2, |E2|^2).
KORVU_GLOBAL void computeSpectralDegreeOfCoherence(double* fieldOneReal, double* fieldOneImag, double* fieldTwoReal,
                                                   double* fieldTwoImag, int particleCount);

// Halving-tree sum of values[0 .. count-1] into sum[0] (one block; values is
// left holding partial sums). The bracketing does not depend on the block size.
KORVU_GLOBAL void computeSum(double* values, double* sum, int count);

// result[0] = |Sr + i Si| / sqrt(S1 S2) (one thread).
KORVU_GLOBAL void computeModulusSDC(double* result, double* sumCrossReal, double* sumCrossImag,
                                    double* sumIntensity1, double* sumIntensity2);

namespace korvu {
// Threads per block of computePairSliceSums, at most.
constexpr int kPairSumThreads = 256;
}  // namespace korvu

// The sums of a batch of pairs over consecutive beam slices, in one launch.
// Job j of jobCount is three ints at jobs + 3 j: the pair, whose points
// x1, y1, x2, y2 are at points + 4 pair; the slot of its sums; and the slot
// of the pair with the same two points swapped, or -1. Slice s holds
// particles sliceBegin[s] .. sliceBegin[s + 1] - 1 (sliceBegin: sliceCount + 1
// ascending indices). For every job and slice the kernel forms the fields of
// the slice's particles at both points, the coherence product
// (Re E1 E2*, Im E1 E2*, |E1|^2, |E2|^2) and the halving-tree sums of its four
// terms over the slice into sum1..4[s * sumStride + slot] (zero for an empty
// slice) and their modulus into result[s * sumStride + slot]; the swapped
// pair gets the same of its own product (E2 E1*, |E2|^2, |E1|^2) at its slot.
// No field is kept: each slice's fields and product are made where they are
// summed. Every slice's sums have the bits of the one-range kernels run on
// that slice alone (computeElectricField_FarField at each point, the product,
// computeSum and computeModulusSDC), so the slices are a summation order, not
// a launch count. Blocks of at most korvu::kPairSumThreads threads.
template <typename Field>
KORVU_GLOBAL void computePairSliceSums(Field field, double* points, int* jobs, int jobCount, double* fieldParameters,
                                       double* particleX, double* particleXAngle, double* particleY,
                                       double* particleYAngle, double* particleEnergy, int* sliceBegin,
                                       int sliceCount, double* result, double* sum1, double* sum2, double* sum3,
                                       double* sum4, long long sumStride);

#if defined(KORVU_CUDA) && defined(__CUDACC__)
#include "device/cuda/FieldKernels.cuh"
#elif !defined(KORVU_CUDA)
#include "device/host/FieldKernels_host.h"
#endif

#endif
