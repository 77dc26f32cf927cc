/*
 * Decides whether a request can run, and throws an Error with a message for the user when it
 * cannot. The checks go from the options alone to the derived parameters, then to the plane and
 * mesh of the kind, and last to the numeric range of what the computation works with. The first
 * rule broken ends the check, so the order of the tests decides which input the user is told
 * about. Phrases that differ between front ends come from a RequestWords table the caller passes
 * down. Apart from the two constant word tables nothing is kept between calls.
 */
#include "run/RunRequest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "coherence/Coherence.h"
#include "coherence/Modes.h"
#include "coherence/Quadrature.h"
#include "common/Error.h"
#include "model/MeshAxes.h"
#include "model/Parameters.h"

namespace korvu {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. The empty string after it is reached only by a value outside the enumeration.
const char* runKindName(RunKind kind) {
    switch (kind) {
        case RunKind::Cut: return "cut";
        case RunKind::Map: return "map";
        case RunKind::Length: return "length";
        case RunKind::Modes: return "modes";
    }
    return "";
}

const char* runMethodName(RunMethod method) { return method == RunMethod::Quadrature ? "quadrature" : "mc"; }

BeamSource BeamSource::fromSeed(std::uint32_t seconds) {
    BeamSource source;
    source.kind = Kind::Seed;
    source.seed = seconds;
    return source;
}

BeamSource BeamSource::fromFile(const std::string& path) {
    BeamSource source;
    source.kind = Kind::File;
    source.file = path;
    return source;
}

BeamSource BeamSource::fromParticles(PhaseSpace& particles, std::optional<std::uint32_t> seed) {
    BeamSource source;
    source.kind = Kind::Particles;
    source.particles = &particles;
    source.seed = seed;
    return source;
}

const RequestWords& commandLineWords() {
    // The strings are assigned by position, so they must follow the order of the fields in
    // RequestWords; all are strings, and a swapped pair would still compile. "--field " keeps its
    // trailing blank because the message joins it directly to the model's name.
    static const RequestWords words{"--method quadrature", "--beam",    "--errors",
                                    "--tolerance",         "--field ",  "",
                                    "the configuration",   " (cut and length need PLANE HOR or VER; use map)",
                                    "--mesh auto",         "--projected"};
    return words;
}

const RequestWords& pythonWords() {
    // The field's name is put between the fifth and the sixth string, which gives field='planar'
    // where the command line's table gives --field planar.
    static const RequestWords words{"method='quadrature'",
                                    "beam",
                                    "errors=True",
                                    "tolerance",
                                    "field='",
                                    "'",
                                    "the inputs",
                                    " (coherence_cut and coherence_length need plane HOR or VER; use coherence_map)",
                                    "mesh='auto'",
                                    "projected=True"};
    return words;
}

void RunRequest::validateOptions(const RequestWords& words) const {
    const bool quadrature = method == RunMethod::Quadrature;
    if (projected && kind != RunKind::Modes)
        throw Error(words.projected + " gives the modes of the projected density of a line");
    if (errors && kind == RunKind::Modes)
        throw Error(words.errors + " gives the errors of cut, map and length; the modes have none");
    // A seed passes this test, since given() holds only for a file or for particles in memory.
    if (quadrature && beam.given())
        throw Error(words.quadrature + " averages over the Gaussian beam of " + words.inputs + " and takes no " +
                    words.beam);
    if (quadrature && errors)
        throw Error(words.errors + " gives the Monte Carlo errors; the quadrature has none beyond its " +
                    words.tolerance);
    // The name is checked whatever the method, and before the quadrature's own rule on it, so that
    // a misspelt model gets the list of choices and not a message about the sinc field.
    if (!isFieldModelName(field)) throw Error("Invalid field model " + field + " (" + fieldModelChoices() + ")");
    if (quadrature && field != SincField::name)
        throw Error(words.quadrature + " averages the sinc field over the Gaussian beam and takes no " +
                    words.field + field + words.fieldEnd);
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // together with zero and negative values. The same form is used for this reason in the checks
    // below.
    if (!(tolerance > 0.0)) throw Error("Invalid variable TOLERANCE");
    if (mesh == Mesh::Auto && kind != RunKind::Modes)
        throw Error(words.meshAuto + " chooses the mesh of the modes; cut, map and length take the inputs' mesh");
    // Looked at for modes only, so a request of another kind may carry any value here.
    if (kind == RunKind::Modes && !(residualTolerance > 0.0)) {
        char text[40];
        std::snprintf(text, sizeof text, "%g", residualTolerance);
        throw Error(std::string("Invalid residual tolerance ") + text + " (it must be positive)");
    }
    if (kind == RunKind::Modes && solver == ModesSolver::KrylovSchur && !krylovSchurAvailable())
        throw Error("The krylov-schur solver is not in this build (built without SLEPc)");
}

namespace {

bool finite(double v) { return std::isfinite(v); }
// The range of the reduced quantities and of the lengths they are formed
// from: beyond 1e50 their squares, and the decay of the sinc field over
// them, leave the range of double precision.
constexpr double kRange = 1e50;
// False for NaN and for both infinities as well as for large values, so a caller needs no separate
// test that the number is finite.
bool inRange(double v) { return std::fabs(v) <= kRange; }
// The lower bound 1e-50 keeps the reciprocal within kRange too. Zero, negative values and NaN all
// fail.
bool positiveInRange(double v) { return v >= 1.0 / kRange && v <= kRange; }

// Builds the common form of the messages, as in "Invalid input K: ...", where `inputs` lists the
// keys to blame. It never returns, so the tests that call it can rely on their condition in the
// lines that follow.
[[noreturn]] void refuse(const std::string& inputs, const std::string& what) {
    throw Error("Invalid input " + inputs + ": " + what);
}

// The largest reduced angle of the points along one axis: the observer's
// coordinate and the mesh's reach (the mesh of pixels, at most), over z
// scalingAngular. The far field forms hatZ theta^2 / 2.
void checkAxis(double origin, const ObserverInputs& o, const DerivedParameters& d, const char* originKey) {
    // The scale is the divisor of every angle below; checkFiniteParameters has refused a zero or
    // tiny one before it calls this.
    const double scale = o.z * d.scalingAngular;
    const double reach = static_cast<double>(o.meshSize) * std::fabs(o.pixelSize);
    const auto within = [&](double a) {
        const double theta = a / scale;
        return inRange(theta) && finite(d.hatZ * theta * theta);
    };
    // The observer's coordinate and the mesh's reach are tested one by one before their sum, so
    // that the message names one cause where there is one, and both keys only when neither is too
    // large alone.
    if (!within(std::fabs(origin))) refuse(originKey, "the observation point is beyond the range of the far field");
    if (!within(reach)) refuse("PIXEL_SIZE, MESH_SIZE", "the mesh reaches beyond the range of the far field");
    if (!within(std::fabs(origin) + reach))
        refuse(std::string("PIXEL_SIZE, MESH_SIZE, ") + originKey, "the mesh reaches beyond the range of the far field");
}

// The same for the mesh of one axis when MESH_X, PIXEL_X (or _Y) are set.
void checkMeshAxis(double origin, int points, double pixel, const ObserverInputs& o, const DerivedParameters& d,
                   const char* originKey, const std::string& keys) {
    const double scale = o.z * d.scalingAngular;
    const double reach = static_cast<double>(points) * std::fabs(pixel);
    const auto within = [&](double a) {
        const double theta = a / scale;
        return inRange(theta) && finite(d.hatZ * theta * theta);
    };
    // The origin by itself is not tested here: checkAxis has already done so with the same scale.
    if (!within(reach)) refuse(keys, "the mesh reaches beyond the range of the far field");
    if (!within(std::fabs(origin) + reach))
        refuse(keys + ", " + originKey, "the mesh reaches beyond the range of the far field");
}

}  // namespace

// The order matters: the distance and the angular scale are bounded before the beam size is
// divided by hatZ and before the angles of the mesh are formed. A test moved ahead of the ones it
// rests on could divide by zero or blame the wrong key.
void checkFiniteParameters(const Inputs& in, const DerivedParameters& d) {
    const UndulatorInputs& u = in.undulator;
    const ObserverInputs& o = in.observer;
    const std::string range = " and within 1e-50 .. 1e50";
    if (!positiveInRange(d.undulatorLength))
        refuse(u.periodNum <= 0 ? "PERIOD_NUM" : "PERIOD_LEN", "the undulator length must be positive" + range);
    if (u.harmonic < 1) refuse("HARMONIC", "the harmonic must be odd and positive");
    // The key is chosen by looking for an input that is out of range alone. 1e25 is the square
    // root of kRange, so a larger K or gamma has a square beyond 1e50. When K, gamma and the
    // period each pass, only their combination is at fault and all three are named.
    if (!positiveInRange(d.lambda1))
        refuse(!(std::fabs(u.K) <= 1e25)                                        ? "K"
               : !(std::fabs(u.gamma) <= 1e25 && std::fabs(u.gamma) >= 1e-25) ? "GAMMA"
               : !positiveInRange(u.periodLen)                                ? "PERIOD_LEN"
                                                                              : "PERIOD_LEN, K, GAMMA",
               "the wavelength of the first harmonic must be positive" + range);
    if (!(in.beam.current > 0.0) || !(in.beam.current <= kRange))
        refuse("CURRENT", "the beam current must be positive and at most 1e50 A");
    if (!std::isfinite(o.photonEnergy)) refuse("PHOTON_ENERGY", "the photon energy must be a finite number");
    // The blame follows where the wavelength came from: a positive photon energy first, then the
    // resonance when LAMBDA_OBS is negative, else LAMBDA_OBS itself.
    if (!positiveInRange(d.lambdaObs) || !positiveInRange(d.omegaObs))
        refuse(o.photonEnergy > 0.0 ? "PHOTON_ENERGY"
               : o.lambdaObs < 0.0  ? "HARMONIC, PERIOD_LEN, K, GAMMA"
                                    : "LAMBDA_OBS",
               "the observed wavelength and frequency must be positive" + range);
    if (!positiveInRange(d.scalingTransverse) || !positiveInRange(d.scalingAngular))
        refuse("PERIOD_NUM, PERIOD_LEN, LAMBDA_OBS", "the transverse and angular scales must be positive" + range);
    // The distance may be negative, so magnitudes are compared. The product of Z and the angular
    // scale needs only a lower bound, because it serves as a divisor.
    if (!(std::fabs(d.hatZ) >= 1.0 / kRange && std::fabs(d.hatZ) <= kRange) ||
        !(std::fabs(o.z * d.scalingAngular) >= 1.0 / kRange))
        refuse(!(std::fabs(o.z) >= 1.0 / kRange && std::fabs(o.z) <= kRange) ? "Z" : "Z, PERIOD_NUM, PERIOD_LEN",
               "the reduced distance Z / undulator length must not be zero and in magnitude within 1e-50 .. 1e50");
    if (!inRange(d.hatC)) refuse("LAMBDA_OBS, PERIOD_NUM, HARMONIC", "the reduced detuning must be within 1e50");
    const struct {
        double size, divergence;
        const char* size_key;
        const char* divergence_key;
    } axes[] = {{d.hatNx, d.hatDx, "SIGMAX", "SIGMAXP"}, {d.hatNy, d.hatDy, "SIGMAY", "SIGMAYP"}};
    for (const auto& axis : axes) {
        // hatNx and hatNy are compared through their roots, so they may themselves reach 1e100. A
        // negative one has a NaN root and is refused as well.
        if (!inRange(std::sqrt(axis.size))) refuse(axis.size_key, "the reduced beam size must be within 1e50");
        if (!inRange(std::sqrt(axis.divergence)))
            refuse(axis.divergence_key, "the reduced beam divergence must be within 1e50");
        // The size seen from the observer, an angle.
        if (!inRange(std::sqrt(axis.size) / std::fabs(d.hatZ)))
            refuse(std::string(axis.size_key) + ", Z", "the reduced beam size over Z must be within 1e50");
    }
    if (!inRange(d.hatEnergySpread)) refuse("ENERGY_SPREAD", "the reduced energy spread must be within 1e50");
    checkAxis(o.x0, o, d, "X0");
    checkAxis(o.y0, o, d, "Y0");
    // Needed only when the axis has a mesh count or pixel of its own; otherwise checkAxis has
    // covered the mesh with MESH_SIZE and PIXEL_SIZE.
    if (o.meshX != 0 || o.pixelX != 0.0)
        checkMeshAxis(o.x0, meshPointsX(o), meshPixelX(o), o, d, "X0", "PIXEL_X, MESH_X");
    if (o.meshY != 0 || o.pixelY != 0.0)
        checkMeshAxis(o.y0, meshPointsY(o), meshPixelY(o), o, d, "Y0", "PIXEL_Y, MESH_Y");
}

void checkMeshAxes(const ObserverInputs& o) {
    if (o.meshX < 0) throw Error("Invalid variable MESH_X");
    if (o.meshY < 0) throw Error("Invalid variable MESH_Y");
    // Zero passes and stands for PIXEL_SIZE, as a zero count does for MESH_SIZE; NaN fails.
    if (!(o.pixelX >= 0.0)) throw Error("Invalid input PIXEL_X: the pixel must be positive (0: PIXEL_SIZE)");
    if (!(o.pixelY >= 0.0)) throw Error("Invalid input PIXEL_Y: the pixel must be positive (0: PIXEL_SIZE)");
}

void checkPixelSize(double pixelSize) {
    if (!(pixelSize > 0.0)) throw Error("Invalid input PIXEL_SIZE: the pixel must be positive");
}

void checkModesCount(int count, int points) {
    if (count < 1) throw Error("Invalid variable MODES");
    // The density matrix of n points has n eigenvalues, so no more than n modes can be kept.
    if (count > points)
        throw Error("Invalid variable MODES (the mode mesh has " + std::to_string(points) + " points: at most " +
                    std::to_string(points) + " modes)");
}

void checkModesCost(int count, int points) {
    if (points <= kFullDensityPoints || count < 1 || count > points) return;  // dense, or refused by the modes
    // Formed in double, so a large count cannot overflow an int. For example 10 modes ask for 30
    // vectors, and a mesh with fewer points caps the number.
    const double subspace = std::min<double>(points, 2.0 * count + 10.0);
    if (subspace <= kMaxModeSubspace) return;
    // The subspace's vectors (four blocks of points x subspace) and its
    // eigenproblem (subspace^2), complex; the products with W: 8 real
    // operations per complex multiply-add, points x subspace per particle
    // twice per application, five applications.
    const double gigabytes = 16.0 * (4.0 * points * subspace + subspace * subspace) / 1e9;
    // As an example, 10000 points with a subspace of 1000 give 16 x (4e7 + 1e6) bytes, printed as
    // 0.7 GB, and 8 x 2 x 1e7 x 5 = 8e8 operations per particle.
    const double perParticle = 8.0 * 2.0 * points * subspace * 5.0;
    char cost[160];
    std::snprintf(cost, sizeof cost, "%.1f GB and about %.1e operations per particle of the beam", gigabytes,
                  perParticle);
    // The limit quoted at the end solves 2 count + 10 = kMaxModeSubspace for the count.
    throw Error("Invalid variable MODES (" + std::to_string(count) + " modes of " + std::to_string(points) +
                " points need a subspace of " + std::to_string(static_cast<long long>(subspace)) + " vectors: " +
                cost + "; beyond " + std::to_string(kFullDensityPoints) + " points at most " +
                std::to_string((kMaxModeSubspace - 10) / 2) + " modes)");
}

void RunRequest::validate(const RequestWords& words) const {
    validateOptions(words);
    const DerivedParameters derived = deriveParameters(inputs);
    switch (kind) {
        case RunKind::Map:
            checkMapMeshSize(inputs.observer.meshSize);
            if (inputs.observer.plane == Plane::Map) {
                checkMeshAxes(inputs.observer);
                // The size check is shared by both axes; its error is replaced here by one that
                // names the axis's own key.
                try {
                    checkMapMeshSize(meshPointsX(inputs.observer));
                } catch (const Error&) {
                    throw Error("Invalid variable MESH_X");
                }
                try {
                    checkMapMeshSize(meshPointsY(inputs.observer));
                } catch (const Error&) {
                    throw Error("Invalid variable MESH_Y");
                }
            }
            break;
        case RunKind::Cut:
        case RunKind::Length:
            // The core's message is kept and the front end's advice is added to its end.
            try {
                checkCutPlane(inputs.observer.plane);
            } catch (const Error& error) {
                throw Error(std::string(error.what()) + words.cutPlaneHint);
            }
            checkCutMeshSize(inputs.observer.meshSize);
            break;
        case RunKind::Modes:
            if (projected && inputs.observer.plane == Plane::Map)
                throw Error("The projected density is that of a line (PLANE HOR or VER)");
            checkMeshAxes(inputs.observer);
            // A mesh chosen from the beam has no point count yet, so its cost cannot be judged
            // here.
            if (mesh == Mesh::Inputs) {
                const int points = static_cast<int>(modeMeshPoints(inputs.observer));
                // With an automatic count the largest one it may reach is checked, since the real
                // one is known only after the solve.
                if (chosenSolver(solver, points) != ModesSolver::Dense)
                    checkModesCost(autoModes ? std::min(points, kMaxAutoModes) : modes, points);
            }
            break;
    }
    // These come ahead of the range checks so that a negative count or pixel gets its own message
    // before the reach of the mesh, which is taken as a magnitude, is measured.
    checkMeshAxes(inputs.observer);
    checkPixelSize(inputs.observer.pixelSize);
    checkFiniteParameters(inputs, derived);
}

long long expectedProgressTotal(const RunRequest& request) {
    const ObserverInputs& o = request.inputs.observer;
    const long long n = o.meshSize;
    // Levels are numbered from 0, hence the added one. A Monte Carlo run passes over its pairs
    // once.
    const long long levels = request.method == RunMethod::Quadrature ? kQuadratureMaxLevel + 1 : 1;
    switch (request.kind) {
        case RunKind::Map:
            // One factor is widened before the product: a mesh of 50000 x 50000 has 2.5e9 pairs,
            // more than an int holds. In the square case n is already a long long.
            if (o.plane == Plane::Map) return static_cast<long long>(meshPointsX(o)) * meshPointsY(o) * levels;
            return n * n * levels;
        case RunKind::Cut:
        case RunKind::Length: return n * levels;
        case RunKind::Modes: return 0;
    }
    return 0;
}

const char* progressUnit(const RunRequest& request) {
    // The kind is tested before the method, so modes computed by quadrature also report tiles.
    if (request.kind == RunKind::Modes) return "tiles";
    return request.method == RunMethod::Quadrature ? "pair levels" : "pairs";
}

}  // namespace korvu
