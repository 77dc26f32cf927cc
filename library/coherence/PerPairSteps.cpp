#include "coherence/PerPairSteps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/CpuBudget.h"
#include "common/Error.h"
#include "common/ProgressReporter.h"
#include "device/GpuRuntime.h"
#include "device/KORVU_Kernel.h"
#ifndef KORVU_CUDA
#include "device/host/PairSliceSums.h"
#endif
#include "field/PlanarFactor.h"

namespace korvu {

namespace {

// Pairs whose sums of every slice stay on the device before they come back
// (the device holds five sums per slice for this many pairs at most).
constexpr long long kPairBatch = 4096;
// Jobs (a pair, or a pair and its mirrored pair) per launch at most: every
// launch has work for all cores or device blocks in any slice count, and
// the progress moves after every launch.
constexpr std::size_t kJobsPerLaunch = 64;

double* deviceDoubles(long long count) {
    double* p = nullptr;
    KORVU_RUNTIME(cudaMalloc, reinterpret_cast<void**>(&p), static_cast<std::size_t>(count) * sizeof(double));
    return p;
}

// The device buffers of one computation, allocated in this order and freed
// in the same order (also when a step fails).
struct PairBuffers {
    double* parameters = nullptr;  // hatZ, hatZ / 2, hatC / 2
    double* points = nullptr;      // x1, y1, x2, y2 of every pair
    int* jobs = nullptr;           // pair, slot, swapped pair's slot of every job
    int* sliceBegin = nullptr;     // the slices' first particles and the end
    double* result = nullptr;      // one modulus per slice and pair of a batch
    double* sum1 = nullptr;        // the four sums, one per slice and pair of a batch each
    double* sum2 = nullptr;
    double* sum3 = nullptr;
    double* sum4 = nullptr;

    PairBuffers(const FieldBlock& field, const std::vector<int>& bounds, const std::vector<double>& pairPoints,
                const std::vector<int>& pairJobs, long long batch) {
        const long long sums = batch * static_cast<long long>(bounds.size() - 1);
        try {
            parameters = deviceDoubles(3);
            points = deviceDoubles(static_cast<long long>(pairPoints.size()));
            KORVU_RUNTIME(cudaMalloc, reinterpret_cast<void**>(&jobs), pairJobs.size() * sizeof(int));
            KORVU_RUNTIME(cudaMalloc, reinterpret_cast<void**>(&sliceBegin), bounds.size() * sizeof(int));
            result = deviceDoubles(sums);
            sum1 = deviceDoubles(sums);
            sum2 = deviceDoubles(sums);
            sum3 = deviceDoubles(sums);
            sum4 = deviceDoubles(sums);
            const double block[3] = {field.hatZ, field.halfHatZ, field.halfHatC};
            KORVU_RUNTIME(cudaMemcpy, parameters, block, sizeof(block), cudaMemcpyHostToDevice);
            KORVU_RUNTIME(cudaMemcpy, points, pairPoints.data(), pairPoints.size() * sizeof(double),
                          cudaMemcpyHostToDevice);
            KORVU_RUNTIME(cudaMemcpy, jobs, pairJobs.data(), pairJobs.size() * sizeof(int), cudaMemcpyHostToDevice);
            KORVU_RUNTIME(cudaMemcpy, sliceBegin, bounds.data(), bounds.size() * sizeof(int), cudaMemcpyHostToDevice);
        } catch (...) {
            release();
            throw;
        }
    }
    ~PairBuffers() { release(); }
    PairBuffers(const PairBuffers&) = delete;
    PairBuffers& operator=(const PairBuffers&) = delete;

