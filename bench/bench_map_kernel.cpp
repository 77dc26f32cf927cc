// The centred 2D map's pair loop on one core, in core clock cycles per
// four-particle group and pair, beside the issue limit counted for it
// (docs/host-engine.md): the loop alone on tables that stay in the core's
// caches, then the whole map (tables, loop, sums of the lanes) of the default
// mesh on one thread, for each vector form this CPU runs, in the sinc field
// and in the planar one (its factor's share: planar minus sinc).
//
//   build/bench/bench_map_kernel [nmc [rank]]   (nmc of the whole map, default 20000;
//                                                 terms of the loop alone's factor, default 6)
//
// The clock: the time-stamp counter (constant rate) read around each
// measurement, and the core's cycles per tick measured beside it by a chain
// of dependent integer additions, one cycle each on every x86-64 core.
#include <omp.h>
#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "KORVU_Class.h"
#include "beam/PhaseSpace.h"
#include "coherence/Coherence.h"
#include "engine/PairGridSums.h"
#include "field/FieldBlock.h"
#include "field/PlanarFactor.h"
#include "model/PairMesh.h"

namespace {

std::uint64_t ticks() {
    unsigned int core;
    return __rdtscp(&core);
}

// Core cycles per tick of the time-stamp counter: n dependent additions.
double cyclesPerTick(long n = 400000000) {
    long x = 0;
    const std::uint64_t start = ticks();
    for (long i = 0; i < n; i += 8)
        asm volatile(
            "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
            "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
            : "+r"(x));
    return static_cast<double>(n) / static_cast<double>(ticks() - start);
}

// Ticks per second of the counter, against the steady clock.
double ticksPerSecond() {
    const auto t0 = std::chrono::steady_clock::now();
    const std::uint64_t k0 = ticks();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::uint64_t k1 = ticks();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return static_cast<double>(k1 - k0) / s;
}

struct Form {
    korvu::engine::MapLoops loops;
    const char* name;
    int lanes;
    double limit;  // counted issue limit, cycles per four-particle group and pair
};

// docs/host-engine.md counts them for this CPU (AMD family 26, Zen 5).
const Form kForms[] = {
    {korvu::engine::MapLoops::Avx2, "AVX2 (4 lanes)", 4, 8.6},
    {korvu::engine::MapLoops::Avx512, "AVX-512 (8 lanes)", 8, 4.0},
};

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int nmc = argc > 1 ? std::atoi(argv[1]) : 20000;
    // The default map's separated factor has 6 terms.
    const int rank = argc > 2 ? std::max(1, std::min(8, std::atoi(argv[2]))) : 6;
    omp_set_num_threads(1);
    const double perTick = cyclesPerTick();
    const double tickRate = ticksPerSecond();
    std::printf("time-stamp counter %.3f GHz, core %.3f cycles per tick (%.3f GHz) on this core\n", tickRate / 1e9,
                perTick, perTick * tickRate / 1e9);

    // The loop alone: 24 row tables x 24 column tables of one tile, as a task
    // of the map holds them, many passes.
    const int rows = 24, columns = 24, passes = 2;
    std::printf("\nthe loop alone (%d x %d tables of one tile, %d passes; planar: %d terms)\n", rows, columns,
                passes, rank);
    std::printf("%-20s %14s %14s %10s %14s %10s\n", "form", "sinc cycles/gp", "limit", "of limit",
                "planar cycles", "planar/sinc");
    for (const Form& f : kForms) {
        if (!korvu::engine::mapLoopsAvailable(f.loops)) {
            std::printf("%-20s not on this CPU\n", f.name);
            continue;
        }
        // Each pass: rows x columns passes over 32 four-particle groups, two pairs each.
        const double groupPairs = static_cast<double>(passes) * rows * columns * 32 * 2;
        // The best of many short runs: the least disturbed by other work.
        const auto best = [&](int terms) {
            const std::uint64_t fewest =
                korvu::engine::mirroredPairLoopTicks(f.loops, terms, rows, columns, passes, 400, ticks);
            return static_cast<double>(fewest) * perTick / groupPairs;
        };
        const double sinc = best(0), planar = best(rank);
        std::printf("%-20s %14.2f %14.2f %9.0f %% %14.2f %10.2f\n", f.name, sinc, f.limit, 100.0 * f.limit / sinc,
                    planar, planar / sinc);
    }

