// Host backend of the four kernels with nmc = 10^6: each launch beside a plain
// scalar single-thread loop over the same per-element code (so the speed-up
// is a ratio measured in the same run), one whole observation pair as the
// coherence drivers issue it, and the field kernel from 1 to all threads.
//
//   build/bench/bench_kernels            (all figures, then the ratios)
//
// On a machine shared with other busy programs, OpenMP threads spinning at
// the end of each launch take the cores the working threads need; there
// OMP_WAIT_POLICY=passive gives the more telling figures (the CPU column is
// then the work of all threads, not their spinning).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "device/GpuRuntime.h"
#include "device/KORVU_Kernel.h"
#include "field/FarField.h"
#include "device/host/KernelSimd.h"

namespace {

constexpr int kNmc = 1000000;
// What the library appends to the name of a run measured as registered below.
constexpr const char* kSuffix = "/process_time/real_time";

// Device buffers of one pair: phase space, two fields, sums, result.
struct Buffers {
    double* phaseSpace[5];
    double* field[4];  // Re E1, Im E1, Re E2, Im E2
    double* saved[4];  // fields as the field kernel left them
    double* sums;
    double* result;
    double* point1;
    double* point2;
    double* params;

    Buffers() {
        auto alloc = [](double** p, std::size_t n) { KORVU_RUNTIME(cudaMalloc, (void**)p, n * sizeof(double)); };
        std::mt19937_64 gen(42);
        std::normal_distribution<double> normal;
        std::vector<double> host(kNmc);
        for (double*& p : phaseSpace) {
            alloc(&p, kNmc);
            for (double& v : host) v = normal(gen);
            KORVU_RUNTIME(cudaMemcpy, p, host.data(), kNmc * sizeof(double), cudaMemcpyHostToDevice);
        }
        for (double*& p : field) alloc(&p, kNmc);
        for (double*& p : saved) alloc(&p, kNmc);
        alloc(&sums, 4);
        alloc(&result, 1);
        alloc(&point1, 2);
        alloc(&point2, 2);
        alloc(&params, 3);
        const double p1[2] = {0.4, -0.1}, p2[2] = {-0.3, 0.2}, block[3] = {3.1, 1.55, 0.02};
        KORVU_RUNTIME(cudaMemcpy, point1, p1, sizeof p1, cudaMemcpyHostToDevice);
        KORVU_RUNTIME(cudaMemcpy, point2, p2, sizeof p2, cudaMemcpyHostToDevice);
        KORVU_RUNTIME(cudaMemcpy, params, block, sizeof block, cudaMemcpyHostToDevice);
        fields();
        for (int k = 0; k < 4; ++k) std::memcpy(saved[k], field[k], kNmc * sizeof(double));
    }
    void field1() {
        KORVU_LAUNCH(computeElectricField_FarField<korvu::SincField>, korvu::shapeFor(kNmc, 256), korvu::SincField{},
                     point1, field[0], field[1], params, phaseSpace[0], phaseSpace[1], phaseSpace[2], phaseSpace[3],
                     phaseSpace[4], kNmc);
    }
    void fields() {
        field1();
        KORVU_LAUNCH(computeElectricField_FarField<korvu::SincField>, korvu::shapeFor(kNmc, 256), korvu::SincField{},
                     point2, field[2], field[3], params, phaseSpace[0], phaseSpace[1], phaseSpace[2], phaseSpace[3],
                     phaseSpace[4], kNmc);
    }
    void restore(int k) { std::memcpy(field[k], saved[k], kNmc * sizeof(double)); }
};

Buffers& buffers() {
    static Buffers b;
    return b;
}

// --- field kernel ----------------------------------------------------------

void FieldLaunch(benchmark::State& state) {
    Buffers& b = buffers();
    for (auto _ : state) b.field1();
    benchmark::DoNotOptimize(b.field[0][kNmc / 2]);
}

void FieldScalarLoop(benchmark::State& state) {
    Buffers& b = buffers();
    double** ps = b.phaseSpace;
    for (auto _ : state)
        for (int i = 0; i < kNmc; ++i)
            korvu::farFieldElement(b.point1[0], b.point1[1], b.params[0], b.params[1], b.params[2], ps[0][i],
                                   ps[1][i], ps[2][i], ps[3][i], ps[4][i], b.field[0][i], b.field[1][i]);
    benchmark::DoNotOptimize(b.field[0][kNmc / 2]);
}

void FieldThreads(benchmark::State& state) {
    Buffers& b = buffers();
    const int previous = omp_get_max_threads();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    for (auto _ : state) b.field1();
    omp_set_num_threads(previous);
}

// --- coherence kernel (in place: inputs restored outside the timing) --------

void CoherenceLaunch(benchmark::State& state) {
    Buffers& b = buffers();
    for (auto _ : state) {
        state.PauseTiming();
        for (int k = 0; k < 4; ++k) b.restore(k);
        state.ResumeTiming();
        KORVU_LAUNCH(computeSpectralDegreeOfCoherence, korvu::shapeFor(kNmc, 256), b.field[0], b.field[1],
                     b.field[2], b.field[3], kNmc);
    }
}

void CoherenceScalarLoop(benchmark::State& state) {
    Buffers& b = buffers();
    for (auto _ : state) {
        state.PauseTiming();
        for (int k = 0; k < 4; ++k) b.restore(k);
        state.ResumeTiming();
        for (int i = 0; i < kNmc; ++i) {
            const korvu::CoherenceTerms t =
                korvu::coherenceElement(b.field[0][i], b.field[1][i], b.field[2][i], b.field[3][i]);
            b.field[0][i] = t.crossReal;
            b.field[1][i] = t.crossImag;
            b.field[2][i] = t.intensity1;
            b.field[3][i] = t.intensity2;
        }
    }
}

// --- sum kernel (consumes its input: restored outside the timing) -----------

void SumLaunch(benchmark::State& state) {
    Buffers& b = buffers();
    for (auto _ : state) {
        state.PauseTiming();
        b.restore(0);
        state.ResumeTiming();
        KORVU_LAUNCH(computeSum, korvu::LaunchShape{1, 1024}, b.field[0], b.sums, kNmc);
    }
}

void SumScalarLoop(benchmark::State& state) {
    Buffers& b = buffers();
    double* v = b.field[0];
    for (auto _ : state) {
        state.PauseTiming();
        b.restore(0);
        state.ResumeTiming();
        for (int n = kNmc; n >= 2; n /= 2) {
            const int h = n / 2;
            for (int j = 0; j < h; ++j) v[j] = v[j] + v[j + h];
            if (n % 2 != 0) v[h - 1] = v[h - 1] + v[n - 1];
        }
        b.sums[0] = v[0];
    }
    benchmark::DoNotOptimize(b.sums[0]);
}

// --- modulus kernel ---------------------------------------------------------

void ModulusLaunch(benchmark::State& state) {
    Buffers& b = buffers();
    for (auto _ : state) KORVU_LAUNCH(computeModulusSDC, korvu::LaunchShape{1, 1}, b.result, b.sums, b.sums + 1,
                                      b.sums + 2, b.sums + 3);
}

void ModulusScalar(benchmark::State& state) {
    Buffers& b = buffers();
    for (auto _ : state) {
        b.result[0] = korvu::modulusSDC(b.sums[0], b.sums[1], b.sums[2], b.sums[3]);
        benchmark::DoNotOptimize(b.result[0]);
    }
}

// --- one whole pair, as the coherence drivers issue it ------------------------

void Pair(benchmark::State& state) {
    Buffers& b = buffers();
    const korvu::LaunchShape shape = korvu::shapeFor(kNmc, 256);
    for (auto _ : state) {
        b.fields();
        KORVU_RUNTIME(cudaDeviceSynchronize);
        KORVU_LAUNCH(computeSpectralDegreeOfCoherence, shape, b.field[0], b.field[1], b.field[2], b.field[3], kNmc);
        KORVU_RUNTIME(cudaDeviceSynchronize);
        for (int k = 0; k < 4; ++k) KORVU_LAUNCH(computeSum, korvu::LaunchShape{1, 1024}, b.field[k], b.sums + k, kNmc);
        KORVU_RUNTIME(cudaDeviceSynchronize);
        KORVU_LAUNCH(computeModulusSDC, korvu::LaunchShape{1, 1}, b.result, b.sums, b.sums + 1, b.sums + 2,
                     b.sums + 3);
    }
    benchmark::DoNotOptimize(b.result[0]);
}

// Keeps the wall-clock time per iteration of every run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds, cpuSeconds;
    std::vector<std::string> order;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            if (!seconds.count(r.benchmark_name())) order.push_back(r.benchmark_name());
            seconds[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
            cpuSeconds[r.benchmark_name()] = r.cpu_accumulated_time / static_cast<double>(r.iterations);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int all = omp_get_max_threads();
    auto reg = [](const char* name, void (*fn)(benchmark::State&)) {
        return benchmark::RegisterBenchmark(name, fn)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MeasureProcessCPUTime();
    };
    reg("field/launch", FieldLaunch);
    reg("field/scalar_loop", FieldScalarLoop);
    reg("coherence/launch", CoherenceLaunch);
    reg("coherence/scalar_loop", CoherenceScalarLoop);
    reg("sum/launch", SumLaunch);
    reg("sum/scalar_loop", SumScalarLoop);
    reg("modulus/launch", ModulusLaunch)->Unit(benchmark::kNanosecond);
    reg("modulus/scalar", ModulusScalar)->Unit(benchmark::kNanosecond);
    reg("pair", Pair);
    auto* threads = reg("field/threads", FieldThreads);
    for (int t = 1; t < all; t *= 2) threads->Arg(t);
    threads->Arg(all);

    benchmark::Initialize(&argc, argv);
    buffers();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto& s = reporter.seconds;
    std::printf("\nnmc = %d, %d threads, vector path: %s\n", kNmc, all, korvu::host::simdName());
    for (const char* k : {"field", "coherence", "sum"}) {
        const std::string launch = std::string(k) + "/launch" + kSuffix, scalar = std::string(k) + "/scalar_loop" + kSuffix;
        if (s.count(launch) && s.count(scalar))
            std::printf("%-10s launch %8.3f ms   scalar single-thread loop %8.3f ms   ratio %6.1fx\n", k,
                        s[launch] * 1e3, s[scalar] * 1e3, s[scalar] / s[launch]);
    }
    if (s.count(std::string("pair") + kSuffix)) std::printf("one pair   %8.3f ms\n", s[std::string("pair") + kSuffix] * 1e3);
    // The CPU time of all threads together is the work of a launch; on a busy
    // machine it tells what the launch would take spread over idle cores.
    std::printf("\nCPU time of all threads per launch (if spread evenly over %d idle cores):\n", all);
    for (const char* name : {"field/launch", "coherence/launch", "sum/launch", "pair"}) {
        const std::string k = name + std::string(kSuffix);
        if (s.count(k))
            std::printf("%-18s %8.3f ms  (%7.3f ms)\n", name, reporter.cpuSeconds[k] * 1e3,
                        reporter.cpuSeconds[k] * 1e3 / all);
    }
    const std::string one = std::string("field/threads/1") + kSuffix;
    if (s.count(one))
        for (const std::string& name : reporter.order)
            if (name.rfind("field/threads/", 0) == 0)
                std::printf("%-18s %8.3f ms   speed-up %5.1fx\n", name.substr(0, name.size() - std::strlen(kSuffix)).c_str(),
                            s[name] * 1e3, s[one] / s[name]);
    benchmark::Shutdown();
    return 0;
}
