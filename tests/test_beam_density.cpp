// The Monte Carlo density as an operator of the beam's slices: its parts
// added by the tree give W formed pair by pair from the far field of every
// particle, sum_i E_i(p) conj(E_i(q)) (and its projection over one axis of a
// 2D mesh), its products, its diagonal and centre column are those of that
// W, each slice is the sum over its own particles, and a process holding
// only some slices computes them with the same bits.
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "beam/BeamGenerator.h"
#include "coherence/BeamDensity.h"
#include "coherence/Coherence.h"
#include "coherence/Modes.h"
#include "common/Error.h"
#include "common/MemoryBudget.h"
#include "field/FarField.h"
#include "model/Parameters.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

using Complex = std::complex<double>;
using korvu::BeamDensity;
using Projection = BeamDensity::Projection;

struct BeamOnMesh {
    korvu::Inputs in;
    korvu::DerivedParameters d;
    korvu::FieldBlock field;
    korvu::ModeMesh mesh;
    korvu::PhaseSpace beam;

    BeamOnMesh(korvu::Plane plane, int meshSize, int nmc)
        : in(inputs(plane, meshSize, nmc)), d(korvu::deriveParameters(in)), field(korvu::fieldBlock(d.hatZ, d.hatC)),
          mesh(korvu::modeMesh(in.observer, d)), beam(nmc) {
        korvu::BeamGenerator(31u, 48u).fill(in.beam, d, beam);
    }
    static korvu::Inputs inputs(korvu::Plane plane, int meshSize, int nmc) {
        korvu::Inputs in;
        in.beam.nmc = nmc;
        in.observer.plane = plane;
        in.observer.meshSize = meshSize;
        in.observer.pixelSize = 15.0;
        in.observer.x0 = 10.0;
        in.observer.y0 = -5.0;
        return in;
    }
    // E_i at every mesh point (row i), from the one element function.
    std::vector<Complex> fields(int first, int last) const {
        const korvu::BeamView b = beam.hostView();
        const int n = mesh.points();
        std::vector<Complex> e(static_cast<std::size_t>(last - first) * n);
        for (int i = first; i < last; ++i)
            for (int p = 0; p < n; ++p) {
                double re, im;
                korvu::farFieldElement(mesh.thetaX[p], mesh.thetaY[p], field.hatZ, field.halfHatZ, field.halfHatC,
                                       b.x[i], b.xAngle[i], b.y[i], b.yAngle[i], b.energy[i], re, im);
                e[static_cast<std::size_t>(i - first) * n + p] = Complex(re, im);
            }
        return e;
    }
    // W of particles [first, last) pair by pair, on the mesh or projected.
    std::vector<Complex> pairByPair(int first, int last, Projection projection) const {
        const std::vector<Complex> e = fields(first, last);
        const int n = mesh.points(), s = mesh.size;
        const bool whole = projection == Projection::None;
        const int m = whole ? n : s;
        // Operator point a in group g: the mesh point (i outer, j inner).
        const auto point = [&](int g, int a) {
            return whole ? a : projection == Projection::OverY ? a * s + g : g * s + a;
        };
        const double weight = whole ? 1.0 : in.observer.pixelSize;
        std::vector<Complex> W(static_cast<std::size_t>(m) * m, Complex(0.0, 0.0));
        for (int i = 0; i < last - first; ++i)
            for (int g = 0; g < (whole ? 1 : s); ++g)
                for (int a = 0; a < m; ++a)
                    for (int b = 0; b < m; ++b)
                        W[static_cast<std::size_t>(a) * m + b] += weight *
                            e[static_cast<std::size_t>(i) * n + point(g, a)] *
                            std::conj(e[static_cast<std::size_t>(i) * n + point(g, b)]);
        return W;
    }
};

double largest(const std::vector<Complex>& values) {
    double l = 0.0;
    for (const Complex& v : values) l = std::max(l, std::abs(v));
    return l;
}

