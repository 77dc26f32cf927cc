#include "run/Run.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <locale>
#include <memory>
#include <sstream>
#include <utility>

#include "beam/BeamGenerator.h"
#include "io/PhaseSpaceFile.h"
#include "coherence/EigenSolvers.h"
#include "coherence/BeamDensity.h"
#include "coherence/MatrixDensity.h"
#include "coherence/Quadrature.h"
#include "coherence/QuadratureDensity.h"
#include "common/Error.h"
#include "common/MemoryBudget.h"
#include "common/ProgressReporter.h"
#include "field/FieldModel.h"
#include "model/MeshAxes.h"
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
// The whole beam in host memory, on every process (the moments of a beam
// not sampled from the inputs, for the modes' mesh and what it holds).
struct WholeBeam {
    std::optional<PhaseSpace> gathered;
    BeamView view;
};
WholeBeam wholeBeam(const BeamShare& beam) {
    WholeBeam whole;
    if (beam.given != nullptr) {
        whole.view = beam.given->hostView();
    } else {
        whole.gathered.emplace(mpi::gatherBeam(*beam.owned, beam.particles));
        whole.view = whole.gathered->hostView();
    }
    return whole;
}

struct ShareDensity {
    std::unique_ptr<BeamDensity> density;
    mpi::MpiPartSum sum;
};
ShareDensity shareDensity(const BeamShare& beam, const FieldBlock& field, const ModeMesh& mesh,
                          BeamDensity::Projection projection = BeamDensity::Projection::None, double weight = 1.0) {
    const mpi::Share share = mpi::shareOf(beam.particles);
    const BeamView local = hostShare(beam);
    // Every rank holds its share of one beam, compared before anything is computed.
    mpi::requireSameBeam(beam.particles, local.count);
    return ShareDensity{std::make_unique<BeamDensity>(local, beam.particles, share.firstSlice, share.lastSlice, field,
                                                      mesh, projection, weight),
                        mpi::MpiPartSum(mpi::size() > 1 ? modeDensityDigest(mesh, field) : 0)};
}

// The Monte Carlo density of a line projected over the other axis: the
// fields on the 2D mesh of the line's axis and the other axis of the inputs
// (MESH_X, PIXEL_X, MESH_Y, PIXEL_Y), their products summed over the other
// axis times its pixel over the line's (the quadrature's projection, in
// units of the line's pixel).
ModeMesh projectionGrid(const ObserverInputs& observer, const DerivedParameters& derived) {
    ObserverInputs grid = observer;
    grid.plane = Plane::Map;
    return modeMesh(grid, derived);
}
ShareDensity projectedDensity(const BeamShare& beam, const FieldBlock& field, const ModeMesh& grid, Plane line) {
    const bool horizontal = line == Plane::Horizontal;
    return shareDensity(beam, field, grid, horizontal ? BeamDensity::Projection::OverY : BeamDensity::Projection::OverX,
                        horizontal ? grid.pixelY / grid.pixelX : grid.pixelX / grid.pixelY);
}

