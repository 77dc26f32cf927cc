#include "run/RunRequest.h"

#include "coherence/Coherence.h"
#include "coherence/Modes.h"
#include "common/Error.h"
#include "model/Parameters.h"

namespace korvu {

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
    static const RequestWords words{"--method quadrature", "--beam",    "--errors",
                                    "--tolerance",         "--field ",  "",
                                    "the configuration",   " (cut and length need PLANE HOR or VER; use map)"};
    return words;
}

const RequestWords& pythonWords() {
    static const RequestWords words{"method='quadrature'",
                                    "beam",
                                    "errors=True",
                                    "tolerance",
                                    "field='",
                                    "'",
                                    "the inputs",
                                    " (coherence_cut and coherence_length need plane HOR or VER; use coherence_map)"};
    return words;
}

void RunRequest::validateOptions(const RequestWords& words) const {
    const bool quadrature = method == RunMethod::Quadrature;
    if (quadrature && kind == RunKind::Modes)
        throw Error(words.quadrature + " computes cut, map and length; the modes are formed from a beam");
    if (errors && kind == RunKind::Modes)
        throw Error(words.errors + " gives the errors of cut, map and length; the modes have none");
    if (quadrature && beam.given())
        throw Error(words.quadrature + " averages over the Gaussian beam of " + words.inputs + " and takes no " +
                    words.beam);
    if (quadrature && errors)
        throw Error(words.errors + " gives the Monte Carlo errors; the quadrature has none beyond its " +
                    words.tolerance);
    if (!isFieldModelName(field)) throw Error("Invalid field model " + field + " (" + fieldModelChoices() + ")");
    if (quadrature && field != SincField::name)
        throw Error(words.quadrature + " averages the sinc field over the Gaussian beam and takes no " +
                    words.field + field + words.fieldEnd);
    if (!(tolerance > 0.0)) throw Error("Invalid variable TOLERANCE");
}

void RunRequest::validate(const RequestWords& words) const {
    validateOptions(words);
    const DerivedParameters derived = deriveParameters(inputs);
    switch (kind) {
        case RunKind::Map: checkMapMeshSize(inputs.observer.meshSize); break;
        case RunKind::Cut:
        case RunKind::Length:
            try {
                checkCutPlane(inputs.observer.plane);
            } catch (const Error& error) {
                throw Error(std::string(error.what()) + words.cutPlaneHint);
            }
            checkCutMeshSize(inputs.observer.meshSize);
            break;
        case RunKind::Modes: modeMesh(inputs.observer, derived); break;
    }
}

long long expectedProgressTotal(const RunRequest& request) {
    const long long n = request.inputs.observer.meshSize;
    switch (request.kind) {
        case RunKind::Map: return n * n;
        case RunKind::Cut:
        case RunKind::Length: return n;
        case RunKind::Modes: return 0;
    }
    return 0;
}

}  // namespace korvu
