// Phase-space figures: the random fill of 10^6 macro-particles (5 x 10^6
// normal draws) on all threads and on one, and counting plus reading a
// 10^6-record phase-space file.
//   build/bench/bench_phase_space
#include <benchmark/benchmark.h>
#include <unistd.h>

#ifdef _OPENMP
#include <omp.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "KORVU_Class.h"

namespace {

constexpr int kParticles = 1000000;

// Keeps the operations' progress lines out of the benchmark report.
class QuietConsole {
public:
    QuietConsole() : saved_(std::cout.rdbuf(sink_.rdbuf())) {}
    ~QuietConsole() { std::cout.rdbuf(saved_); }

private:
    std::ostringstream sink_;
    std::streambuf* saved_;
};

// A 10^6-record file of the usual form, written once per process.
const std::string& recordFile() {
    static const std::string name = [] {
        char pattern[] = "/tmp/korvu_bench_phase_space_XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) std::abort();
        close(fd);
        std::FILE* file = std::fopen(pattern, "w");
        std::uint32_t state = 12345u;
        auto next = [&state] {
            state = 1664525u * state + 1013904223u;
            return static_cast<double>(state) / 4294967295.0 - 0.5;
        };
        for (int i = 0; i < kParticles; ++i)
            std::fprintf(file, "%.6e %.6e %.6e %.6e %.6e\n", 6e-5 * next(), 4e-5 * next(), 1e-5 * next(),
                         8e-6 * next(), 2e-3 * next());
        std::fclose(file);
        return std::string(pattern);
    }();
    return name;
}

void fillPhaseSpace(benchmark::State& state) {
    QuietConsole quiet;
    Simulation simulation;
    simulation.setNmc(kParticles);
    simulation.allocatePhaseSpace();
    for (auto _ : state) {
        simulation.fillPhaseSpace();
        benchmark::DoNotOptimize(simulation.hostPhaseSpace[4][kParticles - 1]);
    }
    simulation.freePhaseSpace();
    state.counters["draws/s"] = benchmark::Counter(5.0 * kParticles, benchmark::Counter::kIsIterationInvariantRate);
}

// The same fill on one thread: the chunked fill's gain on this machine.
void fillPhaseSpaceOneThread(benchmark::State& state) {
#ifdef _OPENMP
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
#endif
    fillPhaseSpace(state);
#ifdef _OPENMP
    omp_set_num_threads(threads);
#endif
}

void countRecords(benchmark::State& state) {
    QuietConsole quiet;
    Simulation simulation;
    for (auto _ : state) simulation.setNmcFromFile(recordFile().c_str());
    if (simulation.nmc != kParticles) state.SkipWithError("wrong record count");
}

void readRecords(benchmark::State& state) {
    QuietConsole quiet;
    Simulation simulation;
    simulation.setNmc(kParticles);
    simulation.allocatePhaseSpace();
    for (auto _ : state) simulation.fillPhaseSpaceFromFile(recordFile().c_str());
    simulation.freePhaseSpace();
}

// What a file-driven run pays: the count, then the read.
void countAndReadRecords(benchmark::State& state) {
    QuietConsole quiet;
    Simulation simulation;
    simulation.setNmcFromFile(recordFile().c_str());
    simulation.allocatePhaseSpace();
    for (auto _ : state) {
        simulation.setNmcFromFile(recordFile().c_str());
        simulation.fillPhaseSpaceFromFile(recordFile().c_str());
    }
    simulation.freePhaseSpace();
}

}  // namespace

BENCHMARK(fillPhaseSpace)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(fillPhaseSpaceOneThread)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(countRecords)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(readRecords)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(countAndReadRecords)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    recordFile();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(recordFile().c_str());
    return 0;
}
