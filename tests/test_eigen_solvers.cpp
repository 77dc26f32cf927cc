// The eigen-solvers of the modes on operators with spectra given exactly
// (W = U diag(values) U^H, split into parts): every solver meets its
// residual bound, finds the given eigenvalues and the eigenvectors of
// LAPACK's full diagonalisation of the same matrix; the count by
// occupation; the messages of bad input.
#include <gtest/gtest.h>

#include <lapacke.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "coherence/EigenSolvers.h"
#include "coherence/MatrixDensity.h"
#include "common/Error.h"

namespace {

using Complex = std::complex<double>;
using korvu::ModesSolver;

std::vector<double> spectrum(int count, double (*value)(int)) {
    std::vector<double> v(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) v[std::size_t(k)] = value(k);
    return v;
}

double fastDecay(int k) { return std::pow(0.5, k); }
double nearlyFlat(int k) { return 1.0 / (1.0 + 0.01 * k); }
double degeneratePairs(int k) { return std::pow(0.7, k / 2); }
double geometric(int k) { return std::pow(0.9, k); }

// Eigenvectors of the full matrix by LAPACK (columns, descending).
std::vector<Complex> lapackVectors(std::vector<Complex> W, int n) {
    std::vector<double> w(static_cast<std::size_t>(n));
    EXPECT_EQ(LAPACKE_zheevd(LAPACK_ROW_MAJOR, 'V', 'U', n, reinterpret_cast<lapack_complex_double*>(W.data()), n,
                             w.data()),
              0);
    std::vector<Complex> V(W.size());
    for (int p = 0; p < n; ++p)
        for (int k = 0; k < n; ++k) V[std::size_t(p) * n + k] = W[std::size_t(p) * n + (n - 1 - k)];
    return V;
}

struct Case {
    const char* name;
    int points;
    std::vector<double> values;  // the spectrum (the rest zero)
    int count;
    int parts;
};

std::vector<Case> cases() {
    return {
        {"fast decay", 160, spectrum(160, fastDecay), 12, 1},
        {"fast decay in 32 parts", 160, spectrum(160, fastDecay), 12, 32},
        {"nearly flat", 300, spectrum(300, nearlyFlat), 10, 5},
        {"nearly flat, more modes", 300, spectrum(300, nearlyFlat), 40, 3},
        {"degenerate pairs", 200, spectrum(200, degeneratePairs), 10, 4},
        {"low rank", 128, spectrum(20, geometric), 8, 2},
    };
}

std::vector<ModesSolver> solvers() {
    std::vector<ModesSolver> s{ModesSolver::Dense, ModesSolver::Randomized};
    if (korvu::krylovSchurAvailable()) s.push_back(ModesSolver::KrylovSchur);
    return s;
}

TEST(EigenSolvers, MeetTheirBoundAndAgreeWithLapack) {
    const double tolerance = 1e-10;
    for (const Case& c : cases()) {
        const std::vector<Complex> W = korvu::matrixWithSpectrum(c.points, c.values, 7u);
        const korvu::MatrixDensity density(c.points, korvu::splitIntoParts(W, c.points, c.parts, 3u), c.points / 2);
        const std::vector<Complex> U = lapackVectors(W, c.points);
        double trace = 0.0;
        for (double v : c.values) trace += v;
        for (ModesSolver solver : solvers()) {
            SCOPED_TRACE(std::string(c.name) + ", " + korvu::modesSolverName(solver));
            korvu::ModesSolverOptions options;
            options.count = c.count;
            options.solver = solver;
            options.tolerance = tolerance;
            const korvu::CoherentModes m = korvu::leadingModes(density, korvu::LocalPartSum(), options);
            ASSERT_EQ(m.count, c.count);
            EXPECT_EQ(m.method, korvu::modesSolverName(solver));
            EXPECT_TRUE(m.converged);
            EXPECT_NEAR(m.trace, trace, 1e-12 * trace);
            ASSERT_EQ(m.residuals.size(), std::size_t(c.count));
            for (int k = 0; k < c.count; ++k) {
                EXPECT_LE(m.residuals[std::size_t(k)], tolerance) << "mode " << k;
                // The eigenvalue error of a Hermitian matrix is at most the residual.
                EXPECT_NEAR(m.eigenvalues[std::size_t(k)], c.values[std::size_t(k)], 2 * tolerance * c.values[0])
                    << "mode " << k;
                EXPECT_NEAR(m.occupations[std::size_t(k)], c.values[std::size_t(k)] / trace, 1e-9) << "mode " << k;
                // The mode within LAPACK's eigenspace of its eigenvalue (a
                // degenerate pair: the pair's plane).
                double inSpace = 0.0;
                for (int j = 0; j < c.points; ++j) {
                    if (std::fabs(c.values[std::size_t(std::min(j, int(c.values.size()) - 1))] -
                                  c.values[std::size_t(k)]) > 1e-12 || j >= int(c.values.size()))
                        continue;
                    Complex dot(0.0, 0.0);
                    for (int p = 0; p < c.points; ++p)
                        dot += std::conj(U[std::size_t(p) * c.points + j]) * m.profiles[std::size_t(k) * c.points + p];
                    inSpace += std::norm(dot);
                }
                EXPECT_NEAR(inSpace, 1.0, 1e-6) << "mode " << k;
            }
            // The intensity and the centre column are W's.
            for (int p = 0; p < c.points; ++p) {
                EXPECT_NEAR(m.intensity[std::size_t(p)], W[std::size_t(p) * c.points + p].real(), 1e-13);
                EXPECT_LT(std::abs(m.centreColumn[std::size_t(p)] - W[std::size_t(p) * c.points + c.points / 2]),
                          1e-13);
            }
        }
    }
}

// On a nearly flat spectrum the subspace needs many iterations; a fixed
// few leave the leading eigenvalue short (here by 1.2 % after the four the
// old solver made: maxIterations = 4 reproduces it and fails this test) — the rule
// does not.
TEST(EigenSolvers, RandomizedConvergesOnANearlyFlatSpectrum) {
    const int n = 1200;
    const std::vector<double> values = spectrum(n, nearlyFlat);
    double trace = 0.0;
    for (double v : values) trace += v;
    const korvu::MatrixDensity density(n, {korvu::matrixWithSpectrum(n, values, 11u)}, n / 2);
    korvu::ModesSolverOptions options;
    options.count = 20;
    options.solver = ModesSolver::Randomized;
    options.tolerance = 1e-8;
    const korvu::CoherentModes m = korvu::leadingModes(density, korvu::LocalPartSum(), options);
    EXPECT_TRUE(m.converged);
    EXPECT_GT(m.iterations, 4);
    EXPECT_NEAR(m.coherentFraction(), values[0] / trace, 1e-8 * values[0] / trace);
    for (double r : m.residuals) EXPECT_LE(r, 1e-8);
    // Stopped after four: it says so, and its residuals show the shortfall.
    options.maxIterations = 4;
    const korvu::CoherentModes four = korvu::leadingModes(density, korvu::LocalPartSum(), options);
    EXPECT_FALSE(four.converged);
    EXPECT_EQ(four.iterations, 4);
    EXPECT_LT(four.coherentFraction(), 0.99 * values[0] / trace);
    EXPECT_GT(four.residuals[0], 1e-3);
}

// The count by occupation: the fewest modes holding 99 % of trace W. For
// lambda_k = 0.9^k over 300 points: 0.9^k <= 0.01 (1 - 0.9^300 + ...) at k = 44.
TEST(EigenSolvers, CountByOccupation) {
    const int n = 300;
    const std::vector<double> values = spectrum(n, geometric);
    const korvu::MatrixDensity density(n, korvu::splitIntoParts(korvu::matrixWithSpectrum(n, values, 5u), n, 4, 9u),
                                       n / 2);
    for (ModesSolver solver : solvers()) {
        SCOPED_TRACE(korvu::modesSolverName(solver));
        korvu::ModesSolverOptions options;
        options.count = 0;
        options.solver = solver;
        options.tolerance = 1e-9;
        const korvu::CoherentModes m = korvu::leadingModes(density, korvu::LocalPartSum(), options);
        EXPECT_EQ(m.count, 44);
        EXPECT_FALSE(m.countCapped);
        double held = 0.0;
        for (double eta : m.occupations) held += eta;
        EXPECT_GE(held, 0.99);
        EXPECT_LT(held - m.occupations.back(), 0.99);
        for (double r : m.residuals) EXPECT_LE(r, 1e-9);
    }
}

// W = H D H, H = I - 2 u u^H the reflection along a unit vector u and D a
// real diagonal: the eigenvalues are D's, the eigenvectors H e_i, and a
// product costs a few passes over the vectors, so that the mesh can be large
// enough for the solvers' products to run on several tiles. Part k holds
// the entries of D at indices i = k (mod parts).
class ReflectedDiagonal final : public korvu::DensityOperator {
public:
    ReflectedDiagonal(int points, std::vector<double> values, int parts)
        : d_(std::move(values)), u_(static_cast<std::size_t>(points)), parts_(parts) {
        d_.resize(static_cast<std::size_t>(points), 0.0);
        double norm = 0.0;
        for (int p = 0; p < points; ++p) {
            u_[std::size_t(p)] = Complex(std::cos(0.37 * p) + 1.5, std::sin(1.3 * p));
            norm += std::norm(u_[std::size_t(p)]);
        }
        for (Complex& x : u_) x /= std::sqrt(norm);
    }
    int points() const override { return static_cast<int>(u_.size()); }
    int parts() const override { return parts_; }
    void applyPart(int part, const Complex* X, int columns, Complex* Y, korvu::ProgressReporter&) const override {
        const int n = points();
        std::vector<Complex> h(static_cast<std::size_t>(columns));
        const auto reflect = [&](Complex* Z) {
            std::fill(h.begin(), h.end(), Complex(0.0, 0.0));
            for (int p = 0; p < n; ++p)
                for (int c = 0; c < columns; ++c)
                    h[std::size_t(c)] += std::conj(u_[std::size_t(p)]) * Z[std::size_t(p) * columns + c];
            for (int p = 0; p < n; ++p)
                for (int c = 0; c < columns; ++c)
                    Z[std::size_t(p) * columns + c] -= 2.0 * u_[std::size_t(p)] * h[std::size_t(c)];
        };
        std::copy(X, X + std::size_t(n) * columns, Y);
        reflect(Y);
        for (int p = 0; p < n; ++p)
            for (int c = 0; c < columns; ++c) Y[std::size_t(p) * columns + c] *= diagonal(part, p);
        reflect(Y);
    }
    void formPart(int, Complex*, korvu::ProgressReporter&) const override {}
    // W_ij = D_i delta_ij + u_i conj(u_j) (4 s - 2 D_i - 2 D_j), s = sum_l D_l |u_l|^2.
    void diagonalPart(int part, double* diagonal, Complex* centre) const override {
        const int n = points(), c = n / 2;
        double s = 0.0;
        for (int l = 0; l < n; ++l) s += this->diagonal(part, l) * std::norm(u_[std::size_t(l)]);
        for (int i = 0; i < n; ++i) {
            const double di = this->diagonal(part, i), dc = this->diagonal(part, c);
            diagonal[i] = di + std::norm(u_[std::size_t(i)]) * (4.0 * s - 4.0 * di);
            centre[i] = (i == c ? Complex(di, 0.0) : Complex(0.0, 0.0)) +
                        u_[std::size_t(i)] * std::conj(u_[std::size_t(c)]) * (4.0 * s - 2.0 * di - 2.0 * dc);
        }
    }
    // H e_i, the eigenvector of D_i.
    Complex eigenvector(int i, int p) const {
        return (p == i ? 1.0 : 0.0) - 2.0 * u_[std::size_t(p)] * std::conj(u_[std::size_t(i)]);
    }

private:
    double diagonal(int part, int i) const { return i % parts_ == part ? d_[std::size_t(i)] : 0.0; }
    std::vector<double> d_;
    std::vector<Complex> u_;
    int parts_;
};

// The iterative solvers give the same bits on one thread as on several (their
// products with the basis and the orthonormalisation on fixed tiles), and
// the spectrum and eigenvectors of the reflected diagonal.
TEST(EigenSolvers, IterativeSolversKeepTheirBitsOverThreadCounts) {
    const int n = 20000, count = 30;
    std::vector<double> values(200);
    for (int k = 0; k < 200; ++k) values[std::size_t(k)] = std::pow(0.8, k);
    const ReflectedDiagonal density(n, values, 3);
    std::vector<ModesSolver> iterative{ModesSolver::Randomized};
    if (korvu::krylovSchurAvailable()) iterative.push_back(ModesSolver::KrylovSchur);
    const int all = omp_get_max_threads();
    for (ModesSolver solver : iterative) {
        SCOPED_TRACE(korvu::modesSolverName(solver));
        korvu::ModesSolverOptions options;
        options.count = count;
        options.solver = solver;
        options.tolerance = 1e-10;
        omp_set_num_threads(1);
        const korvu::CoherentModes one = korvu::leadingModes(density, korvu::LocalPartSum(), options);
        omp_set_num_threads(std::max(4, all));
        const korvu::CoherentModes many = korvu::leadingModes(density, korvu::LocalPartSum(), options);
        omp_set_num_threads(all);
        ASSERT_EQ(one.profiles.size(), many.profiles.size());
        EXPECT_EQ(0, std::memcmp(one.eigenvalues.data(), many.eigenvalues.data(), sizeof(double) * count));
        EXPECT_EQ(0, std::memcmp(one.residuals.data(), many.residuals.data(), sizeof(double) * count));
        EXPECT_EQ(0, std::memcmp(one.profiles.data(), many.profiles.data(), sizeof(Complex) * one.profiles.size()));
        EXPECT_TRUE(one.converged);
        for (int k = 0; k < count; ++k) {
            EXPECT_NEAR(one.eigenvalues[std::size_t(k)], values[std::size_t(k)], 2e-10) << "mode " << k;
            Complex dot(0.0, 0.0);
            for (int p = 0; p < n; ++p)
                dot += std::conj(density.eigenvector(k, p)) * one.profiles[std::size_t(k) * n + p];
            EXPECT_NEAR(std::abs(dot), 1.0, 1e-8) << "mode " << k;
        }
    }
}

std::string messageOf(const korvu::DensityOperator& density, const korvu::ModesSolverOptions& options) {
    try {
        korvu::leadingModes(density, korvu::LocalPartSum(), options);
    } catch (const korvu::Error& e) {
        return e.what();
    }
    return "";
}

// An operator too large to hold: only its size is ever asked for.
class HugeDensity final : public korvu::DensityOperator {
public:
    int points() const override { return 1000000; }
    int parts() const override { return 1; }
    void applyPart(int, const Complex*, int, Complex*, korvu::ProgressReporter&) const override {}
    void formPart(int, Complex*, korvu::ProgressReporter&) const override {}
    void diagonalPart(int, double*, Complex*) const override {}
};

TEST(EigenSolvers, BadInput) {
    const korvu::MatrixDensity density(8, {korvu::matrixWithSpectrum(8, {1.0, 0.5}, 1u)}, 4);
    const auto with = [](int count, double tolerance, ModesSolver solver) {
        korvu::ModesSolverOptions o;
        o.count = count;
        o.tolerance = tolerance;
        o.solver = solver;
        return o;
    };
    EXPECT_EQ(messageOf(density, with(9, 1e-6, ModesSolver::Dense)),
              "Invalid variable MODES (the mode mesh has 8 points: at most 8 modes)");
    EXPECT_EQ(messageOf(density, with(-1, 1e-6, ModesSolver::Dense)), "Invalid variable MODES");
    EXPECT_EQ(messageOf(density, with(2, 0.0, ModesSolver::Randomized)),
              "Invalid residual tolerance 0 (it must be positive)");
    EXPECT_EQ(messageOf(density, with(2, -1e-3, ModesSolver::Dense)),
              "Invalid residual tolerance -0.001 (it must be positive)");
    if (!korvu::krylovSchurAvailable()) {
        EXPECT_EQ(messageOf(density, with(2, 1e-6, ModesSolver::KrylovSchur)),
                  "The krylov-schur solver is not in this build (built without SLEPc)");
    }
    // 1e6 points: W alone is 16 TB.
    const std::string huge = messageOf(HugeDensity(), with(10, 1e-6, ModesSolver::Dense));
    const std::string start = "Unable to allocate coherent modes memory (the dense solver of 1000000 points needs ";
    EXPECT_EQ(huge.substr(0, start.size()), start);
    EXPECT_NE(huge.find(" GB; this machine holds "), std::string::npos) << huge;
    EXPECT_EQ(huge.substr(huge.size() - 4), " GB)");
    EXPECT_EQ(messageOf(density, with(2, 1e-6, ModesSolver::Automatic)), "");
    EXPECT_THROW(korvu::modesSolverNamed("lanczos"), korvu::Error);
    EXPECT_EQ(messageOf(density, with(2, 1e-6, korvu::modesSolverNamed("krylov-schur"))).empty(),
              korvu::krylovSchurAvailable());
}

TEST(EigenSolvers, SolverNames) {
    try {
        korvu::modesSolverNamed("lanczos");
        FAIL();
    } catch (const korvu::Error& e) {
        EXPECT_STREQ(e.what(), "Invalid solver lanczos (automatic, dense, randomized, krylov-schur)");
    }
    for (const std::string& name : korvu::modesSolverNames())
        EXPECT_EQ(korvu::modesSolverName(korvu::modesSolverNamed(name)), name);
}

}  // namespace
