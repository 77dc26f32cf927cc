// Scans: 51 points of the default VER cut by quadrature (Z from 20 to 45 m),
// and a slit scan of 20 apertures of the default VER mode mesh beside one
// mode computation of that mesh (the widest aperture), both from the same
// seeded beam. Prints the times and their ratio.
//   bench_scan [nmc]   (default 10^6)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "common/Error.h"
#include "run/Run.h"
#include "scan/Scan.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int nmc = argc > 1 ? std::atoi(argv[1]) : 1000000;
    try {
        korvu::ScanRequest cut;
        cut.run.kind = korvu::RunKind::Cut;
        cut.run.method = korvu::RunMethod::Quadrature;
        cut.over = "Z";
        cut.values = korvu::scanRange(20.0, 45.0, 51);
        auto start = std::chrono::steady_clock::now();
        const korvu::ScanTable cuts = korvu::runScan(cut);
        const double cutTime = seconds(start);
        std::printf("quadrature cut scan: %zu points of the default VER cut (%d pairs)  %.3f s  (%.3f s a point; "
                    "target 10 s)\n",
                    cuts.rows.size(), cut.run.inputs.observer.meshSize, cutTime, cutTime / cuts.rows.size());

        korvu::RunRequest modes;
        modes.kind = korvu::RunKind::Modes;
        modes.beam = korvu::BeamSource::fromSeed(1700000000u);
        modes.inputs.beam.nmc = nmc;
        start = std::chrono::steady_clock::now();
        const korvu::RunResult widest = korvu::run(modes);
        const double modesTime = seconds(start);
        korvu::ScanRequest slit;
        slit.run = modes;
        slit.over = korvu::kSlitKey;
        const double reach = (modes.inputs.observer.meshSize / 2) * modes.inputs.observer.pixelSize;
        slit.values = korvu::scanRange(reach / 20.0, reach, 20);
        start = std::chrono::steady_clock::now();
        const korvu::ScanTable slits = korvu::runScan(slit);
        const double slitTime = seconds(start);
        std::printf("modes of the widest aperture: %d points, nmc %d  %.3f s  (eta0 %.6g)\n", widest.modeMesh->points(),
                    nmc, modesTime, widest.modes.coherentFraction());
        std::printf("slit scan of %zu apertures: %.3f s  = %.3f x the mode computation (target 1.5)  "
                    "(eta0 of the widest %.6g)\n",
                    slits.rows.size(), slitTime, slitTime / modesTime, slits.rows.back()[3]);
    } catch (const korvu::Error& e) {
        std::fprintf(stderr, "bench_scan: %s\n", e.what());
        return 1;
    }
    return 0;
}
