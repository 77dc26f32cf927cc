#include "coherence/EigenSolvers.h"

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>

#include "common/Error.h"
#include "common/MemoryBudget.h"
#include "common/ParallelBlas.h"
#include "common/ParallelFor.h"
#include "common/ProgressReporter.h"
#include "common/SingleThreadedBlas.h"

#ifdef KORVU_SLEPC
#include <slepc/private/bvimpl.h>
#include <slepceps.h>
// SLEPc's basis of one vector (BVSVEC), the basis below builds on.
extern "C" PetscErrorCode BVCreate_Svec(BV);
#endif

namespace korvu {

namespace {

using Complex = std::complex<double>;
constexpr int kRows = 32;  // rows of one block of the products on the formed W

// ---- the account of a solver ------------------------------------------------

std::string gigabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    return text;
}

void requireSolverMemory(double bytes, const std::string& what, int points) {
    const double available = static_cast<double>(availableMemory());
    if (bytes <= available) return;
    throw Error("Unable to allocate coherent modes memory (" + what + " of " + std::to_string(points) +
                " points needs " + gigabytes(bytes) + "; this machine holds " + gigabytes(available) + ")");
}

// Levels of spare arrays the local part sum holds (ceil log2 parts).
int treeLevels(int parts) {
    int levels = 0;
    while ((1 << levels) < parts) ++levels;
    return levels;
}

// The steps of one product (or one forming) of the parts this process computes.
long long productSteps(const DensityOperator& W, const PartSum& sum, bool form) {
    const std::pair<int, int> owned = sum.ownedParts(W.parts());
    long long steps = 0;
    for (int k = owned.first; k < owned.second; ++k) steps += form ? W.formSteps(k) : W.applySteps(k);
    return std::max(1LL, steps);
}

// Y = W X for X of `columns` columns (row-major points x columns).
void applyDensity(const DensityOperator& W, const PartSum& sum, const Complex* X, int columns, Complex* Y,
                  const ProgressCallback& progress) {
    ProgressReporter reporter(progress, productSteps(W, sum, false));
    sum.sum(W.parts(), static_cast<std::size_t>(W.points()) * columns,
            [&](int part, Complex* out) { W.applyPart(part, X, columns, out, reporter); }, Y);
}

// The diagonal of W (the intensity of each point) and its column at the mesh centre.
void diagonalOf(const DensityOperator& W, const PartSum& sum, std::vector<double>& diagonal,
                std::vector<Complex>& centre) {
    const std::size_t n = static_cast<std::size_t>(W.points());
    std::vector<Complex> total(2 * n);
    sum.sum(W.parts(), 2 * n,
            [&](int part, Complex* out) {
                std::vector<double> d(n);
                W.diagonalPart(part, d.data(), out + n);
                for (std::size_t p = 0; p < n; ++p) out[p] = Complex(d[p], 0.0);
            },
            total.data());
    diagonal.resize(n);
    centre.assign(total.begin() + static_cast<std::ptrdiff_t>(n), total.end());
    for (std::size_t p = 0; p < n; ++p) diagonal[p] = total[p].real();
}

// Orthonormal columns spanning Y (row-major points x columns), in place, by
// Householder QR (LAPACK, single-threaded).
void householderOrthonormalise(std::vector<Complex>& Y, int points, int columns) {
    std::vector<Complex> tau(static_cast<std::size_t>(columns));
    auto* y = reinterpret_cast<lapack_complex_double*>(Y.data());
    auto* t = reinterpret_cast<lapack_complex_double*>(tau.data());
    if (LAPACKE_zgeqrf(LAPACK_ROW_MAJOR, points, columns, y, columns, t) != 0 ||
        LAPACKE_zungqr(LAPACK_ROW_MAJOR, points, columns, columns, y, columns, t) != 0)
        throw Error("Unable to compute the coherent modes");
}

// The reciprocal condition number of a Gram matrix below which one step of
// Cholesky QR is not tried (its loss of orthogonality grows as the condition
// number of the Gram matrix times the rounding unit; past about 1e12 a
// second step may not restore it).
constexpr double kCholeskyQrConditionLimit = 1e-12;

// One step of Cholesky QR: G = Y^H Y = R^H R, Y = Y R^-1 (the products on
// the fixed tiles of common/ParallelBlas.h). False, Y untouched, when G is
// not positive definite in floating point or too ill-conditioned.
bool choleskyQrStep(std::vector<Complex>& Y, int points, int columns, std::vector<Complex>& G) {
    G.resize(std::size_t(columns) * columns);
    parallelHermitianProduct(points, columns, Y.data(), columns, Y.data(), columns, G.data(), columns);
    auto* g = reinterpret_cast<lapack_complex_double*>(G.data());
    const double norm = LAPACKE_zlanhe(LAPACK_ROW_MAJOR, '1', 'U', columns, g, columns);
    if (!(norm > 0.0) || !std::isfinite(norm)) return false;
    if (LAPACKE_zpotrf(LAPACK_ROW_MAJOR, 'U', columns, g, columns) != 0) return false;
    double rcond = 0.0;
    if (LAPACKE_zpocon(LAPACK_ROW_MAJOR, 'U', columns, g, columns, norm, &rcond) != 0 ||
        !(rcond >= kCholeskyQrConditionLimit))
        return false;
    parallelSolveUpperRight(points, columns, G.data(), columns, Y.data(), columns);
    return true;
}

// Orthonormal columns spanning Y (row-major points x columns), in place:
// Cholesky QR twice (the second step restores the orthogonality the first
// leaves at the condition number squared times the rounding unit), or
// Householder QR when the Gram matrix is too ill-conditioned for it (a
// block of nearly dependent columns, as W applied to more vectors than its rank).
void orthonormalise(std::vector<Complex>& Y, int points, int columns) {
    std::vector<Complex> G;
    if (choleskyQrStep(Y, points, columns, G) && choleskyQrStep(Y, points, columns, G)) return;
    householderOrthonormalise(Y, points, columns);
}

// Eigenvalues (descending) and the `count` leading eigenvectors (columns of
// V, row-major n x count) of the Hermitian n x n matrix A (row-major; its
// lower triangle and diagonal destroyed, the strict upper triangle kept).
void leadingEigenpairs(std::vector<Complex>& A, int n, int count, std::vector<double>& values,
                       std::vector<Complex>& V) {
    std::vector<double> w(static_cast<std::size_t>(n));
    V.assign(static_cast<std::size_t>(n) * count, Complex(0.0, 0.0));
    std::vector<lapack_int> support(2 * static_cast<std::size_t>(count));
    lapack_int found = 0;
    const lapack_int info = LAPACKE_zheevr(
        LAPACK_ROW_MAJOR, 'V', 'I', 'L', n, reinterpret_cast<lapack_complex_double*>(A.data()), n, 0.0, 0.0,
        n - count + 1, n, 0.0, &found, w.data(), reinterpret_cast<lapack_complex_double*>(V.data()), count,
        support.data());
    if (info != 0 || found != count) throw Error("Unable to compute the coherent modes");
    values.assign(w.begin(), w.begin() + count);
    std::reverse(values.begin(), values.end());
    for (int r = 0; r < n; ++r)
        std::reverse(V.begin() + std::size_t(r) * count, V.begin() + std::size_t(r + 1) * count);
}

// All eigenvalues of the Hermitian matrix A (row-major, not changed), descending.
std::vector<double> allEigenvalues(const std::vector<Complex>& A, int n) {
    std::vector<Complex> copy(A);
    std::vector<double> w(static_cast<std::size_t>(n));
    if (LAPACKE_zheevd(LAPACK_ROW_MAJOR, 'N', 'L', n, reinterpret_cast<lapack_complex_double*>(copy.data()), n,
                       w.data()) != 0)
        throw Error("Unable to compute the coherent modes");
    std::reverse(w.begin(), w.end());
    return w;
}

// The fewest leading eigenvalues that hold `share` of the trace, at most
// `cap` (and whether the cap was reached first).
int countHolding(const std::vector<double>& values, double trace, double share, int cap, bool& capped) {
    double held = 0.0;
    const int n = std::min(cap, static_cast<int>(values.size()));
    for (int k = 0; k < n; ++k) {
        held += values[static_cast<std::size_t>(k)];
        if (held >= share * trace) {
            capped = false;
            return k + 1;
        }
    }
    capped = true;
    return std::max(1, n);
}

// ||W psi_k - lambda_k psi_k|| / lambda_0 from WPsi and Psi (row-major points x count).
std::vector<double> residualsOf(const std::vector<Complex>& WPsi, const std::vector<Complex>& Psi,
                                const std::vector<double>& values, int points, int count) {
    const double scale = !values.empty() && values[0] > 0.0 ? values[0] : 1.0;
    std::vector<double> squares(static_cast<std::size_t>(count), 0.0);
    for (int p = 0; p < points; ++p)
        for (int k = 0; k < count; ++k) {
            const std::size_t i = std::size_t(p) * count + k;
            squares[std::size_t(k)] += std::norm(WPsi[i] - values[std::size_t(k)] * Psi[i]);
        }
    for (double& r : squares) r = std::sqrt(r) / scale;
    return squares;
}

double largest(const std::vector<double>& values) {
    double m = 0.0;
    for (double v : values) m = std::max(m, v);
    return m;
}

// The modes of the result from Psi (row-major points x count): each scaled
// to unit norm and turned so that its largest component is real and
// positive; the occupations.
void finishModes(CoherentModes& m, const std::vector<Complex>& Psi) {
    const int n = m.points;
    m.profiles.resize(std::size_t(m.count) * n);
    for (int k = 0; k < m.count; ++k)
        for (int p = 0; p < n; ++p) m.profiles[std::size_t(k) * n + p] = Psi[std::size_t(p) * m.count + k];
    for (int k = 0; k < m.count; ++k) {
        Complex* v = m.profiles.data() + std::size_t(k) * n;
        double norm = 0.0;
        int top = 0;
        for (int p = 0; p < n; ++p) {
            norm += std::norm(v[p]);
            if (std::abs(v[p]) > std::abs(v[top])) top = p;
        }
        const Complex turn = std::abs(v[top]) > 0.0 ? std::conj(v[top]) / std::abs(v[top]) : Complex(1.0);
        const double scale = norm > 0.0 ? 1.0 / std::sqrt(norm) : 1.0;
        for (int p = 0; p < n; ++p) v[p] *= turn * scale;
    }
    m.occupations.resize(std::size_t(m.count));
    for (int k = 0; k < m.count; ++k) m.occupations[std::size_t(k)] = m.eigenvalues[std::size_t(k)] / m.trace;
}

// The first `count` columns of a row-major points x columns block.
std::vector<Complex> leadingColumns(const std::vector<Complex>& X, int points, int columns, int count) {
    std::vector<Complex> out(std::size_t(points) * count);
    for (int p = 0; p < points; ++p)
        std::copy(X.begin() + std::ptrdiff_t(p) * columns, X.begin() + std::ptrdiff_t(p) * columns + count,
                  out.begin() + std::ptrdiff_t(p) * count);
    return out;
}

// ---- dense ------------------------------------------------------------------

CoherentModes denseModes(const DensityOperator& W, const PartSum& sum, const ModesSolverOptions& o) {
    const int n = W.points();
    const std::size_t nn = std::size_t(n) * n;
    requireSolverMemory(solverMemory(ModesSolver::Dense, n, o.count, W.parts()), "the dense solver", n);
    std::vector<Complex> A;
    try {
        A.resize(nn);
    } catch (const std::bad_alloc&) {
        throw Error("Unable to allocate coherent modes memory");
    }
    {
        ProgressReporter reporter(o.progress, productSteps(W, sum, true));
        sum.sum(W.parts(), nn, [&](int part, Complex* out) { W.formPart(part, out, reporter); }, A.data());
    }
    CoherentModes m;
    m.points = n;
    m.method = "dense";
    m.residualTolerance = o.tolerance;
    m.intensity.resize(std::size_t(n));
    m.centreColumn.resize(std::size_t(n));
    std::vector<double> diagonal;
    std::vector<Complex> centre;
    diagonalOf(W, sum, diagonal, centre);
    for (int p = 0; p < n; ++p) {
        m.intensity[std::size_t(p)] = A[std::size_t(p) * n + p].real();
        m.centreColumn[std::size_t(p)] = centre[std::size_t(p)];
        m.trace += m.intensity[std::size_t(p)];
        double row = 0.0;
        for (int q = 0; q < n; ++q) row += std::norm(A[std::size_t(p) * n + q]);
        m.traceOfSquare += row;
    }
    const SingleThreadedBlas blas;
    m.count = o.count;
    if (o.count == 0)
        m.count = countHolding(allEigenvalues(A, n), m.trace, kAutoModesShare, std::min(n, kMaxAutoModes),
                               m.countCapped);
    std::vector<Complex> V;
    leadingEigenpairs(A, n, m.count, m.eigenvalues, V);
    // W again from its kept strict upper triangle and the diagonal, for the residuals.
    for (int i = 0; i < n; ++i) {
        A[std::size_t(i) * n + i] = Complex(m.intensity[std::size_t(i)], 0.0);
        for (int j = 0; j < i; ++j) A[std::size_t(i) * n + j] = std::conj(A[std::size_t(j) * n + i]);
    }
    std::vector<Complex> WV(std::size_t(n) * m.count);
    const Complex one(1.0, 0.0), zero(0.0, 0.0);
    parallelFor(0, (n + kRows - 1) / kRows, 1, [&](std::int64_t b0, std::int64_t b1) {
        for (std::int64_t b = b0; b < b1; ++b) {
            const int p0 = static_cast<int>(b) * kRows, rows = std::min(kRows, n - p0);
            cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, m.count, n, &one,
                        A.data() + std::size_t(p0) * n, n, V.data(), m.count, &zero,
                        WV.data() + std::size_t(p0) * m.count, m.count);
        }
    });
    m.residuals = residualsOf(WV, V, m.eigenvalues, n, m.count);
    finishModes(m, V);
    return m;
}

