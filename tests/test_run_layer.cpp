// The run layer (run/Run.h): validate() refuses every request that cannot
// run, with its message in the words of the front end asking; run() gives the
// bits of the core's computations called one by one on the same beam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "beam/BeamGenerator.h"
#include "io/PhaseSpaceFile.h"
#include "coherence/Coherence.h"
#include "coherence/ErrorBars.h"
#include "coherence/Modes.h"
#include "coherence/Quadrature.h"
#include "common/Error.h"
#include "field/FieldModel.h"
#include "field/PlanarFactor.h"
#include "run/Run.h"
#include "support/TestSupport.h"

namespace {

using korvu::RunKind;
using korvu::RunMethod;
using korvu::RunRequest;

// Inputs small enough to run in every test. The expectations below repeat these numbers as
// literals (12 points, a pitch of 3.0, 2000 particles), so a change here must be carried into
// them.
korvu::Inputs small(korvu::Plane plane = korvu::Plane::Horizontal) {
    korvu::Inputs in;
    in.beam.nmc = 2000;
    in.observer.meshSize = 12;
    in.observer.pixelSize = 3.0;
    in.observer.plane = plane;
    return in;
}

// Gives the message of the refusal, or an empty string when the request is accepted, so an
// expected message never matches a request that passes. Only korvu::Error is caught; another
// exception escapes and fails the test.
std::string refusal(const RunRequest& request, const korvu::RequestWords& words) {
    try {
        request.validate(words);
    } catch (const korvu::Error& e) {
        return e.what();
    }
    return "";
}

// Equality of the stored bytes, stricter than ==: 0.0 and -0.0 differ, while two NaNs of the same
// bits agree. The sizes are compared first, so memcmp does not read beyond the shorter vector. T
// must be a plain value type without padding, whose bytes would be arbitrary.
template <typename T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// One request that must be refused: change turns a valid cut of small() into the refused one, and
// the two messages must match in full, not just in part.
struct Refusal {
    const char* what;
    // A std::function rather than a function pointer, because one of the cases captures the
    // particles of the test.
    std::function<void(RunRequest&)> change;
    const char* commandLine;  // the korvu program's message
    const char* python;       // the Python module's
};

}  // namespace

