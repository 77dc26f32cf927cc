// The noise-free cross-spectral density by quadrature
// (coherence/QuadratureDensity.h): for lines of the default source up to the
// whole horizontal footprint and for 2D meshes, the time to choose the rule
// and form the operator (a line's bands, a 2D mesh's Kronecker terms), to
// form W whole, and of one product W X of a block of vectors; for the
// EBS-like source's whole beam in 2D (291 x 33 points) the products with
// one vector and with blocks of 64 and 256, on 1 and on all threads.
// Prints figures and the peak memory.
// The EBS-like modes holding 99 % of the intensity, with the share of the
// solve in W's products, are those of the korvu command printed with them.
//   bench_quadrature_modes [columns]   (default 64)
//   bench_quadrature_modes ebs         (the EBS-like 2D products only)
//   bench_quadrature_modes ebs-modes krylov-schur|randomized|automatic
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "coherence/EigenSolvers.h"
#include "coherence/Modes.h"
#include "coherence/QuadratureDensity.h"
#include "common/Error.h"
#include "common/CpuBudget.h"
#include "common/ProgressReporter.h"
#include "model/Parameters.h"
#include "model/ReferenceSources.h"

namespace {

using Complex = std::complex<double>;

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double peakMegabytes() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

void setThreads(int threads) {
#ifdef _OPENMP
    omp_set_num_threads(threads);
#else
    (void)threads;
#endif
}

// Y = W X through the parts, the time of `repeats` products.
double product(const korvu::QuadratureDensity& density, int columns, int repeats) {
    const int n = density.points();
    korvu::ProgressCallback none;
    korvu::ProgressReporter progress(none, 1);
    const korvu::LocalPartSum sum;
    std::vector<Complex> X(static_cast<std::size_t>(n) * columns), Y(X.size());
    for (std::size_t k = 0; k < X.size(); ++k) X[k] = Complex(1.0 + 1e-3 * double(k % 97), 0.5 - 1e-3 * double(k % 89));
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < repeats; ++r)
        sum.sum(density.parts(), Y.size(),
                [&](int k, Complex* out) { density.applyPart(k, X.data(), columns, out, progress); }, Y.data());
    return seconds(start) / repeats;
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
    const double applied = product(density, columns, 1);
    std::printf("%-30s points %6d  level %d  nodes %7d  terms %5d  bands %4d x %4d  operator %7.3f s  form W %7.3f s  "
                "W X (%d columns) %7.3f s  peak RSS %.0f MB\n",
                label, n, density.level(), density.nodes(), density.terms(), density.bandX(), density.bandY(), built,
                formed, columns, applied, peakMegabytes());
    std::fflush(stdout);
}

// The operator with its products timed and counted.
class TimedDensity final : public korvu::DensityOperator {
public:
    explicit TimedDensity(const korvu::DensityOperator& inner) : inner_(inner) {}
    int points() const override { return inner_.points(); }
    int parts() const override { return inner_.parts(); }
    void applyPart(int part, const Complex* X, int columns, Complex* Y, korvu::ProgressReporter& p) const override {
        const auto start = std::chrono::steady_clock::now();
        inner_.applyPart(part, X, columns, Y, p);
        seconds_ += seconds(start);
        if (part == 0) {
            ++products_;
            vectors_ += columns;
        }
    }
    void formPart(int part, Complex* W, korvu::ProgressReporter& p) const override { inner_.formPart(part, W, p); }
    void diagonalPart(int part, double* d, Complex* c) const override { inner_.diagonalPart(part, d, c); }
    bool prefersBlockProducts() const override { return inner_.prefersBlockProducts(); }
    mutable double seconds_ = 0.0;
    mutable long long products_ = 0, vectors_ = 0;

private:
    const korvu::DensityOperator& inner_;
};

// The EBS-like whole beam in 2D: 291 x 7 um by 33 x 50 um (+-4 rms of the
// footprint, 4 points per rms coherence width).
korvu::Inputs ebsMapInputs() {
    korvu::Inputs in = korvu::ebsLikeInputs();
    in.observer.plane = korvu::Plane::Map;
    in.observer.meshX = 291;
    in.observer.pixelX = 7;
    in.observer.meshY = 33;
    in.observer.pixelY = 50;
    return in;
}

