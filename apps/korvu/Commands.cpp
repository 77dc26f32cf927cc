#include "Commands.h"

#include <functional>
#include <iostream>
#include <locale>
#include <sstream>

#include "ProgressDisplay.h"
#include "StagedFiles.h"
#include "beam/BeamGenerator.h"
#include "beam/PhaseSpace.h"
#include "io/PhaseSpaceFile.h"
#include "coherence/Coherence.h"
#include "coherence/ErrorBars.h"
#include "coherence/Modes.h"
#include "coherence/Quadrature.h"
#include "model/PairMesh.h"
#include "common/Error.h"
#include "field/PlanarFactor.h"
#include "io/ConfigFiles.h"
#include "io/ModeFiles.h"
#include "io/ParameterLog.h"
#include "io/ResultFiles.h"
#include "model/Inputs.h"
#include "model/Parameters.h"
#include "mpi/MpiRun.h"

namespace korvu::cli {

const char* const kCutPlaneHint = " (cut and length need PLANE HOR or VER; use map)";
const char* const kErrorsFile2D = "outputCoherence2DErrors.txt";

namespace {

// Option combinations that have no meaning, refused before any work.
void checkMethod(const RunOptions& options) {
    if (options.quadrature && !options.beamFile.empty())
        throw Error("--method quadrature averages over the Gaussian beam of the configuration and takes no --beam");
    if (options.quadrature && options.errors)
        throw Error("--errors gives the Monte Carlo errors; the quadrature has none beyond its --tolerance");
    if (options.quadrature && options.field == FieldModel::Planar)
        throw Error("--method quadrature averages the sinc field over the Gaussian beam and takes no --field planar");
    if (!(options.tolerance > 0.0)) throw Error("Invalid variable TOLERANCE");
}

struct Run {
    Inputs inputs;
    DerivedParameters derived{};
};

// The configuration files, the overrides (each already KEY=VALUE), the
// derived parameters.
Run configure(const RunOptions& options) {
    Run run;
    readConfiguration(run.inputs);
    for (const std::string& setting : options.settings) {
        const std::string::size_type eq = setting.find('=');
        setConfigValue(run.inputs, setting.substr(0, eq), eq == std::string::npos ? "" : setting.substr(eq + 1),
                       "--set");
    }
    run.derived = deriveParameters(run.inputs);
    return run;
}

// This process's share (mpi/MpiRun.h; the whole beam in a run of one
// process) of the beam of the file (its record count becomes NMC, as the
// file-beam examples log it) or of the sampled one.
PhaseSpace makeBeam(const RunOptions& options, Run& run) {
    if (!options.beamFile.empty()) {
        const PhaseSpaceFile file(options.beamFile);
        run.inputs.beam.nmc = static_cast<std::int32_t>(file.records());
        const mpi::Share share = mpi::shareOf(run.inputs.beam.nmc);
        PhaseSpace beam(share.count());
        file.readRange(beam.columns(), share.first, share.last);
        toReducedUnits(beam.columns(), beam.count(), run.derived);
        return beam;
    }
    checkParticleCount(run.inputs.beam.nmc);
    const mpi::Share share = mpi::shareOf(run.inputs.beam.nmc);
    PhaseSpace beam(share.count());
    BeamGenerator generator = options.seed ? BeamGenerator::fromSeed(*options.seed) : BeamGenerator::fromClock();
    std::uint32_t states[2] = {generator.state1(), generator.state2()};
    mpi::broadcast(states[0], states[1]);  // every rank draws from rank 0's clock
    BeamGenerator(states[0], states[1])
        .fillRange(run.inputs.beam, run.derived, Constants{}.pi, beam.columns(), share.first, share.last);
    return beam;
}

// The field block with the undulator (which only the planar model reads).
FieldBlock fieldOf(const Run& run) {
    return fieldBlock(run.derived.hatZ, run.derived.hatC, planarUndulator(run.inputs, run.derived));
}

void requireCutPlane(Plane plane) {
    try {
        checkCutPlane(plane);
    } catch (const Error& error) {
        throw Error(std::string(error.what()) + kCutPlaneHint);
    }
}

// The checks of a cut that need no beam, then the beam, then the cut.
// The result of a cut or a map: the sums and, with --errors, their errors.
struct Result {
    Run run;
    PairMesh mesh{};
    CoherenceSums sums;
    CoherenceErrors errors;
};

// The cut (map == false) or the map: by quadrature, or by Monte Carlo on
// the sampled or read beam (with the errors when asked).
Result compute(const RunOptions& options, bool map) {
    checkMethod(options);
    Result r;
    r.run = configure(options);
    if (map) {
        checkMapMeshSize(r.run.inputs.observer.meshSize);
    } else {
        requireCutPlane(r.run.inputs.observer.plane);
        checkCutMeshSize(r.run.inputs.observer.meshSize);
    }
    r.mesh = pairMesh(r.run.inputs.observer, r.run.derived);
    const long long pairs = map ? static_cast<long long>(r.mesh.size) * r.mesh.size : r.mesh.size;
    ProgressDisplay progress(pairs);
    if (options.quadrature) {
        QuadratureOptions quadrature;
        quadrature.tolerance = options.tolerance;
        quadrature.progress = progress.callback();
        r.sums = map ? coherenceMapQuadrature(r.run.derived, r.mesh, quadrature)
                     : coherenceCutQuadrature(r.run.derived, r.mesh, quadrature);
        return r;
    }
    PhaseSpace beam = makeBeam(options, r.run);
    CoherenceOptions coherence;
    coherence.progress = progress.callback();
    coherence.field = options.field;
    const BeamView view = beam.deviceView();
    const std::int64_t count = r.run.inputs.beam.nmc;
    const mpi::Share share = mpi::shareOf(count);
    const std::vector<CoherenceSums> slices = mpi::gatherSlices(
        map ? coherenceMapSlices(view, count, share.firstSlice, share.lastSlice, fieldOf(r.run), r.mesh, coherence)
            : coherenceCutSlices(view, count, share.firstSlice, share.lastSlice, fieldOf(r.run), r.mesh, coherence),
        share);
    r.sums = addSlices(slices);
    if (options.errors) r.errors = errorsFromSlices(slices, count);
    return r;
}

// The log; a run by quadrature and a run of the planar field model say so
// after the parameters.
void stageLog(StagedFiles& files, const Run& run, const RunOptions& options) {
    std::vector<std::string> extra;
    if (options.quadrature) {
        std::ostringstream tolerance;
        tolerance.imbue(std::locale::classic());
        tolerance << options.tolerance;
        extra = {"", "/********** METHOD **********/", " METHOD: quadrature", " TOLERANCE: " + tolerance.str()};
    }
    if (options.field == FieldModel::Planar)
        extra.insert(extra.end(), {"", "/********** FIELD MODEL **********/",
                                   std::string(" FIELD: ") + fieldModelName(options.field)});
    files.stage(kParameterLogFile,
                [&](const std::string& path) { writeParameterLog(path, run.inputs, run.derived, extra); });
}

// Standard output carries results: a failure to write them is an error.
void flushResults() {
    std::cout.flush();
    if (!std::cout) throw Error("Unable to write standard output");
}

}  // namespace

void runCut(const RunOptions& options) {
    const Result cut = compute(options, false);
    StagedFiles files;
    files.stage(kCoherence1DFile, [&](const std::string& path) {
        std::function<double(int)> error;
        if (options.errors) error = [&](int i) { return cut.errors.mu[static_cast<std::size_t>(i)]; };
        writeCoherence1D(
            path, cut.mesh.size, [&](int i) { return offsetMicrometres(cut.mesh, i); },
            [&](int i) { return cut.sums.mu[static_cast<std::size_t>(i)]; }, error);
    });
    stageLog(files, cut.run, options);
    files.commit();
}

void runMap(const RunOptions& options) {
    const Result map = compute(options, true);
    const int n = map.mesh.size;
    const auto x = [&](int i, int) { return offsetMicrometres(map.mesh, i); };
    const auto y = [&](int, int j) { return offsetMicrometres(map.mesh, j); };
    StagedFiles files;
    files.stage(kCoherence2DFile, [&](const std::string& path) {
        writeCoherence2D(path, n, x, y, [&](int i, int j) { return map.sums.mu[static_cast<std::size_t>(i) * n + j]; });
    });
    if (options.errors)
        files.stage(kErrorsFile2D, [&](const std::string& path) {
            writeCoherence2D(path, n, x, y,
                             [&](int i, int j) { return map.errors.mu[static_cast<std::size_t>(i) * n + j]; });
        });
    stageLog(files, map.run, options);
    files.commit();
}

void runLength(const RunOptions& options) {
    const Result cut = compute(options, false);
    const double length = coherenceLength(cut.sums.mu.data(), cut.mesh.size, cut.run.inputs.observer.pixelSize);
    std::cout << "\n    Transverse coherence length: " << length << " um \n" << std::endl;
    flushResults();
}

void runModes(const RunOptions& options) {
    Run run = configure(options);
    const ModeMesh mesh = modeMesh(run.inputs.observer, run.derived);
    // The modes are formed from the whole beam on every process.
    const PhaseSpace share = makeBeam(options, run);  // sets NMC for a file beam: before the gather
    const PhaseSpace beam = mpi::gatherBeam(share, run.inputs.beam.nmc);
    CoherentModes modes;
    {
        ProgressDisplay progress;
        // The modes are formed on the host from the host copy of the beam.
        modes = coherentModes(beam.hostView(), fieldOf(run), mesh, options.modes, progress.callback(),
                              ModesMethod::Automatic, options.field);
    }
    StagedFiles files;
    files.stage(kModesFile, [&](const std::string& path) { writeModes(path, modes); });
    files.stage(kModeProfilesFile, [&](const std::string& path) { writeModeProfiles(path, mesh, modes); });
    stageLog(files, run, options);
    files.commit();
    std::cout << "coherent fraction: " << modes.coherentFraction() << std::endl;
    flushResults();
}

}  // namespace korvu::cli
