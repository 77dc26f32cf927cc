// The four kernels through the launch helper, on the host backend: coverage
// for any launch shape, the edge cases of the element arithmetic, the
// halving-tree bracketing of computeSum, vector against scalar element code,
// and independence of the thread count.
#include <omp.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "device/GpuRuntime.h"
#include "device/KORVU_Kernel.h"
#include "field/FarField.h"
#include "device/host/KernelSimd.h"
#include "support/TestSupport.h"

namespace {

using korvu::LaunchShape;
using korvu::test::ulpDistance;
using Vec = std::vector<double>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kSentinel = -12345.678;

bool sameBits(const Vec& a, const Vec& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

struct Beam {
    Vec x, xAngle, y, yAngle, energy;
    explicit Beam(std::size_t n = 0) : x(n), xAngle(n), y(n), yAngle(n), energy(n) {}
    std::size_t size() const { return x.size(); }
    void set(std::size_t i, const double (&p)[5]) {
        x[i] = p[0];
        xAngle[i] = p[1];
        y[i] = p[2];
        yAngle[i] = p[3];
        energy[i] = p[4];
    }
};

Beam randomBeam(std::size_t n, unsigned seed, double spread = 3.0) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> pos(-spread, spread), ang(-2.0, 2.0), eta(-1.0, 1.0);
    Beam b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b.x[i] = pos(gen);
        b.xAngle[i] = ang(gen);
        b.y[i] = pos(gen);
        b.yAngle[i] = ang(gen);
        b.energy[i] = eta(gen);
    }
    return b;
}

struct Field {
    Vec re, im;
};

// One launch of the field kernel over the first `count` particles; the output
// arrays are the beam's size plus `guard` sentinel elements.
Field launchField(double tx, double ty, const double (&params)[3], Beam& b, int count, LaunchShape shape,
                  std::size_t guard = 0) {
    double point[2] = {tx, ty};
    double p[3] = {params[0], params[1], params[2]};
    Field f{Vec(b.size() + guard, kSentinel), Vec(b.size() + guard, kSentinel)};
    KORVU_LAUNCH(computeElectricField_FarField<korvu::SincField>, shape, korvu::SincField{}, point, f.re.data(), f.im.data(), p, b.x.data(),
                 b.xAngle.data(), b.y.data(), b.yAngle.data(), b.energy.data(), count);
    return f;
}

// The scalar element function, element by element.
Field scalarField(double tx, double ty, const double (&p)[3], const Beam& b) {
    Field f{Vec(b.size()), Vec(b.size())};
    for (std::size_t i = 0; i < b.size(); ++i)
        korvu::farFieldElement(tx, ty, p[0], p[1], p[2], b.x[i], b.xAngle[i], b.y[i], b.yAngle[i], b.energy[i],
                               f.re[i], f.im[i]);
    return f;
}

// Vector and scalar paths differ only through the sine and cosine (within
// 1 ULP each in SLEEF and in the C library, so up to 2 apart) and the
// division and product that follow; 5 is the largest seen over 3 * 2^20
// random elements.
constexpr std::int64_t kMaxUlp = 6;

void expectNearScalar(const Field& got, const Field& want, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_LE(ulpDistance(got.re[i], want.re[i]), kMaxUlp) << "re, element " << i;
        EXPECT_LE(ulpDistance(got.im[i], want.im[i]), kMaxUlp) << "im, element " << i;
    }
}

const double kParams[3] = {2.5, 1.25, 0.3};

const LaunchShape kShapes[] = {{1, 1}, {2, 32}, {1, 1024}, {3, 256}};

// ---------------------------------------------------------------------------
// Field kernel

