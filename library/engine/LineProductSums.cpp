// Cross sums of every pair of points on two lines, as a complex matrix
// product: with F1[i][k] the field of particle k at point i of line 1 and F2
// at line 2, the cross sums are C = F1 F2^H. Each task takes one fixed
// particle block of the part of the beam (and, for long lines, one block of
// the points of line 1), forms the fields of its tiles and adds their product
// to the particle block's own C with single-threaded BLAS: a Hermitian rank-k
// update (zherk, half the products) when the two lines coincide, the 3M
// complex product (zgemm3m) otherwise. The particle blocks' C are added in
// block order.
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "common/CpuBudget.h"
#include "common/FixedPartition.h"
#include "common/ParallelFor.h"
#include "common/ProgressReporter.h"
#include "common/SingleThreadedBlas.h"
#include "common/SleefAvx2.h"
#include "device/Portability.h"
#include "engine/PairGridSums.h"
#include "engine/PlanarFactors.h"
#include "engine/TileBuffer.h"

namespace korvu::engine {

namespace {

// Particles per tile: the rank-k update runs near its peak from k of a few
// hundred; long lines take shorter tiles, so that the fields of one tile (n
// points) stay within kTileFieldBytes.
constexpr int kMaxTile = 512;
constexpr int kMinTile = 64;
constexpr double kTileFieldBytes = 8.0 * 1024 * 1024;

int lineTile(int n) {
    int tile = kMaxTile;
    while (tile > kMinTile && 16.0 * tile * n > kTileFieldBytes) tile /= 2;
    return tile;
}
// Field sines and cosines come from complex rotation along the line, formed
// exactly again every kAnchorPoints points (docs/host-engine.md).
constexpr int kAnchorPoints = 16;
// The work of a part of the beam is cut into particle blocks of the part,
// each with its own C, which take at least kBlockTiles tiles and, all of the
// part's particle blocks together, at most kPartBytes, times blocks of the
// points of line 1: two when the part has kMinParticleBlocks particle blocks
// or more, else (long lines) up to kPointBlocks. The fields of the points a
// point block pairs with are formed by every point block again, but the
// products of a point block keep near the full speed of one large product up
// to about kPointBlocks point blocks.
constexpr int kBlockTiles = 12;
constexpr int kMaxParticleBlocks = 16;
constexpr int kMinParticleBlocks = 2;
constexpr double kPartBytes = 4.0 * 1024 * 1024;
constexpr int kPointBlocks = 8;
constexpr int kMinBlockPoints = 16;

// The fixed partition of a part: particle blocks times blocks of line-1 points.
struct LinePartition {
    int tile, tiles, particleBlocks, pointBlocks, tasks;
};

LinePartition linePartition(int n, int count) {
    LinePartition w;
    w.tile = lineTile(n);
    w.tiles = std::max(1, (count + w.tile - 1) / w.tile);
    const double cBytes = 16.0 * n * static_cast<double>(n);
    const int bySize = static_cast<int>(std::max(1.0, std::floor(kPartBytes / cBytes)));
    w.particleBlocks = std::max(1, std::min({kMaxParticleBlocks, bySize, w.tiles / kBlockTiles}));
    w.pointBlocks =
        std::max(1, std::min(w.particleBlocks >= kMinParticleBlocks ? 2 : kPointBlocks, n / kMinBlockPoints));
    w.tasks = w.particleBlocks * w.pointBlocks;
    return w;
}

// Points [begin(b), begin(b + 1)) of line 1 in point block b: equal shares of
// the products (for one line the block of points i pairs with the points j <= i).
int blockBegin(int b, int blocks, int n, bool twoLines) {
    if (b >= blocks) return n;
    if (twoLines) return static_cast<int>(static_cast<long long>(n) * b / blocks);
    return static_cast<int>(std::lround(n * std::sqrt(static_cast<double>(b) / blocks)));
}

}  // namespace

}  // namespace korvu::engine

KORVU_TARGET_AVX2_BEGIN

#include "engine/VectorMath.h"
#include "engine/PlanarLanes.h"

