// Meshes that hold the beam: the mode mesh per axis (MESH_X, PIXEL_X, MESH_Y,
// PIXEL_Y), the Gaussian Schell-model footprint and coherence width at Z
// against tools/source_table.py (an independent implementation in Python,
// with its own constants) for two sources, the share a window holds against
// the error function by hand, the warnings exactly when a mesh truncates or
// under-resolves, and --mesh auto: the mesh it chooses and a run that holds
// the beam and stops refining.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "coherence/MeshFootprint.h"
#include "coherence/Modes.h"
#include "model/Parameters.h"
#include "run/Run.h"
#include "model/ReferenceSources.h"

namespace {

korvu::Inputs defaultSource() { return korvu::Inputs{}; }

korvu::BeamFootprint footprintOf(const korvu::Inputs& in) {
    return korvu::beamFootprint(korvu::gaussianMoments(in.beam), in, korvu::deriveParameters(in));
}

}  // namespace

// Point p = i MESH_Y + j of a rectangular 2D mesh is (X0 + (i - MESH_X/2)
// PIXEL_X, Y0 + (j - MESH_Y/2) PIXEL_Y); a HOR line takes MESH_X and PIXEL_X,
// a VER line MESH_Y and PIXEL_Y; the keys at 0 (or equal to MESH_SIZE and
// PIXEL_SIZE) give the square mesh to the bit.
TEST(ModeMesh, RectangularMeshesPerAxis) {
    korvu::Inputs in;
    in.observer.x0 = 30.0;
    in.observer.y0 = -20.0;
    in.observer.meshSize = 4;
    in.observer.pixelSize = 7.0;
    in.observer.meshX = 5;
    in.observer.meshY = 3;
    in.observer.pixelX = 150.0;
    in.observer.pixelY = 40.0;
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const double scale = in.observer.z * d.scalingAngular;
    const struct {
        korvu::Plane plane;
        int nx, ny;
    } cases[] = {{korvu::Plane::Map, 5, 3}, {korvu::Plane::Horizontal, 5, 1}, {korvu::Plane::Vertical, 1, 3}};
    for (const auto& c : cases) {
        in.observer.plane = c.plane;
        const korvu::ModeMesh mesh = korvu::modeMesh(in.observer, d);
        ASSERT_EQ(mesh.points(), c.nx * c.ny);
        EXPECT_EQ(mesh.sizeX, c.nx);
        EXPECT_EQ(mesh.sizeY, c.ny);
        for (int p = 0; p < mesh.points(); ++p) {
            const int i = p / c.ny, j = p % c.ny;
            const double x = 30.0 + (c.nx > 1 ? (i - c.nx / 2) * 150.0 : 0.0);
            const double y = -20.0 + (c.ny > 1 ? (j - c.ny / 2) * 40.0 : 0.0);
            EXPECT_DOUBLE_EQ(mesh.x[p], x) << p;
            EXPECT_DOUBLE_EQ(mesh.y[p], y) << p;
            EXPECT_NEAR(mesh.thetaX[p], x / scale, 1e-14 * std::fabs(x / scale)) << p;
            EXPECT_NEAR(mesh.thetaY[p], y / scale, 1e-14 * std::fabs(y / scale)) << p;
        }
        // The centre is the observer.
        EXPECT_EQ(mesh.x[mesh.centre()], 30.0);
        EXPECT_EQ(mesh.y[mesh.centre()], -20.0);
    }
    for (korvu::Plane plane : {korvu::Plane::Map, korvu::Plane::Horizontal, korvu::Plane::Vertical}) {
        korvu::ObserverInputs square;
        square.plane = plane;
        square.meshSize = 6;
        square.pixelSize = 3.5;
        korvu::ObserverInputs same = square;
        same.meshX = same.meshY = 6;
        same.pixelX = same.pixelY = 3.5;
        const korvu::ModeMesh a = korvu::modeMesh(square, d), b = korvu::modeMesh(same, d);
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.thetaX, b.thetaX);
        EXPECT_EQ(a.thetaY, b.thetaY);
    }
}

