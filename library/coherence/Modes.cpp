#include "coherence/Modes.h"

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "common/CpuBudget.h"
#include "common/Error.h"
#include "common/FixedPartition.h"
#include "common/MemoryBudget.h"
#include "common/ParallelFor.h"
#include "common/ProgressReporter.h"
#include "common/SingleThreadedBlas.h"
#include "field/FarField.h"
#include "field/PlanarFactor.h"
#ifndef KORVU_CUDA
#include "device/host/KernelSimd.h"
#endif

namespace korvu {

namespace {

using Complex = std::complex<double>;

constexpr int kTile = 2048;          // particles per tile of fields
constexpr int kBlock = 32;           // rows and columns of one block of W
constexpr int kPointGrain = 4;       // points per field task
constexpr int kPowerIterations = 4;  // of the randomized subspace iteration

// The table of the planar factor for the beam and the mesh (none for sinc).
std::unique_ptr<PlanarFactorTable> factorTable(const BeamView& b, const FieldBlock& f, const ModeMesh& mesh,
                                               FieldModel model) {
    if (model != FieldModel::Planar) return nullptr;
    double thetaX = 0.0, thetaY = 0.0;
    for (int p = 0; p < mesh.points(); ++p) {
        thetaX = std::max(thetaX, std::fabs(mesh.thetaX[p]));
        thetaY = std::max(thetaY, std::fabs(mesh.thetaY[p]));
    }
    RelativeAngleReach reach;
    widenReach(reach, b.x, b.xAngle, b.y, b.yAngle, b.count, f.hatZ, thetaX, thetaY);
    return std::make_unique<PlanarFactorTable>(f.undulator, reach);
}

// Fields of the tile's particles at points p0 .. p1-1: F[p * kTile + k]; with
// `factor`, those of the planar model.
void tileFieldRows(const BeamView& b, const FieldBlock& f, const ModeMesh& mesh, int first, int count,
                   std::int64_t p0, std::int64_t p1, Complex* F, const PlanarFactorTable* factor) {
    alignas(64) double re[kTile];
    alignas(64) double im[kTile];
    const PlanarFactorTableView table = factor != nullptr ? factor->view() : PlanarFactorTableView{};
    for (std::int64_t p = p0; p < p1; ++p) {
#ifndef KORVU_CUDA
        host::FarFieldBuffers buffers{mesh.thetaX[p], mesh.thetaY[p], f.hatZ,        f.halfHatZ,
                                      f.halfHatC,     b.x + first,    b.xAngle + first, b.y + first,
                                      b.yAngle + first, b.energy + first, re, im};
        if (factor != nullptr) buffers.planar = &table;
        host::farFieldRange(buffers, 0, count);
#else
        for (int k = 0; k < count; ++k) {
            if (factor != nullptr)
                planarFieldElement(mesh.thetaX[p], mesh.thetaY[p], f.hatZ, f.halfHatZ, f.halfHatC, b.x[first + k],
                                   b.xAngle[first + k], b.y[first + k], b.yAngle[first + k], b.energy[first + k],
                                   table, re[k], im[k]);
            else
                farFieldElement(mesh.thetaX[p], mesh.thetaY[p], f.hatZ, f.halfHatZ, f.halfHatC, b.x[first + k],
                                b.xAngle[first + k], b.y[first + k], b.yAngle[first + k], b.energy[first + k], re[k],
                                im[k]);
        }
#endif
        Complex* row = F + p * kTile;
        for (int k = 0; k < count; ++k) row[k] = Complex(re[k], im[k]);
        for (int k = count; k < kTile; ++k) row[k] = Complex(0.0, 0.0);
    }
}

// The same for every point, on all threads.
void tileFields(const BeamView& b, const FieldBlock& f, const ModeMesh& mesh, int first, int count, Complex* F,
                const PlanarFactorTable* factor) {
    parallelFor(0, mesh.points(), kPointGrain, [&](std::int64_t p0, std::int64_t p1) {
        tileFieldRows(b, f, mesh, first, count, p0, p1, F, factor);
    });
}

int tilesOf(int count) { return (count + kTile - 1) / kTile; }

void requireModesMemory(double bytes) { requireMemory(bytes, "coherent modes memory"); }

// Particle blocks (consecutive tiles of the beam) with their own partial W,
// added in block order: a fixed number for a given mesh (at most 256 MB of
// partial sums, at most 60 blocks), so the sums never depend on the number of
// threads.
int densityBlocks(int points, int tiles) {
    const double perBlock = 16.0 * static_cast<double>(points) * points;
    const int byMemory = static_cast<int>(std::max(1.0, std::min(60.0, 268435456.0 / perBlock)));
    return std::max(1, std::min(byMemory, tiles));
}

// Y = W Q for Q of `columns` columns (row-major points x columns), tile by
// tile, one progress step per tile; also the diagonal of W when `diagonal` is
// given.
void applyDensity(const BeamView& beam, const FieldBlock& field, const ModeMesh& mesh, const std::vector<Complex>& Q,
                  int columns, std::vector<Complex>& Y, std::vector<double>* diagonal, std::vector<Complex>& F,
                  ProgressReporter& progress, const PlanarFactorTable* factor) {
    const int points = mesh.points();
    Y.assign(static_cast<std::size_t>(points) * columns, Complex(0.0, 0.0));
    if (diagonal != nullptr) diagonal->assign(points, 0.0);
    std::vector<Complex> T(static_cast<std::size_t>(kTile) * columns);
    const Complex one(1.0, 0.0), zero(0.0, 0.0);
    for (int t = 0; t < tilesOf(beam.count); ++t) {
        const int first = t * kTile, count = std::min(kTile, beam.count - first);
        tileFields(beam, field, mesh, first, count, F.data(), factor);
        // T = F^H Q (kTile x columns), by fixed blocks of particles.
        parallelFor(0, kTile / kBlock, 1, [&](std::int64_t b0, std::int64_t b1) {
            for (std::int64_t b = b0; b < b1; ++b)
                cblas_zgemm(CblasRowMajor, CblasConjTrans, CblasNoTrans, kBlock, columns, points, &one,
                            F.data() + b * kBlock, kTile, Q.data(), columns, &zero, T.data() + b * kBlock * columns,
                            columns);
        });
        // Y += F T, by fixed blocks of points; the diagonal of W on the way.
        parallelFor(0, (points + kBlock - 1) / kBlock, 1, [&](std::int64_t b0, std::int64_t b1) {
            for (std::int64_t b = b0; b < b1; ++b) {
                const int p0 = static_cast<int>(b) * kBlock, rows = std::min(kBlock, points - p0);
                cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, columns, count, &one,
                            F.data() + std::size_t(p0) * kTile, kTile, T.data(), columns, &one,
                            Y.data() + std::size_t(p0) * columns, columns);
                if (diagonal == nullptr) continue;
                for (int p = p0; p < p0 + rows; ++p) {
                    double sum = 0.0;
                    for (int k = 0; k < count; ++k) sum += std::norm(F[std::size_t(p) * kTile + k]);
                    (*diagonal)[p] += sum;
                }
            }
        });
        progress.interruptOrContinue();
    }
}

// Orthonormal columns spanning Y (row-major points x columns), in place.
void orthonormalise(std::vector<Complex>& Y, int points, int columns) {
    std::vector<Complex> tau(columns);
    auto* y = reinterpret_cast<lapack_complex_double*>(Y.data());
    auto* t = reinterpret_cast<lapack_complex_double*>(tau.data());
    if (LAPACKE_zgeqrf(LAPACK_ROW_MAJOR, points, columns, y, columns, t) != 0 ||
        LAPACKE_zungqr(LAPACK_ROW_MAJOR, points, columns, columns, y, columns, t) != 0)
        throw Error("Unable to compute the coherent modes");
}

// Eigenvalues (descending) and the `count` leading eigenvectors (columns of
// V, row-major n x count) of the Hermitian n x n matrix A (row-major; destroyed).
void leadingEigenpairs(std::vector<Complex>& A, int n, int count, std::vector<double>& values,
                       std::vector<Complex>& V) {
    std::vector<double> w(n);
    V.assign(static_cast<std::size_t>(n) * count, Complex(0.0, 0.0));
    std::vector<lapack_int> support(2 * static_cast<std::size_t>(count));
    lapack_int found = 0;
    const lapack_int info = LAPACKE_zheevr(
        LAPACK_ROW_MAJOR, 'V', 'I', 'L', n, reinterpret_cast<lapack_complex_double*>(A.data()), n, 0.0, 0.0,
        n - count + 1, n, 0.0, &found, w.data(), reinterpret_cast<lapack_complex_double*>(V.data()), count,
        support.data());
    if (info != 0 || found != count) throw Error("Unable to compute the coherent modes");
    // Ascending from LAPACK: reverse to descending, the vectors with them.
    values.assign(w.begin(), w.begin() + count);
    std::reverse(values.begin(), values.end());
    for (int r = 0; r < n; ++r) std::reverse(V.begin() + std::size_t(r) * count, V.begin() + std::size_t(r + 1) * count);
}

// Each mode scaled to unit norm and turned so that its largest component is
// real and positive (the phase of an eigenvector is free).
void normaliseModes(CoherentModes& m) {
    for (int k = 0; k < m.count; ++k) {
        Complex* v = m.profiles.data() + std::size_t(k) * m.points;
        double norm = 0.0;
        int largest = 0;
        for (int p = 0; p < m.points; ++p) {
            norm += std::norm(v[p]);
            if (std::abs(v[p]) > std::abs(v[largest])) largest = p;
        }
        const Complex turn = std::abs(v[largest]) > 0.0 ? std::conj(v[largest]) / std::abs(v[largest]) : Complex(1.0);
        const double scale = norm > 0.0 ? 1.0 / std::sqrt(norm) : 1.0;
        for (int p = 0; p < m.points; ++p) v[p] *= turn * scale;
    }
}

CoherentModes denseModes(const BeamView& beam, const FieldBlock& field, const ModeMesh& mesh, int count,
                         const ProgressCallback& progress, FieldModel model) {
    const int n = mesh.points();
    std::vector<Complex> W = crossSpectralDensity(beam, field, mesh, progress, model);
    CoherentModes m;
    m.points = n;
    m.count = count;
    m.method = "dense";
    for (int p = 0; p < n; ++p) m.trace += W[std::size_t(p) * n + p].real();
    std::vector<Complex> V;
    {
        const SingleThreadedBlas blas;
        leadingEigenpairs(W, n, count, m.eigenvalues, V);
    }
    m.profiles.resize(std::size_t(count) * n);
    for (int k = 0; k < count; ++k)
        for (int p = 0; p < n; ++p) m.profiles[std::size_t(k) * n + p] = V[std::size_t(p) * count + k];
    return m;
}

CoherentModes randomizedModes(const BeamView& beam, const FieldBlock& field, const ModeMesh& mesh, int count,
                              const ProgressCallback& progress, FieldModel model) {
    const int n = mesh.points();
    const std::unique_ptr<PlanarFactorTable> factor = factorTable(beam, field, mesh, model);
    const int r = std::min(n, 2 * count + 10);
    requireModesMemory(16.0 * (static_cast<double>(n) * kTile + 4.0 * n * r + kTile * static_cast<double>(r)));
    std::vector<Complex> F(static_cast<std::size_t>(n) * kTile);
    // A fixed start block: the same vectors on every run, from a small LCG.
    std::vector<Complex> Q(static_cast<std::size_t>(n) * r), Y;
    std::uint32_t state = 2463534242u;
    auto uniform = [&state] {
        state = 1664525u * state + 1013904223u;
        return (static_cast<double>(state) + 0.5) / 4294967296.0;
    };
    for (Complex& q : Q) q = Complex(uniform() - 0.5, uniform() - 0.5);
    const SingleThreadedBlas blas;
    ProgressReporter reporter(progress, static_cast<long long>(tilesOf(beam.count)) * (kPowerIterations + 1));
    std::vector<double> diagonal;
    applyDensity(beam, field, mesh, Q, r, Y, &diagonal, F, reporter, factor.get());
    std::vector<Complex> B(static_cast<std::size_t>(r) * r);
    const Complex one(1.0, 0.0), zero(0.0, 0.0);
    for (int iteration = 0; iteration < kPowerIterations; ++iteration) {
        Q = Y;
        orthonormalise(Q, n, r);
        applyDensity(beam, field, mesh, Q, r, Y, nullptr, F, reporter, factor.get());
    }
    // Rayleigh-Ritz on the last basis: B = Q^H (W Q).
    cblas_zgemm(CblasRowMajor, CblasConjTrans, CblasNoTrans, r, r, n, &one, Q.data(), r, Y.data(), r, &zero, B.data(),
                r);
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < i; ++j) B[std::size_t(i) * r + j] = std::conj(B[std::size_t(j) * r + i]);
    CoherentModes m;
    m.points = n;
    m.count = count;
    m.method = "randomized";
    for (double d : diagonal) m.trace += d;
    std::vector<Complex> U;
    leadingEigenpairs(B, r, count, m.eigenvalues, U);
    // Modes = Q U.
    std::vector<Complex> modes(static_cast<std::size_t>(n) * count);
    cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, count, r, &one, Q.data(), r, U.data(), count, &zero,
                modes.data(), count);
    m.profiles.resize(std::size_t(count) * n);
    for (int k = 0; k < count; ++k)
        for (int p = 0; p < n; ++p) m.profiles[std::size_t(k) * n + p] = modes[std::size_t(p) * count + k];
    return m;
}

}  // namespace

