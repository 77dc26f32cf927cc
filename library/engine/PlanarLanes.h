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

// The factor of one four-particle group along a line of points whose
// relative angle across the line is the same at every point (a cut's rows, a
// line grid's points): the interpolation across is formed once, and along
// the line each lane keeps the cubic of its cell, P(t) = sum_c w_c(t) g_c
// with g_c the values of the cell's four nodes already interpolated across,
// as a polynomial in t; it is formed again only where a lane enters another
// cell (rarely: the points of a line are a small fraction of a cell apart).
// The values are planarFactor's within rounding.
class FactorAlong {
public:
    // `alongX`: the line runs along x (the table's first axis).
    FactorAlong(const PlanarFactorTableView& t, bool alongX, V across) : t_(t), alongX_(alongX) {
        toIndex_ = alongX ? t.toIndexX : t.toIndexY;
        last_ = alongX ? t.lastX : t.lastY;
        const V xi = _mm256_min_pd(mul(absolute(across), splat(alongX ? t.toIndexY : t.toIndexX)),
                                   splat(alongX ? t.lastY : t.lastX));
        const V j = _mm256_floor_pd(xi);
        V w[4];
        cubicWeightLanes(sub(xi, j), w);
        for (int c = 0; c < 4; ++c) store(across_[c], w[c]);
        store(acrossNode_, j);
        store(cell_, splat(-1.0));
    }

    // The factor at the four lanes' relative angles along the line.
    V at(V along) {
        const V xi = _mm256_min_pd(mul(absolute(along), splat(toIndex_)), splat(last_));
        const V i = _mm256_floor_pd(xi);
        const int moved = _mm256_movemask_pd(_mm256_cmp_pd(i, load(cell_), _CMP_NEQ_UQ));
        if (moved != 0) {
            alignas(32) double cells[kLanes];
            store(cells, i);
            for (int l = 0; l < kLanes; ++l)
                if ((moved >> l) & 1) refill(l, cells[l]);
        }
        const V t = sub(xi, i);
        return fma(fma(fma(load(cubic_[3]), t, load(cubic_[2])), t, load(cubic_[1])), t, load(cubic_[0]));
    }

private:
    // Lane l enters cell i: the values of nodes i - 1 .. i + 2 along the line
    // interpolated across, and their cubic in powers of t.
    void refill(int l, double i) {
        const int stride = static_cast<int>(t_.stride);
        const int along = static_cast<int>(i), across = static_cast<int>(acrossNode_[l]);
        double g[4];
        for (int c = 0; c < 4; ++c) {
            double s = 0.0;
            for (int r = 0; r < 4; ++r) {
                const int e = alongX_ ? (across + r) * stride + along + c : (along + c) * stride + across + r;
                s = r == 0 ? across_[0][l] * t_.values[e] : std::fma(across_[r][l], t_.values[e], s);
            }
            g[c] = s;
        }
        // cubicWeights expanded in powers of t.
        cubic_[0][l] = g[1];
        cubic_[1][l] = ((g[2] - g[1] / 2.0) - g[0] / 3.0) - g[3] / 6.0;
        cubic_[2][l] = (g[0] + g[2]) / 2.0 - g[1];
        cubic_[3][l] = ((g[3] - g[0]) / 6.0) + (g[1] - g[2]) / 2.0;
        cell_[l] = i;
    }

    PlanarFactorTableView t_;
    bool alongX_;
    double toIndex_, last_;
    alignas(32) double across_[4][kLanes];  // the weights across, per lane
    alignas(32) double acrossNode_[kLanes];
    alignas(32) double cell_[kLanes];
    alignas(32) double cubic_[4][kLanes];  // the cell's cubic, per lane
};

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

// axisFactorLanes along a line of points, for one four-particle group: each
// lane keeps the cubic of its cell for every term (as FactorAlong does) and
// forms it again only when it enters another cell. The values are
// axisFactorLanes' within rounding.
class TermsAlong {
public:
    TermsAlong(const FactorAxis& axis, int rank) : axis_(axis), rank_(rank) { store(cell_, splat(-1.0)); }

    // Term k of lane l at the four lanes' relative angles into out[k * kLanes + l].
    void at(V relative, double* out) {
        const V xi = _mm256_min_pd(mul(absolute(relative), splat(axis_.toIndex)), splat(axis_.last));
        const V i = _mm256_floor_pd(xi);
        const int moved = _mm256_movemask_pd(_mm256_cmp_pd(i, load(cell_), _CMP_NEQ_UQ));
        if (moved != 0) {
            alignas(32) double cells[kLanes];
            store(cells, i);
            for (int l = 0; l < kLanes; ++l)
                if ((moved >> l) & 1) refill(l, cells[l]);
        }
        const V t = sub(xi, i);
        for (int k = 0; k < rank_; ++k) {
            const double* c = cubic_[k][0];
            store(out + k * kLanes,
                  fma(fma(fma(load(c + 3 * kLanes), t, load(c + 2 * kLanes)), t, load(c + kLanes)), t, load(c)));
        }
    }

private:
    void refill(int l, double i) {
        const double* n = axis_.values.data() + static_cast<std::size_t>(i) * kMaxFactorRank;
        for (int k = 0; k < rank_; ++k) {
            const double g0 = n[k], g1 = n[kMaxFactorRank + k], g2 = n[2 * kMaxFactorRank + k],
                         g3 = n[3 * kMaxFactorRank + k];
            cubic_[k][0][l] = g1;
            cubic_[k][1][l] = ((g2 - g1 / 2.0) - g0 / 3.0) - g3 / 6.0;
            cubic_[k][2][l] = (g0 + g2) / 2.0 - g1;
            cubic_[k][3][l] = ((g3 - g0) / 6.0) + (g1 - g2) / 2.0;
        }
        cell_[l] = i;
    }

    const FactorAxis& axis_;
    int rank_;
    alignas(32) double cell_[kLanes];
    alignas(32) double cubic_[kMaxFactorRank][4][kLanes];
};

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
