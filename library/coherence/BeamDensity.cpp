#include "coherence/BeamDensity.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>
#include <variant>

#include "common/CpuBudget.h"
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
        launch_(first, count, F, row, scratch, 0, points_);
    }
    // The same for the points [firstPoint, firstPoint + pointCount) only:
    // F[(p - firstPoint) * row + k] (each point's fields are those of the
    // whole mesh, bit for bit).
    void fields(int first, int count, Complex* F, int row, TileScratch& scratch, int firstPoint,
                int pointCount) const {
        launch_(first, count, F, row, scratch, firstPoint, pointCount);
    }

private:
    using Launch = std::function<void(int, int, Complex*, int, TileScratch&, int, int)>;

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
            return [tables, functor, shape, pts, parameters, x, xAngle, y, yAngle, energy](
                       int first, int count, Complex* F, int row, TileScratch&, int firstPoint, int pointCount) {
                launchKernel("computeFieldBlock", computeFieldBlock<Field>, shape, functor, pts + 2 * firstPoint,
                             pointCount, parameters, x + first, xAngle + first, y + first, yAngle + first,
                             energy + first, count, reinterpret_cast<double*>(F), row);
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
        return [tables, functor, shape, d, tileDoubles](int first, int count, Complex* F, int row,
                                                        TileScratch& scratch, int firstPoint, int pointCount) {
            if (!scratch.fields) scratch.fields = std::make_unique<DeviceDoubles>(tileDoubles);
            double* const out = scratch.fields->get();
            launchKernel("computeFieldBlock", computeFieldBlock<Field>, shape, functor, d[5] + 2 * firstPoint,
                         pointCount, d[6], d[0] + first, d[1] + first, d[2] + first, d[3] + first, d[4] + first,
                         count, out, row);
            KORVU_RUNTIME(cudaDeviceSynchronize);
            KORVU_RUNTIME(cudaMemcpy, reinterpret_cast<double*>(F), out,
                          2 * static_cast<std::size_t>(pointCount) * row * sizeof(double), cudaMemcpyDeviceToHost);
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

namespace {

// The formation's fixed grid: tiles of kFormTile x kFormTile elements of W
// (from point 0), each updated by one thread from the fields of groups of
// kFormGroup particles (from the slice's start) held at once.
constexpr int kFormTile = 512;
constexpr int kFormGroup = 1024;

int formTilesOf(int points) { return (points + kFormTile - 1) / kFormTile; }
int formGroupsOf(int count) { return (count + kFormGroup - 1) / kFormGroup; }

}  // namespace

int BeamDensity::formTile() { return kFormTile; }

void BeamDensity::formUpperRows(int part, int firstRow, int lastRow, Complex* out, ProgressReporter& progress) const {
    int first = 0, count = 0;
    sliceRange(part, first, count);
    const int n = points_;
    if (firstRow < 0 || firstRow % kFormTile != 0 || lastRow <= firstRow || lastRow > n ||
        (lastRow % kFormTile != 0 && lastRow != n) || (groups_ > 1 && (firstRow != 0 || lastRow != n)))
        throw Error("Invalid rows of the cross-spectral density");
    const int width = n - firstRow, rows = lastRow - firstRow;
    std::fill(out, out + static_cast<std::size_t>(rows) * width, Complex(0.0, 0.0));
    if (count == 0) return;
    // The fields of the points [firstRow, n) of the operator: a range of the
    // mesh's points, or the whole mesh for a projection (firstRow 0); and
    // from them four real arrays, R = Re E, S = Im E, R + S and R - S.
    const int firstPoint = groups_ > 1 ? 0 : firstRow;
    const int pointCount = groups_ > 1 ? meshPoints_ : width;
    const std::size_t size = static_cast<std::size_t>(pointCount) * kFormGroup;
    requireModesMemory(48.0 * static_cast<double>(size));
    std::vector<Complex> F;
    std::vector<double> real;
    try {
        F.resize(size);
        real.resize(4 * size);
    } catch (const std::bad_alloc&) {
        throw Error("Unable to allocate coherent modes memory");
    }
    double* const R = real.data();
    double* const S = R + size;
    double* const sum = S + size;
    double* const difference = sum + size;
    // The tiles (i, j), j >= i, of the rows: i the tile of rows, j of columns.
    std::vector<std::pair<int, int>> tiles;
    for (int i = firstRow / kFormTile; i * kFormTile < lastRow; ++i)
        for (int j = i; j < formTilesOf(n); ++j) tiles.emplace_back(i, j);
    const std::size_t lda = static_cast<std::size_t>(pointStride_) * kFormGroup;
    const int offset = groups_ > 1 ? 0 : firstRow;
    // The particles x points block (column-major) of group g from operator point p.
    const auto at = [&](const double* array, int g, int p) {
        return array + (row(g, p) - row(0, offset)) * kFormGroup;
    };
    const auto element = [&](int p, int q) {
        return out + static_cast<std::size_t>(p - firstRow) * width + (q - firstRow);
    };
    const SingleThreadedBlas blas;
    TileScratch scratch;
    for (int c = 0; c < formGroupsOf(count); ++c) {
        const int start = c * kFormGroup, held = std::min(kFormGroup, count - start);
        fields_->fields(first + start, held, F.data(), kFormGroup, scratch, firstPoint, pointCount);
        parallelFor(0, pointCount, kBlock, [&](std::int64_t p0, std::int64_t p1) {
            for (std::size_t e = static_cast<std::size_t>(p0) * kFormGroup; e < static_cast<std::size_t>(p1) * kFormGroup;
                 ++e) {
                R[e] = F[e].real();
                S[e] = F[e].imag();
                sum[e] = R[e] + S[e];
                difference[e] = R[e] - S[e];
            }
        });
        // Per tile three real products of the group's fields (Gauss's three
        // multiplications for the complex one), summed over the projected
        // axis's groups in order:
        //   P1 = sum R_p R_q, P2 = sum S_p S_q, P3 = sum (R_p + S_p)(R_q - S_q),
        //   W(p, q) += w (P1 + P2 + i (P3 - P1 + P2)),
        // each element from the group's particles in one call, whatever
        // thread computes the tile.
        parallelFor(0, static_cast<std::int64_t>(tiles.size()), 1, [&](std::int64_t t0, std::int64_t t1) {
            thread_local std::vector<double> products;
            products.resize(3 * static_cast<std::size_t>(kFormTile) * kFormTile);
            for (std::int64_t t = t0; t < t1; ++t) {
                const int i0 = tiles[t].first * kFormTile, i1 = std::min(n, i0 + kFormTile);
                const int j0 = tiles[t].second * kFormTile, j1 = std::min(n, j0 + kFormTile);
                const int m = j1 - j0, k = i1 - i0;
                double* const P1 = products.data();
                double* const P2 = P1 + static_cast<std::size_t>(kFormTile) * kFormTile;
                double* const P3 = P2 + static_cast<std::size_t>(kFormTile) * kFormTile;
                for (int g = 0; g < groups_; ++g) {
                    const double beta = g == 0 ? 0.0 : 1.0;
                    if (i0 == j0) {  // on the diagonal: the symmetric products' upper triangle only
                        cblas_dsyrk(CblasColMajor, CblasLower, CblasTrans, m, held, 1.0, at(R, g, i0), lda, beta, P1,
                                    m);
                        cblas_dsyrk(CblasColMajor, CblasLower, CblasTrans, m, held, 1.0, at(S, g, i0), lda, beta, P2,
                                    m);
                    } else {
                        cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, m, k, held, 1.0, at(R, g, j0), lda,
                                    at(R, g, i0), lda, beta, P1, m);
                        cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, m, k, held, 1.0, at(S, g, j0), lda,
                                    at(S, g, i0), lda, beta, P2, m);
                    }
                    cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, m, k, held, 1.0, at(difference, g, j0),
                                lda, at(sum, g, i0), lda, beta, P3, m);
                }
                for (int b = 0; b < k; ++b) {
                    const int p = i0 + b;
                    Complex* const w = element(p, j0);
                    for (int a = i0 == j0 ? b : 0; a < m; ++a) {
                        const std::size_t e = static_cast<std::size_t>(b) * m + a;
                        w[a] += Complex(weight_ * (P1[e] + P2[e]), weight_ * ((P3[e] - P1[e]) + P2[e]));
                    }
                }
            }
        });
        progress.interruptOrContinue();
    }
    for (int p = firstRow; p < lastRow; ++p) element(p, p)->imag(0.0);
}

