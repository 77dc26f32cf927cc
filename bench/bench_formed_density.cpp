// The Monte Carlo W formed whole (coherence/BeamDensity.h, formedDensity) on
// the EBS-like source's whole-beam 2D mesh (291 x 33 points of 7 x 50 um,
// docs/sources.md): the formation's time, its rate in GFlop/s (8 flops per
// complex multiply-add of the upper triangle, N n (n + 1) / 2 of them), the
// seconds per 10^5 particles, what 10^6 particles would take at that rate,
// and the peak resident memory.
//   bench_formed_density [nmc [meshX meshY]]   (defaults 20000, 291 x 33)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "beam/BeamGenerator.h"
#include "coherence/BeamDensity.h"
#include "common/CpuBudget.h"
#include "common/Error.h"
#include "model/Parameters.h"
#include "model/ReferenceSources.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int nmc = argc > 1 ? std::atoi(argv[1]) : 20000;
    korvu::Inputs in = korvu::ebsLikeInputs();
    in.beam.nmc = nmc;
    in.observer.plane = korvu::Plane::Map;
    in.observer.meshX = argc > 3 ? std::atoi(argv[2]) : 291;
    in.observer.meshY = argc > 3 ? std::atoi(argv[3]) : 33;
    in.observer.pixelX = 7;
    in.observer.pixelY = 50;
    try {
        const korvu::DerivedParameters d = korvu::deriveParameters(in);
        korvu::PhaseSpace beam(nmc);
        korvu::BeamGenerator(1u, 2u).fill(in.beam, d, beam);
        const korvu::ModeMesh mesh = korvu::modeMesh(in.observer, d);
        const korvu::BeamDensity density(beam.hostView(), korvu::fieldBlock(d.hatZ, d.hatC), mesh);
        const auto start = std::chrono::steady_clock::now();
        const std::vector<std::complex<double>> W =
            korvu::formedDensity(density, korvu::LocalPartSum(), korvu::ProgressCallback());
        const double formed = seconds(start);
        const double n = mesh.points();
        const double flops = 8.0 * nmc * n * (n + 1.0) / 2.0;
        struct rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        std::printf("points %.0f  nmc %d  threads %d  bands %zu  formed %.2f s  %.1f GFlop/s  %.2f s per 10^5 "
                    "particles (10^6: %.0f s)  W(0,0) %.6g  peak RSS %.0f MB\n",
                    n, nmc, korvu::hostThreads(),
                    korvu::formedDensityBands(mesh.points(), korvu::kFormedDensityBandTiles).size(), formed,
                    flops / formed / 1e9, formed * 1e5 / nmc, formed * 1e6 / nmc, W[0].real(),
                    usage.ru_maxrss / 1024.0);
    } catch (const korvu::Error& e) {
        std::fprintf(stderr, "bench_formed_density: %s\n", e.what());
        return 1;
    }
    return 0;
}