// Sigma(Z) and xi(Z) per axis with the energy spread's Q_a, and zeta, as
// tools/source_table.py gives them (its size_z, xi, zeta "_spread" values):
// default 1621.411 / 4.072761 um (x), 360.9423 / 85.63826 um (y); EBS-like
// 254.8731 / 27.75642, 204.1078 / 215.6281 um.
TEST(MeshFootprint, GaussianSchellModelEstimatesOfTwoSources) {
    const struct {
        const char* name;
        korvu::Inputs inputs;
        double sizeX, widthX, zetaX, sizeY, widthY, zetaY, qa;
    } cases[] = {
        {"default", defaultSource(), 1621.411, 4.072761, 0.00125593, 360.9423, 85.63826, 0.1178054, 1.934234},
        {"EBS-like", korvu::ebsLikeInputs(), 254.8731, 27.75642, 0.05437091, 204.1078, 215.6281, 0.4670651, 1.060633},
    };
    for (const auto& c : cases) {
        const korvu::BeamFootprint f = footprintOf(c.inputs);
        const korvu::DerivedParameters d = korvu::deriveParameters(c.inputs);
        EXPECT_NEAR(f.sigmaRp / (std::sqrt(3.141592653589793) * d.scalingAngular), c.qa, 2e-6) << c.name;
        EXPECT_NEAR(f.axis[0].intensityRms, c.sizeX, 3e-6 * c.sizeX) << c.name;
        EXPECT_NEAR(f.axis[0].coherenceRms, c.widthX, 3e-6 * c.widthX) << c.name;
        EXPECT_NEAR(f.axis[0].degreeOfCoherence, c.zetaX, 3e-6 * c.zetaX) << c.name;
        EXPECT_NEAR(f.axis[1].intensityRms, c.sizeY, 3e-6 * c.sizeY) << c.name;
        EXPECT_NEAR(f.axis[1].coherenceRms, c.widthY, 3e-6 * c.widthY) << c.name;
        EXPECT_NEAR(f.axis[1].degreeOfCoherence, c.zetaY, 3e-6 * c.zetaY) << c.name;
        EXPECT_EQ(f.axis[0].centre, 0.0);
        EXPECT_EQ(f.axis[1].centre, 0.0);
    }
}

// The moments of particles: a beam of four particles by hand (reduced units
// turned back with the scales), its centre at Z, and a correlated beam's
// footprint (x' = x / 10 m: Sigma(Z)^2 = Sigma^2 + 2 C Z + Sigma'^2 Z^2).
TEST(MeshFootprint, MomentsOfParticles) {
    const korvu::Inputs in = defaultSource();
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const double t = d.scalingTransverse, s = d.scalingAngular;
    // x (um) = 10, 30, -10, 10; x' (urad) = 1, 3, -1, 1 (x' = x / 10 m); y = 0.
    std::vector<double> x = {10.0 / t, 30.0 / t, -10.0 / t, 10.0 / t}, xp = {1.0 / s, 3.0 / s, -1.0 / s, 1.0 / s};
    std::vector<double> zero(4, 0.0), energy = {0.0, 0.0, 0.0, 0.0};
    const korvu::BeamView view{x.data(), xp.data(), zero.data(), zero.data(), energy.data(), 4};
    const korvu::BeamMoments m = korvu::particleMoments(view, d);
    EXPECT_NEAR(m.position[0], 10.0, 1e-12);
    EXPECT_NEAR(m.angle[0], 1.0, 1e-12);
    EXPECT_NEAR(m.size2[0], 200.0, 1e-10);  // (0 + 400 + 400 + 0) / 4
    EXPECT_NEAR(m.divergence2[0], 2.0, 1e-12);
    EXPECT_NEAR(m.correlation[0], 20.0, 1e-11);
    EXPECT_EQ(m.energySpread, 0.0);
    const korvu::BeamFootprint f = korvu::beamFootprint(m, in, d);
    const double sr = t / (2.0 * std::sqrt(3.141592653589793)), srp = std::sqrt(3.141592653589793) * s;
    const double z = in.observer.z;
    EXPECT_NEAR(f.axis[0].centre, 10.0 + 1.0 * z, 1e-10);
    EXPECT_NEAR(f.axis[0].intensityRms,
                std::sqrt(200.0 + sr * sr + 2.0 * 20.0 * z + (2.0 + srp * srp) * z * z), 1e-9);
}

