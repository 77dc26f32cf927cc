// The per-pair steps (Backend::PerPair, the CUDA build's path and the host
// build's with -DKORVU_HOST_ENGINE=OFF) on the default beam of 10^6
// macro-particles in its 32 slices: wall time of the default VER cut (256
// pairs) and of a 16 x 16 2D map, and the kernel launches of each
// computation counted through the runtime seam, beside those of the same
// computation on a beam of one particle (one slice filled). The launches do
// not grow with the slices: one launch per group of at most 64 jobs (a pair,
// or a pair and its mirrored pair in a centred mesh), for all slices at once
// (the default cut's 129 jobs: 3 launches). Each on the pair terms' vector
// forms (4 and 8 lanes, where the CPU has them) and on one thread and all.
#include <benchmark/benchmark.h>
#include <omp.h>

#include "beam/BeamGenerator.h"
#include "beam/PhaseSpace.h"
#include "coherence/Coherence.h"
#include "device/GpuRuntime.h"
#include "device/host/KernelSimd.h"
#include "field/FieldBlock.h"
#include "model/Inputs.h"
#include "model/PairMesh.h"
#include "model/Parameters.h"

namespace {

struct Computation {
    korvu::Inputs in;
    korvu::DerivedParameters d;
    korvu::PhaseSpace beam;
    korvu::FieldBlock field;
    korvu::PairMesh mesh;

    Computation(int nmc, korvu::Plane plane, int meshSize) : beam(nmc) {
        in.beam.nmc = nmc;
        in.observer.plane = plane;
        in.observer.meshSize = meshSize;
        d = korvu::deriveParameters(in);
        korvu::BeamGenerator(1u, 2u).fill(in.beam, d, beam);
        field = korvu::fieldBlock(d.hatZ, d.hatC);
        mesh = korvu::pairMesh(in.observer, d);
    }

    korvu::CoherenceSums run() {
        korvu::CoherenceOptions options;
        options.backend = korvu::Backend::PerPair;
        const korvu::BeamView view = beam.deviceView();
        return in.observer.plane == korvu::Plane::Map ? korvu::coherenceMap(view, field, mesh, options)
                                                      : korvu::coherenceCut(view, field, mesh, options);
    }

    // The launches of one run.
    double launches() {
        const unsigned long long before = korvu::host::launchCount();
        run();
        return static_cast<double>(korvu::host::launchCount() - before);
    }
};

// state.range(0): the vector form (korvu::host::SimdForm); state.range(1):
// threads (0: all).
void perPair(benchmark::State& state, korvu::Plane plane, int meshSize) {
    const auto form = static_cast<korvu::host::SimdForm>(state.range(0));
    if (!korvu::host::simdFormAvailable(form)) {
        state.SkipWithError("this CPU does not run this vector form");
        return;
    }
    const korvu::host::SimdFormChoice use(form);
    const int all = omp_get_max_threads();
    const int threads = state.range(1) > 0 ? static_cast<int>(state.range(1)) : all;
    omp_set_num_threads(threads);
    Computation c(1000000, plane, meshSize);
    Computation single(1, plane, meshSize);
    const double pairs = plane == korvu::Plane::Map ? double(meshSize) * meshSize : meshSize;
    double launches = 0.0;
    for (auto _ : state) {
        const unsigned long long before = korvu::host::launchCount();
        const korvu::CoherenceSums sums = c.run();
        launches = static_cast<double>(korvu::host::launchCount() - before);
        benchmark::DoNotOptimize(sums.mu.data());
    }
    state.counters["nmc"] = c.in.beam.nmc;
    state.counters["pairs"] = pairs;
    state.counters["launches"] = launches;
    state.counters["launches_1_slice"] = single.launches();
    state.counters["launches_per_pair"] = launches / pairs;
    state.counters["time_per_pair"] =
        benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["lanes"] = korvu::host::simdLanes();
    state.counters["threads"] = threads;
    omp_set_num_threads(all);
}

// Four and eight lanes, each on all threads and on one.
void forms(benchmark::internal::Benchmark* b) {
    b->ArgNames({"form", "threads"});
    for (korvu::host::SimdForm f : {korvu::host::SimdForm::avx2, korvu::host::SimdForm::avx512})
        for (int threads : {0, 1}) b->Args({static_cast<long>(f), threads});
}

void BM_PerPairCut_DefaultVer(benchmark::State& state) { perPair(state, korvu::Plane::Vertical, 256); }
BENCHMARK(BM_PerPairCut_DefaultVer)->Apply(forms)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_PerPairMap_16x16(benchmark::State& state) { perPair(state, korvu::Plane::Map, 16); }
BENCHMARK(BM_PerPairMap_16x16)->Apply(forms)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
