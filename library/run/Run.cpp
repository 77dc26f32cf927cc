#include "run/Run.h"

#include <cmath>
#include <locale>
#include <memory>
#include <sstream>
#include <utility>

#include "beam/BeamGenerator.h"
#include "io/PhaseSpaceFile.h"
#include "coherence/BeamDensity.h"
#include "coherence/Quadrature.h"
#include "common/Error.h"
#include "field/FieldModel.h"
#include "mpi/MpiPartSum.h"
#include "mpi/MpiRun.h"
#include "run/RequestDigest.h"

namespace korvu {

void checkBeamFileValues(const std::string& name, const double* const columns[kComponents], std::int64_t count,
                         std::int64_t first) {
    for (int c = 0; c < kComponents; ++c)
        for (std::int64_t i = 0; i < count; ++i)
            if (!(std::fabs(columns[c][i]) < kLargestBeamValue))
                throw Error("Invalid phase space file " + name + " (record " + std::to_string(first + i + 1) +
                            ": a value of magnitude 1e150 or more)");
}

PhaseSpace readBeamFile(const std::string& name, const DerivedParameters& derived) {
    const PhaseSpaceFile file(name);
    PhaseSpace beam(static_cast<int>(file.records()));
    file.read(beam.columns(), beam.count());
    checkBeamFileValues(name, beam.columns(), beam.count(), 0);
    toReducedUnits(beam.columns(), beam.count(), derived);
    return beam;
}

namespace {

// This process's share of the beam of a Monte Carlo run; `particles` says
// how many the whole beam has.
struct BeamShare {
    std::optional<PhaseSpace> owned;  // a sampled or read share
    PhaseSpace* given = nullptr;      // the particles in memory (the whole beam)
    std::int64_t particles = 0;
    std::optional<std::uint32_t> seed;
};

BeamShare makeBeam(const BeamSource& source, Inputs& inputs, const DerivedParameters& derived) {
    BeamShare beam;
    switch (source.kind) {
        case BeamSource::Kind::Particles: {
            if (source.particles == nullptr) throw Error("Invalid variable NMC");
            beam.given = source.particles;
            beam.seed = source.seed;
            inputs.beam.nmc = beam.given->count();
            break;
        }
        case BeamSource::Kind::File: {
            const PhaseSpaceFile file(source.file);
            inputs.beam.nmc = static_cast<std::int32_t>(file.records());
            // Every process reads the same records (rank 0's file's).
            if (mpi::size() > 1) mpi::requireSameRequest(beamFileParts(source.file, file.records()));
            const mpi::Share share = mpi::shareOf(inputs.beam.nmc);
            beam.owned.emplace(share.count());
            file.readRange(beam.owned->columns(), share.first, share.last);
            checkBeamFileValues(source.file, beam.owned->columns(), beam.owned->count(), share.first);
            toReducedUnits(beam.owned->columns(), beam.owned->count(), derived);
            break;
        }
        case BeamSource::Kind::Clock:
        case BeamSource::Kind::Seed: {
            checkParticleCount(inputs.beam.nmc);
            const mpi::Share share = mpi::shareOf(inputs.beam.nmc);
            beam.owned.emplace(share.count());
            BeamGenerator generator =
                source.kind == BeamSource::Kind::Seed && source.seed ? BeamGenerator::fromSeed(*source.seed)
                                                                     : BeamGenerator::fromClock();
            std::uint32_t states[2] = {generator.state1(), generator.state2()};
            mpi::broadcast(states[0], states[1]);  // every rank draws from rank 0's clock
            BeamGenerator(states[0], states[1])
                .fillRange(inputs.beam, derived, Constants{}.pi, beam.owned->columns(), share.first, share.last);
            beam.seed = states[0];
            break;
        }
    }
    beam.particles = inputs.beam.nmc;
    return beam;
}

// The share as the backend reads it: the owned share, or this process's
// particles of the beam in memory.
BeamView deviceShare(BeamShare& beam) {
    if (beam.owned) return beam.owned->deviceView();
    const mpi::Share share = mpi::shareOf(beam.particles);
    BeamView view = beam.given->deviceView();
    const std::int64_t first = share.first;
    return BeamView{view.x + first,      view.xAngle + first, view.y + first,
                    view.yAngle + first, view.energy + first, share.count()};
}

// This process's share of the beam in host memory (for the modes): the
// owned share, or this process's particles of the beam in memory.
BeamView hostShare(const BeamShare& beam) {
    if (beam.owned) return beam.owned->hostView();
    const mpi::Share share = mpi::shareOf(beam.particles);
    BeamView view = beam.given->hostView();
    const std::int64_t first = share.first;
    return BeamView{view.x + first,      view.xAngle + first, view.y + first,
                    view.yAngle + first, view.energy + first, share.count()};
}

// The Monte Carlo density of a mode mesh on this process's slices of the
// beam (each rank holds only its share), and the sum of its parts over the
// processes: every product of the solver is one sum of the ranks' parts by
// the fixed tree, so the modes have the same bits for any number of ranks.
struct ShareDensity {
    std::unique_ptr<BeamDensity> density;
    mpi::MpiPartSum sum;
};
ShareDensity shareDensity(const BeamShare& beam, const FieldBlock& field, const ModeMesh& mesh) {
    const mpi::Share share = mpi::shareOf(beam.particles);
    const BeamView local = hostShare(beam);
    // Every rank holds its share of one beam, compared before anything is computed.
    mpi::requireSameBeam(beam.particles, local.count);
    return ShareDensity{
        std::make_unique<BeamDensity>(local, beam.particles, share.firstSlice, share.lastSlice, field, mesh),
        mpi::MpiPartSum(mpi::size() > 1 ? modeDensityDigest(mesh, field) : 0)};
}

void runPairs(const RunRequest& request, RunResult& r, const ProgressCallback& progress) {
    const bool map = request.kind == RunKind::Map;
    r.mesh = pairMesh(r.inputs.observer, r.derived);
    if (request.method == RunMethod::Quadrature) {
        QuadratureOptions quadrature;
        quadrature.tolerance = request.tolerance;
        quadrature.progress = progress;
        r.sums = map ? coherenceMapQuadrature(r.derived, r.mesh, quadrature)
                     : coherenceCutQuadrature(r.derived, r.mesh, quadrature);
    } else {
        BeamShare beam = makeBeam(request.beam, r.inputs, r.derived);
        r.seed = beam.seed;
        r.particles = beam.particles;
        CoherenceOptions coherence;
        coherence.progress = progress;
        const std::vector<CoherenceSums> slices = beamSliceSums(
            deviceShare(beam), beam.particles, runFieldBlock(r.inputs, r.derived, request.field), r.mesh, map, coherence);
        r.sums = addSlices(slices);
        if (request.errors) r.errors = errorsFromSlices(slices, beam.particles);
    }
    r.positions.resize(static_cast<std::size_t>(r.mesh.size));
    for (int i = 0; i < r.mesh.size; ++i) r.positions[static_cast<std::size_t>(i)] = offsetMicrometres(r.mesh, i);
    if (request.kind == RunKind::Length)
        r.length = coherenceLength(r.sums.mu.data(), r.mesh.size, r.inputs.observer.pixelSize);
    r.absolute = pairsFlux(r.inputs, r.derived, r.mesh, r.sums, map, r.particles);
}

// A number as the log and the messages print it (%g, the classic locale).
std::string decimal(double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << value;
    return text.str();
}

// The mode mesh's point at the observer (index meshSize/2 along each axis),
// as a mesh of its own.
ModeMesh centrePoint(const ModeMesh& mesh) {
    const int half = mesh.size / 2;
    const std::size_t p = static_cast<std::size_t>(mesh.plane == Plane::Map ? half * mesh.size + half : half);
    return ModeMesh{Plane::Horizontal, 1, {mesh.x[p]}, {mesh.y[p]}, {mesh.thetaX[p]}, {mesh.thetaY[p]}};
}

void runModes(const RunRequest& request, RunResult& r, const ProgressCallback& progress) {
    r.modeMesh = modeMesh(r.inputs.observer, r.derived);
    // Each process holds its share of the beam (NMC of a file: read first).
    const BeamShare beam = makeBeam(request.beam, r.inputs, r.derived);
    r.seed = beam.seed;
    r.particles = beam.particles;
    // Formed on the host from the host copy of the share.
    const FieldBlock field = runFieldBlock(r.inputs, r.derived, request.field);
    const ShareDensity W = shareDensity(beam, field, *r.modeMesh);
    r.modes = coherentModes(*W.density, W.sum, W.density->centre(), request.modes, progress, ModesMethod::Automatic);
    // The intensity at the centre: W there, from the same fields.
    const ShareDensity atCentre = shareDensity(beam, field, centrePoint(*r.modeMesh));
    const double centre = crossSpectralDensity(*atCentre.density, atCentre.sum).front().real();
    r.absolute = modesFlux(r.inputs, r.particles, centre, r.modes.trace, r.modes.coherentFraction());
}

}  // namespace

FieldBlock runFieldBlock(const Inputs& inputs, const DerivedParameters& derived, const std::string& field) {
    return fieldBlock(derived.hatZ, derived.hatC, fieldModelNamed(field, inputs, derived));
}

std::vector<CoherenceSums> beamSliceSums(const BeamView& local, std::int64_t count, const FieldBlock& field,
                                         const PairMesh& mesh, bool map, const CoherenceOptions& options) {
    const mpi::Share share = mpi::shareOf(count);
    return mpi::gatherSlices(
        map ? coherenceMapSlices(local, count, share.firstSlice, share.lastSlice, field, mesh, options)
            : coherenceCutSlices(local, count, share.firstSlice, share.lastSlice, field, mesh, options),
        share, mpi::size() > 1 ? sliceSumsDigest(mesh, field) : 0);
}

std::vector<std::string> runLogSections(RunMethod method, double tolerance, const std::string& field) {
    std::vector<std::string> lines;
    if (method == RunMethod::Quadrature) {
        lines = {"", "/********** METHOD **********/", " METHOD: quadrature", " TOLERANCE: " + decimal(tolerance)};
    }
    if (field != fieldModelNames().front())
        lines.insert(lines.end(), {"", "/********** FIELD MODEL **********/", " FIELD: " + field});
    return lines;
}

namespace {

bool allFinite(const std::vector<double>& values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

bool allFinite(const std::vector<std::complex<double>>& values) {
    for (const std::complex<double>& v : values)
        if (!std::isfinite(v.real()) || !std::isfinite(v.imag())) return false;
    return true;
}

// No result that is not finite leaves the run.
void requireFiniteResult(const RunResult& r) {
    bool finite = true;
    if (r.kind == RunKind::Modes) {
        finite = std::isfinite(r.modes.trace) && allFinite(r.modes.eigenvalues) && allFinite(r.modes.occupations) &&
                 allFinite(r.modes.profiles);
    } else {
        finite = allFinite(r.sums.mu) && allFinite(r.sums.intensity1) && allFinite(r.sums.intensity2) &&
                 allFinite(r.sums.cross) && std::isfinite(r.length);
        if (r.errors) finite = finite && allFinite(r.errors->mu);
    }
    if (!finite)
        throw Error("The computation gave values that are not finite (the inputs or the beam are beyond the range "
                    "it can represent)");
}

}  // namespace

std::vector<std::string> runWarnings(const RunRequest& request) {
    std::vector<std::string> warnings;
    const DerivedParameters d = deriveParameters(request.inputs);
    if (d.hatZ < kFarFieldDistance)
        warnings.push_back("Z is " + decimal(d.hatZ) + " times the undulator length (" + decimal(d.undulatorLength) +
                           " m); the far field holds for Z much larger than it (here less than " +
                           decimal(kFarFieldDistance) + " times)");
    return warnings;
}

namespace {

// The request validated (and, over several processes, the same on every
// rank), and the result's description of it.
RunResult startRun(const RunRequest& request, const RequestWords& words) {
    request.validate(words);
    // Over several processes, every one runs rank 0's request.
    if (mpi::size() > 1) mpi::requireSameRequest(requestParts(request));
    RunResult r;
    r.kind = request.kind;
    r.method = request.method;
    r.field = request.field;
    r.tolerance = request.tolerance;
    r.inputs = request.inputs;
    r.derived = deriveParameters(r.inputs);
    return r;
}

}  // namespace

RunResult run(const RunRequest& request, const ProgressCallback& progress, const RequestWords& words) {
    RunResult r = startRun(request, words);
    if (request.kind == RunKind::Modes)
        runModes(request, r, progress);
    else
        runPairs(request, r, progress);
    requireFiniteResult(r);
    if (request.kind == RunKind::Modes)
        r.measures = modeMeasures(r.modes, *r.modeMesh);
    else if (request.kind == RunKind::Map)
        r.measures = mapMeasures(r.sums, r.mesh);
    r.logSections = runLogSections(request.method, request.tolerance, request.field);
    if (request.kind == RunKind::Modes)
        r.logSections.insert(r.logSections.end(), {"", "/********** MODES **********/", " SOLVER: " + r.modes.method,
                                                   " MODES KEPT: " + std::to_string(r.modes.count)});
    r.warnings = runWarnings(request);
    if (!r.warnings.empty()) {
        r.logSections.insert(r.logSections.end(), {"", "/********** WARNINGS **********/"});
        for (const std::string& warning : r.warnings) r.logSections.push_back(" " + warning);
    }
    return r;
}

std::vector<std::complex<double>> runCrossSpectralDensity(const RunRequest& request, RunResult& r,
                                                          const ProgressCallback& progress, const RequestWords& words) {
    r = startRun(request, words);
    r.modeMesh = modeMesh(r.inputs.observer, r.derived);
    const BeamShare beam = makeBeam(request.beam, r.inputs, r.derived);
    r.seed = beam.seed;
    r.particles = beam.particles;
    const ShareDensity density = shareDensity(beam, runFieldBlock(r.inputs, r.derived, request.field), *r.modeMesh);
    std::vector<std::complex<double>> W = crossSpectralDensity(*density.density, density.sum, progress);
    if (!allFinite(W))
        throw Error("The computation gave values that are not finite (the inputs or the beam are beyond the range "
                    "it can represent)");
    r.logSections = runLogSections(request.method, request.tolerance, request.field);
    r.warnings = runWarnings(request);
    return W;
}

}  // namespace korvu
