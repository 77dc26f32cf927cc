// Global coherence measures of a mode computation or a map: numbers that
// summarise the coherence of the radiation on the mesh in one line each.
//
//   coherent fraction   eta_0 = lambda_0 / trace W (modes)
//   modes holding f     the fewest leading modes whose occupations add up to
//                       at least f of trace W (f = 50 %, 90 %, 99 %), counted
//                       from the modes kept: -1 when the kept ones hold less
//   degree of transverse coherence
//                       zeta = trace W^2 / (trace W)^2 = sum lambda^2 / (sum lambda)^2:
//                       exact when W was formed whole (dense modes, a map of
//                       pairs on one line); from the kept eigenvalues only a
//                       lower bound (randomized modes)
//   rms sizes per axis  of the intensity on the mesh, about its centroid,
//                       sigma^2 = sum I (x - <x>)^2 / sum I (um; on a grid from
//                       the sums over the other axis); and of |mu| as a function
//                       of the separation d from the observer's point along the
//                       axis: the rms width xi of the Gaussian |mu| =
//                       exp(-d^2 / (2 xi^2)) with the same integral of |mu|^2,
//                       xi = sum |mu|^2 pixel / sqrt(pi) (um): the coherence
//                       length of the cut (coherenceLength) over sqrt(pi). (The
//                       second moment of |mu| itself is ruled by the noise
//                       floor of |mu| far out, weighted by d^2; this integral
//                       is not.)
//   global degree of coherence per axis
//                       the Gaussian Schell-model relation q = xi / sigma,
//                       zeta_axis = q / sqrt(4 + q^2) (for a Gaussian Schell
//                       model on a line zeta_axis = trace W^2 / (trace W)^2)
//
// A measure the computation does not determine is empty (a line determines
// one axis only; a map of two different lines no |mu| width and no zeta).
#ifndef KORVU_COHERENCE_GLOBAL_MEASURES_H
#define KORVU_COHERENCE_GLOBAL_MEASURES_H

#include <optional>
#include <vector>

#include "coherence/Modes.h"
#include "model/CoherenceSums.h"
#include "model/PairMesh.h"

namespace korvu {

// The fractions of the intensity whose mode counts are given.
constexpr double kModeShares[3] = {0.5, 0.9, 0.99};

struct GlobalMeasures {
    std::optional<double> coherentFraction;  // modes: eta_0
    int modesKept = 0;                       // modes: the modes kept, else 0
    int modesHolding[3] = {0, 0, 0};         // modes: per kModeShares, -1 = more than modesKept
    std::optional<double> degreeOfCoherence;  // trace W^2 / (trace W)^2
    bool degreeIsLowerBound = false;          // from the kept eigenvalues only
    std::optional<double> intensityRms[2];    // x, y (um)
    std::optional<double> muRms[2];           // x, y (um)
    std::optional<double> globalCoherence[2];  // x, y
};

// The fewest leading occupations whose sum reaches `share` (within 1e-12),
// or -1 when all of them hold less.
int modesHolding(const std::vector<double>& occupations, double share);

// The rms width of a distribution w over the positions x: about its centroid,
// or about 0 when `aboutZero` (empty for a non-positive total weight).
std::optional<double> rmsWidth(const std::vector<double>& x, const std::vector<double>& w, bool aboutZero);

// sum mu^2 |pixel| / sqrt(pi): xi of a Gaussian |mu| with that integral of
// |mu|^2 (empty for an integral of 0).
std::optional<double> coherenceWidth(const std::vector<double>& mu, double pixelSize);

// q = xi / sigma, zeta = q / sqrt(4 + q^2).
double gaussianSchellCoherence(double xi, double sigma);

// The measures of the modes of a mesh.
GlobalMeasures modeMeasures(const CoherentModes& modes, const ModeMesh& mesh);

// The measures of the sums of a map (PLANE 2D, HOR or VER) of this mesh.
GlobalMeasures mapMeasures(const CoherenceSums& sums, const PairMesh& mesh);

}  // namespace korvu

#endif
