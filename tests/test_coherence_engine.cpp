// The fused host engine against the per-pair steps (two fields, product, four
// tree sums and the modulus per pair) on the same beam, for every mode of both
// drivers; and against the drivers themselves, whichever path the build uses.
#include <omp.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "CoherencePairs.h"
#include "KORVU_Class.h"
#include "Progress.h"
#include "host/engine/CoherenceEngine.h"
#include "support/TestSupport.h"

namespace {

using korvu::engine::Plane;
using korvu::engine::Reference;

struct Case {
    const char* name;
    bool twoD;
    const char* plane;
    const char* referencePoint;
    int meshSize;
    double x0, y0;      // um
    double detuning;    // lambdaObs / lambdaRes - 1; 0: resonant
    bool energySpread;  // false: a beam without energy spread
    int nmc;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Default beam and undulator, the mesh spanning the default map's width.
void setUp(Simulation& s, const Case& c) {
    s.setNmc(c.nmc);
    s.setMeshSize(c.meshSize);
    s.setPixelSize(s.getPixelSize() * 256.0 / c.meshSize);
    s.setPlane(c.plane);
    s.setReferencePoint(c.referencePoint);
    s.setX0(c.x0);
    s.setY0(c.y0);
    if (!c.energySpread) s.setEnergySpread(0.0);
    s.computeDerivedParameters();
    if (c.detuning != 0.0) {
        s.setLambdaObs(s.lambdaRes * (1.0 + c.detuning));
        s.computeDerivedParameters();
    }
    s.seed1 = 12345u;
    s.seed2 = 67890u;
    s.allocatePhaseSpace();
    s.fillPhaseSpace();
    s.movePhaseSpaceToGPU();
}

korvu::engine::Mesh engineMesh(const Simulation& s) {
    const korvu::ReducedMesh m = korvu::reducedMesh(s.meshSize, s.pixelSize, s.z, s.scalingAngular, s.x0, s.y0);
    const std::string plane = s.plane;
    return korvu::engine::Mesh{s.meshSize, m.delta, m.x0, m.y0,
                               plane == "HOR" ? Plane::Horizontal : plane == "VER" ? Plane::Vertical : Plane::Map,
                               std::strcmp(s.referencePoint, "MID_POINT") == 0 ? Reference::MidPoint
                                                                              : Reference::ObsPoint};
}

std::vector<double> engineValues(const Simulation& s, bool twoD) {
    const korvu::engine::Beam beam{s.devicePhaseSpace[0], s.devicePhaseSpace[1], s.devicePhaseSpace[2],
                                   s.devicePhaseSpace[3], s.devicePhaseSpace[4], s.nmc};
    const korvu::engine::FieldBlock field{s.hatZ, s.hatZ / 2.0, s.hatC / 2.0};
    std::vector<double> values(twoD ? s.meshSize * s.meshSize : s.meshSize);
    if (twoD)
        korvu::engine::coherence2D(beam, field, engineMesh(s), values.data());
    else
        korvu::engine::coherence1D(beam, field, engineMesh(s), values.data());
    return values;
}

// The per-pair steps for every pair of the driver's table.
std::vector<double> perPairValues(Simulation& s, bool twoD) {
    const int n = s.meshSize, rows = twoD ? n : 1;
    const korvu::ReducedMesh m = korvu::reducedMesh(n, s.pixelSize, s.z, s.scalingAngular, s.x0, s.y0);
    std::vector<std::vector<double>> t(4, std::vector<double>(static_cast<std::size_t>(rows) * n));
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < n; ++j) {
            const std::size_t e = static_cast<std::size_t>(i) * n + j;
            const double di = static_cast<double>(i - m.h) * m.delta, dj = static_cast<double>(j - m.h) * m.delta;
            if (twoD)
                korvu::placePair2D(s.plane, s.referencePoint, di, dj, m.x0, m.y0, t[0][e], t[2][e], t[1][e],
                                   t[3][e]);
            else
                korvu::placePair1D(s.plane, s.referencePoint, dj, m.x0, m.y0, t[0][e], t[2][e], t[1][e], t[3][e]);
        }
    std::vector<double*> tx1(rows), ty1(rows), tx2(rows), ty2(rows);
    for (int i = 0; i < rows; ++i) {
        tx1[i] = t[0].data() + i * n;
        ty1[i] = t[1].data() + i * n;
        tx2[i] = t[2].data() + i * n;
        ty2[i] = t[3].data() + i * n;
    }
    std::vector<double> values(static_cast<std::size_t>(rows) * n);
    korvu::PairBuffers buffers = korvu::allocatePairBuffers(s.hatZ, s.hatC, s.nmc, rows * n);
    korvu::Progress progress(static_cast<long long>(rows) * n);
    korvu::runPairsOnDevice(buffers, s.devicePhaseSpace, s.nmc, rows, n, tx1.data(), ty1.data(), tx2.data(),
                            ty2.data(), values.data(), progress);
    korvu::freePairBuffers(buffers);
    return values;
}

std::vector<double> driverValues(Simulation& s, bool twoD) {
    if (twoD) {
        s.allocateCoherence2D();
        s.coherence2D();
        std::vector<double> v(s.coherence2DValues, s.coherence2DValues + s.meshSize * s.meshSize);
        s.freeCoherence2D();
        return v;
    }
    s.allocateCoherence1D();
    s.coherence1D();
    std::vector<double> v(s.coherence1DValues, s.coherence1DValues + s.meshSize);
    s.freeCoherence1D();
    return v;
}

// Equal within `tolerance`, NaN exactly where the reference is NaN.
void expectClose(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance,
                 const char* what) {
    ASSERT_EQ(actual.size(), expected.size());
    int reported = 0;
    for (std::size_t e = 0; e < expected.size() && reported < 5; ++e) {
        const bool ok = std::isnan(expected[e]) ? std::isnan(actual[e])
                                                : std::fabs(actual[e] - expected[e]) <= tolerance;
        if (!ok) {
            ++reported;
            ADD_FAILURE() << what << " element " << e << ": " << actual[e] << " vs " << expected[e];
        }
    }
}

const Case kCases[] = {
    // name, 2D, plane, reference, n, x0, y0, detuning, energy spread, nmc
    {"1D HOR MID even", false, "HOR", "MID_POINT", 16, 0, 0, 0, true, 10000},
    {"1D HOR MID odd offset", false, "HOR", "MID_POINT", 15, 30, -20, 0, true, 10000},
    {"1D HOR OBS detuned", false, "HOR", "OBS_POINT", 16, 10, 25, 2e-3, true, 10000},
    {"1D VER MID odd detuned", false, "VER", "MID_POINT", 9, 0, 0, -2e-3, true, 10000},
    {"1D VER OBS no spread", false, "VER", "OBS_POINT", 12, -15, 40, 0, false, 10000},
    {"1D meshSize 1", false, "VER", "MID_POINT", 1, 5, 5, 0, true, 10000},
    {"2D MID even", true, "2D", "MID_POINT", 8, 0, 0, 0, true, 10000},
    {"2D MID odd offset detuned", true, "2D", "MID_POINT", 7, 20, -30, 2e-3, true, 10000},
    {"2D OBS even offset", true, "2D", "OBS_POINT", 6, -25, 10, 0, false, 10000},
    {"2D OBS odd detuned", true, "2D", "OBS_POINT", 5, 0, 0, -1e-3, true, 10000},
    {"2D meshSize 1", true, "2D", "OBS_POINT", 1, 10, 0, 0, true, 10000},
    {"HOR one line", true, "HOR", "MID_POINT", 8, 20, 20, 0, true, 10000},
    {"HOR two lines odd", true, "HOR", "OBS_POINT", 7, 0, 35, 2e-3, false, 10000},
    {"VER two lines", true, "VER", "MID_POINT", 6, -30, 15, 0, true, 10000},
    {"VER one line odd detuned", true, "VER", "OBS_POINT", 5, 0, 0, -2e-3, true, 10000},
    {"VER meshSize 1", true, "VER", "MID_POINT", 1, 10, -10, 0, true, 10000},
};

class EngineVersusPerPair : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(EngineVersusPerPair, SameValues) {
    const Case& c = GetParam();
    testing::internal::CaptureStdout();
    Simulation s;
    setUp(s, c);
    const std::vector<double> reference = perPairValues(s, c.twoD);
    const std::vector<double> engine = engineValues(s, c.twoD);
    const std::vector<double> driver = driverValues(s, c.twoD);
    s.freePhaseSpace();
    testing::internal::GetCapturedStdout();
    expectClose(engine, reference, 1e-10, "engine");
    expectClose(driver, reference, 1e-10, "driver");
}

INSTANTIATE_TEST_SUITE_P(EveryMode, EngineVersusPerPair, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// A beam far off in energy: every field underflows to zero, and the per-pair
// steps give 0/0 for every pair.
TEST(Engine, ZeroIntensityGivesNaNLikeThePerPairSteps) {
    for (bool twoD : {false, true}) {
        testing::internal::CaptureStdout();
        Simulation s;
        setUp(s, Case{"", twoD, twoD ? "HOR" : "VER", "MID_POINT", 4, 0, 0, 0, true, 100});
        for (int k = 0; k < s.nmc; ++k) s.devicePhaseSpace[4][k] = 1e200;
        const std::vector<double> reference = perPairValues(s, twoD);
        const std::vector<double> engine = engineValues(s, twoD);
        s.freePhaseSpace();
        testing::internal::GetCapturedStdout();
        for (double v : reference) ASSERT_TRUE(std::isnan(v));
        expectClose(engine, reference, 1e-10, "engine");
    }
}

// Fixed tiles, each sum updated by one task per tile in tile order: one
// thread and all threads give the same bits.
TEST(Engine, ResultsDoNotDependOnTheThreadCount) {
    const Case cases[] = {{"", false, "HOR", "MID_POINT", 33, 5, 0, 1e-3, true, 5000},
                          {"", true, "2D", "MID_POINT", 12, 0, 5, 0, true, 5000},
                          {"", true, "VER", "OBS_POINT", 40, 10, -10, 0, true, 5000}};
    const int all = omp_get_max_threads();
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        Simulation s;
        setUp(s, c);
        omp_set_num_threads(1);
        const std::vector<double> one = engineValues(s, c.twoD);
        omp_set_num_threads(all > 1 ? all : 4);
        const std::vector<double> many = engineValues(s, c.twoD);
        omp_set_num_threads(all);
        s.freePhaseSpace();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(one.size(), many.size());
        EXPECT_EQ(0, std::memcmp(one.data(), many.data(), one.size() * sizeof(double))) << c.plane;
    }
}
