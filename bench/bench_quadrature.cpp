// The noise-free cuts and map by quadrature beside Monte Carlo: the time of
// each by quadrature (tolerance 1e-6), and the time Monte Carlo would need
// for the same accuracy, from its error bars at 10^6 macro-particles (the
// standard error falls as 1/sqrt(N), the time grows as N).
//   bench_quadrature [mapSize]   (default 256)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "beam/BeamGenerator.h"
#include "coherence/Coherence.h"
#include "coherence/ErrorBars.h"
#include "coherence/Quadrature.h"
#include "common/Error.h"

namespace {

double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void run(const char* label, korvu::Plane plane, int meshSize) {
    korvu::Inputs in;
    in.observer.plane = plane;
    in.observer.meshSize = meshSize;
    const bool map = plane == korvu::Plane::Map;
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const korvu::PairMesh mesh = korvu::pairMesh(in.observer, d);
    auto start = std::chrono::steady_clock::now();
    const korvu::CoherenceSums q =
        map ? korvu::coherenceMapQuadrature(d, mesh) : korvu::coherenceCutQuadrature(d, mesh);
    const double quadrature = since(start);

    korvu::PhaseSpace beam(in.beam.nmc);
    start = std::chrono::steady_clock::now();
    korvu::BeamGenerator(1700000000u, 1699999999u).fill(in.beam, d, beam);
    const korvu::FieldBlock field = korvu::fieldBlock(d.hatZ, d.hatC);
    const korvu::CoherenceSums mc =
        map ? korvu::coherenceMap(beam.deviceView(), field, mesh) : korvu::coherenceCut(beam.deviceView(), field, mesh);
    const double monteCarlo = since(start);
    const korvu::CoherenceErrors errors = korvu::coherenceErrors(beam.deviceView(), field, mesh, map);
    const double worst = *std::max_element(errors.mu.begin(), errors.mu.end());
    double deviation = 0.0;
    for (std::size_t e = 0; e < q.size(); ++e) deviation = std::max(deviation, std::abs(q.mu[e] - mc.mu[e]));
    // Particles for a largest standard error of 1e-6, and their time.
    const double factor = (worst / 1e-6) * (worst / 1e-6);
    std::printf("%-22s quadrature %8.3f s | Monte Carlo 10^6: %7.3f s, largest error %.2e, max |MC - quadrature| "
                "%.2e | 1e-6 by Monte Carlo: %.1e particles, about %.1e s (%.0f days)\n",
                label, quadrature, monteCarlo, worst, deviation, factor * in.beam.nmc, factor * monteCarlo,
                factor * monteCarlo / 86400.0);
}

}  // namespace

int main(int argc, char** argv) {
    const int mapSize = argc > 1 ? std::atoi(argv[1]) : 256;
    try {
        run("VER MID_POINT cut", korvu::Plane::Vertical, 256);
        run("HOR MID_POINT cut", korvu::Plane::Horizontal, 256);
        run("2D MID_POINT map", korvu::Plane::Map, mapSize);
    } catch (const korvu::Error& e) {
        std::fprintf(stderr, "bench_quadrature: %s\n", e.what());
        return 1;
    }
    return 0;
}
