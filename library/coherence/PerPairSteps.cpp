#include "coherence/PerPairSteps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>

#include "common/Error.h"
#include "device/GpuRuntime.h"
#include "device/KORVU_Kernel.h"
#include "field/PlanarFactor.h"

namespace korvu {

namespace {

double* deviceDoubles(long long count) {
    double* p = nullptr;
    KORVU_RUNTIME(cudaMalloc, reinterpret_cast<void**>(&p), static_cast<std::size_t>(count) * sizeof(double));
    return p;
}

// The device buffers of one computation, allocated in this order and freed
// in the same order (also when a step fails).
struct PairBuffers {
    double* parameters = nullptr;  // hatZ, hatZ / 2, hatC / 2
    double* point1 = nullptr;
    double* point2 = nullptr;
    double* result = nullptr;      // one modulus per pair
    double* field1Real = nullptr;
    double* field1Imag = nullptr;
    double* field2Real = nullptr;
    double* field2Imag = nullptr;
    double* sum1 = nullptr;        // the four sums, one per pair each
    double* sum2 = nullptr;
    double* sum3 = nullptr;
    double* sum4 = nullptr;

    PairBuffers(const FieldBlock& field, int particles, long long pairs) {
        try {
            parameters = deviceDoubles(3);
            point1 = deviceDoubles(2);
            point2 = deviceDoubles(2);
            result = deviceDoubles(pairs);
            field1Real = deviceDoubles(particles);
            field1Imag = deviceDoubles(particles);
            field2Real = deviceDoubles(particles);
            field2Imag = deviceDoubles(particles);
            sum1 = deviceDoubles(pairs);
            sum2 = deviceDoubles(pairs);
            sum3 = deviceDoubles(pairs);
            sum4 = deviceDoubles(pairs);
            const double block[3] = {field.hatZ, field.halfHatZ, field.halfHatC};
            KORVU_RUNTIME(cudaMemcpy, parameters, block, sizeof(block), cudaMemcpyHostToDevice);
        } catch (...) {
            release();
            throw;
        }
    }
    ~PairBuffers() { release(); }
    PairBuffers(const PairBuffers&) = delete;
    PairBuffers& operator=(const PairBuffers&) = delete;

    void release() {
        double** all[12] = {&parameters, &point1,     &point2,     &result, &field1Real, &field1Imag,
                            &field2Real, &field2Imag, &sum1,       &sum2,   &sum3,       &sum4};
        for (double** p : all) {
            cudaFree(*p);
            *p = nullptr;
        }
    }
};

void copyToHost(double* host, const double* device, long long count) {
    KORVU_RUNTIME(cudaMemcpy, host, device, static_cast<std::size_t>(count) * sizeof(double), cudaMemcpyDeviceToHost);
}

// The table of the planar factor for the particles of `beam` (device memory)
// seen from the points of `mesh`.
PlanarFactorTable planarTableFor(const BeamView& beam, const FieldBlock& field, const PairMesh& mesh) {
    const double theta = largestObservationAngle(mesh);
    RelativeAngleReach reach;
    if (kDeviceIsHost) {
        widenReach(reach, beam.x, beam.xAngle, beam.y, beam.yAngle, beam.count, field.hatZ, theta, theta);
    } else {
        // Chunk by chunk through host copies.
        const int chunk = std::min(beam.count, 1 << 16);
        std::vector<double> x(chunk), xAngle(chunk), y(chunk), yAngle(chunk);
        for (int first = 0; first < beam.count; first += chunk) {
            const int n = std::min(chunk, beam.count - first);
            copyToHost(x.data(), beam.x + first, n);
            copyToHost(xAngle.data(), beam.xAngle + first, n);
            copyToHost(y.data(), beam.y + first, n);
            copyToHost(yAngle.data(), beam.yAngle + first, n);
            widenReach(reach, x.data(), xAngle.data(), y.data(), yAngle.data(), n, field.hatZ, theta, theta);
        }
    }
    return PlanarFactorTable(field.undulator, reach);
}

// The table and its grid numbers on the device (freed in this order).
struct FactorBuffers {
    double* table = nullptr;
    double* grid = nullptr;

    explicit FactorBuffers(const PlanarFactorTable& factor) {
        try {
            const std::vector<double>& values = factor.values();
            const std::array<double, 5> numbers = factor.grid();
            table = deviceDoubles(static_cast<long long>(values.size()));
            grid = deviceDoubles(5);
            KORVU_RUNTIME(cudaMemcpy, table, values.data(), values.size() * sizeof(double), cudaMemcpyHostToDevice);
            KORVU_RUNTIME(cudaMemcpy, grid, numbers.data(), sizeof(numbers), cudaMemcpyHostToDevice);
        } catch (...) {
            release();
            throw;
        }
    }
    ~FactorBuffers() { release(); }
    FactorBuffers(const FactorBuffers&) = delete;
    FactorBuffers& operator=(const FactorBuffers&) = delete;

