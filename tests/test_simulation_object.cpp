// The Simulation object: defaults, console lines, seeding, setters, getters and
// the validation of the two words.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <type_traits>

#include "KORVU_Class.h"
#include "support/SimulationHelpers.h"
#include "support/TestSupport.h"

using korvu::test::derivedFields;
using korvu::test::quietSimulation;

// Checked at compile time, for construction and assignment alike: a memberwise copy would
// duplicate only the pointers and leave two objects owning the same arrays. Either operation
// becoming available stops the build.
static_assert(!std::is_copy_constructible_v<Simulation> && !std::is_copy_assignable_v<Simulation>,
              "the object owns raw arrays and must not be copied");

TEST(SimulationObject, ConstructorStoresDefaultsSeedsAndReports) {
    // Read before and after construction, the clock brackets the second in which the constructor
    // took its seed. The cast keeps the low 32 bits, the same reduction the seed check below
    // expects.
    const std::uint32_t before = static_cast<std::uint32_t>(std::time(nullptr));
    testing::internal::CaptureStdout();
    Simulation s;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " Initializing KORVU ... done\n");
    const std::uint32_t after = static_cast<std::uint32_t>(std::time(nullptr));

    // The expected values are written out as literals, so changing a default on purpose means
    // changing this table too. The name in each row identifies the field when a comparison fails.
    const struct {
        const char* name;
        double actual;
        double expected;
    } doubles[] = {
        {"pi", s.pi, 3.141592653589793},
        {"speedOfLight", s.speedOfLight, 299792458.0},
        {"hbar", s.hbar, 6.582119569e-22},
        {"gamma", s.gamma, 5831.714527050142},
        {"K", s.K, 1.5589204391640006},
        {"periodLen", s.periodLen, 21.6},
        {"lambdaObs", s.lambdaObs, 0.10049160175507506},
        {"pixelSize", s.pixelSize, 1.0},
        {"z", s.z, 33.0},
        {"x0", s.x0, 0.0},
        {"y0", s.y0, 0.0},
        {"sigmaX", s.sigmaX, 130.0},
        {"sigmaXp", s.sigmaXp, 48.0},
        {"sigmaY", s.sigmaY, 6.0},
        {"sigmaYp", s.sigmaYp, 5.0},
        {"energySpread", s.energySpread, 0.00105},
    };
    for (const auto& d : doubles) EXPECT_SAME_DOUBLE(d.actual, d.expected, d.name);
    EXPECT_EQ(s.periodNum, 92);
    EXPECT_EQ(s.harmonic, 7);
    EXPECT_EQ(s.meshSize, 256);
    EXPECT_EQ(s.nmc, 1000000);
    EXPECT_STREQ(s.plane, "VER");
    EXPECT_STREQ(s.referencePoint, "MID_POINT");
    // With the defaults, 21.6e6 / (2 * 7 * 5831.71^2) * (1 + 1.55892^2 / 2) is about 0.045366 *
    // 2.21512 = 0.10049, the lambdaObs in the table.
    EXPECT_SAME_DOUBLE(s.lambdaObs, s.lambdaRes, "lambdaObs is the resonant wavelength");

    // Construction leaves the array pointers null, so a simulation that is created and destroyed
    // without a run still has to destruct cleanly.
    for (double* p : s.hostPhaseSpace) EXPECT_EQ(p, nullptr);
    for (double* p : s.devicePhaseSpace) EXPECT_EQ(p, nullptr);
    EXPECT_EQ(s.coherence1DValues, nullptr);
    EXPECT_EQ(s.coherence2DValues, nullptr);

    // Seeded from the calendar time: low 32 bits, and the second state one less.
    EXPECT_LE(s.seed1 - before, after - before);
    // Unsigned arithmetic wraps, so the relation also holds for a seed1 of 0, where seed2 is
    // 4294967295.
    EXPECT_EQ(s.seed2, s.seed1 - 1u);
}

