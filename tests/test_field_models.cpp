// The registry of field models, the field-block kernel (the modes' fields)
// on the host backend, and the engine's refusal of a model that does not
// separate into its per-axis tables.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "beam/PhaseSpace.h"
#include "support/TestSupport.h"
#include "model/PairMesh.h"
#include "common/Error.h"
#include "device/GpuRuntime.h"
#include "device/KORVU_Kernel.h"
#include "field/FarField.h"
#include "field/FieldBlock.h"
#include "field/FieldModel.h"
#include "model/Inputs.h"
#include "model/Parameters.h"
#include "coherence/Coherence.h"

namespace {

using Vec = std::vector<double>;
using korvu::test::ulpDistance;

// Vector and scalar element code differ only through sine and cosine (a few ulp; test_kernels.cpp).
constexpr std::int64_t kMaxUlp = 6;

TEST(FieldModels, TheRegistryNamesEachModelOnce) {
    const korvu::Inputs in;
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    EXPECT_EQ(korvu::fieldModelNames(), (std::vector<std::string>{"sinc", "planar"}));
    EXPECT_EQ(korvu::fieldModelChoices(), "sinc or planar");
    struct Case {
        const char* name;
        bool separable;  // both run in the engine (the planar factor per particle and point, engine/PlanarFactors.h)
        bool isDefault;
    };
    for (const Case& c : {Case{"sinc", true, true}, Case{"planar", true, false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(korvu::isFieldModelName(c.name));
        const korvu::FieldModel model = korvu::fieldModelNamed(c.name, in, d);
        EXPECT_EQ(std::string(korvu::fieldModelName(model)), c.name);
        EXPECT_EQ(korvu::isSeparable(model), c.separable);
        EXPECT_EQ(korvu::isDefaultFieldModel(model), c.isDefault);
    }
    EXPECT_TRUE(korvu::isDefaultFieldModel(korvu::fieldBlock(d.hatZ, d.hatC).model));
    // The planar model takes K, the harmonic and gamma from the inputs.
    const korvu::FieldModel planar = korvu::fieldModelNamed("planar", in, d);
    const korvu::PlanarUndulator& u = std::get<korvu::FieldModelOf<korvu::PlanarField>>(planar).parameters;
    EXPECT_EQ(u.deflection, in.undulator.K);
    EXPECT_EQ(u.harmonic, in.undulator.harmonic);
    EXPECT_FALSE(korvu::isFieldModelName("Sinc"));
    try {
        korvu::fieldModelNamed("gauss", in, d);
        ADD_FAILURE() << "an unknown model was accepted";
    } catch (const korvu::Error& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid field model gauss (sinc or planar)");
    }
}

// The field block of `field` at `points` against the element function, point
// by point; the rows' padding is zero and nothing past the block is written.
template <typename Field, typename Element>
void checkFieldBlock(const Field& field, Element element) {
    const int points = 5, count = 37, rowLength = 40, guard = 6;
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> pos(-2.0, 2.0), ang(-1.0, 1.0), eta(-0.5, 0.5);
    Vec x(count), xAngle(count), y(count), yAngle(count), energy(count);
    for (int k = 0; k < count; ++k) {
        x[k] = pos(gen);
        xAngle[k] = ang(gen);
        y[k] = pos(gen);
        yAngle[k] = ang(gen);
        energy[k] = eta(gen);
    }
    Vec angles = {0.0, 0.0, 0.4, -0.7, -1.1, 0.2, 0.03, 0.9, 2.0, -1.5};
    double parameters[3] = {2.5, 1.25, 0.3};
    const double sentinel = -12345.678;
    Vec fields(2 * (points * rowLength + guard), sentinel);
    KORVU_LAUNCH(computeFieldBlock<Field>, korvu::shapeFor(points * rowLength, 256), field, angles.data(), points,
                 parameters, x.data(), xAngle.data(), y.data(), yAngle.data(), energy.data(), count, fields.data(),
                 rowLength);
    for (int p = 0; p < points; ++p)
        for (int k = 0; k < rowLength; ++k) {
            SCOPED_TRACE(testing::Message() << "point " << p << ", particle " << k);
            const double re = fields[2 * (p * rowLength + k)], im = fields[2 * (p * rowLength + k) + 1];
            if (k >= count) {
                EXPECT_EQ(re, 0.0);
                EXPECT_EQ(im, 0.0);
                continue;
            }
            double wantRe, wantIm;
            element(angles[2 * p], angles[2 * p + 1], parameters, x[k], xAngle[k], y[k], yAngle[k], energy[k], wantRe,
                    wantIm);
            EXPECT_LE(ulpDistance(re, wantRe), kMaxUlp);
            EXPECT_LE(ulpDistance(im, wantIm), kMaxUlp);
        }
    for (std::size_t e = 2 * points * rowLength; e < fields.size(); ++e) EXPECT_EQ(fields[e], sentinel);
}

TEST(FieldBlockKernel, EveryPointAndParticleAsTheElementFunctions) {
    checkFieldBlock(korvu::SincField{}, [](double tx, double ty, const double* p, double x, double xa, double y,
                                           double ya, double e, double& re, double& im) {
        korvu::farFieldElement(tx, ty, p[0], p[1], p[2], x, xa, y, ya, e, re, im);
    });
    const korvu::PlanarFactorTable table(korvu::PlanarUndulator{1.5589204391640006, 7, 1.0},
                                         korvu::RelativeAngleReach{4.0, 4.0});
    const korvu::PlanarFactorTableView view = table.view();
    checkFieldBlock(korvu::PlanarField{view}, [&view](double tx, double ty, const double* p, double x, double xa,
                                                      double y, double ya, double e, double& re, double& im) {
        korvu::planarFieldElement(tx, ty, p[0], p[1], p[2], x, xa, y, ya, e, view, re, im);
    });
}

#ifndef KORVU_CUDA
// A map whose particles reach so far off axis vertically that the planar
// factor's table does not separate into the engine's terms: the engine, when
// asked for, says so; Automatic gives the per-pair steps' bits.
TEST(FieldModels, AMapWhoseFactorDoesNotSeparateRunsOnThePerPairSteps) {
    if (!korvu::engineAvailable()) GTEST_SKIP() << "this CPU does not run the engine";
    korvu::Inputs in;
    in.observer.plane = korvu::Plane::Map;
    in.observer.meshSize = 4;
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    korvu::PhaseSpace beam(8);
    for (int c = 0; c < korvu::kComponents; ++c)
        for (int k = 0; k < 8; ++k) beam.column(c)[k] = 0.0;
    for (int k = 0; k < 8; ++k) {
        beam.column(1)[k] = 15.0 * k;  // x' and y' up to gamma theta 1.7 and 0.9
        beam.column(3)[k] = 8.0 * k;
    }
    const korvu::FieldBlock field = korvu::fieldBlock(d.hatZ, d.hatC, korvu::fieldModelNamed("planar", in, d));
    const korvu::PairMesh mesh = korvu::pairMesh(in.observer, d);
    korvu::CoherenceOptions engine, perPair, automatic;
    engine.backend = korvu::Backend::Engine;
    perPair.backend = korvu::Backend::PerPair;
    try {
        korvu::coherenceMap(beam.deviceView(), field, mesh, engine);
        ADD_FAILURE() << "the engine was not refused";
    } catch (const korvu::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The planar field factor does not separate into the host engine's tables at these angles; it "
                  "runs on the per-pair steps (Backend::PerPair or Automatic)");
    }
    const korvu::CoherenceSums want = korvu::coherenceMap(beam.deviceView(), field, mesh, perPair);
    const korvu::CoherenceSums got = korvu::coherenceMap(beam.deviceView(), field, mesh, automatic);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(0, std::memcmp(got.mu.data(), want.mu.data(), got.size() * sizeof(double)));
}
#endif

}  // namespace
