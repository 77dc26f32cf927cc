// Element ranges of the field and coherence kernels on the host, vectorised
// where the build supports it (AVX2 with FMA, four doubles per vector) and
// otherwise the scalar per-element loop of field/FarField.h.
//
// The vector path is the same element functions instantiated for four lanes:
// the same operations in the same order, fused exactly where the element
// functions fuse, the same correctly rounded divisions and the same nu == 0
// rule. Only sine and cosine come from SLEEF (1-ULP, full-range reduction)
// instead of the C library, so the two paths agree to the last few bits.
// Elements left over after the last whole vector go through the scalar loop.
#ifndef KORVU_KERNEL_SIMD_H
#define KORVU_KERNEL_SIMD_H

#include <cstdint>

#include "field/FieldModel.h"

namespace korvu::host {

// Everything one far-field launch reads and writes, and the field functor
// of its model (the sinc field unless given).
struct FarFieldBuffers {
    double thetaX, thetaY;  // observation point
    double p0, p1, p2;      // field parameter block
    const double* x;
    const double* xAngle;
    const double* y;
    const double* yAngle;
    const double* energy;
    double* fieldReal;
    double* fieldImag;
    FieldFunctor field{};
};

// Field of the macro-particles first .. last-1.
void farFieldRange(const FarFieldBuffers& b, std::int64_t first, std::int64_t last);

// Everything the terms of a pair of points read and write: the particles,
// the two points and, for every particle, the terms of the coherence product
// of its fields at them (E1 at (thetaX1, thetaY1), E2 at (thetaX2, thetaY2)).
struct PairTermsBuffers {
    double thetaX1, thetaY1, thetaX2, thetaY2;
    double p0, p1, p2;
    const double* x;
    const double* xAngle;
    const double* y;
    const double* yAngle;
    const double* energy;
    // terms[0..3][i]: Re E1 E2*, Im E1 E2*, |E1|^2, |E2|^2 as coherenceRange
    // forms them; unless terms[4] is null, terms[4][i] = Im E2 E1* (the
    // swapped pair's one term not among the four: its real part is
    // terms[0]'s, its intensities are terms[3]'s and terms[2]'s).
    double* terms[5];
    FieldFunctor field{};
};

// The terms of the particles first .. last-1, from fields that are not
// stored: the bits of farFieldRange at each point over the same range
// followed by coherenceRange (the particle's own terms formed once for both
// points).
void pairTermsRange(const PairTermsBuffers& b, std::int64_t first, std::int64_t last);

// Cross term and intensities, in place, for elements first .. last-1.
void coherenceRange(double* fieldOneReal, double* fieldOneImag, double* fieldTwoReal, double* fieldTwoImag,
                    std::int64_t first, std::int64_t last);

// The scalar loops themselves (the vector ranges hand them their tails).
void farFieldRangeScalar(const FarFieldBuffers& b, std::int64_t first, std::int64_t last);
void pairTermsRangeScalar(const PairTermsBuffers& b, std::int64_t first, std::int64_t last);
void coherenceRangeScalar(double* fieldOneReal, double* fieldOneImag, double* fieldTwoReal, double* fieldTwoImag,
                          std::int64_t first, std::int64_t last);

// Doubles per vector of the path in use (1: scalar), and its name.
int simdLanes();
const char* simdName();

}  // namespace korvu::host

#endif