TEST(RunLayer, ValidateRefusesWithTheWordsOfEachFrontEnd) {
    // Captured by reference in one of the cases, so it must be declared before them and outlive
    // the loop. Its values are not set: the request has to be refused for having particles at all.
    korvu::PhaseSpace particles(100);
    const std::vector<Refusal> cases = {
        {"quadrature with a file beam",
         [](RunRequest& r) {
             r.method = RunMethod::Quadrature;
             r.beam = korvu::BeamSource::fromFile("beam.txt");
         },
         "--method quadrature averages over the Gaussian beam of the configuration and takes no --beam",
         "method='quadrature' averages over the Gaussian beam of the inputs and takes no beam"},
        {"quadrature with particles",
         [&](RunRequest& r) {
             r.method = RunMethod::Quadrature;
             r.beam = korvu::BeamSource::fromParticles(particles);
         },
         "--method quadrature averages over the Gaussian beam of the configuration and takes no --beam",
         "method='quadrature' averages over the Gaussian beam of the inputs and takes no beam"},
        {"quadrature with errors",
         [](RunRequest& r) {
             // A map, for which errors are otherwise allowed: the refusal must come from the
             // method. The modes refuse errors with a different message, tested further down.
             r.kind = RunKind::Map;
             r.method = RunMethod::Quadrature;
             r.errors = true;
         },
         "--errors gives the Monte Carlo errors; the quadrature has none beyond its --tolerance",
         "errors=True gives the Monte Carlo errors; the quadrature has none beyond its tolerance"},
        {"quadrature of the planar field",
         [](RunRequest& r) {
             r.kind = RunKind::Length;
             r.method = RunMethod::Quadrature;
             r.field = "planar";
         },
         "--method quadrature averages the sinc field over the Gaussian beam and takes no --field planar",
         "method='quadrature' averages the sinc field over the Gaussian beam and takes no field='planar'"},
        {"projected density of a Monte Carlo map",
         [](RunRequest& r) {
             // Without a method set, this is the Monte Carlo map. The next case asks for the same
             // option with the quadrature of a cut, so both the kind and the method are seen to
             // matter.
             r.kind = RunKind::Map;
             r.projected = true;
         },
         "--projected gives the modes of the projected density of a line",
         "projected=True gives the modes of the projected density of a line"},
        {"projected density of a cut",
         [](RunRequest& r) {
             r.method = RunMethod::Quadrature;
             r.projected = true;
         },
         "--projected gives the modes of the projected density of a line",
         "projected=True gives the modes of the projected density of a line"},
        {"modes by quadrature of a given beam",
         [](RunRequest& r) {
             r.kind = RunKind::Modes;
             r.method = RunMethod::Quadrature;
             r.beam = korvu::BeamSource::fromFile("beam.txt");
         },
         "--method quadrature averages over the Gaussian beam of the configuration and takes no --beam",
         "method='quadrature' averages over the Gaussian beam of the inputs and takes no beam"},
        {"errors of the modes",
         [](RunRequest& r) {
             r.kind = RunKind::Modes;
             r.errors = true;
         },
         "--errors gives the errors of cut, map and length; the modes have none",
         "errors=True gives the errors of cut, map and length; the modes have none"},
        {"zero tolerance", [](RunRequest& r) { r.tolerance = 0.0; }, "Invalid variable TOLERANCE",
         "Invalid variable TOLERANCE"},
        {"NaN tolerance", [](RunRequest& r) { r.tolerance = std::nan(""); }, "Invalid variable TOLERANCE",
         "Invalid variable TOLERANCE"},
        {"cut of the 2D plane", [](RunRequest& r) { r.inputs.observer.plane = korvu::Plane::Map; },
         "Invalid variable PLANE for function coherence1D (cut and length need PLANE HOR or VER; use map)",
         "Invalid variable PLANE for function coherence1D "
         "(coherence_cut and coherence_length need plane HOR or VER; use coherence_map)"},
        {"length of the 2D plane",
         [](RunRequest& r) {
             r.kind = RunKind::Length;
             r.inputs.observer.plane = korvu::Plane::Map;
         },
         "Invalid variable PLANE for function coherence1D (cut and length need PLANE HOR or VER; use map)",
         "Invalid variable PLANE for function coherence1D "
         "(coherence_cut and coherence_length need plane HOR or VER; use coherence_map)"},
        {"cut of no pairs", [](RunRequest& r) { r.inputs.observer.meshSize = 0; }, "Invalid variable MESH_SIZE",
         "Invalid variable MESH_SIZE"},
        {"map beyond 32-bit pair indices",
         [](RunRequest& r) {
             r.kind = RunKind::Map;
             // The first mesh size whose square leaves a signed 32-bit integer: 46341^2 =
             // 2147488281 is above 2147483647, while 46340^2 = 2147395600 still fits.
             r.inputs.observer.meshSize = 46341;
         },
         "Invalid variable MESH_SIZE", "Invalid variable MESH_SIZE"},
        {"modes of a 2D mesh of 46341^2 points",
         [](RunRequest& r) {
             r.kind = RunKind::Modes;
             r.inputs.observer.plane = korvu::Plane::Map;
             // In the 2D plane the size counts along both axes, so the mesh has 46341^2 =
             // 2147488281 points, just above the limit named in the message. The plane itself is
             // accepted for modes, unlike for a cut or a length.
             r.inputs.observer.meshSize = 46341;
         },
         "Invalid variable MESH_SIZE (a mode mesh holds at most 2147483647 points)",
         "Invalid variable MESH_SIZE (a mode mesh holds at most 2147483647 points)"},
        {"the modes' mesh for a cut",
         [](RunRequest& r) { r.mesh = RunRequest::Mesh::Auto; },
         "--mesh auto chooses the mesh of the modes; cut, map and length take the inputs' mesh",
         "mesh='auto' chooses the mesh of the modes; cut, map and length take the inputs' mesh"},
        {"an even harmonic", [](RunRequest& r) { r.inputs.undulator.harmonic = 4; },
         "Invalid harmonic number (even)", "Invalid harmonic number (even)"},
    };
    // Each case starts from a fresh request, so no change leaks into the next one. The same
    // request is then refused three times: by validate() in the words of each front end, and by
    // run().
    for (const Refusal& c : cases) {
        RunRequest request;
        request.inputs = small();
        c.change(request);
        EXPECT_EQ(refusal(request, korvu::commandLineWords()), c.commandLine) << c.what;
        EXPECT_EQ(refusal(request, korvu::pythonWords()), c.python) << c.what;
        // run() makes the same checks before any work.
        try {
            // The words are passed on to run(), so its message must be the Python one. Reaching
            // the next line means nothing was thrown; ADD_FAILURE records that and lets the
            // remaining cases go on.
            korvu::run(request, {}, korvu::pythonWords());
            ADD_FAILURE() << c.what << ": run() did not refuse";
        } catch (const korvu::Error& e) {
            // The std::string makes this a comparison of text: with two char pointers EXPECT_EQ
            // would compare addresses.
            EXPECT_EQ(std::string(e.what()), c.python) << c.what;
        }
    }
    // What the options alone allow, before any inputs: a 2D plane is fine.
    RunRequest options;
    // The same request passes validateOptions() and is refused by validate() just below: the plane
    // belongs to the inputs, which only the full check looks at.
    options.inputs.observer.plane = korvu::Plane::Map;
    EXPECT_NO_THROW(options.validateOptions());
    EXPECT_EQ(refusal(options, korvu::commandLineWords()),
              "Invalid variable PLANE for function coherence1D (cut and length need PLANE HOR or VER; use map)");
}

