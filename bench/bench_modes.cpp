// Coherent modes of the default beam: the HOR line of the default mesh and a
// 2D mesh, with the beam sampled as the programs sample it. Prints the time
// of each stage and the peak memory.
//   bench_modes [nmc [gridSize]]   (defaults 10^6 and 64)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "beam/BeamGenerator.h"
#include "coherence/Modes.h"
#include "common/Error.h"
#include "model/Parameters.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void run(const char* label, korvu::Inputs in) {
    const auto start = std::chrono::steady_clock::now();
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    korvu::PhaseSpace beam(in.beam.nmc);
    korvu::BeamGenerator(1700000000u, 1699999999u).fill(in.beam, d, beam);
    const double sampled = seconds(start);
    const korvu::ModeMesh mesh = korvu::modeMesh(in.observer, d);
    const auto modesStart = std::chrono::steady_clock::now();
    const korvu::CoherentModes m = korvu::coherentModes(beam.hostView(), korvu::fieldBlock(d.hatZ, d.hatC), mesh, 10);
    const double modes = seconds(modesStart);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%-28s points %5d  nmc %8d  method %-10s  sample %.3f s  modes %.3f s  total %.3f s  "
                "eta0 %.6g  peak RSS %.0f MB\n",
                label, mesh.points(), in.beam.nmc, m.method.c_str(), sampled, modes, seconds(start),
                m.coherentFraction(), usage.ru_maxrss / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    const int nmc = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int grid = argc > 2 ? std::atoi(argv[2]) : 64;
    try {
        korvu::Inputs line;
        line.beam.nmc = nmc;
        line.observer.plane = korvu::Plane::Horizontal;
        run("HOR line, default mesh", line);
        korvu::Inputs map = line;
        map.observer.plane = korvu::Plane::Map;
        map.observer.meshSize = grid;
        map.observer.pixelSize = 256.0 / grid;
        run("2D mesh", map);
    } catch (const korvu::Error& e) {
        std::fprintf(stderr, "bench_modes: %s\n", e.what());
        return 1;
    }
    return 0;
}
