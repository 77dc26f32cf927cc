// The run of a RunRequest (run/RunRequest.h): the one road from a request
// to its results for every front end.
//
//   validate()            the request's checks (the caller may have made them)
//   the same request      over several processes, every rank's request
//                         compared with rank 0's (run/RequestDigest.h)
//   the beam              this process's share (mpi::shareOf) of the sampled
//                         beam (rank 0's seed on every rank), of the file's
//                         records, or of the particles in memory
//   the field block       runFieldBlock(), the one place it is formed
//   the computation       the slices of this share, gathered over the
//                         processes (mpi::gatherSlices) and added in order;
//                         the errors from the same slices; or the quadrature;
//                         or the modes of the density of this share's
//                         slices (BeamDensity), its parts summed over the
//                         processes (mpi::MpiPartSum), or of the
//                         quadrature's noise-free density
//   the result            RunResult: the values, the inputs as used, the
//                         beam's seed and size, the log's extra sections
//
// run() prints nothing; failures are korvu::Error (and the allocation
// errors of the standard library). A result with a value that is not finite
// is Error("The computation gave values that are not finite (...)").
#ifndef KORVU_RUN_RUN_H
#define KORVU_RUN_RUN_H

#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "beam/PhaseSpace.h"
#include "coherence/Coherence.h"
#include "coherence/ErrorBars.h"
#include "coherence/GlobalMeasures.h"
#include "coherence/MeshFootprint.h"
#include "coherence/Modes.h"
#include "model/PairMesh.h"
#include "common/ProgressCallback.h"
#include "field/FieldBlock.h"
#include "io/SummaryFile.h"
#include "model/Inputs.h"
#include "model/Parameters.h"
#include "run/AbsoluteFlux.h"
#include "run/RunRequest.h"

namespace korvu {

struct RunResult {
    RunKind kind = RunKind::Cut;
    RunMethod method = RunMethod::MonteCarlo;
    std::string field;       // the name of the field model
    double tolerance = 0.0;  // of the quadrature (the request's in every run)
    Inputs inputs;           // as used: NMC is the size of the beam of a Monte Carlo run
    DerivedParameters derived{};

    // The beam of a Monte Carlo run: the seed of a sampled beam (or the one
    // the particles in memory were sampled with), the number of particles.
    std::optional<std::uint32_t> seed;
    std::int64_t particles = 0;

    // The intensities in absolute units (run/AbsoluteFlux.h): every kind has
    // the unit and the flux density at the centre; a map and the modes the
    // flux, the modes the coherent flux.
    AbsoluteFlux absolute;

    // Cut, map, length: the pairs, the offset of each mesh index (um), the
    // sums (per particle by quadrature), with `errors` the standard errors.
    PairMesh mesh{};
    std::vector<double> positions;
    std::vector<double> columnPositions;  // a map: the offset of each column index j (um)
    CoherenceSums sums;
    std::optional<CoherenceErrors> errors;
    double length = 0.0;  // kind Length: the coherence length (um)

    // Modes: the mode mesh and the modes; by quadrature, what the log says
    // of the density (its rule, its bands, projected or not).
    std::optional<ModeMesh> modeMesh;
    CoherentModes modes;
    // Modes: the beam's footprint and coherence width at Z (the Gaussian
    // inputs', or a given beam's moments), what the mesh holds of it, and
    // with --mesh auto the number of meshes tried (the last one's modes kept)
    // and whether eta0 changed by less than the tolerance on the last one.
    BeamFootprint footprint;
    MeshCoverage coverage;
    int meshesTried = 0;
    bool meshConverged = false;
    std::vector<std::string> meshWarnings;  // also in `warnings`; known only after the run
    std::vector<std::string> densityLog;
    bool projected = false;  // modes of a line's density projected over the other axis

    // Map and modes: the global measures of the result (coherence/GlobalMeasures.h).
    GlobalMeasures measures;

    // What the front ends tell the user besides the result (runWarnings).
    std::vector<std::string> warnings;

