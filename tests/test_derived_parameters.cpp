// Derived undulator quantities and reduced parameters, bit for bit.
#include <cmath>
#include <cstddef>
#include <iterator>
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

// Detuned observation: every derived and reduced value for a few input sets.
// The expected numbers come from an independent high-precision (50-digit)
// evaluation of the physical formulas (L = N lambda_u, lambda1 = lambda_u
// (1 + K^2/2) / (2 gamma^2), lambdaRes = lambda1 / h, omega = 2 pi c / lambda,
// E = hbar omega, detuning = (omegaObs - omegaRes) / omegaRes, hatC =
// 2 pi N h detuning, ...) with the exact pi, rounded to 13 significant digits.
TEST(DerivedParameters, DetunedInputsGiveIndependentlyComputedValues) {
    const struct {
        double gamma, K, periodLen;
        int periodNum, harmonic;
        double lambdaObs, z, sigmaX, sigmaXp, sigmaY, sigmaYp, energySpread;
        double expected[20];  // in the order of derivedFields()
    } rows[] = {
        {5831.714527050142, 1.5589204391640006, 21.6, 92, 7, 0.1, 33.0, 130.0, 48.0, 6.0, 5.0, 0.00105,
         {1.9872, 0.7034412122855, 2.677766861553e+18, 1.762538166065, 0.1004916017551, 1.874436803087e+19,
          12.33776716245, 1.883651567309e+19, 12.39841984236, 4.916017550751e-3, 5.623812789489, 2.830018513229,
          8092.742675647, 16.60628019324, 19.8920325136, 534.3489920055, 1.138258207822, 287.6761922095,
          3.121486460607, 8.49737980943}},
        {5831.714527050142, 1.5589204391640006, 21.6, 92, 3, 0.1, 33.0, 130.0, 48.0, 6.0, 5.0, 0.00105,
         {1.9872, 0.7034412122855, 2.677766861553e+18, 1.762538166065, 0.2344804040952, 8.033300584659e+18,
          5.287614498194, 1.883651567309e+19, 12.39841984236, 1.344804040952, 5.623812789489, 2.830018513229,
          3468.318289563, 16.60628019324, 2332.104225556, 534.3489920055, 1.138258207822, 287.6761922095,
          3.121486460607, 3.641734204041}},
        {11742.0, 2.0, 20.0, 200, 5, 0.05, 50.0, 30.0, 4.0, 3.0, 2.0, 0.001,
         {4.0, 0.2175890833642, 8.656921285687e+18, 5.698089100182, 0.04351781667284, 4.328460642844e+19,
          28.49044550091, 3.767303134618e+19, 24.79683968472, -0.1296436665432, 5.641895835478, 1.410473958869,
          12566.37061436, 12.5, -814.5751807929, 28.27433388231, 0.2827433388231, 8.04247719319, 2.010619298297,
          12.56637061436}},
    };
    ASSERT_EQ(derivedFields().size(), std::size(rows[0].expected));
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "gamma " << row.gamma << ", harmonic " << row.harmonic << ", lambdaObs "
                                        << row.lambdaObs);
        auto s = quietSimulation();
        s->setGamma(row.gamma);
        s->setK(row.K);
        s->setPeriodLen(row.periodLen);
        s->setPeriodNum(row.periodNum);
        s->setHarmonic(row.harmonic);
        s->setLambdaObs(row.lambdaObs);
        s->setZ(row.z);
        s->setSigmaX(row.sigmaX);
        s->setSigmaXp(row.sigmaXp);
        s->setSigmaY(row.sigmaY);
        s->setSigmaYp(row.sigmaYp);
        s->setEnergySpread(row.energySpread);
        s->computeDerivedParameters();
        EXPECT_EQ(s->lambdaObs, row.lambdaObs);
        for (std::size_t i = 0; i < derivedFields().size(); ++i) {
            const auto& f = derivedFields()[i];
            EXPECT_NEAR(s.get()->*f.member, row.expected[i], 1e-12 * std::fabs(row.expected[i])) << f.name;
        }
    }
}
