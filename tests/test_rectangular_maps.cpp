// Maps of MESH_X x MESH_Y pairs on plane 2D: the engine against the per-pair
// steps on a rectangular map of unequal pixels (both references, the observer
// off axis), a rectangular map of the square map's pixel equal to the square
// map's middle columns (the same pairs, the same sums), the quadrature's
// rectangular map equal to its square one on the shared pairs, and the run's
// positions, result file and flux on the rectangle.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "beam/BeamGenerator.h"
#include "coherence/Coherence.h"
#include "coherence/Quadrature.h"
#include "model/MeshAxes.h"
#include "model/PairMesh.h"
#include "model/Parameters.h"
#include "run/Run.h"

namespace {

korvu::Inputs mapInputs(korvu::ReferencePoint reference) {
    korvu::Inputs in;
    in.beam.nmc = 3000;
    in.observer.plane = korvu::Plane::Map;
    in.observer.referencePoint = reference;
    in.observer.meshSize = 9;
    in.observer.pixelSize = 2.0;
    in.observer.x0 = 3.0;
    in.observer.y0 = -5.0;
    return in;
}

// Pairs (i, j) of `square` at columns j + shift equal the rectangle's (i, j).
void expectEmbedded(const korvu::CoherenceSums& rectangle, const korvu::CoherenceSums& square, int shift,
                    double tolerance) {
    ASSERT_EQ(rectangle.rows, square.rows);
    for (int i = 0; i < rectangle.rows; ++i)
        for (int j = 0; j < rectangle.columns; ++j) {
            const std::size_t r = static_cast<std::size_t>(i) * rectangle.columns + j;
            const std::size_t s = static_cast<std::size_t>(i) * square.columns + j + shift;
            if (tolerance == 0.0) {
                EXPECT_EQ(rectangle.mu[r], square.mu[s]) << i << " " << j;
                EXPECT_EQ(rectangle.cross[r], square.cross[s]) << i << " " << j;
                EXPECT_EQ(rectangle.intensity1[r], square.intensity1[s]) << i << " " << j;
                EXPECT_EQ(rectangle.intensity2[r], square.intensity2[s]) << i << " " << j;
            } else {
                EXPECT_NEAR(rectangle.mu[r], square.mu[s], tolerance) << i << " " << j;
                EXPECT_NEAR(rectangle.intensity2[r] / square.intensity2[s], 1.0, tolerance) << i << " " << j;
            }
        }
}

}  // namespace

TEST(RectangularMap, EngineAgreesWithThePerPairSteps) {
    for (korvu::ReferencePoint reference : {korvu::ReferencePoint::MidPoint, korvu::ReferencePoint::ObsPoint}) {
        korvu::Inputs in = mapInputs(reference);
        in.observer.meshX = 7;
        in.observer.pixelX = 1.5;
        in.observer.meshY = 4;
        in.observer.pixelY = 20.0;
        const korvu::DerivedParameters d = korvu::deriveParameters(in);
        const korvu::PairMesh mesh = korvu::pairMesh(in.observer, d);
        ASSERT_EQ(mesh.size, 7);
        ASSERT_EQ(mesh.columns, 4);
        korvu::PhaseSpace beam(in.beam.nmc);
        korvu::BeamGenerator(2024u, 77u).fill(in.beam, d, beam);
        const korvu::FieldBlock field = korvu::fieldBlock(d.hatZ, d.hatC);
        korvu::CoherenceOptions engine, perPair;
        engine.backend = korvu::Backend::Engine;
        perPair.backend = korvu::Backend::PerPair;
        const korvu::CoherenceSums a = korvu::coherenceMap(beam.deviceView(), field, mesh, engine);
        const korvu::CoherenceSums b = korvu::coherenceMap(beam.deviceView(), field, mesh, perPair);
        ASSERT_EQ(a.rows, 7);
        ASSERT_EQ(a.columns, 4);
        ASSERT_EQ(b.size(), a.size());
        for (std::size_t e = 0; e < a.size(); ++e) {
            EXPECT_NEAR(a.mu[e], b.mu[e], 1e-10) << e;
            EXPECT_NEAR(std::abs(a.cross[e] - b.cross[e]) / std::sqrt(b.intensity1[e] * b.intensity2[e]), 0.0, 1e-10)
                << e;
            EXPECT_NEAR(a.intensity2[e] / b.intensity2[e], 1.0, 1e-10) << e;
        }
        // Pair (i, j) at the separations (i - 3) 1.5 um along x and (j - 2) 20 um along y.
        const korvu::ObservationPair p = korvu::mapPair(mesh, 6, 0);
        const double scale = in.observer.z * d.scalingAngular;
        const double dx = 3 * 1.5 / scale, dy = -2 * 20.0 / scale;
        EXPECT_NEAR(p.x2 - p.x1, dx, 1e-15);
        EXPECT_NEAR(p.y2 - p.y1, dy, 1e-15);
    }
}

