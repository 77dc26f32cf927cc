// The random beam: LCG uniforms, Box-Muller normals (cosine branch) and the
// fill of five draws per macro-particle. Expected values were computed
// outside the library (a separate implementation with 64-bit modular
// arithmetic and the same libm functions).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "KORVU_Class.h"
#include "beam/BeamGenerator.h"
#include "support/QuietSimulation.h"
#include "support/TestSupport.h"

using korvu::test::QuietSimulation;

namespace {

// Reference generator, written from the formulas with 64-bit arithmetic.
std::uint32_t referenceStep(std::uint32_t s) {
    // The product stays below 2^53, so the 64-bit arithmetic is exact before the reduction modulo
    // 2^32.
    return static_cast<std::uint32_t>((1664525ull * s + 1013904223ull) % 4294967296ull);
}

double referenceGaussian(std::uint32_t& a, std::uint32_t& b, double sigma) {
    // Equal states would give u1 = u2, so the second moves on by one before either is stepped:
    // with 7 and 7 it becomes 8, and the steps yield 1025555898 and 1027220423.
    if (a == b) b = static_cast<std::uint32_t>((b + 1ull) % 4294967296ull);
    double u1;
    // log(0) is infinite, so a zero first uniform is replaced by stepping the first state again.
    // The second state takes one step per normal however often this loop runs, which shifts the
    // two sequences against each other.
    do {
        a = referenceStep(a);
        u1 = a / 4294967295.0;
    } while (u1 == 0.0);
    b = referenceStep(b);
    const double u2 = b / 4294967295.0;
    // Adding 0.0 does what adding a mean of zero does: a product of -0.0 (u1 = 1 or sigma = 0)
    // becomes +0.0.
    return sigma * (std::sqrt(-2.0 * std::log(u1)) * std::cos((2.0 * 3.141592653589793) * u2)) + 0.0;
}

}  // namespace

TEST(BeamSampling, UniformFromStateZeroRunsTheKnownSequence) {
    QuietSimulation s;
    std::uint32_t state = 0;
    // The divisor is 2^32 - 1, not 2^32, so that the largest state maps to exactly 1.0. The state
    // is stepped first and then converted, hence the increment is the first value drawn from state
    // 0.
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
    // Values are compared exactly, and the states after the call show how many steps were taken.
    // From 634785765 the first state goes to 0 and on to 1013904223, two steps, while the second
    // goes from 5 to 1022226848 in one.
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
    // The states start one apart. Stepping both multiplies their difference by an odd number
    // modulo 2^32, which cannot make it zero, so they can meet only after a redraw. For seed 0 the
    // subtraction wraps to 4294967295.
    s.seed2 = seed - 1u;
}

}  // namespace

TEST(BeamSampling, FillDrawsFivePerParticleInComponentOrderAndConverts) {
    const int nmc = 1000;
    QuietSimulation s;
    configureBeam(*s, nmc, 1766369000u, 0.00105);
    // The output of the allocation is captured and dropped so that the comparison below sees the
    // fill's own line alone.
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
        // The two states run on through all five components and from particle to particle, so
        // drawing in another order would change every later value.
        for (int c = 0; c < 5; ++c) expected[c] = referenceGaussian(a, b, sigma[c]);
        // Lengths and angles are divided by their scaling and the energy is multiplied by it. The
        // comparison is exact, and multiplying by a rounded reciprocal could differ in the last
        // bit.
        ASSERT_EQ(s->hostPhaseSpace[0][i], expected[0] / 30.0) << i;
        ASSERT_EQ(s->hostPhaseSpace[1][i], expected[1] / 7.0) << i;
        ASSERT_EQ(s->hostPhaseSpace[2][i], expected[2] / 30.0) << i;
        ASSERT_EQ(s->hostPhaseSpace[3][i], expected[3] / 7.0) << i;
        ASSERT_EQ(s->hostPhaseSpace[4][i], expected[4] * 110.0) << i;
    }
    // The fill must leave the advanced states in the simulation, here after 5000 draws, so that a
    // later draw continues the sequence.
    EXPECT_EQ(s->seed1, a);
    EXPECT_EQ(s->seed2, b);
}