TEST(FieldKernel, WritesEveryElementOnceForAnyShape) {
    const int count = 5003;
    Beam beam = randomBeam(count, 1);
    const Field want = scalarField(0.4, -0.7, kParams, beam);
    for (LaunchShape shape : {LaunchShape{1, 1}, LaunchShape{2, 32}, LaunchShape{1, 1024},
                              korvu::shapeFor(count, 256)}) {
        SCOPED_TRACE(testing::Message() << shape.blocks << " x " << shape.threads);
        const Field got = launchField(0.4, -0.7, kParams, beam, count, shape, 8);
        expectNearScalar(got, want, count);
        for (std::size_t i = count; i < got.re.size(); ++i) {
            EXPECT_EQ(got.re[i], kSentinel);
            EXPECT_EQ(got.im[i], kSentinel);
        }
    }
}

TEST(Kernels, NonPositiveCountWritesNothing) {
    for (int count : {0, -1, -4096, INT_MIN}) {
        SCOPED_TRACE(count);
        Beam beam = randomBeam(16, 2);
        const Field f = launchField(0.1, 0.2, kParams, beam, count, {1, 256});
        EXPECT_TRUE(sameBits(f.re, Vec(16, kSentinel)));
        EXPECT_TRUE(sameBits(f.im, Vec(16, kSentinel)));

        Vec a = beam.x, b = beam.y, c = beam.xAngle, d = beam.yAngle;
        KORVU_LAUNCH(computeSpectralDegreeOfCoherence, LaunchShape{1, 256}, a.data(), b.data(), c.data(), d.data(),
                     count);
        EXPECT_TRUE(sameBits(a, beam.x) && sameBits(b, beam.y) && sameBits(c, beam.xAngle) &&
                    sameBits(d, beam.yAngle));

        // No element to add: the sum is taken as zero.
        Vec values = beam.x;
        double sum = kSentinel;
        KORVU_LAUNCH(computeSum, LaunchShape{1, 1024}, values.data(), &sum, count);
        EXPECT_EQ(sum, 0.0);
        EXPECT_TRUE(sameBits(values, beam.x));
    }
}

// One special macro-particle, placed inside a vector (index 2) and in the
// scalar tail (index 12) of a random beam of 13.
struct SpecialCase {
    const char* name;
    double thetaX, thetaY;
    double params[3];
    double particle[5];  // x, x', y, y', eta
    double re, im;       // expected field
    std::int64_t ulp;    // tolerance (0: exact)
};

TEST(FieldKernel, SpecialElements) {
    const SpecialCase cases[] = {
        // u = v = 0, phi = 0, nu = 0.
        {"origin", 0.0, 0.0, {1.0, 0.5, 0.0}, {0, 0, 0, 0, 0}, 1.0, 0.0, 0},
        // u = 0.5, v = 0.25, a = b = 0, hatC/2 = eta/2: nu = 0 by cancellation.
        {"nu cancels", 1.5, 0.25, {2.0, 1.0, 0.375}, {2.0, 0.5, 0.0, 0.25, 0.75},
         std::cos(0.3125), std::sin(0.3125), 2},
        // nu ~ 6e-17: tiny but not zero, sin(nu) / nu = 1.
        {"tiny nu", 0.0, 0.0, {1.0, 0.0, 0.0}, {0, 0, 0, 0, -2 * 6.123233995736766e-17}, 1.0, 0.0, 0},
        // Phase pi/2 with nu = 1: (0, sin 1).
        {"quarter turn", 1.0, 0.0, {1.0, M_PI / 2, 1.0}, {0, 1.0, 0, 0, 0}, std::sin(1.0) * std::cos(M_PI / 2),
         std::sin(1.0), 4},
        // hatZ = 0: infinite quotient, infinite phase, NaN field.
        {"zero hatZ", 0.0, 0.0, {0.0, 0.5, 0.0}, {1.0, 0, 0, 0, 0}, kNaN, kNaN, 0},
    };
    for (const SpecialCase& c : cases) {
        SCOPED_TRACE(c.name);
        Beam beam = randomBeam(13, 3);
        beam.set(2, c.particle);
        beam.set(12, c.particle);
        const Field got = launchField(c.thetaX, c.thetaY, c.params, beam, 13, {1, 256});
        for (std::size_t i : {2, 12}) {
            EXPECT_LE(ulpDistance(got.re[i], c.re), c.ulp) << got.re[i] << " element " << i;
            EXPECT_LE(ulpDistance(got.im[i], c.im), c.ulp) << got.im[i] << " element " << i;
        }
        // The neighbours in the same vector keep their own values.
        expectNearScalar(got, scalarField(c.thetaX, c.thetaY, c.params, beam), 13);
    }
}