// ---- iterative solvers: one solve for a count ----------------------------------

struct Solved {
    std::vector<double> values;  // descending, count of them
    std::vector<Complex> modes;  // row-major points x count
    std::vector<double> residuals;
    int iterations = 0;
    bool converged = false;
};

// A fixed start block: the same vectors on every run, from a small LCG.
void startBlock(std::vector<Complex>& Q) {
    std::uint32_t state = 2463534242u;
    auto uniform = [&state] {
        state = 1664525u * state + 1013904223u;
        return (static_cast<double>(state) + 0.5) / 4294967296.0;
    };
    for (Complex& q : Q) q = Complex(uniform() - 0.5, uniform() - 0.5);
}

int subspaceOf(int points, int count) { return std::min(points, 2 * count + 10); }

// Block subspace iteration with Rayleigh-Ritz on every iterate: Q_0 the
// start block (the columns of `warm` first), Y = W Q_i, B = Q_i^H Y, the
// Ritz pairs (theta, Q_i U) with W (Q_i U) = Y U, Q_{i+1} = orth(Y), until
// every kept Ritz pair meets the rule or the iterations run out.
Solved randomized(const DensityOperator& W, const PartSum& sum, int count, const ModesSolverOptions& o,
                  const std::vector<Complex>* warm, int warmCount) {
    const int n = W.points();
    const int r = subspaceOf(n, count);
    std::vector<Complex> Q(std::size_t(n) * r), Y(std::size_t(n) * r), B(std::size_t(r) * r), U, WPsi, Psi;
    startBlock(Q);
    if (warm != nullptr)
        for (int p = 0; p < n; ++p)
            for (int k = 0; k < std::min(warmCount, r); ++k)
                Q[std::size_t(p) * r + k] = (*warm)[std::size_t(p) * warmCount + k];
    const Complex one(1.0, 0.0), zero(0.0, 0.0);
    applyDensity(W, sum, Q.data(), r, Y.data(), o.progress);
    Solved s;
    for (int iteration = 1; iteration <= o.maxIterations; ++iteration) {
        Q = Y;
        orthonormalise(Q, n, r);
        applyDensity(W, sum, Q.data(), r, Y.data(), o.progress);
        // The Rayleigh-Ritz step: B = Q^H W Q (Hermitian), its leading
        // eigenpairs, the Ritz vectors Q U and W Q U = Y U.
        parallelHermitianProduct(n, r, Q.data(), r, Y.data(), r, B.data(), r);
        leadingEigenpairs(B, r, count, s.values, U);
        Psi.resize(std::size_t(n) * count);
        WPsi.resize(std::size_t(n) * count);
        parallelGemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, count, r, one, Q.data(), r, U.data(), count, zero,
                     Psi.data(), count);
        parallelGemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, count, r, one, Y.data(), r, U.data(), count, zero,
                     WPsi.data(), count);
        s.residuals = residualsOf(WPsi, Psi, s.values, n, count);
        s.iterations = iteration;
        s.converged = largest(s.residuals) <= o.tolerance;
        if (s.converged) break;
    }
    s.modes = std::move(Psi);
    return s;
}