TEST(BeamSampling, ZeroWidthStoresZeroAndLeavesTheOtherComponents) {
    const int nmc = 500;
    QuietSimulation wide, flat;
    configureBeam(*wide, nmc, 99u, 0.00105);
    // Same seed, but no energy spread. The fifth draw must still be made and its result multiplied
    // by zero: skipping it would shift the states for every following particle.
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

// The chunked parallel fill against the plain one-by-one loop, bit for bit.
namespace {

using States = std::pair<std::uint32_t, std::uint32_t>;
// Kept as a 64-bit value so that the draw indices computed from it below are 64-bit too.
constexpr std::int64_t kChunk = korvu::BeamGenerator::kFillChunk;

struct Columns {
    explicit Columns(std::int64_t n) {
        for (int c = 0; c < 5; ++c) {
            // The -1.0 marks entries that the fill has not written, so a skipped particle shows up
            // in the comparison.
            data[c].assign(static_cast<std::size_t>(n), -1.0);
            // The pointers refer to this object's own vectors: resizing a vector, or copying the
            // struct, would leave them pointing at the wrong storage.
            pointers[c] = data[c].data();
        }
    }
    std::vector<double> data[5];
    double* pointers[5];
};

korvu::DerivedParameters scalings() {
    korvu::DerivedParameters d{};
    d.scalingTransverse = 30.0;
    d.scalingAngular = 7.0;
    d.scalingEnergy = 110.0;
    return d;
}

// The sequential loop, with the states at the start of every particle and the
// number of draws that met equal states or drew the first uniform again.
struct Reference {
    Reference(std::uint32_t a, std::uint32_t b, std::int64_t count) : columns(count) {
        const korvu::ElectronBeamInputs beam;
        const korvu::DerivedParameters d = scalings();
        const double sigma[5] = {beam.sigmaX, beam.sigmaXp, beam.sigmaY, beam.sigmaYp, beam.energySpread};
        const double factor[5] = {1.0 / d.scalingTransverse, 1.0 / d.scalingAngular, 1.0 / d.scalingTransverse,
                                  1.0 / d.scalingAngular, d.scalingEnergy};
        for (std::int64_t i = 0; i < count; ++i) {
            // states[p] is the pair before particle p. With the pair appended after the loop there
            // are count + 1 entries, and states[count] is the end of the fill.
            states.emplace_back(a, b);
            for (int c = 0; c < 5; ++c) {
                const std::uint32_t before = a;
                // Tested before the draw, since normalDraw changes both states.
                if (a == b) ++equalDraws;
                const double v = korvu::normalDraw(a, b, 0.0, sigma[c], 3.141592653589793);
                // Components 0 and 2 are lengths, 1 and 3 angles, 4 the energy. Division is used
                // for the first four because the columns are compared bit for bit.
                columns.data[c][i] = c == 4 ? v * factor[c] : v / (c % 2 == 0 ? d.scalingTransverse : d.scalingAngular);
                // One plain step, wrapping modulo 2^32, predicts the first state. Any other value
                // means the draw stepped it more than once.
                if (a != 1664525u * before + 1013904223u) ++redraws;
            }
        }
        states.emplace_back(a, b);
    }
    Columns columns;
    std::vector<States> states;
    int equalDraws = 0;
    int redraws = 0;
};

void expectSameColumns(const Columns& got, const Columns& expected, std::int64_t offset, std::int64_t n) {
    if (n == 0) return;  // empty columns have no data to compare
    // memcmp also tells -0.0 from 0.0, which == does not. A failed ASSERT leaves this helper but
    // not its caller, so the checks that follow there still run.
    for (int c = 0; c < 5; ++c)
        ASSERT_EQ(std::memcmp(got.data[c].data(), expected.data[c].data() + offset, n * sizeof(double)), 0) << c;
}

// The whole fill on `threads` threads (0: all) against the reference.
void expectFillMatches(std::uint32_t a, std::uint32_t b, int count, int threads, const Reference& ref) {
#ifdef _OPENMP
    // The thread count outlives this call, so it is saved here and put back after the fill;
    // otherwise later tests would run with the number set here.
    const int all = omp_get_max_threads();
    if (threads > 0) omp_set_num_threads(threads);
#endif
    Columns got(count);
    korvu::BeamGenerator generator(a, b);
    generator.fill(korvu::ElectronBeamInputs{}, scalings(), 3.141592653589793, got.pointers, count);
#ifdef _OPENMP
    omp_set_num_threads(all);
#endif
    expectSameColumns(got, ref.columns, 0, count);
    // The reference may be longer than the fill: its first count particles do not depend on how
    // many follow, so states[count] is the right end.
    EXPECT_EQ(States(generator.state1(), generator.state2()), ref.states[count]);
}

// The LCG one step back: the multiplier is odd, so it has an inverse mod 2^32.
std::uint32_t stepsBack(std::uint32_t state, std::int64_t steps) {
    std::uint32_t inverse = 1664525u;
    // Newton's iteration modulo 2^32. An odd number squared is 1 modulo 8, so the start is right
    // in 3 bits, and each round doubles them: 6, 12, 24, 48, past the 32 needed.
    for (int k = 0; k < 5; ++k) inverse *= 2u - 1664525u * inverse;
    for (std::int64_t k = 0; k < steps; ++k) state = inverse * (state - 1013904223u);
    return state;
}

}  // namespace

TEST(BeamSampling, SkipAndDistanceAgreeWithStepping) {
    for (std::uint32_t seed : {0u, 1u, 1766369000u, 4294967295u}) {
        std::uint32_t state = seed;
        for (std::int64_t n = 0; n <= 1000000; ++n) {
            // Every small distance is checked, then a sparse sample, because stepsBack costs n
            // steps for each check.
            if (n <= 2000 || n % 99991 == 0 || n == 1000000) {
                ASSERT_EQ(korvu::lcgSkip(seed, n), state) << seed << " " << n;
                ASSERT_EQ(korvu::lcgDistance(seed, state), n) << seed << " " << n;
                ASSERT_EQ(stepsBack(state, n), seed);
            }
            korvu::uniformStep(state);
        }
        // The increment is odd and the multiplier less one is divisible by 4, so the sequence has
        // the full period 2^32: that many steps return to the seed, and 2^32 + 3 steps equal 3.
        EXPECT_EQ(korvu::lcgSkip(seed, std::uint64_t{1} << 32), seed);
        EXPECT_EQ(korvu::lcgSkip(seed, (std::uint64_t{1} << 32) + 3), korvu::lcgSkip(seed, 3));
    }
    // The ways from 0 to 1 and from 1 to 0 together make one full period. The sum is written as
    // 2^32 - 1 plus 1 to stay within 32-bit constants.
    EXPECT_EQ(korvu::lcgDistance(1u, 0u), 4294967295u - korvu::lcgDistance(0u, 1u) + 1u);
}

TEST(BeamSampling, ParallelFillEqualsTheSequentialLoopForAnyCountAndThreads) {
    const std::uint32_t a = 1766369000u, b = 1766368999u;
    const Reference ref(a, b, 3 * kChunk + 17);
    // The counts lie on and around the chunk boundary, and the largest ends in a partial chunk of
    // 17.
    for (int count : {0, 1, 2, int(kChunk) - 1, int(kChunk), int(kChunk) + 1, 3 * int(kChunk) + 17}) {
        SCOPED_TRACE(count);
        expectFillMatches(a, b, count, 1, ref);
        expectFillMatches(a, b, count, 0, ref);
    }
}

// Seeds chosen so that a rare event falls where asked: the first state after
// the step of draw k is 0 (drawn again), and optionally the states are then
// equal at draw k + 1 (first is then the increment).
TEST(BeamSampling, ParallelFillIsExactAcrossRedrawsAndEqualStates) {
    struct Case {
        const char* what;
        std::uint32_t a, b;
        int equalDraws, redraws;
    };
    // Draws are numbered from zero as 5 * particle + component, and chunks from zero as well.
    const std::int64_t mid = 5 * (2 * kChunk + kChunk / 2) + 2;  // component 2 inside chunk 2
    const std::int64_t edge = 5 * 3 * kChunk - 1;                 // the last draw of chunk 2
    // Draw k leaves the first state k + 1 steps from its seed, hence the + 1 to make it 0 there.
    const std::uint32_t atMid = stepsBack(0u, mid + 1), atEdge = stepsBack(0u, edge + 1);
    // For equal states the second must reach 1013904223 in the same draw: the first goes to 0, is
    // redrawn and lands on that value too. The next draw then finds them equal and increments the
    // second.
    const Case cases[] = {
        {"redraw in a later chunk", atMid, atMid + 12345u, 0, 1},
        {"redraw, then equal states", atMid, stepsBack(1013904223u, mid + 1), 1, 1},
        {"redraw ending a chunk, equal states starting the next", atEdge, stepsBack(1013904223u, edge + 1), 1, 1},
        {"equal states at the first draw", 7u, 7u, 1, 0},
        {"redraw at the first draw", 634785765u, 5u, 0, 1},
        // --seed 0: the first state is 0 already, at a distance of zero from
        // the redraw's state, the next redraw 2^32 steps away.
        {"seed 0", 0u, 4294967295u, 0, 0},
    };
    const int count = 4 * int(kChunk) + 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reference ref(c.a, c.b, count);
        // Confirms that the seeds really produce the intended event; without it a wrong seed would
        // let the comparisons pass on an ordinary sequence.
        EXPECT_EQ(ref.equalDraws, c.equalDraws);
        EXPECT_EQ(ref.redraws, c.redraws);
        expectFillMatches(c.a, c.b, count, 1, ref);
        expectFillMatches(c.a, c.b, count, 0, ref);

        const korvu::BeamGenerator start(c.a, c.b);
        // at(p) must give the states before particle p from the start alone, including p = count,
        // the end of the fill.
        for (std::int64_t p = 0; p <= count; ++p) {
            const korvu::BeamGenerator g = start.at(p);
            ASSERT_EQ(States(g.state1(), g.state2()), ref.states[p]) << p;
        }
        // Both ends lie off the chunk boundaries, with the redraws of chunk 2 in between. The end
        // stays within count as long as a chunk has at least 93 particles.
        const std::int64_t first = kChunk + 3, last = 3 * kChunk + 100;
        Columns part(last - first);
        // Particle first goes to index 0 of the output, so the reference is read from offset
        // first. The generator's own states must stay where they were, unlike after fill.
        start.fillRange(korvu::ElectronBeamInputs{}, scalings(), 3.141592653589793, part.pointers, first, last);
        expectSameColumns(part, ref.columns, first, last - first);
        EXPECT_EQ(States(start.state1(), start.state2()), States(c.a, c.b));
    }
}
