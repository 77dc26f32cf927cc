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
// A second table (--cheap) takes W = H D H, H = I - 2 u u^H a reflection and
// D the same spectra, on 12800 points (the whole line of the default source):
// a product costs a few passes over the vectors, as the quadrature's banded
// line does, so the figures are the solvers' own dense work (the
// orthonormalisation of the block or the basis, the Rayleigh-Ritz step),
// with 100 modes (both iterative solvers) and 1000 (Krylov-Schur).
//
//   bench_eigensolvers [--max-points N] [--tolerance T] [--solvers dense,randomized,krylov-schur] [--cheap]
#include <malloc.h>

#include <algorithm>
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

// W = H D H (H = I - 2 u u^H, u a fixed unit vector, D real diagonal): the
// spectrum of D, products of a few passes over the vectors. One part.
class ReflectedDiagonal final : public korvu::DensityOperator {
public:
    ReflectedDiagonal(int points, const std::vector<double>& values)
        : d_(static_cast<std::size_t>(points), 0.0), u_(static_cast<std::size_t>(points)) {
        std::copy(values.begin(), values.begin() + std::min<std::size_t>(values.size(), d_.size()), d_.begin());
        double norm = 0.0;
        for (int p = 0; p < points; ++p) {
            u_[std::size_t(p)] = Complex(std::cos(0.37 * p) + 1.5, std::sin(1.3 * p));
            norm += std::norm(u_[std::size_t(p)]);
        }
        for (Complex& x : u_) x /= std::sqrt(norm);
    }
    int points() const override { return static_cast<int>(u_.size()); }
    int parts() const override { return 1; }
    void applyPart(int, const Complex* X, int columns, Complex* Y, korvu::ProgressReporter&) const override {
        const std::size_t n = u_.size(), c = static_cast<std::size_t>(columns);
        std::copy(X, X + n * c, Y);
        reflect(Y, c);
        for (std::size_t p = 0; p < n; ++p)
            for (std::size_t k = 0; k < c; ++k) Y[p * c + k] *= d_[p];
        reflect(Y, c);
    }
    void formPart(int, Complex*, korvu::ProgressReporter&) const override {}
    // W_ij = D_i delta_ij + u_i conj(u_j) (4 s - 2 D_i - 2 D_j), s = sum_l D_l |u_l|^2.
    void diagonalPart(int, double* diagonal, Complex* centre) const override {
        const std::size_t n = u_.size(), m = n / 2;
        double s = 0.0;
        for (std::size_t l = 0; l < n; ++l) s += d_[l] * std::norm(u_[l]);
        for (std::size_t i = 0; i < n; ++i) {
            diagonal[i] = d_[i] + std::norm(u_[i]) * (4.0 * s - 4.0 * d_[i]);
            centre[i] = (i == m ? Complex(d_[i], 0.0) : Complex(0.0, 0.0)) +
                        u_[i] * std::conj(u_[m]) * (4.0 * s - 2.0 * d_[i] - 2.0 * d_[m]);
        }
    }

private:
    void reflect(Complex* Z, std::size_t c) const {
        std::vector<Complex> h(c, Complex(0.0, 0.0));
        for (std::size_t p = 0; p < u_.size(); ++p)
            for (std::size_t k = 0; k < c; ++k) h[k] += std::conj(u_[p]) * Z[p * c + k];
        for (std::size_t p = 0; p < u_.size(); ++p)
            for (std::size_t k = 0; k < c; ++k) Z[p * c + k] -= 2.0 * u_[p] * h[k];
    }
    std::vector<double> d_;
    std::vector<Complex> u_;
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

// One solve of `density` for `modes` modes, printed as one line of the table.
void solveAndPrint(const korvu::DensityOperator& density, int modes, bool flat, korvu::ModesSolver solver,
                   double tolerance) {
    const std::string name = korvu::modesSolverName(solver);
    const int n = density.points();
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
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double largest = 0.0;
        for (double r : m.residuals) largest = std::max(largest, r);
        std::printf("%6d %5d %-6s %-13s %9.3f %8lld %5d %10.2e %9.0f (%.0f)\n", n, modes, flat ? "flat" : "geom",
                    name.c_str(), seconds, counted.vectors, m.iterations, largest, megabytes("VmHWM:") - before,
                    korvu::solverMemory(solver, n, modes, density.parts()) / 1048576.0);
    } catch (const korvu::Error& e) {
        std::printf("%6d %5d %-6s %-13s %s\n", n, modes, flat ? "flat" : "geom", name.c_str(), e.what());
    }
    std::fflush(stdout);
}

bool wanted(const std::string& solvers, korvu::ModesSolver solver) {
    if (solver == korvu::ModesSolver::KrylovSchur && !korvu::krylovSchurAvailable()) return false;
    return solvers.find(korvu::modesSolverName(solver)) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    int maxPoints = 8192;
    double tolerance = 1e-6;
    bool cheap = false;
    std::string solvers = "dense,randomized,krylov-schur";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--cheap")) cheap = true;
        if (i + 1 >= argc) continue;
        if (!std::strcmp(argv[i], "--max-points")) maxPoints = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--tolerance")) tolerance = std::atof(argv[i + 1]);
        if (!std::strcmp(argv[i], "--solvers")) solvers = argv[i + 1];
    }
    std::printf("# points modes spectrum solver seconds vectors iterations largest_residual solver_peak_MB (its estimate)\n");
    const auto spectrumOf = [](int n, int modes, bool flat) {
        // Geometric: q^modes = 0.01, the modes hold 99 % of the trace,
        // the rank 3 modes + 64 (the rest below 1e-6 lambda_0 left out).
        // Nearly flat: lambda_k = 1 / (1 + 0.01 k) over min(points, 4
        // modes + 200), the hard case of the subspace iteration.
        const double q = std::pow(0.01, 1.0 / modes);
        const int rank = std::min(n, flat ? 4 * modes + 200 : 3 * modes + 64);
        std::vector<double> values(static_cast<std::size_t>(rank));
        for (int k = 0; k < rank; ++k) values[std::size_t(k)] = flat ? 1.0 / (1.0 + 0.01 * k) : std::pow(q, k);
        return values;
    };
    if (cheap) {
        std::printf("# W = H D H on 12800 points: products cost a few passes over the vectors\n");
        const int n = 12800;
        for (int modes : {100, 1000})
            for (const bool flat : {false, true}) {
                const ReflectedDiagonal density(n, spectrumOf(n, modes, flat));
                for (korvu::ModesSolver solver : {korvu::ModesSolver::Randomized, korvu::ModesSolver::KrylovSchur}) {
                    if (!wanted(solvers, solver)) continue;
                    if (modes > 100 && solver == korvu::ModesSolver::Randomized) continue;
                    solveAndPrint(density, modes, flat, solver, tolerance);
                }
            }
        return 0;
    }
    for (int n = 512; n <= maxPoints; n *= 2) {
        for (int modes : {10, 100, 1000})
            for (const bool flat : {false, true}) {
                if (modes > n / 4) continue;
                const korvu::MatrixDensity whole(n, {korvu::matrixWithSpectrum(n, spectrumOf(n, modes, flat), 1u)},
                                                 n / 2);
                const ScaledParts density(whole, 32);
                for (korvu::ModesSolver solver :
                     {korvu::ModesSolver::Dense, korvu::ModesSolver::Randomized, korvu::ModesSolver::KrylovSchur})
                    if (wanted(solvers, solver)) solveAndPrint(density, modes, flat, solver, tolerance);
            }
    }
    return 0;
}
