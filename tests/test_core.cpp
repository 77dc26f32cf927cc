// The core on its own, without class Simulation: a cut from plain inputs,
// the same bits as a run of the class on the same beam, and the errors it
// throws instead of ending the process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "KORVU_Class.h"
#include "beam/BeamGenerator.h"
#include "io/PhaseSpaceFile.h"
#include "coherence/Coherence.h"
#include "common/Error.h"
#include "common/MemoryBudget.h"
#include "field/FarField.h"
#include "io/ConfigFiles.h"
#include "model/Parameters.h"
#include "support/TestSupport.h"

namespace {

korvu::Inputs smallCut() {
    korvu::Inputs in;
    in.beam.nmc = 3000;
    in.observer.meshSize = 33;
    in.observer.plane = korvu::Plane::Horizontal;
    in.observer.x0 = 4.0;
    in.observer.lambdaObs = 0.1;  // detuned
    return in;
}

// The text of the korvu::Error thrown by `step` ("" when none is thrown).
std::string errorOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const korvu::Error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(Core, CutFromPlainInputsHasTheBitsOfTheClassRun) {
    const korvu::Inputs in = smallCut();
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    korvu::PhaseSpace beam(in.beam.nmc);
    korvu::BeamGenerator generator(1234567u, 7654321u);
    generator.fill(in.beam, d, beam);
    const korvu::CoherenceSums cut =
        korvu::coherenceCut(beam.deviceView(), korvu::fieldBlock(d.hatZ, d.hatC), korvu::pairMesh(in.observer, d));

    testing::internal::CaptureStdout();
    Simulation s;
    s.setNmc(in.beam.nmc);
    s.setMeshSize(in.observer.meshSize);
    s.setPlane("HOR");
    s.setX0(in.observer.x0);
    s.setLambdaObs(in.observer.lambdaObs);
    s.computeDerivedParameters();
    s.seed1 = 1234567u;
    s.seed2 = 7654321u;
    s.allocatePhaseSpace();
    s.allocateCoherence1D();
    s.fillPhaseSpace();
    s.movePhaseSpaceToGPU();
    s.coherence1D();
    const std::vector<double> expected(s.coherence1DValues, s.coherence1DValues + s.meshSize);
    s.freeCoherence1D();
    s.freePhaseSpace();
    testing::internal::GetCapturedStdout();

    ASSERT_EQ(cut.rows, 1);
    ASSERT_EQ(cut.columns, 33);
    EXPECT_EQ(std::memcmp(cut.mu.data(), expected.data(), expected.size() * sizeof(double)), 0);
    EXPECT_EQ(generator.state1(), s.seed1);
    EXPECT_EQ(generator.state2(), s.seed2);
    // The pair of zero separation is one point with itself: a real cross sum
    // (up to the rounding of the fused product) equal to both intensities, |mu| = 1.
    const std::size_t centre = 16;
    EXPECT_LE(std::fabs(cut.cross[centre].imag()), 1e-15 * cut.intensity1[centre]);
    EXPECT_NEAR(cut.cross[centre].real() / cut.intensity1[centre], 1.0, 1e-15);
    EXPECT_NEAR(cut.mu[centre], 1.0, 1e-15);
    for (std::size_t e = 0; e < cut.size(); ++e)
        EXPECT_EQ(cut.mu[e], korvu::modulusSDC(cut.cross[e].real(), cut.cross[e].imag(), cut.intensity1[e],
                                               cut.intensity2[e]));
}

TEST(Core, ErrorsAreThrownWithTheSystemsMessages) {
    const korvu::Inputs good = smallCut();
    const korvu::DerivedParameters d = korvu::deriveParameters(good);
    korvu::PhaseSpace beam(10);
    korvu::BeamGenerator(1u, 2u).fill(good.beam, d, beam);
    const korvu::FieldBlock field = korvu::fieldBlock(d.hatZ, d.hatC);
    const korvu::PairMesh cut = korvu::pairMesh(good.observer, d);
    korvu::PairMesh map = cut;
    map.plane = korvu::Plane::Map;
    const auto stop = [](long long, long long) { return false; };
    // Storage the memory estimate did not foresee runs out inside the
    // computation: the allocator's std::bad_alloc, raised where the
    // computation reports its progress.
    const auto outOfMemory = [](long long, long long) -> bool { throw std::bad_alloc(); };

    struct Case {
        const char* label;
        std::function<void()> step;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"even harmonic", [&] {
             korvu::Inputs in = good;
             in.undulator.harmonic = 4;
             korvu::deriveParameters(in);
         },
         "Invalid harmonic number (even)"},
        {"negative count", [] { korvu::PhaseSpace p(-1); }, "Invalid variable NMC"},
        {"empty beam", [&] { korvu::coherenceCut(korvu::BeamView{}, field, cut); }, "Invalid variable NMC"},
        {"no mesh", [&] {
             korvu::PairMesh m = cut;
             m.size = 0;
             korvu::coherenceCut(beam.deviceView(), field, m);
         },
         "Invalid variable MESH_SIZE"},
        {"map too large", [&] {
             korvu::PairMesh m = map;
             m.size = korvu::kMaxMapMeshSize + 1;
             korvu::coherenceMap(beam.deviceView(), field, m);
         },
         "Invalid variable MESH_SIZE"},
        {"stopped engine cut", [&] {
             korvu::CoherenceOptions o;
             o.progress = stop;
             o.backend = korvu::engineAvailable() ? korvu::Backend::Engine : korvu::Backend::PerPair;
             korvu::coherenceCut(beam.deviceView(), field, cut, o);
         },
         "Interrupted"},
        {"stopped per-pair map", [&] {
             korvu::CoherenceOptions o;
             o.progress = stop;
             o.backend = korvu::Backend::PerPair;
             korvu::coherenceMap(beam.deviceView(), field, map, o);
         },
         "Interrupted"},
        {"allocator fails in the engine cut", [&] {
             korvu::CoherenceOptions o;
             o.progress = outOfMemory;
             o.backend = korvu::engineAvailable() ? korvu::Backend::Engine : korvu::Backend::PerPair;
             korvu::coherenceCut(beam.deviceView(), field, cut, o);
         },
         "Unable to allocate coherence 1D working memory"},
        {"allocator fails in the per-pair map", [&] {
             korvu::CoherenceOptions o;
             o.progress = outOfMemory;
             o.backend = korvu::Backend::PerPair;
             korvu::coherenceMap(beam.deviceView(), field, map, o);
         },
         "Unable to allocate coherence 2D working memory"},
        {"missing configuration", [] {
             korvu::Inputs in;
             korvu::readConfiguration(in, "/no/such/directory");
         },
         "Unable to open /no/such/directory/__configUndulator.txt"},
        {"bad setting", [] {
             korvu::Inputs in;
             korvu::setConfigValue(in, "NMC", "1e6", "--set");
         },
         "Invalid value for NMC in --set"},
        {"bad plane setting", [] {
             korvu::Inputs in;
             korvu::setConfigValue(in, "PLANE", "DIAGONAL", "--set");
         },
         "Invalid variable PLANE"},
        {"unknown key", [] {
             korvu::Inputs in;
             korvu::setConfigValue(in, "COLOUR", "1", "--set");
         },
         "Unknown configuration key COLOUR"},
        {"missing beam file", [&] { korvu::loadPhaseSpace("/no/such/beam.txt", d); },
         "Unable to open /no/such/beam.txt"},
        {"more than the machine holds", [] { korvu::requireMemory(1e30, "test memory"); },
         "Unable to allocate test memory"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.step), c.message) << c.label;

    // (That the plane check keeps its console line is the facade's convention,
    // checked on Simulation::coherence1D.)
    EXPECT_EQ(errorOf([&] { korvu::coherenceCut(beam.deviceView(), field, map); }),
              "Invalid variable PLANE for function coherence1D");
}

// setConfigValue accepts what the files accept, key by key.
TEST(Core, SettingsTakeEveryConfigurationKey) {
    korvu::Inputs in;
    const std::vector<std::string>& keys = korvu::configKeys();
    ASSERT_EQ(keys.size(), 25u);
    for (const std::string& key : keys) {
        const std::string value = key == "PLANE" ? "2D" : key == "REFERENCE_POINT" ? "OBS_POINT" : "3";
        EXPECT_EQ(errorOf([&] { korvu::setConfigValue(in, key, value, "--set"); }), "") << key;
    }
    EXPECT_EQ(in.undulator.harmonic, 3);
    EXPECT_EQ(in.beam.nmc, 3);
    EXPECT_EQ(in.observer.y0, 3.0);
    EXPECT_EQ(in.observer.plane, korvu::Plane::Map);
    EXPECT_EQ(in.observer.referencePoint, korvu::ReferencePoint::ObsPoint);
}