TEST(FieldKernel, IntensityIsSincSquaredAndPhaseIgnoresAnglesAndEnergy) {
    const int count = 2000;
    Beam beam = randomBeam(count, 4);
    Beam moved = beam;
    std::mt19937_64 gen(5);
    std::uniform_real_distribution<double> shift(-1.0, 1.0);
    for (int i = 0; i < count; ++i) {
        moved.xAngle[i] += shift(gen);
        moved.yAngle[i] += shift(gen);
        moved.energy[i] += shift(gen);
    }
    const Field f = launchField(0.3, 0.9, kParams, beam, count, {8, 256});
    const Field g = launchField(0.3, 0.9, kParams, moved, count, {8, 256});
    auto sinc = [](const Beam& b, int i) {
        const double nu = korvu::farFieldArguments(0.3, 0.9, kParams[0], kParams[1], kParams[2], b.x[i],
                                                   b.xAngle[i], b.y[i], b.yAngle[i], b.energy[i])
                              .nu;
        return std::sin(nu) / nu;
    };
    for (int i = 0; i < count; ++i) {
        const double s = sinc(beam, i), t = sinc(moved, i);
        EXPECT_NEAR(f.re[i] * f.re[i] + f.im[i] * f.im[i], s * s, 1e-15) << i;
        if (std::fabs(s) > 1e-3 && std::fabs(t) > 1e-3) {
            EXPECT_NEAR(f.re[i] / s, g.re[i] / t, 1e-12) << i;
            EXPECT_NEAR(f.im[i] / s, g.im[i] / t, 1e-12) << i;
        }
    }
}

TEST(FieldKernel, LargePhasesAreReducedAccurately) {
    // u = 1, v = 0, a = b = 0, nu = 0: the field is exactly cos(phi) + i sin(phi)
    // with phi = P[1]. Eleven copies: two whole vectors and a tail of three.
    for (double phase : {2147483648.0, 2147483648.5, 3.0 * 1099511627776.0, 1e15 + 0.125, 1e22, 0x1p200}) {
        SCOPED_TRACE(phase);
        Beam beam(11);
        for (int i = 0; i < 11; ++i) beam.set(i, {0.0, 1.0, 0.0, 0.0, 0.0});
        const Field f = launchField(1.0, 0.0, {1.0, phase, 0.0}, beam, 11, {1, 256});
        const double c = static_cast<double>(std::cos(static_cast<long double>(phase)));
        const double s = static_cast<double>(std::sin(static_cast<long double>(phase)));
        for (int i = 0; i < 11; ++i) {
            EXPECT_LE(ulpDistance(f.re[i], c), 1) << f.re[i] << " vs " << c;
            EXPECT_LE(ulpDistance(f.im[i], s), 1) << f.im[i] << " vs " << s;
        }
    }
}