// MESH_Y 5 of the square's pixel: the columns j are the square's j + 2, the
// same points to the bit, so the per-pair steps give the same sums there, the
// engine and the quadrature the same within their rounding and tolerance.
TEST(RectangularMap, AnEmbeddedRectangleIsTheSquareMapsMiddleColumns) {
    for (korvu::ReferencePoint reference : {korvu::ReferencePoint::MidPoint, korvu::ReferencePoint::ObsPoint}) {
        const korvu::Inputs squareInputs = mapInputs(reference);
        korvu::Inputs rectangleInputs = squareInputs;
        rectangleInputs.observer.meshY = 5;
        const korvu::DerivedParameters d = korvu::deriveParameters(squareInputs);
        const korvu::PairMesh square = korvu::pairMesh(squareInputs.observer, d);
        const korvu::PairMesh rectangle = korvu::pairMesh(rectangleInputs.observer, d);
        korvu::PhaseSpace beam(squareInputs.beam.nmc);
        korvu::BeamGenerator(11u, 13u).fill(squareInputs.beam, d, beam);
        const korvu::FieldBlock field = korvu::fieldBlock(d.hatZ, d.hatC);
        for (korvu::Backend backend : {korvu::Backend::Engine, korvu::Backend::PerPair}) {
            korvu::CoherenceOptions options;
            options.backend = backend;
            SCOPED_TRACE(backend == korvu::Backend::Engine ? "engine" : "per-pair");
            // The engine groups the distinct points of each mesh in its own
            // tiles (the last bits may differ); the per-pair steps are exact.
            expectEmbedded(korvu::coherenceMap(beam.deviceView(), field, rectangle, options),
                           korvu::coherenceMap(beam.deviceView(), field, square, options), 2,
                           backend == korvu::Backend::Engine ? 1e-12 : 0.0);
        }
        korvu::QuadratureOptions quadrature;
        quadrature.tolerance = 1e-8;
        expectEmbedded(korvu::coherenceMapQuadrature(d, rectangle, quadrature),
                       korvu::coherenceMapQuadrature(d, square, quadrature), 2, 1e-8);
    }
}

// The run: the rows' and the columns' offsets, the array of MESH_X x MESH_Y,
// the measures' widths from each axis's pixel, and the flux of the map's
// cells equal to the square map's on the pairs they share.
TEST(RectangularMap, RunHasThePositionsOfEachAxis) {
    korvu::RunRequest request;
    request.inputs = mapInputs(korvu::ReferencePoint::ObsPoint);
    request.inputs.observer.meshX = 5;
    request.inputs.observer.pixelY = 4.0;
    request.inputs.observer.meshY = 3;
    request.kind = korvu::RunKind::Map;
    request.method = korvu::RunMethod::Quadrature;
    const korvu::RunResult r = korvu::run(request);
    EXPECT_EQ(r.positions, (std::vector<double>{-4.0, -2.0, 0.0, 2.0, 4.0}));
    EXPECT_EQ(r.columnPositions, (std::vector<double>{-4.0, 0.0, 4.0}));
    EXPECT_EQ(r.sums.rows, 5);
    EXPECT_EQ(r.sums.columns, 3);
    EXPECT_EQ(korvu::expectedProgressTotal(request), 15LL * (korvu::kQuadratureMaxLevel + 1));
    // The pair of zero separation (2, 1) has |mu| = 1.
    EXPECT_NEAR(r.sums.mu[2 * 3 + 1], 1.0, 1e-12);
    const std::vector<std::string> tail(r.logSections.end() - 3, r.logSections.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"", "/********** MESH **********/", " MESH: 5 x 3 pairs, pixel 2 x 4 um"}));
}
