// Coherent modes: the cross-spectral density on a mesh of observation points,
//   W(p, q) = sum_i E_i(p) conj(E_i(q))   over the macro-particles i,
// its eigenvalues lambda_0 >= lambda_1 >= ... and eigenvectors (the coherent
// modes on the mesh), the occupations eta_k = lambda_k / trace W and the
// coherent fraction eta_0.
//
// The mesh is centred on the observer: d_k = (k - meshSize/2) * pixelSize,
//   PLANE HOR: the points (X0 + d_k, Y0);  PLANE VER: (X0, Y0 + d_k);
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
    int size;                    // meshSize (points per axis)
    std::vector<double> x, y;    // um, per point
    std::vector<double> thetaX;  // reduced angles, per point
    std::vector<double> thetaY;
    int points() const { return static_cast<int>(x.size()); }
    // The point of offset 0 (the observer): size/2 on a line, (size/2, size/2) on a grid.
    int centre() const { return plane == Plane::Map ? (size / 2) * size + size / 2 : size / 2; }
};

// Largest mesh for which the whole W is formed and diagonalised (points).
constexpr int kFullDensityPoints = 1024;
// Largest mesh of any kind (points), and the largest MESH_SIZE of a 2D one.
constexpr int kMaxModePoints = 16384;
constexpr int kMaxModeGridSize = 128;
static_assert(kMaxModeGridSize * kMaxModeGridSize == kMaxModePoints, "a 2D mode mesh of the largest size");
// Largest subspace of the randomized method (2 count + 10 vectors): its
// eigenproblem and its products with W over the beam grow as its cube and
// as points x particles x subspace.
constexpr int kMaxModeSubspace = 4096;

// Error("Invalid variable MESH_SIZE") unless 1 <= meshSize; beyond
// kMaxModePoints points the message says the limit ("Invalid variable
// MESH_SIZE (a 2D mode mesh holds at most 16384 points: MESH_SIZE <= 128)",
// "... (a mode mesh holds at most 16384 points)").
ModeMesh modeMesh(const ObserverInputs& observer, const DerivedParameters& derived);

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
    std::string method;                    // "dense" or "randomized"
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
