#include "run/RequestDigest.h"

#include <cstring>
#include <fstream>

#include "common/Error.h"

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
    // A new input goes into the digest too: the size reminds of it.
    static_assert(sizeof(Inputs) == 144, "every input is part of the request's digest (run/RequestDigest.cpp)");
    const UndulatorInputs& u = in.undulator;
    const ElectronBeamInputs& b = in.beam;
    const ObserverInputs& o = in.observer;
    Digest d;
    d.add(u.gamma).add(u.K).add(std::int64_t{u.periodNum}).add(u.periodLen).add(std::int64_t{u.harmonic});
    d.add(b.sigmaX).add(b.sigmaXp).add(b.sigmaY).add(b.sigmaYp).add(b.energySpread);
    d.add(withParticleCount ? std::int64_t{b.nmc} : std::int64_t{-1});
    d.add(std::int64_t{o.meshSize}).add(o.pixelSize).add(o.z).add(o.lambdaObs);
    d.add(static_cast<std::int64_t>(o.plane)).add(static_cast<std::int64_t>(o.referencePoint));
    d.add(o.x0).add(o.y0);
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
        {"field model", wordDigest(static_cast<std::int64_t>(request.field))},
        {"inputs", inputsDigest(request.inputs, particleCount)},
        {"tolerance", quadrature ? Digest().add(request.tolerance).value() : 0},
        {"errors", modes ? 0 : wordDigest(request.errors ? 1 : 0)},
        {"mode count", modes ? wordDigest(request.modes) : 0},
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
    d.add(field.hatZ).add(field.halfHatZ).add(field.halfHatC);
    d.add(field.undulator.deflection).add(std::int64_t{field.undulator.harmonic}).add(field.undulator.gammaAngle);
    return d.value();
}

}  // namespace korvu
