// coherence1D with the default configuration (one million macro-particles,
// 256 pairs along the horizontal cut): wall time of a whole call through the
// driver (the path this build selects), and of the same 256 pairs on the
// per-pair device path (copies, launches and synchronisations of every pair).
// Console lines of the operations are silenced.
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>
#include <vector>

#include "CoherencePairs.h"
#include "KORVU_Class.h"
#include "Progress.h"

namespace {

// Silences std::cout for its lifetime.
class QuietConsole {
public:
    QuietConsole() : previous_(std::cout.rdbuf(sink_.rdbuf())) {}
    ~QuietConsole() { std::cout.rdbuf(previous_); }

private:
    std::ostringstream sink_;
    std::streambuf* previous_;
};

// The default run up to the phase space on the device, with fixed seeds.
Simulation* defaultRun() {
    Simulation* s = new Simulation();
    s->seed1 = 1u;
    s->seed2 = 2u;
    s->allocatePhaseSpace();
    s->allocateCoherence1D();
    s->fillPhaseSpace();
    s->movePhaseSpaceToGPU();
    return s;
}

void release(Simulation* s) {
    s->freePhaseSpace();
    s->freeCoherence1D();
    delete s;
}

void addCounters(benchmark::State& state, const Simulation& s) {
    state.counters["pairs"] = s.meshSize;
    state.counters["nmc"] = s.nmc;
    // Seconds per pair (printed with a unit prefix, e.g. 5.2ms).
    state.counters["time_per_pair"] =
        benchmark::Counter(s.meshSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Coherence1D_Defaults(benchmark::State& state) {
    QuietConsole quiet;
    Simulation* s = defaultRun();
#ifdef KORVU_HOST_ENGINE
    state.SetLabel("host engine");
#else
    state.SetLabel("per-pair path");
#endif
    for (auto _ : state) {
        s->coherence1D();
        benchmark::DoNotOptimize(s->coherence1DValues[s->meshSize / 2]);
    }
    addCounters(state, *s);
    release(s);
}
BENCHMARK(BM_Coherence1D_Defaults)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The 1D pairs of the default cut through the per-pair device path, buffers
// set up once per call as the driver does.
void BM_Coherence1D_PerPairPath(benchmark::State& state) {
    QuietConsole quiet;
    Simulation* s = defaultRun();
    const int n = s->meshSize;
    const korvu::ReducedMesh mesh = korvu::reducedMesh(n, s->pixelSize, s->z, s->scalingAngular, s->x0, s->y0);
    std::vector<double> tx1(n), tx2(n), ty1(n), ty2(n), result(n);
    for (int i = 0; i < n; ++i)
        korvu::placePair1D(s->plane, s->referencePoint, static_cast<double>(i - mesh.h) * mesh.delta, mesh.x0,
                           mesh.y0, tx1[i], tx2[i], ty1[i], ty2[i]);
    double* rows[4] = {tx1.data(), ty1.data(), tx2.data(), ty2.data()};
    for (auto _ : state) {
        korvu::PairBuffers buffers = korvu::allocatePairBuffers(s->hatZ, s->hatC, s->nmc, n);
        korvu::Progress progress(n);
        korvu::runPairsOnDevice(buffers, s->devicePhaseSpace, s->nmc, 1, n, &rows[0], &rows[1], &rows[2], &rows[3],
                                result.data(), progress);
        progress.finish();
        korvu::freePairBuffers(buffers);
        benchmark::DoNotOptimize(result[n / 2]);
    }
    addCounters(state, *s);
    release(s);
}
BENCHMARK(BM_Coherence1D_PerPairPath)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
