// Pair-grid sums: per particle tile, tables for every row pair and column
// pair, then the fused field, product and sum loop of every pair.
#include "engine/PairGridSums.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <mutex>

#include "common/CpuBudget.h"
#include "common/Error.h"
#include "common/ParallelFor.h"
#include "common/SleefAvx2.h"
#include "device/Portability.h"
#include "engine/TileBuffer.h"


namespace korvu::engine {

namespace {

constexpr int kTile = 128;          // particles per tile (a multiple of the lane count)
// The pairs are cut into a fixed grid of blocks of row pairs times blocks of
// column pairs; a task tabulates its own rows and columns for every tile, so
// its tables stay in the core's cache.
// The beam is cut into up to kSlices fixed slices of tiles, each with its own
// sums (added in slice order at the end), so that fewer, larger blocks of
// pairs still give enough tasks: at most kColumnBlocks blocks of columns and
// kTasks tasks in all.
constexpr int kSlices = 8;
constexpr int kColumnBlocks = 4;
constexpr int kTasks = 64;
constexpr int kFields = 8;           // per pair of coordinates and particle
constexpr std::size_t kTableSize = static_cast<std::size_t>(kFields) * kTile;

}  // namespace

}  // namespace korvu::engine

KORVU_TARGET_AVX2_BEGIN

#include "engine/VectorMath.h"

namespace korvu::engine {

namespace {

using namespace vec;

// The table of one coordinate pair (point 1, point 2) along an axis, per
// particle of the tile: for each point the sinc argument part g (alpha on the
// row axis, beta on the column axis) with its sine and cosine, and the phase
// factor of point 1 times the conjugate of that of point 2.
enum Field { kG1, kSinG1, kCosG1, kG2, kSinG2, kCosG2, kPhaseRe, kPhaseIm };

// Tabulates coordinates c1, c2 for the particles first .. first+count-1.
// energy == nullptr: the column axis (no detuning and energy term).
// withFirst == false: point 1 is shared with a table already formed and only
// needed from there, so its entries are left out.
void tabulate(const double* position, const double* angle, const double* energy, const FieldBlock& f, int first,
              int count, double c1, double c2, bool withFirst, double* out) {
    alignas(32) double q[kTile];
    alignas(32) double a[kTile];
    alignas(32) double e[kTile];
    const V hatZ = splat(f.hatZ), minusHalf = splat(-0.5), halfHatC = splat(f.halfHatC);
    int k = 0;
    for (; k + kLanes <= count; k += kLanes) {
        store(q + k, div(_mm256_loadu_pd(position + first + k), hatZ));
        store(a + k, _mm256_loadu_pd(angle + first + k));
        store(e + k, energy != nullptr ? fma(minusHalf, _mm256_loadu_pd(energy + first + k), halfHatC) : zero());
    }
    for (; k < kTile; ++k) {
        const bool in = k < count;
        q[k] = in ? position[first + k] / f.hatZ : 0.0;
        a[k] = in ? angle[first + k] : 0.0;
        e[k] = in && energy != nullptr ? std::fma(-0.5, energy[first + k], f.halfHatC) : 0.0;
    }
    const V quarter = splat(0.25), phaseFactor = splat(f.halfHatZ), t1 = splat(c1), t2 = splat(c2);
    const V difference = splat(c1 - c2);
    const int end = (count + kLanes - 1) / kLanes * kLanes;
    if (c1 == c2) {
        // Both points at the same coordinate: one argument, no phase.
        for (int k = 0; k < end; k += kLanes) {
            const V w = sub(sub(t1, load(q + k)), load(a + k));
            const V g = fma(quarter, mul(w, w), load(e + k));
            const SinCos sg = sincos(g);
            for (int field : {kG1, kG2}) store(out + field * kTile + k, g);
            for (int field : {kSinG1, kSinG2}) store(out + field * kTile + k, sg.sin);
            for (int field : {kCosG1, kCosG2}) store(out + field * kTile + k, sg.cos);
            store(out + kPhaseRe * kTile + k, splat(1.0));
            store(out + kPhaseIm * kTile + k, zero());
        }
    }
    for (int k = 0; k < (c1 == c2 ? 0 : end); k += kLanes) {
        const V qk = load(q + k), ak = load(a + k), ek = load(e + k);
        const V u1 = sub(t1, qk), u2 = sub(t2, qk);
        // e^{i hatZ/2 u1^2} e^{-i hatZ/2 u2^2} = e^{i hatZ/2 (c1 - c2)(u1 + u2)}: one
        // sine and cosine, and no cancellation of two large phases.
        const SinCos phase = sincos(mul(phaseFactor, mul(difference, add(u1, u2))));
        const V w2 = sub(u2, ak);
        const V g2 = fma(quarter, mul(w2, w2), ek);
        const SinCos s2 = sincos(g2);
        if (withFirst) {
            const V w1 = sub(u1, ak);
            const V g1 = fma(quarter, mul(w1, w1), ek);
            const SinCos s1 = sincos(g1);
            store(out + kG1 * kTile + k, g1);
            store(out + kSinG1 * kTile + k, s1.sin);
            store(out + kCosG1 * kTile + k, s1.cos);
        }
        store(out + kG2 * kTile + k, g2);
        store(out + kSinG2 * kTile + k, s2.sin);
        store(out + kCosG2 * kTile + k, s2.cos);
        store(out + kPhaseRe * kTile + k, phase.cos);
        store(out + kPhaseIm * kTile + k, phase.sin);
    }
    // Lanes past the beam get g = 1 with zero sine and cosine: a sinc argument
    // of 2 with a zero sine, so a field of exactly 0.
    for (int k = count; k < end; ++k) {
        for (int field : {kG1, kG2}) out[field * kTile + k] = 1.0;
        for (int field : {kSinG1, kCosG1, kSinG2, kCosG2, kPhaseRe, kPhaseIm}) out[field * kTile + k] = 0.0;
    }
}

// The four running sums of one pair over a tile, in vector lanes.
struct PairSums {
    V crossRe, crossIm, intensity1, intensity2;