// Using new and delete puts the end of the object's life inside a capture of its own. The first
// capture swallows the constructor's line; otherwise that line would precede the completion text
// and break the exact match.
TEST(SimulationObject, DestructorWritesCompletionLine) {
    testing::internal::CaptureStdout();
    Simulation* s = new Simulation();
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    delete s;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n KORVU successfully completed!\n");
}

// Each setter writes its one field and recomputes nothing.
TEST(SimulationObject, SettersStoreOneFieldAndLeaveDerivedValuesStale) {
    // Each row pairs a call with a check of the field it should change. The values differ from the
    // defaults, so a setter that did nothing would fail. The even harmonic 4 and the wavelength
    // -1.0 are stored as given: these setters do not validate numbers.
    const struct {
        const char* name;
        std::function<void(Simulation&)> set;
        std::function<bool(const Simulation&)> stored;
    } setters[] = {
        {"setGamma", [](Simulation& s) { s.setGamma(6000.5); }, [](const Simulation& s) { return s.gamma == 6000.5; }},
        {"setK", [](Simulation& s) { s.setK(2.25); }, [](const Simulation& s) { return s.K == 2.25; }},
        {"setPeriodLen", [](Simulation& s) { s.setPeriodLen(18.0); },
         [](const Simulation& s) { return s.periodLen == 18.0; }},
        {"setPeriodNum", [](Simulation& s) { s.setPeriodNum(100); },
         [](const Simulation& s) { return s.periodNum == 100; }},
        {"setHarmonic", [](Simulation& s) { s.setHarmonic(4); }, [](const Simulation& s) { return s.harmonic == 4; }},
        {"setLambdaObs", [](Simulation& s) { s.setLambdaObs(-1.0); },
         [](const Simulation& s) { return s.lambdaObs == -1.0; }},
        {"setMeshSize", [](Simulation& s) { s.setMeshSize(64); }, [](const Simulation& s) { return s.meshSize == 64; }},
        {"setPixelSize", [](Simulation& s) { s.setPixelSize(0.5); },
         [](const Simulation& s) { return s.pixelSize == 0.5; }},
        {"setZ", [](Simulation& s) { s.setZ(40.0); }, [](const Simulation& s) { return s.z == 40.0; }},
        {"setPlane", [](Simulation& s) { s.setPlane("2D"); },
         [](const Simulation& s) { return std::string(s.plane) == "2D"; }},
        {"setReferencePoint", [](Simulation& s) { s.setReferencePoint("OBS_POINT"); },
         [](const Simulation& s) { return std::string(s.referencePoint) == "OBS_POINT"; }},
        {"setX0", [](Simulation& s) { s.setX0(-3.5); }, [](const Simulation& s) { return s.x0 == -3.5; }},
        {"setY0", [](Simulation& s) { s.setY0(7.25); }, [](const Simulation& s) { return s.y0 == 7.25; }},
        {"setSigmaX", [](Simulation& s) { s.setSigmaX(10.0); }, [](const Simulation& s) { return s.sigmaX == 10.0; }},
        {"setSigmaXp", [](Simulation& s) { s.setSigmaXp(1.5); }, [](const Simulation& s) { return s.sigmaXp == 1.5; }},
        {"setSigmaY", [](Simulation& s) { s.setSigmaY(2.5); }, [](const Simulation& s) { return s.sigmaY == 2.5; }},
        {"setSigmaYp", [](Simulation& s) { s.setSigmaYp(3.5); }, [](const Simulation& s) { return s.sigmaYp == 3.5; }},
        {"setEnergySpread", [](Simulation& s) { s.setEnergySpread(0.002); },
         [](const Simulation& s) { return s.energySpread == 0.002; }},
        {"setNmc", [](Simulation& s) { s.setNmc(1000); }, [](const Simulation& s) { return s.nmc == 1000; }},
    };
    // A new pair of objects per row keeps one setter's change from reaching the next. Only one of
    // the pair is modified; the other supplies the derived values as construction left them.
    for (const auto& setter : setters) {
        SCOPED_TRACE(setter.name);
        auto s = quietSimulation();
        const auto fresh = quietSimulation();
        setter.set(*s);
        EXPECT_TRUE(setter.stored(*s));
        // Equality here means that a derived value read after a setter still belongs to the old
        // inputs. The get() call is needed because the standard smart pointers do not provide the
        // ->* operator.
        for (const auto& f : derivedFields()) EXPECT_SAME_DOUBLE(s.get()->*f.member, fresh.get()->*f.member, f.name);
    }
}

