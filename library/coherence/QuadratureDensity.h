// The noise-free cross-spectral density of the Gaussian beam of the inputs on
// a mode mesh, by the quadrature of the cut (coherence/QuadratureRule.h).
//
// The per-pair factor of the quadrature separates per axis like the node's
// averages, so on a product mesh (Nx values of the reduced angle thetaX, Ny
// of thetaY, point p = i Ny + j: x outer, y inner, as ModeMesh orders them)
//   W = sum over nodes n of w_n A_n (x) B_n   (Kronecker product),
//   A_n(i1, i2) = average_x,n(x_i1, x_i2) exp(-(x_i1 - x_i2)^2 s2x / 2 + i (hatZ/2)(x_i1^2 - x_i2^2)),
// B_n the same on the y axis, per macro-particle (the Monte Carlo W divided
// by the number of particles). Each table is the exponential of a quadratic
// form in (x_i1, x_i2) times kappa_n^{-1/2}, and |A_n(i1, i2)| is at most
// |kappa_n|^{-1/2} exp(-(x_i1 - x_i2)^2 s2x / 2): beyond a band of offsets
// where that bound is below 1e-16 of the largest intensity the entries are
// dropped (W is banded in x1 - x2 beyond a few coherence widths). On a
// uniform axis the entries of a row follow from one another by two complex
// products (a second-order recurrence), three exponentials per row and node.
//
// The parts of the operator are fixed blocks of kQuadratureNodesPerPart
// consecutive nodes of the rule (W formed whole, its diagonal and centre
// column, a line's bands). On a 2D mesh the products go one of two ways:
// - W within its x band, formed once (when it takes at most
//   QuadratureDensityOptions::meshBandBytes): the upper half, per x row i the
//   ny x ny blocks W(i, i2) for i2 = i .. i + bandX side by side, built per
//   node block through a low-rank form of its y tables (Ty = U S V^H over
//   its nodes, a few hundred terms: W(i j1, i2 j2) = sum_r G(i i2, r)
//   (U S)(j1 j2, r), G = Tx (V^H)^T with Tx the x tables, weights included).
//   A product reads each block row once: Y_i += U_i X_{i..} and, for the
//   rows it reaches, Y_i2 += U_{i,i2}^H X_i, with fixed tasks of x rows
//   whose outputs are added in task order (few columns), or per output row
//   gathering its conjugate blocks (many columns). For the products the
//   part k is the contribution of the stored x rows [k nx / K, (k + 1) nx / K),
//   so that the parts still add up to W and split over processes.
// - Beyond that size, each part's sum over its nodes compressed once into a
//   few Kronecker products: the tables of one axis over the nodes (pairs
//   within the band by nodes) have a numerical rank of a few tens (about 36
//   at 1e-15 for the default source, of 1024 nodes), so their singular value
//   decomposition U S V^H gives
//     sum_n w_n A_n (x) B_n = sum_r (U_r S_r) (x) (sum_n (V^H)_rn B_n),
//   the singular values below 1e-15 of the largest dropped; a product is
//   two matrix products per term, the x one over the band's columns only.
// The cost per vector: the formed band nx ny^2 (2 bandX + 1) complex
// multiply-adds, the terms per term nx ny (2 bandX + 1) + nx ny^2; the
// band wins beyond a few terms (ny (2 bandX + 1) / (2 bandX + 1 + ny)).
//
// The rule's level is chosen as the cut's is: the rule is refined (each
// level four times the nodes) until the diagonal of W and its column at the
// mesh centre change by less than the tolerance (the diagonal relative to
// its largest value, the column relative to sqrt(largest intensity x the
// centre's intensity)), and the finer rule of the last two is used.
//
// The projected density of a line (PLANE HOR: over y; VER: over x),
//   W_x(x1, x2) = (1 / step) * integral dy W(x1, y; x2, y),
// replaces the other axis's table by its integral along the diagonal, in
// closed form per node; divided by `step` (the reduced pixel of the other
// axis, the line's own step unless given) it is the limit of the sum over a
// mesh of that step along the other axis, so that trace W_x times the pixel
// area is the flux of the whole strip.
#ifndef KORVU_COHERENCE_QUADRATURE_DENSITY_H
#define KORVU_COHERENCE_QUADRATURE_DENSITY_H

#include <complex>
#include <string>
#include <utility>
#include <vector>

#include "coherence/DensityOperator.h"
#include "coherence/Modes.h"
#include "coherence/QuadratureRule.h"
#include "common/ProgressCallback.h"
#include "model/Parameters.h"

