#include "coherence/MeshFootprint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <locale>
#include <sstream>

#include "model/MeshAxes.h"

namespace korvu {

namespace {

const double kPi = 3.141592653589793;

std::string number(double value, int digits = 6) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text.precision(digits);
    text << value;
    return text.str();
}

// Rounded down to two significant digits (a pixel of a readable size).
double twoDigitsDown(double v) {
    if (!(v > 0.0) || !std::isfinite(v)) return v;
    const double unit = std::pow(10.0, std::floor(std::log10(v)) - 1.0);
    const double r = std::floor(v / unit * (1.0 + 1e-12)) * unit;
    return r > 0.0 ? r : v;
}

}  // namespace

BeamMoments gaussianMoments(const ElectronBeamInputs& b) {
    BeamMoments m;
    m.size2[0] = b.sigmaX * b.sigmaX;
    m.size2[1] = b.sigmaY * b.sigmaY;
    m.divergence2[0] = b.sigmaXp * b.sigmaXp;
    m.divergence2[1] = b.sigmaYp * b.sigmaYp;
    m.energySpread = std::fabs(b.energySpread);
    m.particles = b.nmc;
    return m;
}

BeamMoments particleMoments(const BeamView& b, const DerivedParameters& d) {
    BeamMoments m;
    m.particles = b.count;
    if (b.count < 1) return m;
    const double n = static_cast<double>(b.count);
    const double* position[2] = {b.x, b.y};
    const double* angle[2] = {b.xAngle, b.yAngle};
    for (int a = 0; a < 2; ++a) {
        double sx = 0.0, sa = 0.0;
        for (std::int64_t i = 0; i < b.count; ++i) {
            sx += position[a][i];
            sa += angle[a][i];
        }
        const double mx = sx / n, ma = sa / n;
        double xx = 0.0, aa = 0.0, xa = 0.0;
        for (std::int64_t i = 0; i < b.count; ++i) {
            const double u = position[a][i] - mx, v = angle[a][i] - ma;
            xx += u * u;
            aa += v * v;
            xa += u * v;
        }
        const double t = d.scalingTransverse, s = d.scalingAngular;
        m.position[a] = mx * t;
        m.angle[a] = ma * s;
        m.size2[a] = xx / n * t * t;
        m.divergence2[a] = aa / n * s * s;
        m.correlation[a] = xa / n * t * s;
    }
    double se = 0.0, see = 0.0;
    for (std::int64_t i = 0; i < b.count; ++i) se += b.energy[i];
    const double me = se / n;
    for (std::int64_t i = 0; i < b.count; ++i) see += (b.energy[i] - me) * (b.energy[i] - me);
    m.energySpread = std::sqrt(see / n) / d.scalingEnergy;
    return m;
}

double energySpreadFactor(double x) {
    if (x < 1e-4) return 1.0;
    const double d = -1.0 + std::exp(-2.0 * x * x) + std::sqrt(2.0 * kPi) * x * std::erf(std::sqrt(2.0) * x);
    return std::sqrt(2.0 * x * x / d);
}

BeamFootprint beamFootprint(const BeamMoments& m, const Inputs& in, const DerivedParameters& d) {
    BeamFootprint f;
    const double spread =
        2.0 * kPi * in.undulator.harmonic * static_cast<double>(in.undulator.periodNum) * m.energySpread;
    f.sigmaR = d.scalingTransverse / (2.0 * std::sqrt(kPi));
    f.sigmaRp = std::sqrt(kPi) * d.scalingAngular * energySpreadFactor(spread);
    const double coherentEmittance = d.scalingTransverse * d.scalingAngular / 2.0;  // lambda / 4 pi, um urad
    const double z = in.observer.z;  // m: urad x m = um
    for (int a = 0; a < 2; ++a) {
        const double size2 = m.size2[a] + f.sigmaR * f.sigmaR;
        const double divergence2 = m.divergence2[a] + f.sigmaRp * f.sigmaRp;
        const double c = m.correlation[a];
        AxisFootprint& axis = f.axis[a];
        axis.centre = m.position[a] + m.angle[a] * z;
        axis.intensityRms = std::sqrt(std::max(0.0, size2 + 2.0 * c * z + divergence2 * z * z));
        const double emittance = std::sqrt(std::max(0.0, size2 * divergence2 - c * c));
        axis.degreeOfCoherence = emittance > 0.0 ? std::min(1.0, coherentEmittance / emittance) : 1.0;
        const double zeta = axis.degreeOfCoherence;
        axis.coherenceRms = zeta < 1.0 ? 2.0 * zeta / std::sqrt(1.0 - zeta * zeta) * axis.intensityRms
                                       : std::numeric_limits<double>::infinity();
    }
    return f;
}