    PairSums() : crossRe(zero()), crossIm(zero()), intensity1(zero()), intensity2(zero()) {}

    // Adds the particles at k with amplitudes s1, s2 and the phase factors of
    // row table R and column table C.
    void add(const double* R, const double* C, int k, V s1, V s2) {
        const V w = mul(s1, s2);
        const V pr = load(R + kPhaseRe * kTile + k), pi = load(R + kPhaseIm * kTile + k);
        const V qr = load(C + kPhaseRe * kTile + k), qi = load(C + kPhaseIm * kTile + k);
        crossRe = fma(w, fms(pr, qr, mul(pi, qi)), crossRe);
        crossIm = fma(w, fma(pr, qi, mul(pi, qr)), crossIm);
        intensity1 = fma(s1, s1, intensity1);
        intensity2 = fma(s2, s2, intensity2);
    }

    void addTo(double* sums) const {
        sums[0] += sumLanes(crossRe);
        sums[1] += sumLanes(crossIm);
        sums[2] += sumLanes(intensity1);
        sums[3] += sumLanes(intensity2);
    }
};

// Adds one tile's four sums of pair (row table R, column table C) to sums.
void accumulatePair(const double* R, const double* C, int count, double* sums) {
    const V bound = splat(kSeriesBound), one = splat(1.0);
    PairSums acc;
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
        acc.add(R, C, k, s1, s2);
    }
    acc.addTo(sums);
}

// sinc(alpha + beta) of one point at particles k, from the table entries
// g, sin g and cos g of row table R and column table C (sin by angle
// addition, the series near nu = 0).
V tableAmplitude(const double* R, const double* C, int k, int g, int sinG, int cosG) {
    const V bound = splat(kSeriesBound), one = splat(1.0);
    const V nu = add(load(R + g * kTile + k), load(C + g * kTile + k));
    const V sinNu = fma(load(R + sinG * kTile + k), load(C + cosG * kTile + k),
                        mul(load(R + cosG * kTile + k), load(C + sinG * kTile + k)));
    const V small = smallMask(nu, bound);
    V a = div(sinNu, select(small, one, nu));
    if (any(small)) a = select(small, sincSeries(nu), a);
    return a;
}

// The amplitudes sinc(nu) of point 1 when every pair shares it: from the
// first entries of any row table R and column table C.
void sharedFirstAmplitude(const double* R, const double* C, int count, double* amplitude) {
    const int end = (count + kLanes - 1) / kLanes * kLanes;
    for (int k = 0; k < end; k += kLanes) store(amplitude + k, tableAmplitude(R, C, k, kG1, kSinG1, kCosG1));
}

// accumulatePair for pairs whose point 1 is shared, with its amplitudes s1.
void accumulateSharedFirst(const double* R, const double* C, const double* s1Tile, int count, double* sums) {
    PairSums acc;
    const int end = (count + kLanes - 1) / kLanes * kLanes;
    for (int k = 0; k < end; k += kLanes)
        acc.add(R, C, k, load(s1Tile + k), tableAmplitude(R, C, k, kG2, kSinG2, kCosG2));
    acc.addTo(sums);
}

// One task: pairs p0 .. p1-1 times b0 .. b1-1 over tiles t0 .. t1-1.
struct Task {
    int p0, p1, b0, b1, t0, t1;
};

// Runs a task over its tiles, adding to `sums`; after each tile asks
// `tileDone` whether to go on.
template <typename TileDone>
void runTask(const Axis& rows, const Axis& columns, const double* energy, int count, const FieldBlock& field,
             bool sharedFirst, const Task& t, int B, double* rowTables, double* columnTables, double* sums,
             TileDone&& tileDone) {
    for (int tile = t.t0; tile < t.t1; ++tile) {
        const int first = tile * kTile, inTile = std::min(kTile, count - first);
        for (int p = t.p0; p < t.p1; ++p)
            tabulate(rows.position, rows.angle, energy, field, first, inTile, rows.first[p], rows.second[p],
                     !sharedFirst || p == t.p0, rowTables + kTableSize * (p - t.p0));
        for (int b = t.b0; b < t.b1; ++b)
            tabulate(columns.position, columns.angle, nullptr, field, first, inTile, columns.first[b],
                     columns.second[b], !sharedFirst || b == t.b0, columnTables + kTableSize * (b - t.b0));
        alignas(32) double firstAmplitude[kTile];
        if (sharedFirst) {
            sharedFirstAmplitude(rowTables, columnTables, inTile, firstAmplitude);
            for (int b = t.b0; b < t.b1; ++b)
                for (int p = t.p0; p < t.p1; ++p)
                    accumulateSharedFirst(rowTables + kTableSize * (p - t.p0), columnTables + kTableSize * (b - t.b0),
                                          firstAmplitude, inTile, sums + 4 * (static_cast<std::size_t>(p) * B + b));
        } else {
            for (int b = t.b0; b < t.b1; ++b)
                for (int p = t.p0; p < t.p1; ++p)
                    accumulatePair(rowTables + kTableSize * (p - t.p0), columnTables + kTableSize * (b - t.b0), inTile,
                                   sums + 4 * (static_cast<std::size_t>(p) * B + b));
        }
        if (!tileDone()) return;
    }
}

}  // namespace

}  // namespace korvu::engine

