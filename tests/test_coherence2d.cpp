// The 2D coherence driver: pair placement of every mode, mesh coordinates,
// closed-form beams, the symmetries of the map, and its refusals.
#include <string>
#include <vector>

#include "KORVU_Class.h"
#include "model/PairMesh.h"
#include "coherence_beams.h"
#include "support/TestSupport.h"

using korvu::test::Particle;

namespace {

struct Mode {
    const char* plane;
    const char* referencePoint;
};
const Mode kModes[] = {{"HOR", "MID_POINT"}, {"HOR", "OBS_POINT"}, {"VER", "OBS_POINT"}, {"2D", "MID_POINT"},
                       {"2D", "OBS_POINT"}};

std::string name(const Mode& m) { return std::string(m.plane) + " " + m.referencePoint; }

// Points (tx1, ty1, tx2, ty2) of pair (i, j) from d(i), d(j) and the reduced
// observer position.
void expectedPoints(const Mode& m, double di, double dj, double X0, double Y0, double p[4]) {
    const std::string plane = m.plane;
    if (plane == "HOR") {
        p[0] = di, p[1] = X0, p[2] = dj, p[3] = Y0;
    } else if (plane == "VER") {
        p[0] = X0, p[1] = di, p[2] = Y0, p[3] = dj;
    } else if (std::string(m.referencePoint) == "MID_POINT") {
        p[0] = X0 - di / 2.0, p[1] = Y0 - dj / 2.0, p[2] = X0 + di / 2.0, p[3] = Y0 + dj / 2.0;
    } else {
        p[0] = X0, p[1] = Y0, p[2] = X0 + di, p[3] = Y0 + dj;
    }
}

// Result of one coherence2D run, copied out of the simulation.
struct Map {
    int n;
    std::vector<double> values, x, y;
    double at(int i, int j) const { return values[i * n + j]; }
};

Map run2D(const Mode& m, int n, double x0, double y0, const std::vector<Particle>& beam) {
    testing::internal::CaptureStdout();
    Simulation s;
    korvu::test::setObserver(s, m.plane, m.referencePoint, n);
    s.x0 = x0;
    s.y0 = y0;
    korvu::test::loadBeam(s, beam);
    s.allocateCoherence2D();
    s.coherence2D();
    Map map{n, std::vector<double>(s.coherence2DValues, s.coherence2DValues + n * n), {}, {}};
    for (int i = 0; i < n; ++i) {
        map.x.insert(map.x.end(), s.coherence2DX[i], s.coherence2DX[i] + n);
        map.y.insert(map.y.end(), s.coherence2DY[i], s.coherence2DY[i] + n);
    }
    s.freeCoherence2D();
    s.freePhaseSpace();
    testing::internal::GetCapturedStdout();
    return map;
}

}  // namespace

TEST(PairPlacement2D, EveryRowOfTheTableWhateverTheReferencePoint) {
    const Mode all[] = {{"HOR", "MID_POINT"}, {"HOR", "OBS_POINT"}, {"VER", "MID_POINT"},
                        {"VER", "OBS_POINT"}, {"2D", "MID_POINT"}, {"2D", "OBS_POINT"}};
    for (const Mode& m : all) {
        double p[4];
        const korvu::PairMesh mesh{korvu::planeFromWord(m.plane), korvu::referencePointFromWord(m.referencePoint),
                                   20, 10, 1.0, 0.1, 1.25, -2.5, 20, 10, 1.0, 0.1};
        const korvu::ObservationPair pair = korvu::mapPair(mesh, 7, 17);
        expectedPoints(m, korvu::separation(mesh, 7), korvu::separation(mesh, 17), 1.25, -2.5, p);
        SCOPED_TRACE(name(m));
        EXPECT_EQ(pair.x1, p[0]);
        EXPECT_EQ(pair.y1, p[1]);
        EXPECT_EQ(pair.x2, p[2]);
        EXPECT_EQ(pair.y2, p[3]);
    }
}