    void release() {
        cudaFree(table);
        cudaFree(grid);
        table = grid = nullptr;
    }
};

}  // namespace

double largestObservationAngle(const PairMesh& mesh) {
    // Every coordinate of a pair is x0 or y0 plus at most |d(k)| <= half |delta|
    // (model/PairMesh.h), or d(k) alone; one step more covers the rounding.
    return std::max(std::fabs(mesh.x0), std::fabs(mesh.y0)) + (mesh.half + 1.0) * std::fabs(mesh.delta);
}

double perPairBytes(int particles, long long pairs) {
    // Device: four field arrays, the moduli and four sums per pair; host: the
    // result and the cross sums on their way into it.
    return 8.0 * (4.0 * particles + 5.0 * static_cast<double>(pairs)) + 8.0 * 7.0 * static_cast<double>(pairs);
}

void perPairSums(const BeamView& beam, const FieldBlock& field, const PairMesh& mesh, bool map, CoherenceSums& out,
                 const ProgressCallback& progress, FieldModel model) {
    const int nmc = beam.count;
    const long long pairs = static_cast<long long>(out.rows) * out.columns;
    const bool planar = model == FieldModel::Planar;
    std::unique_ptr<PlanarFactorTable> factor;
    if (planar) factor = std::make_unique<PlanarFactorTable>(planarTableFor(beam, field, mesh));
    PairBuffers b(field, nmc, pairs);
    std::unique_ptr<FactorBuffers> f;
    if (planar) f = std::make_unique<FactorBuffers>(*factor);
    double* const x = const_cast<double*>(beam.x);
    double* const xAngle = const_cast<double*>(beam.xAngle);
    double* const y = const_cast<double*>(beam.y);
    double* const yAngle = const_cast<double*>(beam.yAngle);
    double* const energy = const_cast<double*>(beam.energy);
    const LaunchShape particles = shapeFor(nmc, 256);
    const LaunchShape sum{1, 1024};
    const LaunchShape single{1, 1};
    long long done = 0;
    for (int i = 0; i < out.rows; ++i) {
        for (int j = 0; j < out.columns; ++j) {
            const ObservationPair p = map ? mapPair(mesh, i, j) : cutPair(mesh, j);
            const double point1[2] = {p.x1, p.y1};
            const double point2[2] = {p.x2, p.y2};
            const long long index = static_cast<long long>(i) * out.columns + j;
            KORVU_RUNTIME(cudaMemcpy, b.point1, point1, sizeof(point1), cudaMemcpyHostToDevice);
            KORVU_RUNTIME(cudaMemcpy, b.point2, point2, sizeof(point2), cudaMemcpyHostToDevice);
            if (planar) {
                KORVU_LAUNCH(computeElectricField_FarFieldPlanar, particles, b.point1, b.field1Real, b.field1Imag,
                             b.parameters, x, xAngle, y, yAngle, energy, nmc, f->table, f->grid);
                KORVU_LAUNCH(computeElectricField_FarFieldPlanar, particles, b.point2, b.field2Real, b.field2Imag,
                             b.parameters, x, xAngle, y, yAngle, energy, nmc, f->table, f->grid);
            } else {
                KORVU_LAUNCH(computeElectricField_FarField, particles, b.point1, b.field1Real, b.field1Imag,
                             b.parameters, x, xAngle, y, yAngle, energy, nmc);
                KORVU_LAUNCH(computeElectricField_FarField, particles, b.point2, b.field2Real, b.field2Imag,
                             b.parameters, x, xAngle, y, yAngle, energy, nmc);
            }
            KORVU_RUNTIME(cudaDeviceSynchronize);
            KORVU_LAUNCH(computeSpectralDegreeOfCoherence, particles, b.field1Real, b.field1Imag, b.field2Real,
                         b.field2Imag, nmc);
            KORVU_RUNTIME(cudaDeviceSynchronize);
            KORVU_LAUNCH(computeSum, sum, b.field1Real, b.sum1 + index, nmc);
            KORVU_LAUNCH(computeSum, sum, b.field1Imag, b.sum2 + index, nmc);
            KORVU_LAUNCH(computeSum, sum, b.field2Real, b.sum3 + index, nmc);
            KORVU_LAUNCH(computeSum, sum, b.field2Imag, b.sum4 + index, nmc);
            KORVU_RUNTIME(cudaDeviceSynchronize);
            KORVU_LAUNCH(computeModulusSDC, single, b.result + index, b.sum1 + index, b.sum2 + index, b.sum3 + index,
                         b.sum4 + index);
            ++done;
            if (progress && !progress(done, pairs)) throw Error("Interrupted");
        }
    }
    copyToHost(out.mu.data(), b.result, pairs);
    std::vector<double> crossReal(static_cast<std::size_t>(pairs)), crossImag(static_cast<std::size_t>(pairs));
    copyToHost(crossReal.data(), b.sum1, pairs);
    copyToHost(crossImag.data(), b.sum2, pairs);
    copyToHost(out.intensity1.data(), b.sum3, pairs);
    copyToHost(out.intensity2.data(), b.sum4, pairs);
    for (long long e = 0; e < pairs; ++e) out.cross[e] = {crossReal[e], crossImag[e]};
}

}  // namespace korvu