#ifdef KORVU_SLEPC

// PETSc and SLEPc, started on the first use of the solver, once; finished
// at exit when they started MPI themselves (a program built with MPI
// finishes it on its own).
std::once_flag petscStarted;
PetscErrorCode petscStatus = 0;

void finishPetsc() { SlepcFinalize(); }

// The basis of Krylov-Schur: SLEPc's basis of one vector holding every
// column (BVSVEC, column-major) whose products with
// one vector, the orthogonalisation's cost, and the restart's update V Q run
// on the library's fixed tiles (common/ParallelBlas.h), so that they use the
// host's threads with bits that do not depend on their number. Everything
// else is SLEPc's own.
constexpr const char* kTiledBasis = "korvu_tiled";

struct SvecProducts {
    PetscErrorCode (*dotvec)(BV, Vec, PetscScalar*) = nullptr;
    PetscErrorCode (*dotvecLocal)(BV, Vec, PetscScalar*) = nullptr;
    PetscErrorCode (*multvec)(BV, PetscScalar, PetscScalar, Vec, PetscScalar*) = nullptr;
} svec;

// The leading dimension of the basis's columns.
PetscInt leadingDimension(BV X) {
#if SLEPC_VERSION_GE(3, 19, 0)
    return X->ld;
#else
    return X->n;
#endif
}