ModeMesh modeMesh(const ObserverInputs& o, const DerivedParameters& d) {
    const bool grid = o.plane == Plane::Map;
    if (o.meshSize < 1 || (grid && static_cast<long long>(o.meshSize) * o.meshSize > kMaxModePoints) ||
        o.meshSize > kMaxModePoints)
        throw Error("Invalid variable MESH_SIZE");
    const double scale = o.z * d.scalingAngular;
    const double delta = o.pixelSize / scale, x0 = o.x0 / scale, y0 = o.y0 / scale;
    const int n = o.meshSize, h = n / 2;
    ModeMesh m;
    m.plane = o.plane;
    m.size = n;
    auto add = [&m](double x, double y, double tx, double ty) {
        m.x.push_back(x);
        m.y.push_back(y);
        m.thetaX.push_back(tx);
        m.thetaY.push_back(ty);
    };
    for (int i = 0; i < (grid ? n : 1); ++i)
        for (int j = 0; j < n; ++j) {
            const double di = static_cast<double>(i - h), dj = static_cast<double>(j - h);
            if (grid)
                add(o.x0 + di * o.pixelSize, o.y0 + dj * o.pixelSize, x0 + di * delta, y0 + dj * delta);
            else if (o.plane == Plane::Horizontal)
                add(o.x0 + dj * o.pixelSize, o.y0, x0 + dj * delta, y0);
            else
                add(o.x0, o.y0 + dj * o.pixelSize, x0, y0 + dj * delta);
        }
    return m;
}