long long BeamDensity::formRowsSteps(int part) const {
    int first = 0, count = 0;
    sliceRange(part, first, count);
    return formGroupsOf(count);
}

std::vector<std::pair<int, int>> formedDensityBands(int points, int tilesPerBand) {
    const int sides = formTilesOf(points);
    std::vector<std::pair<int, int>> bands;
    int first = 0, tiles = 0;
    for (int i = 0; i < sides; ++i) {
        const int rowTiles = sides - i;
        if (tiles > 0 && tiles + rowTiles > tilesPerBand) {
            bands.emplace_back(first * kFormTile, i * kFormTile);
            first = i;
            tiles = 0;
        }
        tiles += rowTiles;
    }
    bands.emplace_back(first * kFormTile, points);
    return bands;
}

namespace {

std::string gigabytesOf(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    return text;
}

int levelsOf(int parts) {
    int levels = 0;
    while ((1 << levels) < parts) ++levels;
    return levels;
}

// The largest band of `bands` in elements (its rows times its columns).
double largestBand(const std::vector<std::pair<int, int>>& bands, int points) {
    double largest = 0.0;
    for (const auto& b : bands)
        largest = std::max(largest, static_cast<double>(b.second - b.first) * (points - b.first));
    return largest;
}

}  // namespace

double formedDensityMemory(int points, int parts, int tilesPerBand) {
    const double n = points;
    const double band = largestBand(formedDensityBands(points, tilesPerBand), points);
    // W, a band's total and the tree's arrays (one per level and the
    // received one of a join over ranks), the fields of a group of
    // particles and their four real arrays, the tiles' products.
    return 16.0 * (n * n + band * (levelsOf(parts) + 2.0)) + 48.0 * n * kFormGroup +
           24.0 * kFormTile * kFormTile * hostThreads();
}