// The share a mesh holds: of a footprint of rms 10 um at 2 um, the 21 points
// of 1 um from X0 = 0 reach -10.5 .. 10.5 um: 0.5 (erf(8.5 / (10 sqrt 2)) +
// erf(12.5 / (10 sqrt 2))) = 0.696688; the pixel over xi = 1 / 4.
TEST(MeshFootprint, ShareAndResolutionOfAMesh) {
    korvu::BeamFootprint f;
    f.axis[0] = {2.0, 10.0, 4.0, 0.1};
    f.axis[1] = {0.0, 5.0, 1.0, 0.1};
    korvu::ObserverInputs o;
    o.plane = korvu::Plane::Horizontal;
    o.meshSize = 21;
    o.pixelSize = 1.0;
    const korvu::DerivedParameters d = korvu::deriveParameters(korvu::Inputs{});
    korvu::MeshCoverage c = korvu::meshCoverage(korvu::modeMesh(o, d), f);
    EXPECT_TRUE(c.along[0]);
    EXPECT_FALSE(c.along[1]);
    EXPECT_NEAR(c.share[0], 0.5 * (std::erf(8.5 / (10.0 * std::sqrt(2.0))) + std::erf(12.5 / (10.0 * std::sqrt(2.0)))),
                1e-15);
    EXPECT_NEAR(c.share[0], 0.696688, 1e-6);
    EXPECT_EQ(c.share[1], 1.0);
    EXPECT_EQ(c.pixelOverWidth[0], 0.25);
    // A 2D mesh of 21 x 4 points, pixel 1 x 0.6 um: y from -1.2 - 0.3 to 0.6 + 0.3 um.
    o.plane = korvu::Plane::Map;
    o.meshY = 4;
    o.pixelY = 0.6;
    c = korvu::meshCoverage(korvu::modeMesh(o, d), f);
    EXPECT_NEAR(c.share[1], 0.5 * (std::erf(0.9 / (5.0 * std::sqrt(2.0))) + std::erf(1.5 / (5.0 * std::sqrt(2.0)))),
                1e-15);
    EXPECT_NEAR(c.pixelOverWidth[1], 0.6, 1e-15);
}

// A warning exactly beyond the thresholds: less than 99 % of an axis's
// intensity, or a pixel of more than half the rms coherence width.
TEST(MeshFootprint, WarningsExactlyWhenTheMeshTruncatesOrUnderResolves) {
    korvu::BeamFootprint f;
    f.axis[0].coherenceRms = 4.07;
    f.axis[1].coherenceRms = 85.6;
    const struct {
        double shareX, shareY, ratioX, ratioY;
        std::vector<std::string> warnings;
    } cases[] = {
        {1.0, 1.0, 0.25, 0.25, {}},
        {0.9901, 0.99, 0.5, 0.1, {}},
        {0.0633, 1.0, 0.25, 0.0,
         {"the mesh holds 6.33 % of the beam's intensity along x; the coherent fraction is the window's, not the "
          "beam's (--mesh auto holds the beam)"}},
        {1.0, 0.9899, 0.25, 0.0,
         {"the mesh holds 99 % of the beam's intensity along y; the coherent fraction is the window's, not the "
          "beam's (--mesh auto holds the beam)"}},
        {1.0, 1.0, 0.25, 0.5001,
         {"the pixel along y is 0.5 of the rms coherence width (85.6 um there): fewer than 2 pixels per width "
          "under-resolve the modes (--mesh auto resolves it)"}},
    };
    for (const auto& c : cases) {
        korvu::MeshCoverage coverage;
        coverage.along[0] = coverage.along[1] = true;
        coverage.share[0] = c.shareX;
        coverage.share[1] = c.shareY;
        coverage.pixelOverWidth[0] = c.ratioX;
        coverage.pixelOverWidth[1] = c.ratioY;
        EXPECT_EQ(korvu::meshWarnings(coverage, f, "--mesh auto"), c.warnings) << c.shareX << " " << c.shareY;
    }
    // An axis the mesh does not run along never warns.
    korvu::MeshCoverage line;
    line.along[0] = true;
    line.share[1] = 0.0;
    line.pixelOverWidth[1] = 3.0;
    EXPECT_TRUE(korvu::meshWarnings(line, f, "--mesh auto").empty());
}

