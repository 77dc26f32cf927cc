#include "coherence/BeamDensity.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <new>
#include <string>
#include <type_traits>
#include <variant>

#include "common/Error.h"
#include "common/MemoryBudget.h"
#include "common/ParallelFor.h"
#include "common/SingleThreadedBlas.h"
#include "device/GpuRuntime.h"
#include "device/KORVU_Kernel.h"
#include "field/FarField.h"
#include "field/PlanarFactor.h"

namespace korvu {

namespace {

using Complex = std::complex<double>;

constexpr int kTile = 2048;  // particles per tile of fields (products, diagonal)
constexpr int kBlock = 32;   // rows of one block of W, particles or points of one block of a product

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

int tilesOf(int count) { return (count + kTile - 1) / kTile; }

void requireModesMemory(double bytes) { requireMemory(bytes, "coherent modes memory"); }

// W of a slice is formed from chunks of its particles whose fields stay in
// the cache while every block of W is updated from them, counted in
// progress steps of kChunksPerStep chunks.
constexpr int kFormChunk = 512;
constexpr int kChunksPerStep = kTile / kFormChunk;
int chunksOf(int count) { return (count + kFormChunk - 1) / kFormChunk; }

}  // namespace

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

    // F[p * row + k]: the field of particle first + k at point p for
    // k < count, zero for count <= k < row (row <= kTile).
    void fields(int first, int count, Complex* F, int row, TileScratch& scratch) const {
        launch_(first, count, F, row, scratch);
    }

private:
    using Launch = std::function<void(int, int, Complex*, int, TileScratch&)>;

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
                       int first, int count, Complex* F, int row, TileScratch&) {
                launchKernel("computeFieldBlock", computeFieldBlock<Field>, shape, functor, pts, n, parameters,
                             x + first, xAngle + first, y + first, yAngle + first, energy + first, count,
                             reinterpret_cast<double*>(F), row);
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
        return [tables, functor, shape, n, d, tileDoubles](int first, int count, Complex* F, int row,
                                                           TileScratch& scratch) {
            if (!scratch.fields) scratch.fields = std::make_unique<DeviceDoubles>(tileDoubles);
            double* const out = scratch.fields->get();
            launchKernel("computeFieldBlock", computeFieldBlock<Field>, shape, functor, d[5], n, d[6], d[0] + first,
                         d[1] + first, d[2] + first, d[3] + first, d[4] + first, count, out, row);
            KORVU_RUNTIME(cudaDeviceSynchronize);
            KORVU_RUNTIME(cudaMemcpy, reinterpret_cast<double*>(F), out,
                          2 * static_cast<std::size_t>(n) * row * sizeof(double), cudaMemcpyDeviceToHost);
        };
    }

    int points_;
    std::vector<double> hostPoints_, hostBlock_;
    std::vector<std::shared_ptr<DeviceDoubles>> device_;
    Launch launch_;
};

BeamDensity::BeamDensity(const BeamView& local, std::int64_t totalCount, int firstSlice, int lastSlice,
                         const FieldBlock& field, const ModeMesh& mesh, Projection projection, double pixel)
    : total_(totalCount), firstSlice_(firstSlice), lastSlice_(lastSlice), meshPoints_(mesh.points()) {
    if (totalCount < 1 || firstSlice < 0 || lastSlice > kBeamSlices || firstSlice > lastSlice ||
        local.count != sliceBegin(totalCount, lastSlice) - sliceBegin(totalCount, firstSlice))
        throw Error("Invalid variable NMC");
    if (projection != Projection::None && mesh.plane != Plane::Map) throw Error("Invalid variable PLANE");
    const int nx = mesh.sizeX, ny = mesh.sizeY;
    switch (projection) {
        case Projection::None:  // every point once
            points_ = meshPoints_, centre_ = mesh.centre(), groups_ = 1, groupStride_ = 0, pointStride_ = 1;
            weight_ = 1.0;
            break;
        case Projection::OverY:  // x point i of group j: grid point i ny + j
            points_ = nx, centre_ = nx / 2, groups_ = ny, groupStride_ = 1, pointStride_ = ny, weight_ = pixel;
            break;
        case Projection::OverX:  // y point j of group i: grid point i ny + j
            points_ = ny, centre_ = ny / 2, groups_ = nx, groupStride_ = ny, pointStride_ = 1, weight_ = pixel;
            break;
    }
    if (local.count > 0) fields_ = std::make_unique<TileFields>(local, field, mesh);
}

