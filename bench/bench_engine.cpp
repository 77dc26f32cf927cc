// The host coherence engine beside the per-pair steps, in the same run, for
// the defaults (10^6 macro-particles, meshSize 256): every 1D cut, the 2D map
// with both reference points, the HOR/VER line grids, the per-pair 2D figure
// from the central block of the map scaled to all pairs, the peak memory of
// the 2D map and the thread scaling of the engine.
//
//   build/bench/bench_engine [pairs [nmc]]     (prints every figure)
#include <benchmark/benchmark.h>
#include <omp.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <sstream>
#include <vector>

#include "KORVU_Class.h"
#include "beam/PhaseSpace.h"
#include "coherence/Coherence.h"
#include "model/PairMesh.h"
#include "field/FieldBlock.h"
#include "model/Inputs.h"

namespace {

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A computed cut or map: its mesh size per axis and |mu| of its pairs, pair
// (i, j) of a map at i * size + j.
struct Values {
    int size = 0;
    std::vector<double> mu;
};

struct Run {
    Simulation& s;

    // The pairs of the current configuration with `size` points per axis.
    // With the same pixel size, a smaller size gives the central pairs of
    // the full mesh: its index k is index k + s.meshSize/2 - size/2 there.
    korvu::PairMesh mesh(int size) const {
        return korvu::pairMesh(korvu::planeFromWord(s.plane), korvu::referencePointFromWord(s.referencePoint), size,
                               s.pixelSize, s.z, s.scalingAngular, s.x0, s.y0);
    }
    void compute(korvu::Backend backend, bool twoD, int size, Values& values) const {
        korvu::CoherenceOptions options;
        options.backend = backend;
        const korvu::BeamView beam = korvu::beamView(s.devicePhaseSpace, s.nmc);
        const korvu::FieldBlock field = korvu::fieldBlock(s.hatZ, s.hatC);
        korvu::CoherenceSums sums = twoD ? korvu::coherenceMap(beam, field, mesh(size), options)
                                         : korvu::coherenceCut(beam, field, mesh(size), options);
        values.size = size;
        values.mu = std::move(sums.mu);
    }
    // The whole cut or map on the engine.
    void engine(bool twoD, Values& values) const { compute(korvu::Backend::Engine, twoD, s.meshSize, values); }
    // The per-pair steps for the central `size` pairs of the cut, or the
    // central size x size pairs of the map.
    void perPair(bool twoD, int size, Values& values) const {
        compute(korvu::Backend::PerPair, twoD, size, values);
    }
};

// The largest difference between the central part `part` and the same pairs
// of the whole cut or map `whole`.
double maxDifference(const Values& whole, const Values& part, bool twoD) {
    const int offset = whole.size / 2 - part.size / 2;
    double worst = 0;
    for (int i = 0; i < (twoD ? part.size : 1); ++i)
        for (int j = 0; j < part.size; ++j) {
            const std::size_t w = twoD ? static_cast<std::size_t>(i + offset) * whole.size + (j + offset)
                                       : static_cast<std::size_t>(j + offset);
            const std::size_t p = static_cast<std::size_t>(i) * part.size + j;
            worst = std::max(worst, std::fabs(whole.mu[w] - part.mu[p]));
        }
    return worst;
}

int benchmarkMain(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!korvu::engineAvailable()) {
        std::printf("skipped: the host engine does not run on this CPU (it needs AVX2 and FMA)\n");
        return 0;
    }
    std::ostringstream quiet;
    std::streambuf* console = std::cout.rdbuf(quiet.rdbuf());
    Simulation s;  // defaults: 10^6 macro-particles, meshSize 256
    if (argc > 2 && std::atoi(argv[2]) > 0) s.nmc = std::atoi(argv[2]);
    const int nmc = s.nmc;
    s.allocatePhaseSpace();
    s.fillPhaseSpace();
    s.movePhaseSpaceToGPU();
    std::cout.rdbuf(console);
    const long baseKb = peakKilobytes();
    const int threads = omp_get_max_threads();
    std::printf("nmc %d, meshSize %d, %d threads\n\n", s.nmc, s.meshSize, threads);
    Run run{s};
    const int n = s.meshSize;
    const int limit = argc > 1 ? std::atoi(argv[1]) : 0;
    // The per-pair steps run the central pairs1D pairs of each cut and the
    // central side2D x side2D block of each map (about two rows of pairs by
    // default); their time is scaled to all pairs.
    const int pairs1D = limit > 0 ? std::min(limit, n) : n;
    const int wanted2D = limit > 0 ? limit : 2 * n;
    const int side2D = std::max(1, std::min(n, static_cast<int>(std::sqrt(static_cast<double>(wanted2D)))));
    const int pairs2D = side2D * side2D;
    Values a, b;