// |a - b| <= 1e-12 max |b|, element by element.
void expectClose(const std::vector<Complex>& a, const std::vector<Complex>& b, const std::string& label) {
    ASSERT_EQ(a.size(), b.size()) << label;
    const double tolerance = 1e-12 * largest(b);
    for (std::size_t k = 0; k < a.size(); ++k) ASSERT_LE(std::abs(a[k] - b[k]), tolerance) << label << " at " << k;
}

struct Case {
    const char* label;
    korvu::Plane plane;
    int meshSize, particles;
    Projection projection;
};

// From fewer particles than slices (empty slices) to slices of several
// tiles in several particle blocks (200000 / 32 = 6250 particles a slice).
const Case kCases[] = {
    {"line, 20 particles", korvu::Plane::Horizontal, 7, 20, Projection::None},
    {"line, 3000 particles", korvu::Plane::Vertical, 9, 3000, Projection::None},
    {"line, 200000 particles", korvu::Plane::Horizontal, 5, 200000, Projection::None},
    {"2D, 2000 particles", korvu::Plane::Map, 5, 2000, Projection::None},
    {"2D projected over y", korvu::Plane::Map, 6, 2000, Projection::OverY},
    {"2D projected over x", korvu::Plane::Map, 5, 2500, Projection::OverX},
};

TEST(BeamDensity, PartsAddToTheDensityFormedPairByPair) {
    for (const Case& c : kCases) {
        const BeamOnMesh s(c.plane, c.meshSize, c.particles);
        const korvu::BeamView b = s.beam.hostView();
        const BeamDensity density(b, c.particles, 0, korvu::kBeamSlices, s.field, s.mesh, c.projection,
                                  s.in.observer.pixelSize);
        const int n = density.points();
        const std::vector<Complex> expected = s.pairByPair(0, c.particles, c.projection);
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(n) * n) << c.label;
        expectClose(korvu::crossSpectralDensity(density, korvu::LocalPartSum()), expected, c.label);
        // One slice alone: the sum over its own particles.
        const int slice = korvu::kBeamSlices / 2;
        const int first = static_cast<int>(korvu::sliceBegin(c.particles, slice));
        const int last = static_cast<int>(korvu::sliceBegin(c.particles, slice + 1));
        std::vector<Complex> part(static_cast<std::size_t>(n) * n);
        korvu::ProgressCallback none;
        korvu::ProgressReporter reporter(none, 1);
        density.formPart(slice, part.data(), reporter);
        if (last > first) expectClose(part, s.pairByPair(first, last, c.projection), std::string(c.label) + " slice");
        // W X for two columns, the diagonal and the column at the centre.
        const int columns = 2;
        std::vector<Complex> X(static_cast<std::size_t>(n) * columns), Y(X.size()), expectedY(X.size());
        for (std::size_t k = 0; k < X.size(); ++k) X[k] = Complex(0.5 - 0.1 * k, 0.3 * (k % 3) - 0.2);
        korvu::LocalPartSum().sum(density.parts(), Y.size(), [&](int k, Complex* out) {
            density.applyPart(k, X.data(), columns, out, reporter);
        }, Y.data());
        std::vector<Complex> diagonal(n), expectedDiagonal(n), centre(n), expectedCentre(n);
        std::vector<double> d(n);
        std::vector<Complex> both(2 * static_cast<std::size_t>(n));
        korvu::LocalPartSum().sum(density.parts(), both.size(), [&](int k, Complex* out) {
            density.diagonalPart(k, d.data(), out + n);
            for (int p = 0; p < n; ++p) out[p] = d[p];
        }, both.data());
        for (int p = 0; p < n; ++p) {
            diagonal[p] = both[p];
            centre[p] = both[n + p];
            expectedDiagonal[p] = expected[static_cast<std::size_t>(p) * n + p];
            expectedCentre[p] = expected[static_cast<std::size_t>(p) * n + density.centre()];
            for (int q = 0; q < n; ++q)
                for (int col = 0; col < columns; ++col)
                    expectedY[static_cast<std::size_t>(p) * columns + col] +=
                        expected[static_cast<std::size_t>(p) * n + q] * X[static_cast<std::size_t>(q) * columns + col];
        }
        expectClose(Y, expectedY, std::string(c.label) + " product");
        expectClose(diagonal, expectedDiagonal, std::string(c.label) + " diagonal");
        expectClose(centre, expectedCentre, std::string(c.label) + " centre column");
    }
}

