// The host engine against the per-pair steps at the sizes of real runs, where
// its work is cut into blocks that small cases never reach: a cut of 70
// points (two blocks of row pairs of 64) over 4 * 10^5 particles (12 500 per
// beam slice: several particle blocks of 32 tiles of 128 each); a 51 x 51 and
// a 50 x 50 map (row blocks of 24, column tables taken 24 at a time, the
// centred map's mirrored columns); the HOR/VER line grids of 40 points (two
// point blocks of line 1) over 4 * 10^5 particles (several particle blocks of
// 12 tiles of 512 per slice). Every pair's |mu| and complex sums within
// 1e-10 of the per-pair steps; for the line grids, whose 1600 pairs over so
// many particles take the per-pair steps half a minute, of the plain sums of
// the field elements over the particles (fields of the 80 points once per
// particle, every product added). The planar field model at the same block
// boundaries (its per-pair steps cost more: fewer particles where the
// boundaries allow).
#include <algorithm>
#include <cmath>
#include <complex>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "beam/BeamGenerator.h"
#include "coherence/Coherence.h"
#include "model/PairMesh.h"
#include "field/FarField.h"
#include "field/FieldBlock.h"
#include "field/PlanarFactor.h"
#include "model/Parameters.h"
#include "support/TestSupport.h"

