// The mode mesh's orientation and the modes' phase rule: the 2D mesh is
// i outer along x, j inner along y (checked point by point against the
// documented layout and, with a beam much wider in x than in y, by the
// intensity profile along each axis); each mode has unit norm and its
// largest component real and positive (one particle: the mode is its field
// turned by exactly that rule).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "beam/BeamGenerator.h"
#include "coherence/Modes.h"
#include "field/FarField.h"
#include "model/Parameters.h"

namespace {

using Complex = std::complex<double>;

korvu::Inputs meshInputs(korvu::Plane plane, int meshSize, int nmc) {
    korvu::Inputs in;
    in.beam.nmc = nmc;
    in.beam.sigmaXp = 150.0;  // urad: the far field much wider in x ...
    in.beam.sigmaYp = 3.0;    // ... than in y
    in.beam.sigmaX = 200.0;
    in.beam.sigmaY = 4.0;
    in.observer.plane = plane;
    in.observer.meshSize = meshSize;
    in.observer.pixelSize = 150.0;
    in.observer.x0 = 30.0;
    in.observer.y0 = -20.0;
    return in;
}

Complex element(const korvu::BeamView& b, const korvu::FieldBlock& f, double tx, double ty, int k) {
    double re, im;
    korvu::farFieldElement(tx, ty, f.hatZ, f.halfHatZ, f.halfHatC, b.x[k], b.xAngle[k], b.y[k], b.yAngle[k],
                           b.energy[k], re, im);
    return Complex(re, im);
}

}  // namespace

// Point p = i n + j of the 2D mesh is (X0 + (i - n/2) pixel, Y0 + (j - n/2)
// pixel), its reduced angles those over z scalingAngular; the diagonal of W
// is the intensity summed there.
TEST(ModeMesh, GridIsXOuterYInner) {
    const korvu::Inputs in = meshInputs(korvu::Plane::Map, 9, 3000);
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const korvu::ModeMesh mesh = korvu::modeMesh(in.observer, d);
    const korvu::FieldBlock field = korvu::fieldBlock(d.hatZ, d.hatC);
    korvu::PhaseSpace beam(in.beam.nmc);
    korvu::BeamGenerator(2024u, 2023u).fill(in.beam, d, beam);
    const std::vector<Complex> W = korvu::crossSpectralDensity(beam.hostView(), field, mesh);
    const int n = in.observer.meshSize, h = n / 2, points = n * n;
    ASSERT_EQ(mesh.points(), points);
    const double scale = in.observer.z * d.scalingAngular;
    std::vector<double> intensity(points);
    for (int p = 0; p < points; ++p) {
        const int i = p / n, j = p % n;
        const double x = in.observer.x0 + (i - h) * in.observer.pixelSize;
        const double y = in.observer.y0 + (j - h) * in.observer.pixelSize;
        EXPECT_DOUBLE_EQ(mesh.x[p], x) << p;
        EXPECT_DOUBLE_EQ(mesh.y[p], y) << p;
        EXPECT_NEAR(mesh.thetaX[p], x / scale, 1e-14 * std::fabs(x / scale) + 1e-300) << p;
        EXPECT_NEAR(mesh.thetaY[p], y / scale, 1e-14 * std::fabs(y / scale) + 1e-300) << p;
        double sum = 0.0;
        for (int k = 0; k < in.beam.nmc; ++k) sum += std::norm(element(beam.hostView(), field, x / scale, y / scale, k));
        intensity[p] = sum;
        EXPECT_NEAR(W[static_cast<std::size_t>(p) * points + p].real(), sum, 1e-12 * sum) << p;
    }
    // The profile along x (i, at the middle j) stays flat, the one along y (j,
    // at the middle i) falls to its edges: the beam is far wider in x.
    const double centre = intensity[h * n + h];
    const double alongX = std::min(intensity[0 * n + h], intensity[(n - 1) * n + h]) / centre;
    const double alongY = std::max(intensity[h * n + 0], intensity[h * n + n - 1]) / centre;
    EXPECT_GT(alongX, 0.8);
    EXPECT_LT(alongY, 0.3);
}

