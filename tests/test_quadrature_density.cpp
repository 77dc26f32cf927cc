// The noise-free cross-spectral density of a Gaussian beam on a mode mesh
// (coherence/QuadratureDensity.h): against W formed pair by pair from the
// cut quadrature's averages and against the map quadrature's pairs, its
// products against the formed W, the projected density against the sum over
// a fine mesh of the other axis, the modes against the Gaussian Schell-model
// modes in that limit and against the Monte Carlo modes.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "beam/BeamGenerator.h"
#include "coherence/Modes.h"
#include "coherence/Quadrature.h"
#include "coherence/QuadratureDensity.h"
#include "coherence/QuadratureRule.h"
#include "common/Error.h"
#include "common/ProgressReporter.h"
#include "field/FieldBlock.h"
#include "model/Parameters.h"

namespace {

using Complex = std::complex<double>;
namespace q = korvu::quadrature;

korvu::Inputs lineInputs(korvu::Plane plane, int size, double pixel, double x0 = 0.0, double y0 = 0.0) {
    korvu::Inputs in;
    in.observer.plane = plane;
    in.observer.meshSize = size;
    in.observer.pixelSize = pixel;
    in.observer.x0 = x0;
    in.observer.y0 = y0;
    return in;
}

std::vector<Complex> formed(const korvu::DensityOperator& W) {
    const int n = W.points();
    std::vector<Complex> total(static_cast<std::size_t>(n) * n);
    korvu::ProgressCallback none;
    korvu::ProgressReporter progress(none, 1);
    korvu::LocalPartSum().sum(W.parts(), total.size(), [&](int k, Complex* out) { W.formPart(k, out, progress); },
                              total.data());
    return total;
}

double largestDiagonal(const std::vector<Complex>& W, int n) {
    double largest = 0.0;
    for (int p = 0; p < n; ++p) largest = std::max(largest, W[std::size_t(p) * n + p].real());
    return largest;
}

// W(p, q) pair by pair, as the cut quadrature writes a pair: the node sum of
// the two axis averages times exp(decay + i phase) of the pair, on the rule
// of `level`.
Complex pairByPair(const korvu::DerivedParameters& d, const std::vector<q::Node>& nodes, double x1, double y1,
                   double x2, double y2) {
    const q::AxisModel ax = q::axisModel(d.hatNx, d.hatDx, d.hatZ), ay = q::axisModel(d.hatNy, d.hatDy, d.hatZ);
    Complex sum(0.0, 0.0);
    for (const q::Node& n : nodes)
        sum += n.weight * q::axisAverage(ax, n.t1, n.t2, x1, x2) * q::axisAverage(ay, n.t1, n.t2, y1, y2);
    const double dx = x1 - x2, dy = y1 - y2;
    return sum * std::exp(Complex(-0.5 * (dx * dx * ax.s2 + dy * dy * ay.s2),
                                  0.5 * d.hatZ * ((x1 * x1 + y1 * y1) - (x2 * x2 + y2 * y2))));
}

std::vector<q::Node> ruleOf(const korvu::DerivedParameters& d, int level) {
    const double vMax = std::max(q::axisModel(d.hatNx, d.hatDx, d.hatZ).V, q::axisModel(d.hatNy, d.hatDy, d.hatZ).V);
    return q::rule(level, vMax, d.hatC, d.hatEnergySpread);
}

}  // namespace