TEST(RunLayer, ASeededCutWithErrorsHasTheBitsOfTheCoreCalls) {
    RunRequest request;
    request.inputs = small();
    request.errors = true;
    // A fixed seed lets the test generate the same beam a second time by itself; with a beam
    // seeded from the clock there would be nothing to compare bit for bit.
    request.beam = korvu::BeamSource::fromSeed(1700000000u);
    const korvu::RunResult r = korvu::run(request);

    const korvu::DerivedParameters d = korvu::deriveParameters(request.inputs);
    korvu::PhaseSpace beam(request.inputs.beam.nmc);
    // The generator takes the derived parameters as well as the inputs, so they are computed
    // first, and the beam is sized to the particle count before it is filled.
    korvu::BeamGenerator::fromSeed(1700000000u).fill(request.inputs.beam, d, beam);
    const korvu::PairMesh mesh = korvu::pairMesh(request.inputs.observer, d);
    const korvu::FieldBlock field = korvu::fieldBlock(d.hatZ, d.hatC);
    const korvu::CoherenceSums cut = korvu::coherenceCut(beam.deviceView(), field, mesh);
    const korvu::CoherenceErrors errors = korvu::coherenceErrors(beam.deviceView(), field, mesh, false);

    // Bits rather than a tolerance: the run layer may add nothing of its own to the numbers, and
    // even another order of summation would show here.
    EXPECT_TRUE(sameBits(r.sums.mu, cut.mu));
    EXPECT_TRUE(sameBits(r.sums.cross, cut.cross));
    EXPECT_TRUE(sameBits(r.sums.intensity1, cut.intensity1));
    ASSERT_TRUE(r.errors.has_value());
    EXPECT_TRUE(sameBits(r.errors->mu, errors.mu));
    EXPECT_TRUE(sameBits(r.errors->intensity2, errors.intensity2));
    ASSERT_EQ(r.positions.size(), 12u);
    // The mesh is not symmetric about zero: with 12 points, index 0 lies at -18, index 6 at 0 and
    // index 11 at 15. These values are exact in double precision, so plain equality holds.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(r.positions[static_cast<std::size_t>(i)], (i - 6) * 3.0);
    EXPECT_EQ(r.seed, std::optional<std::uint32_t>(1700000000u));
    EXPECT_EQ(r.particles, 2000);
    // A sinc-field Monte Carlo run with Z far from the undulator has nothing to report: the
    // sections for warnings, field model and method each appear only when they apply.
    EXPECT_TRUE(r.logSections.empty());
}