namespace korvu {

// Nodes per part of the operator.
constexpr int kQuadratureNodesPerPart = 1024;

struct QuadratureDensityOptions {
    // Of the choice of the level (as the cut's: absolute in |mu|, relative in the intensities).
    double tolerance = 1e-6;
    // On a line: the density projected over the other axis.
    bool projected = false;
    // The reduced step of the projection (0: the line's own step).
    double projectionStep = 0.0;
    // A 2D mesh's W within its x band is formed once up to this size in
    // bytes; beyond, its products go through the parts' Kronecker terms.
    double meshBandBytes = 4e9;
    // The refinement of the level choice (one step per level tried).
    ProgressCallback progress;
};

// Errors: those of the cut quadrature's reduced parameters and tolerance
// (coherence/Quadrature.h), Error("Invalid mode mesh for the quadrature (not
// a grid of thetaX by thetaY)") for a mesh that is not a product of its two
// axes, Error("The projected density is that of a line (PLANE HOR or VER)")
// for a 2D mesh with `projected`, Error("Quadrature did not reach the
// tolerance <T> in 6 refinements"), Error("Unable to allocate quadrature
// memory").
class QuadratureDensity final : public DensityOperator {
public:
    QuadratureDensity(const DerivedParameters& derived, const ModeMesh& mesh,
                      const QuadratureDensityOptions& options = {});

    int points() const override { return nx_ * ny_; }
    int parts() const override { return static_cast<int>((nodes_.size() + kQuadratureNodesPerPart - 1) / kQuadratureNodesPerPart); }
    void applyPart(int part, const Complex* X, int columns, Complex* Y, ProgressReporter& progress) const override;
    void formPart(int part, Complex* W, ProgressReporter& progress) const override;
    void diagonalPart(int part, double* diagonal, Complex* centreColumn) const override;
    long long applySteps(int part) const override;
    long long formSteps(int part) const override;
    // Its products cost per vector: a block of 64 costs some 15 times one
    // vector (on the EBS-like 2D mesh of docs/modes.md about 2 ms per vector
    // in blocks against 7-9 ms for one, and Krylov-Schur's many single
    // products still beat the block iteration's orthonormalisations there).
    bool prefersBlockProducts() const override { return false; }

    int level() const { return level_; }                   // of the rule
    int nodes() const { return static_cast<int>(nodes_.size()); }
    int sizeX() const { return nx_; }                      // values of thetaX (1 on a VER line)
    int sizeY() const { return ny_; }
    int bandX() const { return bandX_; }                   // offsets kept along x (|i1 - i2| <= bandX)
    int terms() const;                                     // Kronecker terms of a 2D mesh's products (all parts; 0 when formed)
    bool bandFormed() const { return !meshBand_.empty(); }  // a 2D mesh's W formed within its x band
    int bandY() const { return bandY_; }
    bool projected() const { return projectedX_ || projectedY_; }
    double lastChange() const { return change_; }           // of the last refinement

private:
    struct AxisTable;
    // The node's table of one axis at (k1, k2) with the pair factor (or its projection).
    Complex entry(const quadrature::AxisModel& a, const std::vector<double>& axis, const quadrature::Node& node,
                  int k1, int k2) const;
    // The scalar the other axis gives a line (its one pair, or the projection), times the node weight.
    Complex lineWeight(const quadrature::Node& node) const;
    Complex projection(const quadrature::AxisModel& a, const quadrature::Node& node) const;
    void diagonalOf(const std::vector<quadrature::Node>& nodes, std::size_t first, std::size_t last, double* diagonal,
                    Complex* centreColumn) const;
    // The upper band of a line's part: band[i * (b + 1) + k] = W_k(i, i + k).
    void lineBand(int part, std::vector<Complex>& band) const;

    quadrature::AxisModel ax_{}, ay_{};
    double halfHatZ_ = 0.0;
    std::vector<double> thetaX_, thetaY_;
    int nx_ = 0, ny_ = 0, centreX_ = 0, centreY_ = 0;
    bool projectedX_ = false, projectedY_ = false;
    double projectionStep_ = 0.0;
    int level_ = 0;
    double change_ = 0.0;
    std::vector<quadrature::Node> nodes_;
    int bandX_ = 0, bandY_ = 0;
    std::vector<std::vector<Complex>> lineBands_;  // a line's parts, formed once
    // A 2D mesh's parts as Kronecker terms: count, then count tables of
    // nx x nx and of ny x ny.
    struct KroneckerTerms {
        int count = 0;
        std::vector<Complex> A, B;
    };
    std::vector<KroneckerTerms> terms_;
    // A 2D mesh's W within the x band, formed once when it is held, its
    // upper half: per x row i the block row of W over the x columns
    // i2 = i .. hi(i) = min(nx - 1, i + bandX), ny rows of ny (hi - i + 1)
    // entries (row-major, from rowStart_[i]): W(i ny + j1, i2 ny + j2) at
    // [j1][(i2 - i) ny + j2]; the lower half is its conjugate transpose.
    std::vector<Complex> meshBand_;
    std::vector<std::size_t> rowStart_;
    int bandEnd(int i) const;  // hi(i)
    void applyMeshBand(int part, const Complex* X, int columns, Complex* Y) const;
    void formMeshBand();
    void bandPairs(std::vector<std::pair<int, int>>& px, std::vector<std::pair<int, int>>& py) const;
    KroneckerTerms compress(int part) const;
};


}  // namespace korvu

#endif