// q = V^H y over the active columns [l, k) (q null: the basis's buffer).
PetscErrorCode tiledDotVec(BV X, Vec y, PetscScalar* q, bool local) {
    if (X->matrix) return local ? svec.dotvecLocal(X, y, q) : svec.dotvec(X, y, q);
    const PetscScalar* v = nullptr;
    const PetscScalar* py = nullptr;
    PetscScalar* out = q;
    if (X->ops->getarrayread(X, &v) != 0 || VecGetArrayRead(y, &py) != 0) return PETSC_ERR_LIB;
    if (!out && VecGetArray(X->buffer, &out) != 0) return PETSC_ERR_LIB;
    const PetscInt ld = leadingDimension(X);
    PetscErrorCode status = 0;
    try {
        parallelGemv(CblasColMajor, CblasConjTrans, static_cast<int>(X->n), static_cast<int>(X->k - X->l),
                     Complex(1.0, 0.0), reinterpret_cast<const Complex*>(v + (X->nc + X->l) * ld),
                     static_cast<int>(ld), reinterpret_cast<const Complex*>(py), Complex(0.0, 0.0),
                     reinterpret_cast<Complex*>(out));
    } catch (...) {
        status = PETSC_ERR_LIB;
    }
    if (!q) VecRestoreArray(X->buffer, &out);
    VecRestoreArrayRead(y, &py);
    X->ops->restorearrayread(X, &v);
    return status;
}

