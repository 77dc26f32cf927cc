// Coherent modes: the cross-spectral density W of a mesh and its eigenmodes,
// checked against one particle, the trace of W, the Gaussian Schell-model
// spectrum of a wide beam, and the eigenvectors of the map sums.
#include <gtest/gtest.h>

#include <lapacke.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "beam/BeamGenerator.h"
#include "coherence/Coherence.h"
#include "coherence/Modes.h"
#include "common/Error.h"
#include "field/FarField.h"
#include "model/Parameters.h"

namespace {

using Complex = std::complex<double>;

struct ModeRun {
    korvu::Inputs in;
    korvu::DerivedParameters d;
    korvu::FieldBlock field;
    korvu::ModeMesh mesh;
    korvu::PhaseSpace beam;

    ModeRun(const korvu::Inputs& inputs, std::uint32_t seed)
        : in(inputs), d(korvu::deriveParameters(inputs)), field(korvu::fieldBlock(d.hatZ, d.hatC)),
          mesh(korvu::modeMesh(inputs.observer, d)), beam(inputs.beam.nmc) {
        korvu::BeamGenerator(seed, seed + 17u).fill(in.beam, d, beam);
    }
};

korvu::Inputs smallInputs(korvu::Plane plane, int meshSize, int nmc) {
    korvu::Inputs in;
    in.beam.nmc = nmc;
    in.observer.plane = plane;
    in.observer.meshSize = meshSize;
    in.observer.pixelSize = 20.0;
    in.observer.x0 = 15.0;
    in.observer.y0 = -10.0;
    in.observer.lambdaObs = 0.1004;  // slightly detuned
    return in;
}

}  // namespace

// One macro-particle: W = e e^H has one mode, its field; the trace is the sum
// of the intensities of the points.
TEST(Modes, OneParticleIsOneFullyOccupiedMode) {
    for (korvu::Plane plane : {korvu::Plane::Horizontal, korvu::Plane::Map}) {
        ModeRun s(smallInputs(plane, plane == korvu::Plane::Map ? 5 : 9, 1), 99u);
        const int n = s.mesh.points();
        std::vector<Complex> e(n);
        double intensities = 0.0;
        for (int p = 0; p < n; ++p) {
            const korvu::BeamView b = s.beam.hostView();
            double re, im;
            korvu::farFieldElement(s.mesh.thetaX[p], s.mesh.thetaY[p], s.field.hatZ, s.field.halfHatZ,
                                   s.field.halfHatC, b.x[0], b.xAngle[0], b.y[0], b.yAngle[0], b.energy[0], re, im);
            e[p] = Complex(re, im);
            intensities += std::norm(e[p]);
        }
        const korvu::CoherentModes m = korvu::coherentModes(s.beam.hostView(), s.field, s.mesh, 3);
        EXPECT_NEAR(m.trace, intensities, 1e-13 * intensities);
        EXPECT_NEAR(m.coherentFraction(), 1.0, 1e-12);
        EXPECT_NEAR(m.occupations[1], 0.0, 1e-12);
        // The mode is the normalised field, up to its phase.
        Complex overlap = 0.0;
        for (int p = 0; p < n; ++p) overlap += std::conj(m.profiles[p]) * e[p];
        EXPECT_NEAR(std::abs(overlap), std::sqrt(intensities), 1e-12 * std::sqrt(intensities));
    }
}

// W is Hermitian with the intensities on its diagonal; all occupations add up
// to 1; the dense solver and the randomized iteration find the same leading
// modes; one thread and all threads give the same bits.
TEST(Modes, DensityIsHermitianAndTheSpectrumAddsUpToOne) {
    ModeRun s(smallInputs(korvu::Plane::Map, 6, 3000), 5u);
    const int n = s.mesh.points();
    const std::vector<Complex> W = korvu::crossSpectralDensity(s.beam.hostView(), s.field, s.mesh);
    double trace = 0.0;
    for (int p = 0; p < n; ++p) {
        trace += W[p * n + p].real();
        EXPECT_EQ(W[p * n + p].imag(), 0.0) << p;
        for (int q = 0; q < n; ++q)
            EXPECT_EQ(W[p * n + q], std::conj(W[q * n + p])) << p << " " << q;
    }
    const korvu::CoherentModes all = korvu::coherentModes(s.beam.hostView(), s.field, s.mesh, n);
    double sum = 0.0;
    for (double eta : all.occupations) sum += eta;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_NEAR(all.trace, trace, 1e-13 * trace);
    EXPECT_TRUE(std::is_sorted(all.eigenvalues.rbegin(), all.eigenvalues.rend()));

    const korvu::CoherentModes randomized =
        korvu::coherentModes(s.beam.hostView(), s.field, s.mesh, 4, {}, korvu::ModesMethod::Randomized);
    EXPECT_EQ(randomized.method, "randomized");
    EXPECT_NEAR(randomized.trace, trace, 1e-12 * trace);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(randomized.occupations[k], all.occupations[k], 1e-6 * all.occupations[0]) << k;
        Complex overlap = 0.0;
        for (int p = 0; p < n; ++p) overlap += std::conj(randomized.profiles[k * n + p]) * all.profiles[k * n + p];
        EXPECT_NEAR(std::abs(overlap), 1.0, 1e-4) << k;
    }

    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const korvu::CoherentModes one = korvu::coherentModes(s.beam.hostView(), s.field, s.mesh, 4);
    const korvu::CoherentModes oneRandomized =
        korvu::coherentModes(s.beam.hostView(), s.field, s.mesh, 4, {}, korvu::ModesMethod::Randomized);
    omp_set_num_threads(threads);
    const korvu::CoherentModes many = korvu::coherentModes(s.beam.hostView(), s.field, s.mesh, 4);
    EXPECT_EQ(std::memcmp(one.eigenvalues.data(), many.eigenvalues.data(), 4 * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(one.profiles.data(), many.profiles.data(), one.profiles.size() * sizeof(Complex)), 0);
    EXPECT_EQ(std::memcmp(oneRandomized.profiles.data(), randomized.profiles.data(),
                          one.profiles.size() * sizeof(Complex)),
              0);
}

