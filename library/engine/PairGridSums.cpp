// Pair-grid sums: per particle tile, tables for a block of row pairs and a
// block of column pairs (sines and cosines by rotation along the block), then
// the fused field, product and sum loop of every pair of the two blocks.
#include "engine/PairGridSums.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <vector>

#include "common/CpuBudget.h"
#include "common/CpuFeatures.h"
#include "common/Error.h"
#include "common/FixedPartition.h"
#include "common/ProgressReporter.h"
#include "common/SleefAvx2.h"
#include "device/Portability.h"
#include "engine/PlanarFactors.h"
#include "engine/TileBuffer.h"

namespace korvu::engine {

namespace {

constexpr int kTile = 128;              // particles per tile
constexpr int kQuads = kTile / 4;       // four-lane groups per tile
// The sines and cosines of the consecutive coordinates of a block come from
// complex rotation from exact ones (SLEEF) at the block's first coordinate;
// blocks have at most kMaxBlock coordinates, which bounds the growth of the
// rounding (docs/host-engine.md). A task tabulates and sums one block of a
// cut's row pairs (kCutRows), or a map's kMapRows row pairs with every column
// table, kMapColumns at a time: the tables of one tile (8 KiB each) stay in
// the core's L2.
constexpr int kMaxBlock = 64;
constexpr int kCutRows = 64;
constexpr int kMapRows = 24;
constexpr int kMapColumns = 24;
// A part of the beam is cut into fixed particle blocks of consecutive tiles,
// each with its own sums (added in block order at the end): a particle block
// of a cut takes at least kCutBlockTiles tiles, of a map kMapBlockTiles (whose
// tasks are long enough on their own).
constexpr int kMaxParticleBlocks = 32;
constexpr int kCutBlockTiles = 32;
constexpr int kMapBlockTiles = 1024;
// Doubles per table entry of one four-particle group and table kind.
constexpr int kMapFields = 8;
constexpr int kCutFields = 6;
// Tables follow each other at a stride that is not a multiple of 4 KiB, so
// that the loads of a row table and a column table rarely share an offset.
constexpr std::size_t kTablePad = 40;

std::size_t tableStride(int fields) { return static_cast<std::size_t>(kQuads) * fields * 4 + kTablePad; }

// Where a table holds field f of four-particle group k: the fields of a block
// of `width` particles (4, or 8 for the AVX-512 map loops) follow each other,
// `width` doubles each, the blocks one after the other.
struct Layout {
    int fields;
    int width;
    std::size_t at(int k, int f) const {
        const int groups = width / 4;
        return static_cast<std::size_t>(k / groups) * fields * width + static_cast<std::size_t>(f) * width +
               static_cast<std::size_t>(k % groups) * 4;
    }
};
// The planar factor's tables beside the sinc tables, per table entry and
// four-particle group: a cut's factor of point 1 and point 2 (kCutFactors), a
// map's functions of the separated factor of point 1 and point 2 (2 rank).
constexpr int kCutFactors = 2;
constexpr int kMapFactors = 2 * kMaxFactorRank;

// What the grid is: a cut (one column, both points at the same column
// coordinate), a map, each with point 1 shared by all pairs (anchored) or
// not; a map whose column b' = B - 1 - b is column b with its points swapped
// (centred) sums both from one table.
enum class Kind { Cut, CutSharedFirst, Map, MapMirrored, MapSharedFirst };

bool isCut(Kind k) { return k == Kind::Cut || k == Kind::CutSharedFirst; }
bool isSharedFirst(Kind k) { return k == Kind::CutSharedFirst || k == Kind::MapSharedFirst; }

Kind kindOf(const Axis& rows, const Axis& columns) {
    const std::size_t B = columns.first.size();
    bool rowsShared = true, columnsShared = true, mirrored = B % 2 == 1;
    for (double c : rows.first) rowsShared = rowsShared && c == rows.first[0];
    for (double c : columns.first) columnsShared = columnsShared && c == columns.first[0];
    for (std::size_t b = 0; b < B && mirrored; ++b)
        mirrored = columns.first[B - 1 - b] == columns.second[b] && columns.second[B - 1 - b] == columns.first[b];
    if (B == 1 && columns.first[0] == columns.second[0]) return rowsShared ? Kind::CutSharedFirst : Kind::Cut;
    if (rowsShared && columnsShared) return Kind::MapSharedFirst;
    return mirrored ? Kind::MapMirrored : Kind::Map;
}

// Column tables: a mirrored map tabulates columns 0 .. (B - 1) / 2 only.
int columnTables(Kind kind, int B) { return kind == Kind::MapMirrored ? (B + 1) / 2 : B; }

// The fixed partition of the work: particle blocks of the part times blocks
// of row pairs, one task each; a map's task takes the column tables in chunks
// of at most kMapColumns (maxColumns), tabulating its rows once per tile.
struct Partition {
    int tiles, particleBlocks, rowBlocks, tasks, maxRows, maxColumns;
};

Partition partition(Kind kind, int P, int columnCount, int count) {
    Partition w;
    w.tiles = (count + kTile - 1) / kTile;
    const int rowBlock = isCut(kind) ? kCutRows : kMapRows;
    w.rowBlocks = (P + rowBlock - 1) / rowBlock;
    w.particleBlocks =
        std::max(1, std::min(kMaxParticleBlocks, w.tiles / (isCut(kind) ? kCutBlockTiles : kMapBlockTiles)));
    w.tasks = w.particleBlocks * w.rowBlocks;
    w.maxRows = (P + w.rowBlocks - 1) / w.rowBlocks;
    w.maxColumns = isCut(kind) ? 0 : std::min(kMapColumns, columnCount);
    return w;
}

}  // namespace

}  // namespace korvu::engine

KORVU_TARGET_AVX2_BEGIN

#include "engine/VectorMath.h"
#include "engine/PlanarLanes.h"

namespace korvu::engine {

namespace {

using namespace vec;

// A map table entry of one coordinate pair (point 1, point 2) along an axis,
// per four particles: for each point the sinc argument part g (alpha on the
// row axis, beta on the column axis) with its sine and cosine, and the phase
// factor of point 1 times the conjugate of that of point 2.
enum MapField { kG1, kG2, kSin1, kCos1, kSin2, kCos2, kPhaseRe, kPhaseIm };
// A cut table entry: the column is one point, so its beta is part of the
// argument: nu of both points with its sine, and the phase factor.
enum CutField { kNu1, kSinNu1, kNu2, kSinNu2, kCutPhaseRe, kCutPhaseIm };

// The particles of one tile: position / hatZ, angle, and the constant part
// of the sinc argument (hatC/2 - eta/2 on the row axis, 0 on the column axis,
// plus the column's beta in a cut). Lanes past the beam are zero.
struct TileParticles {
    alignas(64) double q[kTile];
    alignas(64) double a[kTile];
    alignas(64) double e[kTile];
};

void loadParticles(const double* position, const double* angle, const double* energy, const FieldBlock& f,
                   int first, int count, TileParticles& t) {
    const V hatZ = splat(f.hatZ), minusHalf = splat(-0.5), halfHatC = splat(f.halfHatC);
    int k = 0;
    for (; k + kLanes <= count; k += kLanes) {
        store(t.q + k, div(_mm256_loadu_pd(position + first + k), hatZ));
        store(t.a + k, _mm256_loadu_pd(angle + first + k));
        store(t.e + k, energy != nullptr ? fma(minusHalf, _mm256_loadu_pd(energy + first + k), halfHatC) : zero());
    }
    for (; k < kTile; ++k) {
        const bool in = k < count;
        t.q[k] = in ? position[first + k] / f.hatZ : 0.0;
        t.a[k] = in ? angle[first + k] : 0.0;
        t.e[k] = in && energy != nullptr ? std::fma(-0.5, energy[first + k], f.halfHatC) : 0.0;
    }
}

// e += (c - q - a)^2 / 4 of the column particles at column coordinate c.
void addColumnPoint(const TileParticles& column, double c, int quads, TileParticles& rows) {
    const V quarter = splat(0.25), t = splat(c);
    for (int k = 0; k < quads * kLanes; k += kLanes) {
        const V w = sub(sub(t, load(column.q + k)), load(column.a + k));
        store(rows.e + k, add(load(rows.e + k), fma(quarter, mul(w, w), zero())));
    }
}

// The factors T_r = e^{i theta2 r (r - 1) / 2}, r = 0 .. n-1, of an angle
// theta(r) = theta(0) + r Delta + theta2 r (r - 1) / 2 whose second difference
// theta2 is the same for every particle: e^{i theta(r)} = y_r T_r with
// y_r = y_(r-1) e^{i Delta}, a rotation by a fixed step whose rounding grows
// only linearly with r.
struct RowFactors {
    double re[kMaxBlock];
    double im[kMaxBlock];
    bool one;  // theta2 == 0: every factor is 1
};

RowFactors rowFactors(double theta2, int n) {
    RowFactors t;
    t.one = theta2 == 0.0;
    for (int r = 0; r < n; ++r) {
        const double angle = theta2 * (0.5 * r * (r - 1));
        t.re[r] = std::cos(angle);
        t.im[r] = std::sin(angle);
    }
    return t;
}

// Two four-particle groups at a time, so that two rotations are in flight.
constexpr int kGroups = 2;

// Fields (g, sin g[, cos g]) of tables 0 .. n-1 at `tables` (one every `stride`
// doubles, `fields` doubles per four particles) for the coordinates c[0 .. n-1],
// consecutive ones `step` apart (T: rowFactors(step^2 / 2, n)): g = (c - q -
// a)^2 / 4 + e is formed directly; with w = c - q - a, g grows by
// step (2w + step) / 4 from one coordinate to the next, and that by step^2 / 2.
void sincPart(const TileParticles& t, int quads, const double* c, int n, double step, const RowFactors& T,
              double* tables, std::size_t stride, const Layout& L, int gField, int sinField, int cosField) {
    const V quarter = splat(0.25), two = splat(2.0), quarterStep = splat(step / 4.0), fullStep = splat(step);
    for (int k0 = 0; k0 < quads; k0 += kGroups) {
        V yr[kGroups], yi[kGroups], rr[kGroups], ri[kGroups];
        for (int j = 0; j < kGroups; ++j) {
            const int k = kLanes * (k0 + j);
            const V w = sub(sub(splat(c[0]), load(t.q + k)), load(t.a + k));
            const SinCos y = sincos(fma(quarter, mul(w, w), load(t.e + k)));
            const SinCos rho = sincos(mul(quarterStep, fma(two, w, fullStep)));
            yr[j] = y.cos, yi[j] = y.sin, rr[j] = rho.cos, ri[j] = rho.sin;
        }
        double* o = tables;
        for (int r = 0; r < n; ++r, o += stride) {
            const V tr = splat(T.re[r]), ti = splat(T.im[r]), coordinate = splat(c[r]);
            for (int j = 0; j < kGroups; ++j) {
                const int k = kLanes * (k0 + j);
                if (r > 0) {
                    const V nr = fms(yr[j], rr[j], mul(yi[j], ri[j]));
                    const V ni = fma(yr[j], ri[j], mul(yi[j], rr[j]));
                    yr[j] = nr, yi[j] = ni;
                }
                const V w = sub(sub(coordinate, load(t.q + k)), load(t.a + k));
                store(o + L.at(k0 + j, gField), fma(quarter, mul(w, w), load(t.e + k)));
                store(o + L.at(k0 + j, sinField), fma(yi[j], tr, mul(yr[j], ti)));
                if (cosField >= 0) store(o + L.at(k0 + j, cosField), fms(yr[j], tr, mul(yi[j], ti)));
            }
        }
    }
}

// The phase factor e^{i phi} of tables 0 .. n-1, phi = (hatZ/2)(c1 - c2)(u1 + u2),
// u = c - q: e^{i hatZ/2 u1^2} e^{-i hatZ/2 u2^2} with one sine and cosine and
// no cancellation of two large phases. With D = c1 - c2 and S = u1 + u2
// growing by dD = s1 - s2 and dS = s1 + s2 per table, phi grows by
// (hatZ/2)(dD (S + dS) + D dS), and that by hatZ dD dS (T: rowFactors of it;
// 0 for centred pairs).
void phasePart(const TileParticles& t, int quads, const double* c1, const double* c2, int n, double s1, double s2,
               const RowFactors& T, const FieldBlock& f, double* tables, std::size_t stride, const Layout& L,
               int reField, int imField) {
    const double dD = s1 - s2, dS = s1 + s2, D = c1[0] - c2[0];
    const V phaseFactor = splat(f.halfHatZ), growthD = splat(dD), growthS = splat(dS), difference = splat(D);
    const V growthDS = splat(D * dS);
    for (int k0 = 0; k0 < quads; k0 += kGroups) {
        V yr[kGroups], yi[kGroups], rr[kGroups], ri[kGroups];
        for (int j = 0; j < kGroups; ++j) {
            const V q = load(t.q + kLanes * (k0 + j));
            const V S = add(sub(splat(c1[0]), q), sub(splat(c2[0]), q));
            const SinCos y = sincos(mul(phaseFactor, mul(difference, S)));
            const SinCos rho = sincos(mul(phaseFactor, fma(growthD, add(S, growthS), growthDS)));
            yr[j] = y.cos, yi[j] = y.sin, rr[j] = rho.cos, ri[j] = rho.sin;
        }
        double* o = tables;
        for (int r = 0; r < n; ++r, o += stride) {
            const V tr = splat(T.re[r]), ti = splat(T.im[r]);
            for (int j = 0; j < kGroups; ++j) {
                if (r > 0) {
                    const V nr = fms(yr[j], rr[j], mul(yi[j], ri[j]));
                    const V ni = fma(yr[j], ri[j], mul(yi[j], rr[j]));
                    yr[j] = nr, yi[j] = ni;
                }
                double* const re = o + L.at(k0 + j, reField);
                double* const im = o + L.at(k0 + j, imField);
                if (T.one) {
                    store(re, yr[j]);
                    store(im, yi[j]);
                } else {
                    store(re, fms(yr[j], tr, mul(yi[j], ti)));
                    store(im, fma(yi[j], tr, mul(yr[j], ti)));
                }
            }
        }
    }
}

// Lanes past the beam (from `count` to the end of its block of L.width
// particles): argument fields `one` (1, away from the series) and all others
// 0, so the sine and the field are exactly 0.
void clearPastBeam(double* tables, int n, std::size_t stride, const Layout& L, int count,
                   std::initializer_list<int> one) {
    const int end = (count + L.width - 1) / L.width * L.width;
    for (int r = 0; r < n; ++r)
        for (int k = count; k < end; ++k) {
            double* o = tables + r * stride + k % kLanes;
            for (int field = 0; field < L.fields; ++field) o[L.at(k / kLanes, field)] = 0.0;
            for (int field : one) o[L.at(k / kLanes, field)] = 1.0;
        }
}

// The four running sums of one pair over a tile, in vector lanes.
struct PairSums {
    V crossRe, crossIm, intensity1, intensity2;

