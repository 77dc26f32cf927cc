#include "coherence/Coherence.h"

#include <new>

#include "coherence/PerPairSteps.h"
#include "common/CpuFeatures.h"
#include "common/Error.h"
#include "common/MemoryBudget.h"
#ifndef KORVU_CUDA
#include "engine/CoherenceEngine.h"
#endif

namespace korvu {

void CoherenceSums::resize(int r, int c) {
    rows = r;
    columns = c;
    const std::size_t n = static_cast<std::size_t>(r) * static_cast<std::size_t>(c);
    cross.assign(n, {0.0, 0.0});
    intensity1.assign(n, 0.0);
    intensity2.assign(n, 0.0);
    mu.assign(n, 0.0);
}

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
    if (plane == Plane::Map) throw Error("Invalid variable PLANE for function coherence1D", false);
}

void checkCutMeshSize(int size) {
    if (size < 1) throw Error("Invalid variable MESH_SIZE");
}

void checkMapMeshSize(int size) {
    if (size < 1 || size > kMaxMapMeshSize) throw Error("Invalid variable MESH_SIZE");
}

namespace {

// The result arrays and the backend's working storage must fit in what the
// machine can still hold.
void requireWorkingMemory(Backend backend, const BeamView& beam, const PairMesh& mesh, bool map) {
    const long long pairs = map ? static_cast<long long>(mesh.size) * mesh.size : mesh.size;
    double bytes = 0.0;
#ifndef KORVU_CUDA
    if (backend == Backend::Engine) bytes = map ? engine::mapBytes(beam.count, mesh) : engine::cutBytes(beam.count, mesh);
#endif
    if (backend == Backend::PerPair) bytes = perPairBytes(beam.count, pairs);
    requireMemory(bytes, map ? "coherence 2D working memory" : "coherence 1D working memory");
}

CoherenceSums compute(const BeamView& beam, const FieldBlock& field, const PairMesh& mesh, bool map,
                      const CoherenceOptions& options) {
    if (beam.count < 1) throw Error("Invalid variable NMC");
    const Backend backend = resolveBackend(options.backend);
    requireWorkingMemory(backend, beam, mesh, map);
    CoherenceSums out;
    try {
        out.resize(map ? mesh.size : 1, mesh.size);
    } catch (const std::bad_alloc&) {
        throw Error(map ? "Unable to allocate coherence 2D working memory" : "Unable to allocate coherence 1D working memory");
    }
    try {
#ifndef KORVU_CUDA
        if (backend == Backend::Engine) {
            if (map)
                engine::mapSums(beam, field, mesh, out, options.progress);
            else
                engine::cutSums(beam, field, mesh, out, options.progress);
            return out;
        }
#endif
        perPairSums(beam, field, mesh, map, out, options.progress);
    } catch (const std::bad_alloc&) {
        // Host storage the estimate did not foresee (the allocator's own limits).
        throw Error(map ? "Unable to allocate coherence 2D working memory" : "Unable to allocate coherence 1D working memory");
    }
    return out;
}

}  // namespace

CoherenceSums coherenceCut(const BeamView& beam, const FieldBlock& field, const PairMesh& mesh,
                           const CoherenceOptions& options) {
    checkCutPlane(mesh.plane);
    checkCutMeshSize(mesh.size);
    return compute(beam, field, mesh, false, options);
}

CoherenceSums coherenceMap(const BeamView& beam, const FieldBlock& field, const PairMesh& mesh,
                           const CoherenceOptions& options) {
    checkMapMeshSize(mesh.size);
    return compute(beam, field, mesh, true, options);
}

}  // namespace korvu