std::vector<Complex> formedDensity(const BeamDensity& density, const PartSum& sum, const ProgressCallback& progress,
                                   int tilesPerBand) {
    const int n = density.points();
    const double bytes = formedDensityMemory(n, density.parts(), tilesPerBand);
    const double available = static_cast<double>(availableMemory());
    if (bytes > available)
        throw Error("Unable to allocate coherent modes memory (the formed density of " + std::to_string(n) +
                    " points needs " + gigabytesOf(bytes) + "; this machine holds " + gigabytesOf(available) + ")");
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    const std::vector<std::pair<int, int>> bands = formedDensityBands(n, tilesPerBand);
    std::vector<Complex> W, band;
    try {
        W.resize(nn);
        band.resize(static_cast<std::size_t>(largestBand(bands, n)));
    } catch (const std::bad_alloc&) {
        throw Error("Unable to allocate coherent modes memory");
    }
    const std::pair<int, int> owned = sum.ownedParts(density.parts());
    long long steps = 0;
    for (int k = owned.first; k < owned.second; ++k) steps += density.formRowsSteps(k);
    ProgressReporter reporter(progress, std::max(1LL, steps * static_cast<long long>(bands.size())));
    // Band after band of rows, each the parts' upper rows added by the
    // part sum's tree: every element is the tree's sum of the slices' own.
    for (const std::pair<int, int>& rows : bands) {
        const int r0 = rows.first, r1 = rows.second;
        const int width = n - r0;
        const std::size_t size = static_cast<std::size_t>(r1 - r0) * width;
        sum.sum(density.parts(), size,
                [&](int part, Complex* out) { density.formUpperRows(part, r0, r1, out, reporter); }, band.data());
        for (int p = r0; p < r1; ++p)
            std::copy(band.begin() + static_cast<std::ptrdiff_t>(p - r0) * width + (p - r0),
                      band.begin() + static_cast<std::ptrdiff_t>(p - r0 + 1) * width,
                      W.begin() + static_cast<std::ptrdiff_t>(p) * n + p);
    }
    std::vector<Complex>().swap(band);
    // The lower triangle the conjugate of the upper one, by blocks of rows.
    parallelFor(0, n, kBlock, [&](std::int64_t p0, std::int64_t p1) {
        for (std::int64_t p = p0; p < p1; ++p)
            for (std::int64_t q = 0; q < p; ++q)
                W[static_cast<std::size_t>(p) * n + q] = std::conj(W[static_cast<std::size_t>(q) * n + p]);
    });
    reporter.finish();
    return W;
}

bool formBeforeSolving(ModesSolver solver, int points, int count) {
    const ModesSolver chosen = chosenSolver(solver, points);
    if (chosen == ModesSolver::Dense || points < 1) return false;
    const double k = count == 0 ? std::min(points, kMaxAutoModes) : count;
    const double subspace = std::min<double>(points, 2.0 * k + 10.0);
    if (4.0 * subspace * kProductsExpected < points) return false;
    const double bytes = formedDensityMemory(points, kBeamSlices) + solverMemory(chosen, points, count, 1);
    return bytes <= static_cast<double>(availableMemory());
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