TEST(FieldKernel, VectorMatchesScalarElementsForEveryTail) {
    // Ranges starting at an unaligned element, with tails of 0 to 7 elements
    // past the last whole vector, on beams of small and of large phases.
    for (double scale : {1.0, 1e4}) {
        const double params[3] = {2.5, 1.25 * scale, 0.3};
        Beam beam = randomBeam(80, 6);
        const Field want = scalarField(-0.6, 0.2, params, beam);
        for (int tail = 0; tail <= 7; ++tail) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << ", tail " << tail);
            const std::int64_t first = 1, last = first + 64 + tail;
            Field got{Vec(beam.size(), kSentinel), Vec(beam.size(), kSentinel)};
            korvu::host::FarFieldBuffers b{-0.6,        0.2,           params[0],   params[1],
                                           params[2],   beam.x.data(), beam.xAngle.data(),
                                           beam.y.data(), beam.yAngle.data(), beam.energy.data(),
                                           got.re.data(), got.im.data()};
            korvu::host::farFieldRange(b, first, last);
            EXPECT_EQ(got.re[0], kSentinel);
            EXPECT_EQ(got.re[last], kSentinel);
            Field gotRange{Vec(got.re.begin() + first, got.re.begin() + last),
                           Vec(got.im.begin() + first, got.im.begin() + last)};
            Field wantRange{Vec(want.re.begin() + first, want.re.begin() + last),
                            Vec(want.im.begin() + first, want.im.begin() + last)};
            expectNearScalar(gotRange, wantRange, last - first);
        }
    }
}

// ---------------------------------------------------------------------------
// Coherence kernel

TEST(CoherenceKernel, CrossTermAndIntensities) {
    const double e = std::ldexp(1.0, -30);
    struct Case {
        double a, b, c, d;                   // E1 = a + ib, E2 = c + id
        double cross, crossIm, i1, i2;       // expected, exact
    } cases[] = {
        {1, 2, 3, 4, 11, 2, 5, 25},
        {-1, 0.5, 2, -3, -3.5, -2, 1.25, 13},
        {0, 0, 3, 4, 0, 0, 0, 25},
        // a c + b d = -2^-60 only when a c is not rounded before the addition.
        {1 + e, 1, 1 - e, -1, -std::ldexp(1.0, -60), 2, 2 + 2 * e, 2 - 2 * e},
        // c b - d a likewise.
        {1, 1 - e, 1 + e, 1, 2, -std::ldexp(1.0, -60), 2 - 2 * e, 2 + 2 * e},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.a << " " << k.b << " " << k.c << " " << k.d);
        // The case at index 1 (in a vector) and 10 (in the tail) of 11 random fields.
        Beam f = randomBeam(11, 7);
        Vec a = f.x, b = f.xAngle, c = f.y, d = f.yAngle;
        for (std::size_t i : {1, 10}) a[i] = k.a, b[i] = k.b, c[i] = k.c, d[i] = k.d;
        const Vec a0 = a, b0 = b, c0 = c, d0 = d;
        KORVU_LAUNCH(computeSpectralDegreeOfCoherence, LaunchShape{1, 2}, a.data(), b.data(), c.data(), d.data(),
                     11);
        for (std::size_t i : {1, 10}) {
            EXPECT_EQ(a[i], k.cross);
            EXPECT_EQ(b[i], k.crossIm);
            EXPECT_EQ(c[i], k.i1);
            EXPECT_EQ(d[i], k.i2);
        }
        // No sine here: vector and scalar elements agree bit for bit.
        for (std::size_t i = 0; i < 11; ++i) {
            const korvu::CoherenceTerms t = korvu::coherenceElement(a0[i], b0[i], c0[i], d0[i]);
            EXPECT_TRUE(sameBits({a[i], b[i], c[i], d[i]}, {t.crossReal, t.crossImag, t.intensity1, t.intensity2}))
                << i;
        }
    }
}

TEST(CoherenceKernel, IdenticalFieldsAtBothPoints) {
    const int count = 1001;
    Beam beam = randomBeam(count, 8);
    const Field f = launchField(0.5, 0.5, kParams, beam, count, {4, 256});
    Vec a = f.re, b = f.im, c = f.re, d = f.im;
    KORVU_LAUNCH(computeSpectralDegreeOfCoherence, LaunchShape{4, 256}, a.data(), b.data(), c.data(), d.data(),
                 count);
    EXPECT_TRUE(sameBits(a, c));
    EXPECT_TRUE(sameBits(a, d));
    for (int i = 0; i < count; ++i) EXPECT_LE(std::fabs(b[i]), 0x1p-52 * std::fabs(f.re[i] * f.im[i])) << i;
}

