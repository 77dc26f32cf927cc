// AVX2 + FMA ranges of the field and coherence kernels: the element functions
// of field/FarField.h instantiated for Lanes4, four doubles per vector. Only
// entered after the run-time CPU check of KernelSimd.cpp.
#if defined(KORVU_HOST_SIMD)

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/SleefAvx2.h"

#include "common/Error.h"
#include "device/Portability.h"
#include "model/Inputs.h"
#include "model/Parameters.h"

KORVU_TARGET_AVX2_BEGIN

// The element functions and the field functors, for the four lanes (every
// standard header they include is included above, outside the region; of
// their own functions only the four-lane instantiations, local to this file,
// are used here).
#include "field/FarField.h"
#include "device/host/KernelSimd.h"
#include "device/host/LaneGroups.h"

namespace korvu::host {

namespace {

// Four doubles with the operations the element functions use.
struct Lanes4 {
    static constexpr int lanes = 4;
    __m256d v;
    Lanes4() = default;
    explicit Lanes4(double a) : v(_mm256_set1_pd(a)) {}
    Lanes4(__m256d a) : v(a) {}
    static Lanes4 load(const double* p) { return _mm256_loadu_pd(p); }
};
inline Lanes4 operator+(Lanes4 a, Lanes4 b) { return _mm256_add_pd(a.v, b.v); }
inline Lanes4 operator-(Lanes4 a, Lanes4 b) { return _mm256_sub_pd(a.v, b.v); }
inline Lanes4 operator*(Lanes4 a, Lanes4 b) { return _mm256_mul_pd(a.v, b.v); }
inline Lanes4 operator/(Lanes4 a, Lanes4 b) { return _mm256_div_pd(a.v, b.v); }
inline Lanes4 operator-(Lanes4 a) { return _mm256_xor_pd(a.v, _mm256_set1_pd(-0.0)); }
inline Lanes4 fma(Lanes4 a, Lanes4 b, Lanes4 c) { return _mm256_fmadd_pd(a.v, b.v, c.v); }
inline Lanes4 sin(Lanes4 a) { return Sleef_sind4_u10avx2(a.v); }
inline void sinCos(Lanes4 a, Lanes4& s, Lanes4& c) {
    const Sleef___m256d_2 r = Sleef_sincosd4_u10avx2(a.v);
    s = r.x;
    c = r.y;
}
// The quotient 0/0 of the lanes where nu is zero is discarded.
inline Lanes4 oneWhereZero(Lanes4 nu, Lanes4 quotient) {
    const __m256d isZero = _mm256_cmp_pd(nu.v, _mm256_setzero_pd(), _CMP_EQ_OQ);
    return _mm256_blendv_pd(quotient.v, _mm256_set1_pd(1.0), isZero);
}
inline Lanes4 fabs(Lanes4 a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v); }
// The second operand where the first is NaN, as fmin.
inline Lanes4 fmin(Lanes4 a, Lanes4 b) { return _mm256_min_pd(a.v, b.v); }
inline Lanes4 floor(Lanes4 a) { return _mm256_floor_pd(a.v); }
// Four table values at offsets held as whole numbers in the lanes.
inline Lanes4 tableValue(const double* values, Lanes4 offset) {
    // The masked form with a zero source: the same loads, and no undefined register for the compiler to warn of.
    return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), values, _mm256_cvttpd_epi32(offset.v),
                                    _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
}
inline Lanes4 load(const double* p) { return _mm256_loadu_pd(p); }
inline void store(double* p, Lanes4 a) { _mm256_storeu_pd(p, a.v); }

}  // namespace

using lanes::pairTerms;
using lanes::Twin;

void farFieldRangeAvx2(const FarFieldBuffers& k, std::int64_t first, std::int64_t last) {
    const Lanes4 thetaX(k.thetaX), thetaY(k.thetaY), p0(k.p0), p1(k.p1), p2(k.p2);
    std::int64_t i = first;
    std::visit(
        [&](const auto& field) {
            for (; i + 4 <= last; i += 4) {
                Lanes4 re, im;
                fieldElement(field, thetaX, thetaY, p0, p1, p2, load(k.x + i), load(k.xAngle + i), load(k.y + i),
                             load(k.yAngle + i), load(k.energy + i), re, im);
                store(k.fieldReal + i, re);
                store(k.fieldImag + i, im);
            }
        },
        k.field);
    farFieldRangeScalar(k, i, last);
}

void pairTermsRangeAvx2(const PairTermsBuffers& k, std::int64_t first, std::int64_t last) {
    // Sixteen particles at a time (four calls of each function side by
    // side), then eight, then four; the scalar loop for the rest.
    std::int64_t i = first;
    std::visit(
        [&](const auto& field) {
            pairTerms<Twin<Twin<Lanes4>>>(field, k, i, last);
            pairTerms<Twin<Lanes4>>(field, k, i, last);
            pairTerms<Lanes4>(field, k, i, last);
        },
        k.field);
    pairTermsRangeScalar(k, i, last);
}

void coherenceRangeAvx2(double* fieldOneReal, double* fieldOneImag, double* fieldTwoReal, double* fieldTwoImag,
                        std::int64_t first, std::int64_t last) {
    std::int64_t i = first;
    for (; i + 4 <= last; i += 4) {
        const CoherenceTermsOf<Lanes4> t = coherenceElement(load(fieldOneReal + i), load(fieldOneImag + i),
                                                            load(fieldTwoReal + i), load(fieldTwoImag + i));
        store(fieldOneReal + i, t.crossReal);
        store(fieldOneImag + i, t.crossImag);
        store(fieldTwoReal + i, t.intensity1);
        store(fieldTwoImag + i, t.intensity2);
    }
    coherenceRangeScalar(fieldOneReal, fieldOneImag, fieldTwoReal, fieldTwoImag, i, last);
}

}  // namespace korvu::host

KORVU_TARGET_AVX2_END

#endif
