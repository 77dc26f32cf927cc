#include "coherence/Modes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <new>
#include <string>

#include "coherence/BeamDensity.h"
#include "coherence/EigenSolvers.h"
#include "common/Error.h"
#include "common/MemoryBudget.h"
#include "common/ProgressReporter.h"
#include "model/MeshAxes.h"

namespace korvu {

namespace {

using Complex = std::complex<double>;

void requireModesMemory(double bytes) { requireMemory(bytes, "coherent modes memory"); }

// The levels of the tree of K parts below its root (the arrays a PartSum
// holds on the way: one per level beside the total).
int treeLevels(int parts) {
    int levels = 0;
    while ((1 << levels) < parts) ++levels;
    return levels;
}

// The progress steps of `steps(part)` over this process's parts (at least one).
long long ownedSteps(const DensityOperator& W, const PartSum& sum, long long (DensityOperator::*steps)(int) const) {
    const auto [first, last] = sum.ownedParts(W.parts());
    long long total = 0;
    for (int k = first; k < last; ++k) total += (W.*steps)(k);
    return std::max(1LL, total);
}

}  // namespace

long long modeMeshPoints(const ObserverInputs& o) {
    const bool grid = o.plane == Plane::Map;
    const bool alongX = grid || o.plane == Plane::Horizontal;
    const bool alongY = grid || o.plane == Plane::Vertical;
    const int nx = alongX ? meshPointsX(o) : 1, ny = alongY ? meshPointsY(o) : 1;
    if (o.meshSize < 1 && ((alongX && o.meshX == 0) || (alongY && o.meshY == 0)))
        throw Error("Invalid variable MESH_SIZE");
    if (alongX && nx < 1) throw Error("Invalid variable MESH_X");
    if (alongY && ny < 1) throw Error("Invalid variable MESH_Y");
    const long long points = static_cast<long long>(nx) * ny;
    if (points > kMaxModePoints) {
        const std::string keys = (alongX && o.meshX != 0) || (alongY && o.meshY != 0)
                                     ? (grid ? "MESH_X, MESH_Y" : alongX ? "MESH_X" : "MESH_Y")
                                     : "MESH_SIZE";
        throw Error("Invalid variable " + keys + " (a mode mesh holds at most " + std::to_string(kMaxModePoints) +
                    " points)");
    }
    return points;
}

ModeMesh modeMesh(const ObserverInputs& o, const DerivedParameters& d) {
    const long long points = modeMeshPoints(o);
    const bool grid = o.plane == Plane::Map;
    const bool alongX = grid || o.plane == Plane::Horizontal;
    const bool alongY = grid || o.plane == Plane::Vertical;
    const int nx = alongX ? meshPointsX(o) : 1, ny = alongY ? meshPointsY(o) : 1;
    requireMemory(32.0 * static_cast<double>(points), "the mode mesh");
    const double scale = o.z * d.scalingAngular;
    const double pixelX = meshPixelX(o), pixelY = meshPixelY(o);
    const double deltaX = pixelX / scale, deltaY = pixelY / scale, x0 = o.x0 / scale, y0 = o.y0 / scale;
    const int hx = nx / 2, hy = ny / 2;
    ModeMesh m;
    m.plane = o.plane;
    m.size = grid || alongX ? nx : ny;
    m.sizeX = nx;
    m.sizeY = ny;
    m.pixelX = alongX ? pixelX : 0.0;
    m.pixelY = alongY ? pixelY : 0.0;
    m.x.reserve(static_cast<std::size_t>(points));
    m.y.reserve(static_cast<std::size_t>(points));
    m.thetaX.reserve(static_cast<std::size_t>(points));
    m.thetaY.reserve(static_cast<std::size_t>(points));
    auto add = [&m](double x, double y, double tx, double ty) {
        m.x.push_back(x);
        m.y.push_back(y);
        m.thetaX.push_back(tx);
        m.thetaY.push_back(ty);
    };
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) {
            const double di = static_cast<double>(i - hx), dj = static_cast<double>(j - hy);
            if (grid)
                add(o.x0 + di * pixelX, o.y0 + dj * pixelY, x0 + di * deltaX, y0 + dj * deltaY);
            else if (alongX)
                add(o.x0 + di * pixelX, o.y0, x0 + di * deltaX, y0);
            else
                add(o.x0, o.y0 + dj * pixelY, x0, y0 + dj * deltaY);
        }
    return m;
}

std::vector<std::complex<double>> crossSpectralDensity(const DensityOperator& density, const PartSum& sum,
                                                       const ProgressCallback& progress) {
    const int n = density.points();
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    // The total and the tree's arrays on the way (the parts' own working
    // memory is checked by each part).
    requireModesMemory(16.0 * static_cast<double>(nn) * (1.0 + treeLevels(density.parts())));
    std::vector<Complex> W;
    try {
        W.resize(nn);
    } catch (const std::bad_alloc&) {
        throw Error("Unable to allocate coherent modes memory");
    }
    ProgressReporter reporter(progress, ownedSteps(density, sum, &DensityOperator::formSteps));
    sum.sum(density.parts(), nn, [&](int part, Complex* out) { density.formPart(part, out, reporter); }, W.data());
    reporter.finish();
    return W;
}

std::vector<std::complex<double>> crossSpectralDensity(const BeamView& beam, const FieldBlock& field,
                                                       const ModeMesh& mesh, const ProgressCallback& progress) {
    if (beam.count < 1) throw Error("Invalid variable NMC");
    return crossSpectralDensity(BeamDensity(beam, field, mesh), LocalPartSum(), progress);
}

CoherentModes coherentModes(const DensityOperator& density, const PartSum& sum, int /*centre*/, int count,
                            const ProgressCallback& progress, ModesMethod method) {
    if (count < 1 || count > density.points()) throw Error("Invalid variable MODES");
    ModesSolverOptions options;
    options.count = count;
    options.progress = progress;
    options.solver = method == ModesMethod::Dense        ? ModesSolver::Dense
                     : method == ModesMethod::Randomized ? ModesSolver::Randomized
                                                          : ModesSolver::Automatic;
    return leadingModes(density, sum, options);
}

CoherentModes coherentModes(const BeamView& beam, const FieldBlock& field, const ModeMesh& mesh, int count,
                            const ProgressCallback& progress, ModesMethod method) {
    if (count < 1 || count > mesh.points()) throw Error("Invalid variable MODES");
    if (beam.count < 1) throw Error("Invalid variable NMC");
    const BeamDensity density(beam, field, mesh);
    return coherentModes(density, LocalPartSum(), density.centre(), count, progress, method);
}

}  // namespace korvu