namespace {

struct Case {
    const char* name;
    korvu::Plane plane;
    korvu::ReferencePoint reference;
    bool map;
    int meshSize;
    double x0, y0;  // um
    int nmc;
    bool planar = false;  // the planar field model, else the sinc one
};

const Case kCases[] = {
    {"cut HOR MID 70", korvu::Plane::Horizontal, korvu::ReferencePoint::MidPoint, false, 70, 12, -8, 400000},
    {"cut VER OBS 71", korvu::Plane::Vertical, korvu::ReferencePoint::ObsPoint, false, 71, -5, 20, 400000},
    {"map MID 51", korvu::Plane::Map, korvu::ReferencePoint::MidPoint, true, 51, 10, -15, 20000},
    {"map MID 50", korvu::Plane::Map, korvu::ReferencePoint::MidPoint, true, 50, 0, 0, 20000},
    {"map OBS 51", korvu::Plane::Map, korvu::ReferencePoint::ObsPoint, true, 51, -20, 5, 20000},
    {"HOR one line 40", korvu::Plane::Horizontal, korvu::ReferencePoint::MidPoint, true, 40, 15, 15, 400000},
    {"VER two lines 40", korvu::Plane::Vertical, korvu::ReferencePoint::ObsPoint, true, 40, -10, 25, 400000},
    // 9 375 particles per slice: two particle blocks of a cut.
    {"planar cut HOR MID 70", korvu::Plane::Horizontal, korvu::ReferencePoint::MidPoint, false, 70, 12, -8, 300000,
     true},
    {"planar cut VER OBS 71", korvu::Plane::Vertical, korvu::ReferencePoint::ObsPoint, false, 71, -5, 20, 300000,
     true},
    {"planar map MID 51", korvu::Plane::Map, korvu::ReferencePoint::MidPoint, true, 51, 10, -15, 8000, true},
    {"planar map MID 50", korvu::Plane::Map, korvu::ReferencePoint::MidPoint, true, 50, 0, 0, 8000, true},
    {"planar map OBS 51", korvu::Plane::Map, korvu::ReferencePoint::ObsPoint, true, 51, -20, 5, 8000, true},
    {"planar HOR one line 40", korvu::Plane::Horizontal, korvu::ReferencePoint::MidPoint, true, 40, 15, 15, 400000,
     true},
    {"planar VER two lines 40", korvu::Plane::Vertical, korvu::ReferencePoint::ObsPoint, true, 40, -10, 25, 100000,
     true},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

bool isLineGrid(const Case& c) { return c.map && c.plane != korvu::Plane::Map; }

// The line grid's sums added plainly: pair (i, j) is point i of line 1 with
// point j of line 2; the cross sum is sum E(point 1) conj(E(point 2)).
korvu::CoherenceSums directLineSums(const korvu::PhaseSpace& beam, const korvu::FieldBlock& field,
                                    const korvu::PairMesh& mesh) {
    const int n = mesh.size;
    std::vector<korvu::ObservationPair> line1(n), line2(n);
    for (int i = 0; i < n; ++i) {
        line1[i] = korvu::mapPair(mesh, i, 0);
        line2[i] = korvu::mapPair(mesh, 0, i);
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const korvu::ObservationPair p = korvu::mapPair(mesh, i, j);
            EXPECT_TRUE(p.x1 == line1[i].x1 && p.y1 == line1[i].y1 && p.x2 == line2[j].x2 && p.y2 == line2[j].y2)
                << "pair " << i << " " << j << " is not point i of line 1 with point j of line 2";
        }
    const korvu::BeamView b = beam.hostView();
    constexpr int kBlock = 512;
    std::vector<std::complex<double>> cross(static_cast<std::size_t>(n) * n);
    std::vector<double> intensity1(n), intensity2(n);
    std::vector<std::complex<double>> f1(static_cast<std::size_t>(n) * kBlock), f2(f1.size());
    // The field functor of the block's model, its table made for the beam and the mesh.
    const korvu::PlanarUndulator* undulator = nullptr;
    if (const auto* planar = std::get_if<korvu::FieldModelOf<korvu::PlanarField>>(&field.model))
        undulator = &planar->parameters;
    korvu::RelativeAngleReach reach;
    const double theta = std::max(std::fabs(mesh.x0), std::fabs(mesh.y0)) + (mesh.half + 1.0) * std::fabs(mesh.delta);
    korvu::widenReach(reach, b.x, b.xAngle, b.y, b.yAngle, b.count, field.hatZ, theta, theta);
    const korvu::PlanarFactorTable table(undulator != nullptr ? *undulator : korvu::PlanarUndulator{1.0, 1, 1e-2},
                                         undulator != nullptr ? reach : korvu::RelativeAngleReach{});
    auto element = [&](double tx, double ty, int k) {
        double re, im;
        if (undulator != nullptr)
            korvu::planarFieldElement(tx, ty, field.hatZ, field.halfHatZ, field.halfHatC, b.x[k], b.xAngle[k], b.y[k],
                                      b.yAngle[k], b.energy[k], table.view(), re, im);
        else
            korvu::farFieldElement(tx, ty, field.hatZ, field.halfHatZ, field.halfHatC, b.x[k], b.xAngle[k], b.y[k],
                                   b.yAngle[k], b.energy[k], re, im);
        return std::complex<double>(re, im);
    };
    for (int first = 0; first < b.count; first += kBlock) {
        const int count = std::min(kBlock, b.count - first);
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < count; ++k) {
                f1[static_cast<std::size_t>(i) * kBlock + k] = element(line1[i].x1, line1[i].y1, first + k);
                f2[static_cast<std::size_t>(i) * kBlock + k] = element(line2[i].x2, line2[i].y2, first + k);
            }
#pragma omp parallel for schedule(static)
        for (int i = 0; i < n; ++i) {
            const std::complex<double>* a = f1.data() + static_cast<std::size_t>(i) * kBlock;
            for (int k = 0; k < count; ++k) intensity1[i] += std::norm(a[k]);
            for (int j = 0; j < n; ++j) {
                const std::complex<double>* c = f2.data() + static_cast<std::size_t>(j) * kBlock;
                std::complex<double> sum = 0.0;
                for (int k = 0; k < count; ++k) sum += a[k] * std::conj(c[k]);
                cross[static_cast<std::size_t>(i) * n + j] += sum;
            }
            const std::complex<double>* c = f2.data() + static_cast<std::size_t>(i) * kBlock;
            for (int k = 0; k < count; ++k) intensity2[i] += std::norm(c[k]);
        }
    }
    korvu::CoherenceSums out;
    out.resize(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const std::size_t e = static_cast<std::size_t>(i) * n + j;
            out.cross[e] = cross[e];
            out.intensity1[e] = intensity1[i];
            out.intensity2[e] = intensity2[j];
            out.mu[e] = std::abs(cross[e]) / std::sqrt(intensity1[i] * intensity2[j]);
        }
    return out;
}

korvu::CoherenceSums sumsOf(korvu::PhaseSpace& beam, const korvu::FieldBlock& field,
                            const korvu::PairMesh& mesh, bool map, korvu::Backend backend) {
    korvu::CoherenceOptions options;
    options.backend = backend;
    return map ? korvu::coherenceMap(beam.deviceView(), field, mesh, options)
               : korvu::coherenceCut(beam.deviceView(), field, mesh, options);
}

class EngineAtRealSizes : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(EngineAtRealSizes, AgreesWithThePerPairSteps) {
    if (!korvu::engineAvailable()) GTEST_SKIP() << "this CPU does not run the engine";
    const Case& c = GetParam();
    korvu::Inputs in;
    in.beam.nmc = c.nmc;
    in.observer.plane = c.plane;
    in.observer.referencePoint = c.reference;
    in.observer.meshSize = c.meshSize;
    in.observer.pixelSize = 256.0 / c.meshSize;  // the default map's width
    in.observer.x0 = c.x0;
    in.observer.y0 = c.y0;
    in.observer.lambdaObs = 0.1003;  // slightly detuned
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const korvu::PairMesh mesh = korvu::pairMesh(in.observer, d);
    const korvu::FieldBlock field =
        c.planar ? korvu::fieldBlock(d.hatZ, d.hatC, korvu::fieldModel<korvu::PlanarField>(korvu::planarUndulator(in, d)))
                 : korvu::fieldBlock(d.hatZ, d.hatC);
    korvu::PhaseSpace beam(c.nmc);
    korvu::BeamGenerator(424242u, 424241u).fill(in.beam, d, beam);

    const korvu::CoherenceSums reference = isLineGrid(c) ? directLineSums(beam, field, mesh)
                                                         : sumsOf(beam, field, mesh, c.map, korvu::Backend::PerPair);
    const korvu::CoherenceSums engine = sumsOf(beam, field, mesh, c.map, korvu::Backend::Engine);
    ASSERT_EQ(engine.size(), reference.size());
    int reported = 0;
    for (std::size_t e = 0; e < reference.size() && reported < 5; ++e) {
        const double scale = std::max(reference.intensity1[e], reference.intensity2[e]);
        const double d = std::max({std::abs(engine.cross[e] - reference.cross[e]),
                                   std::fabs(engine.intensity1[e] - reference.intensity1[e]),
                                   std::fabs(engine.intensity2[e] - reference.intensity2[e])});
        if (!(d <= 1e-10 * scale) || !(std::fabs(engine.mu[e] - reference.mu[e]) <= 1e-10)) {
            ++reported;
            ADD_FAILURE() << "pair " << e << ": |mu| " << engine.mu[e] << " vs " << reference.mu[e]
                          << ", sums differ by " << d / scale << " of the intensity";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, EngineAtRealSizes, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });
