#include "Commands.h"

#include <iostream>

#include "ProgressDisplay.h"
#include "StagedFiles.h"
#include "beam/BeamGenerator.h"
#include "beam/PhaseSpace.h"
#include "beam/PhaseSpaceFile.h"
#include "coherence/Coherence.h"
#include "coherence/Modes.h"
#include "coherence/PairMesh.h"
#include "common/Error.h"
#include "io/ConfigFiles.h"
#include "io/ModeFiles.h"
#include "io/ParameterLog.h"
#include "io/ResultFiles.h"
#include "model/Inputs.h"
#include "model/Parameters.h"

namespace korvu::cli {

const char* const kCutPlaneHint = " (cut and length need PLANE HOR or VER; use map)";

namespace {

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

// The beam of the file (its record count becomes NMC, as the file-beam
// examples log it) or the sampled one.
PhaseSpace makeBeam(const RunOptions& options, Run& run) {
    if (!options.beamFile.empty()) {
        PhaseSpace beam = loadPhaseSpace(options.beamFile, run.derived);
        run.inputs.beam.nmc = beam.count();
        return beam;
    }
    PhaseSpace beam(run.inputs.beam.nmc);
    BeamGenerator generator = options.seed ? BeamGenerator::fromSeed(*options.seed) : BeamGenerator::fromClock();
    generator.fill(run.inputs.beam, run.derived, beam);
    return beam;
}

FieldBlock fieldOf(const Run& run) { return fieldBlock(run.derived.hatZ, run.derived.hatC); }

void requireCutPlane(Plane plane) {
    try {
        checkCutPlane(plane);
    } catch (const Error& error) {
        throw Error(std::string(error.what()) + kCutPlaneHint);
    }
}

// The checks of a cut that need no beam, then the beam, then the cut.
struct Cut {
    Run run;
    PairMesh mesh{};
    CoherenceSums sums;
};

Cut computeCut(const RunOptions& options) {
    Cut cut;
    cut.run = configure(options);
    requireCutPlane(cut.run.inputs.observer.plane);
    checkCutMeshSize(cut.run.inputs.observer.meshSize);
    PhaseSpace beam = makeBeam(options, cut.run);
    cut.mesh = pairMesh(cut.run.inputs.observer, cut.run.derived);
    ProgressDisplay progress(cut.mesh.size);
    CoherenceOptions coherence;
    coherence.progress = progress.callback();
    cut.sums = coherenceCut(beam.deviceView(), fieldOf(cut.run), cut.mesh, coherence);
    return cut;
}

void stageLog(StagedFiles& files, const Run& run) {
    files.stage(kParameterLogFile, [&](const std::string& path) { writeParameterLog(path, run.inputs, run.derived); });
}

// Standard output carries results: a failure to write them is an error.
void flushResults() {
    std::cout.flush();
    if (!std::cout) throw Error("Unable to write standard output");
}

}  // namespace

void runCut(const RunOptions& options) {
    const Cut cut = computeCut(options);
    StagedFiles files;
    files.stage(kCoherence1DFile, [&](const std::string& path) {
        writeCoherence1D(
            path, cut.mesh.size, [&](int i) { return offsetMicrometres(cut.mesh, i); },
            [&](int i) { return cut.sums.mu[static_cast<std::size_t>(i)]; });
    });
    stageLog(files, cut.run);
    files.commit();
}

void runMap(const RunOptions& options) {
    Run run = configure(options);
    checkMapMeshSize(run.inputs.observer.meshSize);
    PhaseSpace beam = makeBeam(options, run);
    const PairMesh mesh = pairMesh(run.inputs.observer, run.derived);
    const int n = mesh.size;
    CoherenceSums sums;
    {
        ProgressDisplay progress(static_cast<long long>(n) * n);
        CoherenceOptions coherence;
        coherence.progress = progress.callback();
        sums = coherenceMap(beam.deviceView(), fieldOf(run), mesh, coherence);
    }
    StagedFiles files;
    files.stage(kCoherence2DFile, [&](const std::string& path) {
        writeCoherence2D(
            path, n, [&](int i, int) { return offsetMicrometres(mesh, i); },
            [&](int, int j) { return offsetMicrometres(mesh, j); },
            [&](int i, int j) { return sums.mu[static_cast<std::size_t>(i) * n + j]; });
    });
    stageLog(files, run);
    files.commit();
}

void runLength(const RunOptions& options) {
    const Cut cut = computeCut(options);
    const double length = coherenceLength(cut.sums.mu.data(), cut.mesh.size, cut.run.inputs.observer.pixelSize);
    std::cout << "\n    Transverse coherence length: " << length << " um \n" << std::endl;
    flushResults();
}

void runModes(const RunOptions& options) {
    Run run = configure(options);
    const ModeMesh mesh = modeMesh(run.inputs.observer, run.derived);
    PhaseSpace beam = makeBeam(options, run);
    CoherentModes modes;
    {
        ProgressDisplay progress;
        // The modes are formed on the host from the host copy of the beam.
        modes = coherentModes(beam.hostView(), fieldOf(run), mesh, options.modes, progress.callback());
    }
    StagedFiles files;
    files.stage(kModesFile, [&](const std::string& path) { writeModes(path, modes); });
    files.stage(kModeProfilesFile, [&](const std::string& path) { writeModeProfiles(path, mesh, modes); });
    stageLog(files, run);
    files.commit();
    std::cout << "coherent fraction: " << modes.coherentFraction() << std::endl;
    flushResults();
}

}  // namespace korvu::cli