// The modes of a line are the eigenvectors of the line grid's sums of a
// map (PLANE HOR with X0 = Y0: every point of the line with every other).
TEST(Modes, LineModesAreTheEigenvectorsOfTheMapSums) {
    korvu::Inputs in = smallInputs(korvu::Plane::Horizontal, 24, 4000);
    in.observer.x0 = 0.0;  // the line (d_k, Y0), as the map's line grid places it
    ModeRun s(in, 11u);
    const int n = s.mesh.points();
    korvu::PairMesh map = korvu::pairMesh(in.observer, s.d);
    map.x0 = map.y0 = in.observer.y0 / (in.observer.z * s.d.scalingAngular);
    const korvu::CoherenceSums sums = korvu::coherenceMap(s.beam.deviceView(), s.field, map);
    std::vector<Complex> W(sums.cross);
    std::vector<double> w(n);
    ASSERT_EQ(LAPACKE_zheev(LAPACK_ROW_MAJOR, 'V', 'L', n, reinterpret_cast<lapack_complex_double*>(W.data()), n,
                            w.data()),
              0);
    const korvu::CoherentModes m = korvu::coherentModes(s.beam.hostView(), s.field, s.mesh, 5);
    for (int k = 0; k < 5; ++k) {
        const int column = n - 1 - k;  // zheev: ascending
        EXPECT_NEAR(m.eigenvalues[k], w[column], 1e-10 * w[n - 1]) << k;
        Complex overlap = 0.0;
        for (int p = 0; p < n; ++p) overlap += std::conj(W[p * n + column]) * m.profiles[k * n + p];
        EXPECT_NEAR(std::abs(overlap), 1.0, 1e-8) << k;
    }
}

// A beam whose size and divergence are a few times the single electron's is
// close to a Gaussian Schell-model source: with the rms intensity width sigma
// and the rms coherence width xi on the line, zeta = (4 sigma^2/xi^2 + 1)^-1/2,
// eta_0 = 2 zeta / (1 + zeta) and eta_k / eta_0 = q^k with q = 1 - eta_0.
TEST(Modes, WideBeamFollowsTheGaussianSchellModel) {
    korvu::Inputs in;
    in.beam = korvu::ElectronBeamInputs{4.0, 20.0, 1.0, 1.0, 0.0, 40000};
    in.observer.plane = korvu::Plane::Horizontal;
    in.observer.meshSize = 241;
    in.observer.pixelSize = 20.0;  // the line holds +-3.5 sigma and resolves xi (about 60 um)
    ModeRun s(in, 2024u);
    const int n = s.mesh.points();
    const std::vector<Complex> W = korvu::crossSpectralDensity(s.beam.hostView(), s.field, s.mesh);
    // sigma from the intensity profile, xi from |mu| between the centre and
    // each point (slope of log |mu| against the squared separation, |mu| > 0.2).
    double i0 = 0.0, i2 = 0.0;
    for (int p = 0; p < n; ++p) {
        i0 += W[p * n + p].real();
        i2 += W[p * n + p].real() * s.mesh.x[p] * s.mesh.x[p];
    }
    const double sigma = std::sqrt(i2 / i0);
    const int c = n / 2;
    double sxx = 0.0, sxy = 0.0;
    for (int p = 0; p < n; ++p) {
        const double mu = std::abs(W[c * n + p]) / std::sqrt(W[c * n + c].real() * W[p * n + p].real());
        const double d2 = std::pow(s.mesh.x[p] - s.mesh.x[c], 2);
        if (mu < 0.2 || p == c) continue;
        sxx += d2 * d2;
        sxy += d2 * std::log(mu);
    }
    const double xi = std::sqrt(-0.5 * sxx / sxy);
    const double zeta = 1.0 / std::sqrt(4.0 * sigma * sigma / (xi * xi) + 1.0);
    const double eta0 = 2.0 * zeta / (1.0 + zeta), q = 1.0 - eta0;
    const korvu::CoherentModes m = korvu::coherentModes(s.beam.hostView(), s.field, s.mesh, 6);
    EXPECT_NEAR(m.coherentFraction(), eta0, 0.03 * eta0) << "sigma " << sigma << " xi " << xi;
    for (int k = 1; k < 6; ++k)
        EXPECT_NEAR(m.occupations[k] / m.occupations[0], std::pow(q, k), 0.03 * std::pow(q, k)) << k;
}

TEST(Modes, Refusals) {
    ModeRun s(smallInputs(korvu::Plane::Vertical, 8, 10), 1u);
    auto message = [&](int count, korvu::BeamView beam) {
        try {
            korvu::coherentModes(beam, s.field, s.mesh, count);
        } catch (const korvu::Error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(message(0, s.beam.hostView()), "Invalid variable MODES");
    EXPECT_EQ(message(9, s.beam.hostView()), "Invalid variable MODES");
    EXPECT_EQ(message(3, korvu::BeamView{}), "Invalid variable NMC");
    korvu::ObserverInputs big = s.in.observer;
    big.plane = korvu::Plane::Map;
    big.meshSize = 46341;  // 2^31 + 88 points
    EXPECT_THROW(korvu::modeMesh(big, s.d), korvu::Error);
    const auto stop = [](long long, long long) { return false; };
    EXPECT_THROW(korvu::coherentModes(s.beam.hostView(), s.field, s.mesh, 3, stop), korvu::Error);
}
