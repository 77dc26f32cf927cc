// Coherent modes: the cross-spectral density on a mesh of observation points,
//   W(p, q) = sum_i E_i(p) conj(E_i(q))   over the macro-particles i,
// its eigenvalues lambda_0 >= lambda_1 >= ... and eigenvectors (the coherent
// modes on the mesh), the occupations eta_k = lambda_k / trace W and the
// coherent fraction eta_0.
//
// The mesh is centred on the observer: along x d_i = (i - nx/2) * pixelX for
// i < nx = MESH_X, along y d_j = (j - ny/2) * pixelY for j < ny = MESH_Y
// (model/MeshAxes.h: MESH_SIZE and PIXEL_SIZE where those are 0),
//   PLANE HOR: the points (X0 + d_i, Y0);  PLANE VER: (X0, Y0 + d_j);
//   PLANE 2D:  the grid (X0 + d_i, Y0 + d_j), i outer, j inner.
// W is an operator of parts (coherence/DensityOperator.h): the Monte Carlo
// density's parts are the beam's slices (coherence/BeamDensity.h), each
// formed tile by tile from blocks of fields in fixed blocks, and the parts
// are added by one fixed tree, so the results depend neither on the number
// of threads nor on the number of processes sharing the parts.
#ifndef KORVU_COHERENCE_MODES_H
#define KORVU_COHERENCE_MODES_H

#include <complex>
#include <string>
#include <vector>

#include "beam/PhaseSpace.h"
#include "coherence/DensityOperator.h"
#include "common/ProgressCallback.h"
#include "field/FieldBlock.h"
#include "model/Inputs.h"
#include "model/Parameters.h"

namespace korvu {

struct ModeMesh {
    Plane plane;
    int size;                    // points along a line; on a grid its points along x (sizeX)
    std::vector<double> x, y;    // um, per point
    std::vector<double> thetaX;  // reduced angles, per point
    std::vector<double> thetaY;
    // Points and pixel (um) per axis: a HOR line is size x 1, a VER line 1 x size.
    int sizeX = 1, sizeY = 1;
    double pixelX = 0.0, pixelY = 0.0;
    int points() const { return static_cast<int>(x.size()); }
    // The point of offset 0 (the observer): size/2 on a line, (sizeX/2, sizeY/2) on a grid.
    int centre() const { return plane == Plane::Map ? (sizeX / 2) * sizeY + sizeY / 2 : size / 2; }
};

// Largest mesh for which the whole W is formed and diagonalised (points).
constexpr int kFullDensityPoints = 1024;
// Largest mesh of any kind (points): the points are counted in int (W and
// the solvers' memory are checked by the solvers).
constexpr long long kMaxModePoints = 2147483647LL;
// Largest subspace of the randomized method (2 count + 10 vectors): its
// eigenproblem and its products with W over the beam grow as its cube and
// as points x particles x subspace.
constexpr int kMaxModeSubspace = 4096;

// The mode mesh of the observer's inputs. Error("Invalid variable
// MESH_SIZE") unless every axis has at least one point (MESH_X, MESH_Y
// when they are set: "Invalid variable MESH_X"); beyond kMaxModePoints
// points "Invalid variable MESH_X, MESH_Y (a mode mesh holds at most
// 2147483647 points)" (MESH_SIZE for a square one); the memory of the mesh's
// coordinates by requireMemory ("Unable to allocate the mode mesh").
ModeMesh modeMesh(const ObserverInputs& observer, const DerivedParameters& derived);
// Its number of points, with the same checks (nothing allocated).
long long modeMeshPoints(const ObserverInputs& observer);

// W of the mesh, row-major: W[p * points + q], from a beam in host memory. Hermitian, trace = the sum of
// the intensities. Error("Unable to allocate coherent modes memory") when the
// machine cannot hold it. The fields are those of the field block's model,
// by the field-block kernel (device/KORVU_Kernel.h), with the model's tables
// made for the beam and the mesh (the planar one: PlanarFactorTable's errors).
std::vector<std::complex<double>> crossSpectralDensity(const BeamView& beam, const FieldBlock& field,
                                                       const ModeMesh& mesh, const ProgressCallback& progress = {});
// W of an operator whole (row-major points x points): every part formed
// (formPart) and the parts added by `sum` (on every process), one progress
// step per step of this process's parts.
std::vector<std::complex<double>> crossSpectralDensity(const DensityOperator& density, const PartSum& sum,
                                                       const ProgressCallback& progress = {});

struct CoherentModes {
    int points = 0;
    int count = 0;                         // modes kept
    double trace = 0.0;                    // trace W = sum of the intensities of all points
    std::vector<double> eigenvalues;       // lambda_0 >= ... >= lambda_{count-1}
    std::vector<double> occupations;       // lambda_k / trace
    std::vector<std::complex<double>> profiles;  // mode k at [k * points + p], unit norm
    std::string method;                    // the solver: "dense", "randomized" or "krylov-schur"
    // The solver's account (coherence/EigenSolvers.h): per kept mode the
    // residual ||W psi_k - lambda_k psi_k|| / lambda_0 (empty from the old
    // entry below), the iterations of an iterative solver (0 for dense), the
    // tolerance it stopped at and whether every kept mode met it.
    std::vector<double> residuals;
    int iterations = 0;
    double residualTolerance = 0.0;
    bool converged = true;
    // The count was chosen by occupation (--modes auto) and hit the cap
    // before the kept modes held the intensity asked for.
    bool countCapped = false;
    // For the global measures (coherence/GlobalMeasures.h): the diagonal of W
    // (the intensity of each point), the column of W at the mesh centre
    // (W(p, c), c the point of offset 0: meshSize/2 on a line, (meshSize/2,
    // meshSize/2) on a grid), and trace W^2 = sum_pq |W(p, q)|^2 when W was
    // formed whole (dense; 0 otherwise).
    std::vector<double> intensity;
    std::vector<std::complex<double>> centreColumn;
    double traceOfSquare = 0.0;
    double coherentFraction() const { return occupations.empty() ? 0.0 : occupations[0]; }
};

enum class ModesMethod {
    Automatic,   // dense up to kFullDensityPoints points, randomized beyond
    Dense,
    Randomized,
};

// The `count` leading modes (count >= 1; at most the number of points). Up to
// kFullDensityPoints points W is formed whole and diagonalised by LAPACK's
// Hermitian solver (zheevr); beyond, a randomized subspace iteration on the
// same blocked products (W applied to a block of vectors, tile by tile)
// gives the leading modes; the fields as for crossSpectralDensity. Errors: Error("Invalid variable MODES") for a
// count outside 1 .. points, Error("Invalid variable NMC") for an empty
// beam, the memory error of crossSpectralDensity, Error("Interrupted").
// `beam` is in host memory (PhaseSpace::hostView()).
CoherentModes coherentModes(const BeamView& beam, const FieldBlock& field, const ModeMesh& mesh, int count,
                            const ProgressCallback& progress = {}, ModesMethod method = ModesMethod::Automatic);
// The same solvers on an operator, its parts added by `sum` (the products of
// the randomized method: one sum per product of W with the basis); `centre`
// is the operator's point of offset 0 (for the centre column). The same
// errors, Error("Invalid variable MODES") for a count outside 1 .. points.
CoherentModes coherentModes(const DensityOperator& density, const PartSum& sum, int centre, int count,
                            const ProgressCallback& progress = {}, ModesMethod method = ModesMethod::Automatic);

}  // namespace korvu

#endif
