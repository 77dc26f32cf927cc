// One run of KORVU as every front end asks for it: what to compute (the
// kind), how (the method, the field model, the tolerance, the errors), from
// which beam, with which inputs. A front end (the korvu program, the Python
// module) parses its own syntax into a RunRequest, calls validate() and then
// run() (run/Run.h), and presents the RunResult.
//
// validate() holds every check of a request and its message. The messages
// that name a front end's options take that front end's words
// (RequestWords); the rest are the core's.
#ifndef KORVU_RUN_RUN_REQUEST_H
#define KORVU_RUN_RUN_REQUEST_H

#include <cstdint>
#include <optional>
#include <string>

#include "beam/PhaseSpace.h"
#include "coherence/EigenSolvers.h"
#include "field/FieldModel.h"
#include "model/Inputs.h"
#include "model/Parameters.h"

namespace korvu {

// What a run computes. A new kind is one entry here, its checks in
// validate() and its computation in run().
enum class RunKind {
    Cut,     // |mu| and the sums of the pairs of a cut (PLANE HOR or VER)
    Map,     // the same for the meshSize^2 pairs of a map (any plane)
    Length,  // the coherence length of the cut (and the cut)
    Modes,   // the coherent modes of the mode mesh
};

enum class RunMethod {
    MonteCarlo,  // sums over the macro-particles of the beam
    Quadrature,  // the exact average over the Gaussian beam of the inputs (cut, map, length, modes)
};

// "cut", "map", "length", "modes"; "mc", "quadrature".
const char* runKindName(RunKind kind);
const char* runMethodName(RunMethod method);

// Where the macro-particles of a Monte Carlo run come from.
struct BeamSource {
    enum class Kind {
        Clock,      // sampled, seeded from the clock (rank 0's over several processes)
        Seed,       // sampled, seeded as a run started at calendar second `seed`
        File,       // a phase-space file; its record count becomes NMC
        Particles,  // particles in memory; their count becomes NMC
    };
    Kind kind = Kind::Clock;
    // Seed: the calendar second; Particles: the seed they were sampled with, if any.
    std::optional<std::uint32_t> seed;
    std::string file;
    // Particles: in the reduced units of the request's inputs, the whole beam
    // on every process; not owned (it must outlive run()). Not const: the
    // CUDA build copies it to the device.
    PhaseSpace* particles = nullptr;

    static BeamSource fromClock() { return BeamSource{}; }
    static BeamSource fromSeed(std::uint32_t seconds);
    static BeamSource fromFile(const std::string& path);
    static BeamSource fromParticles(PhaseSpace& particles, std::optional<std::uint32_t> seed = std::nullopt);
    // A file or particles: a beam the caller gives (which the quadrature refuses).
    bool given() const { return kind == Kind::File || kind == Kind::Particles; }
};

// The words of a front end in the messages of validate().
struct RequestWords {
    std::string quadrature;    // the choice of the quadrature: "--method quadrature"
    std::string beam;          // a beam given: "--beam"
    std::string errors;        // asking for the errors: "--errors"
    std::string tolerance;     // the tolerance: "--tolerance"
    std::string field;         // before a field model's name: "--field " (then "planar")
    std::string fieldEnd;      // after the name: "" (Python: "'")
    std::string inputs;        // where the Gaussian beam is described: "the configuration"
    std::string cutPlaneHint;  // appended to the core's message on the plane of a cut or length
    std::string meshAuto = "--mesh auto";  // asking for the mode mesh that holds the beam
    std::string projected;     // asking for the projected density: "--projected"
};
// The korvu program's words (its messages, docs/cli.md).
const RequestWords& commandLineWords();
// The Python module's words (its argument names).
const RequestWords& pythonWords();

struct RunRequest {
    Inputs inputs;  // as read and overridden; NMC is replaced by the size of a given beam
    RunKind kind = RunKind::Cut;
    RunMethod method = RunMethod::MonteCarlo;
    std::string field = fieldModelNames().front();  // a name of the registry of field models
    double tolerance = 1e-6;  // of the quadrature: absolute in |mu|, relative in the intensities
    bool errors = false;      // the standard errors of the Monte Carlo values (cut, map, length)
    BeamSource beam;          // of the Monte Carlo method
    // The mode mesh: the inputs' (MESH_X, PIXEL_X, ...), or chosen from the
    // beam (coherence/MeshFootprint.h: +-4 rms of the intensity, 4 pixels per
    // rms coherence width, refined until eta0 changes by less than the
    // tolerance).
    enum class Mesh { Inputs, Auto };
    Mesh mesh = Mesh::Inputs;
    // Modes of a line (PLANE HOR or VER): of the density projected over the
    // other axis instead of the line through the observer. The quadrature
    // integrates over the whole axis; the Monte Carlo density sums the fields
    // of the 2D mesh of the line's axis and the other axis of MESH_X,
    // PIXEL_X, MESH_Y, PIXEL_Y (0: MESH_SIZE, PIXEL_SIZE; with --mesh auto
    // that axis chosen from the beam as well).
    bool projected = false;
    int modes = 10;           // modes kept (kind Modes), unless autoModes
    // The count by occupation (--modes auto): the fewest modes holding
    // kAutoModesShare of the intensity on the mesh, at most kMaxAutoModes.
    bool autoModes = false;
    // The eigen-solver of the modes and the tolerance of its stopping rule
    // (coherence/EigenSolvers.h).
    ModesSolver solver = ModesSolver::Automatic;
    double residualTolerance = kDefaultResidualTolerance;