namespace korvu::engine {

namespace {

using namespace vec;

// The particles of one tile for one line: position / hatZ and angle along the
// line, the constant part of nu (hatC/2 - eta/2 plus the across part
// (across - q' - a')^2 / 4) and of the phase ((hatZ/2)(a1 - a2)(v1 + v2),
// v = across - q', for line 1 of two lines, else 0) and the relative angle
// across the line (across - q') - a' (the planar factor's). Lanes past the
// beam: 0.
struct LineParticles {
    alignas(32) double q[kMaxTile];
    alignas(32) double a[kMaxTile];
    alignas(32) double e[kMaxTile];
    alignas(32) double psi[kMaxTile];
    alignas(32) double across[kMaxTile];
};

void loadLine(const double* position, const double* angle, const double* acrossPosition, const double* acrossAngle,
              const double* energy, const FieldBlock& f, int first, int count, double across, double otherAcross,
              bool withPhase, LineParticles& t) {
    for (int k = 0; k < kMaxTile; ++k) {
        const bool in = k < count;
        t.q[k] = in ? position[first + k] / f.hatZ : 0.0;
        t.a[k] = in ? angle[first + k] : 0.0;
        const double qa = in ? acrossPosition[first + k] / f.hatZ : 0.0;
        const double aa = in ? acrossAngle[first + k] : 0.0;
        const double w = (across - qa) - aa;
        const double beta = std::fma(0.25, w * w, 0.0);
        t.e[k] = (in ? std::fma(-0.5, energy[first + k], f.halfHatC) : 0.0) + beta;
        t.across[k] = w;
        t.psi[k] = withPhase ? f.halfHatZ * ((across - otherAcross) * ((across - qa) + (otherAcross - qa))) : 0.0;
    }
}

// Fields of points [i0, i1) (coordinates c[i] = c[i0] + (i - i0) step up to
// rounding) of the tile's `count` particles into the column-major K x points
// complex matrix `out` (column i - i0 holds point i), and their squares into
// intensity[i] (vector lanes). Per four particles: sinc(nu) from the rotated
// e^{i nu}, then the rotated phase factor e^{i (phi + psi)}, phi = (hatZ/2) u^2.
// Column i - i0 starts at out + 2 (i - i0) tile. Planar (`factor` not null):
// sinc(nu) times the factor at the relative angles along and across the line
// (the line along x when alongX).
void lineFields(const LineParticles& t, int count, int tile, const double* c, int i0, int i1, double step,
                const FieldBlock& f, const PlanarFactorTableView* factor, bool alongX, double* out, double* intensity,
                double* amplitude) {
    // e^{i theta} = y_r T_r from the last anchor on (r points after it): y_r
    // rotated by the fixed e^{i Delta} of the anchor, T_r = e^{i theta2 r (r - 1) / 2}.
    double nuTr[kAnchorPoints], nuTi[kAnchorPoints], phiTr[kAnchorPoints], phiTi[kAnchorPoints];
    for (int r = 0; r < kAnchorPoints; ++r) {
        const double steps = 0.5 * r * (r - 1);
        nuTr[r] = std::cos(step * step / 2.0 * steps), nuTi[r] = std::sin(step * step / 2.0 * steps);
        phiTr[r] = std::cos(f.hatZ * step * step * steps), phiTi[r] = std::sin(f.hatZ * step * step * steps);
    }
    const V quarter = splat(0.25), two = splat(2.0), quarterStep = splat(step / 4.0), fullStep = splat(step);
    const V phaseFactor = splat(f.halfHatZ), halfStepPhase = splat(f.halfHatZ * step);
    const int quads = (count + kLanes - 1) / kLanes;
    for (int k = 0; k < quads; ++k) {
        const V q = load(t.q + kLanes * k), a = load(t.a + kLanes * k), e = load(t.e + kLanes * k);
        // Lanes past the beam get a zero amplitude.
        const V valid = kLanes * (k + 1) <= count
                            ? splat(1.0)
                            : _mm256_set_pd(kLanes * k + 3 < count, kLanes * k + 2 < count, kLanes * k + 1 < count, 1.0);
        V yr = zero(), yi = zero(), rr = zero(), ri = zero();
        std::optional<FactorAlong> along;
        if (factor != nullptr) along.emplace(*factor, alongX, load(t.across + kLanes * k));
        for (int i = i0; i < i1; ++i) {
            const int r = (i - i0) % kAnchorPoints;
            const V w = sub(sub(splat(c[i]), q), a);
            const V nu = fma(quarter, mul(w, w), e);
            if (r == 0) {
                // nu grows by step (2w + step) / 4, and that by step^2 / 2.
                const SinCos y = sincos(nu);
                const SinCos rho = sincos(mul(quarterStep, fma(two, w, fullStep)));
                yr = y.cos, yi = y.sin, rr = rho.cos, ri = rho.sin;
            } else {
                const V nr = fms(yr, rr, mul(yi, ri)), ni = fma(yr, ri, mul(yi, rr));
                yr = nr, yi = ni;
            }
            const V sinNu = fma(yi, splat(nuTr[r]), mul(yr, splat(nuTi[r])));
            V sinc = div(sinNu, nu);
            if (any(smallMask(nu, splat(kSeriesBound))))
                sinc = select(smallMask(nu, splat(kSeriesBound)), sincSeries(nu), sinc);
            if (factor != nullptr) sinc = mul(sinc, along->at(w));
            sinc = mul(sinc, valid);
            store(amplitude + kLanes * (i - i0), sinc);
            double* sum = intensity + kLanes * (i - i0);
            store(sum, fma(sinc, sinc, load(sum)));
        }
        const V psi = load(t.psi + kLanes * k);
        for (int i = i0; i < i1; ++i) {
            const int r = (i - i0) % kAnchorPoints;
            const V u = sub(splat(c[i]), q);
            if (r == 0) {
                // phi grows by (hatZ/2) step (2u + step), and that by hatZ step^2.
                const SinCos y = sincos(fma(phaseFactor, mul(u, u), psi));
                const SinCos rho = sincos(mul(halfStepPhase, fma(two, u, fullStep)));
                yr = y.cos, yi = y.sin, rr = rho.cos, ri = rho.sin;
            } else {
                const V nr = fms(yr, rr, mul(yi, ri)), ni = fma(yr, ri, mul(yi, rr));
                yr = nr, yi = ni;
            }
            const V tr = splat(phiTr[r]), ti = splat(phiTi[r]);
            const V zr = fms(yr, tr, mul(yi, ti)), zi = fma(yi, tr, mul(yr, ti));
            const V sinc = load(amplitude + kLanes * (i - i0));
            const V er = mul(sinc, zr), ei = mul(sinc, zi);
            const V lo = _mm256_unpacklo_pd(er, ei), hi = _mm256_unpackhi_pd(er, ei);
            double* o = out + 2 * (static_cast<std::size_t>(i - i0) * tile + kLanes * k);
            _mm256_storeu_pd(o, _mm256_permute2f128_pd(lo, hi, 0x20));
            _mm256_storeu_pd(o + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
        }
    }
}

struct LineProblem {
    const double* position;
    const double* angle;
    const double* acrossPosition;
    const double* acrossAngle;
    const double* energy;
    int offset;  // the part's first particle
    int count;   // and its number of particles
    const FieldBlock& field;
    const std::vector<double>& line;
    double step, across1, across2;
    bool twoLines;
    bool alongX;
    const PlanarFactorTableView* factor;  // null: the sinc field
};

// One task: tiles t0 .. t1-1 of the beam, points i0 .. i1-1 of line 1; adds
// to the particle block's C' (column-major, C'[j + i n] = C[i][j]) and intensities
// (line 1 at [i], line 2 at [n + j], the latter only when withLine2).
template <typename TileDone>
void runLineTask(const LineProblem& pb, int tileSize, int t0, int t1, int i0, int i1, bool withLine2, double* c,
                 double* intensity, TileDone&& tileDone) {
    const int n = static_cast<int>(pb.line.size());
    // Line 1: points [i0, i1) (two lines) or [0, i1) (one line, which pairs
    // the points i of the block with every j <= i); line 2: all points.
    const int f0 = pb.twoLines ? i0 : 0;
    TileBuffer fields1(static_cast<std::size_t>(2) * tileSize * (i1 - f0), false);
    TileBuffer fields2(pb.twoLines ? static_cast<std::size_t>(2) * tileSize * n : 0, false);
    TileBuffer sum1(static_cast<std::size_t>(kLanes) * (i1 - f0)), sum2(pb.twoLines ? static_cast<std::size_t>(kLanes) * n : 0);
    TileBuffer amplitude(static_cast<std::size_t>(kLanes) * n, false);
    LineParticles particles;
    const std::complex<double> one(1.0, 0.0), zero(0.0, 0.0);
    for (int tile = t0; tile < t1; ++tile) {
        // The first tile writes the task's part of C (no prior clearing), the others add to it.
        const bool first = tile == t0;
        const int inTile = std::min(tileSize, pb.count - tile * tileSize), begin = pb.offset + tile * tileSize;
        loadLine(pb.position, pb.angle, pb.acrossPosition, pb.acrossAngle, pb.energy, pb.field, begin, inTile,
                 pb.across1, pb.across2, pb.twoLines, particles);
        lineFields(particles, inTile, tileSize, pb.line.data(), f0, i1, pb.step, pb.field, pb.factor, pb.alongX,
                   fields1.data(), sum1.data(), amplitude.data());
        const double* m1 = fields1.data();
        if (pb.twoLines) {
            loadLine(pb.position, pb.angle, pb.acrossPosition, pb.acrossAngle, pb.energy, pb.field, begin, inTile,
                     pb.across2, pb.across1, false, particles);
            lineFields(particles, inTile, tileSize, pb.line.data(), 0, n, pb.step, pb.field, pb.factor, pb.alongX,
                       fields2.data(), sum2.data(), amplitude.data());
            // C'(0:n, i0:i1) += F2^H F1(i0:i1).
            cblas_zgemm3m(CblasColMajor, CblasConjTrans, CblasNoTrans, n, i1 - i0, inTile, &one, fields2.data(),
                          tileSize, m1, tileSize, first ? &zero : &one, c + 2 * static_cast<std::size_t>(i0) * n, n);
        } else {
            // C'(i0:i1, i0:i1) upper half, and C'(0:i0, i0:i1).
            const double* block1 = m1 + 2 * static_cast<std::size_t>(i0) * tileSize;
            cblas_zherk(CblasColMajor, CblasUpper, CblasConjTrans, i1 - i0, inTile, 1.0, block1, tileSize,
                        first ? 0.0 : 1.0, c + 2 * (static_cast<std::size_t>(i0) * n + i0), n);
            if (i0 > 0)
                cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, i0, i1 - i0, inTile, &one, m1, tileSize,
                            block1, tileSize, first ? &zero : &one, c + 2 * static_cast<std::size_t>(i0) * n, n);
        }
        if (!tileDone()) break;
    }
    for (int i = i0; i < i1; ++i) intensity[i] = sumLanes(load(sum1.data() + kLanes * (i - f0)));
    if (withLine2)
        for (int j = 0; j < n; ++j) intensity[n + j] = sumLanes(load(sum2.data() + kLanes * j));
}

}  // namespace

}  // namespace korvu::engine

