#include "coherence/MatrixDensity.h"

#include <lapacke.h>

#include <algorithm>
#include <cstdint>

#include "common/Error.h"
#include "common/ParallelFor.h"
#include "common/SingleThreadedBlas.h"

namespace korvu {

namespace {

using Complex = std::complex<double>;
constexpr int kRows = 32;  // rows of one block of the product

// A small LCG: the same numbers on every run and machine.
class Numbers {
public:
    explicit Numbers(unsigned seed) : state_(seed * 2654435761u + 2463534242u) {}
    double uniform() {
        state_ = 1664525u * state_ + 1013904223u;
        return (static_cast<double>(state_) + 0.5) / 4294967296.0;
    }

private:
    std::uint32_t state_;
};

}  // namespace

MatrixDensity::MatrixDensity(int points, std::vector<std::vector<Complex>> parts, int centre)
    : points_(points), parts_(std::move(parts)), centre_(centre) {
    if (points < 1 || parts_.empty() || centre < 0 || centre >= points)
        throw Error("Invalid cross-spectral density matrix");
    for (const std::vector<Complex>& part : parts_)
        if (part.size() != static_cast<std::size_t>(points) * points)
            throw Error("Invalid cross-spectral density matrix");
}

void MatrixDensity::applyPart(int part, const Complex* X, int columns, Complex* Y, ProgressReporter& progress) const {
    const Complex one(1.0, 0.0), zero(0.0, 0.0);
    const Complex* W = parts_[static_cast<std::size_t>(part)].data();
    const int n = points_;
    const SingleThreadedBlas blas;
    parallelFor(0, (n + kRows - 1) / kRows, 1, [&](std::int64_t b0, std::int64_t b1) {
        for (std::int64_t b = b0; b < b1; ++b) {
            const int p0 = static_cast<int>(b) * kRows, rows = std::min(kRows, n - p0);
            cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, columns, n, &one,
                        W + static_cast<std::size_t>(p0) * n, n, X, columns, &zero,
                        Y + static_cast<std::size_t>(p0) * columns, columns);
        }
    });
    progress.interruptOrContinue();
}

void MatrixDensity::formPart(int part, Complex* W, ProgressReporter& progress) const {
    const std::vector<Complex>& w = parts_[static_cast<std::size_t>(part)];
    std::copy(w.begin(), w.end(), W);
    progress.interruptOrContinue();
}

void MatrixDensity::diagonalPart(int part, double* diagonal, Complex* centreColumn) const {
    const std::vector<Complex>& w = parts_[static_cast<std::size_t>(part)];
    const std::size_t n = static_cast<std::size_t>(points_);
    for (std::size_t p = 0; p < n; ++p) {
        diagonal[p] = w[p * n + p].real();
        centreColumn[p] = w[p * n + static_cast<std::size_t>(centre_)];
    }
}

std::vector<Complex> matrixWithSpectrum(int points, const std::vector<double>& values, unsigned seed) {
    if (points < 1 || values.size() > static_cast<std::size_t>(points))
        throw Error("Invalid cross-spectral density matrix");
    const std::size_t n = static_cast<std::size_t>(points);
    const std::size_t m = std::max<std::size_t>(1, values.size());
    const int columns = static_cast<int>(m);
    // U: m orthonormal columns (of a matrix of pseudo-random numbers).
    Numbers numbers(seed);
    std::vector<Complex> U(n * m), tau(m);
    for (Complex& u : U) u = Complex(numbers.uniform() - 0.5, numbers.uniform() - 0.5);
    auto* u = reinterpret_cast<lapack_complex_double*>(U.data());
    auto* t = reinterpret_cast<lapack_complex_double*>(tau.data());
    if (LAPACKE_zgeqrf(LAPACK_ROW_MAJOR, points, columns, u, columns, t) != 0 ||
        LAPACKE_zungqr(LAPACK_ROW_MAJOR, points, columns, columns, u, columns, t) != 0)
        throw Error("Invalid cross-spectral density matrix");
    // W = sum_k values_k u_k u_k^H (u_k the columns of U), W's upper
    // triangle, then mirrored: exactly Hermitian with a real diagonal.
    std::vector<Complex> scaled(n * m, Complex(0.0, 0.0));
    for (std::size_t p = 0; p < n; ++p)
        for (std::size_t k = 0; k < values.size(); ++k) scaled[p * m + k] = U[p * m + k] * values[k];
    std::vector<Complex> W(n * n, Complex(0.0, 0.0));
    const Complex one(1.0, 0.0), zero(0.0, 0.0);
    const SingleThreadedBlas blas;
    parallelFor(0, (points + kRows - 1) / kRows, 1, [&](std::int64_t b0, std::int64_t b1) {
        for (std::int64_t b = b0; b < b1; ++b) {
            const int p0 = static_cast<int>(b) * kRows, rows = std::min(kRows, points - p0);
            cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasConjTrans, rows, points, columns, &one,
                        scaled.data() + std::size_t(p0) * m, columns, U.data(), columns, &zero,
                        W.data() + std::size_t(p0) * n, points);
        }
    });
    for (std::size_t i = 0; i < n; ++i) {
        W[i * n + i].imag(0.0);
        for (std::size_t j = 0; j < i; ++j) W[i * n + j] = std::conj(W[j * n + i]);
    }
    return W;
}

std::vector<std::vector<Complex>> splitIntoParts(const std::vector<Complex>& matrix, int points, int parts,
                                                 unsigned seed) {
    if (parts < 1 || matrix.size() != static_cast<std::size_t>(points) * points)
        throw Error("Invalid cross-spectral density matrix");
    const std::size_t n = static_cast<std::size_t>(points);
    Numbers numbers(seed);
    std::vector<std::vector<Complex>> out(static_cast<std::size_t>(parts), std::vector<Complex>(n * n));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i; j < n; ++j) {
            Complex rest = matrix[i * n + j];
            for (int k = 0; k < parts; ++k) {
                const Complex share = k + 1 == parts ? rest : rest * (2.0 * numbers.uniform() / parts);
                rest -= share;
                out[std::size_t(k)][i * n + j] = i == j ? Complex(share.real(), 0.0) : share;
                out[std::size_t(k)][j * n + i] = i == j ? Complex(share.real(), 0.0) : std::conj(share);
            }
        }
    return out;
}

}  // namespace korvu
