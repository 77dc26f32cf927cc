#include "run/AbsoluteFlux.h"

#include <cmath>
#include <map>
#include <utility>

#include "field/UndulatorFlux.h"
#include "model/MeshAxes.h"

namespace korvu {

namespace {

// The step of a sorted set of equally spaced values; 0 for a single value.
double stepOf(const std::map<double, int>& values) {
    if (values.size() < 2) return 0.0;
    return (values.rbegin()->first - values.begin()->first) / static_cast<double>(values.size() - 1);
}

}  // namespace

std::vector<FluxLine> fluxLines(const AbsoluteFlux& a) {
    std::vector<FluxLine> lines = {{"flux_density_centre", a.fluxDensityCentre, "ph/s/0.1%bw/mm^2"}};
    if (a.flux) lines.push_back({"flux", *a.flux, "ph/s/0.1%bw"});
    if (a.coherentFlux) lines.push_back({"coherent_flux", *a.coherentFlux, "ph/s/0.1%bw"});
    return lines;
}

AbsoluteFlux absoluteUnits(const Inputs& in, std::int64_t particles) {
    AbsoluteFlux a;
    a.onAxis = onAxisFluxDensity(in.undulator.gamma, in.undulator.K, in.undulator.periodNum, in.undulator.harmonic,
                                 in.beam.current);
    const double z = in.observer.z;
    const double perParticle = a.onAxis / (z * z);  // 1 mrad^2 at z m is z^2 mm^2
    a.intensityUnit = particles > 0 ? perParticle / static_cast<double>(particles) : perParticle;
    return a;
}

AbsoluteFlux pairsFlux(const Inputs& in, const DerivedParameters& d, const PairMesh& mesh, const CoherenceSums& sums,
                       bool map, std::int64_t particles) {
    AbsoluteFlux a = absoluteUnits(in, particles);
    if (!map) {
        // Point 1 of the pair of zero separation is the observer (both references).
        a.fluxDensityCentre = sums.intensity1[static_cast<std::size_t>(mesh.half)] * a.intensityUnit;
        return a;
    }
    // Point 2 of every pair, each point once (reduced angles).
    std::map<std::pair<double, double>, double> points;
    std::map<double, int> xs, ys;
    for (int i = 0; i < sums.rows; ++i)
        for (int j = 0; j < sums.columns; ++j) {
            const ObservationPair p = mapPair(mesh, i, j);
            points.emplace(std::make_pair(p.x2, p.y2), sums.intensity2[static_cast<std::size_t>(i) * sums.columns + j]);
            xs.emplace(p.x2, 0);
            ys.emplace(p.y2, 0);
        }
    // Reduced angle -> mm at the plane: z * scalingAngular um per unit.
    const double toMillimetres = in.observer.z * d.scalingAngular * 1e-3;
    double stepX = stepOf(xs), stepY = stepOf(ys);
    if (stepX == 0.0) stepX = stepY;  // one line: a strip one cell wide
    if (stepY == 0.0) stepY = stepX;
    const double cell = (stepX * toMillimetres) * (stepY * toMillimetres);
    double nearest = INFINITY, sum = 0.0;
    for (const auto& [point, intensity] : points) {
        sum += intensity;
        const double dx = point.first - mesh.x0, dy = point.second - mesh.y0;
        const double distance = dx * dx + dy * dy;
        if (distance < nearest) {
            nearest = distance;
            a.fluxDensityCentre = intensity * a.intensityUnit;
        }
    }
    a.flux = sum * a.intensityUnit * cell;
    return a;
}

AbsoluteFlux modesFlux(const Inputs& in, std::int64_t particles, double centre, double trace, double eta0) {
    AbsoluteFlux a = absoluteUnits(in, particles);
    // The cell of a point (mm^2): PIXEL_X x PIXEL_Y on a grid, a square of
    // the line's pixel on a line.
    const ObserverInputs& o = in.observer;
    const double pixelX = meshPixelX(o) * 1e-3, pixelY = meshPixelY(o) * 1e-3;  // mm
    const double cell = o.plane == Plane::Map          ? pixelX * pixelY
                        : o.plane == Plane::Horizontal ? pixelX * pixelX
                                                       : pixelY * pixelY;
    a.fluxDensityCentre = centre * a.intensityUnit;
    a.flux = trace * a.intensityUnit * cell;
    a.coherentFlux = eta0 * *a.flux;
    return a;
}

}  // namespace korvu
