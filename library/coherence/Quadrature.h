// Noise-free coherence of a Gaussian beam: the average over the macro-particles
// done exactly instead of by Monte Carlo.
//
// In reduced units a particle (position r, angle r', energy eta) enters the
// far field through u = theta - r/hatZ and through the effective angle
// w = r/hatZ + r' (nu depends on theta - w and eta only). In E1 conj(E2) the
// terms quadratic in r cancel, leaving e^{-i (theta1 - theta2) r}; for a
// Gaussian beam r given w is Gaussian, so that average is analytic. Writing
// sinc(nu) = (1/2) int_{-1}^{1} e^{i nu t} dt turns the remaining averages over
// w (per axis) and eta into Gaussian integrals as well, and what is left is a
// smooth integral over (t1, t2) in [-1, 1]^2, done by composite Gauss-Legendre
// rules refined until the result changes by less than the tolerance.
// The derivation is in docs/physics.md.
#ifndef KORVU_COHERENCE_QUADRATURE_H
#define KORVU_COHERENCE_QUADRATURE_H

#include "coherence/Coherence.h"
#include "model/Parameters.h"

namespace korvu {

// Refinements of the first rule at most (each doubles the panels of both
// variables of the rule).
constexpr int kQuadratureMaxLevel = 6;

struct QuadratureOptions {
    // Absolute in |mu|, relative in the intensities.
    double tolerance = 1e-6;
    // Refinements beyond the first rule that meets the tolerance (to see
    // what a finer rule changes).
    int extraLevels = 0;
    ProgressCallback progress;
};

// The sums of every pair of the cut or map as expectations per macro-particle
// (the Monte Carlo sums divided by the number of particles), of the Gaussian
// beam with the reduced sizes and divergences hatNx, hatDx, hatNy, hatDy and
// the reduced energy spread of `derived`. The same checks and errors as
// coherenceCut / coherenceMap (without the beam), Error("Invalid variable
// TOLERANCE") unless the tolerance is positive, Error("Invalid reduced
// parameters for the quadrature (not finite)") when a reduced size,
// divergence, hatZ, hatC or the energy spread is not finite, Error("Invalid
// reduced parameters for the quadrature (a reduced angular spread above
// 1e13)") when hatN / hatZ^2 + hatD exceeds 1e13 on an axis (the rule's
// grading grows with its logarithm), Error("Unable to
// allocate quadrature memory") up front when the finest level cannot be held,
// and Error("Quadrature did not reach the tolerance <T> in 6 refinements")
// (T as given: the shortest
// text that reads back as it) when the finest rule still changes the result by
// more. Progress: the pairs of each level after those of the levels before,
// of (kQuadratureMaxLevel + 1) x pairs, reported per tile of the node sums
// (a block of axis pairs by a block of nodes) within a level.
CoherenceSums coherenceCutQuadrature(const DerivedParameters& derived, const PairMesh& mesh,
                                     const QuadratureOptions& options = {});
CoherenceSums coherenceMapQuadrature(const DerivedParameters& derived, const PairMesh& mesh,
                                     const QuadratureOptions& options = {});

}  // namespace korvu

#endif