    PairSums() : crossRe(zero()), crossIm(zero()), intensity1(zero()), intensity2(zero()) {}

    void addTo(double* sums) const {
        sums[0] += sumLanes(crossRe);
        sums[1] += sumLanes(crossIm);
        sums[2] += sumLanes(intensity1);
        sums[3] += sumLanes(intensity2);
    }
};

// |nu| below the series bound in any lane of any of the arguments.
inline V magnitude(V nu) { return _mm256_andnot_pd(splat(-0.0), nu); }
inline bool belowBound(V m) { return any(_mm256_cmp_pd(m, splat(kSeriesBound), _CMP_LT_OQ)); }
inline bool anySmall(V nu1, V nu2) { return belowBound(_mm256_min_pd(magnitude(nu1), magnitude(nu2))); }
inline bool anySmall(V nu1, V nu2, V nu3, V nu4) {
    return belowBound(_mm256_min_pd(_mm256_min_pd(magnitude(nu1), magnitude(nu2)),
                                    _mm256_min_pd(magnitude(nu3), magnitude(nu4))));
}
// s, or the series of sinc where |nu| is below the bound.
inline V seriesWhereSmall(V nu, V s) { return select(smallMask(nu, splat(kSeriesBound)), sincSeries(nu), s); }

// sin(nu1)/nu1 and sin(nu2)/nu2 with one division: 1/nu1 = nu2 / (nu1 nu2).
inline void sharedQuotients(V sin1, V sin2, V nu1, V nu2, V& s1, V& s2) {
    const V r = div(splat(1.0), mul(nu1, nu2));
    s1 = mul(sin1, mul(nu2, r));
    s2 = mul(sin2, mul(nu1, r));
}

// A cut pair (nu tables T, the column phase factor is 1): one tile. Planar:
// the amplitudes times the factors of the two points (table F).
template <bool Planar>
void cutPair(const double* T, const double* F, int quads, double* sums) {
    PairSums acc;
    for (int k = 0; k < quads; ++k) {
        const double* o = T + static_cast<std::size_t>(k) * kCutFields * kLanes;
        const V nu1 = load(o + kNu1 * kLanes), nu2 = load(o + kNu2 * kLanes);
        const bool small = anySmall(nu1, nu2);
        V s1, s2;
        sharedQuotients(load(o + kSinNu1 * kLanes), load(o + kSinNu2 * kLanes), nu1, nu2, s1, s2);
        if (small) {
            s1 = seriesWhereSmall(nu1, s1);
            s2 = seriesWhereSmall(nu2, s2);
        }
        if constexpr (Planar) {
            const double* f = F + static_cast<std::size_t>(k) * kCutFactors * kLanes;
            s1 = mul(s1, load(f));
            s2 = mul(s2, load(f + kLanes));
        }
        const V w = mul(s1, s2);
        acc.crossRe = fma(w, load(o + kCutPhaseRe * kLanes), acc.crossRe);
        acc.crossIm = fma(w, load(o + kCutPhaseIm * kLanes), acc.crossIm);
        acc.intensity1 = fma(s1, s1, acc.intensity1);
        acc.intensity2 = fma(s2, s2, acc.intensity2);
    }
    acc.addTo(sums);
}

// A cut pair whose point 1 is shared, with its amplitudes s1Tile and their
// summed squares intensity1.
template <bool Planar>
void cutSharedFirst(const double* T, const double* F, const double* s1Tile, double intensity1, int quads,
                    double* sums) {
    PairSums acc;
    for (int k = 0; k < quads; ++k) {
        const double* o = T + static_cast<std::size_t>(k) * kCutFields * kLanes;
        const V nu2 = load(o + kNu2 * kLanes);
        V s2 = div(load(o + kSinNu2 * kLanes), nu2);
        if (belowBound(magnitude(nu2))) s2 = seriesWhereSmall(nu2, s2);
        if constexpr (Planar) s2 = mul(s2, load(F + static_cast<std::size_t>(k) * kCutFactors * kLanes + kLanes));
        const V w = mul(load(s1Tile + kLanes * k), s2);
        acc.crossRe = fma(w, load(o + kCutPhaseRe * kLanes), acc.crossRe);
        acc.crossIm = fma(w, load(o + kCutPhaseIm * kLanes), acc.crossIm);
        acc.intensity2 = fma(s2, s2, acc.intensity2);
    }
    acc.addTo(sums);
    sums[2] += intensity1;
}

// A map pair (row table R, column table C): one tile. Planar (Rank > 0): the
// amplitudes times the factors from the row's and the column's functions of
// the separated factor (tables RF, CF).
template <int Rank>
void mapPair(const double* R, const double* C, const double* RF, const double* CF, int quads, double* sums) {
    PairSums acc;
    for (int k = 0; k < quads; ++k) {
        const double* r = R + static_cast<std::size_t>(k) * kMapFields * kLanes;
        const double* c = C + static_cast<std::size_t>(k) * kMapFields * kLanes;
        const V nu1 = add(load(r + kG1 * kLanes), load(c + kG1 * kLanes));
        const V nu2 = add(load(r + kG2 * kLanes), load(c + kG2 * kLanes));
        const bool small = anySmall(nu1, nu2);
        // sin(alpha + beta) = sin(alpha) cos(beta) + cos(alpha) sin(beta).
        const V sin1 = fma(load(r + kSin1 * kLanes), load(c + kCos1 * kLanes),
                           mul(load(r + kCos1 * kLanes), load(c + kSin1 * kLanes)));
        const V sin2 = fma(load(r + kSin2 * kLanes), load(c + kCos2 * kLanes),
                           mul(load(r + kCos2 * kLanes), load(c + kSin2 * kLanes)));
        V s1 = div(sin1, nu1), s2 = div(sin2, nu2);
        if (small) {
            s1 = seriesWhereSmall(nu1, s1);
            s2 = seriesWhereSmall(nu2, s2);
        }
        if constexpr (Rank > 0) {
            const double* rf = RF + static_cast<std::size_t>(k) * 2 * Rank * kLanes;
            const double* cf = CF + static_cast<std::size_t>(k) * 2 * Rank * kLanes;
            s1 = mul(s1, factorProduct<Rank>(rf, cf));
            s2 = mul(s2, factorProduct<Rank>(rf + Rank * kLanes, cf + Rank * kLanes));
        }
        const V w = mul(s1, s2);
        const V pr = load(r + kPhaseRe * kLanes), pi = load(r + kPhaseIm * kLanes);
        const V qr = load(c + kPhaseRe * kLanes), qi = load(c + kPhaseIm * kLanes);
        acc.crossRe = fma(w, fms(pr, qr, mul(pi, qi)), acc.crossRe);
        acc.crossIm = fma(w, fma(pr, qi, mul(pi, qr)), acc.crossIm);
        acc.intensity1 = fma(s1, s1, acc.intensity1);
        acc.intensity2 = fma(s2, s2, acc.intensity2);
    }
    acc.addTo(sums);
}

// Pair A = (row R, column C) and pair B = (row R, the mirrored column: C with
// its points swapped and its phase factor conjugated) from one pass over the
// tables: the column's loads and the products of the phase factors are
// shared. Two loops over the tile keep every running sum in a register: the
// amplitudes with the intensities first, then the cross sums.
// Planar: the amplitudes times the four points' factors F (mirroredFactors).
template <bool Planar>
void mapMirroredPairs(const double* R, const double* C, const double* F, int quads, double* sumsA, double* sumsB) {
    alignas(32) double weights[2 * kTile];
    PairSums a, b;
    for (int k = 0; k < quads; ++k) {
        const double* r = R + static_cast<std::size_t>(k) * kMapFields * kLanes;
        const double* c = C + static_cast<std::size_t>(k) * kMapFields * kLanes;
        V sA1, sA2, sB1, sB2;
        bool small;
        {
            const V alpha1 = load(r + kG1 * kLanes), alpha2 = load(r + kG2 * kLanes);
            const V nuA1 = add(alpha1, load(c + kG1 * kLanes)), nuA2 = add(alpha2, load(c + kG2 * kLanes));
            const V nuB1 = add(alpha1, load(c + kG2 * kLanes)), nuB2 = add(alpha2, load(c + kG1 * kLanes));
            small = anySmall(nuA1, nuA2, nuB1, nuB2);
            const V sr1 = load(r + kSin1 * kLanes), cr1 = load(r + kCos1 * kLanes);
            sA1 = div(fma(sr1, load(c + kCos1 * kLanes), mul(cr1, load(c + kSin1 * kLanes))), nuA1);
            const V sinB1 = fma(sr1, load(c + kCos2 * kLanes), mul(cr1, load(c + kSin2 * kLanes)));
            const V sr2 = load(r + kSin2 * kLanes), cr2 = load(r + kCos2 * kLanes);
            sA2 = div(fma(sr2, load(c + kCos2 * kLanes), mul(cr2, load(c + kSin2 * kLanes))), nuA2);
            const V sinB2 = fma(sr2, load(c + kCos1 * kLanes), mul(cr2, load(c + kSin1 * kLanes)));
            sharedQuotients(sinB1, sinB2, nuB1, nuB2, sB1, sB2);
        }
        if (small) {
            // The arguments again from the tables (rare: no register holds
            // them meanwhile; the empty statement keeps the compiler from
            // reusing the first loads).
            asm("" : "+r"(r), "+r"(c));
            const V alpha1 = load(r + kG1 * kLanes), alpha2 = load(r + kG2 * kLanes);
            const V beta1 = load(c + kG1 * kLanes), beta2 = load(c + kG2 * kLanes);
            sA1 = seriesWhereSmall(add(alpha1, beta1), sA1);
            sA2 = seriesWhereSmall(add(alpha2, beta2), sA2);
            sB1 = seriesWhereSmall(add(alpha1, beta2), sB1);
            sB2 = seriesWhereSmall(add(alpha2, beta1), sB2);
        }
        if constexpr (Planar) {
            const double* f = F + static_cast<std::size_t>(k) * 4 * kLanes;
            sA1 = mul(sA1, load(f));
            sA2 = mul(sA2, load(f + kLanes));
            sB1 = mul(sB1, load(f + 2 * kLanes));
            sB2 = mul(sB2, load(f + 3 * kLanes));
        }
        a.intensity1 = fma(sA1, sA1, a.intensity1);
        a.intensity2 = fma(sA2, sA2, a.intensity2);
        b.intensity1 = fma(sB1, sB1, b.intensity1);
        b.intensity2 = fma(sB2, sB2, b.intensity2);
        store(weights + 2 * kLanes * k, mul(sA1, sA2));
        store(weights + 2 * kLanes * k + kLanes, mul(sB1, sB2));
    }
    for (int k = 0; k < quads; ++k) {
        const double* r = R + static_cast<std::size_t>(k) * kMapFields * kLanes;
        const double* c = C + static_cast<std::size_t>(k) * kMapFields * kLanes;
        const V wA = load(weights + 2 * kLanes * k), wB = load(weights + 2 * kLanes * k + kLanes);
        const V pr = load(r + kPhaseRe * kLanes), pi = load(r + kPhaseIm * kLanes);
        const V qr = load(c + kPhaseRe * kLanes), qi = load(c + kPhaseIm * kLanes);
        const V rr = mul(pr, qr), ii = mul(pi, qi), ri = mul(pr, qi), ir = mul(pi, qr);
        a.crossRe = fma(wA, sub(rr, ii), a.crossRe);
        a.crossIm = fma(wA, add(ri, ir), a.crossIm);
        b.crossRe = fma(wB, add(rr, ii), b.crossRe);
        b.crossIm = fma(wB, sub(ir, ri), b.crossIm);
    }
    a.addTo(sumsA);
    b.addTo(sumsB);
}

// The factors of the mirrored pairs of column table CF with every row table
// of rows 0 .. n-1 (RF, one every `stride` doubles): per row and
// four-particle group, pair A's (row 1 with column 1, row 2 with column 2)
// and pair B's (row 1 with column 2, row 2 with column 1), 4 kLanes doubles
// at F + (p quads + k) 4 kLanes. The column's functions stay in registers
// while the rows' stream past.
template <int Rank>
void mirroredFactors(const double* RF, std::size_t stride, int n, const double* CF, int quads, double* F) {
    for (int k = 0; k < quads; ++k) {
        const double* cf = CF + static_cast<std::size_t>(k) * 2 * Rank * kLanes;
        V c1[Rank], c2[Rank];
        for (int q = 0; q < Rank; ++q) c1[q] = load(cf + q * kLanes), c2[q] = load(cf + (Rank + q) * kLanes);
        for (int p = 0; p < n; ++p) {
            const double* rf = RF + p * stride + static_cast<std::size_t>(k) * 2 * Rank * kLanes;
            V r = load(rf), s = load(rf + Rank * kLanes);
            V a1 = mul(r, c1[0]), a2 = mul(s, c2[0]), b1 = mul(r, c2[0]), b2 = mul(s, c1[0]);
            for (int q = 1; q < Rank; ++q) {
                r = load(rf + q * kLanes), s = load(rf + (Rank + q) * kLanes);
                a1 = fma(r, c1[q], a1);
                a2 = fma(s, c2[q], a2);
                b1 = fma(r, c2[q], b1);
                b2 = fma(s, c1[q], b2);
            }
            double* f = F + (static_cast<std::size_t>(p) * quads + k) * 4 * kLanes;
            store(f, a1);
            store(f + kLanes, a2);
            store(f + 2 * kLanes, b1);
            store(f + 3 * kLanes, b2);
        }
    }
}

// Column C (terms CF) and its mirror with rows 0 .. n-1 (tables R and terms
// RF, one every `stride` and `termStride` doubles): the sums of row p's two
// pairs at sumsA and sumsB + p sumStride. Planar: the pairs' factors first,
// into F.
template <int Rank>
void mirroredColumn(const double* R, std::size_t stride, const double* RF, std::size_t termStride, int n,
                    const double* C, const double* CF, int quads, double* F, double* sumsA, double* sumsB,
                    std::size_t sumStride) {
    if constexpr (Rank > 0) mirroredFactors<Rank>(RF, termStride, n, CF, quads, F);
    for (int p = 0; p < n; ++p)
        mapMirroredPairs<(Rank > 0)>(R + p * stride, C, F + static_cast<std::size_t>(p) * quads * 4 * kLanes, quads,
                                     sumsA + p * sumStride, sumsB + p * sumStride);
}

// A map pair whose point 1 is shared, with its amplitudes s1Tile and their
// summed squares intensity1.
template <int Rank>
void mapSharedFirst(const double* R, const double* C, const double* RF, const double* CF, const double* s1Tile,
                    double intensity1, int quads, double* sums) {
    PairSums acc;
    for (int k = 0; k < quads; ++k) {
        const double* r = R + static_cast<std::size_t>(k) * kMapFields * kLanes;
        const double* c = C + static_cast<std::size_t>(k) * kMapFields * kLanes;
        const V nu2 = add(load(r + kG2 * kLanes), load(c + kG2 * kLanes));
        const V sin2 = fma(load(r + kSin2 * kLanes), load(c + kCos2 * kLanes),
                           mul(load(r + kCos2 * kLanes), load(c + kSin2 * kLanes)));
        V s2 = div(sin2, nu2);
        if (belowBound(magnitude(nu2))) s2 = seriesWhereSmall(nu2, s2);
        if constexpr (Rank > 0)
            s2 = mul(s2, factorProduct<Rank>(RF + (static_cast<std::size_t>(k) * 2 + 1) * Rank * kLanes,
                                             CF + (static_cast<std::size_t>(k) * 2 + 1) * Rank * kLanes));
        const V w = mul(load(s1Tile + kLanes * k), s2);
        const V pr = load(r + kPhaseRe * kLanes), pi = load(r + kPhaseIm * kLanes);
        const V qr = load(c + kPhaseRe * kLanes), qi = load(c + kPhaseIm * kLanes);
        acc.crossRe = fma(w, fms(pr, qr, mul(pi, qi)), acc.crossRe);
        acc.crossIm = fma(w, fma(pr, qi, mul(pi, qr)), acc.crossIm);
        acc.intensity2 = fma(s2, s2, acc.intensity2);
    }
    acc.addTo(sums);
    sums[2] += intensity1;
}

// sinc(nu) of the shared point 1 per particle (times its planar factor, when
// given), and the sum of its squares in the order of the pair loops.
double sharedFirstAmplitude(const V* nu, const V* sinNu, const V* factor, int quads, double* amplitude) {
    V sum = zero();
    for (int k = 0; k < quads; ++k) {
        V s = seriesWhereSmall(nu[k], div(sinNu[k], nu[k]));
        if (factor != nullptr) s = mul(s, factor[k]);
        store(amplitude + kLanes * k, s);
        sum = fma(s, s, sum);
    }
    return sumLanes(sum);
}

}  // namespace

}  // namespace korvu::engine