MeshCoverage meshCoverage(const ModeMesh& mesh, const BeamFootprint& f) {
    MeshCoverage c;
    c.along[0] = mesh.plane != Plane::Vertical;
    c.along[1] = mesh.plane != Plane::Horizontal;
    if (mesh.points() < 1) return c;
    const std::size_t last = static_cast<std::size_t>(mesh.points()) - 1;
    // The first and last coordinate along each axis: x runs outer, y inner.
    const double first[2] = {mesh.x.front(), mesh.y.front()};
    const double end[2] = {mesh.x[last], mesh.plane == Plane::Map ? mesh.y[std::size_t(mesh.sizeY) - 1] : mesh.y[last]};
    const double pixel[2] = {mesh.pixelX, mesh.pixelY};
    for (int a = 0; a < 2; ++a) {
        if (!c.along[a]) continue;
        const AxisFootprint& axis = f.axis[a];
        const double low = std::min(first[a], end[a]) - pixel[a] / 2.0;
        const double high = std::max(first[a], end[a]) + pixel[a] / 2.0;
        if (axis.intensityRms > 0.0) {
            const double s = axis.intensityRms * std::sqrt(2.0);
            c.share[a] = 0.5 * (std::erf((high - axis.centre) / s) - std::erf((low - axis.centre) / s));
        } else {
            c.share[a] = axis.centre >= low && axis.centre <= high ? 1.0 : 0.0;
        }
        c.pixelOverWidth[a] = std::isfinite(axis.coherenceRms) && axis.coherenceRms > 0.0
                                  ? pixel[a] / axis.coherenceRms
                                  : 0.0;
    }
    return c;
}

std::vector<std::string> meshWarnings(const MeshCoverage& c, const BeamFootprint& f, const std::string& autoWords) {
    std::vector<std::string> lines;
    const char* const name[2] = {"x", "y"};
    for (int a = 0; a < 2; ++a)
        if (c.along[a] && c.share[a] < 1.0 - kTruncatedShare)
            lines.push_back("the mesh holds " + number(100.0 * c.share[a], 3) + " % of the beam's intensity along " +
                            name[a] + "; the coherent fraction is the window's, not the beam's (" + autoWords +
                            " holds the beam)");
    for (int a = 0; a < 2; ++a)
        if (c.along[a] && c.pixelOverWidth[a] > kCoarsestPixelOverWidth)
            lines.push_back("the pixel along " + std::string(name[a]) + " is " + number(c.pixelOverWidth[a], 3) +
                            " of the rms coherence width (" + number(f.axis[a].coherenceRms, 3) +
                            " um there): fewer than 2 pixels per width under-resolve the modes (" + autoWords +
                            " resolves it)");
    return lines;
}

void autoModeMesh(const BeamFootprint& f, int level, ObserverInputs& o) {
    const bool along[2] = {o.plane != Plane::Vertical, o.plane != Plane::Horizontal};
    const double observer[2] = {o.x0, o.y0};
    const double grow = std::pow(kAutoMeshRefinement, level);
    for (int a = 0; a < 2; ++a) {
        if (!along[a]) continue;
        const AxisFootprint& axis = f.axis[a];
        const double width = std::min(axis.coherenceRms, axis.intensityRms);
        const double pixel = twoDigitsDown(width / kAutoMeshStepsPerWidth / grow);
        const double reach = (std::fabs(observer[a] - axis.centre) + kAutoMeshRms * axis.intensityRms) * grow;
        const double half = std::ceil(reach / pixel);
        const int points = half < 1073741823.0 ? static_cast<int>(2.0 * half + 1.0) : 2147483647;
        (a == 0 ? o.meshX : o.meshY) = points;
        (a == 0 ? o.pixelX : o.pixelY) = pixel;
    }
}

std::string modeMeshDescription(const ModeMesh& m) {
    if (m.plane == Plane::Map)
        return std::to_string(m.sizeX) + " x " + std::to_string(m.sizeY) + " points, pixel " + number(m.pixelX) +
               " x " + number(m.pixelY) + " um";
    return std::to_string(m.size) + " points, pixel " + number(m.plane == Plane::Horizontal ? m.pixelX : m.pixelY) +
           " um";
}

}  // namespace korvu