// A process holding slices [a, b) only (its particles alone in memory)
// computes each of them with the bits of the whole beam's operator, and no other.
TEST(BeamDensity, AShareOfTheSlicesGivesTheSameBits) {
    const BeamOnMesh s(korvu::Plane::Map, 5, 5000);
    const korvu::BeamView whole = s.beam.hostView();
    const BeamDensity all(whole, s.field, s.mesh);
    const int a = 11, b = 22;
    const std::int64_t first = korvu::sliceBegin(5000, a), last = korvu::sliceBegin(5000, b);
    // A copy of the share's particles, so that nothing of the rest is read.
    korvu::PhaseSpace held(static_cast<int>(last - first));
    for (int c = 0; c < korvu::kComponents; ++c)
        for (std::int64_t i = first; i < last; ++i) held.column(c)[i - first] = s.beam.column(c)[i];
    const BeamDensity share(held.hostView(), 5000, a, b, s.field, s.mesh);
    const int n = s.mesh.points();
    korvu::ProgressCallback none;
    korvu::ProgressReporter reporter(none, 1);
    std::vector<Complex> X(static_cast<std::size_t>(n) * 3, Complex(0.25, -0.5));
    for (int k = a; k < b; ++k) {
        std::vector<Complex> w1(static_cast<std::size_t>(n) * n), w2(w1.size()), y1(X.size()), y2(X.size());
        all.formPart(k, w1.data(), reporter);
        share.formPart(k, w2.data(), reporter);
        all.applyPart(k, X.data(), 3, y1.data(), reporter);
        share.applyPart(k, X.data(), 3, y2.data(), reporter);
        EXPECT_EQ(w1, w2) << k;
        EXPECT_EQ(y1, y2) << k;
    }
    std::vector<double> d(n);
    std::vector<Complex> centre(n);
    try {
        share.diagonalPart(b, d.data(), centre.data());
        FAIL() << "a slice not held";
    } catch (const korvu::Error& e) {
        EXPECT_EQ(std::string(e.what()), "The beam slice 22 is not held by this process");
    }
}

// W formed whole at scale (bands of rows, each the tree of the slices'
// upper rows): W pair by pair on meshes of several tiles, with one band or
// one band per tile row, from slices of one chunk of particles up to slices
// of several groups of chunks.
TEST(BeamDensity, FormedWholeIsTheDensityFormedPairByPair) {
    struct Formed {
        const char* label;
        korvu::Plane plane;
        int meshSize, particles;
        Projection projection;
        int tilesPerBand;
    };
    const Formed cases[] = {
        {"line of two tiles, a band per tile row", korvu::Plane::Horizontal, 520, 3000, Projection::None, 1},
        {"2D of two tiles, one band", korvu::Plane::Map, 23, 1500, Projection::None, 48},
        {"line, 20 particles", korvu::Plane::Horizontal, 7, 20, Projection::None, 1},
        {"2D projected over y", korvu::Plane::Map, 6, 2000, Projection::OverY, 1},
        {"line, slices of several groups of chunks", korvu::Plane::Vertical, 9, 200000, Projection::None, 1},
    };
    for (const Formed& c : cases) {
        const BeamOnMesh s(c.plane, c.meshSize, c.particles);
        const BeamDensity density(s.beam.hostView(), c.particles, 0, korvu::kBeamSlices, s.field, s.mesh,
                                  c.projection, s.in.observer.pixelSize);
        const std::vector<Complex> formed =
            korvu::formedDensity(density, korvu::LocalPartSum(), korvu::ProgressCallback(), c.tilesPerBand);
        expectClose(formed, s.pairByPair(0, c.particles, c.projection), c.label);
    }
}

