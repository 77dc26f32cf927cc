// The cost of the planar field model beside the sinc one on the per-pair
// path: the default cut (VER, 256 pairs, 10^6 macro-particles) and a small
// map, each the best of `repeats` runs; one launch of each field kernel over
// the 10^6 macro-particles (best of 20), and the table of the factor alone.
//   bench_planar [repeats] [mapSize]   (defaults 3 and 16)
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "beam/BeamGenerator.h"
#include "coherence/Coherence.h"
#include "common/Error.h"
#include "device/KORVU_Kernel.h"
#include "field/PlanarFactor.h"

namespace {

double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

struct Timing {
    double seconds;
    korvu::CoherenceSums sums;
};

Timing best(int repeats, const korvu::BeamView& beam, const korvu::FieldBlock& field, const korvu::PairMesh& mesh,
            bool map) {
    korvu::CoherenceOptions options;
    options.backend = korvu::Backend::PerPair;
    Timing t{1e300, {}};
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        t.sums = map ? korvu::coherenceMap(beam, field, mesh, options)
                     : korvu::coherenceCut(beam, field, mesh, options);
        t.seconds = std::min(t.seconds, since(start));
    }
    return t;
}

void run(const char* label, korvu::Plane plane, int meshSize, int repeats) {
    korvu::Inputs in;
    in.observer.plane = plane;
    in.observer.meshSize = meshSize;
    const bool map = plane == korvu::Plane::Map;
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const korvu::PairMesh mesh = korvu::pairMesh(in.observer, d);
    korvu::PhaseSpace beam(in.beam.nmc);
    korvu::BeamGenerator(1700000000u, 1699999999u).fill(in.beam, d, beam);
    const korvu::FieldBlock sincField = korvu::fieldBlock(d.hatZ, d.hatC);
    const korvu::FieldBlock planarField =
        korvu::fieldBlock(d.hatZ, d.hatC, korvu::fieldModel<korvu::PlanarField>(korvu::planarUndulator(in, d)));
    const korvu::BeamView view = beam.deviceView();
    const Timing sinc = best(repeats, view, sincField, mesh, map);
    const Timing planar = best(repeats, view, planarField, mesh, map);
    double change = 0.0;
    for (std::size_t e = 0; e < sinc.sums.size(); ++e)
        change = std::max(change, std::abs(planar.sums.mu[e] - sinc.sums.mu[e]));
    // The pair of zero separation: both points at the centre.
    const std::size_t centre = map ? static_cast<std::size_t>(mesh.half) * mesh.size + mesh.half : mesh.half;
    std::printf("%-18s %6zu pairs: sinc %7.3f s, planar %7.3f s (x %.2f); largest |mu| change %.4f, intensity at "
                "the centre x %.4f\n",
                label, sinc.sums.size(), sinc.seconds, planar.seconds, planar.seconds / sinc.seconds, change,
                planar.sums.intensity1[centre] / sinc.sums.intensity1[centre]);
}

// The table a default beam's slice asks for, and one for the whole beam.
void table(int repeats) {
    korvu::Inputs in;
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    korvu::PhaseSpace beam(in.beam.nmc);
    korvu::BeamGenerator(1700000000u, 1699999999u).fill(in.beam, d, beam);
    korvu::RelativeAngleReach reach;
    const korvu::BeamView v = beam.hostView();
    const auto scan = std::chrono::steady_clock::now();
    korvu::widenReach(reach, v.x, v.xAngle, v.y, v.yAngle, v.count, d.hatZ, 0.0, 0.0);
    const double scanned = since(scan);
    const korvu::PlanarUndulator u = korvu::planarUndulator(in, d);
    double seconds = 1e300;
    int cellsX = 0, cellsY = 0;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const korvu::PlanarFactorTable t(u, reach);
        seconds = std::min(seconds, since(start));
        cellsX = t.cellsX();
        cellsY = t.cellsY();
    }
    std::printf("table of the default beam: reach gamma theta %.3f x %.3f, %d x %d cells, %.2f ms (scan of 10^6 "
                "particles %.2f ms)\n",
                reach.x * u.gammaAngle, reach.y * u.gammaAngle, cellsX, cellsY, seconds * 1e3, scanned * 1e3);

    // One field launch of each kernel (the host backend) at a point off axis.
    const korvu::PlanarFactorTable t(u, reach);
    const korvu::PlanarField planarFunctor = korvu::PlanarField::bind(t, t.values().data());
    double point[2] = {0.05, -0.02};
    double parameters[3] = {d.hatZ, d.hatZ / 2.0, d.hatC / 2.0};
    std::vector<double> re(v.count), im(v.count);
    double* c[5];
    for (int k = 0; k < 5; ++k) c[k] = beam.column(k);
    double sinc = 1e300, planar = 1e300;
    for (int r = 0; r < 20; ++r) {
        auto start = std::chrono::steady_clock::now();
        computeElectricField_FarField(korvu::SincField{}, point, re.data(), im.data(), parameters, c[0], c[1], c[2],
                                      c[3], c[4], v.count);
        sinc = std::min(sinc, since(start));
        start = std::chrono::steady_clock::now();
        computeElectricField_FarField(planarFunctor, point, re.data(), im.data(), parameters, c[0], c[1], c[2], c[3],
                                      c[4], v.count);
        planar = std::min(planar, since(start));
    }
    std::printf("one field launch, 10^6 particles: sinc %.2f ms, planar %.2f ms (x %.2f)\n", sinc * 1e3,
                planar * 1e3, planar / sinc);
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int mapSize = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;
    try {
        table(repeats);
        run("default VER cut", korvu::Plane::Vertical, 256, repeats);
        run("default HOR cut", korvu::Plane::Horizontal, 256, repeats);
        run("2D MID_POINT map", korvu::Plane::Map, mapSize, repeats);
    } catch (const korvu::Error& e) {
        std::fprintf(stderr, "bench_planar: %s\n", e.what());
        return 1;
    }
    return 0;
}
