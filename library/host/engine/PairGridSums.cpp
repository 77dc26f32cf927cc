// Pair-grid sums: per particle tile, tables for every row pair and column
// pair, then the fused field, product and sum loop of every pair.
#include "PairGridSums.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "TileBuffer.h"
#include "VectorMath.h"

namespace korvu::engine {

namespace {

using namespace vec;

constexpr int kTile = 128;          // particles per tile (a multiple of the lane count)
constexpr int kColumnsPerTask = 32;  // column pairs handled by one task of a tile
constexpr int kFields = 8;           // per pair of coordinates and particle

// The table of one coordinate pair (point 1, point 2) along an axis, per
// particle of the tile: for each point the sinc argument part g (alpha on the
// row axis, beta on the column axis) with its sine and cosine, and the phase
// factor of point 1 times the conjugate of that of point 2.
enum Field { kG1, kSinG1, kCosG1, kG2, kSinG2, kCosG2, kPhaseRe, kPhaseIm };

// Tabulates coordinates c1, c2 for the particles first .. first+count-1.
// energy == nullptr: the column axis (no detuning and energy term).
void tabulate(const double* position, const double* angle, const double* energy, const FieldBlock& f, int first,
              int count, double c1, double c2, double* out) {
    alignas(32) double q[kTile];
    alignas(32) double a[kTile];
    alignas(32) double e[kTile];
    for (int k = 0; k < kTile; ++k) {
        const bool in = k < count;
        q[k] = in ? position[first + k] / f.hatZ : 0.0;
        a[k] = in ? angle[first + k] : 0.0;
        e[k] = in && energy != nullptr ? std::fma(-0.5, energy[first + k], f.halfHatC) : 0.0;
    }
    const V quarter = splat(0.25), phaseFactor = splat(f.halfHatZ), t1 = splat(c1), t2 = splat(c2);
    const int end = (count + kLanes - 1) / kLanes * kLanes;
    for (int k = 0; k < end; k += kLanes) {
        const V qk = load(q + k), ak = load(a + k), ek = load(e + k);
        const V u1 = sub(t1, qk), u2 = sub(t2, qk);
        const SinCos p1 = sincos(mul(phaseFactor, mul(u1, u1)));
        const SinCos p2 = sincos(mul(phaseFactor, mul(u2, u2)));
        const V w1 = sub(u1, ak), w2 = sub(u2, ak);
        const V g1 = fma(quarter, mul(w1, w1), ek), g2 = fma(quarter, mul(w2, w2), ek);
        const SinCos s1 = sincos(g1), s2 = sincos(g2);
        store(out + kG1 * kTile + k, g1);
        store(out + kSinG1 * kTile + k, s1.sin);
        store(out + kCosG1 * kTile + k, s1.cos);
        store(out + kG2 * kTile + k, g2);
        store(out + kSinG2 * kTile + k, s2.sin);
        store(out + kCosG2 * kTile + k, s2.cos);
        store(out + kPhaseRe * kTile + k, fma(p1.cos, p2.cos, mul(p1.sin, p2.sin)));
        store(out + kPhaseIm * kTile + k, fms(p1.sin, p2.cos, mul(p1.cos, p2.sin)));
    }
    // Lanes past the beam get g = 1 with zero sine and cosine: a sinc argument
    // of 2 with a zero sine, so a field of exactly 0.
    for (int k = count; k < end; ++k) {
        for (int field : {kG1, kG2}) out[field * kTile + k] = 1.0;
        for (int field : {kSinG1, kCosG1, kSinG2, kCosG2, kPhaseRe, kPhaseIm}) out[field * kTile + k] = 0.0;
    }
}

// Adds one tile's four sums of pair (row table R, column table C) to sums.
void accumulatePair(const double* R, const double* C, int count, double* sums) {
    const V bound = splat(kSeriesBound), one = splat(1.0);
    V crossRe = zero(), crossIm = zero(), intensity1 = zero(), intensity2 = zero();
    const int end = (count + kLanes - 1) / kLanes * kLanes;
    for (int k = 0; k < end; k += kLanes) {
        const V nu1 = add(load(R + kG1 * kTile + k), load(C + kG1 * kTile + k));
        const V nu2 = add(load(R + kG2 * kTile + k), load(C + kG2 * kTile + k));
        // sin(alpha + beta) = sin(alpha) cos(beta) + cos(alpha) sin(beta).
        const V sin1 = fma(load(R + kSinG1 * kTile + k), load(C + kCosG1 * kTile + k),
                           mul(load(R + kCosG1 * kTile + k), load(C + kSinG1 * kTile + k)));
        const V sin2 = fma(load(R + kSinG2 * kTile + k), load(C + kCosG2 * kTile + k),
                           mul(load(R + kCosG2 * kTile + k), load(C + kSinG2 * kTile + k)));
        const V small1 = smallMask(nu1, bound), small2 = smallMask(nu2, bound);
        const V d1 = select(small1, one, nu1), d2 = select(small2, one, nu2);
        // One division for both amplitudes: 1/nu1 = nu2 / (nu1 nu2).
        const V r = div(one, mul(d1, d2));
        V s1 = mul(sin1, mul(d2, r));
        V s2 = mul(sin2, mul(d1, r));
        if (any(_mm256_or_pd(small1, small2))) {
            s1 = select(small1, sincSeries(nu1), s1);
            s2 = select(small2, sincSeries(nu2), s2);
        }
        const V w = mul(s1, s2);
        const V pr = load(R + kPhaseRe * kTile + k), pi = load(R + kPhaseIm * kTile + k);
        const V qr = load(C + kPhaseRe * kTile + k), qi = load(C + kPhaseIm * kTile + k);
        crossRe = fma(w, fms(pr, qr, mul(pi, qi)), crossRe);
        crossIm = fma(w, fma(pr, qi, mul(pi, qr)), crossIm);
        intensity1 = fma(s1, s1, intensity1);
        intensity2 = fma(s2, s2, intensity2);
    }
    sums[0] += sumLanes(crossRe);
    sums[1] += sumLanes(crossIm);
    sums[2] += sumLanes(intensity1);
    sums[3] += sumLanes(intensity2);
}

}  // namespace

std::vector<double> pairGridSums(const Axis& rows, const Axis& columns, const double* energy, int count,
                                 const FieldBlock& field, long long pairsTotal, const PairsDone& progress) {
    const int P = static_cast<int>(rows.first.size());
    const int B = static_cast<int>(columns.first.size());
    const int chunks = (B + kColumnsPerTask - 1) / kColumnsPerTask;
    const int tiles = (count + kTile - 1) / kTile;
    const std::size_t tableSize = static_cast<std::size_t>(kFields) * kTile;
    std::vector<double> sums(static_cast<std::size_t>(4) * P * B, 0.0);
    // Two sets of tables: tile s is tabulated while tile s - 1 is summed.
    TileBuffer rowTables[2] = {TileBuffer(tableSize * P), TileBuffer(tableSize * P)};
    TileBuffer columnTables[2] = {TileBuffer(tableSize * B), TileBuffer(tableSize * B)};

    auto tileCount = [&](int t) { return std::min(kTile, count - t * kTile); };

#pragma omp parallel
    for (int s = 0; s <= tiles; ++s) {
        const int sumTasks = s >= 1 ? P * chunks : 0;
        const int tableTasks = s < tiles ? P + B : 0;
#pragma omp for schedule(dynamic, 1)
        for (int task = 0; task < sumTasks + tableTasks; ++task) {
            if (task < sumTasks) {
                const int t = s - 1;
                const int p = task / chunks;
                const int b0 = task % chunks * kColumnsPerTask;
                const int b1 = std::min(B, b0 + kColumnsPerTask);
                const double* R = rowTables[t & 1].data() + tableSize * p;
                for (int b = b0; b < b1; ++b)
                    accumulatePair(R, columnTables[t & 1].data() + tableSize * b, tileCount(t),
                                   sums.data() + 4 * (static_cast<std::size_t>(p) * B + b));
            } else {
                const int t = s;
                const int k = task - sumTasks;
                if (k < P)
                    tabulate(rows.position, rows.angle, energy, field, t * kTile, tileCount(t), rows.first[k],
                             rows.second[k], rowTables[t & 1].data() + tableSize * k);
                else
                    tabulate(columns.position, columns.angle, nullptr, field, t * kTile, tileCount(t),
                             columns.first[k - P], columns.second[k - P],
                             columnTables[t & 1].data() + tableSize * (k - P));
            }
        }
#pragma omp master
        if (progress && s >= 1) progress(pairsTotal * s / tiles);
    }
    return sums;
}

}  // namespace korvu::engine
