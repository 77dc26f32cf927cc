// The noise-free cross-spectral density of the default source by quadrature
// (coherence/QuadratureDensity.h): for lines up to the whole horizontal
// footprint and for 2D meshes, the time to choose the rule and form the
// operator (a line's bands), to form W whole, and of one product W X of a
// block of vectors. Prints figures and the peak memory.
//   bench_quadrature_modes [columns]   (default 64)
#include <sys/resource.h>

#include <chrono>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "coherence/Modes.h"
#include "coherence/QuadratureDensity.h"
#include "common/Error.h"
#include "common/ProgressReporter.h"
#include "model/Parameters.h"

namespace {

using Complex = std::complex<double>;

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void run(const char* label, korvu::Plane plane, int size, double pixel, int columns, bool form) {
    korvu::Inputs in;
    in.observer.plane = plane;
    in.observer.meshSize = size;
    in.observer.pixelSize = pixel;
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const korvu::ModeMesh mesh = korvu::modeMesh(in.observer, d);
    auto start = std::chrono::steady_clock::now();
    const korvu::QuadratureDensity density(d, mesh);
    const double built = seconds(start);
    const int n = density.points();
    korvu::ProgressCallback none;
    korvu::ProgressReporter progress(none, 1);
    const korvu::LocalPartSum sum;
    double formed = -1.0;
    if (form) {
        std::vector<Complex> W(static_cast<std::size_t>(n) * n);
        start = std::chrono::steady_clock::now();
        sum.sum(density.parts(), W.size(), [&](int k, Complex* out) { density.formPart(k, out, progress); }, W.data());
        formed = seconds(start);
    }
    std::vector<Complex> X(static_cast<std::size_t>(n) * columns, Complex(1.0, 0.5)), Y(X.size());
    start = std::chrono::steady_clock::now();
    sum.sum(density.parts(), Y.size(),
            [&](int k, Complex* out) { density.applyPart(k, X.data(), columns, out, progress); }, Y.data());
    const double applied = seconds(start);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%-30s points %6d  level %d  nodes %7d  terms %5d  bands %4d x %4d  operator %7.3f s  form W %7.3f s  "
                "W X (%d columns) %7.3f s  peak RSS %.0f MB\n",
                label, n, density.level(), density.nodes(), density.terms(), density.bandX(), density.bandY(), built, formed, columns,
                applied, usage.ru_maxrss / 1024.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int columns = argc > 1 ? std::atoi(argv[1]) : 64;
    try {
        run("HOR line 256 x 1 um", korvu::Plane::Horizontal, 256, 1.0, columns, true);
        run("HOR line 2048 x 1 um", korvu::Plane::Horizontal, 2048, 1.0, columns, true);
        run("HOR line 8192 x 1.5 um", korvu::Plane::Horizontal, 8192, 1.5, columns, true);
        // The whole footprint (+-4 rms of about 1.6 mm) at 1 um: about 4 points per rms coherence width.
        run("HOR line 12800 x 1 um (whole)", korvu::Plane::Horizontal, 12800, 1.0, columns, false);
        run("VER line 1024 x 1 um", korvu::Plane::Vertical, 1024, 1.0, columns, true);
        run("2D 32 x 32 x 4 um", korvu::Plane::Map, 32, 4.0, columns, true);
        run("2D 64 x 64 x 4 um", korvu::Plane::Map, 64, 4.0, columns, false);
        run("2D 128 x 128 x 4 um", korvu::Plane::Map, 128, 4.0, columns, false);
    } catch (const korvu::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
