// The 1D coherence driver: pair placement, separations, closed-form beams,
// the Gaussian Schell-model cut of a wide source, and its refusals.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KORVU_Class.h"
#include "model/PairMesh.h"
#include "coherence_beams.h"
#include "support/TestSupport.h"

using korvu::test::Particle;

namespace {

struct Cut {
    const char* plane;
    const char* referencePoint;
};
const Cut kCuts[] = {{"HOR", "MID_POINT"}, {"HOR", "OBS_POINT"}, {"VER", "MID_POINT"}, {"VER", "OBS_POINT"}};

// The points of a 1D pair of separation d about observer (X0, Y0).
void expectedPoints(const Cut& c, double d, double X0, double Y0, double p[4]) {
    const bool hor = std::string(c.plane) == "HOR";
    const bool mid = std::string(c.referencePoint) == "MID_POINT";
    const double lo = mid ? -d / 2.0 : 0.0, hi = mid ? d / 2.0 : d;
    p[0] = hor ? X0 + lo : X0;  // thetaX1
    p[1] = hor ? Y0 : Y0 + lo;  // thetaY1
    p[2] = hor ? X0 + hi : X0;  // thetaX2
    p[3] = hor ? Y0 : Y0 + hi;  // thetaY2
}

// Keeps the console lines of the operations out of the test log.
class Coherence1D : public testing::Test {
protected:
    void SetUp() override { testing::internal::CaptureStdout(); }
    // The destructor releases nothing: free what a test left allocated.
    void TearDown() override {
        if (s.hostPhaseSpace[0] != nullptr) s.freePhaseSpace();
        if (s.coherence1DValues != nullptr) s.freeCoherence1D();
        testing::internal::GetCapturedStdout();
    }
    Simulation s;
};

}  // namespace

TEST(PairPlacement1D, EveryRowOfTheTable) {
    for (const Cut& c : kCuts) {
        for (double d : {-0.3, 0.0, 0.25}) {
            double p[4];
            // Pair 2 of a mesh of 3 has the separation of one pixel, d.
            const korvu::PairMesh mesh{korvu::planeFromWord(c.plane), korvu::referencePointFromWord(c.referencePoint),
                                       3, 1, 1.0, d, 1.5, -0.7, 3, 1, 1.0, d};
            const korvu::ObservationPair pair = korvu::cutPair(mesh, 2);
            expectedPoints(c, d, 1.5, -0.7, p);
            SCOPED_TRACE(std::string(c.plane) + " " + c.referencePoint + " d=" + std::to_string(d));
            EXPECT_EQ(pair.x1, p[0]);
            EXPECT_EQ(pair.y1, p[1]);
            EXPECT_EQ(pair.x2, p[2]);
            EXPECT_EQ(pair.y2, p[3]);
        }
    }
}

TEST_F(Coherence1D, SingleParticleIsFullyCoherentAtEverySeparation) {
    korvu::test::setObserver(s, "HOR", "MID_POINT", 9);
    korvu::test::loadBeam(s, {{0.4, 0.1, -0.2, 0.05, 0.01}});
    s.allocateCoherence1D();
    s.coherence1D();
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(s.coherence1DValues[i], 1.0, 1e-14) << i;
}

