// Element ranges of the field and coherence kernels on the host, vectorised
// where the build supports it (AVX2 with FMA, four doubles per vector; the
// pair terms on AVX-512, eight doubles per vector, where the CPU has it) and
// otherwise the scalar per-element loop of field/FarField.h.
//
// The vector path is the same element functions instantiated for four lanes:
// the same operations in the same order, fused exactly where the element
// functions fuse, the same correctly rounded divisions and the same nu == 0
// rule. Only sine and cosine come from SLEEF (1-ULP, full-range reduction)
// instead of the C library, so the two paths agree to the last few bits.
// Elements left over after the last whole vector go through the scalar loop.
// The eight-lane pair terms are the four-lane ones with two groups of four
// in each vector: the same operations, but SLEEF's eight-lane sine and cosine
// choose their argument reduction per vector of eight, so their fields may
// differ from the four-lane ones in the last bit or so (within SLEEF's 1 ULP).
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

// The vector forms: the scalar loops; AVX2 with FMA; AVX-512 for the pair
// terms (AVX2 with FMA for the rest).
enum class SimdForm { scalar, avx2, avx512 };

// Whether this build and CPU run the form (the scalar loops always).
bool simdFormAvailable(SimdForm form);

// The form in use: the widest available one unless a SimdFormChoice holds
// another.
SimdForm simdForm();

// While one exists, the ranges use the given available form (for checks and
// measurements of each form; process-wide, so not for concurrent use).
class SimdFormChoice {
public:
    explicit SimdFormChoice(SimdForm form);
    ~SimdFormChoice();
    SimdFormChoice(const SimdFormChoice&) = delete;
    SimdFormChoice& operator=(const SimdFormChoice&) = delete;

private:
    int previous_;
};

// Doubles per vector of the pair terms in the form in use (1: scalar), and
// the form's name.
int simdLanes();
const char* simdName();

}  // namespace korvu::host

#endif
