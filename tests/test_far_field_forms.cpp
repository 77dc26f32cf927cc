// The far field has one definition (field/FarField.h); the vectorised kernel
// range and the engine's separable tables are other forms of it. One table of
// edge values checks both against the definition: nu exactly 0 (also by
// cancellation), a tiny nu, large phases, a field that underflows to zero.
// The engine's maps are checked on every vector form of their loops this CPU
// runs (AVX2, AVX-512).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

#include "beam/PhaseSpace.h"
#include "coherence/Coherence.h"
#include "device/host/KernelSimd.h"
#include "engine/PairGridSums.h"
#include "field/FarField.h"
#include "model/PairMesh.h"

namespace {

struct Row {
    const char* name;
    double hatZ, hatC;
    double x0, y0, delta;  // point 1 (x0, y0), point 2 (x0 - delta, y0)
    double particle[5];    // x, x', y, y', eta
};

const Row kRows[] = {
    // On the axis: nu = 0 at point 1, nu = delta^2/4 = 2.5e-13 at point 2.
    {"nu zero and tiny", 1.0, 0.0, 0.0, 0.0, 1e-6, {0, 0, 0, 0, 0}},
    // u = 0.5, v = 0.25, u - x' = v - y' = 0, hatC/2 = eta/2: nu = 0 by cancellation, phase 0.3125.
    {"nu cancels", 2.0, 0.75, 1.5, 0.25, 0.2, {2.0, 0.5, 0.0, 0.25, 0.75}},
    // Phases of order 10^5 and 10^9.
    {"large phase", 1e4, 3.0, 3.0, -2.0, 0.5, {1e3, 0.3, -2e3, 0.1, 0.002}},
    {"very large phase", 1e8, -2.0, 4.0, 1.0, 0.25, {3e7, 2.0, 1e7, -1.0, 0.0}},
    // A particle far off in energy: the field underflows to exactly zero.
    {"zero field", 1.0, 0.0, 0.1, 0.2, 0.1, {0, 0, 0, 0, 1e200}},
    // Detuned, off the axis, nothing special.
    {"generic", 3.3, 19.9, 2.2, -1.7, 0.3, {0.4, -0.2, 0.3, 0.6, -1.5}},
};

std::complex<double> definition(const Row& r, double thetaX, double thetaY) {
    const korvu::FieldBlock f = korvu::fieldBlock(r.hatZ, r.hatC);
    const double* p = r.particle;
    double re, im;
    korvu::farFieldElement(thetaX, thetaY, f.hatZ, f.halfHatZ, f.halfHatC, p[0], p[1], p[2], p[3], p[4], re, im);
    return {re, im};
}

std::int64_t ulpDistance(double a, double b) {
    if (a == b) return 0;
    if (std::isnan(a) || std::isnan(b)) return INT64_MAX;
    std::int64_t ia, ib;
    std::memcpy(&ia, &a, 8);
    std::memcpy(&ib, &b, 8);
    if (ia < 0) ia = INT64_MIN - ia;
    if (ib < 0) ib = INT64_MIN - ib;
    return ia > ib ? ia - ib : ib - ia;
}

}  // namespace