KORVU_TARGET_AVX2_END

KORVU_TARGET_AVX512_BEGIN

#include "engine/VectorMath512.h"

namespace korvu::engine {

namespace {

// The map's pair loops on eight particles per vector (tables of Layout
// {kMapFields, 8}: `blocks` blocks of eight particles per tile). The same
// arithmetic as the four-lane loops above, in one loop per pair: the 32
// registers hold every running sum beside the temporaries of a block, and
// the sums of the lanes at the end of a tile go through one tree for all of
// a call's sums. The planar factor: its terms per point on eight lanes, the
// factors of a pair's points formed in the loop (docs/host-engine.md).
namespace wide {

// The names of the eight-lane arithmetic, ahead of the four-lane ones.
using vec512::add;
using vec512::addTo;
using vec512::below;
using vec512::div;
using vec512::fma;
using vec512::fms;
using vec512::highHalf;
using vec512::kLanes;
using vec512::laneSums;
using vec512::load;
using vec512::lowHalf;
using vec512::magnitude;
using vec512::Mask;
using vec512::min;
using vec512::mul;
using vec512::select;
using vec512::sincSeries;
using vec512::splat;
using vec512::sub;
using vec512::W;
using vec512::zero;

using vec512::joined;
using vec512::store;

// Sine and cosine of eight lanes: SLEEF's four-lane function on each half,
// so that the tables hold the same bits as the four-lane ones.
struct SinCos {
    W sin, cos;
};
inline SinCos sincos(W a) {
    const Sleef___m256d_2 low = Sleef_sincosd4_u35avx2(lowHalf(a));
    const Sleef___m256d_2 high = Sleef_sincosd4_u35avx2(highHalf(a));
    return SinCos{joined(low.x, high.x), joined(low.y, high.y)};
}

// sincPart and phasePart on eight lanes, for tables of Layout {kMapFields, 8}:
// the same operations lane by lane (the same bits), half the instructions.
void sincPart(const TileParticles& t, int blocks, const double* c, int n, double step, const RowFactors& T,
              double* tables, std::size_t stride, int gField, int sinField, int cosField) {
    const W quarter = splat(0.25), two = splat(2.0), quarterStep = splat(step / 4.0), fullStep = splat(step);
    for (int k0 = 0; k0 < blocks; k0 += kGroups) {
        W yr[kGroups], yi[kGroups], rr[kGroups], ri[kGroups];
        for (int j = 0; j < kGroups; ++j) {
            const int k = kLanes * (k0 + j);
            const W w = sub(sub(splat(c[0]), load(t.q + k)), load(t.a + k));
            const SinCos y = sincos(fma(quarter, mul(w, w), load(t.e + k)));
            const SinCos rho = sincos(mul(quarterStep, fma(two, w, fullStep)));
            yr[j] = y.cos, yi[j] = y.sin, rr[j] = rho.cos, ri[j] = rho.sin;
        }
        double* o = tables;
        for (int r = 0; r < n; ++r, o += stride) {
            const W tr = splat(T.re[r]), ti = splat(T.im[r]), coordinate = splat(c[r]);
            for (int j = 0; j < kGroups; ++j) {
                const int k = kLanes * (k0 + j);
                if (r > 0) {
                    const W nr = fms(yr[j], rr[j], mul(yi[j], ri[j]));
                    const W ni = fma(yr[j], ri[j], mul(yi[j], rr[j]));
                    yr[j] = nr, yi[j] = ni;
                }
                const W w = sub(sub(coordinate, load(t.q + k)), load(t.a + k));
                double* oj = o + static_cast<std::size_t>(k0 + j) * kMapFields * kLanes;
                store(oj + gField * kLanes, fma(quarter, mul(w, w), load(t.e + k)));
                store(oj + sinField * kLanes, fma(yi[j], tr, mul(yr[j], ti)));
                store(oj + cosField * kLanes, fms(yr[j], tr, mul(yi[j], ti)));
            }
        }
    }
}

void phasePart(const TileParticles& t, int blocks, const double* c1, const double* c2, int n, double s1, double s2,
               const RowFactors& T, const FieldBlock& f, double* tables, std::size_t stride) {
    const double dD = s1 - s2, dS = s1 + s2, D = c1[0] - c2[0];
    const W phaseFactor = splat(f.halfHatZ), growthD = splat(dD), growthS = splat(dS), difference = splat(D);
    const W growthDS = splat(D * dS);
    for (int k0 = 0; k0 < blocks; k0 += kGroups) {
        W yr[kGroups], yi[kGroups], rr[kGroups], ri[kGroups];
        for (int j = 0; j < kGroups; ++j) {
            const W q = load(t.q + kLanes * (k0 + j));
            const W S = add(sub(splat(c1[0]), q), sub(splat(c2[0]), q));
            const SinCos y = sincos(mul(phaseFactor, mul(difference, S)));
            const SinCos rho = sincos(mul(phaseFactor, fma(growthD, add(S, growthS), growthDS)));
            yr[j] = y.cos, yi[j] = y.sin, rr[j] = rho.cos, ri[j] = rho.sin;
        }
        double* o = tables;
        for (int r = 0; r < n; ++r, o += stride) {
            const W tr = splat(T.re[r]), ti = splat(T.im[r]);
            for (int j = 0; j < kGroups; ++j) {
                if (r > 0) {
                    const W nr = fms(yr[j], rr[j], mul(yi[j], ri[j]));
                    const W ni = fma(yr[j], ri[j], mul(yi[j], rr[j]));
                    yr[j] = nr, yi[j] = ni;
                }
                double* oj = o + static_cast<std::size_t>(k0 + j) * kMapFields * kLanes;
                if (T.one) {
                    store(oj + kPhaseRe * kLanes, yr[j]);
                    store(oj + kPhaseIm * kLanes, yi[j]);
                } else {
                    store(oj + kPhaseRe * kLanes, fms(yr[j], tr, mul(yi[j], ti)));
                    store(oj + kPhaseIm * kLanes, fma(yi[j], tr, mul(yr[j], ti)));
                }
            }
        }
    }
}

inline const double* field(const double* table, int k, int f) {
    return table + (static_cast<std::size_t>(k) * kMapFields + f) * kLanes;
}

// s, or the series of sinc where |nu| is below the bound.
inline W seriesWhereSmall(W nu, W s) { return select(below(magnitude(nu), splat(kSeriesBound)), sincSeries(nu), s); }

// The functions of the separated factor in the eight-lane tables: block k of
// eight particles holds point 1's terms 0 .. Rank-1 and then point 2's, eight
// doubles each (Layout {2 Rank, 8}).
template <int Rank>
inline const double* terms(const double* table, int k, int point) {
    return table + (static_cast<std::size_t>(k) * 2 + point) * Rank * kLanes;
}

// sum_q u_q v_q of Rank terms kLanes apart: the products of terms 2h and
// 2h + 1 in one multiply-add, those added in order (a short chain of
// latencies, so that the loops' blocks overlap).
template <int Rank>
inline W factorProduct(const double* u, const double* v) {
    const auto term = [&](int q) { return mul(load(u + q * kLanes), load(v + q * kLanes)); };
    const auto twoTerms = [&](int q) {
        return q + 1 < Rank ? fma(load(u + (q + 1) * kLanes), load(v + (q + 1) * kLanes), term(q)) : term(q);
    };
    W s = twoTerms(0);
    for (int q = 2; q < Rank; q += 2) s = add(s, twoTerms(q));
    return s;
}

// TermsAlong (engine/PlanarLanes.h) on eight lanes, the same operations lane
// by lane (the same bits): term k of lane l into out[k * kLanes + l], Rank
// terms (unrolled).
template <int Rank>
class TermsAlong {
public:
    explicit TermsAlong(const FactorAxis& axis) : axis_(axis) { store(cell_, splat(-1.0)); }

