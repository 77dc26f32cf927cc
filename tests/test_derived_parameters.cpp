// Derived undulator quantities and reduced parameters, bit for bit.
#include <cmath>
#include <limits>
#include <memory>

#include "KORVU_Class.h"
#include "support/SimulationHelpers.h"
#include "support/TestSupport.h"

using korvu::test::derivedFields;
using korvu::test::quietSimulation;

namespace {

// The values every evaluation of the formulas must reproduce for the defaults.
void expectDefaultDerivedValues(const Simulation& s) {
    const struct {
        const char* name;
        double actual;
        double expected;
    } values[] = {
        {"undulatorLength", s.undulatorLength, 1.9872},
        {"lambda1", s.lambda1, 0.7034412122855254},
        {"omega1", s.omega1, 2.677766861553006e18},
        {"photonEnergy1", s.photonEnergy1, 1.7625381660647754},
        {"lambdaRes", s.lambdaRes, 0.10049160175507506},
        {"lambdaObs", s.lambdaObs, 0.10049160175507506},
        {"omegaRes", s.omegaRes, 1.8744368030871044e19},
        {"omegaObs", s.omegaObs, 1.8744368030871044e19},
        {"photonEnergyRes", s.photonEnergyRes, 12.337767162453428},
        {"photonEnergyObs", s.photonEnergyObs, 12.337767162453428},
        {"detuning", s.detuning, 0.0},
        {"scalingTransverse", s.scalingTransverse, 5.63761922331186},
        {"scalingAngular", s.scalingAngular, 2.836966195305888},
        {"scalingEnergy", s.scalingEnergy, 8092.742675647307},
        {"hatZ", s.hatZ, 16.606280193236714},
        {"hatC", s.hatC, 0.0},
        {"hatNx", s.hatNx, 531.734973543224},
        {"hatNy", s.hatNy, 1.1326898844707731},
        {"hatDx", s.hatDx, 286.26888932536696},
        {"hatDy", s.hatDy, 3.1062162470200407},
        {"hatEnergySpread", s.hatEnergySpread, 8.497379809429672},
    };
    for (const auto& v : values) EXPECT_SAME_DOUBLE(v.actual, v.expected, v.name);
}

}  // namespace

TEST(DerivedParameters, DefaultsGiveExactValues) {
    auto s = quietSimulation();
    expectDefaultDerivedValues(*s);
    // Recomputing from the same inputs changes nothing.
    s->computeDerivedParameters();
    expectDefaultDerivedValues(*s);
}

TEST(DerivedParameters, NegativeObservedWavelengthSelectsResonantOne) {
    for (double lambdaObs : {-1.0, -1e-300, -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(lambdaObs);
        auto s = quietSimulation();
        s->setLambdaObs(lambdaObs);
        s->computeDerivedParameters();
        expectDefaultDerivedValues(*s);
    }
}

TEST(DerivedParameters, ZeroOrNanObservedWavelengthIsKept) {
    auto s = quietSimulation();
    s->setLambdaObs(0.0);
    s->computeDerivedParameters();
    EXPECT_EQ(s->lambdaObs, 0.0);
    EXPECT_EQ(s->omegaObs, std::numeric_limits<double>::infinity());
    EXPECT_EQ(s->photonEnergyObs, std::numeric_limits<double>::infinity());

    s->setLambdaObs(std::nan(""));
    s->computeDerivedParameters();
    EXPECT_TRUE(std::isnan(s->lambdaObs));
    EXPECT_TRUE(std::isnan(s->omegaObs));
}

TEST(DerivedParameters, InputChangesReachDerivedValuesOnlyWhenRecomputed) {
    auto s = quietSimulation();
    s->setPeriodNum(100);
    EXPECT_EQ(s->getUndulatorLength(), 1.9872);
    s->computeDerivedParameters();
    EXPECT_EQ(s->getUndulatorLength(), 100 * 21.6 / 1000.0);
    EXPECT_EQ(s->scalingEnergy, ((4.0 * s->pi) * 100) * 7);
}

TEST(DerivedParameters, OddHarmonicsPass) {
    for (int harmonic : {1, 3, -1, -7}) {
        auto s = quietSimulation();
        s->setHarmonic(harmonic);
        s->computeDerivedParameters();
        EXPECT_EQ(s->lambdaRes, s->lambda1 / harmonic) << harmonic;
    }
}

TEST(DerivedParametersDeathTest, EvenHarmonicIsFatal) {
    for (int harmonic : {2, 0, -4}) {
        SCOPED_TRACE(harmonic);
        auto s = quietSimulation();
        s->setHarmonic(harmonic);
        EXPECT_FATAL(s->computeDerivedParameters(), " Invalid harmonic number (even)\n");
    }
}

// The harmonic check comes before any field is written.
TEST(DerivedParameters, EvenHarmonicChangesNoField) {
    auto s = quietSimulation();
    const auto fresh = quietSimulation();
    s->setHarmonic(2);
    s->setPeriodNum(50);
    s->setLambdaObs(-1.0);
    const auto outcome = korvu::test::runCatchingFatal([&] { s->computeDerivedParameters(); });
    EXPECT_TRUE(outcome.fatal);
    EXPECT_EQ(outcome.output, " Invalid harmonic number (even)\n");
    EXPECT_EQ(s->lambdaObs, -1.0);
    for (const auto& f : derivedFields()) EXPECT_SAME_DOUBLE(s.get()->*f.member, fresh.get()->*f.member, f.name);
}