// Separations of odd and even meshes, and the two-particle closed form at
// every pair, for every cut, with and without an observer offset.
TEST_F(Coherence1D, TwoParticlesFollowTheClosedFormOnEveryCut) {
    const std::vector<Particle> beam = korvu::test::twoParticles();
    for (int n : {1, 6, 7}) {
        for (const Cut& c : kCuts) {
            for (double offset : {0.0, 3.0}) {
                SCOPED_TRACE(std::string(c.plane) + " " + c.referencePoint + " n=" + std::to_string(n) +
                             " offset=" + std::to_string(offset));
                Simulation t;
                korvu::test::setObserver(t, c.plane, c.referencePoint, n);
                t.x0 = offset;
                t.y0 = -2.0 * offset;
                korvu::test::loadBeam(t, beam);
                t.allocateCoherence1D();
                t.coherence1D();
                const int h = n / 2;
                for (int i = 0; i < n; ++i) {
                    EXPECT_EQ(t.coherence1DPositions[i], (i - h) * 2.0);
                    double p[4];
                    expectedPoints(c, (i - h) * 0.1, offset / 20.0, -2.0 * offset / 20.0, p);
                    EXPECT_NEAR(t.coherence1DValues[i],
                                korvu::test::expectedCoherence(beam, t.hatZ, t.hatC, p[0], p[1], p[2], p[3]), 1e-12)
                        << i;
                }
                EXPECT_NEAR(t.coherence1DValues[h], 1.0, 1e-14);
                t.freeCoherence1D();
                t.freePhaseSpace();
            }
        }
    }
}

// A source much wider than its diffraction limit, with negligible divergence
// and energy spread: the cut follows exp(-hatNx d^2 / 2) in the reduced
// separation d, up to Monte Carlo noise of order 1/sqrt(nmc).
TEST_F(Coherence1D, WideSourceFollowsTheGaussianSchellModel) {
    const double hatNx = 25.0, hatZ = 1000.0;
    const int nmc = 10000;
    std::vector<Particle> beam(nmc);
    std::mt19937_64 generator(20261222);
    std::normal_distribution<double> position(0.0, std::sqrt(hatNx));
    for (Particle& p : beam) p = {position(generator), 0.0, 0.0, 0.0, 0.0};
    korvu::test::setObserver(s, "HOR", "MID_POINT", 11, hatZ, 0.0);
    s.scalingAngular = 0.5;
    s.pixelSize = 0.2;  // reduced pixel 0.1: separations up to 0.5, coherence down to exp(-3.125)
    korvu::test::loadBeam(s, beam);
    s.allocateCoherence1D();
    s.coherence1D();
    for (int i = 0; i < 11; ++i) {
        const double d = (i - 5) * 0.2 / (4.0 * 0.5);
        EXPECT_NEAR(s.coherence1DValues[i], std::exp(-hatNx * d * d / 2.0), 0.03) << i;
    }
}

TEST(Coherence1DRefusals, FatalPathsWithExactMessages) {
    Simulation s;
    s.setPlane("2D");
    EXPECT_FATAL(s.coherence1D(), " Invalid variable PLANE for function coherence1D");
    s.setPlane("HOR");
    s.setNmc(0);
    EXPECT_FATAL(s.coherence1D(), " Computing 1D coherence on GPU ...  Invalid variable NMC\n");
    s.setPlane("2D");
    EXPECT_FATAL(s.coherence1D(), " Invalid variable PLANE for function coherence1D");
    std::strcpy(s.plane, "XY");  // a field that holds no plane: that message ends its line
    EXPECT_FATAL(s.coherence1D(), " Invalid variable PLANE\n");
    s.setPlane("2D");
    for (int meshSize : {0, -3}) {
        s.setMeshSize(meshSize);
        EXPECT_FATAL(s.allocateCoherence1D(), " Allocating coherence 1D memory ...  Invalid variable MESH_SIZE\n");
    }
}

TEST(Coherence1DConsole, LinesOfAllocateComputeFree) {
    Simulation s;
    korvu::test::setObserver(s, "VER", "OBS_POINT", 1);
    testing::internal::CaptureStdout();
    korvu::test::loadBeam(s, {{0.0, 0.0, 0.0, 0.0, 0.0}});
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    s.allocateCoherence1D();
    s.coherence1D();
    s.freeCoherence1D();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " Allocating coherence 1D memory ... done\n"
              " Computing 1D coherence on GPU ... done\n"
              " Freeing allocated coherence 1D memory ... done\n");
    testing::internal::CaptureStdout();
    s.freePhaseSpace();
    testing::internal::GetCapturedStdout();
}
