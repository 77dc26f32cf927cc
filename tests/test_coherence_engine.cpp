// The host engine against the per-pair steps (two fields, product, four tree
// sums and the modulus per pair) on the same beam, for every mode of both
// drivers: the moduli and the complex sums they come from, in both field
// models; and against the drivers themselves, whichever backend the build
// uses by default. Maps run on every vector form of the map loops this CPU
// has (AVX2, AVX-512).
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "KORVU_Class.h"
#include "coherence/Coherence.h"
#include "engine/PairGridSums.h"
#include "field/FieldBlock.h"
#include "support/TestSupport.h"

namespace {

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
    bool planar = false;  // the planar field model, else the sinc one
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

korvu::PairMesh meshOf(const Simulation& s) {
    return korvu::pairMesh(korvu::planeFromWord(s.plane), korvu::referencePointFromWord(s.referencePoint), s.meshSize,
                           s.pixelSize, s.z, s.scalingAngular, s.x0, s.y0);
}

// The field block of the simulation's undulator in the sinc or the planar model.
korvu::FieldBlock fieldOf(const Simulation& s, bool planar) {
    if (!planar) return korvu::fieldBlock(s.hatZ, s.hatC);
    const korvu::PlanarUndulator u{s.K, s.harmonic, s.gamma * s.scalingAngular * 1e-6};
    return korvu::fieldBlock(s.hatZ, s.hatC, korvu::fieldModel<korvu::PlanarField>(u));
}

// The sums of every pair of the cut or map through one backend.
korvu::CoherenceSums sumsOf(const Simulation& s, bool twoD, korvu::Backend backend, bool planar = false) {
    korvu::CoherenceOptions options;
    options.backend = backend;
    const korvu::BeamView beam = korvu::beamView(s.devicePhaseSpace, s.nmc);
    const korvu::FieldBlock field = fieldOf(s, planar);
    return twoD ? korvu::coherenceMap(beam, field, meshOf(s), options)
                : korvu::coherenceCut(beam, field, meshOf(s), options);
}

std::vector<double> engineValues(const Simulation& s, bool twoD, bool planar = false) {
    return sumsOf(s, twoD, korvu::Backend::Engine, planar).mu;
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

    {"2D MID beam past whole blocks", true, "2D", "MID_POINT", 9, 5, 5, 0, true, 5003},
    {"2D OBS beam past whole blocks", true, "2D", "OBS_POINT", 7, -5, 10, 1e-3, true, 5005},
    {"2D MID even beam past whole blocks", true, "2D", "MID_POINT", 6, 0, 0, 0, true, 2021},
};

// Every case again in the planar field model.
std::vector<Case> planarCases() {
    std::vector<Case> cases(std::begin(kCases), std::end(kCases));
    for (Case& c : cases) c.planar = true;
    return cases;
}

class EngineVersusPerPair : public testing::TestWithParam<Case> {};

using korvu::engine::MapLoops;

// The vector forms of the map loops this CPU runs; a cut has one.
std::vector<MapLoops> mapLoopsToTry(bool twoD) {
    std::vector<MapLoops> forms;
    for (MapLoops loops : {MapLoops::Avx2, MapLoops::Avx512})
        if (korvu::engine::mapLoopsAvailable(loops) && (twoD || forms.empty())) forms.push_back(loops);
    return forms;
}

const char* nameOf(MapLoops loops) { return loops == MapLoops::Avx2 ? "AVX2" : "AVX-512"; }

// Runs the maps on `loops` for its lifetime, then on the form the process had.
class MapLoopsInUse {
public:
    explicit MapLoopsInUse(MapLoops loops) : previous_(korvu::engine::mapLoops()) { korvu::engine::setMapLoops(loops); }
    ~MapLoopsInUse() { korvu::engine::setMapLoops(previous_); }
    MapLoopsInUse(const MapLoopsInUse&) = delete;
    MapLoopsInUse& operator=(const MapLoopsInUse&) = delete;

private:
    MapLoops previous_;
};

}  // namespace

// The sums relative to the largest intensity sum of the pair.
void expectSameSums(const korvu::CoherenceSums& actual, const korvu::CoherenceSums& expected, double tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    int reported = 0;
    for (std::size_t e = 0; e < expected.size() && reported < 5; ++e) {
        const double scale = std::max(expected.intensity1[e], expected.intensity2[e]);
        const double d = std::max({std::abs(actual.cross[e] - expected.cross[e]),
                                   std::fabs(actual.intensity1[e] - expected.intensity1[e]),
                                   std::fabs(actual.intensity2[e] - expected.intensity2[e])});
        if (!(d <= tolerance * scale)) {
            ++reported;
            ADD_FAILURE() << "sums of pair " << e << " differ by " << d / scale << " of the intensity";
        }
    }
}

