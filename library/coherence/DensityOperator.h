// The cross-spectral density W of a mode mesh as an operator, what the
// eigen-solvers need of it, and how its parts are added.
//
// W is a sum of parts in a fixed order, W = W_0 + W_1 + ... + W_{K-1}: the
// beam's slices for the Monte Carlo density, blocks of quadrature nodes for
// the noise-free density of a Gaussian beam. A part is computed on its own
// (by any number of threads, with the same bits), and the parts are added
// by one fixed tree over the part indices (PartSum), so that one process or
// several processes holding contiguous ranges of parts give the same bits.
//
// Every array is row-major: a block of vectors X of `columns` columns over
// the mesh's points is X[p * columns + c].
#ifndef KORVU_COHERENCE_DENSITY_OPERATOR_H
#define KORVU_COHERENCE_DENSITY_OPERATOR_H

#include <complex>
#include <cstddef>
#include <functional>
#include <utility>

#include "common/ProgressReporter.h"

namespace korvu {

class DensityOperator {
public:
    using Complex = std::complex<double>;
    virtual ~DensityOperator() = default;

    // Points of the mesh (the order of ModeMesh).
    virtual int points() const = 0;
    // Number of parts K (the same on every process).
    virtual int parts() const = 0;

    // Y = W_k X for X of `columns` columns (Y overwritten, points x columns).
    virtual void applyPart(int part, const Complex* X, int columns, Complex* Y, ProgressReporter& progress) const = 0;
    // W_k whole, row-major points x points, Hermitian with both triangles
    // filled and a real diagonal (only called for meshes a solver forms whole).
    virtual void formPart(int part, Complex* W, ProgressReporter& progress) const = 0;
    // The diagonal of W_k (the intensity of each point) in `diagonal` and
    // W_k's column at the mesh centre, W_k(p, c), in `centreColumn`.
    virtual void diagonalPart(int part, double* diagonal, Complex* centreColumn) const = 0;

    // Progress steps of one applyPart and one formPart (for the reporter's total).
    virtual long long applySteps(int /*part*/) const { return 1; }
    virtual long long formSteps(int /*part*/) const { return 1; }
    // Whether a product with a block of vectors costs about what one with a
    // single vector does (a pass over the beam's fields): the solvers then
    // work on blocks; otherwise (products cheap per vector) Krylov-Schur.
    virtual bool prefersBlockProducts() const { return true; }
};

// How the parts of W are added. The local sum computes every part here; the
// MPI sum (mpi/) computes the parts of this rank and adds the ranks' subtrees
// by the same tree. The tree is fixed by K alone: the sum of parts [a, b)
// with b - a > 1 is sum[a, m) + sum[m, b), m = a + largest power of two < b - a
// (so for K = 32 a balanced binary tree), evaluated left + right.
class PartSum {
public:
    using Complex = std::complex<double>;
    virtual ~PartSum() = default;
    // The parts this process computes: [first, last) of 0 .. parts-1.
    virtual std::pair<int, int> ownedParts(int parts) const = 0;
    // total[0 .. size) = sum over all parts k of the array that compute(k, out)
    // writes (out[0 .. size) is overwritten by compute), on every process.
    // compute is only called for this process's parts.
    virtual void sum(int parts, std::size_t size, const std::function<void(int part, Complex* out)>& compute,
                     Complex* total) const = 0;
};

// Every part on this process.
class LocalPartSum final : public PartSum {
public:
    std::pair<int, int> ownedParts(int parts) const override { return {0, parts}; }
    void sum(int parts, std::size_t size, const std::function<void(int part, Complex* out)>& compute,
             Complex* total) const override;
};

// The split point of the fixed tree over parts [a, b), b - a > 1.
inline int partTreeSplit(int a, int b) {
    int half = 1;
    while (2 * half < b - a) half *= 2;
    return a + half;
}

// The sum of parts [a, b) (b > a) into out[0 .. size) by the fixed tree:
// compute(k, array) writes part k's array; the right subtrees' sums are held
// on the way down (one array per level).
void partTreeSum(int a, int b, std::size_t size, const std::function<void(int part, std::complex<double>* out)>& compute,
                 std::complex<double>* out);

}  // namespace korvu

#endif