// The formed W has the same bits on one thread and on several, and a
// process holding some slices alone forms their rows with the whole beam's bits.
TEST(BeamDensity, FormedWholeIndependentOfThreadsAndShares) {
    const BeamOnMesh s(korvu::Plane::Map, 24, 9000);
    const BeamDensity all(s.beam.hostView(), s.field, s.mesh);
    std::vector<std::vector<Complex>> byThreads;
    for (int threads : {1, 3}) {
#ifdef _OPENMP
        const int previous = omp_get_max_threads();
        omp_set_num_threads(threads);
#endif
        byThreads.push_back(korvu::formedDensity(all, korvu::LocalPartSum(), korvu::ProgressCallback(), 1));
#ifdef _OPENMP
        omp_set_num_threads(previous);
#endif
    }
    EXPECT_EQ(byThreads[0], byThreads[1]);
    const int a = 5, b = 9;
    const std::int64_t first = korvu::sliceBegin(9000, a), last = korvu::sliceBegin(9000, b);
    korvu::PhaseSpace held(static_cast<int>(last - first));
    for (int c = 0; c < korvu::kComponents; ++c)
        for (std::int64_t i = first; i < last; ++i) held.column(c)[i - first] = s.beam.column(c)[i];
    const BeamDensity share(held.hostView(), 9000, a, b, s.field, s.mesh);
    korvu::ProgressCallback none;
    korvu::ProgressReporter reporter(none, 1);
    const int n = s.mesh.points(), r0 = BeamDensity::formTile(), width = n - r0;
    for (int k = a; k < b; ++k) {
        std::vector<Complex> mine(static_cast<std::size_t>(n - r0) * width), whole(mine.size());
        share.formUpperRows(k, r0, n, mine.data(), reporter);
        all.formUpperRows(k, r0, n, whole.data(), reporter);
        EXPECT_EQ(mine, whole) << k;
    }
}

// A mesh whose W the machine cannot hold is refused before anything is formed.
TEST(BeamDensity, FormedWholeBeyondTheMemory) {
    const BeamOnMesh s(korvu::Plane::Map, 633, 40);  // 400689 points: W alone is 2568.8 GB
    const BeamDensity density(s.beam.hostView(), s.field, s.mesh);
    ASSERT_GT(2568.8e9, static_cast<double>(korvu::availableMemory()));
    try {
        korvu::formedDensity(density, korvu::LocalPartSum(), korvu::ProgressCallback());
        FAIL() << "formed";
    } catch (const korvu::Error& e) {
        const std::string m = e.what();
        const std::string head = "Unable to allocate coherent modes memory (the formed density of 400689 points needs ";
        ASSERT_EQ(m.substr(0, head.size()), head) << m;
        EXPECT_GE(std::atof(m.c_str() + head.size()), 2568.8) << m;
        EXPECT_NE(m.find(" GB; this machine holds "), std::string::npos) << m;
        EXPECT_EQ(m.substr(m.size() - 4), " GB)") << m;
    }
}

TEST(BeamDensity, Refusals) {
    const BeamOnMesh s(korvu::Plane::Horizontal, 5, 100);
    const korvu::BeamView b = s.beam.hostView();
    const auto message = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const korvu::Error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    struct Refusal {
        const char* label;
        std::function<void()> construct;
        const char* expected;  // "" for none
    };
    const Refusal refusals[] = {
        {"an empty beam", [&] { BeamDensity(b, 0, 0, 32, s.field, s.mesh); }, "Invalid variable NMC"},
        {"more particles than its slices hold", [&] { BeamDensity(b, 100, 0, 16, s.field, s.mesh); },
         "Invalid variable NMC"},
        {"half the slices of a beam twice as large", [&] { BeamDensity(b, 200, 0, 16, s.field, s.mesh); }, ""},
        {"a projection of a line", [&] { BeamDensity(b, 100, 0, 32, s.field, s.mesh, Projection::OverY, 1.0); },
         "Invalid variable PLANE"},
    };
    for (const Refusal& r : refusals) EXPECT_EQ(message(r.construct), r.expected) << r.label;
}

}  // namespace
