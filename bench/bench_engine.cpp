// The host coherence engine beside the per-pair steps, in the same run, for
// the defaults (10^6 macro-particles, meshSize 256): every 1D cut, the 2D map
// with both reference points, the HOR/VER line grids, the per-pair 2D figure
// from a few rows scaled to all, the peak memory of the 2D map and the thread
// scaling of the engine.
//
//   build/bench/bench_engine            (prints every figure)
#include <benchmark/benchmark.h>
#include <omp.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <vector>

#include "CoherencePairs.h"
#include "KORVU_Class.h"
#include "Progress.h"
#include "host/engine/CoherenceEngine.h"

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

struct Run {
    Simulation& s;
    korvu::ReducedMesh mesh() const {
        return korvu::reducedMesh(s.meshSize, s.pixelSize, s.z, s.scalingAngular, s.x0, s.y0);
    }
    void engine(bool twoD, std::vector<double>& values) const {
        const korvu::ReducedMesh m = mesh();
        const korvu::engine::Mesh em =
            korvu::engine::meshOf(s.meshSize, m.delta, m.x0, m.y0, s.plane, s.referencePoint);
        const korvu::engine::FieldBlock field{s.hatZ, s.hatZ / 2.0, s.hatC / 2.0};
        values.resize(twoD ? s.meshSize * s.meshSize : s.meshSize);
        if (twoD)
            korvu::engine::coherence2D(korvu::engine::beamOf(s.devicePhaseSpace, s.nmc), field, em, values.data());
        else
            korvu::engine::coherence1D(korvu::engine::beamOf(s.devicePhaseSpace, s.nmc), field, em, values.data());
    }
    // The per-pair steps for the first `count` pairs of the pair table (row
    // by row), as one row of `count` pairs.
    void perPair(bool twoD, int count, std::vector<double>& values) const {
        const int n = s.meshSize;
        const korvu::ReducedMesh m = mesh();
        std::vector<double> t[4];
        for (int e = 0; e < count; ++e) {
            const int i = twoD ? e / n : 0, j = twoD ? e % n : e;
            const double di = (i - m.h) * m.delta, dj = (j - m.h) * m.delta;
            double p[4];
            if (twoD)
                korvu::placePair2D(s.plane, s.referencePoint, di, dj, m.x0, m.y0, p[0], p[2], p[1], p[3]);
            else
                korvu::placePair1D(s.plane, s.referencePoint, dj, m.x0, m.y0, p[0], p[2], p[1], p[3]);
            for (int c = 0; c < 4; ++c) t[c].push_back(p[c]);
        }
        double* rows[4] = {t[0].data(), t[1].data(), t[2].data(), t[3].data()};
        values.resize(count);
        korvu::PairBuffers buffers = korvu::allocatePairBuffers(s.hatZ, s.hatC, s.nmc, count);
        korvu::Progress progress(count);
        korvu::runPairsOnDevice(buffers, s.devicePhaseSpace, s.nmc, 1, count, &rows[0], &rows[1], &rows[2],
                                &rows[3], values.data(), progress);
        korvu::freePairBuffers(buffers);
    }
};

double maxDifference(const std::vector<double>& a, const std::vector<double>& b, std::size_t count) {
    double worst = 0;
    for (std::size_t e = 0; e < count; ++e) worst = std::max(worst, std::fabs(a[e] - b[e]));
    return worst;
}

}  // namespace

// Optional argument: how many pairs of each mode the per-pair steps run
// (default: all 1D pairs and two rows of the 2D table); their time is scaled
// to all pairs.
int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::ostringstream quiet;
    std::streambuf* console = std::cout.rdbuf(quiet.rdbuf());
    Simulation s;  // defaults: 10^6 macro-particles, meshSize 256
    s.allocatePhaseSpace();
    s.fillPhaseSpace();
    s.movePhaseSpaceToGPU();
    std::cout.rdbuf(console);
    const long baseKb = peakKilobytes();
    const int threads = omp_get_max_threads();
    std::printf("nmc %d, meshSize %d, %d threads\n\n", s.nmc, s.meshSize, threads);
    Run run{s};
    const int limit = argc > 1 ? std::atoi(argv[1]) : 0;
    const int pairs1D = limit > 0 ? std::min(limit, s.meshSize) : s.meshSize;
    const int pairs2D = limit > 0 ? std::min(limit, s.meshSize * s.meshSize) : 2 * s.meshSize;
    std::vector<double> a, b;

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
            const double tp = seconds([&] { run.perPair(false, pairs1D, b); }) * s.meshSize / pairs1D;
            std::printf("%-3s %-9s        %8.3f  %12.3f  %6.1f  %.2e\n", plane, reference, te, tp, tp / te,
                        maxDifference(a, b, b.size()));
        }

    std::printf("\ncoherence2D          engine [s]  per-pair [s, %d pairs scaled]  ratio   max |diff| (those pairs)\n",
                pairs2D);
    for (const char* plane : {"2D", "HOR", "VER"})
        for (const char* reference : {"MID_POINT", "OBS_POINT"}) {
            if (plane[0] != '2' && reference[0] == 'O') continue;  // the lines ignore the reference point
            s.setPlane(plane);
            s.setReferencePoint(reference);
            const double te = seconds([&] { run.engine(true, a); });
            const double tp =
                seconds([&] { run.perPair(true, pairs2D, b); }) * s.meshSize * s.meshSize / pairs2D;
            std::printf("%-3s %-9s        %8.3f  %12.1f                  %6.0f  %.2e\n", plane,
                        plane[0] == '2' ? reference : "", te, tp, tp / te, maxDifference(a, b, b.size()));
        }
    s.setX0(20.0);
    s.setPlane("HOR");
    const double te = seconds([&] { run.engine(true, a); });
    std::printf("HOR x0 = 20 um      %8.3f   (two lines)\n", te);
    s.setX0(0.0);

    std::printf("\nthread scaling, engine, 2D MID_POINT map and HOR line grid, nmc 10^5 [s]\n");
    std::printf("threads   2D map   speed-up   HOR     speed-up\n");
    s.nmc = 100000;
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
    s.nmc = 1000000;
    quiet.str("");
    std::cout.rdbuf(quiet.rdbuf());
    s.freePhaseSpace();
    std::cout.rdbuf(console);
    return 0;
}
