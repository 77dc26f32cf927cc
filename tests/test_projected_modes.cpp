// The Monte Carlo modes of a line's density projected over the other axis:
// its W against the sum over the other axis of the unprojected W of the 2D
// mesh of the same beam (formed point by point), on rectangular meshes both
// ways; its modes against the quadrature's projected modes (the integral
// over the whole axis) within the spread of independent beams; with the
// mesh chosen from the beam, the other axis chosen too.
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "ExampleRuns.h"
#include "io/ConfigFiles.h"
#include "run/Run.h"

namespace {

korvu::RunRequest request(const std::vector<std::pair<std::string, std::string>>& settings) {
    korvu::RunRequest r;
    r.kind = korvu::RunKind::Modes;
    for (const auto& [key, value] : settings) korvu::setConfigValue(r.inputs, key, value, "test");
    return r;
}

}  // namespace

// W_x(i1, i2) = sum_j W((i1, j), (i2, j)) PIXEL_Y / PIXEL_X on a HOR line,
// W_y(j1, j2) = sum_i W((i, j1), (i, j2)) PIXEL_X / PIXEL_Y on a VER line,
// the 2D W from the same particles (the seed) on the same axes.
TEST(ProjectedModes, MonteCarloDensityIsTheSumOverTheOtherAxis) {
    struct Case {
        const char* plane;
        int nx, ny;
        double px, py;
    };
    const Case cases[] = {{"HOR", 5, 7, 20.0, 40.0}, {"VER", 6, 3, 30.0, 15.0}};
    for (const Case& c : cases) {
        const std::vector<std::pair<std::string, std::string>> axes = {
            {"MESH_X", std::to_string(c.nx)}, {"MESH_Y", std::to_string(c.ny)}, {"PIXEL_X", std::to_string(c.px)},
            {"PIXEL_Y", std::to_string(c.py)}, {"NMC", "700"}, {"SIGMAX", "6"}, {"SIGMAXP", "5"}};
        korvu::RunRequest line = request(axes);
        korvu::setConfigValue(line.inputs, "PLANE", c.plane, "test");
        line.projected = true;
        line.beam = korvu::BeamSource::fromSeed(1700000000);
        korvu::RunRequest grid = line;
        grid.projected = false;
        korvu::setConfigValue(grid.inputs, "PLANE", "2D", "test");
        korvu::RunResult lr, gr;
        const std::vector<std::complex<double>> Wl = korvu::runCrossSpectralDensity(line, lr);
        const std::vector<std::complex<double>> Wg = korvu::runCrossSpectralDensity(grid, gr);
        const bool hor = std::string(c.plane) == "HOR";
        const int n = hor ? c.nx : c.ny, groups = hor ? c.ny : c.nx, all = c.nx * c.ny;
        const double weight = hor ? c.py / c.px : c.px / c.py;
        ASSERT_EQ(Wl.size(), static_cast<std::size_t>(n) * n) << c.plane;
        double largest = 0.0;
        for (const std::complex<double>& w : Wg) largest = std::max(largest, std::abs(w));
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b) {
                std::complex<double> sum = 0.0;
                for (int g = 0; g < groups; ++g) {
                    // grid point (i, j) is i ny + j
                    const int p = hor ? a * c.ny + g : g * c.ny + a, q = hor ? b * c.ny + g : g * c.ny + b;
                    sum += Wg[static_cast<std::size_t>(p) * all + q];
                }
                EXPECT_LT(std::abs(Wl[static_cast<std::size_t>(a) * n + b] - weight * sum), 1e-12 * largest * groups)
                    << c.plane << " " << a << " " << b;
            }
    }
}

