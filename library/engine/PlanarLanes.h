// The planar factor for four particles at a time (engine/PlanarFactors.h):
// the bicubic interpolation of the table in the operations and the order of
// planarFactor (field/FarField.h), so that the engine's factor has the bits of
// the field functor's at the same relative angle; the functions of one axis
// of the separated form; the sum of products of a pair's factor. Include it
// only between KORVU_TARGET_AVX2_BEGIN and KORVU_TARGET_AVX2_END, after
// engine/VectorMath.h.
#ifndef KORVU_ENGINE_PLANAR_LANES_H
#define KORVU_ENGINE_PLANAR_LANES_H

#include "engine/PlanarFactors.h"
#include "engine/VectorMath.h"

namespace korvu::engine::vec {

inline V absolute(V a) { return _mm256_andnot_pd(splat(-0.0), a); }

// The four weights of cubicWeights (field/FarField.h).
inline void cubicWeightLanes(V t, V w[4]) {
    const V tp1 = add(t, splat(1.0)), tm1 = sub(t, splat(1.0)), tm2 = sub(t, splat(2.0));
    w[0] = mul(mul(mul(t, tm1), tm2), splat(-1.0 / 6.0));
    w[1] = mul(mul(mul(tp1, tm1), tm2), splat(0.5));
    w[2] = mul(mul(mul(tp1, t), tm2), splat(-0.5));
    w[3] = mul(mul(mul(tp1, t), tm1), splat(1.0 / 6.0));
}

// Four table values at offsets held as whole numbers in the lanes.
inline V tableLanes(const double* values, V offset) {
    return _mm256_mask_i32gather_pd(zero(), values, _mm256_cvttpd_epi32(offset),
                                    _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
}

// planarFactor(relativeX, relativeY, t) in four lanes.
inline V planarFactorLanes(V relativeX, V relativeY, const PlanarFactorTableView& t) {
    const V xi = _mm256_min_pd(mul(absolute(relativeX), splat(t.toIndexX)), splat(t.lastX));
    const V eta = _mm256_min_pd(mul(absolute(relativeY), splat(t.toIndexY)), splat(t.lastY));
    const V i = _mm256_floor_pd(xi), j = _mm256_floor_pd(eta);
    V wx[4], wy[4];
    cubicWeightLanes(sub(xi, i), wx);
    cubicWeightLanes(sub(eta, j), wy);
    const V stride = splat(t.stride), one = splat(1.0), two = splat(2.0), three = splat(3.0);
    V row = fma(j, stride, i);
    V sum = zero();
    for (int r = 0; r < 4; ++r) {
        V s = mul(wx[0], tableLanes(t.values, row));
        s = fma(wx[1], tableLanes(t.values, add(row, one)), s);
        s = fma(wx[2], tableLanes(t.values, add(row, two)), s);
        s = fma(wx[3], tableLanes(t.values, add(row, three)), s);
        sum = r == 0 ? mul(wy[0], s) : fma(wy[r], s, sum);
        row = add(row, stride);
    }
    return sum;
}

// The functions 0 .. rank-1 of one axis of the separated factor at the four
// lanes' relative angles: function k of lane l into out[k * kLanes + l]
// (axisFactors of engine/PlanarFactors.h, lane by lane).
inline void axisFactorLanes(const FactorAxis& axis, V relative, int rank, double* out) {
    const V xi = _mm256_min_pd(mul(absolute(relative), splat(axis.toIndex)), splat(axis.last));
    const V i = _mm256_floor_pd(xi);
    V w[4];
    cubicWeightLanes(sub(xi, i), w);
    alignas(32) double weight[4][kLanes], node[kLanes];
    for (int c = 0; c < 4; ++c) store(weight[c], w[c]);
    store(node, i);
    for (int l = 0; l < kLanes; ++l) {
        const double* n = axis.values.data() + static_cast<std::size_t>(node[l]) * kMaxFactorRank;
        for (int k0 = 0; k0 < rank; k0 += kLanes) {
            V s = mul(splat(weight[0][l]), _mm256_loadu_pd(n + k0));
            s = fma(splat(weight[1][l]), _mm256_loadu_pd(n + kMaxFactorRank + k0), s);
            s = fma(splat(weight[2][l]), _mm256_loadu_pd(n + 2 * kMaxFactorRank + k0), s);
            s = fma(splat(weight[3][l]), _mm256_loadu_pd(n + 3 * kMaxFactorRank + k0), s);
            alignas(32) double f[kLanes];
            store(f, s);
            for (int k = k0; k < k0 + kLanes && k < rank; ++k) out[k * kLanes + l] = f[k - k0];
        }
    }
}

// sum_k u_k v_k of the functions of a row point (u) and a column point (v),
// Rank of them, kLanes apart.
template <int Rank>
inline V factorProduct(const double* u, const double* v) {
    V s = mul(load(u), load(v));
    for (int k = 1; k < Rank; ++k) s = fma(load(u + k * kLanes), load(v + k * kLanes), s);
    return s;
}

}  // namespace korvu::engine::vec

#endif
