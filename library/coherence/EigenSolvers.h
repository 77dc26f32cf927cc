// The leading coherent modes of a cross-spectral density W given as an
// operator (coherence/DensityOperator.h), its parts added by a PartSum.
//
// Three solvers, one account:
// - dense: W formed whole (formPart of every part, added by the PartSum)
//   and diagonalised by LAPACK (zheevr), for small meshes;
// - randomized: a block subspace iteration from a fixed start block of
//   2 count + 10 vectors, Rayleigh-Ritz on every iterate, until every kept
//   mode meets the stopping rule below (one block product with W per
//   iteration);
// - krylov-schur: SLEPc's Krylov-Schur on a shell matrix applying W (each
//   process holds whole vectors, the products go through the PartSum, so
//   every process runs the same iteration); PETSc is started on its first
//   use only. Present when the library is built with SLEPc (KORVU_SLEPC).
//
// The stopping rule and the residuals: for every kept mode psi_k (unit norm)
//   ||W psi_k - lambda_k psi_k|| <= tolerance * lambda_0,
// the residuals reported (CoherentModes::residuals, relative to lambda_0)
// from a product with W of the modes as returned, for every solver.
//
// The count: a number, or chosen by occupation (count 0): the fewest
// leading modes whose eigenvalues hold kAutoModesShare of trace W (the
// intensity on the mesh), at most kMaxAutoModes (and the points); the
// iterative solvers grow their count (16, 32, ...) until the modes found
// hold that share or the cap is reached (CoherentModes::countCapped).
#ifndef KORVU_COHERENCE_EIGEN_SOLVERS_H
#define KORVU_COHERENCE_EIGEN_SOLVERS_H

#include <string>
#include <vector>

#include "coherence/DensityOperator.h"
#include "coherence/Modes.h"
#include "common/ProgressCallback.h"

namespace korvu {

enum class ModesSolver {
    Automatic,    // dense up to kFullDensityPoints points, randomized beyond (Krylov-Schur for
                  // an operator whose products cost per vector, in builds with SLEPc)
    Dense,
    Randomized,
    KrylovSchur,
};

// "automatic", "dense", "randomized", "krylov-schur" (the names of --solver
// and solver=); modesSolverNamed gives Error("Invalid solver <name>
// (automatic, dense, randomized, krylov-schur)") for any other.
const char* modesSolverName(ModesSolver solver);
const std::vector<std::string>& modesSolverNames();
ModesSolver modesSolverNamed(const std::string& name);
// Whether this build has the Krylov-Schur solver (SLEPc).
bool krylovSchurAvailable();

// The share of the intensity the modes chosen by occupation hold, and their cap.
constexpr double kAutoModesShare = 0.99;
constexpr int kMaxAutoModes = 2000;
// The default tolerance of the stopping rule.
constexpr double kDefaultResidualTolerance = 1e-6;
// Iterations of an iterative solver before it stops unconverged
// (CoherentModes::converged false, the residuals say by how much).
constexpr int kMaxSolverIterations = 500;

struct ModesSolverOptions {
    int count = 10;  // modes kept; 0: chosen by occupation
    ModesSolver solver = ModesSolver::Automatic;
    double tolerance = kDefaultResidualTolerance;  // of the stopping rule, > 0
    int maxIterations = kMaxSolverIterations;
    ProgressCallback progress;
};

// The solver Automatic stands for on a mesh of `points` points.
ModesSolver chosenSolver(ModesSolver requested, int points);

// The leading modes of W: eigenvalues, occupations (lambda_k / trace W),
// profiles (unit norm, largest component real and positive), the diagonal
// and centre column of W, trace W^2 for the dense solver, the residuals,
// iterations and the solver's name. Errors: Error("Invalid variable MODES
// (the mode mesh has <n> points: at most <n> modes)") for a count beyond the
// points (Error("Invalid variable MODES") below 0), Error("Invalid residual
// tolerance <t> (it must be positive)"), Error("Unable to allocate coherent
// modes memory (<what> of <n> points needs <x> GB; this machine holds <y>
// GB)"), Error("The krylov-schur solver is not in this build (built without
// SLEPc)"), Error("Interrupted") from the progress.
CoherentModes leadingModes(const DensityOperator& W, const PartSum& sum, const ModesSolverOptions& options);

// The memory a solver needs for `count` modes (count 0: the cap of the
// count by occupation) of a mesh of `points` points of a W of `parts`
// parts, in bytes, as leadingModes checks it.
double solverMemory(ModesSolver solver, int points, int count, int parts);

}  // namespace korvu

#endif