TEST_P(EngineVersusPerPair, SameValues) {
    if (!korvu::engineAvailable()) GTEST_SKIP() << "this CPU does not run the engine";
    const Case& c = GetParam();
    testing::internal::CaptureStdout();
    Simulation s;
    setUp(s, c);
    const korvu::CoherenceSums reference = sumsOf(s, c.twoD, korvu::Backend::PerPair, c.planar);
    std::vector<korvu::CoherenceSums> engine;
    for (MapLoops loops : mapLoopsToTry(c.twoD)) {
        const MapLoopsInUse use(loops);
        engine.push_back(sumsOf(s, c.twoD, korvu::Backend::Engine, c.planar));
    }
    // The drivers run the sinc field.
    const std::vector<double> driver = c.planar ? reference.mu : driverValues(s, c.twoD);
    s.freePhaseSpace();
    testing::internal::GetCapturedStdout();
    for (std::size_t f = 0; f < engine.size(); ++f) {
        SCOPED_TRACE(nameOf(mapLoopsToTry(c.twoD)[f]));
        expectClose(engine[f].mu, reference.mu, 1e-10, "engine");
        expectSameSums(engine[f], reference, 1e-10);
    }
    expectClose(driver, reference.mu, 1e-10, "driver");
}

std::string caseName(const testing::TestParamInfo<Case>& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryMode, EngineVersusPerPair, testing::ValuesIn(kCases), caseName);
INSTANTIATE_TEST_SUITE_P(EveryModePlanar, EngineVersusPerPair, testing::ValuesIn(planarCases()), caseName);

// A beam far off in energy: every field underflows to zero, and the per-pair
// steps give 0/0 for every pair.
TEST(Engine, ZeroIntensityGivesNaNLikeThePerPairSteps) {
    if (!korvu::engineAvailable()) GTEST_SKIP() << "this CPU does not run the engine";
    // A cut, a line grid and a 2D map (on each form of the map loops).
    const Case cases[] = {{"", false, "VER", "MID_POINT", 4, 0, 0, 0, true, 100},
                          {"", true, "HOR", "MID_POINT", 4, 0, 0, 0, true, 100},
                          {"", true, "2D", "MID_POINT", 5, 0, 0, 0, true, 100}};
    for (const Case& c : cases) {
        const bool twoD = c.twoD;
        testing::internal::CaptureStdout();
        Simulation s;
        setUp(s, c);
        for (int k = 0; k < s.nmc; ++k) s.devicePhaseSpace[4][k] = 1e200;
        const std::vector<double> reference = sumsOf(s, twoD, korvu::Backend::PerPair).mu;
        std::vector<std::vector<double>> engine;
        for (MapLoops loops : mapLoopsToTry(true)) {
            const MapLoopsInUse use(loops);
            engine.push_back(engineValues(s, twoD));
        }
        s.freePhaseSpace();
        testing::internal::GetCapturedStdout();
        for (double v : reference) ASSERT_TRUE(std::isnan(v));
        for (const std::vector<double>& values : engine) expectClose(values, reference, 1e-10, "engine");
    }
}

// Fixed tiles, each sum updated by one task per tile in tile order: one
// thread and all threads give the same bits.
TEST(Engine, ResultsDoNotDependOnTheThreadCount) {
    if (!korvu::engineAvailable()) GTEST_SKIP() << "this CPU does not run the engine";
    const Case cases[] = {{"", false, "HOR", "MID_POINT", 33, 5, 0, 1e-3, true, 5000},
                          {"", true, "2D", "MID_POINT", 12, 0, 5, 0, true, 5000},
                          {"", true, "2D", "OBS_POINT", 9, 5, 0, 0, true, 5003},
                          {"", true, "VER", "OBS_POINT", 40, 10, -10, 0, true, 5000},
                          {"", false, "VER", "OBS_POINT", 33, 5, 0, 1e-3, true, 5000, true},
                          {"", true, "2D", "MID_POINT", 12, 0, 5, 0, true, 5000, true},
                          {"", true, "2D", "MID_POINT", 11, 5, 0, 0, true, 5003, true},
                          {"", true, "2D", "OBS_POINT", 9, 5, 0, 0, true, 5003, true},
                          {"", true, "HOR", "OBS_POINT", 40, 10, -10, 0, true, 5000, true}};
    const int all = omp_get_max_threads();
    for (const Case& c : cases)
        for (MapLoops loops : mapLoopsToTry(c.twoD)) {
            const MapLoopsInUse use(loops);
            testing::internal::CaptureStdout();
            Simulation s;
            setUp(s, c);
            omp_set_num_threads(1);
            const std::vector<double> one = engineValues(s, c.twoD, c.planar);
            omp_set_num_threads(all > 1 ? all : 4);
            const std::vector<double> many = engineValues(s, c.twoD, c.planar);
            omp_set_num_threads(all);
            s.freePhaseSpace();
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(one.size(), many.size());
            EXPECT_EQ(0, std::memcmp(one.data(), many.data(), one.size() * sizeof(double)))
                << c.plane << " " << c.referencePoint << " " << nameOf(loops) << (c.planar ? " planar" : "");
        }
}

