// The planar field model beside the sinc one in the host engine: the default
// VER and HOR cuts (256 pairs) and the default 2D map (256 x 256, centred),
// 10^6 macro-particles unless given, each the best of `repeats` runs, with
// the ratio planar / sinc and, for the map, the rank of the separated factor.
//   bench_planar_engine [repeats] [nmc]   (defaults 3 and 10^6)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "beam/BeamGenerator.h"
#include "coherence/Coherence.h"
#include "coherence/PerPairSteps.h"
#include "engine/PlanarFactors.h"
#include "field/PlanarFactor.h"

namespace {

double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double best(int repeats, const korvu::BeamView& beam, const korvu::FieldBlock& field, const korvu::PairMesh& mesh,
            bool map) {
    korvu::CoherenceOptions options;
    options.backend = korvu::Backend::Engine;
    double seconds = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        if (map)
            korvu::coherenceMap(beam, field, mesh, options);
        else
            korvu::coherenceCut(beam, field, mesh, options);
        seconds = std::min(seconds, since(start));
    }
    return seconds;
}

void run(const char* label, korvu::Plane plane, int repeats, int nmc) {
    korvu::Inputs in;
    in.observer.plane = plane;
    in.beam.nmc = nmc;
    const bool map = plane == korvu::Plane::Map;
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const korvu::PairMesh mesh = korvu::pairMesh(in.observer, d);
    korvu::PhaseSpace beam(in.beam.nmc);
    korvu::BeamGenerator(1700000000u, 1699999999u).fill(in.beam, d, beam);
    const korvu::PlanarUndulator undulator = korvu::planarUndulator(in, d);
    const korvu::FieldBlock sincField = korvu::fieldBlock(d.hatZ, d.hatC);
    const korvu::FieldBlock planarField =
        korvu::fieldBlock(d.hatZ, d.hatC, korvu::fieldModel<korvu::PlanarField>(undulator));
    const korvu::BeamView view = beam.deviceView();
    const double sinc = best(repeats, view, sincField, mesh, map);
    const double planar = best(repeats, view, planarField, mesh, map);
    std::printf("%-26s sinc %8.4f s   planar %8.4f s   planar / sinc %5.2f", label, sinc, planar, planar / sinc);
    if (map) {
        // The separated factor of the whole beam's table.
        korvu::RelativeAngleReach reach;
        const double theta = korvu::largestObservationAngle(mesh);
        korvu::widenReach(reach, view.x, view.xAngle, view.y, view.yAngle, view.count, d.hatZ, theta, theta);
        const korvu::engine::SeparatedFactor f =
            korvu::engine::separateFactor(korvu::PlanarFactorTable(undulator, reach));
        std::printf("   factor rank %d, residual %.2g", f.rank, f.residual);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int nmc = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000000;
    if (!korvu::engineAvailable()) {
        std::printf("this CPU does not run the host engine\n");
        return 0;
    }
    std::printf("host engine, %d macro-particles, best of %d\n", nmc, repeats);
    run("cut VER MID_POINT 256", korvu::Plane::Vertical, repeats, nmc);
    run("cut HOR MID_POINT 256", korvu::Plane::Horizontal, repeats, nmc);
    run("map 2D MID_POINT 256 x 256", korvu::Plane::Map, repeats, nmc);
    return 0;
}