TEST(RunLayer, APlanarMapOfAFileHasTheBitsOfTheCoreCallsAndTheFilesCount) {
    korvu::test::ScopedWorkDir dir;
    std::ostringstream text;
    // 17 significant digits are enough for a double to survive the trip through text unchanged.
    text.precision(17);
    // 500 records of a beam of about the configuration's sizes (m, rad, relative).
    const double sizes[korvu::kComponents] = {130e-6, 48e-6, 6e-6, 5e-6, 1.05e-3};
    // Sines of spaced arguments stand in for random numbers, giving the same file on every run and
    // values no larger than the sizes above. All values go on one line, so the reader must find
    // the records by counting values, not lines.
    for (int i = 0; i < 500; ++i)
        for (int c = 0; c < korvu::kComponents; ++c) text << sizes[c] * std::sin(1.0 + 7.0 * i + 3.0 * c) << ' ';
    korvu::test::writeFile("beam.txt", text.str());

    RunRequest request;
    request.inputs = small(korvu::Plane::Map);
    request.kind = RunKind::Map;
    request.inputs.observer.meshSize = 6;
    request.field = "planar";
    request.beam = korvu::BeamSource::fromFile("beam.txt");
    const korvu::RunResult r = korvu::run(request);

    const korvu::DerivedParameters d = korvu::deriveParameters(request.inputs);
    // The file is loaded with the derived parameters of the same inputs that the run was given;
    // other parameters could give another beam and break the comparison of bits.
    korvu::PhaseSpace beam = korvu::loadPhaseSpace("beam.txt", d);
    const korvu::CoherenceSums map = korvu::coherenceMap(
        beam.deviceView(),
        korvu::fieldBlock(d.hatZ, d.hatC,
                          korvu::fieldModel<korvu::PlanarField>(korvu::planarUndulator(request.inputs, d))),
        korvu::pairMesh(request.inputs.observer, d));

    EXPECT_TRUE(sameBits(r.sums.mu, map.mu));
    EXPECT_TRUE(sameBits(r.sums.cross, map.cross));
    // small() asked for 2000 particles; the result carries the file's 500 in its inputs too, not
    // only in its own count.
    EXPECT_EQ(r.inputs.beam.nmc, 500);
    EXPECT_EQ(r.particles, 500);
    EXPECT_FALSE(r.seed.has_value());
    EXPECT_EQ(r.logSections, (std::vector<std::string>{"", "/********** FIELD MODEL **********/", " FIELD: planar"}));
}

TEST(RunLayer, ParticlesInMemoryServeALengthAndTheModes) {
    korvu::Inputs in = small(korvu::Plane::Vertical);
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    korvu::PhaseSpace beam(in.beam.nmc);
    // The beam is sized and filled while nmc is still 2000. Setting it to 7 must come afterwards,
    // or the beam would have 7 particles and the check of the count would prove nothing.
    korvu::BeamGenerator::fromSeed(42u).fill(in.beam, d, beam);
    in.beam.nmc = 7;  // replaced by the particles' count

    RunRequest request;
    request.inputs = in;
    request.kind = RunKind::Length;
    // The seed given with the particles does not generate them here; it is handed through to the
    // result, where it is checked below.
    request.beam = korvu::BeamSource::fromParticles(beam, 42u);
    const korvu::RunResult length = korvu::run(request);
    const korvu::CoherenceSums cut =
        korvu::coherenceCut(beam.deviceView(), korvu::fieldBlock(d.hatZ, d.hatC), korvu::pairMesh(in.observer, d));
    EXPECT_TRUE(sameBits(length.sums.mu, cut.mu));
    // The length is taken from the curve of mu, so the literals 12 and 3.0 must be the mesh size
    // and pitch of small().
    EXPECT_EQ(length.length, korvu::coherenceLength(cut.mu.data(), 12, 3.0));
    EXPECT_EQ(length.inputs.beam.nmc, 2000);
    EXPECT_EQ(length.seed, std::optional<std::uint32_t>(42u));

    // The request is used again with its beam, so the same particles must serve a second run of
    // another kind.
    request.kind = RunKind::Modes;
    request.modes = 3;
    const korvu::RunResult modes = korvu::run(request);
    const korvu::CoherentModes expected = korvu::coherentModes(
        beam.hostView(), korvu::fieldBlock(d.hatZ, d.hatC), korvu::modeMesh(in.observer, d), 3);
    ASSERT_TRUE(modes.modeMesh.has_value());
    EXPECT_EQ(modes.modeMesh->points(), 12);
    EXPECT_TRUE(sameBits(modes.modes.eigenvalues, expected.eigenvalues));
    EXPECT_TRUE(sameBits(modes.modes.profiles, expected.profiles));
    // The expected modes come from a call that names no solver, so this also checks that the run
    // leaves the choice at the same default.
    EXPECT_EQ(modes.modes.method, expected.method);
}

