// The digests that the processes of a run compare (run/RequestDigest.h):
// every input key of the configuration changes the inputs' digest, every
// option of a request changes its own part and no other, and what does not
// bear on a result (the file's name, the NMC of a given beam or of the
// quadrature) changes nothing.
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/Error.h"
#include "io/ConfigFiles.h"
#include "run/RequestDigest.h"
#include "support/TestSupport.h"

namespace {

using korvu::RunRequest;

// Part name -> digest.
std::map<std::string, std::uint64_t> partsOf(const RunRequest& request) {
    std::map<std::string, std::uint64_t> parts;
    for (const korvu::mpi::RequestPart& part : korvu::requestParts(request)) parts[part.name] = part.digest;
    return parts;
}

// The names of the parts in which two requests differ.
std::vector<std::string> differing(const RunRequest& a, const RunRequest& b) {
    const auto pa = partsOf(a), pb = partsOf(b);
    std::vector<std::string> names;
    for (const auto& [name, digest] : pa)
        if (pb.at(name) != digest) names.push_back(name);
    return names;
}

TEST(RequestDigest, EveryConfigurationKeyIsInTheInputs) {
    // A value of each key other than its default (the keys of the files, in
    // their order: a new key without a value here fails).
    const std::map<std::string, std::string> other = {
        {"GAMMA", "5000"},     {"K", "1.2"},         {"PERIOD_NUM", "50"},     {"PERIOD_LEN", "20"},
        {"HARMONIC", "5"},     {"SIGMAX", "100"},    {"SIGMAXP", "40"},        {"SIGMAY", "7"},
        {"SIGMAYP", "4"},      {"ENERGY_SPREAD", "0.002"}, {"NMC", "5000"},    {"MESH_SIZE", "64"},
        {"PIXEL_SIZE", "2"},   {"Z", "40"},          {"LAMBDA_OBS", "0.5"},    {"PLANE", "HOR"},
        {"REFERENCE_POINT", "OBS_POINT"}, {"X0", "1"}, {"Y0", "-1"}, {"CURRENT", "0.5"}, {"PHOTON_ENERGY", "8000"},
        {"MESH_X", "33"}, {"MESH_Y", "17"}, {"PIXEL_X", "3"}, {"PIXEL_Y", "0.5"}};
    const korvu::Inputs defaults;
    for (const std::string& key : korvu::configKeys()) {
        ASSERT_EQ(other.count(key), 1u) << key;
        korvu::Inputs changed;
        korvu::setConfigValue(changed, key, other.at(key), "--set");
        EXPECT_NE(korvu::inputsDigest(changed), korvu::inputsDigest(defaults)) << key;
        // The particle count alone is left out where a given beam replaces it.
        EXPECT_EQ(korvu::inputsDigest(changed, false) == korvu::inputsDigest(defaults, false), key == "NMC") << key;
    }
    EXPECT_EQ(korvu::inputsDigest(korvu::Inputs{}), korvu::inputsDigest(defaults));
}

TEST(RequestDigest, EachOptionChangesItsOwnPart) {
    RunRequest base;
    base.beam = korvu::BeamSource::fromSeed(1700000000);
    RunRequest quadrature = base;
    quadrature.method = korvu::RunMethod::Quadrature;
    quadrature.beam = korvu::BeamSource::fromClock();
    RunRequest modes = base;
    modes.kind = korvu::RunKind::Modes;

    struct Case {
        const char* name;
        RunRequest from;
        void (*change)(RunRequest&);
        std::vector<std::string> parts;
    };
    const std::vector<Case> cases = {
        {"kind", base, [](RunRequest& r) { r.kind = korvu::RunKind::Map; }, {"computation"}},
        {"field", base, [](RunRequest& r) { r.field = "planar"; }, {"field model"}},
        {"errors", base, [](RunRequest& r) { r.errors = true; }, {"errors"}},
        {"seed", base, [](RunRequest& r) { r.beam = korvu::BeamSource::fromSeed(1700000001); }, {"beam"}},
        {"clock", base, [](RunRequest& r) { r.beam = korvu::BeamSource::fromClock(); }, {"beam"}},
        {"mesh", base, [](RunRequest& r) { r.inputs.observer.meshSize = 64; }, {"inputs"}},
        {"NMC", base, [](RunRequest& r) { r.inputs.beam.nmc = 7000; }, {"inputs"}},
        {"file beam", base, [](RunRequest& r) { r.beam = korvu::BeamSource::fromFile("beam.txt"); },
         {"beam", "inputs"}},
        {"tolerance of mc", base, [](RunRequest& r) { r.tolerance = 1e-3; }, {}},
        {"mode count of a cut", base, [](RunRequest& r) { r.modes = 3; }, {}},
        {"method", base, [](RunRequest& r) { r.method = korvu::RunMethod::Quadrature; },
         {"beam", "inputs", "method", "tolerance"}},
        {"tolerance", quadrature, [](RunRequest& r) { r.tolerance = 1e-5; }, {"tolerance"}},
        {"NMC of the quadrature", quadrature, [](RunRequest& r) { r.inputs.beam.nmc = 7000; }, {}},
        {"seed of the quadrature", quadrature, [](RunRequest& r) { r.beam = korvu::BeamSource::fromSeed(3); }, {}},
        {"mode count", modes, [](RunRequest& r) { r.modes = 3; }, {"mode count"}},
        {"errors of the modes", modes, [](RunRequest& r) { r.errors = true; }, {}},
        {"mode mesh", modes, [](RunRequest& r) { r.mesh = RunRequest::Mesh::Auto; }, {"mode mesh", "tolerance"}},
        {"tolerance of the modes", modes, [](RunRequest& r) { r.tolerance = 1e-3; }, {}},
        {"mode mesh of a cut", base, [](RunRequest& r) { r.mesh = RunRequest::Mesh::Auto; }, {}},
    };
    for (const Case& c : cases) {
        RunRequest changed = c.from;
        c.change(changed);
        EXPECT_EQ(differing(c.from, changed), c.parts) << c.name;
    }
}

TEST(RequestDigest, FileNamesAndNmcOfAGivenBeamDoNotCount) {
    RunRequest a, b;
    a.beam = korvu::BeamSource::fromFile("a.txt");
    b.beam = korvu::BeamSource::fromFile("elsewhere/b.txt");
    b.inputs.beam.nmc = 5;
    EXPECT_EQ(partsOf(a), partsOf(b));
}

TEST(RequestDigest, ParticlesInMemoryByValue) {
    korvu::PhaseSpace p(3), q(3);
    for (int c = 0; c < korvu::kComponents; ++c)
        for (int i = 0; i < 3; ++i) p.column(c)[i] = q.column(c)[i] = 0.5 * i + c;
    RunRequest a, b;
    a.beam = korvu::BeamSource::fromParticles(p);
    b.beam = korvu::BeamSource::fromParticles(q);
    EXPECT_EQ(partsOf(a), partsOf(b));
    q.column(4)[2] = 7.0;
    EXPECT_EQ(differing(a, b), std::vector<std::string>{"beam"});
}

TEST(RequestDigest, FileBytesAndRecords) {
    korvu::test::ScopedWorkDir dir;
    const auto write = [](const char* name, const std::string& text) { std::ofstream(name) << text; };
    const std::string records = "1 2 3 4 5\n6 7 8 9 10\n";
    write("a.txt", records);
    write("b.txt", records);
    write("c.txt", "1 2 3 4 5\n6 7 8 9 11\n");
    const auto digest = [](const char* name, std::int64_t count) {
        return korvu::beamFileParts(name, count).at(0).digest;
    };
    EXPECT_EQ(digest("a.txt", 2), digest("b.txt", 2));
    EXPECT_NE(digest("a.txt", 2), digest("c.txt", 2));
    EXPECT_NE(digest("a.txt", 2), digest("a.txt", 1));
    try {
        korvu::beamFileParts("missing.txt", 2);
        ADD_FAILURE() << "no error";
    } catch (const korvu::Error& e) {
        EXPECT_STREQ(e.what(), "Unable to read missing.txt");
    }
}

TEST(RequestDigest, OneProcessComparesNothing) {
    // Without other processes every request is the same as rank 0's.
    EXPECT_NO_THROW(korvu::mpi::requireSameRequest({{"inputs", 1}, {"beam", 2}}));
    EXPECT_EQ(korvu::mpi::requestsDifferMessage(2, "inputs, beam"),
              "The requests of the processes differ (rank 2 and rank 0: inputs, beam)");
}

}  // namespace