KORVU_TARGET_AVX2_END

namespace korvu::engine {

namespace {

// The fixed partition of the work: slices of the beam times blocks of row
// and column pairs, one task each.
struct Partition {
    int tiles, slices, columnBlocks, rowBlocks, blocks, tasks, maxRows, maxColumns;
};

Partition partition(int P, int B, int count) {
    Partition w;
    w.tiles = (count + kTile - 1) / kTile;
    w.slices = std::max(1, std::min(kSlices, w.tiles));
    w.columnBlocks = std::min(B, kColumnBlocks);
    w.rowBlocks = std::max(1, std::min(P, kTasks / (w.slices * w.columnBlocks)));
    w.blocks = w.rowBlocks * w.columnBlocks;
    w.tasks = w.slices * w.blocks;
    w.maxRows = (P + w.rowBlocks - 1) / w.rowBlocks;
    w.maxColumns = (B + w.columnBlocks - 1) / w.columnBlocks;
    return w;
}

}  // namespace

void ProgressReporter::report(long long numerator, long long denominator) {
    if (!callback_ || !onCallingThread() || stopped()) return;
    if (!callback_(total_ * numerator / denominator, total_)) stop_.store(true, std::memory_order_relaxed);
}

void ProgressReporter::throwIfStopped() const {
    if (stopped()) throw Error("Interrupted");
}

double pairGridBytes(int P, int B, int count) {
    const Partition w = partition(P, B, count);
    const double sums = 4.0 * P * static_cast<double>(B);
    const double tables = static_cast<double>(kFields) * kTile * (w.maxRows + w.maxColumns);
    return 8.0 * (sums * (w.slices + 1) + tables * std::min(hostThreads(), w.tasks));
}

std::vector<double> pairGridSums(const Axis& rows, const Axis& columns, const double* energy, int count,
                                 const FieldBlock& field, ProgressReporter& progress) {
    const int P = static_cast<int>(rows.first.size());
    const int B = static_cast<int>(columns.first.size());
    const Partition w = partition(P, B, count);
    const std::size_t sumCount = static_cast<std::size_t>(4) * P * B;
    std::vector<double> partial(sumCount * w.slices, 0.0);
    std::atomic<long long> tilesDone{0};
    // Anchored pairs share point 1: its amplitude is formed once per tile.
    bool sharedFirst = true;
    for (double c : rows.first) sharedFirst = sharedFirst && c == rows.first[0];
    for (double c : columns.first) sharedFirst = sharedFirst && c == columns.first[0];

    // Each task owns a block of row pairs and a block of column pairs and runs
    // through one slice of the beam on its own: no step waits for other
    // threads. The slices' sums are added in slice order afterwards.
    parallelFor(0, w.tasks, 1, [&](std::int64_t firstTask, std::int64_t lastTask) {
        for (std::int64_t task = firstTask; task < lastTask; ++task) {
            const int slice = static_cast<int>(task) / w.blocks;
            const int rb = static_cast<int>(task) % w.blocks / w.columnBlocks;
            const int cb = static_cast<int>(task) % w.columnBlocks;
            Task t;
            t.p0 = static_cast<int>(static_cast<long long>(P) * rb / w.rowBlocks);
            t.p1 = static_cast<int>(static_cast<long long>(P) * (rb + 1) / w.rowBlocks);
            t.b0 = static_cast<int>(static_cast<long long>(B) * cb / w.columnBlocks);
            t.b1 = static_cast<int>(static_cast<long long>(B) * (cb + 1) / w.columnBlocks);
            t.t0 = static_cast<int>(static_cast<long long>(w.tiles) * slice / w.slices);
            t.t1 = static_cast<int>(static_cast<long long>(w.tiles) * (slice + 1) / w.slices);
            TileBuffer rowTables(kTableSize * (t.p1 - t.p0)), columnTables(kTableSize * (t.b1 - t.b0));
            runTask(rows, columns, energy, count, field, sharedFirst, t, B, rowTables.data(), columnTables.data(),
                    partial.data() + sumCount * slice, [&] {
                        const long long done = ++tilesDone;
                        progress.report(done, static_cast<long long>(w.tiles) * w.blocks);
                        return !progress.stopped();
                    });
        }
    });
    progress.report(1, 1);
    progress.throwIfStopped();
    std::vector<double> sums(partial.begin(), partial.begin() + sumCount);
    for (int slice = 1; slice < w.slices; ++slice)
        for (std::size_t e = 0; e < sumCount; ++e) sums[e] += partial[sumCount * slice + e];
    return sums;
}

}  // namespace korvu::engine
