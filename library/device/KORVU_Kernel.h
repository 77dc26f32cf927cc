// The four kernels of a coherence computation, and the far-field kernel of
// the planar field model (field/FieldModel.h).
//
// In the CUDA build they are device kernels (device/cuda/KORVU_Kernel.cu); in
// the host build they are host functions of the same names and parameters,
// run by the launch helper of device/GpuRuntime.h on all cores
// (device/host/KORVU_Kernel_host.cpp). Both call the per-element functions
// of field/FarField.h. Pointers are device addresses, counts are 32-bit signed.
#ifndef KORVU_KERNEL_H
#define KORVU_KERNEL_H

#include "device/Portability.h"

// Far field of every macro-particle at one observation point:
// fieldReal[i] + i fieldImag[i] = sinc(nu_i) e^{i phi_i}.
KORVU_GLOBAL void computeElectricField_FarField(double* observationPoint, double* fieldReal, double* fieldImag,
                                                double* fieldParameters, double* particleX, double* particleXAngle,
                                                double* particleY, double* particleYAngle, double* particleEnergy,
                                                int particleCount);

// The same in the planar field model: sinc(nu_i) e^{i phi_i} times the
// planar factor of particle i's relative angle, read from the table
// factorTable with the five grid numbers factorGrid (toIndexX, toIndexY,
// lastX, lastY, stride; field/FarField.h, PlanarFactorTableView).
KORVU_GLOBAL void computeElectricField_FarFieldPlanar(double* observationPoint, double* fieldReal, double* fieldImag,
                                                      double* fieldParameters, double* particleX,
                                                      double* particleXAngle, double* particleY,
                                                      double* particleYAngle, double* particleEnergy,
                                                      int particleCount, double* factorTable, double* factorGrid);

// In place: (Re E1, Im E1, Re E2, Im E2) -> (Re E1 E2*, Im E1 E2*, |E1|^2, |E2|^2).
KORVU_GLOBAL void computeSpectralDegreeOfCoherence(double* fieldOneReal, double* fieldOneImag, double* fieldTwoReal,
                                                   double* fieldTwoImag, int particleCount);

// Halving-tree sum of values[0 .. count-1] into sum[0] (one block; values is
// left holding partial sums). The bracketing does not depend on the block size.
KORVU_GLOBAL void computeSum(double* values, double* sum, int count);

// result[0] = |Sr + i Si| / sqrt(S1 S2) (one thread).
KORVU_GLOBAL void computeModulusSDC(double* result, double* sumCrossReal, double* sumCrossImag,
                                    double* sumIntensity1, double* sumIntensity2);

#endif