TEST(SimulationObject, GettersReturnTheirFields) {
    auto s = quietSimulation();
    const struct {
        const char* name;
        double Simulation::*member;
        double (Simulation::*get)() const;
    } getters[] = {
        {"getSigmaX", &Simulation::sigmaX, &Simulation::getSigmaX},
        {"getSigmaY", &Simulation::sigmaY, &Simulation::getSigmaY},
        {"getPixelSize", &Simulation::pixelSize, &Simulation::getPixelSize},
        {"getZ", &Simulation::z, &Simulation::getZ},
        {"getUndulatorLength", &Simulation::undulatorLength, &Simulation::getUndulatorLength},
        {"getCoherenceLength", &Simulation::coherenceLength, &Simulation::getCoherenceLength},
        {"getHatZ", &Simulation::hatZ, &Simulation::getHatZ},
        {"getHatNx", &Simulation::hatNx, &Simulation::getHatNx},
        {"getHatDx", &Simulation::hatDx, &Simulation::getHatDx},
    };
    double value = 0.125;
    // The fields receive 1.125, 2.125 and so on up to 9.125, all before the first read. Since no
    // two are equal, a getter wired to the wrong field is caught: getSigmaY returning sigmaX would
    // give 1.125 instead of 2.125.
    for (const auto& g : getters) (*s).*g.member = (value += 1.0);
    // Restarting from the same value makes the second loop reproduce the sequence in table order.
    // These numbers are exact in binary, so plain equality is enough.
    value = 0.125;
    for (const auto& g : getters) EXPECT_EQ(((*s).*g.get)(), value += 1.0) << g.name;
}

TEST(SimulationObject, PlaneAndReferencePointAcceptExactWords) {
    auto s = quietSimulation();
    // VER comes last because it is the default: tried first, it would pass even if setPlane stored
    // nothing. Going from HOR to 2D also shows that a shorter word leaves no characters of the
    // longer one behind.
    for (const char* word : {"HOR", "2D", "VER"}) {
        s->setPlane(word);
        EXPECT_STREQ(s->plane, word);
    }
    // OBS_POINT goes first for the same reason, as MID_POINT is what the constructor stores.
    for (const char* word : {"OBS_POINT", "MID_POINT"}) {
        s->setReferencePoint(word);
        EXPECT_STREQ(s->referencePoint, word);
    }
}

// GoogleTest runs suites whose names end in DeathTest ahead of the others, hence the separate
// suite name.
TEST(SimulationObjectDeathTest, PlaneAndReferencePointRejectOtherText) {
    auto s = quietSimulation();
    // The texts cover wrong case, the empty string, a truncated word, valid words with extra
    // characters or a trailing space, and a word that only the other setter accepts. A comparison
    // by prefix or without regard to case would let some through.
    for (const char* text : {"hor", "2d", "Ver", "", "HO", "HORI", "HORIZONTAL", "VER ", "MID_POINT"}) {
        SCOPED_TRACE(text);
        EXPECT_FATAL(s->setPlane(text), " Invalid variable PLANE\n");
    }
    // OBS and OBS_POINT_AND_MORE bracket the valid word from both sides, so the match has to cover
    // its full length.
    for (const char* text : {"OBS", "obs_point", "", "MID_POINT_", "OBS_POINT_AND_MORE", "HOR"}) {
        SCOPED_TRACE(text);
        EXPECT_FATAL(s->setReferencePoint(text), " Invalid variable REFERENCE POINT\n");
    }
}
