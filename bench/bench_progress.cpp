// Cost of Progress::update, called once per observation pair: with standard
// error not a terminal (one branch) and on a pseudo-terminal (a clock read
// per call, a redraw four times a second).
#include <benchmark/benchmark.h>
#include <pty.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>

#include "console/Progress.h"

static void BM_UpdateStderrNotTerminal(benchmark::State& state) {
    korvu::Progress progress(1LL << 62);
    long long done = 0;
    for (auto _ : state) {
        progress.update(++done);
        benchmark::DoNotOptimize(done);
    }
    progress.finish();
}
BENCHMARK(BM_UpdateStderrNotTerminal);

// Standard error is moved onto a pseudo-terminal for the run and put back.
static void BM_UpdateStderrTerminal(benchmark::State& state) {
    static int master = -1;
    static int slave = -1;
    if (master < 0 && ::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0)
        ::fcntl(master, F_SETFL, O_NONBLOCK);
    if (master < 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    std::fflush(stderr);
    const int savedStderr = ::dup(STDERR_FILENO);
    ::dup2(slave, STDERR_FILENO);
    {
        korvu::Progress progress(1LL << 62);
        long long done = 0;
        for (auto _ : state) {
            progress.update(++done);
            benchmark::DoNotOptimize(done);
        }
        progress.finish();
    }
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    char sink[4096];
    while (::read(master, sink, sizeof sink) > 0) {
    }
}
BENCHMARK(BM_UpdateStderrTerminal);

BENCHMARK_MAIN();
