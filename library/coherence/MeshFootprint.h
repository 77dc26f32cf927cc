// Where the beam's intensity falls at the observation plane, and how wide its
// coherence is there, per axis, in the Gaussian Schell-model estimate; how
// much of it a mode mesh holds and how finely it resolves it; the mesh that
// holds it (--mesh auto).
//
// One electron (K.-J. Kim; docs/sources.md): sigma_r = scalingTransverse /
// (2 sqrt(pi)), sigma_r' = sqrt(pi) scalingAngular Q_a, Q_a(x) the widening
// of the divergence by the energy spread (Tanaka and Kitamura, x = 2 pi h N
// sigma_E), sigma_r sigma_r' / Q_a = lambda / 4 pi. Per axis the photon beam
// has Sigma^2 = <x^2> + sigma_r^2, Sigma'^2 = <x'^2> + sigma_r'^2 and C =
// <x x'> (the beam's centred second moments); at Z
//   the intensity's rms  Sigma(Z) = sqrt(Sigma^2 + 2 C Z + Sigma'^2 Z^2),
//   its centre           <x> + <x'> Z,
//   the emittance        eps = sqrt(Sigma^2 Sigma'^2 - C^2),
//   the degree of coherence zeta = (lambda / 4 pi) / eps, and the rms width
//   of |mu|              xi(Z) = q Sigma(Z), q = 2 zeta / sqrt(1 - zeta^2)
// (a Gaussian Schell-model beam keeps q on propagation; far out xi is the
// van Cittert-Zernike lambda Z / (2 pi Sigma)). A fully coherent axis (zeta
// = 1: one particle, no energy spread) has an infinite xi.
#ifndef KORVU_COHERENCE_MESH_FOOTPRINT_H
#define KORVU_COHERENCE_MESH_FOOTPRINT_H

#include <string>
#include <vector>

#include "beam/PhaseSpace.h"
#include "coherence/Modes.h"
#include "model/Inputs.h"
#include "model/Parameters.h"

namespace korvu {

// The beam's first and centred second moments in the configuration's units
// (um, urad), axis 0 x, 1 y, and its rms relative energy spread.
struct BeamMoments {
    double position[2] = {0.0, 0.0};    // <x> (um)
    double angle[2] = {0.0, 0.0};       // <x'> (urad)
    double size2[2] = {0.0, 0.0};       // <x^2> (um^2)
    double divergence2[2] = {0.0, 0.0}; // <x'^2> (urad^2)
    double correlation[2] = {0.0, 0.0}; // <x x'> (um urad)
    double energySpread = 0.0;
    long long particles = 0;
};

// The Gaussian beam of the inputs (centred, uncorrelated).
BeamMoments gaussianMoments(const ElectronBeamInputs& beam);
// The moments of particles in reduced units (host memory), turned back into
// um, urad and relative energy by the scales of `derived`.
BeamMoments particleMoments(const BeamView& beam, const DerivedParameters& derived);

// Q_a(x) = sqrt(2 x^2 / (-1 + exp(-2 x^2) + sqrt(2 pi) x erf(sqrt(2) x))), 1 for x < 1e-4.
double energySpreadFactor(double x);

struct AxisFootprint {
    double centre = 0.0;        // um: the centre of the intensity at Z
    double intensityRms = 0.0;  // um: Sigma(Z)
    double coherenceRms = 0.0;  // um: xi(Z), infinite for a coherent axis
    double degreeOfCoherence = 0.0;  // zeta
};

struct BeamFootprint {
    AxisFootprint axis[2];
    double sigmaR = 0.0, sigmaRp = 0.0;  // one electron: um, urad (with Q_a)
};

BeamFootprint beamFootprint(const BeamMoments& moments, const Inputs& inputs, const DerivedParameters& derived);

// What a mode mesh holds of a footprint, per axis it runs along (`along`):
// the share of the intensity of that axis inside the mesh's extent (from the
// first point's pixel edge to the last one's), and its pixel over xi. An axis
// the mesh does not run along has share 1 and ratio 0.
struct MeshCoverage {
    bool along[2] = {false, false};
    double share[2] = {1.0, 1.0};
    double pixelOverWidth[2] = {0.0, 0.0};
};
MeshCoverage meshCoverage(const ModeMesh& mesh, const BeamFootprint& footprint);

// A mesh truncates when it holds less than 1 - kTruncatedShare of an axis's
// intensity, and under-resolves when its pixel is more than
// kCoarsestPixelOverWidth of xi (fewer than 2 pixels per rms coherence width).
constexpr double kTruncatedShare = 0.01;
constexpr double kCoarsestPixelOverWidth = 0.5;

// The warnings of a coverage, one line each, `autoWords` the front end's
// way to ask for the mesh that holds the beam ("--mesh auto"):
//   "the mesh holds 6.33 % of the beam's intensity along x; the coherent
//   fraction is the window's, not the beam's (--mesh auto holds the beam)",
//   "the pixel along y is 0.8 of the rms coherence width (85.6 um there):
//   fewer than 2 pixels per width under-resolve the modes (--mesh auto
//   resolves it)";
// none for a mesh that holds and resolves the beam.
std::vector<std::string> meshWarnings(const MeshCoverage& coverage, const BeamFootprint& footprint,
                                      const std::string& autoWords);

// The mesh of --mesh auto at refinement `level` (0, 1, ...) on the axes of
// observer.plane: per axis a pixel of min(xi, Sigma) / 4 (rounded down to two
// significant digits) and 2h + 1 points (the observer at the centre) that
// reach |observer - centre| + 4 Sigma(Z) on either side; each level widens
// the reach and refines the pixel by a factor 1.25. Sets MESH_X, PIXEL_X
// (and _Y) of `observer`, the other axis to the observer's own values.
constexpr double kAutoMeshRms = 4.0;           // rms of the intensity on either side
constexpr double kAutoMeshStepsPerWidth = 4.0; // pixels per rms coherence width
constexpr double kAutoMeshRefinement = 1.25;
constexpr int kAutoMeshLevels = 6;             // meshes tried at most
void autoModeMesh(const BeamFootprint& footprint, int level, ObserverInputs& observer);

// "801 x 121 points, pixel 2 x 1 um" (2D), "801 points, pixel 2 um" (a line).
std::string modeMeshDescription(const ModeMesh& mesh);

}  // namespace korvu

#endif