    // The lines the parameter log carries after the parameters (a blank
    // line and a heading per section: METHOD for the quadrature, FIELD
    // MODEL for a field other than sinc, MODES (the solver, the modes kept,
    // the residual tolerance, the largest residual and the iterations, the
    // mesh and what it holds of the beam) for the modes, MESH for a 2D map of
    // MESH_X, PIXEL_X, ... other than MESH_SIZE, PIXEL_SIZE
    // (" MESH: 5 x 3 pairs, pixel 3 x 40 um"), WARNINGS with each warning, the
    // solver's and the mesh's among them);
    // empty for a plain run.
    std::vector<std::string> logSections;
};

// The far field holds for Z much larger than the undulator length: below
// kFarFieldDistance undulator lengths a run warns.
constexpr double kFarFieldDistance = 10.0;

// The warnings of a valid request, each one line without the front end's
// prefix: Z below kFarFieldDistance undulator lengths ("Z is 0.251 times the
// undulator length (1.9872 m); the far field holds for Z much larger than it
// (here less than 10 times)").
std::vector<std::string> runWarnings(const RunRequest& request);

// Values of a phase-space file (m, rad) from which the reduced squares can
// still be formed: below 1e150 in magnitude.
constexpr double kLargestBeamValue = 1e150;

// Error("Invalid phase space file <name> (record <k>: a value of magnitude
// 1e150 or more)") for the first such value, k counted from 1 in the file
// (records first + 1 .. first + count).
void checkBeamFileValues(const std::string& name, const double* const columns[kComponents], std::int64_t count,
                         std::int64_t first);

// The whole file as a reduced phase space, its values checked
// (checkBeamFileValues).
PhaseSpace readBeamFile(const std::string& name, const DerivedParameters& derived);

// Validates the request (with the words of `words`), runs it, returns its
// result. `progress` (optional) as for the core's computations: returning
// false stops the run with Error("Interrupted").
RunResult run(const RunRequest& request, const ProgressCallback& progress = {},
              const RequestWords& words = commandLineWords());

// The cross-spectral density W of the mode mesh of a Modes request, whole
// (crossSpectralDensity, coherence/Modes.h), from the request's beam as run()
// forms it; `result` gets what run() fills in besides the modes (the kind,
// the inputs as used, the derived parameters, the beam's seed and size, the
// mode mesh, the log's sections). Validates the request first.
std::vector<std::complex<double>> runCrossSpectralDensity(const RunRequest& request, RunResult& result,
                                                          const ProgressCallback& progress = {},
                                                          const RequestWords& words = commandLineWords());

// The field block of a run: the reduced parameters and the field model of
// that name (field/FieldModel.h) with its parameters from the inputs.
FieldBlock runFieldBlock(const Inputs& inputs, const DerivedParameters& derived, const std::string& field);

// The sums of every slice of a beam of `count` particles in slice order, on
// every process: this process's share `local` (the particles of
// mpi::shareOf(count), in the memory the backend reads) computed slice by
// slice, then gathered (with the pairs and the field compared across the
// processes). A cut (map == false) or a map.
std::vector<CoherenceSums> beamSliceSums(const BeamView& local, std::int64_t count, const FieldBlock& field,
                                         const PairMesh& mesh, bool map, const CoherenceOptions& options);

// The lines of outputSummary.txt (and of the Python measures) a modes run
// adds about its mesh: projected_over_y 1 (projected_over_x) for the modes
// of a projected density, then per axis it runs along (a projection by
// Monte Carlo: both axes of its 2D mesh): intensity_on_mesh_x (the
// share of the beam's intensity along x inside the mesh),
// pixel_over_coherence_width_x, beam_intensity_rms_x and
// beam_coherence_width_x (um, the estimates at Z); _y the same.
constexpr const char* kProjectedOver = "projected_over_";
std::vector<SummaryLine> meshSummaryLines(const RunResult& result);

// The log's extra lines of a run of this method, tolerance and field.
std::vector<std::string> runLogSections(RunMethod method, double tolerance, const std::string& field);

}  // namespace korvu

#endif