PetscErrorCode tiledDotVecGlobal(BV X, Vec y, PetscScalar* q) { return tiledDotVec(X, y, q, false); }
PetscErrorCode tiledDotVecLocal(BV X, Vec y, PetscScalar* q) { return tiledDotVec(X, y, q, true); }

// y = beta y + alpha V q over the active columns (q null: the buffer).
PetscErrorCode tiledMultVec(BV X, PetscScalar alpha, PetscScalar beta, Vec y, PetscScalar* q) {
    const PetscScalar* v = nullptr;
    PetscScalar* py = nullptr;
    PetscScalar* in = q;
    if (X->ops->getarrayread(X, &v) != 0 || VecGetArray(y, &py) != 0) return PETSC_ERR_LIB;
    if (!in && VecGetArray(X->buffer, &in) != 0) return PETSC_ERR_LIB;
    const PetscInt ld = leadingDimension(X);
    PetscErrorCode status = 0;
    try {
        parallelGemv(CblasColMajor, CblasNoTrans, static_cast<int>(X->n), static_cast<int>(X->k - X->l),
                     Complex(alpha), reinterpret_cast<const Complex*>(v + (X->nc + X->l) * ld), static_cast<int>(ld),
                     reinterpret_cast<const Complex*>(in), Complex(beta), reinterpret_cast<Complex*>(py));
    } catch (...) {
        status = PETSC_ERR_LIB;
    }
    if (!q) VecRestoreArray(X->buffer, &in);
    VecRestoreArray(y, &py);
    X->ops->restorearrayread(X, &v);
    return status;
}

// V(:, s:e) = V(:, l:k) Q(l:k, s:e) in place (the restart's basis update;
// Q dense, column-major): each fixed block of rows of V on its own, through
// a buffer of its own.
PetscErrorCode tiledMultInPlace(BV V, Mat Q, PetscInt s, PetscInt e) {
    if (s >= e || V->n == 0) return 0;
    PetscInt ldq = 0;
    PetscScalar* v = nullptr;
    const PetscScalar* q = nullptr;
    if (MatDenseGetLDA(Q, &ldq) != 0 || V->ops->getarray(V, &v) != 0) return PETSC_ERR_LIB;
    if (MatDenseGetArrayRead(Q, &q) != 0) {
        V->ops->restorearray(V, &v);
        return PETSC_ERR_LIB;
    }
    const int n = static_cast<int>(V->n), ld = static_cast<int>(leadingDimension(V));
    const int inner = static_cast<int>(V->k - V->l), columns = static_cast<int>(e - s);
    Complex* basis = reinterpret_cast<Complex*>(v + (V->nc + V->l) * ld);
    Complex* updated = reinterpret_cast<Complex*>(v + (V->nc + s) * ld);
    const Complex* factor = reinterpret_cast<const Complex*>(q + s * ldq + V->l);
    const int rows = gemmTile(n);
    PetscErrorCode status = 0;
    try {
        const SingleThreadedBlas blas;
        const Complex one(1.0, 0.0), zero(0.0, 0.0);
        parallelFor(0, (n + rows - 1) / rows, 1, [&](std::int64_t b0, std::int64_t b1) {
            std::vector<Complex> block(std::size_t(rows) * columns);
            for (std::int64_t b = b0; b < b1; ++b) {
                const int r0 = static_cast<int>(b) * rows, count = std::min(rows, n - r0);
                cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, count, columns, inner, &one, basis + r0, ld,
                            factor, static_cast<int>(ldq), &zero, block.data(), count);
                for (int j = 0; j < columns; ++j)
                    std::copy(block.begin() + std::ptrdiff_t(j) * count, block.begin() + std::ptrdiff_t(j + 1) * count,
                              updated + std::size_t(j) * ld + r0);
            }
        });
    } catch (...) {
        status = PETSC_ERR_MEM;
    }
    MatDenseRestoreArrayRead(Q, &q);
    V->ops->restorearray(V, &v);
    return status;
}

PetscErrorCode createTiledBasis(BV bv) {
    const PetscErrorCode status = BVCreate_Svec(bv);
    if (status != 0) return status;
    PetscBool sequential = PETSC_FALSE;
    if (bv->t) PetscObjectTypeCompare(reinterpret_cast<PetscObject>(bv->t), VECSEQ, &sequential);
    if (!sequential) return 0;  // a distributed basis keeps SLEPc's products
    svec.dotvec = bv->ops->dotvec;
    svec.dotvecLocal = bv->ops->dotvec_local;
    svec.multvec = bv->ops->multvec;
    bv->ops->dotvec = tiledDotVecGlobal;
    bv->ops->dotvec_local = tiledDotVecLocal;
    bv->ops->multvec = tiledMultVec;
    bv->ops->multinplace = tiledMultInPlace;
    return 0;
}