    void release() {
        void** all[9] = {reinterpret_cast<void**>(&parameters), reinterpret_cast<void**>(&points),
                         reinterpret_cast<void**>(&jobs),       reinterpret_cast<void**>(&sliceBegin),
                         reinterpret_cast<void**>(&result),     reinterpret_cast<void**>(&sum1),
                         reinterpret_cast<void**>(&sum2),       reinterpret_cast<void**>(&sum3),
                         reinterpret_cast<void**>(&sum4)};
        for (void** p : all) {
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

BeamView sliceOf(const BeamView& beam, int first, int last) {
    return BeamView{beam.x + first, beam.xAngle + first, beam.y + first, beam.yAngle + first, beam.energy + first,
                    last - first};
}

// The steps over all slices with the model's tables made for the whole beam.
template <typename Field>
void stepsOf(const typename Field::Tables& tables, const BeamView& beam, const std::vector<int>& bounds,
             const FieldBlock& field, const PairMesh& mesh, bool map, const std::vector<CoherenceSums*>& out,
             const ProgressCallback& progress) {
    const int slices = static_cast<int>(out.size());
    const int rows = out[0]->rows, columns = out[0]->columns;
    const long long pairs = static_cast<long long>(rows) * columns;
    std::vector<double> pairPoints(static_cast<std::size_t>(4 * pairs));
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            const ObservationPair p = map ? mapPair(mesh, i, j) : cutPair(mesh, j);
            double* const q = pairPoints.data() + 4 * (static_cast<long long>(i) * columns + j);
            q[0] = p.x1;
            q[1] = p.y1;
            q[2] = p.x2;
            q[3] = p.y2;
        }
    }
    // The pair whose points are those of pair e swapped, where the mesh has
    // one (the centred cuts and maps pair the separation of index k with that
    // of 2 half - k): it takes its fields from pair e, the same fields at the
    // same points with the product formed in its own order of the points, so
    // it has the bits of launches of its own.
    const auto mirrorOf = [&](long long e) -> long long {
        const long long i = e / columns, j = e % columns, h2 = 2LL * mesh.half;
        const long long c2 = map ? 2LL * mesh.columnHalf : h2;  // a map's columns: along y
        if (c2 - j < 0 || c2 - j >= columns || (map && (h2 - i < 0 || h2 - i >= rows))) return -1;
        const long long m = map ? (h2 - i) * columns + (c2 - j) : c2 - j;
        const double* p = pairPoints.data() + 4 * e;
        const double* q = pairPoints.data() + 4 * m;
        const double swapped[4] = {q[2], q[3], q[0], q[1]};
        return m != e && std::memcmp(p, swapped, sizeof swapped) == 0 ? m : -1;
    };
    // The jobs, in the order of the pairs: a pair and the slot of its sums in
    // its batch, and the slot of its mirrored pair (done with it) or -1.
    // A batch of pairs holds at most `batch` slots.
    const long long batch = std::min(pairs, kPairBatch);
    std::vector<int> jobs;
    std::vector<long long> slotPair;           // the pair of every slot, batch after batch
    std::vector<std::size_t> batchBegin{0};    // the first job of every batch, and the end
    std::vector<std::size_t> batchSlots{0};    // the first slot of every batch, and the end
    long long slots = 0;
    for (long long e = 0; e < pairs; ++e) {
        const long long m = mirrorOf(e);
        if (m >= 0 && m < e) continue;  // done with pair m
        if (slots + (m >= 0 ? 2 : 1) > batch) {
            batchBegin.push_back(jobs.size() / 3);
            batchSlots.push_back(slotPair.size());
            slots = 0;
        }
        const int swappedSlot = m >= 0 ? static_cast<int>(slots + 1) : -1;
        jobs.insert(jobs.end(), {static_cast<int>(e), static_cast<int>(slots), swappedSlot});
        slotPair.push_back(e);
        if (m >= 0) slotPair.push_back(m);
        slots += m >= 0 ? 2 : 1;
    }
    batchBegin.push_back(jobs.size() / 3);
    batchSlots.push_back(slotPair.size());

#ifndef KORVU_CUDA
    const host::PairSliceScratchHold scratch;  // the kernel's arrays kept from launch to launch
#endif
    PairBuffers b(field, bounds, pairPoints, jobs, batch);
    const TableBuffer table(tables.values());
    const Field functor = Field::bind(tables, table.values);
    double* const x = const_cast<double*>(beam.x);
    double* const xAngle = const_cast<double*>(beam.xAngle);
    double* const y = const_cast<double*>(beam.y);
    double* const yAngle = const_cast<double*>(beam.yAngle);
    double* const energy = const_cast<double*>(beam.energy);
    // The sums of a batch's slots come back to the host and go to their pairs.
    std::vector<double> back[5];
    for (std::vector<double>& v : back) v.resize(static_cast<std::size_t>(batch));
    const auto flush = [&](std::size_t firstSlot, std::size_t endSlot) {
        const long long used = static_cast<long long>(endSlot - firstSlot);
        for (int s = 0; s < slices; ++s) {
            CoherenceSums& o = *out[s];
            const long long first = s * batch;
            copyToHost(back[0].data(), b.result + first, used);
            copyToHost(back[1].data(), b.sum1 + first, used);
            copyToHost(back[2].data(), b.sum2 + first, used);
            copyToHost(back[3].data(), b.sum3 + first, used);
            copyToHost(back[4].data(), b.sum4 + first, used);
            for (long long k = 0; k < used; ++k) {
                const long long e = slotPair[firstSlot + static_cast<std::size_t>(k)];
                o.mu[e] = back[0][k];
                o.cross[e] = {back[1][k], back[2][k]};
                o.intensity1[e] = back[3][k];
                o.intensity2[e] = back[4][k];
            }
        }
    };
    ProgressReporter reporter(progress, pairs);
    for (std::size_t n = 0; n + 1 < batchBegin.size(); ++n) {
        // The batch's jobs in launches of about equal size, at most
        // kJobsPerLaunch each: how many does not depend on the slices.
        const std::size_t first = batchBegin[n], count = batchBegin[n + 1] - first;
        const std::size_t launches = (count + kJobsPerLaunch - 1) / kJobsPerLaunch;
        for (std::size_t l = 0; l < launches; ++l) {
            const std::size_t j0 = first + count * l / launches, j1 = first + count * (l + 1) / launches;
            const int jobCount = static_cast<int>(j1 - j0);
            const LaunchShape shape{std::min(jobCount * slices, 65535), kPairSumThreads};
            launchKernel("computePairSliceSums", computePairSliceSums<Field>, shape, functor, b.points,
                         b.jobs + 3 * j0, jobCount, b.parameters, x, xAngle, y, yAngle, energy, b.sliceBegin, slices,
                         b.result, b.sum1, b.sum2, b.sum3, b.sum4, batch);
            // The pairs' launch done before they count as done (and before a stop).
            KORVU_RUNTIME(cudaDeviceSynchronize);
            for (std::size_t j = j0; j < j1; ++j) {
                reporter.interruptOrContinue();
                if (jobs[3 * j + 2] >= 0) reporter.interruptOrContinue();
            }
        }
        flush(batchSlots[n], batchSlots[n + 1]);
    }
}

template <typename Field>
void perPairSumsOf(const typename Field::Parameters& parameters, const BeamView& beam, const std::vector<int>& bounds,
                   const FieldBlock& field, const PairMesh& mesh, bool map, const std::vector<CoherenceSums*>& out,
                   const ProgressCallback& progress) {
    std::optional<typename Field::Tables> tables;
    try {
        tables.emplace(Field::tables(parameters, [&] { return reachOf(beam, field, mesh); }));
    } catch (const Error&) {
        if (out.size() == 1) throw;
        // The tables the whole beam asks for are refused, where each slice's
        // own may not be: every slice on its own, with its own tables (the
        // first slice refused gives its error).
        const long long of = static_cast<long long>(out.size());
        const long long pairs = static_cast<long long>(out[0]->rows) * out[0]->columns;
        for (std::size_t s = 0; s < out.size(); ++s) {
            ProgressCallback part;
            if (progress) {
                const long long done = static_cast<long long>(s);
                part = [&progress, done, of, pairs](long long d, long long total) {
                    return progress((done * total + d) * pairs / (of * total), pairs);
                };
            }
            const int n = bounds[s + 1] - bounds[s];
            perPairSumsOf<Field>(parameters, sliceOf(beam, bounds[s], bounds[s + 1]), {0, n}, field, mesh, map,
                                 {out[s]}, part);
        }
        return;
    }
    stepsOf<Field>(*tables, beam, bounds, field, mesh, map, out, progress);
}

}  // namespace

double largestObservationAngle(const PairMesh& mesh) {
    // Every coordinate of a pair is x0 or y0 plus at most |d(k)| <= half |delta|
    // (model/PairMesh.h), or d(k) alone; one step more covers the rounding.
    return std::max(std::fabs(mesh.x0), std::fabs(mesh.y0)) +
           std::max((mesh.half + 1.0) * std::fabs(mesh.delta), (mesh.columnHalf + 1.0) * std::fabs(mesh.columnDelta));
}

double perPairBytes(int particles, int slices, long long pairs) {
    // Device: the points and the jobs of every pair, the moduli and four sums
    // per slice and pair of a batch; host: the points, the jobs and a batch's
    // sums on their way into the result; in the host build the kernel's own
    // arrays for a slice on every thread.
    const double p = static_cast<double>(pairs), batch = static_cast<double>(std::min(pairs, kPairBatch));
    double bytes = 8.0 * (4.0 * p + 1.5 * p + 5.0 * slices * batch) + 8.0 * (4.0 * p + 2.5 * p + 6.0 * batch);
#ifndef KORVU_CUDA
    const int largestSlice = slices > 0 ? (particles + slices - 1) / slices + 1 : particles;
    bytes += 8.0 * host::pairSliceScratch(largestSlice) * hostThreads();
#endif
    return bytes;
}

void perPairSums(const BeamView& beam, const std::vector<int>& sliceBegin, const FieldBlock& field,
                 const PairMesh& mesh, bool map, const std::vector<CoherenceSums*>& out,
                 const ProgressCallback& progress) {
    if (out.empty()) return;
    std::visit(
        [&](const auto& model) {
            using Field = typename std::decay_t<decltype(model)>::Type;
            perPairSumsOf<Field>(model.parameters, beam, sliceBegin, field, mesh, map, out, progress);
        },
        field.model);
}

}  // namespace korvu