// The leading occupations and the flux of the projected density of a HOR
// window (41 x 20 um) by Monte Carlo, its fields summed over +-4 rms of the
// beam along y, against the quadrature's integral over the whole of y:
// within three standard deviations of four independent beams of 10^4
// particles (a source of 6 um, 5 urad on both axes, eta0 about 0.27).
TEST(ProjectedModes, MonteCarloAgainstTheQuadratureWithinTheSpread) {
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"PLANE", "HOR"},   {"SIGMAX", "6"},    {"SIGMAXP", "5"},  {"MESH_X", "41"},
        {"PIXEL_X", "20"},  {"MESH_Y", "73"},   {"PIXEL_Y", "40"}, {"NMC", "10000"}};
    korvu::RunRequest q = request(inputs);
    q.method = korvu::RunMethod::Quadrature;
    q.projected = true;
    q.modes = 2;
    const korvu::RunResult exact = korvu::run(q);
    ASSERT_EQ(exact.modes.occupations.size(), 2u);
    const double exactValues[3] = {exact.modes.occupations[0], exact.modes.occupations[1], *exact.absolute.flux};
    double sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
    const int beams = 4;
    for (int k = 0; k < beams; ++k) {
        korvu::RunRequest mc = q;
        mc.method = korvu::RunMethod::MonteCarlo;
        mc.beam = korvu::BeamSource::fromSeed(1700000000u + 1000u * static_cast<unsigned>(k));
        const korvu::RunResult r = korvu::run(mc);
        ASSERT_EQ(r.densityLog.size(), 1u);
        EXPECT_EQ(r.densityLog[0],
                  " DENSITY: projected over Y (summed over the fields of 41 x 73 points, pixel 20 x 40 um)");
        const double values[3] = {r.modes.occupations[0], r.modes.occupations[1], *r.absolute.flux};
        for (int v = 0; v < 3; ++v) sum[v] += values[v], squares[v] += values[v] * values[v];
    }
    for (int v = 0; v < 3; ++v) {
        const double mean = sum[v] / beams;
        const double spread = std::sqrt((squares[v] - beams * mean * mean) / (beams - 1));
        EXPECT_GT(spread, 0.0) << v;
        EXPECT_LT(std::fabs(mean - exactValues[v]), 3.0 * spread) << v << ": " << mean << " vs " << exactValues[v];
        EXPECT_LT(spread, 0.05 * exactValues[v]) << v;  // the comparison has teeth
    }
}

// --mesh auto: the axis the projection sums over is chosen as that of a 2D
// mesh of the same level (+-4 rms of the intensity, 4 pixels per coherence
// width), so the 2D mesh holds the beam along it.
TEST(ProjectedModes, MeshChosenFromTheBeamAlongBothAxes) {
    korvu::RunRequest r = request({{"PLANE", "VER"}, {"SIGMAX", "2"}, {"SIGMAXP", "2"}, {"SIGMAY", "2"},
                                   {"SIGMAYP", "2"}, {"NMC", "500"}});
    r.beam = korvu::BeamSource::fromSeed(1700000000);
    r.projected = true;
    r.mesh = korvu::RunRequest::Mesh::Auto;
    r.tolerance = 0.5;  // two meshes
    r.modes = 2;
    const korvu::RunResult result = korvu::run(r);
    ASSERT_EQ(result.meshesTried, 2);
    korvu::ObserverInputs grid = r.inputs.observer;
    grid.plane = korvu::Plane::Map;
    korvu::autoModeMesh(result.footprint, result.meshesTried - 1, grid);
    EXPECT_EQ(result.inputs.observer.meshX, grid.meshX);
    EXPECT_EQ(result.inputs.observer.pixelX, grid.pixelX);
    EXPECT_EQ(result.inputs.observer.meshY, grid.meshY);
    EXPECT_EQ(result.modeMesh->size, grid.meshY);
    EXPECT_TRUE(result.coverage.along[0] && result.coverage.along[1]);
    EXPECT_GT(result.coverage.share[0], 0.99);
    EXPECT_GT(result.coverage.share[1], 0.99);
    EXPECT_TRUE(result.meshWarnings.empty());
}