    // The peak of the engine's 2D map first, before anything else allocates.
    s.setPlane("2D");
    for (const char* reference : {"MID_POINT", "OBS_POINT"}) {
        s.setReferencePoint(reference);
        run.engine(true, a);
    }
    const long mapPeakKb = peakKilobytes();
    std::printf("peak resident memory: %.1f MB with the phase space, %.1f MB after the engine's 2D maps (+%.1f MB)\n\n",
                baseKb / 1024.0, mapPeakKb / 1024.0, (mapPeakKb - baseKb) / 1024.0);

    std::printf("coherence1D          engine [s]  per-pair [s]  ratio   max |diff|\n");
    for (const char* plane : {"HOR", "VER"})
        for (const char* reference : {"MID_POINT", "OBS_POINT"}) {
            s.setPlane(plane);
            s.setReferencePoint(reference);
            const double te = seconds([&] { run.engine(false, a); });
            const double tp = seconds([&] { run.perPair(false, pairs1D, b); }) * n / pairs1D;
            std::printf("%-3s %-9s        %8.3f  %12.3f  %6.1f  %.2e\n", plane, reference, te, tp, tp / te,
                        maxDifference(a, b, false));
        }
    if (pairs1D < n) std::printf("(per-pair: the central %d pairs of each cut, time scaled to %d)\n", pairs1D, n);

    std::printf("\ncoherence2D          engine [s]  per-pair [s, %d pairs scaled]  ratio   max |diff| (those pairs)\n",
                pairs2D);
    for (const char* plane : {"2D", "HOR", "VER"})
        for (const char* reference : {"MID_POINT", "OBS_POINT"}) {
            if (plane[0] != '2' && reference[0] == 'O') continue;  // the lines ignore the reference point
            s.setPlane(plane);
            s.setReferencePoint(reference);
            const double te = seconds([&] { run.engine(true, a); });
            const double tp = seconds([&] { run.perPair(true, side2D, b); }) * n * n / pairs2D;
            std::printf("%-3s %-9s        %8.3f  %12.1f                  %6.0f  %.2e\n", plane,
                        plane[0] == '2' ? reference : "", te, tp, tp / te, maxDifference(a, b, true));
        }
    std::printf("(per-pair: the central %dx%d pairs of each map, time scaled to %d)\n", side2D, side2D, n * n);
    s.setX0(20.0);
    s.setPlane("HOR");
    const double te = seconds([&] { run.engine(true, a); });
    std::printf("HOR x0 = 20 um      %8.3f   (two lines)\n", te);
    s.setX0(0.0);

    const int scalingNmc = std::min(nmc, 100000);
    if (scalingNmc == 100000)
        std::printf("\nthread scaling, engine, 2D MID_POINT map and HOR line grid, nmc 10^5 [s]\n");
    else
        std::printf("\nthread scaling, engine, 2D MID_POINT map and HOR line grid, nmc %d [s]\n", scalingNmc);
    std::printf("threads   2D map   speed-up   HOR     speed-up\n");
    s.nmc = scalingNmc;
    s.setPlane("2D");
    s.setReferencePoint("MID_POINT");
    double first2D = 0, firstHor = 0;
    for (int t = 1;; t = t * 2 < threads ? t * 2 : (t == threads ? 0 : threads)) {
        if (t == 0) break;
        omp_set_num_threads(t);
        s.setPlane("2D");
        const double t2 = seconds([&] { run.engine(true, a); });
        s.setPlane("HOR");
        const double th = seconds([&] { run.engine(true, a); });
        if (t == 1) first2D = t2, firstHor = th;
        std::printf("%7d  %7.3f  %8.1f  %7.3f  %8.1f\n", t, t2, first2D / t2, th, firstHor / th);
    }
    omp_set_num_threads(threads);
    s.nmc = nmc;
    quiet.str("");
    std::cout.rdbuf(quiet.rdbuf());
    s.freePhaseSpace();
    std::cout.rdbuf(console);
    return 0;
}

}  // namespace

// Optional arguments: how many pairs of each mode the per-pair steps run
// (default: all 1D pairs and the central 22 x 22 block of the 2D map, about
// two rows of it; for the map the largest square block of at most that many
// pairs), their time scaled to all pairs; and the number of macro-particles
// instead of the default 10^6 (the thread scaling uses at most 10^5).
int main(int argc, char** argv) {
    try {
        return benchmarkMain(argc, argv);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "bench_engine: %s\n", e.what());
        return 1;
    }
}