void startPetsc() {
    std::call_once(petscStarted, [] {
        int mpiStarted = 0;
        MPI_Initialized(&mpiStarted);
        // PETSc's signal handlers stay out of the program's way, and so do
        // Open MPI's (SIGABRT, SIGBUS, SIGFPE, SIGSEGV) where PETSc starts
        // it, unless the user's environment asks for them.
        PetscOptionsSetValue(nullptr, "-no_signal_handler", nullptr);
        if (!mpiStarted) setenv("OMPI_MCA_opal_signal", "", 0);
        petscStatus = SlepcInitializeNoArguments();
        if (petscStatus != 0) return;
        PetscPushErrorHandler(PetscIgnoreErrorHandler, nullptr);
        petscStatus = BVRegister(kTiledBasis, createTiledBasis);
        if (petscStatus != 0) return;
        if (!mpiStarted) std::atexit(finishPetsc);
    });
    if (petscStatus != 0) throw Error("Unable to start SLEPc for the krylov-schur solver");
}

struct ShellContext {
    const DensityOperator* W;
    const PartSum* sum;
    const ModesSolverOptions* options;
    std::exception_ptr failure;
    double largest = 0.0;  // the largest Ritz value seen, lambda_0's estimate
};

PetscErrorCode multiply(Mat A, Vec x, Vec y) {
    void* raw = nullptr;
    if (MatShellGetContext(A, &raw) != 0) return PETSC_ERR_LIB;
    ShellContext& c = *static_cast<ShellContext*>(raw);
    const PetscScalar* in = nullptr;
    PetscScalar* out = nullptr;
    if (VecGetArrayRead(x, &in) != 0 || VecGetArray(y, &out) != 0) return PETSC_ERR_LIB;
    PetscErrorCode status = 0;
    try {
        applyDensity(*c.W, *c.sum, reinterpret_cast<const Complex*>(in), 1, reinterpret_cast<Complex*>(out),
                     c.options->progress);
    } catch (...) {
        c.failure = std::current_exception();
        status = PETSC_ERR_USER;
    }
    VecRestoreArrayRead(x, &in);
    VecRestoreArray(y, &out);
    return status;
}

// The rule: the residual over lambda_0's estimate (the Ritz values come
// largest first).
PetscErrorCode relativeToLargest(EPS, PetscScalar value, PetscScalar, PetscReal residual, PetscReal* estimate,
                                 void* raw) {
    ShellContext& c = *static_cast<ShellContext*>(raw);
    c.largest = std::max(c.largest, std::abs(Complex(value)));
    *estimate = c.largest > 0.0 ? residual / c.largest : residual;
    return 0;
}

// Destroys the PETSc objects on every way out.
struct PetscObjects {
    Mat A = nullptr;
    EPS eps = nullptr;
    Vec start = nullptr, x = nullptr;
    ~PetscObjects() {
        if (x) VecDestroy(&x);
        if (start) VecDestroy(&start);
        if (eps) EPSDestroy(&eps);
        if (A) MatDestroy(&A);
    }
};

