// Cross sums of every pair of points on two lines, as a complex matrix
// product: with F1[i][k] the field of particle k at point i of line 1 and F2
// at line 2, the cross sums are C = F1 F2^H, accumulated tile by tile with
// the 3M complex product (three real products, on the fast real kernels) over
// fixed blocks of C (one block per task, single-threaded BLAS).
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <utility>

#include "common/ParallelFor.h"
#include "common/SingleThreadedBlas.h"
#include "common/SleefAvx2.h"
#include "device/Portability.h"
#include "engine/PairGridSums.h"
#include "engine/TileBuffer.h"

namespace korvu::engine {

namespace {

// Particles per tile: zgemm runs well from K of about 1000, and few tiles
// mean few points where all threads wait for each other.
constexpr int kTile = 2048;
constexpr int kBlock = 32;   // rows and columns of one block of C

// Per particle of a tile: position / hatZ, angle, the detuning and energy
// term, and for the two across coordinates the phase factor and the sinc
// argument part with its sine and cosine.
enum Across { kQ, kAngle, kEnergy, kRe1, kIm1, kBeta1, kSinBeta1, kCosBeta1, kRe2, kIm2, kBeta2, kSinBeta2,
              kCosBeta2, kAcrossFields };

}  // namespace

}  // namespace korvu::engine

KORVU_TARGET_AVX2_BEGIN

#include "engine/VectorMath.h"

