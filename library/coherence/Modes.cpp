#include "coherence/Modes.h"

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <variant>

#include "common/CpuBudget.h"
#include "common/Error.h"
#include "common/FixedPartition.h"
#include "common/MemoryBudget.h"
#include "common/ParallelFor.h"
#include "common/ProgressReporter.h"
#include "common/SingleThreadedBlas.h"
#include "device/GpuRuntime.h"
#include "device/KORVU_Kernel.h"
#include "field/FarField.h"
#include "field/PlanarFactor.h"
#include "model/MeshAxes.h"

namespace korvu {

namespace {

using Complex = std::complex<double>;

constexpr int kTile = 2048;          // particles per tile of fields
constexpr int kBlock = 32;           // rows and columns of one block of W
constexpr int kPowerIterations = 4;  // of the randomized subspace iteration

// The relative angles the particles of `b` (host memory) reach from the
// points of `mesh`.
RelativeAngleReach reachOf(const BeamView& b, const FieldBlock& f, const ModeMesh& mesh) {
    double thetaX = 0.0, thetaY = 0.0;
    for (int p = 0; p < mesh.points(); ++p) {
        thetaX = std::max(thetaX, std::fabs(mesh.thetaX[p]));
        thetaY = std::max(thetaY, std::fabs(mesh.thetaY[p]));
    }
    RelativeAngleReach reach;
    widenReach(reach, b.x, b.xAngle, b.y, b.yAngle, b.count, f.hatZ, thetaX, thetaY);
    return reach;
}

// Doubles in device memory (host memory in the host build), freed with the object.
class DeviceDoubles {
public:
    DeviceDoubles() = default;
    explicit DeviceDoubles(std::size_t count) {
        KORVU_RUNTIME(cudaMalloc, reinterpret_cast<void**>(&p_), count * sizeof(double));
    }
    DeviceDoubles(const double* host, std::size_t count) : DeviceDoubles(count) {
        KORVU_RUNTIME(cudaMemcpy, p_, host, count * sizeof(double), cudaMemcpyHostToDevice);
    }
    ~DeviceDoubles() { cudaFree(p_); }
    DeviceDoubles(const DeviceDoubles&) = delete;
    DeviceDoubles& operator=(const DeviceDoubles&) = delete;
    double* get() const { return p_; }

private:
    double* p_ = nullptr;
};

// A thread's device storage for the fields of one tile (unused where the
// device is the host).
struct TileScratch {
    std::unique_ptr<DeviceDoubles> fields;
};

// The fields of the mesh's points for tiles of the beam, by the field-block
// kernel of the block's model (the model's tables made once for the beam and
// the mesh). Where the device is the host the kernel reads the beam and
// writes the tile in place; otherwise the beam, the points and the tables are
// copied to the device once and each tile's fields come back in one copy.
class TileFields {
public:
    TileFields(const BeamView& beam, const FieldBlock& field, const ModeMesh& mesh) : points_(mesh.points()) {
        std::vector<double> points(2 * static_cast<std::size_t>(points_));
        for (int p = 0; p < points_; ++p) {
            points[2 * p] = mesh.thetaX[p];
            points[2 * p + 1] = mesh.thetaY[p];
        }
        const double block[3] = {field.hatZ, field.halfHatZ, field.halfHatC};
        std::visit(
            [&](const auto& model) {
                using Field = typename std::decay_t<decltype(model)>::Type;
                auto tables = std::make_shared<const typename Field::Tables>(
                    Field::tables(model.parameters, [&] { return reachOf(beam, field, mesh); }));
                launch_ = bind<Field>(std::move(tables), beam, points, block);
            },
            field.model);
    }

    // F[p * kTile + k]: the field of particle first + k at point p for
    // k < count, zero for count <= k < kTile.
    void fields(int first, int count, Complex* F, TileScratch& scratch) const { launch_(first, count, F, scratch); }

private:
    using Launch = std::function<void(int, int, Complex*, TileScratch&)>;

