#include "coherence/PerPairSteps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/Error.h"
#include "common/ProgressReporter.h"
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

// The relative angles the particles of `beam` (device memory) reach from the
// points of `mesh`.
RelativeAngleReach reachOf(const BeamView& beam, const FieldBlock& field, const PairMesh& mesh) {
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
    return reach;
}

// A field model's table values on the device (none for a model without tables).
struct TableBuffer {
    double* values = nullptr;

    explicit TableBuffer(const std::vector<double>& host) {
        if (host.empty()) return;
        values = deviceDoubles(static_cast<long long>(host.size()));
        try {
            KORVU_RUNTIME(cudaMemcpy, values, host.data(), host.size() * sizeof(double), cudaMemcpyHostToDevice);
        } catch (...) {
            cudaFree(values);
            throw;
        }
    }
    ~TableBuffer() { cudaFree(values); }
    TableBuffer(const TableBuffer&) = delete;
    TableBuffer& operator=(const TableBuffer&) = delete;
};

template <typename Field>
void perPairSumsOf(const typename Field::Parameters& parameters, const BeamView& beam, const FieldBlock& field,
                   const PairMesh& mesh, bool map, CoherenceSums& out, const ProgressCallback& progress) {
    const int nmc = beam.count;
    const long long pairs = static_cast<long long>(out.rows) * out.columns;
    const typename Field::Tables tables =
        Field::tables(parameters, [&] { return reachOf(beam, field, mesh); });
    PairBuffers b(field, nmc, pairs);
    const TableBuffer table(tables.values());
    const Field functor = Field::bind(tables, table.values);
    double* const x = const_cast<double*>(beam.x);
    double* const xAngle = const_cast<double*>(beam.xAngle);
    double* const y = const_cast<double*>(beam.y);
    double* const yAngle = const_cast<double*>(beam.yAngle);
    double* const energy = const_cast<double*>(beam.energy);
    const LaunchShape particles = shapeFor(nmc, 256);
    const LaunchShape sum{1, 1024};
    const LaunchShape single{1, 1};
    ProgressReporter reporter(progress, pairs);
    for (int i = 0; i < out.rows; ++i) {
        for (int j = 0; j < out.columns; ++j) {
            const ObservationPair p = map ? mapPair(mesh, i, j) : cutPair(mesh, j);
            const double point1[2] = {p.x1, p.y1};
            const double point2[2] = {p.x2, p.y2};
            const long long index = static_cast<long long>(i) * out.columns + j;
            KORVU_RUNTIME(cudaMemcpy, b.point1, point1, sizeof(point1), cudaMemcpyHostToDevice);
            KORVU_RUNTIME(cudaMemcpy, b.point2, point2, sizeof(point2), cudaMemcpyHostToDevice);
            launchKernel("computeElectricField_FarField", computeElectricField_FarField<Field>, particles, functor,
                         b.point1, b.field1Real, b.field1Imag, b.parameters, x, xAngle, y, yAngle, energy, nmc);
            launchKernel("computeElectricField_FarField", computeElectricField_FarField<Field>, particles, functor,
                         b.point2, b.field2Real, b.field2Imag, b.parameters, x, xAngle, y, yAngle, energy, nmc);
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
            reporter.interruptOrContinue();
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

}  // namespace

double largestObservationAngle(const PairMesh& mesh) {
    // Every coordinate of a pair is x0 or y0 plus at most |d(k)| <= half |delta|
    // (model/PairMesh.h), or d(k) alone; one step more covers the rounding.
    return std::max(std::fabs(mesh.x0), std::fabs(mesh.y0)) +
           std::max((mesh.half + 1.0) * std::fabs(mesh.delta), (mesh.columnHalf + 1.0) * std::fabs(mesh.columnDelta));
}

double perPairBytes(int particles, long long pairs) {
    // Device: four field arrays, the moduli and four sums per pair; host: the
    // result and the cross sums on their way into it.
    return 8.0 * (4.0 * particles + 5.0 * static_cast<double>(pairs)) + 8.0 * 7.0 * static_cast<double>(pairs);
}

void perPairSums(const BeamView& beam, const FieldBlock& field, const PairMesh& mesh, bool map, CoherenceSums& out,
                 const ProgressCallback& progress) {
    std::visit(
        [&](const auto& model) {
            using Field = typename std::decay_t<decltype(model)>::Type;
            perPairSumsOf<Field>(model.parameters, beam, field, mesh, map, out, progress);
        },
        field.model);
}

}  // namespace korvu