// ---------------------------------------------------------------------------
// Sum kernel

// The halving tree, sequentially: pairwise pass, then the fold of an odd
// leftover into the last element of the lower half.
double treeSum(Vec v) {
    std::size_t n = v.size();
    while (n >= 2) {
        const std::size_t h = n / 2;
        for (std::size_t j = 0; j < h; ++j) v[j] = v[j] + v[j + h];
        if (n % 2 != 0) v[h - 1] = v[h - 1] + v[n - 1];
        n = h;
    }
    return v[0];
}

// Values of mixed signs and magnitudes, so that every bracketing rounds
// differently.
Vec roughValues(std::size_t n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-40, 40);
    Vec v(n);
    for (double& x : v) x = std::ldexp(mantissa(gen), exponent(gen));
    return v;
}

double launchSum(Vec values, LaunchShape shape) {
    double sum = kSentinel;
    KORVU_LAUNCH(computeSum, shape, values.data(), &sum, static_cast<int>(values.size()));
    return sum;
}

TEST(SumKernel, BracketingsOfFiveAndSevenForAnyBlockSize) {
    int differsFromLeftToRight = 0;
    for (unsigned draw = 0; draw < 200; ++draw) {
        const Vec e5 = roughValues(5, 100 + draw), e7 = roughValues(7, 900 + draw);
        const double want5 = (e5[0] + e5[2]) + ((e5[1] + e5[3]) + e5[4]);
        const double want7 = ((e7[0] + e7[3]) + (e7[1] + e7[4])) + ((e7[2] + e7[5]) + e7[6]);
        differsFromLeftToRight += want7 != (((((e7[0] + e7[1]) + e7[2]) + e7[3]) + e7[4]) + e7[5]) + e7[6];
        for (int threads : {1, 32, 1024}) {
            ASSERT_TRUE(sameBits({launchSum(e5, {1, threads})}, {want5})) << draw << ", " << threads;
            ASSERT_TRUE(sameBits({launchSum(e7, {1, threads})}, {want7})) << draw << ", " << threads;
        }
    }
    EXPECT_GT(differsFromLeftToRight, 20);  // the data tells bracketings apart
}

TEST(SumKernel, MatchesSequentialTreeForAnyCountBlockAndThreads) {
    const int maxThreads = omp_get_max_threads();
    std::vector<std::size_t> counts = {65537, 999999, 1000000, 1048577};
    for (std::size_t n = 1; n <= 300; ++n) counts.push_back(n);
    for (std::size_t n : counts) {
        const Vec v = roughValues(n, static_cast<unsigned>(n));
        const double want = treeSum(v);
        for (int ompThreads : {1, maxThreads}) {
            omp_set_num_threads(ompThreads);
            for (int threads : {1, 32, 1024}) {
                EXPECT_TRUE(sameBits({launchSum(v, {1, threads})}, {want}))
                    << "count " << n << ", " << ompThreads << " host threads, block " << threads;
            }
        }
        omp_set_num_threads(maxThreads);
    }
    // Count 1 leaves the array alone; count 2 is one addition.
    Vec one = {0.375};
    double sum = 0;
    KORVU_LAUNCH(computeSum, LaunchShape{1, 1024}, one.data(), &sum, 1);
    EXPECT_EQ(sum, 0.375);
    EXPECT_EQ(one[0], 0.375);
    EXPECT_EQ(launchSum({0.1, 0.2}, {1, 1024}), 0.1 + 0.2);
}

// ---------------------------------------------------------------------------
// Modulus kernel and one whole pair