    // The combinations of method, beam, errors and field that have no
    // meaning and the tolerance: the checks that need no inputs, which a
    // front end may make before it reads them. Throws korvu::Error.
    void validateOptions(const RequestWords& words = commandLineWords()) const;
    // validateOptions(), then the derived parameters of the inputs and the
    // plane and mesh of the kind (each with the core's message; the plane of
    // a cut or length with the front end's hint). Throws korvu::Error.
    void validate(const RequestWords& words = commandLineWords()) const;
};

// The checks validate() adds to the core's, for the korvu program and the
// Python module (the five programs keep the values these refuse):
// - checkFiniteParameters: every derived and reduced parameter the
//   computations divide by or take the root of, and the reduced angles of
//   the mesh and their phase, finite (and the lengths positive): Error
//   ("Invalid input <KEYS>: <what>") naming the inputs responsible;
// - checkPixelSize: Error("Invalid input PIXEL_SIZE: the pixel must be
//   positive") for a pixel <= 0;
// - checkModesCount (by run(), once the beam is read): a count below 1 is Error("Invalid variable MODES"),
//   one beyond the mesh Error("Invalid variable MODES (the mode mesh has
//   <n> points: at most <n> modes)");
// - checkModesCost: beyond kFullDensityPoints points, a randomized subspace
//   (2 count + 10 vectors) larger than kMaxModeSubspace is Error("Invalid
//   variable MODES (<count> modes of <points> points need a subspace of <n>
//   vectors: <GB> and about <operations> per particle of the beam; ...)").
void checkFiniteParameters(const Inputs& inputs, const DerivedParameters& derived);
void checkPixelSize(double pixelSize);
// Error("Invalid variable MESH_X") (MESH_Y) for a negative count,
// Error("Invalid input PIXEL_X: the pixel must be positive (0: PIXEL_SIZE)")
// (PIXEL_Y) for a negative pixel or one that is not a number.
void checkMeshAxes(const ObserverInputs& observer);
void checkModesCount(int count, int points);
void checkModesCost(int count, int points);

// The work items the run reports progress in: observation pairs (meshSize
// for a cut or length, meshSize^2 for a map), the quadrature's pairs of each
// of its refinement levels one after the other ((kQuadratureMaxLevel + 1) x
// pairs, "pair levels"), the modes' tiles of fields (0: not known before).
long long expectedProgressTotal(const RunRequest& request);
// What those items are: "pairs", "pair levels" or "tiles".
const char* progressUnit(const RunRequest& request);

}  // namespace korvu

#endif
