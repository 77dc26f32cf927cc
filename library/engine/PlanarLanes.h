// The planar factor for four particles at a time (engine/PlanarFactors.h):
// along a cut's rows or a line's points the table's bicubic interpolation,
// along a map's rows and columns the terms of its separated form, each lane
// keeping the cubic of its cell; the sum of products of a pair's factor.
// Include it only between KORVU_TARGET_AVX2_BEGIN and KORVU_TARGET_AVX2_END,
// after engine/VectorMath.h.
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
        cell_ = splat(-1.0);
        for (V& c : cubic_) c = zero();
    }

    // The factor at the four lanes' relative angles along the line.
    V at(V along) {
        const V xi = _mm256_min_pd(mul(absolute(along), splat(toIndex_)), splat(last_));
        const V i = _mm256_floor_pd(xi);
        const int moved = _mm256_movemask_pd(_mm256_cmp_pd(i, cell_, _CMP_NEQ_UQ));
        if (moved != 0) refill(moved, i);
        const V t = sub(xi, i);
        return fma(fma(fma(cubic_[3], t, cubic_[2]), t, cubic_[1]), t, cubic_[0]);
    }

private:
    // The lanes of `moved` enter the cells i: the values of nodes i - 1 ..
    // i + 2 along the line interpolated across, and their cubic in powers of t.
    void refill(int moved, V i) {
        alignas(32) double cells[kLanes], cubic[4][kLanes];
        store(cells, i);
        for (int p = 0; p < 4; ++p) store(cubic[p], cubic_[p]);
        const int stride = static_cast<int>(t_.stride);
        for (int l = 0; l < kLanes; ++l) {
            if (((moved >> l) & 1) == 0) continue;
            const int along = static_cast<int>(cells[l]), across = static_cast<int>(acrossNode_[l]);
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
            cubic[0][l] = g[1];
            cubic[1][l] = ((g[2] - g[1] / 2.0) - g[0] / 3.0) - g[3] / 6.0;
            cubic[2][l] = (g[0] + g[2]) / 2.0 - g[1];
            cubic[3][l] = ((g[3] - g[0]) / 6.0) + (g[1] - g[2]) / 2.0;
        }
        for (int p = 0; p < 4; ++p) cubic_[p] = load(cubic[p]);
        cell_ = i;
    }

    PlanarFactorTableView t_;
    bool alongX_;
    double toIndex_, last_;
    alignas(32) double across_[4][kLanes];  // the weights across, per lane
    alignas(32) double acrossNode_[kLanes];
    V cell_;      // the cell of each lane
    V cubic_[4];  // its cubic, per lane
};

// The terms 0 .. rank-1 of one axis of the separated factor along a line of
// points, for one four-particle group: each lane keeps the cubic of its cell
// for every term (as FactorAlong does) and forms it again only when it enters
// another cell. The values are axisFactors' (engine/PlanarFactors.h) within
// rounding.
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
        const double* c = axis_.cubics.data() + static_cast<std::size_t>(i) * kMaxFactorRank * 4;
        for (int k = 0; k < rank_; ++k)
            for (int j = 0; j < 4; ++j) cubic_[k][j][l] = c[k * 4 + j];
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
