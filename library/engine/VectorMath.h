// Four-lane double arithmetic of the engine (AVX2 with FMA). Fused
// operations are explicit. Include it only between KORVU_TARGET_AVX2_BEGIN
// and KORVU_TARGET_AVX2_END (device/Portability.h), after every standard header.
#ifndef KORVU_ENGINE_VECTOR_MATH_H
#define KORVU_ENGINE_VECTOR_MATH_H

#include "common/SleefAvx2.h"

namespace korvu::engine::vec {

using V = __m256d;
constexpr int kLanes = 4;

inline V load(const double* p) { return _mm256_load_pd(p); }
inline void store(double* p, V v) { _mm256_store_pd(p, v); }
inline V splat(double a) { return _mm256_set1_pd(a); }
inline V zero() { return _mm256_setzero_pd(); }
inline V add(V a, V b) { return _mm256_add_pd(a, b); }
inline V sub(V a, V b) { return _mm256_sub_pd(a, b); }
inline V mul(V a, V b) { return _mm256_mul_pd(a, b); }
inline V div(V a, V b) { return _mm256_div_pd(a, b); }
inline V fma(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
// a*b - c, fused.
inline V fms(V a, V b, V c) { return _mm256_fmsub_pd(a, b, c); }

// Lanes where |nu| is below the bound of the sinc series.
inline V smallMask(V nu, V bound) {
    const V magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), nu);
    return _mm256_cmp_pd(magnitude, bound, _CMP_LT_OQ);
}
inline bool any(V mask) { return _mm256_movemask_pd(mask) != 0; }
inline V select(V mask, V whenSet, V otherwise) { return _mm256_blendv_pd(otherwise, whenSet, mask); }

// Below this |nu| the sinc comes from its series instead of sin(nu) / nu: the
// sine from angle addition and rotation carries an absolute error of at most
// about 1e-13 (docs/host-engine.md), which a small nu would magnify; at the
// bound that is below 1e-11 of the sinc, and the branch is rare.
constexpr double kSeriesBound = 1.0 / 64.0;

// sin(nu)/nu = 1 - nu^2/3! + nu^4/5! - ... up to nu^10/11!; for
// |nu| < 0.125 the first omitted term is below 1e-19.
inline V sincSeries(V nu) {
    const V z = mul(nu, nu);
    V p = splat(-1.0 / 39916800.0);
    p = fma(p, z, splat(1.0 / 362880.0));
    p = fma(p, z, splat(-1.0 / 5040.0));
    p = fma(p, z, splat(1.0 / 120.0));
    p = fma(p, z, splat(-1.0 / 6.0));
    return fma(p, z, splat(1.0));
}

// Sine and cosine within 3.5 ulp, with full-range argument reduction.
struct SinCos {
    V sin, cos;
};
inline SinCos sincos(V a) {
    const Sleef___m256d_2 r = Sleef_sincosd4_u35avx2(a);
    return SinCos{r.x, r.y};
}

// Lanes 0..3 added in a fixed order.
inline double sumLanes(V v) {
    alignas(32) double t[4];
    store(t, v);
    return (t[0] + t[1]) + (t[2] + t[3]);
}

}  // namespace korvu::engine::vec

#endif