// The quadrature's parts (blocks of nodes) split over the processes like
// the beam's slices, by the same tree: the same bits for any number of them.
mpi::MpiPartSum quadratureSum(const RunResult& r) {
    return mpi::MpiPartSum(mpi::size() > 1 ? modeDensityDigest(*r.modeMesh, fieldBlock(r.derived.hatZ, r.derived.hatC))
                                           : 0);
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
    if (map) {
        r.columnPositions.resize(static_cast<std::size_t>(r.mesh.columns));
        for (int j = 0; j < r.mesh.columns; ++j)
            r.columnPositions[static_cast<std::size_t>(j)] = columnOffsetMicrometres(r.mesh, j);
    }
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

// The mode mesh's point at the observer (index size/2 along each axis),
// as a mesh of its own.
ModeMesh centrePoint(const ModeMesh& mesh) {
    const std::size_t p = static_cast<std::size_t>(mesh.centre());
    return ModeMesh{Plane::Horizontal, 1, {mesh.x[p]}, {mesh.y[p]}, {mesh.thetaX[p]}, {mesh.thetaY[p]}};
}

// The solver's part of a modes run: the count (a number, or by occupation),
// the solver and its tolerance, on the operator of W and the sum of its parts.
CoherentModes solveModes(const RunRequest& request, const DensityOperator& density, const PartSum& parts,
                         const ProgressCallback& progress) {
    if (!request.autoModes) checkModesCount(request.modes, density.points());
    ModesSolverOptions options;
    options.count = request.autoModes ? 0 : request.modes;
    options.solver = request.solver;
    options.tolerance = request.residualTolerance;
    options.progress = progress;
    return leadingModes(density, parts, options);
}

// The log's MODES section (the solver's lines, then `extra`) and the
// warnings of the solver.
void modesAccount(const RunRequest& request, RunResult& r, const std::vector<std::string>& extra) {
    const CoherentModes& m = r.modes;
    double largest = 0.0;
    for (double residual : m.residuals) largest = std::max(largest, residual);
    r.logSections.insert(r.logSections.end(),
                         {"", "/********** MODES **********/", " SOLVER: " + m.method,
                          " MODES KEPT: " + std::to_string(m.count) +
                              (request.autoModes ? " (by occupation: " + decimal(100.0 * kAutoModesShare) +
                                                       " % of the intensity on the mesh, at most " +
                                                       std::to_string(kMaxAutoModes) + ")"
                                                 : ""),
                          " RESIDUAL TOLERANCE: " + decimal(m.residualTolerance),
                          " LARGEST RESIDUAL: " + decimal(largest), " ITERATIONS: " + std::to_string(m.iterations)});
    r.logSections.insert(r.logSections.end(), extra.begin(), extra.end());
    if (!m.converged)
        r.warnings.push_back("The " + m.method + " solver stopped after " + std::to_string(m.iterations) +
                             " iterations with a residual of " + decimal(largest) + " lambda_0 (the tolerance is " +
                             decimal(m.residualTolerance) + ")");
    if (m.countCapped) {
        double held = 0.0;
        for (double eta : m.occupations) held += eta;
        r.warnings.push_back("The " + std::to_string(m.count) + " modes kept (the cap of the count by occupation) hold " +
                             decimal(100.0 * held) + " % of the intensity on the mesh, less than " +
                             decimal(100.0 * kAutoModesShare) + " %");
    }
}

// The footprint of the run's beam: the Gaussian inputs' for a beam sampled
// from them (here or, with its seed, in memory) and for the quadrature, the
// particles' moments for a file or particles of unknown origin.
BeamFootprint runFootprint(const RunRequest& request, const RunResult& r, const BeamView* whole) {
    const bool sampled = whole == nullptr || !request.beam.given() ||
                         (request.beam.kind == BeamSource::Kind::Particles && r.seed);
    const BeamMoments moments = sampled ? gaussianMoments(r.inputs.beam) : particleMoments(*whole, r.derived);
    return beamFootprint(moments, r.inputs, r.derived);
}

// The noise-free density of the Gaussian beam of the inputs on the mode mesh
// (the line's own or projected over the other axis, in units of the line's pixel).
QuadratureDensity quadratureDensity(const RunRequest& request, const RunResult& r, const ProgressCallback& progress) {
    QuadratureDensityOptions options;
    options.tolerance = request.tolerance;
    options.projected = request.projected;
    const double pixel = r.modeMesh->plane == Plane::Vertical ? r.modeMesh->pixelY : r.modeMesh->pixelX;
    options.projectionStep = pixel / (r.inputs.observer.z * r.derived.scalingAngular);
    options.progress = progress;
    return QuadratureDensity(r.derived, *r.modeMesh, options);
}

std::vector<std::string> densityLogOf(const QuadratureDensity& density, const RunRequest& request) {
    const char* other = request.inputs.observer.plane == Plane::Vertical ? "X" : "Y";
    return {" DENSITY: " + std::string(density.projected() ? std::string("projected over ") + other
                                                              : std::string("on the mesh")),
            " QUADRATURE LEVEL: " + std::to_string(density.level()) + " (" + std::to_string(density.nodes()) +
                " nodes, " + std::to_string(density.parts()) + " parts)",
            " BANDS: " + std::to_string(density.bandX()) + " x " + std::to_string(density.bandY())};
}

// The modes of a beam (Monte Carlo) or, by quadrature, of the Gaussian beam
// of the inputs (no beam; the intensities per macro-particle), on the mesh of
// the inputs or on meshes chosen from the beam's footprint.
void runModes(const RunRequest& request, RunResult& r, const ProgressCallback& progress, const RequestWords& words) {
    const bool automatic = request.mesh == RunRequest::Mesh::Auto;
    const bool quadrature = request.method == RunMethod::Quadrature;
    const bool projectedBeam = request.projected && !quadrature;  // its fields on a 2D mesh
    if (!automatic) r.modeMesh = modeMesh(r.inputs.observer, r.derived);
    // Each process holds its share of the beam (NMC of a file: read first);
    // the moments of a beam not sampled from the inputs are the whole beam's.
    std::optional<BeamShare> beam;
    std::optional<WholeBeam> whole;
    if (!quadrature) {
        beam.emplace(makeBeam(request.beam, r.inputs, r.derived));
        r.seed = beam->seed;
        r.particles = beam->particles;
        const bool sampled = !request.beam.given() || (request.beam.kind == BeamSource::Kind::Particles && r.seed);
        if (!sampled) whole.emplace(wholeBeam(*beam));
        if (automatic && request.beam.given() && beam->particles < 2)
            throw Error(words.meshAuto + " sizes the mesh from the beam's second moments; a beam of one particle "
                                         "has none (give MESH_X, PIXEL_X, ... instead)");
    }
    r.footprint = runFootprint(request, r, whole ? &whole->view : nullptr);
    // Formed on the host from the host copy of the beam.
    const FieldBlock field = runFieldBlock(r.inputs, r.derived, request.field);
    auto modesOnMesh = [&] {
        if (quadrature) {
            const QuadratureDensity density = quadratureDensity(request, r, progress);
            r.modes = solveModes(request, density, quadratureSum(r), progress);
            r.densityLog = densityLogOf(density, request);
        } else {
            // The density of this process's slices, its parts summed over the processes.
            std::optional<ModeMesh> grid;
            if (projectedBeam) grid.emplace(projectionGrid(r.inputs.observer, r.derived));
            const ShareDensity W = projectedBeam ? projectedDensity(*beam, field, *grid, r.modeMesh->plane)
                                                 : shareDensity(*beam, field, *r.modeMesh);
            const int n = W.density->points();
            // Formed where every process can hold it (each says for itself), so that all take one road.
            bool formWhole = true;
            for (int here : mpi::allValues(formBeforeSolving(request.solver, n, request.autoModes ? 0 : request.modes)))
                formWhole = formWhole && here != 0;
            std::string formedLog;
            if (formWhole) {
                // W formed once (every process the whole of it), then solved here.
                if (!request.autoModes) checkModesCount(request.modes, n);
                std::vector<std::vector<std::complex<double>>> whole;
                whole.push_back(formedDensity(*W.density, W.sum, progress));
                const MatrixDensity formed(n, std::move(whole), W.density->centre());
                r.modes = solveModes(request, formed, LocalPartSum(), progress);
                const std::size_t bands = formedDensityBands(n, kFormedDensityBandTiles).size();
                formedLog = "formed whole (" + std::to_string(n) + " points, " + std::to_string(bands) +
                            (bands == 1 ? " band" : " bands") + " of rows)";
            } else {
                r.modes = solveModes(request, *W.density, W.sum, progress);
            }
            if (projectedBeam)
                r.densityLog = {" DENSITY: projected over " +
                                std::string(r.modeMesh->plane == Plane::Vertical ? "X" : "Y") +
                                " (summed over the fields of " + modeMeshDescription(*grid) + ")" +
                                (formWhole ? ", " + formedLog : std::string())};
            else if (formWhole)
                r.densityLog = {" DENSITY: " + formedLog};
        }
    };
    if (automatic) {
        double previous = 0.0;
        for (int level = 0; level < kAutoMeshLevels; ++level) {
            if (projectedBeam) {
                // Both axes: the line's and the one the projection sums over.
                const Plane line = r.inputs.observer.plane;
                r.inputs.observer.plane = Plane::Map;
                autoModeMesh(r.footprint, level, r.inputs.observer);
                r.inputs.observer.plane = line;
            } else {
                autoModeMesh(r.footprint, level, r.inputs.observer);
            }
            const long long points = modeMeshPoints(r.inputs.observer);
            if (chosenSolver(request.solver, static_cast<int>(points)) != ModesSolver::Dense)
                checkModesCost(request.autoModes ? std::min(static_cast<int>(points), kMaxAutoModes) : request.modes,
                               static_cast<int>(points));
            r.modeMesh = modeMesh(r.inputs.observer, r.derived);
            modesOnMesh();
            r.meshesTried = level + 1;
            const double eta0 = r.modes.eigenvalues.empty() || !(r.modes.trace > 0.0)
                                    ? 0.0
                                    : r.modes.eigenvalues.front() / r.modes.trace;
            if (level > 0 && std::fabs(eta0 - previous) < request.tolerance) {
                r.meshConverged = true;
                break;
            }
            previous = eta0;
        }
    } else {
        modesOnMesh();
    }
    // A projection by Monte Carlo holds what its 2D mesh holds.
    r.coverage = meshCoverage(projectedBeam ? projectionGrid(r.inputs.observer, r.derived) : *r.modeMesh, r.footprint);
    r.meshWarnings = meshWarnings(r.coverage, r.footprint, words.meshAuto);
    if (automatic && !r.meshConverged)
        r.meshWarnings.push_back("the mesh was refined " + std::to_string(kAutoMeshLevels - 1) +
                                 " times and eta0 still changed by more than the tolerance (" +
                                 decimal(request.tolerance) + "); the modes are those of the last mesh");
    // The intensity at the centre: W there (by Monte Carlo from the same fields).
    double centre = 0.0;
    if (quadrature || projectedBeam) {
        centre = r.modes.intensity[static_cast<std::size_t>(r.modeMesh->centre())];
    } else {
        const ShareDensity atCentre = shareDensity(*beam, field, centrePoint(*r.modeMesh));
        centre = crossSpectralDensity(*atCentre.density, atCentre.sum).front().real();
    }
    r.absolute = modesFlux(r.inputs, r.particles, centre, r.modes.trace, r.modes.coherentFraction());
}

// The MODES section's lines about the mesh.
std::vector<std::string> meshLogLines(const RunRequest& request, const RunResult& r) {
    std::vector<std::string> lines;
    if (!r.modeMesh) return lines;
    const std::string description = modeMeshDescription(*r.modeMesh);
    if (request.mesh == RunRequest::Mesh::Auto)
        lines.push_back(" MESH: auto, " + description + " (" + std::to_string(r.meshesTried) + " meshes, eta0 " +
                        (r.meshConverged ? "changed by less than " : "still changed by more than ") +
                        decimal(request.tolerance) + ")");
    else
        lines.push_back(" MESH: " + description);
    for (const SummaryLine& line : meshSummaryLines(r)) {
        if (line.name.rfind(kProjectedOver, 0) == 0) continue;  // the DENSITY line says it
        std::string label = line.name;
        for (char& c : label) c = c == '_' ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        lines.push_back(" " + label + (line.unit.empty() ? "" : "_[" + line.unit + "]") + ": " + decimal(line.value));
    }
    return lines;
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

std::vector<SummaryLine> meshSummaryLines(const RunResult& r) {
    std::vector<SummaryLine> lines;
    if (r.kind != RunKind::Modes || !r.modeMesh) return lines;
    if (r.projected)
        lines.push_back({kProjectedOver + std::string(r.modeMesh->plane == Plane::Vertical ? "x" : "y"), 1.0, ""});
    const char* const axis[2] = {"x", "y"};
    for (int a = 0; a < 2; ++a) {
        if (!r.coverage.along[a]) continue;
        const std::string name = axis[a];
        lines.push_back({"intensity_on_mesh_" + name, r.coverage.share[a], ""});
        lines.push_back({"pixel_over_coherence_width_" + name, r.coverage.pixelOverWidth[a], ""});
        lines.push_back({"beam_intensity_rms_" + name, r.footprint.axis[a].intensityRms, "um"});
        lines.push_back({"beam_coherence_width_" + name, r.footprint.axis[a].coherenceRms, "um"});
    }
    return lines;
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
    r.projected = request.kind == RunKind::Modes && request.projected;
    return r;
}

}  // namespace

RunResult run(const RunRequest& request, const ProgressCallback& progress, const RequestWords& words) {
    RunResult r = startRun(request, words);
    if (request.kind == RunKind::Modes)
        runModes(request, r, progress, words);
    else
        runPairs(request, r, progress);
    requireFiniteResult(r);
    if (request.kind == RunKind::Modes)
        r.measures = modeMeasures(r.modes, *r.modeMesh);
    else if (request.kind == RunKind::Map)
        r.measures = mapMeasures(r.sums, r.mesh);
    r.logSections = runLogSections(request.method, request.tolerance, request.field);
    // A 2D map of its own axes says which (a square one's log is unchanged).
    if (request.kind == RunKind::Map && r.mesh.plane == Plane::Map && meshAxesSet(r.inputs.observer))
        r.logSections.insert(r.logSections.end(),
                             {"", "/********** MESH **********/",
                              " MESH: " + std::to_string(r.mesh.size) + " x " + std::to_string(r.mesh.columns) +
                                  " pairs, pixel " + decimal(r.mesh.pixelSize) + " x " + decimal(r.mesh.columnPixel) +
                                  " um"});
    r.warnings = runWarnings(request);
    if (request.kind == RunKind::Modes) {
        std::vector<std::string> extra = r.densityLog;
        const std::vector<std::string> mesh = meshLogLines(request, r);
        extra.insert(extra.end(), mesh.begin(), mesh.end());
        modesAccount(request, r, extra);
    }
    r.warnings.insert(r.warnings.end(), r.meshWarnings.begin(), r.meshWarnings.end());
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
    std::vector<std::complex<double>> W;
    if (request.method == RunMethod::Quadrature) {
        const QuadratureDensity density = quadratureDensity(request, r, progress);
        const std::size_t n = static_cast<std::size_t>(density.points());
        requireMemory(bytesFor(static_cast<double>(n) * n, 2.0 * sizeof(std::complex<double>)), "coherent modes memory");
        W.resize(n * n);
        ProgressReporter reporter(progress, density.parts());
        quadratureSum(r).sum(density.parts(), W.size(),
                           [&](int k, std::complex<double>* out) { density.formPart(k, out, reporter); }, W.data());
        reporter.finish();
    } else {
        const BeamShare beam = makeBeam(request.beam, r.inputs, r.derived);
        r.seed = beam.seed;
        r.particles = beam.particles;
        const FieldBlock field = runFieldBlock(r.inputs, r.derived, request.field);
        if (request.projected) {
            const ModeMesh grid = projectionGrid(r.inputs.observer, r.derived);
            const ShareDensity density = projectedDensity(beam, field, grid, r.modeMesh->plane);
            W = crossSpectralDensity(*density.density, density.sum, progress);
        } else {
            const ShareDensity density = shareDensity(beam, field, *r.modeMesh);
            W = crossSpectralDensity(*density.density, density.sum, progress);
        }
    }
    if (!allFinite(W))
        throw Error("The computation gave values that are not finite (the inputs or the beam are beyond the range "
                    "it can represent)");
    r.logSections = runLogSections(request.method, request.tolerance, request.field);
    r.warnings = runWarnings(request);
    return W;
}

}  // namespace korvu
