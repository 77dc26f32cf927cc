// The global coherence measures (coherence/GlobalMeasures.h): the counting of
// modes and the rms widths on hand-made data, the summary file's lines, and
// every measure of the modes and of a line map of a beam close to a Gaussian
// Schell-model source against that model's closed forms.
#include <gtest/gtest.h>

#include <lapacke.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <sstream>
#include <vector>

#include "beam/BeamGenerator.h"
#include "coherence/Coherence.h"
#include "coherence/GlobalMeasures.h"
#include "coherence/Modes.h"
#include "io/SummaryFile.h"
#include "model/Parameters.h"
#include "support/TestSupport.h"

namespace {

using Complex = std::complex<double>;

TEST(GlobalMeasures, CountsTheModesHoldingAShare) {
    struct Case {
        std::vector<double> occupations;
        double share;
        int count;
    };
    const std::vector<Case> cases = {
        {{0.5, 0.25, 0.125, 0.0625, 0.03125}, 0.5, 1},   // reached exactly by the first
        {{0.5, 0.25, 0.125, 0.0625, 0.03125}, 0.9, 4},   // 0.875 < 0.9 <= 0.9375
        {{0.5, 0.25, 0.125, 0.0625, 0.03125}, 0.99, -1},  // all five hold 0.96875
        {{0.2, 0.2, 0.2, 0.2, 0.2}, 0.5, 3},
        {{0.2, 0.2, 0.2, 0.2, 0.2}, 0.99, 5},            // 1 within rounding
        {{0.3, 0.1}, 0.5, -1},
        {{}, 0.5, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(korvu::modesHolding(c.occupations, c.share), c.count) << c.occupations.size() << " " << c.share;
}

TEST(GlobalMeasures, RmsWidthsAndTheGaussianSchellRelation) {
    // Weights 1, 2, 1 at -1, 0, 1 (centroid 0, variance 1/2); at 1, 2, 3 the
    // same about the centroid 2, and about 0 the mean square (1 + 8 + 9) / 4.
    EXPECT_NEAR(*korvu::rmsWidth({-1.0, 0.0, 1.0}, {1.0, 2.0, 1.0}, false), std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(*korvu::rmsWidth({1.0, 2.0, 3.0}, {1.0, 2.0, 1.0}, false), std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(*korvu::rmsWidth({1.0, 2.0, 3.0}, {1.0, 2.0, 1.0}, true), std::sqrt(4.5), 1e-15);
    EXPECT_FALSE(korvu::rmsWidth({1.0, 2.0}, {0.0, 0.0}, false).has_value());
    // |mu| 0.5, 1, 0.5 at 2 um: (0.25 + 1 + 0.25) 2 um / sqrt(pi).
    EXPECT_NEAR(*korvu::coherenceWidth({0.5, 1.0, 0.5}, -2.0), 3.0 / std::sqrt(3.141592653589793), 1e-15);
    EXPECT_FALSE(korvu::coherenceWidth({0.0, 0.0}, 1.0).has_value());
    // q = 2: 2 / sqrt(8); q = 0 incoherent, q large coherent.
    EXPECT_NEAR(korvu::gaussianSchellCoherence(2.0, 1.0), 1.0 / std::sqrt(2.0), 1e-15);
    EXPECT_EQ(korvu::gaussianSchellCoherence(0.0, 1.0), 0.0);
    EXPECT_NEAR(korvu::gaussianSchellCoherence(1e6, 1.0), 1.0, 1e-11);
}

TEST(GlobalMeasures, SummaryLines) {
    korvu::GlobalMeasures g;
    g.coherentFraction = 0.25;
    g.modesKept = 10;
    g.modesHolding[0] = 2;
    g.modesHolding[1] = 7;
    g.modesHolding[2] = -1;
    g.degreeOfCoherence = 0.125;
    g.degreeIsLowerBound = true;
    g.intensityRms[1] = 323.4567;
    g.muRms[1] = 82.0;
    g.globalCoherence[1] = 0.12345678;
    const korvu::test::ScopedWorkDir dir;
    korvu::writeSummary("outputSummary.txt", korvu::summaryLines(g));
    EXPECT_EQ(korvu::test::readFile("outputSummary.txt"),
              "coherent_fraction: 0.25\n"
              "modes_kept: 10\n"
              "modes_holding_50_percent: 2\n"
              "modes_holding_90_percent: 7\n"
              "modes_holding_99_percent: -1\n"
              "degree_of_coherence: 0.125\n"
              "degree_of_coherence_lower_bound: 1\n"
              "intensity_rms_y: 323.457 um\n"
              "mu_rms_y: 82 um\n"
              "global_coherence_y: 0.123457\n");
}

// A beam whose size and divergence are a few times the single electron's is
// close to a Gaussian Schell-model source (as in test_modes.cpp): with the
// rms intensity width sigma and the coherence width xi on the line, q = xi /
// sigma, zeta = q / sqrt(4 + q^2) = trace W^2 / (trace W)^2, eta_0 = 2 zeta /
// (1 + zeta), the occupations (1 - k) k^j with k = 1 - eta_0, so that the
// first N modes hold 1 - k^N.
struct GaussianSchellLine {
    korvu::Inputs in;
    korvu::DerivedParameters d;
    korvu::FieldBlock field;
    korvu::ModeMesh mesh;
    mutable korvu::PhaseSpace beam;
    double sigma = 0.0, xi = 0.0;

    GaussianSchellLine() : in(inputs()), d(korvu::deriveParameters(in)), field(korvu::fieldBlock(d.hatZ, d.hatC)),
                           mesh(korvu::modeMesh(in.observer, d)), beam(in.beam.nmc) {
        korvu::BeamGenerator(2024u, 2041u).fill(in.beam, d, beam);
        // sigma from the diagonal of W, xi from a fit of log |mu| between the
        // centre and each point against the squared separation (|mu| > 0.2).
        const int n = mesh.points(), c = mesh.centre();
        const std::vector<Complex> W = korvu::crossSpectralDensity(beam.hostView(), field, mesh);
        double i0 = 0.0, i1 = 0.0, i2 = 0.0, sxx = 0.0, sxy = 0.0;
        for (int p = 0; p < n; ++p) {
            const double intensity = W[p * n + p].real();
            i0 += intensity;
            i1 += intensity * mesh.x[p];
            i2 += intensity * mesh.x[p] * mesh.x[p];
            const double mu = std::abs(W[c * n + p]) / std::sqrt(W[c * n + c].real() * intensity);
            const double d2 = std::pow(mesh.x[p] - mesh.x[c], 2);
            if (mu < 0.2 || p == c) continue;
            sxx += d2 * d2;
            sxy += d2 * std::log(mu);
        }
        sigma = std::sqrt(i2 / i0 - (i1 / i0) * (i1 / i0));
        xi = std::sqrt(-0.5 * sxx / sxy);
    }
    static korvu::Inputs inputs() {
        korvu::Inputs in;
        in.beam = korvu::ElectronBeamInputs{4.0, 20.0, 1.0, 1.0, 0.0, 40000};
        in.observer.plane = korvu::Plane::Horizontal;
        in.observer.meshSize = 241;
        in.observer.pixelSize = 20.0;  // +-3.5 sigma, a third of xi
        return in;
    }
    double zeta() const { return xi / std::sqrt(4.0 * sigma * sigma + xi * xi); }
};

TEST(GlobalMeasures, ModesOfAGaussianSchellLine) {
    const GaussianSchellLine s;
    const double zeta = s.zeta(), eta0 = 2.0 * zeta / (1.0 + zeta), k = 1.0 - eta0;
    const int kept = 60;
    const korvu::CoherentModes modes = korvu::coherentModes(s.beam.hostView(), s.field, s.mesh, kept);
    const korvu::GlobalMeasures g = korvu::modeMeasures(modes, s.mesh);
    const std::string where = "sigma " + std::to_string(s.sigma) + " xi " + std::to_string(s.xi);
    EXPECT_NEAR(*g.coherentFraction, eta0, 0.03 * eta0) << where;
    EXPECT_EQ(g.modesKept, kept);
    // 50 % and 90 % from the geometric occupations; the last per cent lies
    // in the tail of the spectrum, where the sinc field's source is no
    // Gaussian Schell model: 99 % from all eigenvalues of W (LAPACK's zheev).
    for (int i = 0; i < 2; ++i) {
        const int expected = static_cast<int>(std::ceil(std::log(1.0 - korvu::kModeShares[i]) / std::log(k)));
        EXPECT_NEAR(g.modesHolding[i], expected, 1) << korvu::kModeShares[i] << " " << where;
    }
    {
        const int n = s.mesh.points();
        std::vector<Complex> W = korvu::crossSpectralDensity(s.beam.hostView(), s.field, s.mesh);
        std::vector<double> w(n);
        // W is exactly Hermitian, so its lower triangle serves (OpenBLAS 0.3.21's
        // reduction of the upper one reads past its array under the sanitizer).
        ASSERT_EQ(LAPACKE_zheev(LAPACK_ROW_MAJOR, 'N', 'L', n, reinterpret_cast<lapack_complex_double*>(W.data()), n,
                                w.data()),
                  0);
        double trace = 0.0, cumulative = 0.0;
        for (double v : w) trace += v;
        int count = 0;
        while (cumulative < 0.99 * trace) cumulative += w[n - 1 - count++];
        ASSERT_LT(count, kept);
        EXPECT_EQ(g.modesHolding[2], count);
    }
    // The degree of coherence: the spectrum is geometric but its modes hold a
    // little less than the model's (the field's tails), so within 5 %.
    ASSERT_TRUE(g.degreeOfCoherence.has_value());
    EXPECT_FALSE(g.degreeIsLowerBound);
    EXPECT_NEAR(*g.degreeOfCoherence, zeta, 0.05 * zeta) << where;
    // The eigenvalues kept give no more than the whole trace W^2.
    double kept2 = 0.0;
    for (double e : modes.occupations) kept2 += e * e;
    EXPECT_LE(kept2, *g.degreeOfCoherence * (1.0 + 1e-12));
    EXPECT_NEAR(*g.intensityRms[0], s.sigma, 1e-9 * s.sigma);
    EXPECT_NEAR(*g.muRms[0], s.xi, 0.03 * s.xi) << where;
    EXPECT_NEAR(*g.globalCoherence[0], zeta, 0.03 * zeta) << where;
    EXPECT_FALSE(g.intensityRms[1] || g.muRms[1] || g.globalCoherence[1]);

    // The randomized solver: the degree from the kept eigenvalues, a lower
    // bound, here close to the whole since 60 modes hold nearly all.
    const korvu::CoherentModes randomized = korvu::coherentModes(s.beam.hostView(), s.field, s.mesh, kept, {},
                                                                 korvu::ModesMethod::Randomized);
    const korvu::GlobalMeasures r = korvu::modeMeasures(randomized, s.mesh);
    EXPECT_TRUE(r.degreeIsLowerBound);
    EXPECT_LE(*r.degreeOfCoherence, *g.degreeOfCoherence * (1.0 + 1e-9));
    EXPECT_NEAR(*r.degreeOfCoherence, zeta, 0.05 * zeta) << where;
    EXPECT_NEAR(*r.muRms[0], *g.muRms[0], 1e-9 * *g.muRms[0]);
    EXPECT_NEAR(*r.intensityRms[0], *g.intensityRms[0], 1e-9 * *g.intensityRms[0]);

    // Too few modes for a share: -1.
    const korvu::CoherentModes few = korvu::coherentModes(s.beam.hostView(), s.field, s.mesh, 2);
    EXPECT_EQ(korvu::modeMeasures(few, s.mesh).modesHolding[2], -1);
}

TEST(GlobalMeasures, LineMapOfAGaussianSchellLine) {
    // The map of the line with itself (HOR, X0 = Y0) is W on the line, by the
    // map's backend: the same measures as the modes' W, and the closed forms.
    const GaussianSchellLine s;
    const double zeta = s.zeta();
    const korvu::PairMesh mesh = korvu::pairMesh(s.in.observer, s.d);
    const korvu::CoherenceSums sums = korvu::coherenceMap(s.beam.deviceView(), s.field, mesh);
    const korvu::GlobalMeasures g = korvu::mapMeasures(sums, mesh);
    const korvu::GlobalMeasures m =
        korvu::modeMeasures(korvu::coherentModes(s.beam.hostView(), s.field, s.mesh, 1), s.mesh);
    EXPECT_FALSE(g.coherentFraction.has_value());
    EXPECT_EQ(g.modesKept, 0);
    ASSERT_TRUE(g.degreeOfCoherence.has_value());
    EXPECT_NEAR(*g.degreeOfCoherence, *m.degreeOfCoherence, 1e-8 * *m.degreeOfCoherence);
    EXPECT_NEAR(*g.degreeOfCoherence, zeta, 0.05 * zeta);
    EXPECT_NEAR(*g.intensityRms[0], s.sigma, 1e-8 * s.sigma);
    EXPECT_NEAR(*g.muRms[0], *m.muRms[0], 1e-8 * *m.muRms[0]);
    EXPECT_NEAR(*g.globalCoherence[0], zeta, 0.03 * zeta);

    // Two different lines: W between them is no W on a line.
    korvu::ObserverInputs apart = s.in.observer;
    apart.y0 = 100.0;
    const korvu::PairMesh two = korvu::pairMesh(apart, s.d);
    const korvu::GlobalMeasures t = korvu::mapMeasures(korvu::coherenceMap(s.beam.deviceView(), s.field, two), two);
    EXPECT_TRUE(t.intensityRms[0].has_value());
    EXPECT_FALSE(t.degreeOfCoherence || t.muRms[0] || t.globalCoherence[0]);
}

}  // namespace
