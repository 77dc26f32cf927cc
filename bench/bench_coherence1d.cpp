// coherence1D with the default configuration (one million macro-particles,
// 256 pairs along the horizontal cut) on the per-pair path: wall time of a
// whole call, console lines of the operations silenced.
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>

#include "KORVU_Class.h"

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

void BM_Coherence1D_Defaults(benchmark::State& state) {
    QuietConsole quiet;
    Simulation* s = new Simulation();
    s->seed1 = 1u;
    s->seed2 = 2u;
    s->allocatePhaseSpace();
    s->allocateCoherence1D();
    s->fillPhaseSpace();
    s->movePhaseSpaceToGPU();
    for (auto _ : state) {
        s->coherence1D();
        benchmark::DoNotOptimize(s->coherence1DValues[s->meshSize / 2]);
    }
    state.counters["pairs"] = s->meshSize;
    state.counters["nmc"] = s->nmc;
    // Seconds per pair (printed with a unit prefix, e.g. 5.2ms).
    state.counters["time_per_pair"] = benchmark::Counter(
        s->meshSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    s->freePhaseSpace();
    s->freeCoherence1D();
    delete s;
}
BENCHMARK(BM_Coherence1D_Defaults)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