    // The whole default map on one thread.
    Simulation s;
    s.setNmc(nmc);
    s.setPlane("2D");
    s.setReferencePoint("MID_POINT");
    s.computeDerivedParameters();
    s.seed1 = 12345u;
    s.seed2 = 67890u;
    std::printf("\nthe whole map, one thread: PLANE 2D MID_POINT, meshSize %d, nmc %d\n", s.meshSize, nmc);
    std::printf("%-20s %-7s %14s %14s %10s %10s\n", "form", "field", "cycles/gp", "limit", "of limit", "seconds");
    s.allocatePhaseSpace();
    s.fillPhaseSpace();
    s.movePhaseSpaceToGPU();
    const korvu::BeamView beam = korvu::beamView(s.devicePhaseSpace, s.nmc);
    const korvu::FieldBlock sincField = korvu::fieldBlock(s.hatZ, s.hatC);
    const korvu::PlanarUndulator undulator{s.K, s.harmonic, s.gamma * s.scalingAngular * 1e-6};
    const korvu::FieldBlock planarField =
        korvu::fieldBlock(s.hatZ, s.hatC, korvu::fieldModel<korvu::PlanarField>(undulator));
    const korvu::PairMesh mesh =
        korvu::pairMesh(korvu::planeFromWord(s.plane), korvu::referencePointFromWord(s.referencePoint), s.meshSize,
                        s.pixelSize, s.z, s.scalingAngular, s.x0, s.y0);
    korvu::CoherenceOptions options;
    options.backend = korvu::Backend::Engine;
    // The centred map sums rows 0 .. n/2 of the n + 1 column pairs (the others
    // are these with their points swapped).
    const double pairs = static_cast<double>(s.meshSize / 2 + 1) * (s.meshSize + 1);
    // Per field, the moduli of each form (their additions differ in order).
    std::vector<std::vector<double>> mu[2];
    for (const Form& f : kForms) {
        if (!korvu::engine::mapLoopsAvailable(f.loops)) continue;
        korvu::engine::setMapLoops(f.loops);
        double sincSeconds = 0.0;
        for (int planar = 0; planar < 2; ++planar) {
            const korvu::FieldBlock& field = planar ? planarField : sincField;
            double best = 1e300, bestSeconds = 0.0;
            for (int repeat = 0; repeat < 5; ++repeat) {
                const std::uint64_t t0 = ticks();
                const korvu::CoherenceSums sums = korvu::coherenceMap(beam, field, mesh, options);
                const double t = static_cast<double>(ticks() - t0);
                const double perGroupPair = t * perTick / (pairs * (nmc / 4.0));
                if (perGroupPair < best) best = perGroupPair, bestSeconds = t / tickRate;
                if (repeat == 0) mu[planar].push_back(sums.mu);
            }
            std::printf("%-20s %-7s %14.2f %14.2f %9.0f %% %10.3f", f.name, planar ? "planar" : "sinc", best,
                        f.limit, 100.0 * f.limit / best, bestSeconds);
            if (planar)
                std::printf("   planar / sinc %.2f\n", bestSeconds / sincSeconds);
            else
                std::printf("\n"), sincSeconds = bestSeconds;
        }
    }
    // How far apart the two forms' results are.
    for (int planar = 0; planar < 2; ++planar)
        if (mu[planar].size() == 2) {
            double most = 0.0;
            for (std::size_t e = 0; e < mu[planar][0].size(); ++e)
                most = std::max(most, std::fabs(mu[planar][0][e] - mu[planar][1][e]));
            std::printf("largest |mu| difference between the two forms, %s field: %.3g\n",
                        planar ? "planar" : "sinc", most);
        }
    s.freePhaseSpace();
    return 0;
}