    template <typename Field>
    Launch bind(std::shared_ptr<const typename Field::Tables> tables, const BeamView& beam,
                const std::vector<double>& points, const double (&block)[3]) {
        const int n = points_;
        const LaunchShape shape = shapeFor(n * kTile, 256);
        if (kDeviceIsHost) {
            // Host memory is the kernels' memory: no copies.
            hostPoints_ = points;
            hostBlock_.assign(block, block + 3);
            const Field functor = Field::bind(*tables, tables->values().data());
            double* const x = const_cast<double*>(beam.x);
            double* const xAngle = const_cast<double*>(beam.xAngle);
            double* const y = const_cast<double*>(beam.y);
            double* const yAngle = const_cast<double*>(beam.yAngle);
            double* const energy = const_cast<double*>(beam.energy);
            double* const pts = hostPoints_.data();
            double* const parameters = hostBlock_.data();
            return [tables, functor, shape, n, pts, parameters, x, xAngle, y, yAngle, energy](
                       int first, int count, Complex* F, TileScratch&) {
                launchKernel("computeFieldBlock", computeFieldBlock<Field>, shape, functor, pts, n, parameters,
                             x + first, xAngle + first, y + first, yAngle + first, energy + first, count,
                             reinterpret_cast<double*>(F), kTile);
            };
        }
        const std::size_t count = static_cast<std::size_t>(beam.count);
        const double* columns[5] = {beam.x, beam.xAngle, beam.y, beam.yAngle, beam.energy};
        for (int c = 0; c < 5; ++c) device_.push_back(std::make_shared<DeviceDoubles>(columns[c], count));
        device_.push_back(std::make_shared<DeviceDoubles>(points.data(), points.size()));
        device_.push_back(std::make_shared<DeviceDoubles>(block, 3));
        const std::vector<double>& values = tables->values();
        double* table = nullptr;
        if (!values.empty()) {
            device_.push_back(std::make_shared<DeviceDoubles>(values.data(), values.size()));
            table = device_.back()->get();
        }
        const Field functor = Field::bind(*tables, table);
        double* d[7];
        for (int c = 0; c < 7; ++c) d[c] = device_[c]->get();
        const std::size_t tileDoubles = 2 * static_cast<std::size_t>(n) * kTile;
        return [tables, functor, shape, n, d, tileDoubles](int first, int count, Complex* F, TileScratch& scratch) {
            if (!scratch.fields) scratch.fields = std::make_unique<DeviceDoubles>(tileDoubles);
            double* const out = scratch.fields->get();
            launchKernel("computeFieldBlock", computeFieldBlock<Field>, shape, functor, d[5], n, d[6], d[0] + first,
                         d[1] + first, d[2] + first, d[3] + first, d[4] + first, count, out, kTile);
            KORVU_RUNTIME(cudaDeviceSynchronize);
            KORVU_RUNTIME(cudaMemcpy, reinterpret_cast<double*>(F), out, tileDoubles * sizeof(double),
                          cudaMemcpyDeviceToHost);
        };
    }