TEST(ModulusKernel, Table) {
    struct Case {
        double sr, si, s1, s2, want;
    } cases[] = {
        {3, 4, 5, 5, 1.0},
        {0, 0, 1, 4, 0.0},
        {2, 0, 2, 2, 1.0},  // sqrt(2 * 2), not sqrt(2) * sqrt(2) = 2.0000000000000004
        {1, 1, 2, 1, 1.0},
        {1, 0, 0, 3, std::numeric_limits<double>::infinity()},
        {0, 0, 0, 0, kNaN},
        {kNaN, 0, 1, 1, kNaN},
    };
    for (const Case& c : cases) {
        double sr = c.sr, si = c.si, s1 = c.s1, s2 = c.s2, result = kSentinel;
        KORVU_LAUNCH(computeModulusSDC, LaunchShape{1, 1}, &result, &sr, &si, &s1, &s2);
        EXPECT_EQ(ulpDistance(result, c.want), 0) << c.sr << " " << c.si << " " << c.s1 << " " << c.s2;
    }
}

// The per-pair sequence of the coherence drivers on a beam; `zeroSecond`
// replaces the second point's fields by zeros.
struct Pair {
    Field one, two;
    Vec sums = Vec(4);
    double result = kSentinel;
};

Pair runPair(Beam& beam, const double (&p1)[2], const double (&p2)[2], bool zeroSecond = false) {
    const int n = static_cast<int>(beam.size());
    const LaunchShape shape = korvu::shapeFor(n, 256);
    Pair r;
    r.one = launchField(p1[0], p1[1], kParams, beam, n, shape);
    r.two = launchField(p2[0], p2[1], kParams, beam, n, shape);
    if (zeroSecond) r.two = Field{Vec(n, 0.0), Vec(n, 0.0)};
    KORVU_RUNTIME(cudaDeviceSynchronize);
    KORVU_LAUNCH(computeSpectralDegreeOfCoherence, shape, r.one.re.data(), r.one.im.data(), r.two.re.data(),
                 r.two.im.data(), n);
    KORVU_RUNTIME(cudaDeviceSynchronize);
    double* arrays[4] = {r.one.re.data(), r.one.im.data(), r.two.re.data(), r.two.im.data()};
    for (int k = 0; k < 4; ++k) KORVU_LAUNCH(computeSum, LaunchShape{1, 1024}, arrays[k], &r.sums[k], n);
    KORVU_RUNTIME(cudaDeviceSynchronize);
    KORVU_LAUNCH(computeModulusSDC, LaunchShape{1, 1}, &r.result, &r.sums[0], &r.sums[1], &r.sums[2], &r.sums[3]);
    return r;
}

TEST(PairOfPoints, KnownResults) {
    Beam single = randomBeam(1, 9);
    EXPECT_NEAR(runPair(single, {0.2, 0.1}, {-1.3, 0.8}).result, 1.0, 4e-16);

    Beam beam = randomBeam(3001, 10);
    EXPECT_NEAR(runPair(beam, {0.7, -0.2}, {0.7, -0.2}).result, 1.0, 4e-16);
    const double mixed = runPair(beam, {0.7, -0.2}, {-0.4, 0.5}).result;
    EXPECT_GE(mixed, 0.0);
    EXPECT_LE(mixed, 1.0);
    EXPECT_TRUE(std::isnan(runPair(beam, {0.7, -0.2}, {0.0, 0.0}, true).result));
}

TEST(Kernels, SameBitsForAnyThreadCount) {
    const int maxThreads = omp_get_max_threads();
    Beam beam = randomBeam(100003, 11);
    std::vector<Pair> runs;
    for (int threads : {1, 3, maxThreads}) {
        omp_set_num_threads(threads);
        runs.push_back(runPair(beam, {0.3, 0.2}, {-0.5, 0.1}));
    }
    omp_set_num_threads(maxThreads);
    for (std::size_t k = 1; k < runs.size(); ++k) {
        EXPECT_TRUE(sameBits(runs[k].one.re, runs[0].one.re) && sameBits(runs[k].one.im, runs[0].one.im) &&
                    sameBits(runs[k].two.re, runs[0].two.re) && sameBits(runs[k].two.im, runs[0].two.im));
        EXPECT_TRUE(sameBits(runs[k].sums, runs[0].sums));
        EXPECT_TRUE(sameBits({runs[k].result}, {runs[0].result}));
    }
}

}  // namespace
