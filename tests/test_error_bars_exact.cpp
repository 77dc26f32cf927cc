// The error bars on slice sums whose answer is known by hand, and on real
// beams: the delete-one-slice jackknife of |mu| where |mu| is linear in the
// slices' cross sums (its variance is then the plain standard error of a
// mean), the intensity errors of a sum of slices, the mirror symmetry of a
// centred cut's errors, and the coverage of the intensity errors over many
// independent beams.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "beam/BeamGenerator.h"
#include "coherence/Coherence.h"
#include "coherence/ErrorBars.h"
#include "coherence/Quadrature.h"
#include "model/Parameters.h"

namespace {

constexpr int B = korvu::kBeamSlices;

}  // namespace

// Every slice with intensities a and b and a cross sum c_b e^{i phi}, with
// c_b = c0 + step * b: without slice b, |mu| = (C - c_b) / ((B - 1) sqrt(ab)),
// linear in c_b, so the jackknife's variance is that of the mean of the c_b
// over ab: step^2 (B^2 - 1) / 12 / (B (B - 1)) / (ab), i.e. the error
// step sqrt((B + 1) / 12) / sqrt(ab). The intensity sums of slices s_b =
// s0 + t b have the error of a sum of B batches, sqrt(B) times their standard
// deviation: t sqrt(B^2 (B + 1) / 12).
TEST(ErrorBarsByHand, JackknifeOfALinearStatistic) {
    struct Case {
        double a, b, phase, c0, step;
    };
    const Case cases[] = {
        {1.0, 1.0, 0.0, 0.5, 0.01},
        {2.0, 0.5, 1.1, 0.3, 0.004},
        {4.0, 1.0, -2.5, 0.9, 0.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        std::vector<korvu::CoherenceSums> slices(B);
        for (int s = 0; s < B; ++s) {
            slices[s].resize(1, 2);
            // pair 0: constant intensities, linear cross; pair 1: linear intensities.
            slices[s].cross[0] = std::polar(c.c0 + c.step * s, c.phase);
            slices[s].intensity1[0] = c.a;
            slices[s].intensity2[0] = c.b;
            slices[s].cross[1] = 0.1 * std::sqrt(c.a * c.b);
            slices[s].intensity1[1] = c.a + c.step * s;
            slices[s].intensity2[1] = c.b - 0.5 * c.step * s;
        }
        const korvu::CoherenceErrors errors = korvu::errorsFromSlices(slices, 1000);
        const double muError = c.step * std::sqrt((B + 1) / 12.0) / std::sqrt(c.a * c.b);
        EXPECT_NEAR(errors.mu[0], muError, 1e-12 * muError);
        EXPECT_EQ(errors.intensity1[0], 0.0);
        EXPECT_EQ(errors.intensity2[0], 0.0);
        const double sumError = c.step * std::sqrt(B * B * (B + 1) / 12.0);
        EXPECT_NEAR(errors.intensity1[1], sumError, 1e-12 * sumError);
        EXPECT_NEAR(errors.intensity2[1], 0.5 * sumError, 1e-12 * sumError);
    }
}

// A centred cut off the axis: pair 2h - i is pair i with its points swapped,
// so its errors are pair i's with the two intensities exchanged, while the
// intensities of the two points differ.
TEST(ErrorBarsOfABeam, MirrorSymmetryOfACentredCut) {
    for (korvu::Plane plane : {korvu::Plane::Horizontal, korvu::Plane::Vertical}) {
        korvu::Inputs in;
        in.beam.nmc = 4000;
        in.observer.plane = plane;
        in.observer.meshSize = 15;
        in.observer.pixelSize = 6.0;
        in.observer.x0 = 40.0;
        in.observer.y0 = -30.0;
        const korvu::DerivedParameters d = korvu::deriveParameters(in);
        const korvu::PairMesh mesh = korvu::pairMesh(in.observer, d);
        korvu::PhaseSpace beam(in.beam.nmc);
        korvu::BeamGenerator(777u, 776u).fill(in.beam, d, beam);
        const korvu::CoherenceErrors err =
            korvu::coherenceErrors(beam.deviceView(), korvu::fieldBlock(d.hatZ, d.hatC), mesh, false);
        const int n = in.observer.meshSize, h = n / 2;
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            // Equal up to the rounding of sums formed apart (the per-pair steps
            // form each pair's own; the engine mirrors one).
            EXPECT_NEAR(err.intensity1[i], err.intensity2[2 * h - i], 1e-12 * err.intensity1[i]);
            EXPECT_NEAR(err.mu[i], err.mu[2 * h - i], 1e-12 * err.mu[i]);
            if (i != h) {
                EXPECT_GT(std::fabs(err.intensity1[i] - err.intensity2[i]), 1e-6 * err.intensity1[i]);
            }
        }
    }
}

// Over 300 independent beams of 2000 macro-particles, the share of intensity
// sums within one standard error of N times the exact intensity
// (quadrature) is that of a normal distribution, 68 % (+-0.03 for 300 draws).
TEST(ErrorBarsOfABeam, IntensityErrorsAreCalibratedOverManyBeams) {
    korvu::Inputs in;
    in.beam.nmc = 2000;
    in.observer.plane = korvu::Plane::Horizontal;
    in.observer.referencePoint = korvu::ReferencePoint::ObsPoint;
    in.observer.meshSize = 9;
    in.observer.pixelSize = 8.0;
    in.observer.x0 = 20.0;
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const korvu::PairMesh mesh = korvu::pairMesh(in.observer, d);
    const korvu::FieldBlock field = korvu::fieldBlock(d.hatZ, d.hatC);
    const korvu::CoherenceSums exact = korvu::coherenceCutQuadrature(d, mesh);
    int within = 0, total = 0;
    korvu::PhaseSpace beam(in.beam.nmc);
    for (std::uint32_t b = 0; b < 300; ++b) {
        korvu::BeamGenerator(5000u + 11u * b, 123457u + 29u * b).fill(in.beam, d, beam);
        const korvu::CoherenceSums mc = korvu::coherenceCut(beam.deviceView(), field, mesh);
        const korvu::CoherenceErrors err = korvu::coherenceErrors(beam.deviceView(), field, mesh, false);
        // Point 2 of pair i is the i-th point of the line: independent points.
        for (int i = 0; i < in.observer.meshSize; ++i) {
            within += std::fabs(mc.intensity2[i] - in.beam.nmc * exact.intensity2[i]) <= err.intensity2[i];
            ++total;
        }
    }
    const double share = static_cast<double>(within) / total;
    EXPECT_GT(share, 0.60);
    EXPECT_LT(share, 0.76);
}