    int points_;
    std::vector<double> hostPoints_, hostBlock_;
    std::vector<std::shared_ptr<DeviceDoubles>> device_;
    Launch launch_;
};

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
// Y = W Q for Q of `columns` columns (row-major points x columns), tile by
// tile, one progress step per tile; also the diagonal of W and its column at
// the mesh centre when `diagonal` and `centre` are given.
void applyDensity(const BeamView& beam, const ModeMesh& mesh, const std::vector<Complex>& Q,
                  int columns, std::vector<Complex>& Y, std::vector<double>* diagonal, std::vector<Complex>& F,
                  ProgressReporter& progress, const TileFields& fields, std::vector<Complex>* centre = nullptr) {
    const int points = mesh.points();
    const int c = mesh.centre();
    Y.assign(static_cast<std::size_t>(points) * columns, Complex(0.0, 0.0));
    if (diagonal != nullptr) diagonal->assign(points, 0.0);
    if (centre != nullptr) centre->assign(points, Complex(0.0, 0.0));
    std::vector<Complex> T(static_cast<std::size_t>(kTile) * columns);
    const Complex one(1.0, 0.0), zero(0.0, 0.0);
    TileScratch scratch;
    for (int t = 0; t < tilesOf(beam.count); ++t) {
        const int first = t * kTile, count = std::min(kTile, beam.count - first);
        fields.fields(first, count, F.data(), scratch);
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
                    if (centre == nullptr) continue;
                    Complex column(0.0, 0.0);
                    for (int k = 0; k < count; ++k)
                        column += F[std::size_t(p) * kTile + k] * std::conj(F[std::size_t(c) * kTile + k]);
                    (*centre)[p] += column;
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
                         const ProgressCallback& progress) {
    const int n = mesh.points();
    std::vector<Complex> W = crossSpectralDensity(beam, field, mesh, progress);
    CoherentModes m;
    m.points = n;
    m.count = count;
    m.method = "dense";
    for (int p = 0; p < n; ++p) m.trace += W[std::size_t(p) * n + p].real();
    m.intensity.resize(n);
    m.centreColumn.resize(n);
    const int c = mesh.centre();
    for (int p = 0; p < n; ++p) {
        m.intensity[p] = W[std::size_t(p) * n + p].real();
        m.centreColumn[p] = W[std::size_t(p) * n + c];
        double row = 0.0;
        for (int q = 0; q < n; ++q) row += std::norm(W[std::size_t(p) * n + q]);
        m.traceOfSquare += row;
    }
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
                              const ProgressCallback& progress) {
    const int n = mesh.points();
    const TileFields fields(beam, field, mesh);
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
    std::vector<Complex> centre;
    applyDensity(beam, mesh, Q, r, Y, &diagonal, F, reporter, fields, &centre);
    std::vector<Complex> B(static_cast<std::size_t>(r) * r);
    const Complex one(1.0, 0.0), zero(0.0, 0.0);
    for (int iteration = 0; iteration < kPowerIterations; ++iteration) {
        Q = Y;
        orthonormalise(Q, n, r);
        applyDensity(beam, mesh, Q, r, Y, nullptr, F, reporter, fields);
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
    m.intensity = diagonal;
    m.centreColumn = centre;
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

long long modeMeshPoints(const ObserverInputs& o) {
    const bool grid = o.plane == Plane::Map;
    const bool alongX = grid || o.plane == Plane::Horizontal;
    const bool alongY = grid || o.plane == Plane::Vertical;
    const int nx = alongX ? meshPointsX(o) : 1, ny = alongY ? meshPointsY(o) : 1;
    if (o.meshSize < 1 && ((alongX && o.meshX == 0) || (alongY && o.meshY == 0)))
        throw Error("Invalid variable MESH_SIZE");
    if (alongX && nx < 1) throw Error("Invalid variable MESH_X");
    if (alongY && ny < 1) throw Error("Invalid variable MESH_Y");
    const long long points = static_cast<long long>(nx) * ny;
    if (points > kMaxModePoints) {
        const std::string keys = (alongX && o.meshX != 0) || (alongY && o.meshY != 0)
                                     ? (grid ? "MESH_X, MESH_Y" : alongX ? "MESH_X" : "MESH_Y")
                                     : "MESH_SIZE";
        throw Error("Invalid variable " + keys + " (a mode mesh holds at most " + std::to_string(kMaxModePoints) +
                    " points)");
    }
    return points;
}

ModeMesh modeMesh(const ObserverInputs& o, const DerivedParameters& d) {
    const long long points = modeMeshPoints(o);
    const bool grid = o.plane == Plane::Map;
    const bool alongX = grid || o.plane == Plane::Horizontal;
    const bool alongY = grid || o.plane == Plane::Vertical;
    const int nx = alongX ? meshPointsX(o) : 1, ny = alongY ? meshPointsY(o) : 1;
    requireMemory(32.0 * static_cast<double>(points), "the mode mesh");
    const double scale = o.z * d.scalingAngular;
    const double pixelX = meshPixelX(o), pixelY = meshPixelY(o);
    const double deltaX = pixelX / scale, deltaY = pixelY / scale, x0 = o.x0 / scale, y0 = o.y0 / scale;
    const int hx = nx / 2, hy = ny / 2;
    ModeMesh m;
    m.plane = o.plane;
    m.size = grid || alongX ? nx : ny;
    m.sizeX = nx;
    m.sizeY = ny;
    m.pixelX = alongX ? pixelX : 0.0;
    m.pixelY = alongY ? pixelY : 0.0;
    m.x.reserve(static_cast<std::size_t>(points));
    m.y.reserve(static_cast<std::size_t>(points));
    m.thetaX.reserve(static_cast<std::size_t>(points));
    m.thetaY.reserve(static_cast<std::size_t>(points));
    auto add = [&m](double x, double y, double tx, double ty) {
        m.x.push_back(x);
        m.y.push_back(y);
        m.thetaX.push_back(tx);
        m.thetaY.push_back(ty);
    };
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) {
            const double di = static_cast<double>(i - hx), dj = static_cast<double>(j - hy);
            if (grid)
                add(o.x0 + di * pixelX, o.y0 + dj * pixelY, x0 + di * deltaX, y0 + dj * deltaY);
            else if (alongX)
                add(o.x0 + di * pixelX, o.y0, x0 + di * deltaX, y0);
            else
                add(o.x0, o.y0 + dj * pixelY, x0, y0 + dj * deltaY);
        }
    return m;
}

std::vector<std::complex<double>> crossSpectralDensity(const BeamView& beam, const FieldBlock& field,
                                                       const ModeMesh& mesh, const ProgressCallback& progress) {
    if (beam.count < 1) throw Error("Invalid variable NMC");
    const TileFields fields(beam, field, mesh);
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
        TileScratch scratch;
        for (int t = t0; t < t1 && !reporter.stopped(); ++t) {
            const int first = t * kTile, count = std::min(kTile, beam.count - first);
            fields.fields(first, count, F.data(), scratch);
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
                            const ProgressCallback& progress, ModesMethod method) {
    if (count < 1 || count > mesh.points()) throw Error("Invalid variable MODES");
    if (beam.count < 1) throw Error("Invalid variable NMC");
    const bool dense = method == ModesMethod::Dense ||
                       (method == ModesMethod::Automatic && mesh.points() <= kFullDensityPoints);
    CoherentModes m = dense ? denseModes(beam, field, mesh, count, progress)
                            : randomizedModes(beam, field, mesh, count, progress);
    m.occupations.resize(m.count);
    for (int k = 0; k < m.count; ++k) m.occupations[k] = m.eigenvalues[k] / m.trace;
    normaliseModes(m);
    return m;
}

}  // namespace korvu