Solved krylovSchur(const DensityOperator& W, const PartSum& sum, int count, const ModesSolverOptions& o) {
    startPetsc();
    const int n = W.points();
    ShellContext context{&W, &sum, &o, nullptr, 0.0};
    PetscObjects p;
    const auto check = [&](PetscErrorCode status) {
        if (context.failure) std::rethrow_exception(context.failure);
        if (status != 0)
            throw Error("Unable to compute the coherent modes (the krylov-schur solver failed with PETSc error " +
                        std::to_string(status) + ")");
    };
    check(MatCreateShell(PETSC_COMM_SELF, n, n, n, n, &context, &p.A));
    check(MatShellSetOperation(p.A, MATOP_MULT, reinterpret_cast<void (*)(void)>(multiply)));
    check(EPSCreate(PETSC_COMM_SELF, &p.eps));
    check(EPSSetOperators(p.eps, p.A, nullptr));
    check(EPSSetProblemType(p.eps, EPS_HEP));
    check(EPSSetType(p.eps, EPSKRYLOVSCHUR));
    check(EPSSetWhichEigenpairs(p.eps, EPS_LARGEST_REAL));
    check(EPSSetDimensions(p.eps, std::min(count, n), PETSC_DEFAULT, PETSC_DEFAULT));
    check(EPSSetTolerances(p.eps, o.tolerance, o.maxIterations));
    check(EPSSetConvergenceTestFunction(p.eps, relativeToLargest, &context, nullptr));
    {
        BV basis = nullptr;
        check(EPSGetBV(p.eps, &basis));
        check(BVSetType(basis, kTiledBasis));
    }
    // The same start vector on every run and process.
    check(MatCreateVecs(p.A, &p.start, &p.x));
    {
        std::vector<Complex> v(static_cast<std::size_t>(n));
        startBlock(v);
        PetscScalar* a = nullptr;
        check(VecGetArray(p.start, &a));
        std::copy(v.begin(), v.end(), reinterpret_cast<Complex*>(a));
        check(VecRestoreArray(p.start, &a));
    }
    check(EPSSetInitialSpace(p.eps, 1, &p.start));
    check(EPSSolve(p.eps));
    PetscInt converged = 0, iterations = 0;
    check(EPSGetConverged(p.eps, &converged));
    check(EPSGetIterationNumber(p.eps, &iterations));
    if (converged < count)
        throw Error("Unable to compute the coherent modes (the krylov-schur solver converged on " +
                    std::to_string(converged) + " of " + std::to_string(count) + " modes in " +
                    std::to_string(iterations) + " restarts)");
    Solved s;
    s.iterations = static_cast<int>(iterations);
    s.converged = true;
    s.values.resize(std::size_t(count));
    s.modes.resize(std::size_t(n) * count);
    for (int k = 0; k < count; ++k) {
        PetscScalar value;
        check(EPSGetEigenpair(p.eps, k, &value, nullptr, p.x, nullptr));
        s.values[std::size_t(k)] = Complex(value).real();
        const PetscScalar* a = nullptr;
        check(VecGetArrayRead(p.x, &a));
        for (int q = 0; q < n; ++q) s.modes[std::size_t(q) * count + k] = reinterpret_cast<const Complex*>(a)[q];
        check(VecRestoreArrayRead(p.x, &a));
    }
    // The residuals from one product with the modes as returned.
    std::vector<Complex> WPsi(std::size_t(n) * count);
    applyDensity(W, sum, s.modes.data(), count, WPsi.data(), o.progress);
    s.residuals = residualsOf(WPsi, s.modes, s.values, n, count);
    s.converged = largest(s.residuals) <= o.tolerance;
    return s;
}

#endif

Solved solveIterative(ModesSolver solver, const DensityOperator& W, const PartSum& sum, int count,
                      const ModesSolverOptions& o, const Solved* warm) {
#ifdef KORVU_SLEPC
    if (solver == ModesSolver::KrylovSchur) return krylovSchur(W, sum, count, o);
#endif
    (void)solver;
    const int warmCount = warm != nullptr ? static_cast<int>(warm->values.size()) : 0;
    return randomized(W, sum, count, o, warm != nullptr ? &warm->modes : nullptr, warmCount);
}

CoherentModes iterativeModes(ModesSolver solver, const DensityOperator& W, const PartSum& sum,
                             const ModesSolverOptions& o) {
    const int n = W.points();
    requireSolverMemory(solverMemory(solver, n, o.count, W.parts()),
                        solver == ModesSolver::KrylovSchur
                            ? std::string("the krylov-schur solver")
                            : "the randomized solver (a subspace of " +
                                  std::to_string(subspaceOf(n, o.count == 0 ? std::min(n, kMaxAutoModes) : o.count)) +
                                  " vectors)",
                        n);
    CoherentModes m;
    m.points = n;
    m.method = solver == ModesSolver::KrylovSchur ? "krylov-schur" : "randomized";
    m.residualTolerance = o.tolerance;
    diagonalOf(W, sum, m.intensity, m.centreColumn);
    for (double d : m.intensity) m.trace += d;
    const SingleThreadedBlas blas;
    Solved s;
    if (o.count > 0) {
        s = solveIterative(solver, W, sum, o.count, o, nullptr);
        m.count = o.count;
    } else {
        // Grow the count until the modes hold the share of the intensity.
        const int cap = std::min(n, kMaxAutoModes);
        int count = std::min(cap, 16);
        int iterations = 0;
        for (;;) {
            Solved next = solveIterative(solver, W, sum, count, o, s.values.empty() ? nullptr : &s);
            iterations += next.iterations;
            s = std::move(next);
            double held = 0.0;
            for (double v : s.values) held += v;
            if (held >= kAutoModesShare * m.trace || count == cap) break;
            count = std::min(cap, 2 * count);
        }
        s.iterations = iterations;
        m.count = countHolding(s.values, m.trace, kAutoModesShare, count, m.countCapped);
        s.modes = leadingColumns(s.modes, n, static_cast<int>(s.values.size()), m.count);
        s.values.resize(std::size_t(m.count));
        s.residuals.resize(std::size_t(m.count));
        s.converged = largest(s.residuals) <= o.tolerance;
    }
    m.eigenvalues = s.values;
    m.residuals = s.residuals;
    m.iterations = s.iterations;
    m.converged = s.converged;
    finishModes(m, s.modes);
    return m;
}

}  // namespace

const char* modesSolverName(ModesSolver solver) {
    switch (solver) {
        case ModesSolver::Automatic: return "automatic";
        case ModesSolver::Dense: return "dense";
        case ModesSolver::Randomized: return "randomized";
        case ModesSolver::KrylovSchur: return "krylov-schur";
    }
    return "";
}

