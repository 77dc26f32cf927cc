// Eight-lane double arithmetic of the engine's map loops (AVX-512). Fused
// operations are explicit, as in VectorMath.h. Include it only between
// KORVU_TARGET_AVX512_BEGIN and KORVU_TARGET_AVX512_END (device/Portability.h),
// after every standard header.
#ifndef KORVU_ENGINE_VECTOR_MATH_512_H
#define KORVU_ENGINE_VECTOR_MATH_512_H

#include <immintrin.h>

namespace korvu::engine::vec512 {

using W = __m512d;
using Mask = __mmask8;
constexpr int kLanes = 8;
// Every lane: the zero-masking forms of the intrinsics below with all lanes
// set are the plain instructions (GCC 12's plain forms start from an
// undefined vector and warn about it).
constexpr Mask kAll = 0xFF;

inline W load(const double* p) { return _mm512_load_pd(p); }
inline W splat(double a) { return _mm512_set1_pd(a); }
inline W zero() { return _mm512_setzero_pd(); }
inline W add(W a, W b) { return _mm512_add_pd(a, b); }
inline W sub(W a, W b) { return _mm512_sub_pd(a, b); }
inline W mul(W a, W b) { return _mm512_mul_pd(a, b); }
inline W div(W a, W b) { return _mm512_div_pd(a, b); }
inline W fma(W a, W b, W c) { return _mm512_fmadd_pd(a, b, c); }
// a*b - c, fused.
inline W fms(W a, W b, W c) { return _mm512_fmsub_pd(a, b, c); }
inline W magnitude(W a) { return _mm512_andnot_pd(_mm512_set1_pd(-0.0), a); }
inline W min(W a, W b) { return _mm512_maskz_min_pd(kAll, a, b); }
// Lanes where a < bound.
inline Mask below(W a, W bound) { return _mm512_cmp_pd_mask(a, bound, _CMP_LT_OQ); }
// whenSet where the mask is set, otherwise `otherwise`.
inline W select(Mask m, W whenSet, W otherwise) { return _mm512_mask_blend_pd(m, otherwise, whenSet); }

// sin(nu)/nu by the same series as VectorMath.h's sincSeries, term by term.
inline W sincSeries(W nu) {
    const W z = mul(nu, nu);
    W p = splat(-1.0 / 39916800.0);
    p = fma(p, z, splat(1.0 / 362880.0));
    p = fma(p, z, splat(-1.0 / 5040.0));
    p = fma(p, z, splat(1.0 / 120.0));
    p = fma(p, z, splat(-1.0 / 6.0));
    return fma(p, z, splat(1.0));
}

inline void store(double* p, W v) { _mm512_store_pd(p, v); }

// Lanes 0 .. 3 and 4 .. 7, and the vector of two such halves.
inline __m256d lowHalf(W a) { return _mm512_maskz_extractf64x4_pd(kAll, a, 0); }
inline __m256d highHalf(W a) { return _mm512_maskz_extractf64x4_pd(kAll, a, 1); }
inline W joined(__m256d low, __m256d high) {
    return _mm512_maskz_insertf64x4(kAll, _mm512_maskz_insertf64x4(kAll, zero(), low, 0), high, 1);
}

// The eight lanes of each of a0 .. a7 added up in a fixed tree: lane j of the
// result is the sum of a_j (pairs of neighbouring lanes, then of 128-bit
// halves, then of 256-bit halves). Neighbouring lanes of a and b: (a0 + a1,
// b0 + b1, a2 + a3, b2 + b3, ...).
inline W pairSums(W a, W b) {
    return add(_mm512_maskz_unpacklo_pd(kAll, a, b), _mm512_maskz_unpackhi_pd(kAll, a, b));
}
// Chunks of 128 bits (0, 2 | 0, 2) + (1, 3 | 1, 3).
inline W chunkSums(W a, W b) {
    return add(_mm512_maskz_shuffle_f64x2(kAll, a, b, 0x88), _mm512_maskz_shuffle_f64x2(kAll, a, b, 0xDD));
}

inline W laneSums(W a0, W a1, W a2, W a3, W a4, W a5, W a6, W a7) {
    return chunkSums(chunkSums(pairSums(a0, a1), pairSums(a2, a3)), chunkSums(pairSums(a4, a5), pairSums(a6, a7)));
}

// The same for four vectors: lane j of the four-lane result is the sum of a_j.
inline __m256d laneSums(W a0, W a1, W a2, W a3) {
    const W c = chunkSums(pairSums(a0, a1), pairSums(a2, a3));
    return lowHalf(chunkSums(c, c));
}

// sums[0 .. 3] += s, lane by lane.
inline void addTo(double* sums, __m256d s) { _mm256_storeu_pd(sums, _mm256_add_pd(_mm256_loadu_pd(sums), s)); }

}  // namespace korvu::engine::vec512

#endif