BeamDensity::BeamDensity(const BeamView& beam, const FieldBlock& field, const ModeMesh& mesh)
    : BeamDensity(beam, beam.count, 0, kBeamSlices, field, mesh) {}

BeamDensity::~BeamDensity() = default;

void BeamDensity::sliceRange(int part, int& first, int& count) const {
    if (part < firstSlice_ || part >= lastSlice_)
        throw Error("The beam slice " + std::to_string(part) + " is not held by this process");
    const std::int64_t offset = sliceBegin(total_, firstSlice_);
    first = static_cast<int>(sliceBegin(total_, part) - offset);
    count = static_cast<int>(sliceBegin(total_, part + 1) - sliceBegin(total_, part));
}

long long BeamDensity::applySteps(int part) const {
    int first = 0, count = 0;
    sliceRange(part, first, count);
    return tilesOf(count);
}

long long BeamDensity::formSteps(int part) const {
    int first = 0, count = 0;
    sliceRange(part, first, count);
    return (chunksOf(count) + kChunksPerStep - 1) / kChunksPerStep;
}

void BeamDensity::formPart(int part, Complex* W, ProgressReporter& progress) const {
    int first = 0, count = 0;
    sliceRange(part, first, count);
    const int n = points_, m = meshPoints_;
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    const std::size_t lda = static_cast<std::size_t>(pointStride_) * kFormChunk;
    std::fill(W, W + nn, Complex(0.0, 0.0));
    if (count == 0) return;
    requireModesMemory(16.0 * static_cast<double>(m) * kFormChunk);
    std::vector<Complex> F;
    try {
        F.resize(static_cast<std::size_t>(m) * kFormChunk);
    } catch (const std::bad_alloc&) {
        throw Error("Unable to allocate coherent modes memory");
    }
    // Chunk after chunk of the slice's particles (a chunk's fields stay in
    // the cache): the fields, then the rank-k update C += w A^H A of each
    // group's field block A (particles x points, column-major: C read
    // row-major is the upper triangle of W), by fixed blocks of kBlock rows
    // of W (columns of C), each block one task: its diagonal block by zherk,
    // the rest of its rows by zgemm. Every element sums the chunks and the
    // groups in order, whatever thread computes it.
    const SingleThreadedBlas blas;
    const Complex weight(weight_, 0.0), one(1.0, 0.0);
    TileScratch scratch;
    for (int c = 0; c < chunksOf(count); ++c) {
        const int start = c * kFormChunk, size = std::min(kFormChunk, count - start);
        fields_->fields(first + start, size, F.data(), kFormChunk, scratch);
        parallelFor(0, (n + kBlock - 1) / kBlock, 1, [&](std::int64_t b0, std::int64_t b1) {
            for (std::int64_t b = b0; b < b1; ++b) {
                const int j0 = static_cast<int>(b) * kBlock, j1 = std::min(n, j0 + kBlock);
                for (int g = 0; g < groups_; ++g) {
                    const Complex* const A = F.data() + row(g, 0) * kFormChunk;
                    cblas_zherk(CblasColMajor, CblasLower, CblasConjTrans, j1 - j0, size, weight_, A + j0 * lda, lda,
                                1.0, W + static_cast<std::size_t>(j0) * n + j0, n);
                    if (j1 < n)
                        cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, n - j1, j1 - j0, size, &weight,
                                    A + j1 * lda, lda, A + j0 * lda, lda, &one,
                                    W + static_cast<std::size_t>(j0) * n + j1, n);
                }
            }
        });
        if ((c + 1) % kChunksPerStep == 0 || c + 1 == chunksOf(count)) progress.interruptOrContinue();
    }
    // Exactly Hermitian: the lower triangle mirrors the upper one, the diagonal is real.
    for (int i = 0; i < n; ++i) {
        W[std::size_t(i) * n + i].imag(0.0);
        for (int j = 0; j < i; ++j) W[std::size_t(i) * n + j] = std::conj(W[std::size_t(j) * n + i]);
    }
}

