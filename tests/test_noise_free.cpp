// Noise-free coherence of Gaussian beams by quadrature, and the error bars of
// Monte Carlo values: the quadrature against Monte Carlo within the error
// bars in every mode, against the Gaussian Schell-model limit of a wide
// source, against a finer rule; the error bars' calibration over many beams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "beam/BeamGenerator.h"
#include "coherence/Coherence.h"
#include "coherence/ErrorBars.h"
#include "coherence/Quadrature.h"
#include "common/Error.h"
#include "model/Parameters.h"

namespace {

struct Mode {
    const char* name;
    korvu::Plane plane;
    korvu::ReferencePoint reference;
    bool map;
    int meshSize;
    double pixelSize, x0, y0;  // um
    double lambdaObs;          // nm; negative: resonant
    double energySpread;
};

const Mode kModes[] = {
    {"VER MID", korvu::Plane::Vertical, korvu::ReferencePoint::MidPoint, false, 17, 8.0, 0, 0, -1, 0.00105},
    {"VER OBS offset", korvu::Plane::Vertical, korvu::ReferencePoint::ObsPoint, false, 16, 6.0, 10, 40, -1, 0.00105},
    {"HOR MID detuned", korvu::Plane::Horizontal, korvu::ReferencePoint::MidPoint, false, 15, 0.4, 0, 0, 0.10045,
     0.00105},
    {"HOR OBS no spread", korvu::Plane::Horizontal, korvu::ReferencePoint::ObsPoint, false, 12, 0.5, 30, -20, -1,
     0.0},
    {"2D MID", korvu::Plane::Map, korvu::ReferencePoint::MidPoint, true, 7, 4.0, 0, 10, -1, 0.00105},
    {"2D OBS detuned", korvu::Plane::Map, korvu::ReferencePoint::ObsPoint, true, 6, 3.0, 5, 0, 0.1006, 0.0},
    {"VER line grid", korvu::Plane::Vertical, korvu::ReferencePoint::MidPoint, true, 6, 10.0, 20, 20, -1, 0.00105},
};

korvu::Inputs inputsOf(const Mode& m, int nmc) {
    korvu::Inputs in;
    in.beam.nmc = nmc;
    in.beam.energySpread = m.energySpread;
    in.observer.plane = m.plane;
    in.observer.referencePoint = m.reference;
    in.observer.meshSize = m.meshSize;
    in.observer.pixelSize = m.pixelSize;
    in.observer.x0 = m.x0;
    in.observer.y0 = m.y0;
    in.observer.lambdaObs = m.lambdaObs;
    return in;
}

korvu::CoherenceSums quadrature(const korvu::Inputs& in, const korvu::DerivedParameters& d, bool map,
                                double tolerance = 1e-6, int extraLevels = 0) {
    korvu::QuadratureOptions options;
    options.tolerance = tolerance;
    options.extraLevels = extraLevels;
    const korvu::PairMesh mesh = korvu::pairMesh(in.observer, d);
    return map ? korvu::coherenceMapQuadrature(d, mesh, options) : korvu::coherenceCutQuadrature(d, mesh, options);
}

}  // namespace

// 2 * 10^5 macro-particles: every Monte Carlo value within four of its
// standard errors (or 10^-3) of the quadrature; the intensity sums within
// four of theirs.
TEST(Quadrature, AgreesWithMonteCarloWithinTheErrorBarsInEveryMode) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        const korvu::Inputs in = inputsOf(m, 200000);
        const korvu::DerivedParameters d = korvu::deriveParameters(in);
        const korvu::PairMesh mesh = korvu::pairMesh(in.observer, d);
        korvu::PhaseSpace beam(in.beam.nmc);
        korvu::BeamGenerator(20240601u, 20240600u).fill(in.beam, d, beam);
        const korvu::FieldBlock field = korvu::fieldBlock(d.hatZ, d.hatC);
        const korvu::CoherenceSums mc = m.map ? korvu::coherenceMap(beam.deviceView(), field, mesh)
                                              : korvu::coherenceCut(beam.deviceView(), field, mesh);
        const korvu::CoherenceErrors err = korvu::coherenceErrors(beam.deviceView(), field, mesh, m.map);
        const korvu::CoherenceSums exact = quadrature(in, d, m.map);
        ASSERT_EQ(mc.size(), exact.size());
        for (std::size_t e = 0; e < mc.size(); ++e) {
            EXPECT_LE(std::fabs(mc.mu[e] - exact.mu[e]), std::max(4.0 * err.mu[e], 1e-3))
                << "pair " << e << ": " << mc.mu[e] << " vs " << exact.mu[e] << " +- " << err.mu[e];
            EXPECT_LE(std::fabs(mc.intensity1[e] - in.beam.nmc * exact.intensity1[e]), 4.0 * err.intensity1[e])
                << "pair " << e;
        }
    }
}