// The lines: HOR runs along x at Y0, VER along y at X0, in position and angle.
TEST(ModeMesh, LinesRunAlongTheirAxis) {
    for (korvu::Plane plane : {korvu::Plane::Horizontal, korvu::Plane::Vertical}) {
        const korvu::Inputs in = meshInputs(plane, 6, 1);
        const korvu::DerivedParameters d = korvu::deriveParameters(in);
        const korvu::ModeMesh mesh = korvu::modeMesh(in.observer, d);
        ASSERT_EQ(mesh.points(), 6);
        const double scale = in.observer.z * d.scalingAngular;
        for (int k = 0; k < 6; ++k) {
            const double offset = (k - 3) * in.observer.pixelSize;
            const bool horizontal = plane == korvu::Plane::Horizontal;
            const double x = in.observer.x0 + (horizontal ? offset : 0.0), y = in.observer.y0 + (horizontal ? 0.0 : offset);
            EXPECT_DOUBLE_EQ(mesh.x[k], x) << k;
            EXPECT_DOUBLE_EQ(mesh.y[k], y) << k;
            EXPECT_NEAR(mesh.thetaX[k], x / scale, 1e-14 * std::fabs(x / scale)) << k;
            EXPECT_NEAR(mesh.thetaY[k], y / scale, 1e-14 * std::fabs(y / scale)) << k;
        }
    }
}

// One particle: the only mode is its field e over |e|, turned by
// conj(e_L) / |e_L| where L is the point of the largest |e|.
TEST(ModePhase, OneParticleModeIsItsFieldTurnedToARealLargestComponent) {
    for (korvu::Plane plane : {korvu::Plane::Horizontal, korvu::Plane::Map}) {
        korvu::Inputs in = meshInputs(plane, plane == korvu::Plane::Map ? 6 : 11, 1);
        in.observer.pixelSize = 4.0;
        const korvu::DerivedParameters d = korvu::deriveParameters(in);
        const korvu::ModeMesh mesh = korvu::modeMesh(in.observer, d);
        const korvu::FieldBlock field = korvu::fieldBlock(d.hatZ, d.hatC);
        korvu::PhaseSpace beam(1);
        korvu::BeamGenerator(8u, 3u).fill(in.beam, d, beam);
        const int n = mesh.points();
        std::vector<Complex> e(n);
        double norm = 0.0;
        int largest = 0;
        for (int p = 0; p < n; ++p) {
            e[p] = element(beam.hostView(), field, mesh.thetaX[p], mesh.thetaY[p], 0);
            norm += std::norm(e[p]);
            if (std::abs(e[p]) > std::abs(e[largest])) largest = p;
        }
        ASSERT_GT(std::fabs(e[largest].imag()), 0.1 * std::abs(e[largest]));  // a phase to turn away
        const Complex turn = std::conj(e[largest]) / std::abs(e[largest]) / std::sqrt(norm);
        for (korvu::ModesMethod method : {korvu::ModesMethod::Dense, korvu::ModesMethod::Randomized}) {
            const korvu::CoherentModes m = korvu::coherentModes(beam.hostView(), field, mesh, 1, {}, method);
            for (int p = 0; p < n; ++p)
                EXPECT_LT(std::abs(m.profiles[p] - e[p] * turn), 1e-9) << m.method << " point " << p;
        }
    }
}

// Many particles: every mode kept, by both solvers, has unit norm and its
// largest component real and positive.
TEST(ModePhase, EveryModeHasUnitNormAndARealPositiveLargestComponent) {
    const korvu::Inputs in = meshInputs(korvu::Plane::Map, 7, 2000);
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const korvu::ModeMesh mesh = korvu::modeMesh(in.observer, d);
    const korvu::FieldBlock field = korvu::fieldBlock(d.hatZ, d.hatC);
    korvu::PhaseSpace beam(in.beam.nmc);
    korvu::BeamGenerator(99u, 98u).fill(in.beam, d, beam);
    const int n = mesh.points(), count = 5;
    for (korvu::ModesMethod method : {korvu::ModesMethod::Dense, korvu::ModesMethod::Randomized}) {
        const korvu::CoherentModes m = korvu::coherentModes(beam.hostView(), field, mesh, count, {}, method);
        for (int k = 0; k < count; ++k) {
            const Complex* v = m.profiles.data() + static_cast<std::size_t>(k) * n;
            double norm = 0.0;
            int largest = 0;
            for (int p = 0; p < n; ++p) {
                norm += std::norm(v[p]);
                if (std::abs(v[p]) > std::abs(v[largest])) largest = p;
            }
            EXPECT_NEAR(norm, 1.0, 1e-12) << m.method << " mode " << k;
            EXPECT_GT(v[largest].real(), 0.0) << m.method << " mode " << k;
            EXPECT_LE(std::fabs(v[largest].imag()), 1e-15) << m.method << " mode " << k;
        }
    }
}