// Many modes of a mesh beyond the dense solver's: W formed once, then the
// randomized iteration on it; the modes are those of the dense solver (W
// formed part by part by the complex rank-k update, LAPACK) within the
// residual tolerance, and the log says how W was made.
TEST(RunLayer, ManyModesOfALargeMeshFromWFormedOnce) {
    RunRequest request;
    request.inputs = small(korvu::Plane::Map);
    request.inputs.beam.nmc = 3000;
    // 45 x 25 = 1125 points, just beyond the 1024 up to which the dense solver is the default. A
    // smaller mesh would take the dense path in both runs and compare it with itself.
    request.inputs.observer.meshX = 45;
    request.inputs.observer.meshY = 25;
    request.inputs.observer.pixelY = 4.0;
    request.kind = RunKind::Modes;
    // Few enough to stay well below the mesh: by the rule of 2 K + 10 vectors, 40 modes need a
    // subspace of 90 out of 1125.
    request.modes = 40;
    request.residualTolerance = 1e-10;
    request.beam = korvu::BeamSource::fromSeed(5u);
    const korvu::RunResult formed = korvu::run(request);
    // Only the solver changes; the fixed seed gives both runs the same beam, so any difference
    // comes from how W is formed and solved.
    request.solver = korvu::ModesSolver::Dense;
    const korvu::RunResult dense = korvu::run(request);
    EXPECT_EQ(formed.modes.method, "randomized");
    EXPECT_EQ(dense.modes.method, "dense");
    const std::vector<std::string>& log = formed.logSections;
    EXPECT_NE(std::find(log.begin(), log.end(), " DENSITY: formed whole (1125 points, 1 band of rows)"), log.end());
    EXPECT_EQ(std::find(dense.logSections.begin(), dense.logSections.end(),
                        " DENSITY: formed whole (1125 points, 1 band of rows)"),
              dense.logSections.end());
    ASSERT_EQ(formed.modes.eigenvalues.size(), 40u);
    ASSERT_EQ(dense.modes.eigenvalues.size(), 40u);
    const double lambda0 = dense.modes.eigenvalues[0];
    // The bound is scaled by the first eigenvalue, not by each one's own: a relative bound would
    // ask for ever more digits of the weak modes. At 1e-9 it leaves room above the residual
    // tolerance of 1e-10.
    for (std::size_t k = 0; k < 40; ++k)
        EXPECT_NEAR(formed.modes.eigenvalues[k], dense.modes.eigenvalues[k], 1e-9 * lambda0) << k;
    // The two runs sum W in different ways, so rounding may differ and the traces are compared
    // within 1e-12 of their value, not bit for bit.
    EXPECT_NEAR(formed.modes.trace, dense.modes.trace, 1e-12 * dense.modes.trace);
}

TEST(RunLayer, TheQuadratureRunIsTheCoreQuadratureAndSaysSoInTheLog) {
    RunRequest request;
    request.inputs = small();
    request.method = RunMethod::Quadrature;
    request.tolerance = 1e-5;
    const korvu::RunResult r = korvu::run(request);
    const korvu::DerivedParameters d = korvu::deriveParameters(request.inputs);
    korvu::QuadratureOptions options;
    // This must equal the tolerance of the request: it decides when the refinement stops, and a
    // different last level would change the bits.
    options.tolerance = 1e-5;
    const korvu::CoherenceSums cut = korvu::coherenceCutQuadrature(d, korvu::pairMesh(request.inputs.observer, d), options);
    EXPECT_TRUE(sameBits(r.sums.mu, cut.mu));
    EXPECT_TRUE(sameBits(r.sums.intensity1, cut.intensity1));
    EXPECT_FALSE(r.seed.has_value());
    // No particles are drawn, so the count is 0 and there is no seed, while the inputs keep the
    // 2000 they were given.
    EXPECT_EQ(r.particles, 0);
    EXPECT_EQ(r.inputs.beam.nmc, 2000);
    EXPECT_EQ(r.logSections, (std::vector<std::string>{"", "/********** METHOD **********/", " METHOD: quadrature",
                                                        " TOLERANCE: 1e-05"}));
}
