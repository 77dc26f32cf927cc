#include "run/RequestDigest.h"

#include <cstring>
#include <fstream>

#include "common/Error.h"
#include "field/FieldModel.h"
#include "model/InputRegistry.h"

namespace korvu {

namespace {

constexpr std::uint64_t kPrime = 1099511628211ull;

// A beam in memory: its count and every value of its five columns.
std::uint64_t particlesDigest(const PhaseSpace& particles) {
    Digest digest;
    digest.add(static_cast<std::int64_t>(particles.count()));
    for (int c = 0; c < kComponents; ++c)
        digest.add(particles.column(c), sizeof(double) * static_cast<std::size_t>(particles.count()));
    return digest.value();
}

std::uint64_t wordDigest(std::int64_t value) { return Digest().add(value).value(); }

}  // namespace

Digest& Digest::add(const void* data, std::size_t bytes) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        hash_ = (hash_ ^ word) * kPrime;
    }
    for (; i < bytes; ++i) hash_ = (hash_ ^ p[i]) * kPrime;
    return *this;
}

Digest& Digest::add(const std::string& text) {
    add(static_cast<std::int64_t>(text.size()));
    return add(text.data(), text.size());
}

std::uint64_t inputsDigest(const Inputs& in, bool withParticleCount) {
    // Every input of the registry, in its order: a new input is part of it.
    Digest d;
    for (const InputKey& key : inputKeys()) {
        d.add(std::string(key.key));
        switch (key.type) {
            case InputType::Real: d.add(realValue(key, in)); break;
            case InputType::Integer:
                d.add(std::string(key.key) == "NMC" && !withParticleCount ? std::int64_t{-1}
                                                                          : std::int64_t{integerValue(key, in)});
                break;
            case InputType::Word: d.add(std::string(key.word(in))); break;
        }
    }
    return d.value();
}

std::vector<mpi::RequestPart> requestParts(const RunRequest& request) {
    const bool quadrature = request.method == RunMethod::Quadrature;
    const bool modes = request.kind == RunKind::Modes;
    // The quadrature uses no beam, a given beam replaces NMC.
    const bool particleCount = !quadrature && !request.beam.given();
    std::uint64_t beam = 0;
    if (!quadrature) {
        const BeamSource& source = request.beam;
        Digest d;
        d.add(static_cast<std::int64_t>(source.kind));
        if (source.kind == BeamSource::Kind::Seed && source.seed) d.add(std::int64_t{*source.seed});
        if (source.kind == BeamSource::Kind::Particles && source.particles != nullptr) {
            d.add(static_cast<std::int64_t>(particlesDigest(*source.particles)));
            if (source.seed) d.add(std::int64_t{*source.seed});  // it goes into the log
        }
        beam = d.value();
    }
    return {
        {"computation", wordDigest(static_cast<std::int64_t>(request.kind))},
        {"method", wordDigest(static_cast<std::int64_t>(request.method))},
        {"field model", Digest().add(request.field).value()},
        {"inputs", inputsDigest(request.inputs, particleCount)},
        {"tolerance", quadrature || (modes && request.mesh == RunRequest::Mesh::Auto)
                          ? Digest().add(request.tolerance).value()
                          : 0},
        {"errors", modes ? 0 : wordDigest(request.errors ? 1 : 0)},
        {"mode count", modes ? wordDigest(request.autoModes ? -1 : request.modes) : 0},
        {"mode mesh", modes ? wordDigest(2 * static_cast<std::int64_t>(request.mesh) + (request.projected ? 1 : 0)) : 0},
        {"mode solver",
         modes ? Digest().add(static_cast<std::int64_t>(request.solver)).add(request.residualTolerance).value() : 0},
        {"beam", beam},
    };
}

std::vector<mpi::RequestPart> beamFileParts(const std::string& file, std::int64_t records) {
    Digest d;
    d.add(records);
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Error("Unable to read " + file);
    std::vector<char> chunk(std::size_t{1} << 20);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        d.add(chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) throw Error("Unable to read " + file);
    return {{"beam", d.value()}};
}

std::uint64_t sliceSumsDigest(const PairMesh& mesh, const FieldBlock& field) {
    Digest d;
    d.add(static_cast<std::int64_t>(mesh.plane)).add(static_cast<std::int64_t>(mesh.reference));
    d.add(std::int64_t{mesh.size}).add(mesh.pixelSize).add(mesh.delta).add(mesh.x0).add(mesh.y0);
    d.add(std::int64_t{mesh.columns}).add(mesh.columnPixel).add(mesh.columnDelta);
    d.add(field.hatZ).add(field.halfHatZ).add(field.halfHatC);
    // The model by name; its parameters come from the inputs, compared with the request.
    d.add(std::string(fieldModelName(field.model)));
    return d.value();
}

std::uint64_t modeDensityDigest(const ModeMesh& mesh, const FieldBlock& field) {
    Digest d;
    d.add(static_cast<std::int64_t>(mesh.plane)).add(std::int64_t{mesh.points()});
    for (int p = 0; p < mesh.points(); ++p) d.add(mesh.thetaX[p]).add(mesh.thetaY[p]);
    d.add(field.hatZ).add(field.halfHatZ).add(field.halfHatC);
    d.add(std::string(fieldModelName(field.model)));
    return d.value();
}

}  // namespace korvu