    void at(W relative, double* out) {
        const W xi = min(mul(magnitude(relative), splat(axis_.toIndex)), splat(axis_.last));
        const W i = _mm512_maskz_roundscale_pd(vec512::kAll, xi, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const Mask moved = _mm512_cmp_pd_mask(i, load(cell_), _CMP_NEQ_UQ);
        if (moved != 0) {
            alignas(64) double cells[kLanes];
            store(cells, i);
            for (int l = 0; l < kLanes; ++l)
                if ((moved >> l) & 1) refill(l, cells[l]);
        }
        const W t = sub(xi, i);
        for (int k = 0; k < Rank; ++k) {
            const double* c = cubic_[k][0];
            store(out + k * kLanes,
                  fma(fma(fma(load(c + 3 * kLanes), t, load(c + 2 * kLanes)), t, load(c + kLanes)), t, load(c)));
        }
    }

private:
    void refill(int l, double i) {
        const double* c = axis_.cubics.data() + static_cast<std::size_t>(i) * kMaxFactorRank * 4;
        for (int k = 0; k < Rank; ++k)
            for (int j = 0; j < 4; ++j) cubic_[k][j][l] = c[k * 4 + j];
        cell_[l] = i;
    }

    const FactorAxis& axis_;
    alignas(64) double cell_[kLanes];
    alignas(64) double cubic_[Rank][4][kLanes];
};

// Room for the lanes' state of mapFactors: two TermsAlong per block of a tile.
constexpr std::size_t kTermsStateBytes = 2 * (kQuads / 2) * sizeof(TermsAlong<kMaxFactorRank>);

// The map's terms (mapFactors) for the eight-lane loops: per block of eight
// particles point 1's terms, then point 2's (Layout {2 rank, 8}), whole
// vectors.
// The lanes' cells and cubics live in `state` (room for kStateBlocks blocks
// of two TermsAlong<kMaxFactorRank>): made anew when `fresh`, else carried on
// from the call before (the same particles further along the axis: the
// column tables of a tile come in chunks).
template <int Rank>
void mapFactors(const TileParticles& t, int blocks, const double* c1, const double* c2, int n,
                const FactorAxis& axis, double* F, std::size_t stride, void* state, bool fresh) {
    constexpr int rank = Rank;
    TermsAlong<Rank>* lanes = static_cast<TermsAlong<Rank>*>(state);
    for (int k = 0; k < blocks; ++k) {
        const W q = load(t.q + kLanes * k), a = load(t.a + kLanes * k);
        if (fresh) new (lanes + 2 * k) TermsAlong<Rank>(axis), new (lanes + 2 * k + 1) TermsAlong<Rank>(axis);
        TermsAlong<Rank>& one = lanes[2 * k];
        TermsAlong<Rank>& two = lanes[2 * k + 1];
        for (int r = 0; r < n; ++r) {
            double* f = F + r * stride + static_cast<std::size_t>(k) * 2 * rank * kLanes;
            one.at(sub(sub(splat(c1[r]), q), a), f);
            two.at(sub(sub(splat(c2[r]), q), a), f + rank * kLanes);
        }
    }
}

// The running sums of mapMirroredPairs.
struct MirroredSums {
    W aRe, aIm, aI1, aI2, bRe, bIm, bI1, bI2;
};

// One block of mapMirroredPairs (the same operations in the same order).
template <int Rank>
__attribute__((always_inline)) inline void mirroredBlock(const double* R, const double* C, const double* RF,
                                                         const double* CF, int k, MirroredSums& m) {
    const W bound = splat(kSeriesBound);
    const W alpha1 = load(field(R, k, kG1)), alpha2 = load(field(R, k, kG2));
    const W beta1 = load(field(C, k, kG1)), beta2 = load(field(C, k, kG2));
    const W nuA1 = add(alpha1, beta1), nuA2 = add(alpha2, beta2);
    const W nuB1 = add(alpha1, beta2), nuB2 = add(alpha2, beta1);
    const Mask small = below(min(min(magnitude(nuA1), magnitude(nuA2)), min(magnitude(nuB1), magnitude(nuB2))), bound);
    const W sr1 = load(field(R, k, kSin1)), cr1 = load(field(R, k, kCos1));
    const W sr2 = load(field(R, k, kSin2)), cr2 = load(field(R, k, kCos2));
    const W sc1 = load(field(C, k, kSin1)), cc1 = load(field(C, k, kCos1));
    const W sc2 = load(field(C, k, kSin2)), cc2 = load(field(C, k, kCos2));
    W sA1 = div(fma(sr1, cc1, mul(cr1, sc1)), nuA1);
    W sA2 = div(fma(sr2, cc2, mul(cr2, sc2)), nuA2);
    W sB1 = div(fma(sr1, cc2, mul(cr1, sc2)), nuB1);
    W sB2 = div(fma(sr2, cc1, mul(cr2, sc1)), nuB2);
    if (small != 0) {
        sA1 = seriesWhereSmall(nuA1, sA1);
        sA2 = seriesWhereSmall(nuA2, sA2);
        sB1 = seriesWhereSmall(nuB1, sB1);
        sB2 = seriesWhereSmall(nuB2, sB2);
    }
    if constexpr (Rank > 0) {
        const double* r1 = terms<Rank>(RF, k, 0);
        const double* r2 = terms<Rank>(RF, k, 1);
        const double* c1 = terms<Rank>(CF, k, 0);
        const double* c2 = terms<Rank>(CF, k, 1);
        sA1 = mul(sA1, factorProduct<Rank>(r1, c1));
        sA2 = mul(sA2, factorProduct<Rank>(r2, c2));
        sB1 = mul(sB1, factorProduct<Rank>(r1, c2));
        sB2 = mul(sB2, factorProduct<Rank>(r2, c1));
    }
    m.aI1 = fma(sA1, sA1, m.aI1);
    m.aI2 = fma(sA2, sA2, m.aI2);
    m.bI1 = fma(sB1, sB1, m.bI1);
    m.bI2 = fma(sB2, sB2, m.bI2);
    const W wA = mul(sA1, sA2), wB = mul(sB1, sB2);
    const W pr = load(field(R, k, kPhaseRe)), pi = load(field(R, k, kPhaseIm));
    const W qr = load(field(C, k, kPhaseRe)), qi = load(field(C, k, kPhaseIm));
    const W rr = mul(pr, qr), ii = mul(pi, qi), ri = mul(pr, qi), ir = mul(pi, qr);
    m.aRe = fma(wA, sub(rr, ii), m.aRe);
    m.aIm = fma(wA, add(ri, ir), m.aIm);
    m.bRe = fma(wB, add(rr, ii), m.bRe);
    m.bIm = fma(wB, sub(ir, ri), m.bIm);
}

inline void addMirrored(const MirroredSums& m, double* sumsA, double* sumsB) {
    const W s = laneSums(m.aRe, m.aIm, m.aI1, m.aI2, m.bRe, m.bIm, m.bI1, m.bI2);
    addTo(sumsA, lowHalf(s));
    addTo(sumsB, highHalf(s));
}

// See mapMirroredPairs: pair A = (row R, column C), pair B = (row R, C mirrored).
// Planar (Rank > 0): the amplitudes times the four points' factors, formed
// here from the row's and the column's terms (RF, CF): the loop is bound by
// the multiply pipes, and a table of the factors per row would only add its
// stores and loads.
template <int Rank>
void mapMirroredPairs(const double* R, const double* C, const double* RF, const double* CF, int blocks,
                      double* sumsA, double* sumsB) {
    MirroredSums m{zero(), zero(), zero(), zero(), zero(), zero(), zero(), zero()};
    // Two blocks per iteration: the second block's loads and divisions start
    // while the first one's products and sums finish (the sums are added in
    // the same order).
#pragma GCC unroll 2
    for (int k = 0; k < blocks; ++k) mirroredBlock<Rank>(R, C, RF, CF, k, m);
    addMirrored(m, sumsA, sumsB);
}

// mapMirroredPairs of one row with two columns C and D (each with its
// mirror) in one pass, planar: the row's fields and terms come from the L2
// once for both columns. The same sums, bit for bit.
template <int Rank>
void mapMirroredPairsTwo(const double* R, const double* RF, const double* C, const double* CF, const double* D,
                         const double* DF, int blocks, double* sumsC, double* sumsCm, double* sumsD,
                         double* sumsDm) {
    MirroredSums c{zero(), zero(), zero(), zero(), zero(), zero(), zero(), zero()}, d = c;
    for (int k = 0; k < blocks; ++k) {
        mirroredBlock<Rank>(R, C, RF, CF, k, c);
        mirroredBlock<Rank>(R, D, RF, DF, k, d);
    }
    addMirrored(c, sumsC, sumsCm);
    addMirrored(d, sumsD, sumsDm);
}

template <int Rank>
void mirroredColumnsTwo(const double* R, std::size_t stride, const double* RF, std::size_t termStride, int n,
                        const double* C, const double* CF, const double* D, const double* DF, int blocks,
                        double* sumsC, double* sumsCm, double* sumsD, double* sumsDm, std::size_t sumStride) {
    for (int p = 0; p < n; ++p)
        mapMirroredPairsTwo<Rank>(R + p * stride, RF + p * termStride, C, CF, D, DF, blocks, sumsC + p * sumStride,
                                  sumsCm + p * sumStride, sumsD + p * sumStride, sumsDm + p * sumStride);
}

// See mapPair. Planar (Rank > 0): the amplitudes times the sums of products
// of the row's and the column's terms (RF, CF).
template <int Rank>
void mapPair(const double* R, const double* C, const double* RF, const double* CF, int blocks, double* sums) {
    const W bound = splat(kSeriesBound);
    W re = zero(), im = zero(), i1 = zero(), i2 = zero();
    for (int k = 0; k < blocks; ++k) {
        const W nu1 = add(load(field(R, k, kG1)), load(field(C, k, kG1)));
        const W nu2 = add(load(field(R, k, kG2)), load(field(C, k, kG2)));
        const Mask small = below(min(magnitude(nu1), magnitude(nu2)), bound);
        const W sin1 = fma(load(field(R, k, kSin1)), load(field(C, k, kCos1)),
                           mul(load(field(R, k, kCos1)), load(field(C, k, kSin1))));
        const W sin2 = fma(load(field(R, k, kSin2)), load(field(C, k, kCos2)),
                           mul(load(field(R, k, kCos2)), load(field(C, k, kSin2))));
        W s1 = div(sin1, nu1), s2 = div(sin2, nu2);
        if (small != 0) {
            s1 = seriesWhereSmall(nu1, s1);
            s2 = seriesWhereSmall(nu2, s2);
        }
        if constexpr (Rank > 0) {
            s1 = mul(s1, factorProduct<Rank>(terms<Rank>(RF, k, 0), terms<Rank>(CF, k, 0)));
            s2 = mul(s2, factorProduct<Rank>(terms<Rank>(RF, k, 1), terms<Rank>(CF, k, 1)));
        }
        const W w = mul(s1, s2);
        const W pr = load(field(R, k, kPhaseRe)), pi = load(field(R, k, kPhaseIm));
        const W qr = load(field(C, k, kPhaseRe)), qi = load(field(C, k, kPhaseIm));
        re = fma(w, fms(pr, qr, mul(pi, qi)), re);
        im = fma(w, fma(pr, qi, mul(pi, qr)), im);
        i1 = fma(s1, s1, i1);
        i2 = fma(s2, s2, i2);
    }
    addTo(sums, laneSums(re, im, i1, i2));
}

// See mapSharedFirst: s1Tile holds the shared point's amplitudes (with its
// factor) in particle order; planar: point 2's factor from RF and CF.
template <int Rank>
void mapSharedFirst(const double* R, const double* C, const double* RF, const double* CF, const double* s1Tile,
                    double intensity1, int blocks, double* sums) {
    const W bound = splat(kSeriesBound);
    W re = zero(), im = zero(), i2 = zero();
    for (int k = 0; k < blocks; ++k) {
        const W nu2 = add(load(field(R, k, kG2)), load(field(C, k, kG2)));
        const W sin2 = fma(load(field(R, k, kSin2)), load(field(C, k, kCos2)),
                           mul(load(field(R, k, kCos2)), load(field(C, k, kSin2))));
        W s2 = div(sin2, nu2);
        if (below(magnitude(nu2), bound) != 0) s2 = seriesWhereSmall(nu2, s2);
        if constexpr (Rank > 0) s2 = mul(s2, factorProduct<Rank>(terms<Rank>(RF, k, 1), terms<Rank>(CF, k, 1)));
        const W w = mul(load(s1Tile + kLanes * k), s2);
        const W pr = load(field(R, k, kPhaseRe)), pi = load(field(R, k, kPhaseIm));
        const W qr = load(field(C, k, kPhaseRe)), qi = load(field(C, k, kPhaseIm));
        re = fma(w, fms(pr, qr, mul(pi, qi)), re);
        im = fma(w, fma(pr, qi, mul(pi, qr)), im);
        i2 = fma(s2, s2, i2);
    }
    addTo(sums, laneSums(re, im, zero(), i2));
    sums[2] += intensity1;
}

// See mirroredColumn.
template <int Rank>
void mirroredColumn(const double* R, std::size_t stride, const double* RF, std::size_t termStride, int n,
                    const double* C, const double* CF, int blocks, double* /*F*/, double* sumsA, double* sumsB,
                    std::size_t sumStride) {
    for (int p = 0; p < n; ++p)
        mapMirroredPairs<Rank>(R + p * stride, C, RF + p * termStride, CF, blocks, sumsA + p * sumStride,
                               sumsB + p * sumStride);
}

}  // namespace wide

}  // namespace

}  // namespace korvu::engine

KORVU_TARGET_AVX512_END

KORVU_TARGET_AVX2_BEGIN

namespace korvu::engine {

namespace {

using namespace vec;

// One task: row pairs p0 .. p1-1 times column tables b0 .. b1-1 over tiles t0 .. t1-1 of a part.
struct Task {
    int p0, p1, b0, b1, t0, t1;
};

struct Problem {
    const Axis& rows;
    const Axis& columns;
    const double* energy;
    int offset;  // the part's first particle
    int count;   // and its number of particles
    const FieldBlock& field;
    Kind kind;
    int B;      // column pairs
    bool wide;  // a map on the AVX-512 loops
    // The planar factor: the table (cuts), the part's separated form (maps);
    // both null for the sinc field.
    const PlanarFactorTable* factorTable;
    const SeparatedFactor* separated;
};

// Calls f(std::integral_constant<int, Rank>) for the rank of the separated
// factor (0: the sinc field).
template <typename F>
void withRank(int rank, F&& f) {
    switch (rank) {
        case 1: f(std::integral_constant<int, 1>{}); break;
        case 2: f(std::integral_constant<int, 2>{}); break;
        case 3: f(std::integral_constant<int, 3>{}); break;
        case 4: f(std::integral_constant<int, 4>{}); break;
        case 5: f(std::integral_constant<int, 5>{}); break;
        case 6: f(std::integral_constant<int, 6>{}); break;
        case 7: f(std::integral_constant<int, 7>{}); break;
        case 8: f(std::integral_constant<int, 8>{}); break;
        default: f(std::integral_constant<int, 0>{}); break;
    }
    static_assert(kMaxFactorRank == 8, "one case per rank");
}

// The relative angle (c - q) - a of the tile's particles at coordinate c,
// one four-particle group (as farFieldArguments forms u - x').
inline V relativeAngle(double c, const TileParticles& t, int k) {
    return sub(sub(splat(c), load(t.q + kLanes * k)), load(t.a + kLanes * k));
}

// A cut's factors of point 1 (when `first`) and point 2 of table entries
// 0 .. n-1 (coordinates c1, c2 along the rows, `across` along the columns)
// into F, one entry every `stride` doubles.
void cutFactors(const TileParticles& rows, const TileParticles& columns, int quads, const double* c1,
                const double* c2, int n, bool first, double across, bool rowsAreX, const PlanarFactorTableView& table,
                double* F, std::size_t stride) {
    for (int k = 0; k < quads; ++k) {
        const V w = relativeAngle(across, columns, k);
        const V q = load(rows.q + kLanes * k), a = load(rows.a + kLanes * k);
        FactorAlong one(table, rowsAreX, w), two(table, rowsAreX, w);
        for (int r = 0; r < n; ++r) {
            double* f = F + r * stride + static_cast<std::size_t>(k) * kCutFactors * kLanes;
            if (first) store(f, one.at(sub(sub(splat(c1[r]), q), a)));
            store(f + kLanes, two.at(sub(sub(splat(c2[r]), q), a)));
        }
    }
}

// A map's functions of the separated factor along one axis for point 1 and
// point 2 of table entries 0 .. n-1 (coordinates c1, c2) into F, one entry
// every `stride` doubles.
void mapFactors(const TileParticles& t, int quads, const double* c1, const double* c2, int n, const FactorAxis& axis,
                int rank, double* F, std::size_t stride) {
    for (int k = 0; k < quads; ++k) {
        TermsAlong one(axis, rank), two(axis, rank);
        for (int r = 0; r < n; ++r) {
            double* f = F + r * stride + static_cast<std::size_t>(k) * 2 * rank * kLanes;
            one.at(relativeAngle(c1[r], t, k), f);
            two.at(relativeAngle(c2[r], t, k), f + rank * kLanes);
        }
    }
}

// Where the sums of pair (p, b) go: 4 doubles at base + 4 (p B + b).
struct PairSink {
    double* base;
    std::size_t B;
    double* at(int p, std::size_t b) const { return base + 4 * (static_cast<std::size_t>(p) * B + b); }
};

// Runs a task over its tiles, adding to `sums`; after each tile asks
// `tileDone` whether to go on.
template <typename TileDone>
void runTask(const Problem& pb, const Task& t, double* rowTables, double* columnTables, double* rowFactorTables,
             double* columnFactorTables, double* pairFactors, const PairSink& sums, TileDone&& tileDone) {
    const Axis& rows = pb.rows;
    const Axis& columns = pb.columns;
    const bool shared = isSharedFirst(pb.kind);
    const int nRows = t.p1 - t.p0, nColumns = std::min(kMapColumns, t.b1 - t.b0);
    TileParticles rowParticles, columnParticles;
    alignas(64) double firstAmplitude[kTile];
    const Layout cutLayout{kCutFields, 4}, mapLayout{kMapFields, pb.wide ? 8 : 4};
    const bool planar = pb.factorTable != nullptr || pb.separated != nullptr;
    const int rank = pb.separated != nullptr ? pb.separated->rank : 0;
    const std::size_t factorStride = tableStride(isCut(pb.kind) ? kCutFactors : kMapFactors);
    // The eight-lane terms' lanes (mapFactors), carried from one column chunk to the next.
    TileBuffer termsStateBuffer(pb.wide && rank > 0 ? wide::kTermsStateBytes / sizeof(double) + 1 : 0, false);
    void* const termsState = termsStateBuffer.data();
    // The second differences of the angles along the blocks: step^2 / 2 for
    // the sinc arguments, hatZ dD dS for the phase factors.
    const auto phaseTheta2 = [&](const Axis& axis) {
        return pb.field.hatZ * (axis.firstStep - axis.secondStep) * (axis.firstStep + axis.secondStep);
    };
    const RowFactors rowT1 = rowFactors(rows.firstStep * rows.firstStep / 2.0, nRows);
    const RowFactors rowT2 = rowFactors(rows.secondStep * rows.secondStep / 2.0, nRows);
    const RowFactors rowTPhase = rowFactors(phaseTheta2(rows), nRows);
    const RowFactors columnT1 = rowFactors(columns.firstStep * columns.firstStep / 2.0, nColumns);
    const RowFactors columnT2 = rowFactors(columns.secondStep * columns.secondStep / 2.0, nColumns);
    const RowFactors columnTPhase = rowFactors(phaseTheta2(columns), nColumns);
    for (int tile = t.t0; tile < t.t1; ++tile) {
        const int inTile = std::min(kTile, pb.count - tile * kTile), first = pb.offset + tile * kTile;
        const int quads = (inTile + kLanes - 1) / kLanes;
        // Blocks of eight particles of the AVX-512 loops (their tables hold whole ones).
        const int blocks = (quads + 1) / 2;
        loadParticles(rows.position, rows.angle, pb.energy, pb.field, first, inTile, rowParticles);
        loadParticles(columns.position, columns.angle, nullptr, pb.field, first, inTile, columnParticles);
        if (isCut(pb.kind)) {
            const std::size_t stride = tableStride(kCutFields);
            addColumnPoint(columnParticles, columns.first[0], quads, rowParticles);
            sincPart(rowParticles, quads, rows.first.data() + t.p0, shared ? 1 : nRows, rows.firstStep, rowT1,
                     rowTables, stride, cutLayout, kNu1, kSinNu1, -1);
            sincPart(rowParticles, quads, rows.second.data() + t.p0, nRows, rows.secondStep, rowT2, rowTables,
                     stride, cutLayout, kNu2, kSinNu2, -1);
            phasePart(rowParticles, quads, rows.first.data() + t.p0, rows.second.data() + t.p0, nRows,
                      rows.firstStep, rows.secondStep, rowTPhase, pb.field, rowTables, stride, cutLayout,
                      kCutPhaseRe, kCutPhaseIm);
            if (inTile < kTile) clearPastBeam(rowTables, nRows, stride, cutLayout, inTile, {kNu1, kNu2});
            if (planar)
                cutFactors(rowParticles, columnParticles, quads, rows.first.data() + t.p0, rows.second.data() + t.p0,
                           nRows, true, columns.first[0], rows.isX, pb.factorTable->view(), rowFactorTables, factorStride);
            if (shared) {
                V nu[kQuads], sinNu[kQuads], factor[kQuads];
                for (int k = 0; k < quads; ++k) {
                    nu[k] = load(rowTables + static_cast<std::size_t>(k) * kCutFields * kLanes + kNu1 * kLanes);
                    sinNu[k] = load(rowTables + static_cast<std::size_t>(k) * kCutFields * kLanes + kSinNu1 * kLanes);
                    if (planar) factor[k] = load(rowFactorTables + static_cast<std::size_t>(k) * kCutFactors * kLanes);
                }
                const double intensity1 =
                    sharedFirstAmplitude(nu, sinNu, planar ? factor : nullptr, quads, firstAmplitude);
                for (int p = t.p0; p < t.p1; ++p) {
                    const double* T = rowTables + (p - t.p0) * stride;
                    const double* F = rowFactorTables + (p - t.p0) * factorStride;
                    if (planar)
                        cutSharedFirst<true>(T, F, firstAmplitude, intensity1, quads, sums.at(p, 0));
                    else
                        cutSharedFirst<false>(T, F, firstAmplitude, intensity1, quads, sums.at(p, 0));
                }
            } else {
                for (int p = t.p0; p < t.p1; ++p) {
                    const double* T = rowTables + (p - t.p0) * stride;
                    const double* F = rowFactorTables + (p - t.p0) * factorStride;
                    if (planar)
                        cutPair<true>(T, F, quads, sums.at(p, 0));
                    else
                        cutPair<false>(T, F, quads, sums.at(p, 0));
                }
            }
        } else {
            const std::size_t stride = tableStride(kMapFields);
            // The tables of the AVX-512 loops are formed on eight lanes too.
            const auto sinc = [&](const TileParticles& tp, const double* c, int n, double step, const RowFactors& T,
                                  double* tables, int g, int sine, int cosine) {
                if (pb.wide)
                    wide::sincPart(tp, blocks, c, n, step, T, tables, stride, g, sine, cosine);
                else
                    sincPart(tp, quads, c, n, step, T, tables, stride, mapLayout, g, sine, cosine);
            };
            const auto phase = [&](const TileParticles& tp, const double* c1, const double* c2, int n, double s1,
                                   double s2, const RowFactors& T, double* tables) {
                if (pb.wide)
                    wide::phasePart(tp, blocks, c1, c2, n, s1, s2, T, pb.field, tables, stride);
                else
                    phasePart(tp, quads, c1, c2, n, s1, s2, T, pb.field, tables, stride, mapLayout, kPhaseRe,
                              kPhaseIm);
            };
            sinc(rowParticles, rows.first.data() + t.p0, shared ? 1 : nRows, rows.firstStep, rowT1, rowTables, kG1,
                 kSin1, kCos1);
            sinc(rowParticles, rows.second.data() + t.p0, nRows, rows.secondStep, rowT2, rowTables, kG2, kSin2, kCos2);
            phase(rowParticles, rows.first.data() + t.p0, rows.second.data() + t.p0, nRows, rows.firstStep,
                  rows.secondStep, rowTPhase, rowTables);
            if (inTile < kTile) clearPastBeam(rowTables, nRows, stride, mapLayout, inTile, {kG1, kG2});
            const FactorAxis* rowAxis = nullptr;
            const FactorAxis* columnAxis = nullptr;
            if (rank > 0) {
                rowAxis = rows.isX ? &pb.separated->x : &pb.separated->y;
                columnAxis = columns.isX ? &pb.separated->x : &pb.separated->y;
                if (pb.wide)
                    withRank(rank, [&](auto r) {
                        constexpr int Rank = decltype(r)::value;
                        if constexpr (Rank > 0)
                            wide::mapFactors<Rank>(rowParticles, blocks, rows.first.data() + t.p0,
                                                   rows.second.data() + t.p0, nRows, *rowAxis, rowFactorTables,
                                                   factorStride, termsState, true);
                    });
                else
                    mapFactors(rowParticles, quads, rows.first.data() + t.p0, rows.second.data() + t.p0, nRows,
                               *rowAxis, rank, rowFactorTables, factorStride);
            }
            const std::size_t B = static_cast<std::size_t>(pb.B);
            double intensity1 = 0.0;
            for (int c0 = t.b0; c0 < t.b1; c0 += kMapColumns) {
                const int n = std::min(kMapColumns, t.b1 - c0);
                // Point 1 is shared: its argument only from the first table.
                if (!shared || c0 == t.b0)
                    sinc(columnParticles, columns.first.data() + c0, shared ? 1 : n, columns.firstStep, columnT1,
                         columnTables, kG1, kSin1, kCos1);
                sinc(columnParticles, columns.second.data() + c0, n, columns.secondStep, columnT2, columnTables, kG2,
                     kSin2, kCos2);
                phase(columnParticles, columns.first.data() + c0, columns.second.data() + c0, n, columns.firstStep,
                      columns.secondStep, columnTPhase, columnTables);
                if (inTile < kTile) clearPastBeam(columnTables, n, stride, mapLayout, inTile, {kG1, kG2});
                if (rank > 0 && pb.wide)
                    withRank(rank, [&](auto r) {
                        constexpr int Rank = decltype(r)::value;
                        if constexpr (Rank > 0)
                            wide::mapFactors<Rank>(columnParticles, blocks, columns.first.data() + c0,
                                                   columns.second.data() + c0, n, *columnAxis, columnFactorTables,
                                                   factorStride, termsState, c0 == t.b0);
                    });
                else if (rank > 0)
                    mapFactors(columnParticles, quads, columns.first.data() + c0, columns.second.data() + c0, n,
                               *columnAxis, rank, columnFactorTables, factorStride);
                if (shared) {
                    if (c0 == t.b0) {
                        // sin(alpha1 + beta1) of point 1 from the first row and column tables.
                        // The AVX-512 loops read whole blocks of eight (past the beam: 0).
                        const int groups = pb.wide ? 2 * blocks : quads;
                        const Layout termLayout{2 * rank, mapLayout.width};
                        V nu[kQuads], sinNu[kQuads], factor[kQuads];
                        for (int k = 0; k < groups; ++k) {
                            const auto at = [&](int f) { return mapLayout.at(k, f); };
                            nu[k] = add(load(rowTables + at(kG1)), load(columnTables + at(kG1)));
                            sinNu[k] = fma(load(rowTables + at(kSin1)), load(columnTables + at(kCos1)),
                                           mul(load(rowTables + at(kCos1)), load(columnTables + at(kSin1))));
                            if (rank > 0) {
                                const auto term = [&](const double* table, int q) {
                                    return load(table + termLayout.at(k, q));
                                };
                                V sum = mul(term(rowFactorTables, 0), term(columnFactorTables, 0));
                                for (int q = 1; q < rank; ++q)
                                    sum = fma(term(rowFactorTables, q), term(columnFactorTables, q), sum);
                                factor[k] = sum;
                            }
                        }
                        intensity1 =
                            sharedFirstAmplitude(nu, sinNu, rank > 0 ? factor : nullptr, groups, firstAmplitude);
                    }
                    if (pb.wide) {
                        withRank(rank, [&](auto r) {
                            constexpr int Rank = decltype(r)::value;
                            for (int b = c0; b < c0 + n; ++b)
                                for (int p = t.p0; p < t.p1; ++p)
                                    wide::mapSharedFirst<Rank>(
                                        rowTables + (p - t.p0) * stride, columnTables + (b - c0) * stride,
                                        rowFactorTables + (p - t.p0) * factorStride,
                                        columnFactorTables + (b - c0) * factorStride, firstAmplitude, intensity1,
                                        blocks, sums.at(p, b));
                        });
                    } else {
                        withRank(rank, [&](auto r) {
                            constexpr int Rank = decltype(r)::value;
                            for (int b = c0; b < c0 + n; ++b)
                                for (int p = t.p0; p < t.p1; ++p)
                                    mapSharedFirst<Rank>(rowTables + (p - t.p0) * stride,
                                                         columnTables + (b - c0) * stride,
                                                         rowFactorTables + (p - t.p0) * factorStride,
                                                         columnFactorTables + (b - c0) * factorStride, firstAmplitude,
                                                         intensity1, quads, sums.at(p, b));
                        });
                    }
                } else if (pb.wide) {
                    withRank(rank, [&](auto r) {
                        constexpr int Rank = decltype(r)::value;
                        const auto pairOfColumnsAt = [&](int b) {
                            return pb.kind == Kind::MapMirrored && B - 1 - static_cast<std::size_t>(b) !=
                                                                       static_cast<std::size_t>(b);
                        };
                        for (int b = c0; b < c0 + n; ++b) {
                            const double* C = columnTables + (b - c0) * stride;
                            const double* CF = columnFactorTables + (b - c0) * factorStride;
                            const std::size_t mirror = B - 1 - static_cast<std::size_t>(b);
                            const bool pairOfColumns = pairOfColumnsAt(b);
                            if constexpr (Rank > 0) {
                                // Planar: two columns per pass over the rows.
                                if (pairOfColumns && b + 1 < c0 + n && pairOfColumnsAt(b + 1)) {
                                    const std::size_t mirror2 = B - 2 - static_cast<std::size_t>(b);
                                    wide::mirroredColumnsTwo<Rank>(
                                        rowTables, stride, rowFactorTables, factorStride, nRows, C, CF, C + stride,
                                        CF + factorStride, blocks, sums.at(t.p0, b), sums.at(t.p0, mirror),
                                        sums.at(t.p0, b + 1), sums.at(t.p0, mirror2), 4 * B);
                                    ++b;
                                    continue;
                                }
                            }
                            if (pairOfColumns)
                                wide::mirroredColumn<Rank>(rowTables, stride, rowFactorTables, factorStride, nRows,
                                                           C, CF, blocks, pairFactors, sums.at(t.p0, b),
                                                           sums.at(t.p0, mirror), 4 * B);
                            else
                                for (int p = t.p0; p < t.p1; ++p)
                                    wide::mapPair<Rank>(rowTables + (p - t.p0) * stride, C,
                                                        rowFactorTables + (p - t.p0) * factorStride, CF, blocks,
                                                        sums.at(p, b));
                        }
                    });
                } else {
                    withRank(rank, [&](auto r) {
                        constexpr int Rank = decltype(r)::value;
                        for (int b = c0; b < c0 + n; ++b) {
                            const double* C = columnTables + (b - c0) * stride;
                            const double* CF = columnFactorTables + (b - c0) * factorStride;
                            const std::size_t mirror = B - 1 - static_cast<std::size_t>(b);
                            const bool pairOfColumns =
                                pb.kind == Kind::MapMirrored && mirror != static_cast<std::size_t>(b);
                            if (pairOfColumns)
                                mirroredColumn<Rank>(rowTables, stride, rowFactorTables, factorStride, nRows, C, CF,
                                                     quads, pairFactors, sums.at(t.p0, b), sums.at(t.p0, mirror),
                                                     4 * B);
                            else
                                for (int p = t.p0; p < t.p1; ++p)
                                    mapPair<Rank>(rowTables + (p - t.p0) * stride, C,
                                                  rowFactorTables + (p - t.p0) * factorStride, CF, quads,
                                                  sums.at(p, b));
                        }
                    });
                }
            }
        }
        if (!tileDone()) return;
    }
}

}  // namespace

}  // namespace korvu::engine

KORVU_TARGET_AVX2_END

namespace korvu::engine {

namespace {

MapLoops& chosenMapLoops() {
    static MapLoops loops = cpuHasAvx512() ? MapLoops::Avx512 : MapLoops::Avx2;
    return loops;
}

}  // namespace

bool mapLoopsAvailable(MapLoops loops) { return loops == MapLoops::Avx2 ? cpuHasAvx2() : cpuHasAvx512(); }

MapLoops mapLoops() { return chosenMapLoops(); }

void setMapLoops(MapLoops loops) {
    if (!mapLoopsAvailable(loops)) throw Error("The map loops for this instruction set do not run on this CPU");
    chosenMapLoops() = loops;
}

std::uint64_t mirroredPairLoopTicks(MapLoops loops, int factorRank, int rows, int columns, int passes,
                                    int repeats, std::uint64_t (*clock)()) {
    if (!mapLoopsAvailable(loops)) throw Error("The map loops for this instruction set do not run on this CPU");
    const bool wide = loops == MapLoops::Avx512;
    const Layout L{kMapFields, wide ? 8 : 4};
    const std::size_t stride = tableStride(kMapFields);
    TileBuffer R(stride * rows), C(stride * columns);
    // Arguments alpha and beta of the size the default map has (a few units),
    // their sines and cosines, and phase factors of modulus 1.
    const auto fill = [&](double* tables, int n, double scale) {
        for (int t = 0; t < n; ++t)
            for (int particle = 0; particle < kTile; ++particle) {
                double* o = tables + t * stride + particle % 4;
                const int k = particle / 4;
                const double g1 = scale * (1.0 + 0.37 * t + 0.011 * particle);
                const double g2 = scale * (1.5 + 0.29 * t - 0.007 * particle);
                const double phase = 0.1 * t - 0.03 * particle;
                o[L.at(k, kG1)] = g1;
                o[L.at(k, kG2)] = g2;
                o[L.at(k, kSin1)] = std::sin(g1);
                o[L.at(k, kCos1)] = std::cos(g1);
                o[L.at(k, kSin2)] = std::sin(g2);
                o[L.at(k, kCos2)] = std::cos(g2);
                o[L.at(k, kPhaseRe)] = std::cos(phase);
                o[L.at(k, kPhaseIm)] = std::sin(phase);
            }
    };
    fill(R.data(), rows, 1.0);
    fill(C.data(), columns, 0.5);
    // The planar factor's terms: of the size the separated form's have
    // (the first about 1, each next one a hundredth of the one before).
    const int rank = std::max(0, std::min(kMaxFactorRank, factorRank));
    const std::size_t termStride = tableStride(kMapFactors);
    TileBuffer RF(rank > 0 ? termStride * rows : 0), CF(rank > 0 ? termStride * columns : 0);
    TileBuffer F(rank > 0 ? static_cast<std::size_t>(rows) * kQuads * 4 * 4 : 0);
    const Layout T{2 * std::max(rank, 1), wide ? 8 : 4};
    const auto fillTerms = [&](double* tables, int n, double scale) {
        for (int t = 0; t < n; ++t)
            for (int particle = 0; particle < kTile; ++particle)
                for (int q = 0; q < 2 * rank; ++q)
                    tables[t * termStride + particle % 4 + T.at(particle / 4, q)] =
                        std::pow(0.01, q % rank) * std::cos(scale * (0.01 * t + 0.002 * particle + 0.1 * q));
    };
    fillTerms(RF.data(), rank > 0 ? rows : 0, 1.0);
    fillTerms(CF.data(), rank > 0 ? columns : 0, 0.7);
    std::vector<double> sums(8, 0.0);
    std::uint64_t fewest = ~std::uint64_t{0};
    for (int repeat = 0; repeat < repeats; ++repeat) {
        const std::uint64_t start = clock();
        withRank(rank, [&](auto r) {
            constexpr int Rank = decltype(r)::value;
            for (int pass = 0; pass < passes; ++pass)
                for (int b = 0; b < columns; ++b) {
                    const double* column = C.data() + b * stride;
                    const double* terms = CF.data() + b * termStride;
                    // Planar maps on eight lanes take two columns per pass, as the map does.
                    if constexpr (Rank > 0)
                        if (wide && b + 1 < columns) {
                            wide::mirroredColumnsTwo<Rank>(R.data(), stride, RF.data(), termStride, rows, column,
                                                           terms, column + stride, terms + termStride, kQuads / 2,
                                                           sums.data(), sums.data() + 4, sums.data(),
                                                           sums.data() + 4, 0);
                            ++b;
                            continue;
                        }
                    if (wide)
                        wide::mirroredColumn<Rank>(R.data(), stride, RF.data(), termStride, rows, column, terms,
                                                   kQuads / 2, F.data(), sums.data(), sums.data() + 4, 0);
                    else
                        mirroredColumn<Rank>(R.data(), stride, RF.data(), termStride, rows, column, terms, kQuads,
                                             F.data(), sums.data(), sums.data() + 4, 0);
                }
        });
        fewest = std::min(fewest, clock() - start);
    }
    // The sums are finite (and so were formed).
    for (double v : sums)
        if (!std::isfinite(v)) throw Error("The map loop gave a sum that is not finite");
    return fewest;
}

double pairGridBytes(int P, int B, int count, int parts) {
    // The most any kind of grid of this shape can take: every part's sums
    // and its particle blocks' sums, and per thread the largest tables.
    double most = 0.0;
    for (Kind kind : {Kind::Cut, Kind::Map, Kind::MapMirrored}) {
        if (isCut(kind) != (B == 1)) continue;
        const Partition w = partition(kind, P, columnTables(kind, B), count);
        const double sums = 4.0 * P * static_cast<double>(B);
        const double tables = static_cast<double>(tableStride(kMapFields)) * (w.maxRows + w.maxColumns);
        const double copies = w.particleBlocks > 1 ? w.particleBlocks + 1 : 1;
        most = std::max(most, 8.0 * (sums * copies * parts + tables * std::min(hostThreads(), w.tasks * parts)));
    }
    return most;
}

std::vector<std::vector<double>> pairGridSums(const Axis& rows, const Axis& columns, const double* energy,
                                              const std::vector<int>& bounds, const FieldBlock& field,
                                              const ProgressCallback& callback, long long reported) {
    const int P = static_cast<int>(rows.first.size());
    const int B = static_cast<int>(columns.first.size());
    const int parts = static_cast<int>(bounds.size()) - 1;
    const Kind kind = kindOf(rows, columns);
    const int tables = columnTables(kind, B);
    const bool wide = !isCut(kind) && mapLoops() == MapLoops::Avx512;
    const std::size_t sumCount = static_cast<std::size_t>(4) * P * B;
    // Each part on its own: its partition, its tasks, its sums (the particle
    // blocks' sums first when it has several particle blocks).
    std::vector<Partition> w(static_cast<std::size_t>(parts));
    FixedTasks tasks;
    std::vector<std::vector<double>> out(static_cast<std::size_t>(parts));
    std::vector<std::vector<double>> partial(static_cast<std::size_t>(parts));
    long long work = 0;
    int maxRows = 1, maxColumns = 1;
    for (int s = 0; s < parts; ++s) {
        w[s] = partition(kind, P, tables, bounds[s + 1] - bounds[s]);
        tasks.addPart(w[s].tasks);
        work += static_cast<long long>(w[s].tiles) * w[s].rowBlocks;
        maxRows = std::max(maxRows, w[s].maxRows);
        maxColumns = std::max(maxColumns, w[s].maxColumns);
        out[s].assign(sumCount, 0.0);
        if (w[s].particleBlocks > 1) partial[s].assign(sumCount * w[s].particleBlocks, 0.0);
    }
    // The planar factor: a cut reads the table made for the whole beam (its
    // values do not depend on how far the table reaches), each part of a map
    // the separated form of a table rounded to its own reach.
    std::unique_ptr<EngineFactors> factors;
    std::vector<const SeparatedFactor*> separated(static_cast<std::size_t>(parts), nullptr);
    if (const PlanarUndulator* undulator = planarUndulatorOf(field)) {
        const auto reachOf = [&](int first, int last) {
            double along = 0.0, across = 0.0;
            for (const std::vector<double>* c : {&rows.first, &rows.second})
                for (double v : *c) along = std::max(along, std::fabs(v));
            for (const std::vector<double>* c : {&columns.first, &columns.second})
                for (double v : *c) across = std::max(across, std::fabs(v));
            const Axis& x = rows.isX ? rows : columns;
            const Axis& y = rows.isX ? columns : rows;
            RelativeAngleReach reach;
            widenReach(reach, x.position + first, x.angle + first, y.position + first, y.angle + first, last - first,
                       field.hatZ, rows.isX ? along : across, rows.isX ? across : along);
            return reach;
        };
        factors = std::make_unique<EngineFactors>(*undulator, reachOf(bounds.front(), bounds.back()));
        if (!isCut(kind))
            for (int s = 0; s < parts; ++s) separated[s] = &factors->separated(reachOf(bounds[s], bounds[s + 1]));
    }
    const bool planar = factors != nullptr;
    ProgressReporter progress(callback, reported, work);
    const std::size_t rowTableSize = tableStride(isCut(kind) ? kCutFields : kMapFields) * maxRows;
    const std::size_t columnTableSize = tableStride(kMapFields) * maxColumns;
    const std::size_t factorStride = tableStride(isCut(kind) ? kCutFactors : kMapFactors);

    // Each task owns a block of row pairs and runs through one particle block
    // of one part of the beam on its own: no step waits for other threads.
    // The particle blocks' sums are added in block order afterwards.
    runTasks(tasks, [&](int part, std::int64_t local) {
        TileBuffer rowTables(rowTableSize, false), columnTables(columnTableSize, false);
        TileBuffer rowFactorTables(planar ? factorStride * maxRows : 0, false);
        TileBuffer columnFactorTables(planar && !isCut(kind) ? factorStride * maxColumns : 0, false);
        // The four-lane mirrored loop's factors per row (the eight-lane one forms them in the loop).
        TileBuffer pairFactors(
            planar && !isCut(kind) && !wide ? static_cast<std::size_t>(maxRows) * kQuads * 4 * kLanes : 0, false);
        const Partition& pw = w[part];
        const int particleBlock = static_cast<int>(local) / pw.rowBlocks;
        const int rowBlock = static_cast<int>(local) % pw.rowBlocks;
        Task t;
        t.p0 = static_cast<int>(static_cast<long long>(P) * rowBlock / pw.rowBlocks);
        t.p1 = static_cast<int>(static_cast<long long>(P) * (rowBlock + 1) / pw.rowBlocks);
        t.b0 = 0;
        t.b1 = isCut(kind) ? 1 : tables;
        t.t0 = static_cast<int>(static_cast<long long>(pw.tiles) * particleBlock / pw.particleBlocks);
        t.t1 = static_cast<int>(static_cast<long long>(pw.tiles) * (particleBlock + 1) / pw.particleBlocks);
        // Into the part's (or its particle block's) sums: every pair of the
        // task's rows is the task's alone.
        double* const base =
            pw.particleBlocks > 1 ? partial[part].data() + sumCount * particleBlock : out[part].data();
        const PairSink sums{base, static_cast<std::size_t>(B)};
        const Problem problem{rows,
                              columns,
                              energy,
                              bounds[part],
                              bounds[part + 1] - bounds[part],
                              field,
                              kind,
                              B,
                              wide,
                              planar && isCut(kind) ? &factors->table() : nullptr,
                              separated[part]};
        runTask(problem, t, rowTables.data(), columnTables.data(), rowFactorTables.data(), columnFactorTables.data(),
                pairFactors.data(), sums, [&] { return progress.stepDone(); });
    });
    progress.finish();
    for (int s = 0; s < parts; ++s)
        if (w[s].particleBlocks > 1)
            addInOrder(partial[s].data(), sumCount, w[s].particleBlocks, out[s].data(), 0, sumCount);
    return out;
}

}  // namespace korvu::engine
