// The random beam: LCG uniforms, Box-Muller normals (cosine branch) and the
// fill of five draws per macro-particle. Expected values were computed
// outside the library (a separate implementation with 64-bit modular
// arithmetic and the same libm functions).
#include <cmath>
#include <cstdint>

#include "KORVU_Class.h"
#include "support/QuietSimulation.h"
#include "support/TestSupport.h"

using korvu::test::QuietSimulation;

namespace {

// Reference generator, written from the formulas with 64-bit arithmetic.
std::uint32_t referenceStep(std::uint32_t s) {
    return static_cast<std::uint32_t>((1664525ull * s + 1013904223ull) % 4294967296ull);
}

double referenceGaussian(std::uint32_t& a, std::uint32_t& b, double sigma) {
    if (a == b) b = static_cast<std::uint32_t>((b + 1ull) % 4294967296ull);
    double u1;
    do {
        a = referenceStep(a);
        u1 = a / 4294967295.0;
    } while (u1 == 0.0);
    b = referenceStep(b);
    const double u2 = b / 4294967295.0;
    return sigma * (std::sqrt(-2.0 * std::log(u1)) * std::cos((2.0 * 3.141592653589793) * u2)) + 0.0;
}

}  // namespace

TEST(BeamSampling, UniformFromStateZeroRunsTheKnownSequence) {
    QuietSimulation s;
    std::uint32_t state = 0;
    EXPECT_EQ(s->uniformRandom(&state), 1013904223.0 / 4294967295.0);
    EXPECT_EQ(state, 1013904223u);
    EXPECT_NEAR(1013904223.0 / 4294967295.0, 0.2360679729, 1e-10);
    s->uniformRandom(&state);
    EXPECT_EQ(state, 1196435762u);
    s->uniformRandom(&state);
    EXPECT_EQ(state, 3519870697u);
}

TEST(BeamSampling, UniformReachesBothEndsOfTheClosedInterval) {
    QuietSimulation s;
    std::uint32_t toZero = 634785765u;  // its successor is 0
    std::uint32_t toMax = 653637408u;   // its successor is 2^32 - 1
    EXPECT_EQ(s->uniformRandom(&toZero), 0.0);
    EXPECT_EQ(s->uniformRandom(&toMax), 1.0);
}

TEST(BeamSampling, GaussianForFixedStates) {
    struct Case {
        const char* what;
        std::uint32_t first, second;
        double mean, sigma;
        double value;
        std::uint32_t firstAfter, secondAfter;
    };
    const Case cases[] = {
        {"states differ by one", 1000u, 999u, 0.0, 1.0, -0.6947653306382439, 2678429223u, 2676764698u},
        {"mean and sigma", 123456789u, 123456788u, 1.5, 2.0, 2.289384676892033, 920370032u, 918705507u},
        {"wrap-around of both states", 4294967295u, 4294967294u, -1.0, 0.5, -0.9215576898832964, 1012239698u,
         1010575173u},
        {"equal states: second incremented first", 7u, 7u, 0.0, 1.0, 0.11509479885193642, 1025555898u,
         1027220423u},
        {"first uniform 0.0 is drawn again", 634785765u, 5u, 0.0, 1.0, 0.1279340385530718, 1013904223u,
         1022226848u},
        {"first uniform 1.0 gives the mean", 653637408u, 5u, 2.5, 3.0, 2.5, 4294967295u, 1022226848u},
        {"second uniform 0.0 is kept (cosine 1)", 42u, 634785765u, 0.0, 1.0, 1.6594923243401267, 1083814273u, 0u},
    };
    QuietSimulation s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint32_t first = c.first, second = c.second;
        EXPECT_EQ(s->gaussianRandom(&first, &second, c.mean, c.sigma), c.value);
        EXPECT_EQ(first, c.firstAfter);
        EXPECT_EQ(second, c.secondAfter);
    }
}

namespace {

void configureBeam(Simulation& s, int nmc, std::uint32_t seed, double energySpread) {
    s.setNmc(nmc);
    s.setSigmaX(130.0);
    s.setSigmaXp(48.0);
    s.setSigmaY(6.0);
    s.setSigmaYp(5.0);
    s.setEnergySpread(energySpread);
    s.scalingTransverse = 30.0;
    s.scalingAngular = 7.0;
    s.scalingEnergy = 110.0;
    s.seed1 = seed;
    s.seed2 = seed - 1u;
}

}  // namespace

TEST(BeamSampling, FillDrawsFivePerParticleInComponentOrderAndConverts) {
    const int nmc = 1000;
    QuietSimulation s;
    configureBeam(*s, nmc, 1766369000u, 0.00105);
    testing::internal::CaptureStdout();
    s->allocatePhaseSpace();
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    s->fillPhaseSpace();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " Filling phase space ... done\n");

    std::uint32_t a = 1766369000u, b = 1766368999u;
    const double sigma[5] = {130.0, 48.0, 6.0, 5.0, 0.00105};
    for (int i = 0; i < nmc; ++i) {
        double expected[5];
        for (int c = 0; c < 5; ++c) expected[c] = referenceGaussian(a, b, sigma[c]);
        ASSERT_EQ(s->hostPhaseSpace[0][i], expected[0] / 30.0) << i;
        ASSERT_EQ(s->hostPhaseSpace[1][i], expected[1] / 7.0) << i;
        ASSERT_EQ(s->hostPhaseSpace[2][i], expected[2] / 30.0) << i;
        ASSERT_EQ(s->hostPhaseSpace[3][i], expected[3] / 7.0) << i;
        ASSERT_EQ(s->hostPhaseSpace[4][i], expected[4] * 110.0) << i;
    }
    EXPECT_EQ(s->seed1, a);
    EXPECT_EQ(s->seed2, b);
}

TEST(BeamSampling, ZeroWidthStoresZeroAndLeavesTheOtherComponents) {
    const int nmc = 500;
    QuietSimulation wide, flat;
    configureBeam(*wide, nmc, 99u, 0.00105);
    configureBeam(*flat, nmc, 99u, 0.0);
    testing::internal::CaptureStdout();
    wide->allocatePhaseSpace();
    flat->allocatePhaseSpace();
    wide->fillPhaseSpace();
    flat->fillPhaseSpace();
    testing::internal::GetCapturedStdout();
    for (int i = 0; i < nmc; ++i) {
        ASSERT_EQ(flat->hostPhaseSpace[4][i], 0.0) << i;
        for (int c = 0; c < 4; ++c) ASSERT_EQ(flat->hostPhaseSpace[c][i], wide->hostPhaseSpace[c][i]) << c << " " << i;
    }
    EXPECT_EQ(flat->seed1, wide->seed1);
    EXPECT_EQ(flat->seed2, wide->seed2);
}

TEST(BeamSampling, FillOfNoParticlesDrawsNothing) {
    QuietSimulation s;
    configureBeam(*s, 0, 12345u, 0.00105);
    testing::internal::CaptureStdout();
    s->allocatePhaseSpace();
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    s->fillPhaseSpace();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " Filling phase space ... done\n");
    EXPECT_EQ(s->seed1, 12345u);
    EXPECT_EQ(s->seed2, 12344u);
}
