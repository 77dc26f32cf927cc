// AVX-512 ranges of the pair terms: the element functions of field/FarField.h
// instantiated for Lanes8, eight doubles per vector. Only entered after the
// run-time CPU check of KernelSimd.cpp. The operations are those of the
// four-lane form, lane for lane (the same fusions, the same correctly rounded
// divisions, the same nu == 0 rule); only SLEEF's eight-lane sine and cosine
// may differ from its four-lane ones in the last bits (each vector picks its
// own argument reduction), within their 1-ULP bound.
#if defined(KORVU_HOST_SIMD512)

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/Sleef512.h"

#include "common/Error.h"
#include "device/Portability.h"
#include "model/Inputs.h"
#include "model/Parameters.h"

KORVU_TARGET_AVX512_BEGIN

// The element functions and the field functors, for the eight lanes (as in
// KernelSimd_avx2.cpp: every standard header they include is included above).
#include "field/FarField.h"
#include "device/host/KernelSimd.h"
#include "device/host/LaneGroups.h"

namespace korvu::host {

void pairTermsRangeAvx2(const PairTermsBuffers& b, std::int64_t first, std::int64_t last);

namespace {

// Every lane: the zero-masking forms with all lanes set are the plain
// instructions (GCC's plain forms of some start from an undefined vector).
constexpr __mmask8 kAll = 0xFF;

// Eight doubles with the operations the element functions use.
struct Lanes8 {
    static constexpr int lanes = 8;
    __m512d v;
    Lanes8() = default;
    explicit Lanes8(double a) : v(_mm512_set1_pd(a)) {}
    Lanes8(__m512d a) : v(a) {}
    static Lanes8 load(const double* p) { return _mm512_loadu_pd(p); }
};
inline Lanes8 operator+(Lanes8 a, Lanes8 b) { return _mm512_add_pd(a.v, b.v); }
inline Lanes8 operator-(Lanes8 a, Lanes8 b) { return _mm512_sub_pd(a.v, b.v); }
inline Lanes8 operator*(Lanes8 a, Lanes8 b) { return _mm512_mul_pd(a.v, b.v); }
inline Lanes8 operator/(Lanes8 a, Lanes8 b) { return _mm512_div_pd(a.v, b.v); }
inline Lanes8 operator-(Lanes8 a) { return _mm512_xor_pd(a.v, _mm512_set1_pd(-0.0)); }
inline Lanes8 fma(Lanes8 a, Lanes8 b, Lanes8 c) { return _mm512_fmadd_pd(a.v, b.v, c.v); }
inline Lanes8 sin(Lanes8 a) { return Sleef_sind8_u10avx512f(a.v); }
inline void sinCos(Lanes8 a, Lanes8& s, Lanes8& c) {
    const Sleef___m512d_2 r = Sleef_sincosd8_u10avx512f(a.v);
    s = r.x;
    c = r.y;
}
// The quotient 0/0 of the lanes where nu is zero is discarded.
inline Lanes8 oneWhereZero(Lanes8 nu, Lanes8 quotient) {
    const __mmask8 isZero = _mm512_cmp_pd_mask(nu.v, _mm512_setzero_pd(), _CMP_EQ_OQ);
    return _mm512_mask_blend_pd(isZero, quotient.v, _mm512_set1_pd(1.0));
}
inline Lanes8 fabs(Lanes8 a) { return _mm512_andnot_pd(_mm512_set1_pd(-0.0), a.v); }
// The second operand where the first is NaN, as fmin.
inline Lanes8 fmin(Lanes8 a, Lanes8 b) { return _mm512_maskz_min_pd(kAll, a.v, b.v); }
inline Lanes8 floor(Lanes8 a) { return _mm512_maskz_roundscale_pd(kAll, a.v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
// Eight table values at offsets held as whole numbers in the lanes.
inline Lanes8 tableValue(const double* values, Lanes8 offset) {
    return _mm512_mask_i32gather_pd(_mm512_setzero_pd(), kAll, _mm512_maskz_cvttpd_epi32(kAll, offset.v), values, 8);
}
inline void store(double* p, Lanes8 a) { _mm512_storeu_pd(p, a.v); }

}  // namespace

using lanes::pairTerms;
using lanes::Twin;

void pairTermsRangeAvx512(const PairTermsBuffers& k, std::int64_t first, std::int64_t last) {
    // Sixteen particles at a time (two calls of each function side by side),
    // then eight; the four-lane form for the rest (four, then the scalar
    // loop), so the groups are those of the four-lane form but with two of
    // its groups in each vector.
    std::int64_t i = first;
    std::visit(
        [&](const auto& field) {
            pairTerms<Twin<Lanes8>>(field, k, i, last);
            pairTerms<Lanes8>(field, k, i, last);
        },
        k.field);
    pairTermsRangeAvx2(k, i, last);
}

}  // namespace korvu::host

KORVU_TARGET_AVX512_END

#endif