// The auto mesh of the EBS-like vertical line: xi 215.63 um, Sigma(Z) 204.11
// um: a pixel of min / 4 = 51.03 -> 51 um, 4 Sigma = 816.4 um -> 17 pixels
// on either side, 35 points; one refinement: 40.8 -> 40 um, 1020.5 um -> 26,
// 53 points. The horizontal line: xi / 4 = 6.939 -> 6.9 um, 1019.5 um -> 148,
// 297 points. Each holds more than 99.99 % of its axis.
TEST(MeshFootprint, AutoMeshHoldsTheBeam) {
    korvu::Inputs in = korvu::ebsLikeInputs();
    const korvu::BeamFootprint f = footprintOf(in);
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const struct {
        korvu::Plane plane;
        int level;
        int meshX;
        double pixelX;
        int meshY;
        double pixelY;
    } cases[] = {
        {korvu::Plane::Vertical, 0, 0, 0.0, 35, 51.0},
        {korvu::Plane::Vertical, 1, 0, 0.0, 53, 40.0},
        {korvu::Plane::Horizontal, 0, 297, 6.9, 0, 0.0},
        {korvu::Plane::Map, 0, 297, 6.9, 35, 51.0},
    };
    for (const auto& c : cases) {
        korvu::ObserverInputs o = in.observer;
        o.plane = c.plane;
        korvu::autoModeMesh(f, c.level, o);
        EXPECT_EQ(o.meshX, c.meshX);
        EXPECT_NEAR(o.pixelX, c.pixelX, 1e-12);
        EXPECT_EQ(o.meshY, c.meshY);
        EXPECT_NEAR(o.pixelY, c.pixelY, 1e-12);
        const korvu::MeshCoverage coverage = korvu::meshCoverage(korvu::modeMesh(o, d), f);
        for (int a = 0; a < 2; ++a) {
            if (!coverage.along[a]) continue;
            EXPECT_GT(coverage.share[a], 0.9999);
            EXPECT_LE(coverage.pixelOverWidth[a], 0.25);
        }
        EXPECT_TRUE(korvu::meshWarnings(coverage, f, "--mesh auto").empty());
    }
}

// A run with --mesh auto (the EBS-like vertical line, 4000 particles): the
// meshes are refined until eta0 changes by less than the tolerance, the last
// one holds the beam and nothing warns; the inputs' mesh of 16 x 1 um warns.
TEST(MeshFootprint, AutoRunStopsAndHoldsTheBeam) {
    korvu::RunRequest request;
    request.inputs = korvu::ebsLikeInputs();
    request.inputs.beam.nmc = 4000;
    request.inputs.observer.plane = korvu::Plane::Vertical;
    request.inputs.observer.meshSize = 16;
    request.kind = korvu::RunKind::Modes;
    request.beam = korvu::BeamSource::fromSeed(1700000000);
    request.modes = 4;
    const korvu::RunResult window = korvu::run(request);
    ASSERT_EQ(window.meshWarnings.size(), 1u);
    EXPECT_EQ(window.meshWarnings[0].rfind("the mesh holds 3.", 0), 0u) << window.meshWarnings[0];
    EXPECT_EQ(window.warnings, window.meshWarnings);
    request.mesh = korvu::RunRequest::Mesh::Auto;
    request.tolerance = 1e-3;
    const korvu::RunResult r = korvu::run(request);
    EXPECT_TRUE(r.meshConverged);
    EXPECT_GE(r.meshesTried, 2);
    EXPECT_LT(r.meshesTried, korvu::kAutoMeshLevels);
    EXPECT_TRUE(r.meshWarnings.empty());
    EXPECT_GE(r.coverage.share[1], 0.99);
    EXPECT_EQ(r.modeMesh->points(), r.inputs.observer.meshY);
    // The whole line's eta0 lies above the window's: the window of 16 um holds
    // a nearly coherent strip.
    EXPECT_LT(r.modes.coherentFraction(), window.modes.coherentFraction());
}