namespace korvu::engine {

namespace {

using namespace vec;

void tabulateAcross(const double* position, const double* angle, const double* acrossPosition,
                    const double* acrossAngle, const double* energy, const FieldBlock& f, int first, int count,
                    double across1, double across2, double* out) {
    for (int k = 0; k < kTile; ++k) {
        const bool in = k < count;
        out[kQ * kTile + k] = in ? position[first + k] / f.hatZ : 0.0;
        out[kAngle * kTile + k] = in ? angle[first + k] : 0.0;
        out[kEnergy * kTile + k] = in ? std::fma(-0.5, energy[first + k], f.halfHatC) : 0.0;
    }
    alignas(32) double q[kTile];
    alignas(32) double a[kTile];
    for (int k = 0; k < kTile; ++k) {
        q[k] = k < count ? acrossPosition[first + k] / f.hatZ : 0.0;
        a[k] = k < count ? acrossAngle[first + k] : 0.0;
    }
    const V quarter = splat(0.25), phaseFactor = splat(f.halfHatZ);
    const double coordinate[2] = {across1, across2};
    const int base[2] = {kRe1, kRe2};
    for (int c = 0; c < 2; ++c) {
        const V t = splat(coordinate[c]);
        double* o = out + base[c] * kTile;
        for (int k = 0; k < kTile; k += kLanes) {
            const V v = sub(t, load(q + k));
            const SinCos phase = sincos(mul(phaseFactor, mul(v, v)));
            const V w = sub(v, load(a + k));
            const V beta = mul(quarter, mul(w, w));
            const SinCos sb = sincos(beta);
            store(o + 0 * kTile + k, phase.cos);
            store(o + 1 * kTile + k, phase.sin);
            store(o + 2 * kTile + k, beta);
            store(o + 3 * kTile + k, sb.sin);
            store(o + 4 * kTile + k, sb.cos);
        }
        // Lanes past the beam: a zero sine and cosine of the sinc part, so a
        // field of exactly 0 (the argument stays >= 1, away from the series).
        for (int k = count; k < kTile; ++k) {
            o[2 * kTile + k] = 1.0;
            o[3 * kTile + k] = 0.0;
            o[4 * kTile + k] = 0.0;
        }
    }
}

// Fields of the tile at point (line coordinate c, across coordinate 1 and,
// when `both`, 2), stored as interleaved complex rows; adds the intensities.
void fieldRow(const double* across, double c, bool both, double* row1, double* row2, double& intensity1,
              double& intensity2, const FieldBlock& f) {
    const V quarter = splat(0.25), phaseFactor = splat(f.halfHatZ), t = splat(c);
    const V bound = splat(kSeriesBound), one = splat(1.0);
    V sum1 = zero(), sum2 = zero();
    for (int k = 0; k < kTile; k += kLanes) {
        const V u = sub(t, load(across + kQ * kTile + k));
        const SinCos phase = sincos(mul(phaseFactor, mul(u, u)));
        const V w = sub(u, load(across + kAngle * kTile + k));
        const V alpha = fma(quarter, mul(w, w), load(across + kEnergy * kTile + k));
        const SinCos sa = sincos(alpha);
        for (int which = 0; which < (both ? 2 : 1); ++which) {
            const double* b = across + (which == 0 ? kRe1 : kRe2) * kTile;
            const V br = load(b + k), bi = load(b + kTile + k);
            const V nu = add(alpha, load(b + 2 * kTile + k));
            const V sinNu = fma(sa.sin, load(b + 4 * kTile + k), mul(sa.cos, load(b + 3 * kTile + k)));
            const V small = smallMask(nu, bound);
            V s = div(sinNu, select(small, one, nu));
            if (any(small)) s = select(small, sincSeries(nu), s);
            const V er = mul(s, fms(phase.cos, br, mul(phase.sin, bi)));
            const V ei = mul(s, fma(phase.cos, bi, mul(phase.sin, br)));
            const V lo = _mm256_unpacklo_pd(er, ei), hi = _mm256_unpackhi_pd(er, ei);
            double* out = (which == 0 ? row1 : row2) + 2 * k;
            _mm256_storeu_pd(out, _mm256_permute2f128_pd(lo, hi, 0x20));
            _mm256_storeu_pd(out + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
            V& sum = which == 0 ? sum1 : sum2;
            sum = fma(er, er, fma(ei, ei, sum));
        }
    }
    intensity1 += sumLanes(sum1);
    if (both) intensity2 += sumLanes(sum2);
}

}  // namespace

}  // namespace korvu::engine

KORVU_TARGET_AVX2_END

namespace korvu::engine {

double lineProductBytes(int n, bool twoLines) {
    // Two field tiles per line (double buffered), the across tables, the
    // cross sums and the intensities.
    const double fields = 2.0 * (twoLines ? 2.0 : 1.0) * 2.0 * kTile * n;
    return 8.0 * (fields + 2.0 * kAcrossFields * kTile + 2.0 * static_cast<double>(n) * n + 2.0 * n);
}

std::vector<double> lineProductSums(const double* position, const double* angle, const double* acrossPosition,
                                    const double* acrossAngle, const double* energy, int count,
                                    const FieldBlock& field, const std::vector<double>& line, double across1,
                                    double across2, std::vector<double>& intensity1,
                                    std::vector<double>& intensity2, ProgressReporter& progress) {
    const int n = static_cast<int>(line.size());
    const bool twoLines = across1 != across2;
    const int tiles = (count + kTile - 1) / kTile;
    const int blocks = (n + kBlock - 1) / kBlock;
    const std::size_t fieldSize = static_cast<std::size_t>(2) * kTile * n;
    // Stages per step s: across tables of tile s, fields of tile s - 1, product of tile s - 2.
    TileBuffer acrossTables[2] = {TileBuffer(kAcrossFields * kTile), TileBuffer(kAcrossFields * kTile)};
    TileBuffer fields1[2] = {TileBuffer(fieldSize), TileBuffer(fieldSize)};
    TileBuffer fields2[2] = {TileBuffer(twoLines ? fieldSize : 0), TileBuffer(twoLines ? fieldSize : 0)};
    std::vector<double> cross(static_cast<std::size_t>(2) * n * n, 0.0);
    intensity1.assign(n, 0.0);
    intensity2.assign(n, 0.0);
    auto tileCount = [&](int t) { return std::min(kTile, count - t * kTile); };
    // Blocks (j, i) of C' = C^T; with one line C is Hermitian and only the
    // blocks with j <= i are formed, the others mirrored at the end.
    std::vector<std::pair<int, int>> productBlocks;
    for (int jb = 0; jb < blocks; ++jb)
        for (int ib = twoLines ? 0 : jb; ib < blocks; ++ib) productBlocks.emplace_back(jb, ib);
    const SingleThreadedBlas blas;
    const std::complex<double> one(1.0, 0.0);

    // One parallel loop per step s: the product blocks of tile s - 2, the
    // field rows of tile s - 1 and the across tables of tile s.
    for (int s = 0; s <= tiles + 1; ++s) {
        const int productTasks = s >= 2 ? static_cast<int>(productBlocks.size()) : 0;
        const int fieldTasks = s >= 1 && s - 1 < tiles ? n : 0;
        const int acrossTasks = s < tiles ? 1 : 0;
        parallelFor(0, productTasks + fieldTasks + acrossTasks, 1, [&](std::int64_t first, std::int64_t last) {
            for (std::int64_t taskIndex = first; taskIndex < last; ++taskIndex) {
                const int task = static_cast<int>(taskIndex);
                if (task < productTasks) {
                    const int t = s - 2;
                    const int jb = productBlocks[task].first * kBlock, ib = productBlocks[task].second * kBlock;
                    const int mb = std::min(kBlock, n - jb), nb = std::min(kBlock, n - ib);
                    const double* f1 = fields1[t & 1].data();
                    const double* f2 = twoLines ? fields2[t & 1].data() : f1;
                    // C'[j + i n] = sum_k conj(F2[j][k]) F1[i][k] = C[i][j], row-major C.
                    cblas_zgemm3m(CblasColMajor, CblasConjTrans, CblasNoTrans, mb, nb, tileCount(t), &one,
                                  f2 + static_cast<std::size_t>(2) * kTile * jb, kTile,
                                  f1 + static_cast<std::size_t>(2) * kTile * ib, kTile, &one,
                                  cross.data() + 2 * (jb + static_cast<std::size_t>(ib) * n), n);
                } else if (task < productTasks + fieldTasks) {
                    const int t = s - 1;
                    const int i = task - productTasks;
                    double* row1 = fields1[t & 1].data() + static_cast<std::size_t>(2) * kTile * i;
                    double* row2 =
                        twoLines ? fields2[t & 1].data() + static_cast<std::size_t>(2) * kTile * i : nullptr;
                    fieldRow(acrossTables[t & 1].data(), line[i], twoLines, row1, row2, intensity1[i],
                             intensity2[i], field);
                } else {
                    tabulateAcross(position, angle, acrossPosition, acrossAngle, energy, field, s * kTile,
                                   tileCount(s), across1, across2, acrossTables[s & 1].data());
                }
            }
        });
        if (s >= 2) progress.report(s - 1, tiles);
        progress.throwIfStopped();
    }
    if (!twoLines) {
        intensity2 = intensity1;
        // C'[j + i n] for j in a block below the diagonal block: conj(C'[i + j n]).
        for (int i = 0; i < n; ++i)
            for (int j = (i / kBlock + 1) * kBlock; j < n; ++j) {
                const std::size_t lower = 2 * (j + static_cast<std::size_t>(i) * n);
                const std::size_t upper = 2 * (i + static_cast<std::size_t>(j) * n);
                cross[lower] = cross[upper];
                cross[lower + 1] = -cross[upper + 1];
            }
    }
    return cross;
}

}  // namespace korvu::engine
