// The three eigen-solvers of the modes on the same problems at the same
// tolerance of the stopping rule: a matrix-given cross-spectral density
// (coherence/MatrixDensity.h) with a Gaussian-Schell-like spectrum
// lambda_k = q^k, q such that the requested modes hold 99 % of the trace,
// or a nearly flat one, in 32 parts as the beam's slices (each a share of
// one matrix held once). Prints per solver the time, the
// products with W (vectors), the iterations, the largest residual and the
// peak resident memory the solve adds to the matrix held (VmHWM, reset
// before the solve, less the resident memory before it).
//
// A product with a matrix-given W costs points^2 per vector; a product with
// the Monte Carlo W costs the fields of every particle at every point per
// product, whatever its number of vectors, so the solvers that use few
// products of many vectors (randomized) gain there over those of many
// products of one vector (krylov-schur): the figures here are the solvers'
// own costs; the real W's are the integrator's (bench_modes).
//
//   bench_eigensolvers [--max-points N] [--tolerance T] [--solvers dense,randomized,krylov-schur]
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "coherence/EigenSolvers.h"
#include "coherence/MatrixDensity.h"
#include "common/Error.h"

namespace {

using Complex = std::complex<double>;

// W in `parts` parts W_k = w_k W (w_k = (k + 1) / sum), one matrix held:
// the cost of a product is that of 32 slices, the memory that of one W.
class ScaledParts final : public korvu::DensityOperator {
public:
    ScaledParts(const korvu::MatrixDensity& w, int parts) : w_(w), weights_(static_cast<std::size_t>(parts)) {
        const double sum = 0.5 * parts * (parts + 1.0);
        for (int k = 0; k < parts; ++k) weights_[std::size_t(k)] = (k + 1.0) / sum;
    }
    int points() const override { return w_.points(); }
    int parts() const override { return static_cast<int>(weights_.size()); }
    void applyPart(int part, const Complex* X, int columns, Complex* Y,
                   korvu::ProgressReporter& progress) const override {
        w_.applyPart(0, X, columns, Y, progress);
        scale(part, Y, static_cast<std::size_t>(points()) * columns);
    }
    void formPart(int part, Complex* W, korvu::ProgressReporter& progress) const override {
        w_.formPart(0, W, progress);
        scale(part, W, static_cast<std::size_t>(points()) * points());
    }
    void diagonalPart(int part, double* d, Complex* c) const override {
        w_.diagonalPart(0, d, c);
        for (int p = 0; p < points(); ++p) d[p] *= weights_[std::size_t(part)];
        scale(part, c, static_cast<std::size_t>(points()));
    }

private:
    void scale(int part, Complex* a, std::size_t size) const {
        for (std::size_t i = 0; i < size; ++i) a[i] *= weights_[std::size_t(part)];
    }
    const korvu::MatrixDensity& w_;
    std::vector<double> weights_;
};

// Counts the vectors W is applied to.
class Counted final : public korvu::DensityOperator {
public:
    explicit Counted(const korvu::DensityOperator& w) : w_(w) {}
    int points() const override { return w_.points(); }
    int parts() const override { return w_.parts(); }
    void applyPart(int part, const Complex* X, int columns, Complex* Y,
                   korvu::ProgressReporter& progress) const override {
        if (part == 0) vectors += columns;
        w_.applyPart(part, X, columns, Y, progress);
    }
    void formPart(int part, Complex* W, korvu::ProgressReporter& progress) const override {
        w_.formPart(part, W, progress);
    }
    void diagonalPart(int part, double* d, Complex* c) const override { w_.diagonalPart(part, d, c); }
    mutable long long vectors = 0;

private:
    const korvu::DensityOperator& w_;
};

// Freed memory back to the system first, so that the peak counts the solve's own.
void resetPeakMemory() {
    malloc_trim(0);
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// VmHWM (the peak) or VmRSS (now) of this process, MB.
double megabytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
    return 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    int maxPoints = 8192;
    double tolerance = 1e-6;
    std::string solvers = "dense,randomized,krylov-schur";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--max-points")) maxPoints = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--tolerance")) tolerance = std::atof(argv[i + 1]);
        if (!std::strcmp(argv[i], "--solvers")) solvers = argv[i + 1];
    }
    std::printf("# points modes spectrum solver seconds vectors iterations largest_residual solver_peak_MB (its estimate)\n");
    for (int n = 512; n <= maxPoints; n *= 2) {
        for (int modes : {10, 100, 1000})
          for (const bool flat : {false, true}) {
            if (modes > n / 4) continue;
            // Geometric: q^modes = 0.01, the modes hold 99 % of the trace,
            // the rank 3 modes + 64 (the rest below 1e-6 lambda_0 left out).
            // Nearly flat: lambda_k = 1 / (1 + 0.01 k) over min(points, 4
            // modes + 200), the hard case of the subspace iteration.
            const double q = std::pow(0.01, 1.0 / modes);
            const int rank = std::min(n, flat ? 4 * modes + 200 : 3 * modes + 64);
            std::vector<double> values(static_cast<std::size_t>(rank));
            for (int k = 0; k < rank; ++k) values[std::size_t(k)] = flat ? 1.0 / (1.0 + 0.01 * k) : std::pow(q, k);
            const korvu::MatrixDensity whole(n, {korvu::matrixWithSpectrum(n, values, 1u)}, n / 2);
            const ScaledParts density(whole, 32);
            for (korvu::ModesSolver solver :
                 {korvu::ModesSolver::Dense, korvu::ModesSolver::Randomized, korvu::ModesSolver::KrylovSchur}) {
                const std::string name = korvu::modesSolverName(solver);
                if (solvers.find(name) == std::string::npos) continue;
                if (solver == korvu::ModesSolver::KrylovSchur && !korvu::krylovSchurAvailable()) continue;
                Counted counted(density);
                korvu::ModesSolverOptions options;
                options.count = modes;
                options.solver = solver;
                options.tolerance = tolerance;
                resetPeakMemory();
                const double before = megabytes("VmRSS:");
                const auto start = std::chrono::steady_clock::now();
                try {
                    const korvu::CoherentModes m = korvu::leadingModes(counted, korvu::LocalPartSum(), options);
                    const double seconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    double largest = 0.0;
                    for (double r : m.residuals) largest = std::max(largest, r);
                    std::printf("%6d %5d %-6s %-13s %9.3f %8lld %5d %10.2e %9.0f (%.0f)\n", n, modes,
                                flat ? "flat" : "geom", name.c_str(), seconds,
                                counted.vectors, m.iterations, largest, megabytes("VmHWM:") - before,
                                korvu::solverMemory(solver, n, modes, density.parts()) / 1048576.0);
                } catch (const korvu::Error& e) {
                    std::printf("%6d %5d %-6s %-13s %s\n", n, modes, flat ? "flat" : "geom", name.c_str(), e.what());
                }
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