KORVU_TARGET_AVX2_END

namespace korvu::engine {

double lineProductBytes(int n, bool twoLines, int parts) {
    // Per part and particle block C and the intensities, the results; per task the
    // field tiles of up to n points per line and the particle tables.
    const LinePartition w = linePartition(n, 1 << 30);
    const double c = 2.0 * n * static_cast<double>(n);
    const double fields = 2.0 * w.tile * n * (twoLines ? 2.0 : 1.0) + 4.0 * kMaxTile + 12.0 * n;
    return 8.0 * ((c + 2.0 * n) * (w.particleBlocks + 1) * parts + fields * std::min(w.tasks * parts, hostThreads()));
}

std::vector<LineSums> lineProductSums(const double* position, const double* angle, const double* acrossPosition,
                                      const double* acrossAngle, const double* energy, const std::vector<int>& bounds,
                                      const FieldBlock& field, const std::vector<double>& line, double step,
                                      double across1, double across2, bool alongX, const ProgressCallback& callback,
                                      long long reported) {
    const int n = static_cast<int>(line.size());
    const bool twoLines = across1 != across2;
    const int parts = static_cast<int>(bounds.size()) - 1;
    const std::size_t cSize = static_cast<std::size_t>(2) * n * n;
    const std::size_t intensitySize = static_cast<std::size_t>(2) * n;
    std::vector<LinePartition> w(static_cast<std::size_t>(parts));
    FixedTasks tasks;
    // Per part and particle block C' (every element its tasks read is
    // written by them first) and the intensities.
    std::vector<TileBuffer> partial;
    std::vector<std::vector<double>> partialIntensity(static_cast<std::size_t>(parts));
    long long work = 0;
    for (int s = 0; s < parts; ++s) {
        w[s] = linePartition(n, bounds[s + 1] - bounds[s]);
        tasks.addPart(w[s].tasks);
        work += static_cast<long long>(w[s].tiles) * w[s].pointBlocks;
        partial.emplace_back(cSize * w[s].particleBlocks, false);
        partialIntensity[s].assign(intensitySize * w[s].particleBlocks, 0.0);
    }
    // The planar factor: one table for all parts (its values do not depend
    // on how far it reaches).
    std::unique_ptr<PlanarFactorTable> factorTable;
    PlanarFactorTableView factorView{};
    if (const PlanarUndulator* undulator = planarUndulatorOf(field)) {
        double along = 0.0;
        for (double v : line) along = std::max(along, std::fabs(v));
        const double across = std::max(std::fabs(across1), std::fabs(across2));
        const int first = bounds.front(), count = bounds.back() - bounds.front();
        const double* x = alongX ? position : acrossPosition;
        const double* xAngle = alongX ? angle : acrossAngle;
        const double* y = alongX ? acrossPosition : position;
        const double* yAngle = alongX ? acrossAngle : angle;
        RelativeAngleReach reach;
        widenReach(reach, x + first, xAngle + first, y + first, yAngle + first, count, field.hatZ,
                   alongX ? along : across, alongX ? across : along);
        factorTable = std::make_unique<PlanarFactorTable>(*undulator, reach);
        factorView = factorTable->view();
    }
    ProgressReporter progress(callback, reported, work);
    const SingleThreadedBlas blas;

    // Each task runs through its particle block of a part on its own into its
    // point block of the particle block's C; the particle blocks are added in
    // block order afterwards.
    runTasks(tasks, [&](int part, std::int64_t local) {
        const LinePartition& pw = w[part];
        const int particleBlock = static_cast<int>(local) / pw.pointBlocks;
        const int pointBlock = static_cast<int>(local) % pw.pointBlocks;
        const int i0 = blockBegin(pointBlock, pw.pointBlocks, n, twoLines);
        const int i1 = blockBegin(pointBlock + 1, pw.pointBlocks, n, twoLines);
        if (i1 <= i0) return;
        const int t0 = static_cast<int>(static_cast<long long>(pw.tiles) * particleBlock / pw.particleBlocks);
        const int t1 = static_cast<int>(static_cast<long long>(pw.tiles) * (particleBlock + 1) / pw.particleBlocks);
        const LineProblem problem{position,
                                  angle,
                                  acrossPosition,
                                  acrossAngle,
                                  energy,
                                  bounds[part],
                                  bounds[part + 1] - bounds[part],
                                  field,
                                  line,
                                  step,
                                  across1,
                                  across2,
                                  twoLines,
                                  alongX,
                                  factorTable ? &factorView : nullptr};
        runLineTask(problem, pw.tile, t0, t1, i0, i1, twoLines && pointBlock == 0,
                    partial[part].data() + cSize * particleBlock,
                    partialIntensity[part].data() + intensitySize * particleBlock,
                    [&] { return progress.stepDone(); });
    });
    progress.finish();
    // Per part, C'[j + i n] in block order, each column i on its own; with one
    // line only j <= i was formed, and C'[j + i n] for j > i is conj(C'[i + j n]).
    std::vector<LineSums> out(static_cast<std::size_t>(parts));
    for (int s = 0; s < parts; ++s) out[s].cross.resize(cSize);
    parallelFor(0, static_cast<std::int64_t>(parts) * n, 8, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t index = first; index < last; ++index) {
            const int s = static_cast<int>(index / n), i = static_cast<int>(index % n);
            const std::size_t column = 2 * static_cast<std::size_t>(i) * n;
            const std::size_t end = 2 * static_cast<std::size_t>(twoLines ? n : i + 1);
            addInOrder(partial[s].data() + column, cSize, w[s].particleBlocks, out[s].cross.data() + column, 0, end);
        }
    });
    if (!twoLines)
        parallelFor(0, static_cast<std::int64_t>(parts) * n, 8, [&](std::int64_t first, std::int64_t last) {
            for (std::int64_t index = first; index < last; ++index) {
                const int s = static_cast<int>(index / n), i = static_cast<int>(index % n);
                double* cross = out[s].cross.data();
                for (int j = i + 1; j < n; ++j) {
                    const std::size_t lower = 2 * (j + static_cast<std::size_t>(i) * n);
                    const std::size_t upper = 2 * (i + static_cast<std::size_t>(j) * n);
                    cross[lower] = cross[upper];
                    cross[lower + 1] = -cross[upper + 1];
                }
            }
        });
    // The intensities of line 2 follow those of line 1 (one line: the same).
    for (int s = 0; s < parts; ++s) {
        const double* intensity = partialIntensity[s].data();
        out[s].intensity1.resize(n);
        out[s].intensity2.resize(n);
        addInOrder(intensity, intensitySize, w[s].particleBlocks, out[s].intensity1.data(), 0, n);
        addInOrder(intensity + (twoLines ? n : 0), intensitySize, w[s].particleBlocks, out[s].intensity2.data(), 0, n);
    }
    return out;
}

}  // namespace korvu::engine