Complex* BeamDensity::tileScratch(int columns) const {
    const std::size_t tileSize = static_cast<std::size_t>(meshPoints_) * kTile;
    const std::size_t productsSize = static_cast<std::size_t>(kTile) * columns;
    if (tile_.size() != tileSize || products_.size() < productsSize) {
        requireModesMemory(16.0 * (static_cast<double>(tileSize) + static_cast<double>(productsSize)));
        try {
            tile_.assign(tileSize, Complex(0.0, 0.0));
            if (products_.size() < productsSize) products_.assign(productsSize, Complex(0.0, 0.0));
        } catch (const std::bad_alloc&) {
            throw Error("Unable to allocate coherent modes memory");
        }
    }
    return tile_.data();
}

void BeamDensity::applyPart(int part, const Complex* X, int columns, Complex* Y, ProgressReporter& progress) const {
    int first = 0, count = 0;
    sliceRange(part, first, count);
    const int n = points_;
    const std::size_t lda = static_cast<std::size_t>(pointStride_) * kTile;
    std::fill(Y, Y + static_cast<std::size_t>(n) * columns, Complex(0.0, 0.0));
    if (count == 0) return;
    Complex* const F = tileScratch(columns);
    Complex* const T = products_.data();
    const Complex one(1.0, 0.0), zero(0.0, 0.0), weight(weight_, 0.0);
    const SingleThreadedBlas blas;
    TileScratch scratch;
    for (int t = 0; t < tilesOf(count); ++t) {
        const int start = t * kTile, size = std::min(kTile, count - start);
        fields_->fields(first + start, size, F, kTile, scratch);
        for (int g = 0; g < groups_; ++g) {
            const Complex* const A = F + row(g, 0) * kTile;
            // T = A^H X (size x columns), by fixed blocks of particles (the
            // last block's rows beyond `size` are zero fields, unused).
            parallelFor(0, (size + kBlock - 1) / kBlock, 1, [&](std::int64_t b0, std::int64_t b1) {
                for (std::int64_t b = b0; b < b1; ++b)
                    cblas_zgemm(CblasRowMajor, CblasConjTrans, CblasNoTrans, kBlock, columns, n, &one, A + b * kBlock,
                                lda, X, columns, &zero, T + b * kBlock * columns, columns);
            });
            // Y += w A T, by fixed blocks of points.
            parallelFor(0, (n + kBlock - 1) / kBlock, 1, [&](std::int64_t b0, std::int64_t b1) {
                for (std::int64_t b = b0; b < b1; ++b) {
                    const int p0 = static_cast<int>(b) * kBlock, rows = std::min(kBlock, n - p0);
                    cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, columns, size, &weight,
                                A + std::size_t(p0) * lda, lda, T, columns, &one, Y + std::size_t(p0) * columns,
                                columns);
                }
            });
        }
        progress.interruptOrContinue();
    }
}

void BeamDensity::diagonalPart(int part, double* diagonal, Complex* centreColumn) const {
    int first = 0, count = 0;
    sliceRange(part, first, count);
    const int n = points_, c = centre_;
    std::fill(diagonal, diagonal + n, 0.0);
    std::fill(centreColumn, centreColumn + n, Complex(0.0, 0.0));
    if (count == 0) return;
    Complex* const F = tileScratch(0);
    TileScratch scratch;
    for (int t = 0; t < tilesOf(count); ++t) {
        const int start = t * kTile, size = std::min(kTile, count - start);
        fields_->fields(first + start, size, F, kTile, scratch);
        parallelFor(0, n, kBlock, [&](std::int64_t p0, std::int64_t p1) {
            for (std::int64_t p = p0; p < p1; ++p) {
                double sum = 0.0;
                Complex column(0.0, 0.0);
                for (int g = 0; g < groups_; ++g) {
                    const Complex* const e = F + row(g, static_cast<int>(p)) * kTile;
                    const Complex* const ec = F + row(g, c) * kTile;
                    for (int k = 0; k < size; ++k) sum += std::norm(e[k]);
                    for (int k = 0; k < size; ++k) column += e[k] * std::conj(ec[k]);
                }
                diagonal[p] += weight_ * sum;
                centreColumn[p] += weight_ * column;
            }
        });
    }
}

}  // namespace korvu
