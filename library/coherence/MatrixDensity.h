// A cross-spectral density given as matrices: W = W_0 + ... + W_{K-1}, each
// part a Hermitian points x points matrix held whole (row-major). The
// operator of a W formed whole (one part), and of the matrices with known
// spectra the eigen-solvers are checked and measured on.
#ifndef KORVU_COHERENCE_MATRIX_DENSITY_H
#define KORVU_COHERENCE_MATRIX_DENSITY_H

#include <complex>
#include <vector>

#include "coherence/DensityOperator.h"

namespace korvu {

class MatrixDensity final : public DensityOperator {
public:
    // `parts` row-major points x points, Hermitian (both triangles filled);
    // `centre` the point whose column diagonalPart gives.
    // Error("Invalid cross-spectral density matrix") unless every part has
    // points^2 elements.
    MatrixDensity(int points, std::vector<std::vector<Complex>> parts, int centre);

    int points() const override { return points_; }
    int parts() const override { return static_cast<int>(parts_.size()); }
    // By fixed blocks of rows (single-threaded BLAS in each), so the bits do
    // not depend on the number of threads.
    void applyPart(int part, const Complex* X, int columns, Complex* Y, ProgressReporter& progress) const override;
    void formPart(int part, Complex* W, ProgressReporter& progress) const override;
    void diagonalPart(int part, double* diagonal, Complex* centreColumn) const override;

private:
    int points_;
    std::vector<std::vector<Complex>> parts_;
    int centre_;
};

// The Hermitian positive semi-definite matrix U diag(values) U^H of
// `points` x `points` (row-major), U a unitary matrix fixed by `seed` (the
// QR factor of a matrix of pseudo-random numbers): a spectrum given exactly.
// values.size() <= points; the rest of the spectrum is zero.
std::vector<std::complex<double>> matrixWithSpectrum(int points, const std::vector<double>& values, unsigned seed);

// `matrix` split into `parts` Hermitian parts that add up to it (part k gets
// a pseudo-random share of each element, the last part the remainder).
std::vector<std::vector<std::complex<double>>> splitIntoParts(const std::vector<std::complex<double>>& matrix,
                                                              int points, int parts, unsigned seed);

}  // namespace korvu

#endif