TEST(FarFieldForms, VectorAndEngineFormsAgreeWithTheDefinition) {
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        const std::complex<double> e1 = definition(r, r.x0, r.y0);
        const std::complex<double> e2 = definition(r, r.x0 - r.delta, r.y0);

        // Vectorised range: nine copies of the particle, two whole vectors and a tail.
        const int n = 9;
        std::vector<std::vector<double>> columns(5, std::vector<double>(n));
        for (int c = 0; c < 5; ++c)
            for (int i = 0; i < n; ++i) columns[c][i] = r.particle[c];
        std::vector<double> re(n), im(n);
        const korvu::FieldBlock f = korvu::fieldBlock(r.hatZ, r.hatC);
        const korvu::host::FarFieldBuffers b{r.x0,          r.y0,          f.hatZ,        f.halfHatZ,
                                             f.halfHatC,    columns[0].data(), columns[1].data(), columns[2].data(),
                                             columns[3].data(), columns[4].data(), re.data(), im.data()};
        korvu::host::farFieldRange(b, 0, n);
        for (int i = 0; i < n; ++i) {
            EXPECT_LE(ulpDistance(re[i], e1.real()), 8) << re[i] << " vs " << e1.real() << ", element " << i;
            EXPECT_LE(ulpDistance(im[i], e1.imag()), 8) << im[i] << " vs " << e1.imag() << ", element " << i;
        }

        // Engine: a beam of this one particle, pair 0 of an anchored horizontal cut of two points.
        if (!korvu::engineAvailable()) continue;
        const double* const view[5] = {columns[0].data(), columns[1].data(), columns[2].data(), columns[3].data(),
                                       columns[4].data()};
        const korvu::PairMesh mesh{korvu::Plane::Horizontal, korvu::ReferencePoint::ObsPoint, 2, 1, 1.0, r.delta,
                                   r.x0, r.y0, 2, 1, 1.0, r.delta};
        korvu::CoherenceOptions options;
        options.backend = korvu::Backend::Engine;
        const korvu::CoherenceSums sums = korvu::coherenceCut(korvu::beamView(view, 1), f, mesh, options);
        const double i1 = std::norm(e1), i2 = std::norm(e2);
        const std::complex<double> cross = e1 * std::conj(e2);
        EXPECT_NEAR(sums.intensity1[0], i1, 1e-12 * i1);
        EXPECT_NEAR(sums.intensity2[0], i2, 1e-12 * i2);
        EXPECT_LE(std::abs(sums.cross[0] - cross), 1e-12 * std::sqrt(i1 * i2)) << sums.cross[0] << " vs " << cross;
        if (i1 == 0.0) {
            EXPECT_EQ(sums.intensity1[0], 0.0);
        }

        // Engine maps of the same particle: a centred one (its mirrored
        // columns summed together) and an anchored one (point 1 shared), on
        // each form of the map loops; every pair against the definition.
        // Not for phases (hatZ/2)(u^2 + v^2) of 10^4 and more: the definition
        // rounds each of the two phases on its own (1e-16 of 10^9), the engine
        // forms their difference.
        const double u = r.x0 - r.particle[0] / r.hatZ, v = r.y0 - r.particle[2] / r.hatZ;
        if (0.5 * r.hatZ * (u * u + v * v) > 1e4) continue;
        const korvu::engine::MapLoops previous = korvu::engine::mapLoops();
        for (korvu::engine::MapLoops loops : {korvu::engine::MapLoops::Avx2, korvu::engine::MapLoops::Avx512}) {
            if (!korvu::engine::mapLoopsAvailable(loops)) continue;
            korvu::engine::setMapLoops(loops);
            for (const korvu::PairMesh& map :
                 {korvu::PairMesh{korvu::Plane::Map, korvu::ReferencePoint::MidPoint, 3, 1, 1.0, r.delta, r.x0, r.y0,
                                  3, 1, 1.0, r.delta},
                  korvu::PairMesh{korvu::Plane::Map, korvu::ReferencePoint::ObsPoint, 2, 1, 1.0, r.delta, r.x0,
                                  r.y0, 2, 1, 1.0, r.delta}}) {
                SCOPED_TRACE(loops == korvu::engine::MapLoops::Avx2 ? "AVX2 map" : "AVX-512 map");
                const korvu::CoherenceSums m = korvu::coherenceMap(korvu::beamView(view, 1), f, map, options);
                for (int i = 0; i < map.size; ++i)
                    for (int j = 0; j < map.size; ++j) {
                        const korvu::ObservationPair p = korvu::mapPair(map, i, j);
                        const std::complex<double> f1 = definition(r, p.x1, p.y1), f2 = definition(r, p.x2, p.y2);
                        const double j1 = std::norm(f1), j2 = std::norm(f2);
                        const std::size_t e = static_cast<std::size_t>(i) * map.size + j;
                        EXPECT_NEAR(m.intensity1[e], j1, 1e-12 * j1) << "pair " << i << ", " << j;
                        EXPECT_NEAR(m.intensity2[e], j2, 1e-12 * j2) << "pair " << i << ", " << j;
                        EXPECT_LE(std::abs(m.cross[e] - f1 * std::conj(f2)), 1e-12 * std::sqrt(j1 * j2))
                            << "pair " << i << ", " << j << ": " << m.cross[e] << " vs " << f1 * std::conj(f2);
                    }
            }
        }
        korvu::engine::setMapLoops(previous);
    }
}