const std::vector<std::string>& modesSolverNames() {
    static const std::vector<std::string> names{"automatic", "dense", "randomized", "krylov-schur"};
    return names;
}

ModesSolver modesSolverNamed(const std::string& name) {
    for (ModesSolver s : {ModesSolver::Automatic, ModesSolver::Dense, ModesSolver::Randomized, ModesSolver::KrylovSchur})
        if (name == modesSolverName(s)) return s;
    throw Error("Invalid solver " + name + " (automatic, dense, randomized, krylov-schur)");
}

bool krylovSchurAvailable() {
#ifdef KORVU_SLEPC
    return true;
#else
    return false;
#endif
}

ModesSolver chosenSolver(ModesSolver requested, int points) {
    if (requested != ModesSolver::Automatic) return requested;
    return points <= kFullDensityPoints ? ModesSolver::Dense : ModesSolver::Randomized;
}

double solverMemory(ModesSolver solver, int points, int count, int parts) {
    const double n = points;
    const double k = count == 0 ? std::min(points, kMaxAutoModes) : count;
    const double levels = treeLevels(parts);
    switch (chosenSolver(solver, points)) {
        case ModesSolver::Dense:
            // W, the part sum's spare arrays, LAPACK's copy (and the copy for
            // the eigenvalues of a count by occupation); the modes, W times them.
            return 16.0 * (n * n * (2.0 + levels + (count == 0 ? 1.0 : 0.0)) + 3.0 * n * k);
        case ModesSolver::Randomized: {
            const double r = std::min(n, 2.0 * k + 10.0);
            // Q, Y, the QR's copy, the part sum's spare blocks, the modes and
            // W times them (twice over a growing count), B and its vectors.
            return 16.0 * (n * r * (3.0 + levels) + 4.0 * n * k + 3.0 * r * r);
        }
        case ModesSolver::KrylovSchur: {
            const double v = std::min(n, 2.0 * k + 16.0);
            // SLEPc's basis and projected problem; the modes and W times them.
            return 16.0 * (n * v * 2.0 + 3.0 * v * v + n * k * (3.0 + levels));
        }
        case ModesSolver::Automatic: break;
    }
    return 0.0;
}

namespace {

// Reports of successive progress counts (each from 1 to its total) as one
// count that only grows: a report at or below the last one, after the last
// one reached its total, starts the next count after it; the total said is
// the counts so far and one more of the same size, and finish() says the
// whole is done.
class MonotoneProgress {
public:
    explicit MonotoneProgress(const ProgressCallback& outer) : outer_(outer) {}
    bool operator()(long long done, long long total) {
        if (done <= done_ && done_ == total_) base_ += total_;
        done_ = done;
        total_ = total;
        return outer_(base_ + done, base_ + 2 * total);
    }
    void finish() const {
        if (total_ > 0) outer_(base_ + total_, base_ + total_);
    }

private:
    const ProgressCallback& outer_;
    long long base_ = 0, done_ = 0, total_ = 0;
};

}  // namespace

CoherentModes leadingModes(const DensityOperator& W, const PartSum& sum, const ModesSolverOptions& options) {
    const int n = W.points();
    if (options.count < 0) throw Error("Invalid variable MODES");
    if (options.count > n)
        throw Error("Invalid variable MODES (the mode mesh has " + std::to_string(n) + " points: at most " +
                    std::to_string(n) + " modes)");
    if (!(options.tolerance > 0.0)) {
        char text[40];
        std::snprintf(text, sizeof text, "%g", options.tolerance);
        throw Error(std::string("Invalid residual tolerance ") + text + " (it must be positive)");
    }
    ModesSolver solver = chosenSolver(options.solver, n);
    // Beyond the dense meshes, an operator whose products cost per vector
    // goes to Krylov-Schur (4 x faster than the block iteration on the
    // noise-free density of the default line: docs/modes.md).
    if (options.solver == ModesSolver::Automatic && solver == ModesSolver::Randomized && !W.prefersBlockProducts() &&
        krylovSchurAvailable())
        solver = ModesSolver::KrylovSchur;
    if (solver == ModesSolver::KrylovSchur && !krylovSchurAvailable())
        throw Error("The krylov-schur solver is not in this build (built without SLEPc)");
    if (solver == ModesSolver::Dense || !options.progress) {
        return solver == ModesSolver::Dense ? denseModes(W, sum, options) : iterativeModes(solver, W, sum, options);
    }
    // An iterative solver reports each product of W on its own; the caller
    // sees one count that only grows: the products so far and one more.
    MonotoneProgress monotone(options.progress);
    ModesSolverOptions o = options;
    o.progress = [&monotone](long long done, long long total) { return monotone(done, total); };
    CoherentModes m = iterativeModes(solver, W, sum, o);
    monotone.finish();
    return m;
}

}  // namespace korvu