// The slices of a beam computed alone, from a copy holding only their
// particles (as a process of a split run holds them), give the bits of the
// same slices computed with the whole beam: in the planar model too, whose
// tables reach only as far as the particles present ask; maps on every form
// of the map loops, and slices ending inside a block of eight particles.
TEST(Engine, SlicesAloneGiveTheBitsOfTheWholeBeam) {
    if (!korvu::engineAvailable()) GTEST_SKIP() << "this CPU does not run the engine";
    const Case cases[] = {{"", false, "VER", "MID_POINT", 20, 5, 0, 0, true, 6400, true},
                          {"", true, "2D", "MID_POINT", 9, 0, 5, 0, true, 6400, true},
                          {"", true, "2D", "OBS_POINT", 6, 10, -5, 0, true, 6400, true},
                          {"", true, "HOR", "MID_POINT", 10, 10, -10, 0, true, 6400, true},
                          {"", true, "2D", "MID_POINT", 9, 0, 5, 0, true, 6400, false},
                          {"", true, "2D", "MID_POINT", 8, -5, 5, 0, true, 6405, true},
                          {"", true, "2D", "MID_POINT", 9, 5, -5, 0, true, 6405, true}};
    const int first = 5, last = 12;
    for (const Case& c : cases)
        for (MapLoops loops : mapLoopsToTry(c.twoD)) {
            const MapLoopsInUse use(loops);
            testing::internal::CaptureStdout();
            Simulation s;
            setUp(s, c);
            testing::internal::GetCapturedStdout();
            const korvu::FieldBlock field = fieldOf(s, c.planar);
            const korvu::PairMesh mesh = meshOf(s);
            korvu::CoherenceOptions options;
            options.backend = korvu::Backend::Engine;
            const auto slices = [&](const korvu::BeamView& b, int from, int to) {
                return c.twoD ? korvu::coherenceMapSlices(b, s.nmc, from, to, field, mesh, options)
                              : korvu::coherenceCutSlices(b, s.nmc, from, to, field, mesh, options);
            };
            const std::vector<korvu::CoherenceSums> whole =
                slices(korvu::beamView(s.devicePhaseSpace, s.nmc), 0, korvu::kBeamSlices);
            const std::int64_t begin = korvu::sliceBegin(s.nmc, first), end = korvu::sliceBegin(s.nmc, last);
            std::vector<std::vector<double>> copy(korvu::kComponents);
            const double* columns[korvu::kComponents];
            for (int k = 0; k < korvu::kComponents; ++k) {
                copy[k].assign(s.devicePhaseSpace[k] + begin, s.devicePhaseSpace[k] + end);
                columns[k] = copy[k].data();
            }
            const std::vector<korvu::CoherenceSums> alone =
                slices(korvu::beamView(columns, static_cast<int>(end - begin)), first, last);
            s.freePhaseSpace();
            ASSERT_EQ(alone.size(), static_cast<std::size_t>(last - first));
            for (int k = first; k < last; ++k) {
                const korvu::CoherenceSums& a = alone[k - first];
                const korvu::CoherenceSums& w = whole[k];
                ASSERT_EQ(a.size(), w.size());
                EXPECT_EQ(0, std::memcmp(a.mu.data(), w.mu.data(), a.size() * sizeof(double)))
                    << c.plane << " " << nameOf(loops) << " " << k;
                EXPECT_EQ(0, std::memcmp(a.cross.data(), w.cross.data(), a.size() * sizeof(a.cross[0])))
                    << c.plane << " " << nameOf(loops) << " " << k;
            }
        }
}