// Every entry of W on a 2D mesh and on lines (off the observer, detuned, no
// energy spread) equals the pair-by-pair sum of the same rule within 1e-12 of
// the largest intensity: the Kronecker form, the recurrences along the rows,
// the bands and the parts change nothing beyond rounding.
TEST(QuadratureDensity, EqualsTheDensityFormedPairByPair) {
    struct Case {
        const char* name;
        korvu::Plane plane;
        int size;
        double pixel, x0, y0, lambdaObs, energySpread;
    };
    const Case cases[] = {
        {"2D", korvu::Plane::Map, 6, 3.0, 0.0, 0.0, -1.0, 0.00105},
        {"2D offset detuned", korvu::Plane::Map, 5, 4.0, 20.0, -10.0, 0.10045, 0.0},
        {"HOR", korvu::Plane::Horizontal, 80, 0.5, 0.0, 0.0, -1.0, 0.00105},
        {"VER offset", korvu::Plane::Vertical, 60, 1.5, 30.0, 15.0, -1.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korvu::Inputs in = lineInputs(c.plane, c.size, c.pixel, c.x0, c.y0);
        in.observer.lambdaObs = c.lambdaObs;
        in.beam.energySpread = c.energySpread;
        const korvu::DerivedParameters d = korvu::deriveParameters(in);
        const korvu::ModeMesh mesh = korvu::modeMesh(in.observer, d);
        const korvu::QuadratureDensity density(d, mesh);
        const int n = mesh.points();
        ASSERT_EQ(density.points(), n);
        const std::vector<Complex> W = formed(density);
        const std::vector<q::Node> nodes = ruleOf(d, density.level());
        ASSERT_EQ(static_cast<int>(nodes.size()), density.nodes());
        const double scale = largestDiagonal(W, n);
        double worst = 0.0;
        const int stride = n > 40 ? 4 : 1;  // a line: every fourth row, all columns
        for (int p = 0; p < n; p += stride)
            for (int r = 0; r < n; ++r) {
                const Complex expected =
                    pairByPair(d, nodes, mesh.thetaX[p], mesh.thetaY[p], mesh.thetaX[r], mesh.thetaY[r]);
                worst = std::max(worst, std::abs(W[std::size_t(p) * n + r] - expected) / scale);
            }
        EXPECT_LT(worst, 1e-12);
    }
}

// On a line through the centre (X0 = Y0 = 0) the map quadrature's pairs of
// PLANE HOR are the pairs of the mode mesh: W agrees with their cross sums
// within the tolerance (the two choose their levels on their own).
TEST(QuadratureDensity, AgreesWithTheMapQuadratureOnALine) {
    const korvu::Inputs in = lineInputs(korvu::Plane::Horizontal, 64, 1.0);
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const korvu::ModeMesh mesh = korvu::modeMesh(in.observer, d);
    const std::vector<Complex> W = formed(korvu::QuadratureDensity(d, mesh));
    const korvu::CoherenceSums map = korvu::coherenceMapQuadrature(d, korvu::pairMesh(in.observer, d));
    const int n = mesh.points();
    const double scale = largestDiagonal(W, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            ASSERT_NEAR(std::abs(W[std::size_t(i) * n + j] - map.cross[std::size_t(i) * n + j]) / scale, 0.0, 3e-6)
                << i << " " << j;
}

namespace {

// Y = W X through the parts, added by the same tree.
std::vector<Complex> product(const korvu::DensityOperator& W, const std::vector<Complex>& X, int columns) {
    std::vector<Complex> Y(X.size());
    korvu::ProgressCallback none;
    korvu::ProgressReporter progress(none, 1);
    korvu::LocalPartSum().sum(W.parts(), Y.size(),
                              [&](int k, Complex* out) { W.applyPart(k, X.data(), columns, out, progress); }, Y.data());
    return Y;
}

std::vector<Complex> block(int n, int columns) {
    std::vector<Complex> X(std::size_t(n) * columns);
    for (std::size_t e = 0; e < X.size(); ++e) X[e] = Complex(std::cos(0.7 * e), std::sin(1.3 * e));
    return X;
}

// The 2D meshes of the product tests: 40 x rows of 3 um by 5 is wider than
// the x band (a dozen offsets each side), past several blocks of x rows and
// parts; `terms` forces the Kronecker terms instead of the formed band.
struct MeshCase {
    korvu::Plane plane;
    int size, meshX, meshY;
    double pixel;
    bool terms;
};

korvu::QuadratureDensityOptions optionsOf(const MeshCase& m) {
    korvu::QuadratureDensityOptions o;
    if (m.terms) o.meshBandBytes = 0.0;
    return o;
}

}  // namespace

// The products of the parts (added by the same tree) are the formed W times
// the block (W formed node by node from the exact averages, not through the
// band or the terms), for one vector and for blocks of few and of many
// columns, and the diagonal and centre column of the parts are W's.
TEST(QuadratureDensity, ProductsAndDiagonalAgreeWithTheFormedDensity) {
    // A line, a square grid within one x band, a rectangle of 21 x rows by 5,
    // and a rectangle wider than its x band, through the band and the terms.
    const MeshCase cases[] = {
        {korvu::Plane::Horizontal, 300, 0, 0, 0.5, false}, {korvu::Plane::Map, 10, 0, 0, 3.0, false},
        {korvu::Plane::Map, 10, 21, 5, 3.0, false},         {korvu::Plane::Map, 10, 40, 5, 3.0, false},
        {korvu::Plane::Map, 10, 40, 5, 3.0, true},
    };
    for (const MeshCase& m : cases) {
        SCOPED_TRACE(::testing::Message() << m.meshX << (m.terms ? " terms" : ""));
        korvu::Inputs in = lineInputs(m.plane, m.size, m.pixel);
        in.observer.meshX = m.meshX;
        in.observer.meshY = m.meshY;
        const korvu::DerivedParameters d = korvu::deriveParameters(in);
        const korvu::ModeMesh mesh = korvu::modeMesh(in.observer, d);
        const korvu::QuadratureDensity density(d, mesh, optionsOf(m));
        if (m.meshX == 40) {
            EXPECT_LT(density.bandX(), density.sizeX() / 2);
            EXPECT_EQ(density.bandFormed(), !m.terms);
        }
        const std::vector<Complex> W = formed(density);
        const int n = mesh.points();
        const double scale = largestDiagonal(W, n);
        for (int columns : {1, 3, 40}) {
            if (m.plane != korvu::Plane::Map && columns != 3) continue;
            SCOPED_TRACE(columns);
            const std::vector<Complex> X = block(n, columns), Y = product(density, X, columns);
            for (int p = 0; p < n; ++p)
                for (int k = 0; k < columns; ++k) {
                    Complex expected(0.0, 0.0);
                    for (int r = 0; r < n; ++r) expected += W[std::size_t(p) * n + r] * X[std::size_t(r) * columns + k];
                    ASSERT_NEAR(std::abs(Y[std::size_t(p) * columns + k] - expected), 0.0, 1e-12 * scale * n) << p;
                }
        }
        std::vector<double> diagonal(n);
        std::vector<Complex> diagonalAndColumn(2 * std::size_t(n));
        korvu::LocalPartSum().sum(density.parts(), diagonalAndColumn.size(), [&](int k, Complex* out) {
            density.diagonalPart(k, diagonal.data(), out + n);
            for (int p = 0; p < n; ++p) out[p] = diagonal[p];
        }, diagonalAndColumn.data());
        const int c = mesh.centre();
        for (int p = 0; p < n; ++p) {
            ASSERT_NEAR(diagonalAndColumn[p].real(), W[std::size_t(p) * n + p].real(), 1e-12 * scale) << p;
            ASSERT_NEAR(std::abs(diagonalAndColumn[n + p] - W[std::size_t(p) * n + c]), 0.0, 1e-12 * scale) << p;
        }
    }
}

// A 2D mesh's operator formed and applied on one thread and on four gives
// the same bits: the band (or the terms) and the products of one vector
// and of blocks of few and of many columns.
TEST(QuadratureDensity, TwoDimensionalProductsDoNotDependOnTheThreads) {
    const int threads = omp_get_max_threads();
    for (const MeshCase& m : {MeshCase{korvu::Plane::Map, 10, 40, 5, 3.0, false},
                              MeshCase{korvu::Plane::Map, 10, 40, 5, 3.0, true}}) {
        SCOPED_TRACE(m.terms ? "terms" : "band");
        korvu::Inputs in = lineInputs(m.plane, m.size, m.pixel);
        in.observer.meshX = m.meshX;
        in.observer.meshY = m.meshY;
        const korvu::DerivedParameters d = korvu::deriveParameters(in);
        const korvu::ModeMesh mesh = korvu::modeMesh(in.observer, d);
        std::vector<std::vector<Complex>> results[2];
        for (int run = 0; run < 2; ++run) {
            omp_set_num_threads(run == 0 ? 1 : 4);
            const korvu::QuadratureDensity density(d, mesh, optionsOf(m));
            for (int columns : {1, 3, 40}) results[run].push_back(product(density, block(mesh.points(), columns), columns));
        }
        omp_set_num_threads(threads);
        for (std::size_t k = 0; k < results[0].size(); ++k)
            EXPECT_EQ(std::memcmp(results[0][k].data(), results[1][k].data(), results[0][k].size() * sizeof(Complex)), 0)
                << k;
    }
}

// The horizontal line projected over y, and the vertical one over x, against
// the sum over a fine mesh of the other axis (a twentieth of its coherence
// width, out to 40 rms of its footprint) of the node averages on the diagonal
// of that axis, times its step over the line's, on the operator's own rule,
// within 1e-4 of the largest intensity: the sinc's intensity falls as the
// fourth power of the angle, and the sum leaves out about (1/40)^3 of it.
TEST(QuadratureDensity, ProjectedDensityIsTheLimitOfTheSumOverTheOtherAxis) {
    for (korvu::Plane plane : {korvu::Plane::Horizontal, korvu::Plane::Vertical}) {
        SCOPED_TRACE(plane == korvu::Plane::Horizontal ? "HOR" : "VER");
        const korvu::Inputs in = lineInputs(plane, 16, plane == korvu::Plane::Horizontal ? 1.0 : 2.0, 5.0, -3.0);
        const korvu::DerivedParameters d = korvu::deriveParameters(in);
        const korvu::ModeMesh mesh = korvu::modeMesh(in.observer, d);
        korvu::QuadratureDensityOptions options;
        options.projected = true;
        const korvu::QuadratureDensity density(d, mesh, options);
        const std::vector<Complex> W = formed(density);
        const int n = mesh.points();
        const bool hor = plane == korvu::Plane::Horizontal;
        const std::vector<double>& along = hor ? mesh.thetaX : mesh.thetaY;
        const double step = along[1] - along[0];
        const q::AxisModel ax = q::axisModel(d.hatNx, d.hatDx, d.hatZ), ay = q::axisModel(d.hatNy, d.hatDy, d.hatZ);
        const q::AxisModel& line = hor ? ax : ay;
        const q::AxisModel& other = hor ? ay : ax;
        const double reach = 40.0 * std::sqrt(other.V);
        const double h = std::max(0.05 / std::sqrt(other.s2), reach / 1000.0);
        const std::vector<q::Node> nodes = q::rule(density.level(), 1e12, d.hatC, d.hatEnergySpread);
        ASSERT_EQ(static_cast<int>(nodes.size()), density.nodes());
        std::vector<Complex> reference(std::size_t(n) * n, Complex(0.0, 0.0));
        for (const q::Node& node : nodes) {
            Complex sum(0.0, 0.0);
            for (double t = -reach; t <= reach; t += h) sum += q::axisAverage(other, node.t1, node.t2, t, t);
            sum *= node.weight * (h / step);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    const double a = along[i], b = along[j], dd = a - b;
                    reference[std::size_t(i) * n + j] += sum * q::axisAverage(line, node.t1, node.t2, a, b) *
                                                         std::exp(Complex(-0.5 * dd * dd * line.s2, 0.5 * d.hatZ * (a * a - b * b)));
                }
        }
        const double scale = largestDiagonal(reference, n);
        double worst = 0.0;
        for (std::size_t e = 0; e < W.size(); ++e) worst = std::max(worst, std::abs(W[e] - reference[e]) / scale);
        EXPECT_LT(worst, 1e-4);
    }
}

// A source forty times the single electron's emittance in both its size
// and its divergence, no energy spread: the line's W is nearly that of a
// Gaussian Schell-model source, intensity rms sigma^2 = V and coherence rms
// xi^2 = 1/s2 (the closed forms of the beam), whose modes are Hermite-Gauss
// functions H_k(sqrt(2 c) th) exp(-c th^2) with occupations (1 - q) q^k,
// a = 1/(4 sigma^2), b = 1/(2 xi^2), c = sqrt(a^2 + 2 a b), q = b/(a + b + c).
// The sinc's tails widen the intensity by about a tenth of its variance and
// lower eta_k by 4 % from the closed forms' values; with sigma^2 and xi^2 of
// the density itself (the second moment of its diagonal, |mu| four points
// from the centre) the occupations agree within 1 % and the profiles'
// moduli overlap the Hermite-Gauss ones to 0.995.
TEST(QuadratureDensity, ModesOfAWideSourceAreThoseOfAGaussianSchellModel) {
    korvu::Inputs in = lineInputs(korvu::Plane::Horizontal, 1000, 6.0);
    in.beam.energySpread = 0.0;
    const korvu::DerivedParameters reference = korvu::deriveParameters(in);
    const double size = std::sqrt(40.0 / reference.hatNx) * in.beam.sigmaX;      // hatN = 40
    const double divergence = std::sqrt(40.0 / reference.hatDx) * in.beam.sigmaXp;  // hatD = 40
    in.beam.sigmaX = in.beam.sigmaY = size;
    in.beam.sigmaXp = in.beam.sigmaYp = divergence;
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const korvu::ModeMesh mesh = korvu::modeMesh(in.observer, d);
    const korvu::QuadratureDensity density(d, mesh);
    const int count = 6;
    const korvu::CoherentModes m = korvu::coherentModes(density, korvu::LocalPartSum(), 0, count);
    ASSERT_EQ(m.method, "dense");
    auto gsm = [](double variance, double s2) {
        const double a = 1.0 / (4.0 * variance), b = s2 / 2.0, c = std::sqrt(a * a + 2.0 * a * b);
        return std::make_pair(b / (a + b + c), c);
    };
    const q::AxisModel ax = q::axisModel(d.hatNx, d.hatDx, d.hatZ);
    const double qNominal = gsm(ax.V, ax.s2).first;
    const int n = mesh.points(), centre = mesh.centre();
    double total = 0.0, second = 0.0;
    for (int p = 0; p < n; ++p) {
        total += m.intensity[p];
        second += mesh.thetaX[p] * mesh.thetaX[p] * m.intensity[p];
    }
    const double h = mesh.thetaX[1] - mesh.thetaX[0];
    const double mu4 = std::abs(m.centreColumn[centre + 4]) / std::sqrt(m.intensity[centre] * m.intensity[centre + 4]);
    const auto [qOwn, c] = gsm(second / total, -2.0 * std::log(mu4) / (16.0 * h * h));
    for (int k = 0; k < count; ++k) {
        EXPECT_NEAR(m.occupations[k] / ((1.0 - qNominal) * std::pow(qNominal, k)), 1.0, 0.05) << k;
        EXPECT_NEAR(m.occupations[k] / ((1.0 - qOwn) * std::pow(qOwn, k)), 1.0, 0.01) << k;
        // Hermite-Gauss k by the recurrence H_{k+1} = 2 u H_k - 2 k H_{k-1}, unit norm on the mesh.
        std::vector<double> g(n);
        double norm = 0.0, overlap = 0.0;
        for (int p = 0; p < n; ++p) {
            const double u = std::sqrt(2.0 * c) * mesh.thetaX[p];
            double previous = 0.0, hermite = 1.0;
            for (int j = 0; j < k; ++j) {
                const double next = 2.0 * u * hermite - 2.0 * j * previous;
                previous = hermite;
                hermite = next;
            }
            g[p] = hermite * std::exp(-c * mesh.thetaX[p] * mesh.thetaX[p]);
            norm += g[p] * g[p];
        }
        for (int p = 0; p < n; ++p) overlap += std::fabs(g[p]) / std::sqrt(norm) * std::abs(m.profiles[std::size_t(k) * n + p]);
        EXPECT_GT(overlap, 0.995) << k;
    }
}

// The Monte Carlo modes of eight beams of 200000 particles of the default
// source on a HOR window: the means of eta0, of eta0 + ... + eta3 (the
// nearly equal occupations beyond eta0 trade places from beam to beam) and
// of the trace per particle within four standard errors of the mean (the
// spread over the beams) of the quadrature's.
TEST(QuadratureDensity, AgreesWithTheMonteCarloModesWithinTheirSpread) {
    korvu::Inputs in = lineInputs(korvu::Plane::Horizontal, 96, 1.0);
    in.beam.nmc = 200000;
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const korvu::ModeMesh mesh = korvu::modeMesh(in.observer, d);
    const int count = 4, beams = 8;
    auto measures = [&](const korvu::CoherentModes& m, double particles) {
        double held = 0.0;
        for (int k = 0; k < count; ++k) held += m.occupations[k];
        return std::vector<double>{m.occupations[0], held, m.trace / particles};
    };
    const std::vector<double> exact =
        measures(korvu::coherentModes(korvu::QuadratureDensity(d, mesh), korvu::LocalPartSum(), 0, count), 1.0);
    std::vector<std::vector<double>> values(exact.size());
    for (int b = 0; b < beams; ++b) {
        korvu::PhaseSpace beam(in.beam.nmc);
        korvu::BeamGenerator(20240601u + 7u * b, 20240600u + 3u * b).fill(in.beam, d, beam);
        const std::vector<double> mc = measures(
            korvu::coherentModes(beam.hostView(), korvu::fieldBlock(d.hatZ, d.hatC), mesh, count), in.beam.nmc);
        for (std::size_t v = 0; v < mc.size(); ++v) values[v].push_back(mc[v]);
    }
    for (std::size_t v = 0; v < exact.size(); ++v) {
        double mean = 0.0, spread = 0.0;
        for (double x : values[v]) mean += x / beams;
        for (double x : values[v]) spread += (x - mean) * (x - mean) / (beams - 1);
        const double error = std::sqrt(spread / beams);
        EXPECT_NEAR(mean, exact[v], 4.0 * error) << v;
        EXPECT_LT(error, 0.01 * exact[v]) << v;
    }
}

// Errors: a 2D mesh projected, a tolerance that is not positive, a finest
// rule that still changes.
TEST(QuadratureDensity, RefusesWhatItCannotForm) {
    const korvu::Inputs in = lineInputs(korvu::Plane::Map, 2, 2.0);
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    const korvu::ModeMesh mesh = korvu::modeMesh(in.observer, d);
    korvu::QuadratureDensityOptions projected;
    projected.projected = true;
    korvu::QuadratureDensityOptions zero;
    zero.tolerance = 0.0;
    korvu::QuadratureDensityOptions tight;
    tight.tolerance = 1e-300;
    const struct {
        korvu::QuadratureDensityOptions options;
        const char* message;
    } cases[] = {
        {projected, "The projected density is that of a line (PLANE HOR or VER)"},
        {zero, "Invalid variable TOLERANCE"},
        {tight, "Quadrature did not reach the tolerance 1e-300 in 6 refinements"},
    };
    for (const auto& c : cases) {
        try {
            korvu::QuadratureDensity(d, mesh, c.options);
            ADD_FAILURE() << c.message;
        } catch (const korvu::Error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}
