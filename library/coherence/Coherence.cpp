#include "coherence/Coherence.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#include "coherence/PerPairSteps.h"
#include "common/CpuFeatures.h"
#include "common/Error.h"
#include "common/MemoryBudget.h"
#include "common/ParallelFor.h"
#include "field/FarField.h"
#ifndef KORVU_CUDA
#include "engine/CoherenceEngine.h"
#include "engine/PlanarFactors.h"
#endif

namespace korvu {

bool engineAvailable() {
#ifdef KORVU_CUDA
    return false;
#else
    return cpuHasAvx2();
#endif
}

Backend resolveBackend(Backend requested) {
    switch (requested) {
        case Backend::Engine:
            if (!engineAvailable()) throw Error("The host engine is not available in this build or on this CPU");
            return Backend::Engine;
        case Backend::PerPair: return Backend::PerPair;
        case Backend::Automatic: break;
    }
#ifdef KORVU_HOST_ENGINE
    if (engineAvailable()) return Backend::Engine;
#endif
    return Backend::PerPair;
}

void checkCutPlane(Plane plane) {
    if (plane == Plane::Map) throw Error("Invalid variable PLANE for function coherence1D");
}

void checkCutMeshSize(int size) {
    if (size < 1) throw Error("Invalid variable MESH_SIZE");
}

void checkMapMeshSize(int size) {
    if (size < 1 || size > kMaxMapMeshSize) throw Error("Invalid variable MESH_SIZE");
}

namespace {

std::string workingMemory(bool map) {
    return map ? "coherence 2D working memory" : "coherence 1D working memory";
}

// The backend of a computation. A field model that the engine does not
// compute runs on the per-pair steps (both do; a planar map whose factor does
// not separate falls back below).
Backend backendFor(const CoherenceOptions& options, const FieldModel& model) {
    if (isSeparable(model)) return resolveBackend(options.backend);
    if (options.backend == Backend::Engine) requireSeparable(model);
    return Backend::PerPair;
}

BeamView sliceOf(const BeamView& beam, std::int64_t first, std::int64_t last) {
    return BeamView{beam.x + first, beam.xAngle + first, beam.y + first, beam.yAngle + first, beam.energy + first,
                    static_cast<int>(last - first)};
}

std::vector<CoherenceSums> slices(const BeamView& local, std::int64_t totalCount, int firstSlice, int lastSlice,
                                  const FieldBlock& field, const PairMesh& mesh, bool map,
                                  const CoherenceOptions& options) {
    if (map) {
        checkMapMeshSize(mesh.size);
        checkMapMeshSize(mesh.columns);
    } else {
        checkCutPlane(mesh.plane);
        checkCutMeshSize(mesh.size);
    }
    if (totalCount < 1) throw Error("Invalid variable NMC");
    const Backend backend = backendFor(options, field.model);
    const std::int64_t offset = sliceBegin(totalCount, firstSlice);
    const long long pairs = pairCount(mesh, map);
    // Every slice's sums and the backend's working storage.
    double bytes = 8.0 * 5.0 * static_cast<double>(pairs) * (lastSlice - firstSlice + 1);
#ifndef KORVU_CUDA
    if (backend == Backend::Engine) {
        // The engine's for the largest slice.
        const int largest = static_cast<int>((totalCount + kBeamSlices - 1) / kBeamSlices);
        const BeamView sample = sliceOf(local, 0, std::min<std::int64_t>(largest, local.count));
        bytes += map ? engine::mapBytes(sample.count, mesh, lastSlice - firstSlice)
                     : engine::cutBytes(sample.count, mesh, lastSlice - firstSlice);
    }
#endif
    // The per-pair steps hold the fields of every particle of the local slices.
    if (backend == Backend::PerPair)
        bytes += perPairBytes(static_cast<int>(sliceBegin(totalCount, lastSlice) - offset), lastSlice - firstSlice,
                              pairs);
    requireMemory(bytes, workingMemory(map));
    std::vector<CoherenceSums> out(static_cast<std::size_t>(lastSlice - firstSlice));
    try {
        // Every slice on its own (the same bits as one call per slice), all
        // in one pass of the backend; empty slices keep zero sums.
        std::vector<int> bounds{static_cast<int>(sliceBegin(totalCount, firstSlice) - offset)};
        std::vector<CoherenceSums*> parts;
        for (int s = firstSlice; s < lastSlice; ++s) {
            CoherenceSums& o = out[s - firstSlice];
            o.resize(map ? mesh.size : 1, map ? mesh.columns : mesh.size);
            const int end = static_cast<int>(sliceBegin(totalCount, s + 1) - offset);
            if (end == bounds.back()) continue;
            bounds.push_back(end);
            parts.push_back(&o);
        }
        if (parts.empty()) return out;
        const BeamView all = sliceOf(local, 0, bounds.back());
#ifndef KORVU_CUDA
        if (backend == Backend::Engine) {
            try {
                if (map)
                    engine::mapSums(all, bounds, field, mesh, parts, options.progress);
                else
                    engine::cutSums(all, bounds, field, mesh, parts, options.progress);
                return out;
            } catch (const engine::FactorNotSeparable&) {
                // A planar factor table that does not separate at these
                // angles: the per-pair steps, unless the engine was asked for.
                if (options.backend == Backend::Engine) throw;
                requireMemory(8.0 * 5.0 * static_cast<double>(pairs) * (lastSlice - firstSlice + 1) +
                                  perPairBytes(static_cast<int>(sliceBegin(totalCount, lastSlice) - offset),
                                               lastSlice - firstSlice, pairs),
                              workingMemory(map));
            }
        }
#endif
        perPairSums(all, bounds, field, mesh, map, parts, options.progress);
    } catch (const std::bad_alloc&) {
        // Host storage the estimate did not foresee (the allocator's own limits).
        throw Error("Unable to allocate " + workingMemory(map));
    }
    return out;
}

}  // namespace

std::int64_t sliceBegin(std::int64_t count, int slice) { return count * slice / kBeamSlices; }

CoherenceSums addSlices(const std::vector<CoherenceSums>& slices) {
    CoherenceSums total;
    if (slices.empty()) return total;
    total.resize(slices[0].rows, slices[0].columns);
    // Each element on its own, the slices in order (chunks of elements side by side).
    parallelFor(0, static_cast<std::int64_t>(total.size()), 4096, [&](std::int64_t first, std::int64_t last) {
        for (const CoherenceSums& s : slices)
            for (std::int64_t e = first; e < last; ++e) {
                total.cross[e] += s.cross[e];
                total.intensity1[e] += s.intensity1[e];
                total.intensity2[e] += s.intensity2[e];
            }
        for (std::int64_t e = first; e < last; ++e)
            total.mu[e] = modulusSDC(total.cross[e].real(), total.cross[e].imag(), total.intensity1[e],
                                     total.intensity2[e]);
    });
    return total;
}

std::vector<CoherenceSums> coherenceCutSlices(const BeamView& local, std::int64_t totalCount, int firstSlice,
                                              int lastSlice, const FieldBlock& field, const PairMesh& mesh,
                                              const CoherenceOptions& options) {
    return slices(local, totalCount, firstSlice, lastSlice, field, mesh, false, options);
}

std::vector<CoherenceSums> coherenceMapSlices(const BeamView& local, std::int64_t totalCount, int firstSlice,
                                              int lastSlice, const FieldBlock& field, const PairMesh& mesh,
                                              const CoherenceOptions& options) {
    return slices(local, totalCount, firstSlice, lastSlice, field, mesh, true, options);
}

CoherenceSums coherenceCut(const BeamView& beam, const FieldBlock& field, const PairMesh& mesh,
                           const CoherenceOptions& options) {
    return addSlices(coherenceCutSlices(beam, beam.count, 0, kBeamSlices, field, mesh, options));
}

CoherenceSums coherenceMap(const BeamView& beam, const FieldBlock& field, const PairMesh& mesh,
                           const CoherenceOptions& options) {
    return addSlices(coherenceMapSlices(beam, beam.count, 0, kBeamSlices, field, mesh, options));
}

}  // namespace korvu