// Its quadrature density's build and products.
void runEbs() {
    const korvu::Inputs in = ebsMapInputs();
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const korvu::ModeMesh mesh = korvu::modeMesh(in.observer, d);
    const auto start = std::chrono::steady_clock::now();
    const korvu::QuadratureDensity density(d, mesh);
    const double built = seconds(start);
    std::printf("EBS-like 2D 291 x 7 um by 33 x 50 um: points %d  level %d  nodes %d  parts %d  terms %d  bands %d x %d  "
                "operator %.3f s  peak RSS %.0f MB\n",
                density.points(), density.level(), density.nodes(), density.parts(), density.terms(), density.bandX(),
                density.bandY(), built, peakMegabytes());
    const int threads = korvu::hostThreads();
    for (int t : {1, threads}) {
        setThreads(t);
        for (int columns : {1, 64, 256}) {
            const int repeats = columns == 1 ? 20 : 2;
            const double s = product(density, columns, repeats);
            std::printf("  %2d threads  W X, %3d columns: %8.4f s  (%.2f ms per vector)\n", t, columns, s,
                        1e3 * s / columns);
            std::fflush(stdout);
        }
    }
    setThreads(threads);
    std::printf("  peak RSS %.0f MB\n", peakMegabytes());
}

// The modes holding 99 % of the EBS-like 2D intensity with one solver: the
// whole solve and the share of it in the products of W.
void runEbsModes(korvu::ModesSolver solver) {
    const korvu::Inputs in = ebsMapInputs();
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const korvu::ModeMesh mesh = korvu::modeMesh(in.observer, d);
    auto start = std::chrono::steady_clock::now();
    const korvu::QuadratureDensity density(d, mesh);
    const double built = seconds(start);
    TimedDensity timed(density);
    korvu::ModesSolverOptions options;
    options.count = 0;
    options.solver = solver;
    start = std::chrono::steady_clock::now();
    const korvu::CoherentModes m = korvu::leadingModes(timed, korvu::LocalPartSum(), options);
    const double solved = seconds(start);
    std::printf("the run of: korvu modes --method quadrature --set GAMMA=11741.707101355101 --set K=1.68 "
                "--set PERIOD_NUM=111 --set PERIOD_LEN=18 --set HARMONIC=1 --set SIGMAX=27.2 --set SIGMAXP=5.2 "
                "--set SIGMAY=3.4 --set SIGMAYP=1.4 --set ENERGY_SPREAD=0.00089 --set Z=30 --set PLANE=2D "
                "--set MESH_X=291 --set PIXEL_X=7 --set MESH_Y=33 --set PIXEL_Y=50 --modes auto --solver %s\n",
                korvu::modesSolverName(solver));
    std::printf("EBS-like 2D 291 x 33, %s: operator %.1f s, solve %.1f s (products %.1f s: %lld products, %lld vectors), "
                "%d modes hold 99 %%, eta0 %.6g, largest residual %.2g, peak RSS %.0f MB\n",
                korvu::modesSolverName(solver), built, solved, timed.seconds_, timed.products_, timed.vectors_,
                m.count, m.eigenvalues.front() / m.trace, m.residuals.empty() ? 0.0 : *std::max_element(m.residuals.begin(), m.residuals.end()),
                peakMegabytes());
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc > 1 && std::strcmp(argv[1], "ebs") == 0) {
            runEbs();
            return 0;
        }
        if (argc > 2 && std::strcmp(argv[1], "ebs-modes") == 0) {
            runEbsModes(korvu::modesSolverNamed(argv[2]));
            return 0;
        }
        const int columns = argc > 1 ? std::atoi(argv[1]) : 64;
        run("HOR line 256 x 1 um", korvu::Plane::Horizontal, 256, 1.0, columns, true);
        run("HOR line 2048 x 1 um", korvu::Plane::Horizontal, 2048, 1.0, columns, true);
        run("HOR line 8192 x 1.5 um", korvu::Plane::Horizontal, 8192, 1.5, columns, true);
        // The whole footprint (+-4 rms of about 1.6 mm) at 1 um: about 4 points per rms coherence width.
        run("HOR line 12800 x 1 um (whole)", korvu::Plane::Horizontal, 12800, 1.0, columns, false);
        run("VER line 1024 x 1 um", korvu::Plane::Vertical, 1024, 1.0, columns, true);
        run("2D 32 x 32 x 4 um", korvu::Plane::Map, 32, 4.0, columns, true);
        run("2D 64 x 64 x 4 um", korvu::Plane::Map, 64, 4.0, columns, false);
        run("2D 128 x 128 x 4 um", korvu::Plane::Map, 128, 4.0, columns, false);
        runEbs();
    } catch (const korvu::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
