// coherence1D with the default configuration (one million macro-particles,
// 256 pairs along the default vertical cut): wall time of a whole call
// through the driver (the backend Automatic selects in this build on this
// CPU), and of the same 256 pairs on the per-pair device steps (copies,
// launches and synchronisations of every pair). Console lines of the
// operations are silenced.
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>

#include "KORVU_Class.h"
#include "coherence/Coherence.h"
#include "model/PairMesh.h"
#include "console/Progress.h"
#include "field/FieldBlock.h"
#include "model/Inputs.h"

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
    state.SetLabel(korvu::resolveBackend(korvu::Backend::Automatic) == korvu::Backend::Engine ? "host engine"
                                                                                              : "per-pair path");
    for (auto _ : state) {
        s->coherence1D();
        benchmark::DoNotOptimize(s->coherence1DValues[s->meshSize / 2]);
    }
    addCounters(state, *s);
    release(s);
}
BENCHMARK(BM_Coherence1D_Defaults)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The pairs of the default cut through the per-pair device steps, with the
// progress display and the working storage set up once per call as the
// driver does.
void BM_Coherence1D_PerPairPath(benchmark::State& state) {
    QuietConsole quiet;
    Simulation* s = defaultRun();
    const korvu::BeamView beam = korvu::beamView(s->devicePhaseSpace, s->nmc);
    const korvu::FieldBlock field = korvu::fieldBlock(s->hatZ, s->hatC);
    const korvu::PairMesh mesh =
        korvu::pairMesh(korvu::planeFromWord(s->plane), korvu::referencePointFromWord(s->referencePoint), s->meshSize,
                        s->pixelSize, s->z, s->scalingAngular, s->x0, s->y0);
    for (auto _ : state) {
        korvu::Progress progress(s->meshSize);
        korvu::CoherenceOptions options;
        options.backend = korvu::Backend::PerPair;
        options.progress = [&progress](long long done, long long) {
            progress.update(done);
            return true;
        };
        const korvu::CoherenceSums sums = korvu::coherenceCut(beam, field, mesh, options);
        progress.finish();
        benchmark::DoNotOptimize(sums.mu[s->meshSize / 2]);
    }
    addCounters(state, *s);
    release(s);
}
BENCHMARK(BM_Coherence1D_PerPairPath)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
