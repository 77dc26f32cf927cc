#include "coherence/Modes.h"

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <new>
#include <string>

#include "common/Error.h"
#include "common/MemoryBudget.h"
#include "common/ProgressReporter.h"
#include "common/SingleThreadedBlas.h"
#include "device/GpuRuntime.h"
#include "device/KORVU_Kernel.h"
#include "field/FarField.h"
#include "field/PlanarFactor.h"
#include "model/MeshAxes.h"
#include "coherence/BeamDensity.h"

namespace korvu {

namespace {

using Complex = std::complex<double>;

constexpr int kPowerIterations = 4;  // of the randomized subspace iteration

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

// The diagonal of W and its column at the mesh centre, summed over the parts.
void densityDiagonal(const DensityOperator& W, const PartSum& sum, std::vector<double>& diagonal,
                     std::vector<Complex>& centre) {
    const int n = W.points();
    std::vector<Complex> total(2 * static_cast<std::size_t>(n));
    std::vector<double> d(n);
    sum.sum(W.parts(), total.size(),
            [&](int part, Complex* out) {
                W.diagonalPart(part, d.data(), out + n);
                for (int p = 0; p < n; ++p) out[p] = Complex(d[p], 0.0);
            },
            total.data());
    diagonal.resize(n);
    centre.assign(total.begin() + n, total.end());
    for (int p = 0; p < n; ++p) diagonal[p] = total[p].real();
}

// Orthonormal columns spanning Y (row-major points x columns), in place.
void orthonormalise(std::vector<Complex>& Y, int points, int columns) {
    std::vector<Complex> tau(columns);
    auto* y = reinterpret_cast<lapack_complex_double*>(Y.data());
    auto* t = reinterpret_cast<lapack_complex_double*>(tau.data());
    if (LAPACKE_zgeqrf(LAPACK_ROW_MAJOR, points, columns, y, columns, t) != 0 ||
        LAPACKE_zungqr(LAPACK_ROW_MAJOR, points, columns, columns, y, columns, t) != 0)
        throw Error("Unable to compute the coherent modes");
}

// Eigenvalues (descending) and the `count` leading eigenvectors (columns of
// V, row-major n x count) of the Hermitian n x n matrix A (row-major; destroyed).
void leadingEigenpairs(std::vector<Complex>& A, int n, int count, std::vector<double>& values,
                       std::vector<Complex>& V) {
    std::vector<double> w(n);
    V.assign(static_cast<std::size_t>(n) * count, Complex(0.0, 0.0));
    std::vector<lapack_int> support(2 * static_cast<std::size_t>(count));
    lapack_int found = 0;
    const lapack_int info = LAPACKE_zheevr(
        LAPACK_ROW_MAJOR, 'V', 'I', 'L', n, reinterpret_cast<lapack_complex_double*>(A.data()), n, 0.0, 0.0,
        n - count + 1, n, 0.0, &found, w.data(), reinterpret_cast<lapack_complex_double*>(V.data()), count,
        support.data());
    if (info != 0 || found != count) throw Error("Unable to compute the coherent modes");
    // Ascending from LAPACK: reverse to descending, the vectors with them.
    values.assign(w.begin(), w.begin() + count);
    std::reverse(values.begin(), values.end());
    for (int r = 0; r < n; ++r) std::reverse(V.begin() + std::size_t(r) * count, V.begin() + std::size_t(r + 1) * count);
}

// Each mode scaled to unit norm and turned so that its largest component is
// real and positive (the phase of an eigenvector is free).
void normaliseModes(CoherentModes& m) {
    for (int k = 0; k < m.count; ++k) {
        Complex* v = m.profiles.data() + std::size_t(k) * m.points;
        double norm = 0.0;
        int largest = 0;
        for (int p = 0; p < m.points; ++p) {
            norm += std::norm(v[p]);
            if (std::abs(v[p]) > std::abs(v[largest])) largest = p;
        }
        const Complex turn = std::abs(v[largest]) > 0.0 ? std::conj(v[largest]) / std::abs(v[largest]) : Complex(1.0);
        const double scale = norm > 0.0 ? 1.0 / std::sqrt(norm) : 1.0;
        for (int p = 0; p < m.points; ++p) v[p] *= turn * scale;
    }
}

CoherentModes denseModes(const DensityOperator& density, const PartSum& sum, int centre, int count,
                         const ProgressCallback& progress) {
    const int n = density.points();
    std::vector<Complex> W = crossSpectralDensity(density, sum, progress);
    CoherentModes m;
    m.points = n;
    m.count = count;
    m.method = "dense";
    for (int p = 0; p < n; ++p) m.trace += W[std::size_t(p) * n + p].real();
    m.intensity.resize(n);
    m.centreColumn.resize(n);
    const int c = centre;
    for (int p = 0; p < n; ++p) {
        m.intensity[p] = W[std::size_t(p) * n + p].real();
        m.centreColumn[p] = W[std::size_t(p) * n + c];
        double row = 0.0;
        for (int q = 0; q < n; ++q) row += std::norm(W[std::size_t(p) * n + q]);
        m.traceOfSquare += row;
    }
    std::vector<Complex> V;
    {
        const SingleThreadedBlas blas;
        leadingEigenpairs(W, n, count, m.eigenvalues, V);
    }
    m.profiles.resize(std::size_t(count) * n);
    for (int k = 0; k < count; ++k)
        for (int p = 0; p < n; ++p) m.profiles[std::size_t(k) * n + p] = V[std::size_t(p) * count + k];
    return m;
}

CoherentModes randomizedModes(const DensityOperator& density, const PartSum& sum, int count,
                              const ProgressCallback& progress) {
    const int n = density.points();
    const int r = std::min(n, 2 * count + 10);
    // The basis, its product, the tree's arrays on the way and the
    // Rayleigh-Ritz matrices.
    requireModesMemory(16.0 * static_cast<double>(n) * r * (4.0 + treeLevels(density.parts())));
    // A fixed start block: the same vectors on every run, from a small LCG.
    std::vector<Complex> Q(static_cast<std::size_t>(n) * r), Y(static_cast<std::size_t>(n) * r);
    std::uint32_t state = 2463534242u;
    auto uniform = [&state] {
        state = 1664525u * state + 1013904223u;
        return (static_cast<double>(state) + 0.5) / 4294967296.0;
    };
    for (Complex& q : Q) q = Complex(uniform() - 0.5, uniform() - 0.5);
    ProgressReporter reporter(progress, ownedSteps(density, sum, &DensityOperator::applySteps) *
                                            (kPowerIterations + 1));
    // Y = W Q: every part's product, added by the fixed tree (one sum per product).
    const auto apply = [&] {
        sum.sum(density.parts(), Y.size(),
                [&](int part, Complex* out) { density.applyPart(part, Q.data(), r, out, reporter); }, Y.data());
    };
    std::vector<double> diagonal;
    std::vector<Complex> centre;
    densityDiagonal(density, sum, diagonal, centre);
    apply();
    const SingleThreadedBlas blas;
    std::vector<Complex> B(static_cast<std::size_t>(r) * r);
    const Complex one(1.0, 0.0), zero(0.0, 0.0);
    for (int iteration = 0; iteration < kPowerIterations; ++iteration) {
        Q = Y;
        orthonormalise(Q, n, r);
        apply();
    }
    // Rayleigh-Ritz on the last basis: B = Q^H (W Q).
    cblas_zgemm(CblasRowMajor, CblasConjTrans, CblasNoTrans, r, r, n, &one, Q.data(), r, Y.data(), r, &zero, B.data(),
                r);
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < i; ++j) B[std::size_t(i) * r + j] = std::conj(B[std::size_t(j) * r + i]);
    CoherentModes m;
    m.points = n;
    m.count = count;
    m.method = "randomized";
    for (double d : diagonal) m.trace += d;
    m.intensity = diagonal;
    m.centreColumn = centre;
    std::vector<Complex> U;
    leadingEigenpairs(B, r, count, m.eigenvalues, U);
    // Modes = Q U.
    std::vector<Complex> modes(static_cast<std::size_t>(n) * count);
    cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, count, r, &one, Q.data(), r, U.data(), count, &zero,
                modes.data(), count);
    m.profiles.resize(std::size_t(count) * n);
    for (int k = 0; k < count; ++k)
        for (int p = 0; p < n; ++p) m.profiles[std::size_t(k) * n + p] = modes[std::size_t(p) * count + k];
    return m;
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

CoherentModes coherentModes(const DensityOperator& density, const PartSum& sum, int centre, int count,
                            const ProgressCallback& progress, ModesMethod method) {
    if (count < 1 || count > density.points()) throw Error("Invalid variable MODES");
    const bool dense = method == ModesMethod::Dense ||
                       (method == ModesMethod::Automatic && density.points() <= kFullDensityPoints);
    CoherentModes m = dense ? denseModes(density, sum, centre, count, progress)
                            : randomizedModes(density, sum, count, progress);
    m.occupations.resize(m.count);
    for (int k = 0; k < m.count; ++k) m.occupations[k] = m.eigenvalues[k] / m.trace;
    normaliseModes(m);
    return m;
}

CoherentModes coherentModes(const BeamView& beam, const FieldBlock& field, const ModeMesh& mesh, int count,
                            const ProgressCallback& progress, ModesMethod method) {
    if (count < 1 || count > mesh.points()) throw Error("Invalid variable MODES");
    if (beam.count < 1) throw Error("Invalid variable NMC");
    const BeamDensity density(beam, field, mesh);
    return coherentModes(density, LocalPartSum(), density.centre(), count, progress, method);
}

}  // namespace korvu