// A source much wider than the single electron's size, a divergence much
// larger than its own and no energy spread: the cut of centred pairs falls
// off as the Gaussian Schell-model source predicts, exp(-s2 d^2 / 2) with
// s2 = hatN hatD / (hatN / hatZ^2 + hatD), the variance of the position given
// the effective angle (the single electron's own line width narrows it by
// about 10^-3 of its exponent).
TEST(Quadrature, WideSourceFollowsTheGaussianSchellModelLimit) {
    korvu::Inputs in;
    in.beam.energySpread = 0.0;
    in.observer.plane = korvu::Plane::Horizontal;
    in.observer.meshSize = 41;
    in.observer.pixelSize = 0.2;  // |mu| from 1 down to about 0.2
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const korvu::CoherenceSums q = quadrature(in, d, false, 1e-9);
    const double V = d.hatNx / (d.hatZ * d.hatZ) + d.hatDx, s2 = d.hatNx * d.hatDx / V;
    const korvu::PairMesh mesh = korvu::pairMesh(in.observer, d);
    for (int i = 0; i < in.observer.meshSize; ++i) {
        const double delta = korvu::separation(mesh, i);
        EXPECT_NEAR(q.mu[i], std::exp(-0.5 * s2 * delta * delta), 5e-4) << i;
    }
}

// Rules refined twice more (16 times the nodes) move no value by more than
// the tolerance.
TEST(Quadrature, FinerRulesChangeTheResultByLessThanTheTolerance) {
    for (const Mode& m : {kModes[0], kModes[2], kModes[5]}) {
        SCOPED_TRACE(m.name);
        const korvu::Inputs in = inputsOf(m, 1);
        const korvu::DerivedParameters d = korvu::deriveParameters(in);
        const korvu::CoherenceSums coarse = quadrature(in, d, m.map, 1e-6);
        const korvu::CoherenceSums fine = quadrature(in, d, m.map, 1e-6, 2);
        for (std::size_t e = 0; e < coarse.size(); ++e) {
            EXPECT_NEAR(coarse.mu[e], fine.mu[e], 1e-6) << e;
            EXPECT_NEAR(coarse.intensity1[e], fine.intensity1[e], 1e-6 * fine.intensity1[e]) << e;
        }
    }
}

TEST(Quadrature, Refusals) {
    korvu::Inputs in;
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    korvu::PairMesh mesh = korvu::pairMesh(in.observer, d);
    auto message = [&](const korvu::PairMesh& m, double tolerance, bool map) {
        korvu::QuadratureOptions o;
        o.tolerance = tolerance;
        try {
            map ? korvu::coherenceMapQuadrature(d, m, o) : korvu::coherenceCutQuadrature(d, m, o);
        } catch (const korvu::Error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(message(mesh, 0.0, false), "Invalid variable TOLERANCE");
    EXPECT_EQ(message(mesh, -1e-6, true), "Invalid variable TOLERANCE");
    korvu::PairMesh map = mesh;
    map.plane = korvu::Plane::Map;
    EXPECT_EQ(message(map, 1e-6, false), "Invalid variable PLANE for function coherence1D");
    map.size = 0;
    EXPECT_EQ(message(map, 1e-6, true), "Invalid variable MESH_SIZE");
}

// Over 200 independent beams of 10^4 macro-particles, the share of Monte
// Carlo values within one standard error of the exact value is that of a
// normal distribution, 68 % (the pairs of one beam move together, so the
// share is as uncertain as 200 draws: +-0.03).
TEST(ErrorBars, AreCalibratedOverManyBeams) {
    const Mode m = kModes[0];
    const korvu::Inputs in = inputsOf(m, 10000);
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const korvu::PairMesh mesh = korvu::pairMesh(in.observer, d);
    const korvu::FieldBlock field = korvu::fieldBlock(d.hatZ, d.hatC);
    const korvu::CoherenceSums exact = quadrature(in, d, false);
    int within = 0, total = 0;
    korvu::PhaseSpace beam(in.beam.nmc);
    for (std::uint32_t b = 0; b < 200; ++b) {
        korvu::BeamGenerator(1000u + 7u * b, 99999u + 13u * b).fill(in.beam, d, beam);
        const korvu::CoherenceSums mc = korvu::coherenceCut(beam.deviceView(), field, mesh);
        const korvu::CoherenceErrors err = korvu::coherenceErrors(beam.deviceView(), field, mesh, false);
        for (int i = 0; i < m.meshSize; ++i) {
            if (i == m.meshSize / 2) continue;  // zero separation: exactly 1
            within += std::fabs(mc.mu[i] - exact.mu[i]) <= err.mu[i];
            ++total;
        }
    }
    const double share = static_cast<double>(within) / total;
    EXPECT_GT(share, 0.60);
    EXPECT_LT(share, 0.76);
}