// Mesh coordinates of odd and even meshes and the two-particle closed form of
// every pair in every mode, with the observer off the axis (x0 != y0).
TEST(Coherence2D, TwoParticlesFollowTheClosedFormInEveryMode) {
    const std::vector<Particle> beam = korvu::test::twoParticles();
    for (int n : {1, 4, 5}) {
        for (const Mode& m : kModes) {
            SCOPED_TRACE(name(m) + " n=" + std::to_string(n));
            const Map map = run2D(m, n, 2.0, -3.0, beam);
            const int h = n / 2;
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    EXPECT_EQ(map.x[i * n + j], (i - h) * 2.0);
                    EXPECT_EQ(map.y[i * n + j], (j - h) * 2.0);
                    double p[4];
                    expectedPoints(m, (i - h) * 0.1, (j - h) * 0.1, 0.1, -0.15, p);
                    EXPECT_NEAR(map.at(i, j), korvu::test::expectedCoherence(beam, 2.0, 0.3, p[0], p[1], p[2], p[3]),
                                1e-12)
                        << i << "," << j;
                }
            }
            if (std::string(m.plane) == "2D") {
                EXPECT_NEAR(map.at(h, h), 1.0, 1e-14);
            }
        }
    }
}

TEST(Coherence2D, SingleParticleIsFullyCoherentEverywhere) {
    for (const Mode& m : kModes) {
        const Map map = run2D(m, 4, 1.0, 3.0, {{0.3, -0.1, 0.2, 0.05, 0.02}});
        for (double v : map.values) EXPECT_NEAR(v, 1.0, 1e-14) << name(m);
    }
}

TEST(Coherence2D, SymmetriesOfTheMap) {
    const std::vector<Particle> beam = korvu::test::twoParticles();
    for (int n : {4, 5}) {
        // The centred pairs (i, j) and (2h - i, 2h - j) are the same two points swapped.
        const Map mid = run2D({"2D", "MID_POINT"}, n, 1.0, -1.0, beam);
        const int h = n / 2;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                if (2 * h - i < n && 2 * h - j < n) {
                    EXPECT_NEAR(mid.at(i, j), mid.at(2 * h - i, 2 * h - j), 1e-14);
                }
        for (const char* plane : {"HOR", "VER"}) {
            // One line paired with itself: symmetric, unit diagonal.
            const Map same = run2D({plane, "OBS_POINT"}, n, 1.5, 1.5, beam);
            // Two parallel lines: a point is not paired with itself.
            const Map apart = run2D({plane, "OBS_POINT"}, n, 0.0, 4.0, beam);
            for (int i = 0; i < n; ++i) {
                EXPECT_NEAR(same.at(i, i), 1.0, 1e-14) << plane;
                EXPECT_LT(apart.at(i, i), 0.999) << plane;
                for (int j = 0; j < n; ++j) EXPECT_NEAR(same.at(i, j), same.at(j, i), 1e-14) << plane;
            }
        }
    }
}

TEST(Coherence2D, ConsoleLinesAndRefusals) {
    Simulation s;
    korvu::test::setObserver(s, "2D", "OBS_POINT", 2);
    testing::internal::CaptureStdout();
    korvu::test::loadBeam(s, {{0.0, 0.0, 0.0, 0.0, 0.0}});
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    s.allocateCoherence2D();
    s.coherence2D();
    s.freeCoherence2D();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " Allocating coherence 2D memory ... done\n"
              " Computing 2D coherence on GPU ... done\n"
              " Freeing allocated coherence 2D memory ... done\n");
    s.setNmc(0);
    EXPECT_FATAL(s.coherence2D(), " Computing 2D coherence on GPU ...  Invalid variable NMC\n");
    for (int meshSize : {0, -1, 46341}) {
        s.setMeshSize(meshSize);
        EXPECT_FATAL(s.allocateCoherence2D(), " Allocating coherence 2D memory ...  Invalid variable MESH_SIZE\n");
    }
    s.setNmc(1);
    testing::internal::CaptureStdout();
    s.freePhaseSpace();
    testing::internal::GetCapturedStdout();
}
