// The planar field model: its factor against a direct numerical radiation
// integral of one electron on a planar trajectory, the table against the
// Bessel sums, exactly 1 (and the sinc field's bits) on axis, even in both
// angles, the fall-off of one electron's peak intensity with angle at the
// default undulator, and the per-pair path and the modes against plain loops
// of the element functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "beam/BeamGenerator.h"
#include "beam/PhaseSpace.h"
#include "coherence/Coherence.h"
#include "coherence/Modes.h"
#include "model/PairMesh.h"
#include "common/Error.h"
#include "device/host/KernelSimd.h"
#ifndef KORVU_CUDA
#include "engine/PlanarFactors.h"
#endif
#include "field/FarField.h"
#include "field/PlanarFactor.h"
#include "field/UndulatorFlux.h"
#include "model/Inputs.h"
#include "model/Parameters.h"

namespace {

using Complex = std::complex<double>;
constexpr double kPi = 3.141592653589793;

// The far-field amplitude of the horizontal component of one electron,
// omega |integral over one period of (theta_x - beta_x(t)) e^{i omega (t - n.r(t)/c)} dt|,
// at omega = h omega_1(theta), up to a constant. The trajectory is the exact
// one of a sinusoidal field, beta_x = (K/gamma) cos(k_u z) with
// beta_z = sqrt(beta^2 - beta_x^2), parametrised by s = k_u z over one period
// (units k_u = c = 1): dt/ds = 1/beta_z and d(t - n.r)/ds = (1 - n.beta)/beta_z,
// with 1 - n.beta formed without cancellation. The phase comes from the
// Fourier series of its derivative; the integrand is periodic, so the
// trapezoidal rule on M points is exact to rounding for M above its harmonics.
double directAmplitude(double thetaX, double thetaY, double K, int h, double gamma) {
    constexpr int M = 256;
    std::vector<double> cosine(M), sine(M), s(M), bx(M), bz(M), g(M);
    const double beta2 = 1.0 - 1.0 / (gamma * gamma);
    const double nz = std::sqrt(1.0 - thetaX * thetaX - thetaY * thetaY);
    for (int k = 0; k < M; ++k) {
        s[k] = 2.0 * kPi * k / M;
        cosine[k] = std::cos(s[k]);
        sine[k] = std::sin(s[k]);
        bx[k] = K / gamma * cosine[k];
        bz[k] = std::sqrt(beta2 - bx[k] * bx[k]);
        // 1 - n.beta = (1 - nz^2 bz^2)/(1 + nz bz) - nx bx, 1 - nz^2 bz^2 = 1/gamma^2 + bx^2 + theta^2 bz^2.
        const double oneMinusNzBz =
            (1.0 / (gamma * gamma) + bx[k] * bx[k] + (thetaX * thetaX + thetaY * thetaY) * bz[k] * bz[k]) /
            (1.0 + nz * bz[k]);
        g[k] = (oneMinusNzBz - thetaX * bx[k]) / bz[k];
    }
    // g = c0 + sum_m 2 Re(c_m e^{ims}); F(s) = integral_0^s g.
    std::vector<Complex> c(M / 2);
    for (int m = 0; m < M / 2; ++m) {
        Complex sum = 0.0;
        for (int k = 0; k < M; ++k) sum += g[k] * Complex(cosine[(m * k) % M], -sine[(m * k) % M]);
        c[m] = sum / double(M);
    }
    const double c0 = c[0].real();
    const double omega = h / c0;  // the phase advances by 2 pi h over the period
    Complex integral = 0.0;
    for (int k = 0; k < M; ++k) {
        double F = c0 * s[k];
        for (int m = 1; m < M / 2; ++m) {
            const Complex e(cosine[(m * k) % M] - 1.0, sine[(m * k) % M]);
            F += 2.0 * (c[m] * e / Complex(0.0, m)).real();
        }
        integral += (thetaX - bx[k]) / bz[k] * std::polar(1.0, omega * F);
    }
    // Real by the symmetry of the trajectory about s = 0.
    EXPECT_LT(std::abs(integral.imag()), 1e-9 * std::abs(integral));
    return omega * integral.real() * 2.0 * kPi / M;
}

constexpr double kGamma = 5831.714527050142;
constexpr double kDefaultK = 1.5589204391640006;

// An undulator whose reduced angle is gamma theta itself.
korvu::PlanarUndulator gammaThetaUndulator(double K, int h) { return korvu::PlanarUndulator{K, h, 1.0}; }

korvu::PlanarFactorTable tableUpTo(const korvu::PlanarUndulator& u, double reachX, double reachY) {
    return korvu::PlanarFactorTable(u, korvu::RelativeAngleReach{reachX, reachY});
}

TEST(PlanarFactor, MatchesTheDirectRadiationIntegral) {
    struct Angle {
        double X, Y;  // gamma theta
    };
    const Angle angles[] = {{0.03, 0.0}, {0.1, 0.0}, {0.3, 0.0},   {0.0, 0.1},
                            {0.0, 0.4},  {0.15, 0.2}, {-0.1, 0.05}, {0.6, -0.3}};
    for (double K : {kDefaultK, 0.7}) {
        for (int h : {1, 3, 7}) {
            const korvu::PlanarFactorTable table = tableUpTo(gammaThetaUndulator(K, h), 0.7, 0.5);
            const double onAxis = directAmplitude(0.0, 0.0, K, h, kGamma);
            for (const Angle& a : angles) {
                const double direct = directAmplitude(a.X / kGamma, a.Y / kGamma, K, h, kGamma) / onAxis;
                EXPECT_NEAR(table(a.X, a.Y), direct, 1e-4) << "K " << K << " h " << h << " X " << a.X << " Y " << a.Y;
                EXPECT_NEAR(korvu::planarFactorDirect(a.X, a.Y, K, h), direct, 1e-4);
            }
        }
    }
}

// The interpolated table against the Bessel sums, at the centres of cells
// (where interpolation errs most) and at their nodes.
// The same integral in absolute units: the photons radiated per second into
// a solid angle in a bandwidth, from the energy spectrum of one electron,
// d2I/(dw dOmega) = (e^2 w^2 / 4 pi^2 c) |N x one period's integral|^2
// (Gaussian units), divided by hbar w and times (dw/w) w and I/e, is
// alpha N^2 (dw/w) (I/e) (w |integral|)^2 / (4 pi^2) per rad^2 on axis, in the
// units k_u = c = 1 of directAmplitude (its w t is the phase itself). No
// Bessel function enters it: against the closed form's F_h(K).
TEST(UndulatorFlux, OnAxisFluxDensityIsTheDirectRadiationIntegral) {
    const double gamma = kGamma, current = 0.2;
    const int periods = 92;
    for (double K : {0.6, kDefaultK, 2.4})
        for (int h : {1, 3, 7, 11}) {
            const double w = directAmplitude(0.0, 0.0, K, h, gamma);
            const double perRad2 = korvu::kFineStructure * double(periods) * periods * 1e-3 *
                                   (current / korvu::kElementaryCharge) * (w * w) / (4.0 * kPi * kPi);
            EXPECT_NEAR(korvu::onAxisFluxDensity(gamma, K, periods, h, current) / (perRad2 * 1e-6), 1.0, 1e-6)
                << "K " << K << " h " << h;
        }
}

TEST(PlanarFactor, TableWithinOneMillionthOfTheSums) {
    struct Case {
        double K;
        int h;
        double reachX, reachY;  // gamma theta
    };
    const Case cases[] = {{kDefaultK, 7, 1.7, 0.4}, {0.7, 3, 1.0, 1.0}, {kDefaultK, 1, 2.0, 2.0}, {4.0, 15, 1.0, 0.5}};
    for (const Case& c : cases) {
        const korvu::PlanarFactorTable table = tableUpTo(gammaThetaUndulator(c.K, c.h), c.reachX, c.reachY);
        const double sx = korvu::planarStepX(c.K, c.h), sy = korvu::planarStepY(c.K, c.h);
        double worst = 0.0;
        for (int i = 0; (i + 1) * sx < c.reachX; i += 5)
            for (int j = 0; (j + 1) * sy < c.reachY; j += 3)
                for (double t : {0.0, 0.5}) {
                    const double X = (i + t) * sx, Y = (j + t) * sy;
                    worst = std::max(worst, std::abs(table(X, Y) - korvu::planarFactorDirect(X, Y, c.K, c.h)));
                }
        EXPECT_LE(worst, 1e-6) << "K " << c.K << " h " << c.h;
    }
}

TEST(PlanarFactor, EvenInBothAngles) {
    const korvu::PlanarFactorTable table = tableUpTo(gammaThetaUndulator(kDefaultK, 7), 1.0, 1.0);
    for (double X : {0.0, 0.013, 0.2, 0.77})
        for (double Y : {0.0, 0.05, 0.31}) {
            const double f = table(X, Y);
            EXPECT_EQ(table(-X, Y), f);
            EXPECT_EQ(table(X, -Y), f);
            EXPECT_EQ(table(-X, -Y), f);
            const double direct = directAmplitude(X / kGamma, Y / kGamma, kDefaultK, 7, kGamma);
            EXPECT_NEAR(directAmplitude(-X / kGamma, Y / kGamma, kDefaultK, 7, kGamma), direct, 1e-9);
            EXPECT_NEAR(directAmplitude(X / kGamma, -Y / kGamma, kDefaultK, 7, kGamma), direct, 1e-9);
            EXPECT_NEAR(korvu::planarFactorDirect(-X, Y, kDefaultK, 7), korvu::planarFactorDirect(X, Y, kDefaultK, 7),
                        1e-14);
        }
}

// Beyond the table (and for NaN) the last node's value, read inside the table.
TEST(PlanarFactor, BeyondTheTableHoldsTheLastNode) {
    const korvu::PlanarFactorTable table = tableUpTo(gammaThetaUndulator(kDefaultK, 7), 0.3, 0.2);
    const int stride = table.cellsX() + 4;
    const double last = table.values()[static_cast<std::size_t>(table.cellsY() + 1) * stride + table.cellsX() + 1];
    EXPECT_EQ(table(1e300, -1e300), last);
    EXPECT_EQ(table(std::nan(""), INFINITY), last);
}

// On axis the factor is exactly 1, so the planar field has the sinc field's
// bits; the same through the per-pair path for a beam seen on axis.
TEST(PlanarFactor, OnAxisExactlyTheSincField) {
    const korvu::PlanarFactorTable table = tableUpTo(gammaThetaUndulator(kDefaultK, 7), 0.5, 0.5);
    EXPECT_EQ(table(0.0, 0.0), 1.0);
    EXPECT_EQ(table(-0.0, 0.0), 1.0);
    EXPECT_EQ(korvu::planarFactorDirect(0.0, 0.0, kDefaultK, 7), 1.0);
    const double p0 = 16.61, p1 = p0 / 2.0;
    struct Case {
        double thetaX, thetaY, x, y, energy, p2;
    };
    const Case cases[] = {{0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
                          {0.37, -0.2, 1.3, -0.4, 2.5, 0.0},
                          {-1.1, 0.8, -3.0, 2.2, -7.0, 0.3}};
    for (const Case& c : cases) {
        // The particle's angle is its own direction to the point: relative angle 0.
        const double xAngle = c.thetaX - c.x / p0, yAngle = c.thetaY - c.y / p0;
        double sincRe, sincIm, planarRe, planarIm;
        korvu::farFieldElement(c.thetaX, c.thetaY, p0, p1, c.p2, c.x, xAngle, c.y, yAngle, c.energy, sincRe, sincIm);
        korvu::planarFieldElement(c.thetaX, c.thetaY, p0, p1, c.p2, c.x, xAngle, c.y, yAngle, c.energy, table.view(),
                                  planarRe, planarIm);
        EXPECT_EQ(std::memcmp(&sincRe, &planarRe, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&sincIm, &planarIm, sizeof(double)), 0);
    }
    // 100 particles on the axis, observed at the centre (a cut of one pair).
    const int n = 100;
    korvu::PhaseSpace beam(n);
    for (int c = 0; c < korvu::kComponents; ++c)
        for (int k = 0; k < n; ++k) beam.column(c)[k] = c == 4 ? 0.01 * (k - 50) : 0.0;
    const korvu::PairMesh mesh = korvu::pairMesh(korvu::Plane::Horizontal, korvu::ReferencePoint::MidPoint, 1, 1.0,
                                                 33.0, 2.837, 0.0, 0.0);
    const korvu::FieldBlock sincField = korvu::fieldBlock(p0, 0.0);
    const korvu::FieldBlock planarField =
        korvu::fieldBlock(p0, 0.0, korvu::fieldModel<korvu::PlanarField>({kDefaultK, 7, 0.0165}));
    korvu::CoherenceOptions sinc, planar;
    sinc.backend = korvu::Backend::PerPair;
    const korvu::CoherenceSums a = korvu::coherenceCut(beam.deviceView(), sincField, mesh, sinc);
    const korvu::CoherenceSums b = korvu::coherenceCut(beam.deviceView(), planarField, mesh, planar);
    EXPECT_EQ(std::memcmp(&a.intensity1[0], &b.intensity1[0], sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&a.cross[0], &b.cross[0], sizeof(Complex)), 0);
}

// One electron at the default undulator: its peak intensity over photon
// energy against the observation angle, relative to the axis. The sinc's
// peak is 1 at any angle (nu = 0), so the peak is the factor squared.
TEST(PlanarFactor, DefaultUndulatorFallOffWithAngle) {
    const korvu::Inputs in;
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const korvu::PlanarUndulator u = korvu::planarUndulator(in, d);
    EXPECT_DOUBLE_EQ(u.gammaAngle, kGamma * d.scalingAngular * 1e-6);
    const korvu::PlanarFactorTable table = tableUpTo(u, 30.0 / d.scalingAngular, 30.0 / d.scalingAngular);
    // Peak intensity at angle (ax, ay) in urad: the particle on axis, the detuning where nu = 0.
    auto peak = [&](double ax, double ay) {
        const double tx = ax / d.scalingAngular, ty = ay / d.scalingAngular;
        double re, im;
        korvu::planarFieldElement(tx, ty, d.hatZ, d.hatZ / 2.0, -(tx * tx + ty * ty) / 4.0, 0.0, 0.0, 0.0, 0.0, 0.0,
                                  table.view(), re, im);
        return re * re + im * im;
    };
    struct Point {
        double angle;  // urad
        double intensity;
    };
    const Point horizontal[] = {{2.5, 0.97},  {5.0, 0.885},  {7.5, 0.755}, {10.0, 0.594},
                                {15.0, 0.261}, {17.7, 0.118}, {25.0, 0.020}};
    for (const Point& p : horizontal)
        EXPECT_NEAR(peak(p.angle, 0.0) / p.intensity, 1.0, 0.02) << p.angle << " urad";
    for (double angle = 2.5; angle <= 25.0; angle += 2.5) {
        EXPECT_GE(peak(0.0, angle), 0.91) << angle << " urad";
        EXPECT_LE(peak(0.0, angle), 1.0) << angle << " urad";
    }
}

// A small default beam (reduced units) from a fixed seed.
korvu::PhaseSpace smallBeam(const korvu::Inputs& in, const korvu::DerivedParameters& d, int n) {
    korvu::PhaseSpace beam(n);
    korvu::ElectronBeamInputs b = in.beam;
    b.nmc = n;
    korvu::BeamGenerator::fromSeed(1700000000u).fill(b, d, beam);
    return beam;
}

// The planar field of particle k at reduced angle (tx, ty), by the element function.
Complex planarField(const korvu::PhaseSpace& beam, int k, const korvu::FieldBlock& f,
                    const korvu::PlanarFactorTableView& table, double tx, double ty) {
    double re, im;
    korvu::planarFieldElement(tx, ty, f.hatZ, f.halfHatZ, f.halfHatC, beam.column(0)[k], beam.column(1)[k],
                              beam.column(2)[k], beam.column(3)[k], beam.column(4)[k], table, re, im);
    return Complex(re, im);
}

// The per-pair path with the factor on against a plain loop of the element
// functions; Automatic (the host engine where the CPU runs it) within 1e-10
// of it.
TEST(PlanarPath, PerPairMatchesAPlainLoop) {
    korvu::Inputs in;
    in.observer.pixelSize = 4.0;
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    korvu::PhaseSpace beam = smallBeam(in, d, 3000);
    const korvu::BeamView view = beam.deviceView();
    const korvu::PlanarUndulator undulator = korvu::planarUndulator(in, d);
    const korvu::FieldBlock field = korvu::fieldBlock(d.hatZ, d.hatC, korvu::fieldModel<korvu::PlanarField>(undulator));
    const korvu::FieldBlock sincField = korvu::fieldBlock(d.hatZ, d.hatC);
    // The nodes of every table of an undulator are the same, so a wider one reads the same factors.
    const korvu::PlanarFactorTable table = tableUpTo(undulator, 200.0, 50.0);
    struct Case {
        korvu::Plane plane;
        korvu::ReferencePoint reference;
        int size;
        bool map;
    };
    const Case cases[] = {{korvu::Plane::Horizontal, korvu::ReferencePoint::MidPoint, 9, false},
                          {korvu::Plane::Vertical, korvu::ReferencePoint::ObsPoint, 9, false},
                          {korvu::Plane::Map, korvu::ReferencePoint::MidPoint, 4, true}};
    for (const Case& c : cases) {
        const korvu::PairMesh mesh =
            korvu::pairMesh(c.plane, c.reference, c.size, in.observer.pixelSize, in.observer.z, d.scalingAngular,
                            in.observer.x0 + 30.0, in.observer.y0 - 10.0);
        korvu::CoherenceOptions perPair, automatic, sinc;
        perPair.backend = korvu::Backend::PerPair;
        const korvu::CoherenceSums got = c.map ? korvu::coherenceMap(view, field, mesh, perPair)
                                               : korvu::coherenceCut(view, field, mesh, perPair);
        const korvu::CoherenceSums viaAutomatic = c.map ? korvu::coherenceMap(view, field, mesh, automatic)
                                                        : korvu::coherenceCut(view, field, mesh, automatic);
        const korvu::CoherenceSums plain = c.map ? korvu::coherenceMap(view, sincField, mesh, sinc)
                                                 : korvu::coherenceCut(view, sincField, mesh, sinc);
        for (std::size_t e = 0; e < got.mu.size(); ++e) EXPECT_NEAR(viaAutomatic.mu[e], got.mu[e], 1e-10);
        bool differs = false;
        for (int i = 0; i < got.rows; ++i)
            for (int j = 0; j < got.columns; ++j) {
                const korvu::ObservationPair p = c.map ? korvu::mapPair(mesh, i, j) : korvu::cutPair(mesh, j);
                Complex cross = 0.0;
                double i1 = 0.0, i2 = 0.0;
                for (int k = 0; k < beam.count(); ++k) {
                    const Complex e1 = planarField(beam, k, field, table.view(), p.x1, p.y1);
                    const Complex e2 = planarField(beam, k, field, table.view(), p.x2, p.y2);
                    cross += e1 * std::conj(e2);
                    i1 += std::norm(e1);
                    i2 += std::norm(e2);
                }
                const std::size_t e = static_cast<std::size_t>(i) * got.columns + j;
                const double scale = std::sqrt(i1 * i2);
                EXPECT_NEAR(got.intensity1[e], i1, 1e-12 * i1);
                EXPECT_NEAR(got.intensity2[e], i2, 1e-12 * i2);
                EXPECT_NEAR(std::abs(got.cross[e] - cross), 0.0, 1e-12 * scale);
                EXPECT_NEAR(got.mu[e], std::abs(cross) / scale, 1e-12);
                differs = differs || std::abs(plain.intensity1[e] - i1) > 1e-3 * i1;
            }
        EXPECT_TRUE(differs) << "the factor changes the intensities";
    }
    // Without the undulator in the field block.
    const korvu::PairMesh mesh = korvu::pairMesh(in.observer, d);
    try {
        korvu::coherenceCut(view, korvu::fieldBlock(d.hatZ, d.hatC, korvu::fieldModel<korvu::PlanarField>()), mesh);
        ADD_FAILURE() << "no undulator was not refused";
    } catch (const korvu::Error& e) {
        EXPECT_EQ(std::string(e.what()), "The planar field model needs the undulator in the field block");
    }
}

// The vector range of the host backend against its scalar loop (the path of
// a CPU without AVX2): the factor has no sine, so only the sinc part's sine
// and cosine (SLEEF against the C library) may differ, by a few ulp.
TEST(PlanarPath, VectorAndScalarRangesAgree) {
    korvu::Inputs in;
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const korvu::PhaseSpace beam = smallBeam(in, d, 1001);
    const korvu::PlanarFactorTable table = tableUpTo(korvu::planarUndulator(in, d), 200.0, 50.0);
    const korvu::PlanarFactorTableView view = table.view();
    std::vector<double> re(1001), im(1001), scalarRe(1001), scalarIm(1001);
    korvu::host::FarFieldBuffers b{0.3, -0.1, d.hatZ, d.hatZ / 2.0, d.hatC / 2.0, beam.column(0), beam.column(1),
                                   beam.column(2), beam.column(3), beam.column(4), re.data(), im.data()};
    b.field = korvu::PlanarField{view};
    korvu::host::farFieldRange(b, 0, 1001);
    b.fieldReal = scalarRe.data();
    b.fieldImag = scalarIm.data();
    korvu::host::farFieldRangeScalar(b, 0, 1001);
    for (int k = 0; k < 1001; ++k) {
        EXPECT_NEAR(re[k], scalarRe[k], 1e-14) << k;
        EXPECT_NEAR(im[k], scalarIm[k], 1e-14) << k;
    }
}

// The modes' cross-spectral density with the factor against a plain loop.
TEST(PlanarPath, ModesDensityMatchesAPlainLoop) {
    korvu::Inputs in;
    in.observer.plane = korvu::Plane::Horizontal;
    in.observer.meshSize = 8;
    in.observer.pixelSize = 20.0;
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const korvu::PhaseSpace beam = smallBeam(in, d, 5000);
    const korvu::PlanarUndulator undulator = korvu::planarUndulator(in, d);
    const korvu::FieldBlock field = korvu::fieldBlock(d.hatZ, d.hatC, korvu::fieldModel<korvu::PlanarField>(undulator));
    const korvu::PlanarFactorTable table = tableUpTo(undulator, 200.0, 50.0);
    const korvu::ModeMesh mesh = korvu::modeMesh(in.observer, d);
    const std::vector<Complex> W = korvu::crossSpectralDensity(beam.hostView(), field, mesh);
    const int n = mesh.points();
    std::vector<Complex> expected(static_cast<std::size_t>(n) * n, 0.0);
    for (int k = 0; k < beam.count(); ++k) {
        std::vector<Complex> e(n);
        for (int p = 0; p < n; ++p) e[p] = planarField(beam, k, field, table.view(), mesh.thetaX[p], mesh.thetaY[p]);
        for (int p = 0; p < n; ++p)
            for (int q = 0; q < n; ++q) expected[static_cast<std::size_t>(p) * n + q] += e[p] * std::conj(e[q]);
    }
    double trace = 0.0;
    for (int p = 0; p < n; ++p) trace += expected[static_cast<std::size_t>(p) * n + p].real();
    for (std::size_t e = 0; e < W.size(); ++e) EXPECT_NEAR(std::abs(W[e] - expected[e]), 0.0, 1e-12 * trace) << e;
}

}  // namespace

#ifndef KORVU_CUDA
// The host engine's separated form of a table (engine/PlanarFactors.h)
// against the table's own bicubic interpolation: within 2e-13 of the on-axis
// factor at the nodes and between them, over the whole reach, for the
// default undulator's reach and others (gamma theta up to the reach).
TEST(PlanarFactor, TheEnginesSeparatedFormHoldsTheTable) {
    struct Case {
        double K;
        int h;
        double reachX, reachY;  // gamma theta
        int mostTerms;
    };
    const Case cases[] = {
        {1.5589204391640006, 7, 1.6, 0.2, 7}, {0.5, 1, 1.0, 0.3, 7}, {3.0, 3, 1.0, 0.1, 5}, {2.0, 11, 0.8, 0.1, 5}};
    std::mt19937_64 random(2024);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.h);
        const korvu::PlanarFactorTable table = tableUpTo(gammaThetaUndulator(c.K, c.h), c.reachX, c.reachY);
        const korvu::engine::SeparatedFactor f = korvu::engine::separateFactor(table);
        EXPECT_LE(f.rank, c.mostTerms);
        EXPECT_LE(f.residual, korvu::engine::kSeparationTolerance);
        double most = 0.0;
        for (int k = 0; k < 20000; ++k) {
            // Every fourth angle on a node along one axis.
            double X = c.reachX * unit(random), Y = c.reachY * unit(random);
            if (k % 4 == 1) X = std::round(X * table.view().toIndexX) / table.view().toIndexX;
            if (k % 4 == 2) Y = std::round(Y * table.view().toIndexY) / table.view().toIndexY;
            most = std::max(most, std::fabs(korvu::engine::separatedFactor(f, X, Y) - table(X, Y)));
        }
        EXPECT_LE(most, 2e-13);
        EXPECT_EQ(korvu::engine::separatedFactor(f, 0.0, 0.0), korvu::engine::separatedFactor(f, -0.0, 0.0));
        EXPECT_NEAR(korvu::engine::separatedFactor(f, 0.0, 0.0), 1.0, 2e-13);
        // Each cell's cubics (in powers of the offset in the cell) against the
        // interpolation by weights of its four nodes.
        for (const korvu::engine::FactorAxis* axis : {&f.x, &f.y})
            for (double fraction : {0.0, 0.3, 0.77, 1.0}) {
                const double xi = std::floor(fraction * (axis->last - 1.0)) + fraction * 0.875;
                const double i = std::floor(xi), t = xi - i;
                double out[korvu::engine::kMaxFactorRank];
                korvu::engine::axisFactors(*axis, xi / axis->toIndex, out);
                for (int q = 0; q < korvu::engine::kMaxFactorRank; ++q) {
                    const double* c =
                        axis->cubics.data() + (static_cast<std::size_t>(i) * korvu::engine::kMaxFactorRank + q) * 4;
                    EXPECT_NEAR(((c[3] * t + c[2]) * t + c[1]) * t + c[0], out[q], 1e-14) << fraction << " " << q;
                }
            }
    }
}
#endif