std::vector<std::complex<double>> crossSpectralDensity(const BeamView& beam, const FieldBlock& field,
                                                       const ModeMesh& mesh, const ProgressCallback& progress,
                                                       FieldModel model) {
    if (beam.count < 1) throw Error("Invalid variable NMC");
    const std::unique_ptr<PlanarFactorTable> factor = factorTable(beam, field, mesh, model);
    const int n = mesh.points();
    const int tiles = tilesOf(beam.count);
    const int blocks = densityBlocks(n, tiles);
    const double threads = std::min(blocks, hostThreads());
    requireModesMemory(16.0 * (static_cast<double>(n) * n * (blocks + 1) + threads * n * kTile));
    std::vector<Complex> partial, W;
    try {
        partial.assign(static_cast<std::size_t>(n) * n * blocks, Complex(0.0, 0.0));
        W.resize(static_cast<std::size_t>(n) * n);
    } catch (const std::bad_alloc&) {
        throw Error("Unable to allocate coherent modes memory");
    }
    // Each particle block: its tiles one after the other, fields then the
    // rank-k update C += F^H' F' (zherk on the transposed field block: C read
    // row-major is the upper triangle of W), one task per block.
    const SingleThreadedBlas blas;
    ProgressReporter reporter(progress, tiles);
    runTasks(blocks, [&](std::int64_t block) {
        std::vector<Complex> F(static_cast<std::size_t>(n) * kTile);
        Complex* C = partial.data() + static_cast<std::size_t>(block) * n * n;
        const int t0 = static_cast<int>(static_cast<long long>(tiles) * block / blocks);
        const int t1 = static_cast<int>(static_cast<long long>(tiles) * (block + 1) / blocks);
        for (int t = t0; t < t1 && !reporter.stopped(); ++t) {
            const int first = t * kTile, count = std::min(kTile, beam.count - first);
            tileFieldRows(beam, field, mesh, first, count, 0, n, F.data(), factor.get());
            cblas_zherk(CblasColMajor, CblasLower, CblasConjTrans, n, count, 1.0, F.data(), kTile, 1.0, C, n);
            reporter.stepDone();
        }
    });
    reporter.finish();
    // The particle blocks in order, then exactly Hermitian: the lower triangle
    // mirrors the upper one, the diagonal is real.
    parallelFor(0, n, 16, [&](std::int64_t i0, std::int64_t i1) {
        for (std::int64_t i = i0; i < i1; ++i)
            addInOrder(partial.data() + std::size_t(i) * n, std::size_t(n) * n, blocks, W.data() + std::size_t(i) * n,
                       std::size_t(i), std::size_t(n));
    });
    for (int i = 0; i < n; ++i) {
        W[std::size_t(i) * n + i].imag(0.0);
        for (int j = 0; j < i; ++j) W[std::size_t(i) * n + j] = std::conj(W[std::size_t(j) * n + i]);
    }
    return W;
}

CoherentModes coherentModes(const BeamView& beam, const FieldBlock& field, const ModeMesh& mesh, int count,
                            const ProgressCallback& progress, ModesMethod method, FieldModel model) {
    if (count < 1 || count > mesh.points()) throw Error("Invalid variable MODES");
    if (beam.count < 1) throw Error("Invalid variable NMC");
    const bool dense = method == ModesMethod::Dense ||
                       (method == ModesMethod::Automatic && mesh.points() <= kFullDensityPoints);
    CoherentModes m = dense ? denseModes(beam, field, mesh, count, progress, model)
                            : randomizedModes(beam, field, mesh, count, progress, model);
    m.occupations.resize(m.count);
    for (int k = 0; k < m.count; ++k) m.occupations[k] = m.eigenvalues[k] / m.trace;
    normaliseModes(m);
    return m;
}

}  // namespace korvu
