#include "coherence/QuadratureDensity.h"

#include <lapacke.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "coherence/Quadrature.h"
#include "common/Error.h"
#include "common/MemoryBudget.h"
#include "common/ParallelFor.h"
#include "common/SingleThreadedBlas.h"

namespace korvu {

using quadrature::AxisModel;
using quadrature::Node;

namespace {

using Complex = std::complex<double>;

constexpr double kMaxSpread = 1e13;  // of V, as the cut's
constexpr double kBandFloor = 1e-16;  // entries dropped below this share of the largest intensity
constexpr int kAnchor = 64;           // recurrence steps between two exact entries
constexpr int kRowBlock = 16;         // rows per task
constexpr int kPowerIterations = 4;   // of the randomized subspace iteration
constexpr int kBandRows = 4;          // x rows per task of the formed band's products and formation
constexpr int kFactorBlock = 128;     // rows or columns per task of the low-rank form's matrix products
constexpr int kScatterColumns = 16;   // products of the formed band with at most this many columns read it once

std::string toleranceText(double tolerance) {
    char text[64];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, tolerance);
    return std::string(text, end.ptr);
}

// The node's table of one axis as the exponential of a quadratic form along
// a row: entry(i, i + k) = lead exp(D th_i^2 + L th_i k + Q k^2) on an axis of
// step h (th_{i+k} = th_i + k h), the pair factor included:
//   g = -V / (2 kappa), p = t1/2 + m, q = t2/2 + m, s = t1 - t2,
//   D = g s^2/4 + i s/4,
//   L = (-g q s - i t2/2 - 2 i hatZ/2) h,
//   Q = (g q^2 - i t2/4 - s2/2 - i hatZ/2) h^2.
struct RowForm {
    Complex lead, D, L, Q, stepRatio;  // stepRatio = exp(2 Q)
};

RowForm rowForm(const AxisModel& a, const Node& n, double halfHatZ, double h, Complex lead) {
    const double s = n.t1 - n.t2;
    const Complex kappa(1.0, -0.5 * a.V * s);
    const Complex g = -a.V / (2.0 * kappa);
    const double q = 0.5 * n.t2 + a.m;
    RowForm f;
    f.lead = lead / std::sqrt(kappa);
    f.D = g * (0.25 * s * s) + Complex(0.0, 0.25 * s);
    f.L = (-g * (q * s) - Complex(0.0, 0.5 * n.t2 + 2.0 * halfHatZ)) * h;
    f.Q = (g * (q * q) - Complex(0.5 * a.s2, 0.25 * n.t2 + halfHatZ)) * (h * h);
    f.stepRatio = std::exp(2.0 * f.Q);
    return f;
}

// entry(i, i + k) of a row at th = th_i, exactly.
inline Complex rowEntry(const RowForm& f, double th, int k) {
    const double kk = k;
    return f.lead * std::exp(f.D * (th * th) + f.L * th * kk + f.Q * (kk * kk));
}

// The axis's values (reduced angles) and its step; Error unless uniform.
double uniformStep(const std::vector<double>& axis) {
    if (axis.size() < 2) return 0.0;
    const double h = (axis.back() - axis.front()) / static_cast<double>(axis.size() - 1);
    double scale = std::fabs(h);
    for (double v : axis) scale = std::max(scale, std::fabs(v));
    for (std::size_t k = 0; k < axis.size(); ++k)
        if (!(std::fabs(axis[k] - (axis.front() + h * static_cast<double>(k))) <= 1e-9 * scale) || !(h > 0.0))
            throw Error("Invalid mode mesh for the quadrature (not a uniform grid of thetaX by thetaY)");
    return h;
}

// The decomposition of T (rows x cols, row-major) as US VH with US rows x
// rank (U times the singular values) and VH rank x cols, the singular values
// below 1e-15 of the largest dropped; returns the rank. By a randomized range
// finder: Y = T Omega (Omega of `width` columns from a fixed sequence), Q its
// orthonormal basis, the SVD of Q^H T = Ub S V^H, U = Q Ub; the width doubles
// until its last singular value is below the cut (the ranks are tens to a
// few hundred; `width` is the first width, 64 unless a rank is expected).
// The matrix products run over fixed blocks of rows or columns, the QR and
// the SVD on the calling thread. The caller keeps BLAS single-threaded
// (SingleThreadedBlas) and calls it from one thread at a time (OpenBLAS's
// LAPACK is not safe on several): the same bits on every call.
int lowRank(const Complex* T, int ms, int q, std::vector<Complex>& US, std::vector<Complex>& VH, int width = 64) {
    const Complex one(1.0, 0.0), zero(0.0, 0.0);
    const int full = std::min(ms, q);
    width = std::min(full, width);
    std::vector<double> S;
    std::vector<Complex> U;
    int kmin = 0;
    for (;;) {
        std::vector<Complex> omega(std::size_t(q) * width), Y(std::size_t(ms) * width);
        std::uint32_t state = 2891336453u;
        for (Complex& o : omega) {
            state = 1664525u * state + 1013904223u;
            const double re = (static_cast<double>(state) + 0.5) / 4294967296.0 - 0.5;
            state = 1664525u * state + 1013904223u;
            o = Complex(re, (static_cast<double>(state) + 0.5) / 4294967296.0 - 0.5);
        }
        parallelFor(0, ms, kFactorBlock, [&](std::int64_t r0, std::int64_t r1) {
            cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(r1 - r0), width, q, &one,
                        T + std::size_t(r0) * q, q, omega.data(), width, &zero, Y.data() + std::size_t(r0) * width,
                        width);
        });
        std::vector<Complex> tau(width);
        if (LAPACKE_zgeqrf(LAPACK_ROW_MAJOR, ms, width, reinterpret_cast<lapack_complex_double*>(Y.data()), width,
                           reinterpret_cast<lapack_complex_double*>(tau.data())) != 0 ||
            LAPACKE_zungqr(LAPACK_ROW_MAJOR, ms, width, width, reinterpret_cast<lapack_complex_double*>(Y.data()),
                           width, reinterpret_cast<lapack_complex_double*>(tau.data())) != 0)
            throw Error("Unable to compute the coherent modes");
        std::vector<Complex> Bq(std::size_t(width) * q);
        parallelFor(0, q, kFactorBlock, [&](std::int64_t c0, std::int64_t c1) {
            cblas_zgemm(CblasRowMajor, CblasConjTrans, CblasNoTrans, width, static_cast<int>(c1 - c0), ms, &one,
                        Y.data(), width, T + c0, q, &zero, Bq.data() + c0, q);
        });
        kmin = width;
        S.assign(kmin, 0.0);
        std::vector<double> superb(kmin);
        std::vector<Complex> Ub(std::size_t(width) * kmin);
        VH.assign(std::size_t(kmin) * q, Complex(0.0, 0.0));
        if (LAPACKE_zgesvd(LAPACK_ROW_MAJOR, 'S', 'S', width, q, reinterpret_cast<lapack_complex_double*>(Bq.data()), q,
                           S.data(), reinterpret_cast<lapack_complex_double*>(Ub.data()), kmin,
                           reinterpret_cast<lapack_complex_double*>(VH.data()), q, superb.data()) != 0)
            throw Error("Unable to compute the coherent modes");
        U.assign(std::size_t(ms) * kmin, Complex(0.0, 0.0));
        parallelFor(0, ms, kFactorBlock, [&](std::int64_t r0, std::int64_t r1) {
            cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(r1 - r0), kmin, width, &one,
                        Y.data() + std::size_t(r0) * width, width, Ub.data(), kmin, &zero,
                        U.data() + std::size_t(r0) * kmin, kmin);
        });
        if (width == full || !(S[kmin - 1] > 1e-15 * S[0])) break;
        width = std::min(full, 2 * width);
    }
    int rank = 0;
    while (rank < kmin && S[rank] > 1e-15 * S[0]) ++rank;
    US.assign(std::size_t(ms) * rank, Complex(0.0, 0.0));
    for (int p = 0; p < ms; ++p)
        for (int r = 0; r < rank; ++r) US[std::size_t(p) * rank + r] = U[std::size_t(p) * kmin + r] * S[r];
    VH.resize(std::size_t(rank) * q);
    return rank;
}

}  // namespace

// ---------------------------------------------------------------------------

Complex QuadratureDensity::entry(const AxisModel& a, const std::vector<double>& axis, const Node& node, int k1,
                                 int k2) const {
    const double th1 = axis[k1], th2 = axis[k2], d = th1 - th2;
    return quadrature::axisAverage(a, node.t1, node.t2, th1, th2) *
           std::exp(Complex(-0.5 * d * d * a.s2, halfHatZ_ * (th1 * th1 - th2 * th2)));
}

// The integral over the axis of its table along the diagonal, divided by the
// projection's step: the diagonal average is kappa^{-1/2} exp(-A th^2),
// A = V s^2 / (8 kappa) - i s / 4, and the integral of exp(-A th^2) is sqrt(pi / A).
Complex QuadratureDensity::projection(const AxisModel& a, const Node& node) const {
    const double s = node.t1 - node.t2;
    const Complex kappa(1.0, -0.5 * a.V * s);
    const Complex A = a.V * s * s / (8.0 * kappa) - Complex(0.0, 0.25 * s);
    return std::sqrt(Complex(M_PI, 0.0) / A) / std::sqrt(kappa) / projectionStep_;
}

Complex QuadratureDensity::lineWeight(const Node& node) const {
    if (ny_ == 1)
        return node.weight * (projectedY_ ? projection(ay_, node) : entry(ay_, thetaY_, node, 0, 0));
    return node.weight * (projectedX_ ? projection(ax_, node) : entry(ax_, thetaX_, node, 0, 0));
}

QuadratureDensity::QuadratureDensity(const DerivedParameters& d, const ModeMesh& mesh,
                                     const QuadratureDensityOptions& options) {
    if (!(options.tolerance > 0.0)) throw Error("Invalid variable TOLERANCE");
    ax_ = quadrature::axisModel(d.hatNx, d.hatDx, d.hatZ);
    ay_ = quadrature::axisModel(d.hatNy, d.hatDy, d.hatZ);
    halfHatZ_ = d.hatZ / 2.0;
    for (double v : {ax_.V, ax_.m, ax_.s2, ay_.V, ay_.m, ay_.s2, halfHatZ_, d.hatC, d.hatEnergySpread})
        if (!std::isfinite(v)) throw Error("Invalid reduced parameters for the quadrature (not finite)");
    const double vMax = std::max(ax_.V, ay_.V);
    if (vMax > kMaxSpread)
        throw Error("Invalid reduced parameters for the quadrature (a reduced angular spread above 1e13)");

    // The two axes of the product mesh (x outer, y inner).
    const int points = mesh.points();
    if (points < 1) throw Error("Invalid variable MESH_SIZE");
    ny_ = 1;
    while (ny_ < points && mesh.thetaX[ny_] == mesh.thetaX[0]) ++ny_;
    nx_ = points / ny_;
    const std::string notGrid = "Invalid mode mesh for the quadrature (not a uniform grid of thetaX by thetaY)";
    if (static_cast<long long>(nx_) * ny_ != points) throw Error(notGrid);
    for (int i = 0; i < nx_; ++i) thetaX_.push_back(mesh.thetaX[std::size_t(i) * ny_]);
    for (int j = 0; j < ny_; ++j) thetaY_.push_back(mesh.thetaY[j]);
    for (int p = 0; p < points; ++p)
        if (mesh.thetaX[p] != thetaX_[p / ny_] || mesh.thetaY[p] != thetaY_[p % ny_]) throw Error(notGrid);
    const double hx = uniformStep(thetaX_), hy = uniformStep(thetaY_);
    const int c = mesh.centre();
    centreX_ = c / ny_;
    centreY_ = c % ny_;

    if (options.projected) {
        if (mesh.plane == Plane::Map || (nx_ > 1 && ny_ > 1))
            throw Error("The projected density is that of a line (PLANE HOR or VER)");
        // A line of one point is a horizontal one.
        projectedY_ = mesh.plane != Plane::Vertical;
        projectedX_ = !projectedY_;
        projectionStep_ = options.projectionStep > 0.0 ? options.projectionStep : std::max(hx, hy);
        if (!(projectionStep_ > 0.0)) projectionStep_ = 1.0;
    }

    // The rule: refined until the diagonal and the centre column agree with
    // the coarser rule's within the tolerance. The projection's integrand
    // has an inverse square root at s = 0, and the panel next to s = 0 holds
    // an error of the order of its width's square root whatever the level:
    // its panels are graded down to where that is a hundredth of the
    // tolerance, but no further than 5e-13 (s = t1 - t2 of a node is known to
    // about 1e-16).
    const double grading =
        projected() ? std::max(vMax, std::min(1e12, 0.5 / (1e-4 * options.tolerance * options.tolerance))) : vMax;
    const int levels = kQuadratureMaxLevel;
    ProgressReporter progress(options.progress, levels + 1);
    std::vector<double> diagonal(points), previousDiagonal;
    std::vector<Complex> column(points), previousColumn;
    for (level_ = 0; level_ <= levels; ++level_) {
        requireMemory(bytesFor(quadrature::nodeCount(level_, grading), sizeof(Node) + 2.0 * sizeof(Complex)) +
                          bytesFor(points, 64.0),
                      "quadrature memory");
        nodes_ = quadrature::rule(level_, grading, d.hatC, d.hatEnergySpread);
        diagonalOf(nodes_, 0, nodes_.size(), diagonal.data(), column.data());
        progress.interruptOrContinue();
        if (level_ > 0) {
            double largest = 0.0;
            for (double v : diagonal) largest = std::max(largest, std::fabs(v));
            const double centreIntensity = std::fabs(diagonal[c]);
            change_ = 0.0;
            for (int p = 0; p < points; ++p) {
                change_ = std::max(change_, std::fabs(diagonal[p] - previousDiagonal[p]) / largest);
                change_ = std::max(change_, std::abs(column[p] - previousColumn[p]) / std::sqrt(largest * centreIntensity));
            }
            if (!(largest > 0.0)) change_ = INFINITY;
            if (change_ < options.tolerance) break;
        }
        previousDiagonal = diagonal;
        previousColumn = column;
    }
    if (level_ > levels)
        throw Error("Quadrature did not reach the tolerance " + toleranceText(options.tolerance) + " in " +
                    std::to_string(levels) + " refinements");
    progress.finish();

    // The bands: |entry| <= |lead| exp(-d^2 s2 / 2) on each axis.
    double bound = 0.0, largest = 0.0;
    for (const Node& n : nodes_) {
        const double s = n.t1 - n.t2;
        const double kx = std::sqrt(std::abs(Complex(1.0, -0.5 * ax_.V * s)));
        const double ky = std::sqrt(std::abs(Complex(1.0, -0.5 * ay_.V * s)));
        bound += std::abs(n.weight) / (kx * ky);
    }
    for (double v : diagonal) largest = std::max(largest, std::fabs(v));
    auto band = [&](const AxisModel& a, double h, int size, double lineBound) {
        if (size < 2) return 0;
        const double ratio = lineBound / (kBandFloor * largest);
        if (!(a.s2 > 0.0) || !(ratio > 1.0) || !std::isfinite(ratio)) return ratio <= 1.0 ? 0 : size - 1;
        const double reach = std::sqrt(2.0 * std::log(ratio) / a.s2) / h;
        return static_cast<int>(std::min<double>(size - 1, std::ceil(reach)));
    };
    if (nx_ > 1 && ny_ > 1) {
        bandX_ = band(ax_, hx, nx_, bound);
        bandY_ = band(ay_, hy, ny_, bound);
        // A 2D mesh's W within the x band is formed once where it is held
        // (its products are then one matrix product per x row); beyond, the
        // parts are compressed once into Kronecker terms.
        double entries = 0.0;  // of the band's upper half
        for (int i = 0; i < nx_; ++i) entries += (std::min(nx_ - 1, i + bandX_) - i + 1.0) * ny_ * ny_;
        if (entries * sizeof(Complex) <= options.meshBandBytes) {
            formMeshBand();
        } else {
            for (int k = 0; k < parts(); ++k) terms_.push_back(compress(k));
        }
    } else {
        double lineBound = 0.0;
        for (const Node& n : nodes_) {
            const double s = n.t1 - n.t2;
            const AxisModel& a = ny_ == 1 ? ax_ : ay_;
            lineBound += std::abs(lineWeight(n)) / std::sqrt(std::abs(Complex(1.0, -0.5 * a.V * s)));
        }
        bandX_ = band(ax_, hx, nx_, lineBound);
        bandY_ = band(ay_, hy, ny_, lineBound);
        // A line's parts are formed once, as bands.
        const int n = std::max(nx_, ny_), b = std::max(bandX_, bandY_);
        requireMemory(bytesFor(static_cast<double>(parts()) * n, (b + 1.0) * sizeof(Complex)), "quadrature memory");
        lineBands_.resize(parts());
        for (int k = 0; k < parts(); ++k) lineBand(k, lineBands_[k]);
    }
}

int QuadratureDensity::bandEnd(int i) const { return std::min(nx_ - 1, i + bandX_); }

void QuadratureDensity::formMeshBand() {
    rowStart_.assign(std::size_t(nx_) + 1, 0);
    for (int i = 0; i < nx_; ++i) rowStart_[i + 1] = rowStart_[i] + std::size_t(ny_) * ny_ * (bandEnd(i) - i + 1);
    requireMemory(bytesFor(static_cast<double>(rowStart_[nx_]), sizeof(Complex)), "quadrature memory");
    meshBand_.assign(rowStart_[nx_], Complex(0.0, 0.0));
    // The y pairs within the y band.
    std::vector<std::pair<int, int>> py;
    for (int j1 = 0; j1 < ny_; ++j1)
        for (int j2 = std::max(0, j1 - bandY_); j2 <= std::min(ny_ - 1, j1 + bandY_); ++j2) py.emplace_back(j1, j2);
    const int my = static_cast<int>(py.size());
    const double hx = thetaX_[1] - thetaX_[0], hy = thetaY_[1] - thetaY_[0];
    const SingleThreadedBlas blas;
    const Complex one(1.0, 0.0), zero(0.0, 0.0);
    // The x pairs of the band's upper half (i2 >= i1), row by row.
    std::vector<int> pairStart(std::size_t(nx_) + 1, 0);
    for (int i = 0; i < nx_; ++i) pairStart[i + 1] = pairStart[i] + bandEnd(i) - i + 1;
    const int mxAll = pairStart[nx_];
    // The x tables (x pairs x nodes, weights included) of the rows [i0, i1):
    // along each row the entries follow from one another, entry(i, i + k + 1)
    // = entry(i, i + k) exp(L th + Q (2 k + 1)), the ratio growing by exp(2 Q).
    auto xTables = [&](const std::vector<RowForm>& forms, int i0, int i1, Complex* Tx) {
        const int q = static_cast<int>(forms.size());
        for (int i = i0; i < i1; ++i) {
            const int m = bandEnd(i) - i + 1;
            const double th = thetaX_[i];
            Complex* out = Tx + std::size_t(pairStart[i] - pairStart[i0]) * q;
            for (int n = 0; n < q; ++n) {
                const RowForm& f = forms[n];
                Complex e = rowEntry(f, th, 0), r = std::exp(f.L * th + f.Q);
                for (int k = 0; k < m; ++k) {
                    if (k > 0 && k % kAnchor == 0) {
                        e = rowEntry(f, th, k);
                        r = std::exp(f.L * th + f.Q * (2.0 * k + 1.0));
                    }
                    out[std::size_t(k) * q + n] = e;
                    e *= r;
                    r *= f.stepRatio;
                }
            }
        }
    };
    // Per part, the axis with fewer pairs in a low-rank form over the part's
    // nodes (a few hundred terms at most; the range finder starts from the
    // previous part's rank), so that the band's pairs are two matrix products
    // through the rank instead of one through the nodes:
    // - the y tables Ty (y pairs x nodes) = US VH: the band is Tx VH^T US^T,
    //   each task forming its rows' Tx;
    // - the x tables Tx = US VH: the band is US (VH Ty^T).
    // The parts are added in order; each task holds fixed x rows.
    const bool decomposeX = mxAll < my;
    const int count = parts();
    std::vector<std::vector<Complex>> factorsUS(count), factorsVH(count);
    std::vector<int> ranks(count, 0);
    std::vector<std::vector<RowForm>> formsX(count);
    for (int part = 0; part < count; ++part) {
        const std::size_t first = std::size_t(part) * kQuadratureNodesPerPart;
        const std::size_t last = std::min(nodes_.size(), first + kQuadratureNodesPerPart);
        const int q = static_cast<int>(last - first);
        std::vector<Complex> Ty(std::size_t(my) * q);
        formsX[part].resize(q);
        parallelFor(0, q, 64, [&](std::int64_t a, std::int64_t b) {
            for (std::int64_t n = a; n < b; ++n) {
                const Node& node = nodes_[first + n];
                formsX[part][n] = rowForm(ax_, node, halfHatZ_, hx, node.weight);
                const RowForm fy = rowForm(ay_, node, halfHatZ_, hy, Complex(1.0, 0.0));
                for (int c = 0; c < my; ++c)
                    Ty[std::size_t(c) * q + n] = rowEntry(fy, thetaY_[py[c].first], py[c].second - py[c].first);
            }
        });
        const int width = part == 0 ? 64 : std::max(64, (ranks[part - 1] + 32 + 31) / 32 * 32);
        if (!decomposeX) {
            ranks[part] = lowRank(Ty.data(), my, q, factorsUS[part], factorsVH[part], width);
            continue;
        }
        std::vector<Complex> Tx(std::size_t(mxAll) * q), VH;
        parallelFor(0, nx_, kBandRows, [&](std::int64_t r0, std::int64_t r1) {
            xTables(formsX[part], static_cast<int>(r0), static_cast<int>(r1),
                    Tx.data() + std::size_t(pairStart[r0]) * q);
        });
        const int rank = ranks[part] = lowRank(Tx.data(), mxAll, q, factorsUS[part], VH, width);
        factorsVH[part].assign(std::size_t(rank) * my, Complex(0.0, 0.0));
        if (rank > 0)
            cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rank, my, q, &one, VH.data(), q, Ty.data(), q, &zero,
                        factorsVH[part].data(), my);
    }
    parallelFor(0, nx_, kBandRows, [&](std::int64_t r0, std::int64_t r1) {
        const int p0 = pairStart[r0], mx = pairStart[r1] - p0;
        std::vector<Complex> Tx, G, C(std::size_t(mx) * my);
        for (int part = 0; part < count; ++part) {
            const int rank = ranks[part];
            if (rank == 0) continue;
            if (decomposeX) {
                cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, mx, my, rank, &one,
                            factorsUS[part].data() + std::size_t(p0) * rank, rank, factorsVH[part].data(), my, &zero,
                            C.data(), my);
            } else {
                const int q = static_cast<int>(formsX[part].size());
                Tx.resize(std::size_t(mx) * q);
                G.resize(std::size_t(mx) * rank);
                xTables(formsX[part], static_cast<int>(r0), static_cast<int>(r1), Tx.data());
                cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasTrans, mx, rank, q, &one, Tx.data(), q,
                            factorsVH[part].data(), q, &zero, G.data(), rank);
                cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasTrans, mx, my, rank, &one, G.data(), rank,
                            factorsUS[part].data(), rank, &zero, C.data(), my);
            }
            for (int i = static_cast<int>(r0); i < r1; ++i) {
                const std::size_t width = std::size_t(ny_) * (bandEnd(i) - i + 1);
                for (int k = 0; i + k <= bandEnd(i); ++k) {
                    Complex* row = meshBand_.data() + rowStart_[i] + std::size_t(k) * ny_;
                    const Complex* c = C.data() + std::size_t(pairStart[i] - p0 + k) * my;
                    for (int e = 0; e < my; ++e) row[std::size_t(py[e].first) * width + py[e].second] += c[e];
                }
            }
        }
    });
    // The diagonal blocks exactly Hermitian: their lower triangles mirror
    // the upper ones, their diagonals are real.
    parallelFor(0, nx_, kBandRows, [&](std::int64_t r0, std::int64_t r1) {
        for (std::int64_t i = r0; i < r1; ++i) {
            const std::size_t width = std::size_t(ny_) * (bandEnd(static_cast<int>(i)) - i + 1);
            Complex* block = meshBand_.data() + rowStart_[i];
            for (int j1 = 0; j1 < ny_; ++j1) {
                block[std::size_t(j1) * width + j1].imag(0.0);
                for (int j2 = 0; j2 < j1; ++j2)
                    block[std::size_t(j1) * width + j2] = std::conj(block[std::size_t(j2) * width + j1]);
            }
        }
    });
}

void QuadratureDensity::applyMeshBand(int part, const Complex* X, int columns, Complex* Y) const {
    // The part's stored x rows [r0, r1) reach the x rows [r0, end) of Y:
    // Y_i += U_i X_{i..hi(i)} (the block row, upper half) and, for the x
    // rows i2 in (i, hi(i)], Y_i2 += U_{i,i2}^H X_i.
    const int r0 = static_cast<int>(std::int64_t(part) * nx_ / parts());
    const int r1 = static_cast<int>(std::int64_t(part + 1) * nx_ / parts());
    if (r1 <= r0) return;
    const int end = bandEnd(r1 - 1) + 1;
    const SingleThreadedBlas blas;
    const Complex one(1.0, 0.0);
    const std::size_t rowSize = std::size_t(ny_) * columns;
    if (columns <= kScatterColumns) {
        // Few columns (the products are bound by reading the band): each
        // task reads its block rows once for both terms into its own rows of
        // output, [t0, hi(t1 - 1)]; the tasks' outputs are added in task order.
        const int tasks = (r1 - r0 + kBandRows - 1) / kBandRows;
        std::vector<std::size_t> start(std::size_t(tasks) + 1, 0);
        for (int t = 0; t < tasks; ++t) {
            const int t0 = r0 + t * kBandRows, t1 = std::min(r1, t0 + kBandRows);
            start[t + 1] = start[t] + std::size_t(bandEnd(t1 - 1) + 1 - t0) * rowSize;
        }
        std::vector<Complex> out(start[tasks], Complex(0.0, 0.0));
        parallelFor(0, tasks, 1, [&](std::int64_t ta, std::int64_t tb) {
            for (std::int64_t t = ta; t < tb; ++t) {
                const int t0 = r0 + static_cast<int>(t) * kBandRows, t1 = std::min(r1, t0 + kBandRows);
                Complex* o = out.data() + start[t];
                for (int i = t0; i < t1; ++i) {
                    const int width = ny_ * (bandEnd(i) - i + 1);
                    const Complex* U = meshBand_.data() + rowStart_[i];
                    Complex* oi = o + std::size_t(i - t0) * rowSize;
                    if (columns == 1) {
                        cblas_zgemv(CblasRowMajor, CblasNoTrans, ny_, width, &one, U, width, X + std::size_t(i) * ny_, 1,
                                    &one, oi, 1);
                        if (width > ny_)
                            cblas_zgemv(CblasRowMajor, CblasConjTrans, ny_, width - ny_, &one, U + ny_, width,
                                        X + std::size_t(i) * ny_, 1, &one, oi + ny_, 1);
                    } else {
                        cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, ny_, columns, width, &one, U, width,
                                    X + std::size_t(i) * rowSize, columns, &one, oi, columns);
                        if (width > ny_)
                            cblas_zgemm(CblasRowMajor, CblasConjTrans, CblasNoTrans, width - ny_, columns, ny_, &one,
                                        U + ny_, width, X + std::size_t(i) * rowSize, columns, &one, oi + rowSize,
                                        columns);
                    }
                }
            }
        });
        // On this thread: a few additions per entry of the part's rows.
        for (int t = 0; t < tasks; ++t) {
            const int t0 = r0 + t * kBandRows, t1 = std::min(r1, t0 + kBandRows);
            const std::size_t size = std::size_t(bandEnd(t1 - 1) + 1 - t0) * rowSize;
            const Complex* o = out.data() + start[t];
            Complex* y = Y + std::size_t(t0) * rowSize;
            for (std::size_t e = 0; e < size; ++e) y[e] += o[e];
        }
        return;
    }
    // Many columns (the products are bound by arithmetic): each x row of
    // output is one task's, the upper block row's product, then the blocks
    // U_{i,i2}^H of the stored rows i reaching it, gathered side by side.
    parallelFor(r0, end, kBandRows, [&](std::int64_t a, std::int64_t b) {
        std::vector<Complex> L;
        for (std::int64_t row = a; row < b; ++row) {
            const int i2 = static_cast<int>(row);
            Complex* y = Y + std::size_t(i2) * rowSize;
            if (i2 < r1) {
                const int width = ny_ * (bandEnd(i2) - i2 + 1);
                cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, ny_, columns, width, &one,
                            meshBand_.data() + rowStart_[i2], width, X + std::size_t(i2) * rowSize, columns, &one, y,
                            columns);
            }
            const int ilo = std::max(r0, i2 - bandX_), ihi = std::min(r1, i2);  // stored rows i in [ilo, ihi)
            if (ihi <= ilo) continue;
            const int width = ny_ * (ihi - ilo);
            L.resize(std::size_t(ny_) * width);
            for (int i = ilo; i < ihi; ++i) {
                const std::size_t w = std::size_t(ny_) * (bandEnd(i) - i + 1);
                const Complex* U = meshBand_.data() + rowStart_[i] + std::size_t(i2 - i) * ny_;
                for (int j1 = 0; j1 < ny_; ++j1)
                    for (int j2 = 0; j2 < ny_; ++j2)
                        L[std::size_t(j2) * width + std::size_t(i - ilo) * ny_ + j1] = std::conj(U[j1 * w + j2]);
            }
            cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, ny_, columns, width, &one, L.data(), width,
                        X + std::size_t(ilo) * rowSize, columns, &one, y, columns);
        }
    });
}

int QuadratureDensity::terms() const {
    int count = 0;
    for (const KroneckerTerms& t : terms_) count += t.count;
    return count;
}

void QuadratureDensity::bandPairs(std::vector<std::pair<int, int>>& px, std::vector<std::pair<int, int>>& py) const {
    px.clear();
    py.clear();
    for (int i1 = 0; i1 < nx_; ++i1)
        for (int i2 = std::max(0, i1 - bandX_); i2 <= std::min(nx_ - 1, i1 + bandX_); ++i2) px.emplace_back(i1, i2);
    for (int j1 = 0; j1 < ny_; ++j1)
        for (int j2 = std::max(0, j1 - bandY_); j2 <= std::min(ny_ - 1, j1 + bandY_); ++j2) py.emplace_back(j1, j2);
}

QuadratureDensity::KroneckerTerms QuadratureDensity::compress(int part) const {
    std::vector<std::pair<int, int>> px, py;
    bandPairs(px, py);
    const std::size_t first = std::size_t(part) * kQuadratureNodesPerPart;
    const std::size_t last = std::min(nodes_.size(), first + kQuadratureNodesPerPart);
    const int q = static_cast<int>(last - first);
    // The axis with fewer pairs is decomposed: T (pairs x nodes, weights
    // included) = U S V^H; the other axis's tables R (nodes x pairs) give
    // the second factors V^H R.
    const bool decomposeX = px.size() <= py.size();
    const std::vector<std::pair<int, int>>& small = decomposeX ? px : py;
    const std::vector<std::pair<int, int>>& large = decomposeX ? py : px;
    const int ms = static_cast<int>(small.size()), ml = static_cast<int>(large.size());
    requireMemory(bytesFor(static_cast<double>(q) * (ms + ml) + static_cast<double>(ms) * std::min(ms, q) * 2.0,
                           sizeof(Complex)),
                  "quadrature memory");
    std::vector<Complex> T(std::size_t(ms) * q), R(std::size_t(q) * ml);
    parallelFor(0, q, 16, [&](std::int64_t a, std::int64_t b) {
        for (std::int64_t k = a; k < b; ++k) {
            const Node& node = nodes_[first + k];
            for (int r = 0; r < ms; ++r)
                T[std::size_t(r) * q + k] =
                    node.weight * (decomposeX ? entry(ax_, thetaX_, node, small[r].first, small[r].second)
                                              : entry(ay_, thetaY_, node, small[r].first, small[r].second));
            for (int c = 0; c < ml; ++c)
                R[std::size_t(k) * ml + c] = decomposeX ? entry(ay_, thetaY_, node, large[c].first, large[c].second)
                                                        : entry(ax_, thetaX_, node, large[c].first, large[c].second);
        }
    });
    const SingleThreadedBlas blas;
    std::vector<Complex> US, VH;
    const int rank = lowRank(T.data(), ms, q, US, VH);
    const Complex one(1.0, 0.0), zero(0.0, 0.0);
    // Second factors: (V^H R)[r][c] for the kept r.
    std::vector<Complex> F(std::size_t(std::max(rank, 1)) * ml);
    if (rank > 0)
        cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rank, ml, q, &one, VH.data(), q, R.data(), ml, &zero,
                    F.data(), ml);
    KroneckerTerms t;
    t.count = rank;
    t.A.assign(std::size_t(rank) * nx_ * nx_, Complex(0.0, 0.0));
    t.B.assign(std::size_t(rank) * ny_ * ny_, Complex(0.0, 0.0));
    for (int r = 0; r < rank; ++r) {
        Complex* a = t.A.data() + std::size_t(r) * nx_ * nx_;
        Complex* b = t.B.data() + std::size_t(r) * ny_ * ny_;
        Complex* sm = decomposeX ? a : b;
        Complex* lg = decomposeX ? b : a;
        const int ns = decomposeX ? nx_ : ny_, nl = decomposeX ? ny_ : nx_;
        for (int p = 0; p < ms; ++p) sm[std::size_t(small[p].first) * ns + small[p].second] = US[std::size_t(p) * rank + r];
        for (int c = 0; c < ml; ++c) lg[std::size_t(large[c].first) * nl + large[c].second] = F[std::size_t(r) * ml + c];
    }
    return t;
}

void QuadratureDensity::diagonalOf(const std::vector<Node>& nodes, std::size_t first, std::size_t last,
                                   double* diagonal, Complex* centreColumn) const {
    // D = TA TB and C = TA' TB' over the nodes, TA[i][n] = w_n A_n(i, i),
    // TB[n][j] = B_n(j, j); the primed ones at the centre's column.
    const int q = static_cast<int>(last - first);
    std::vector<Complex> D(std::size_t(nx_) * ny_, Complex(0.0, 0.0)), C(D.size(), Complex(0.0, 0.0));
    const SingleThreadedBlas blas;
    const Complex one(1.0, 0.0);
    constexpr int kNodes = 1024;
    const double hx = nx_ > 1 ? thetaX_[1] - thetaX_[0] : 0.0, hy = ny_ > 1 ? thetaY_[1] - thetaY_[0] : 0.0;
    std::vector<Complex> TB(std::size_t(kNodes) * ny_), TBc(std::size_t(kNodes) * ny_);
    std::vector<RowForm> formsX(kNodes);
    for (int n0 = 0; n0 < q; n0 += kNodes) {
        const int count = std::min(kNodes, q - n0);
        // The entries (j, j) and (j, centre) of each node's y table, and the
        // x tables' row forms (one exponential per entry).
        parallelFor(0, count, 64, [&](std::int64_t a, std::int64_t b) {
            for (std::int64_t n = a; n < b; ++n) {
                const Node& node = nodes[first + n0 + n];
                formsX[n] = rowForm(ax_, node, halfHatZ_, hx, node.weight);
                const RowForm fy = rowForm(ay_, node, halfHatZ_, hy, Complex(1.0, 0.0));
                const Complex p = projectedY_ ? projection(ay_, node) : Complex(0.0, 0.0);
                for (int j = 0; j < ny_; ++j) {
                    TB[std::size_t(n) * ny_ + j] = projectedY_ ? p : rowEntry(fy, thetaY_[j], 0);
                    TBc[std::size_t(n) * ny_ + j] = projectedY_ ? p : rowEntry(fy, thetaY_[j], centreY_ - j);
                }
            }
        });
        parallelFor(0, nx_, kRowBlock, [&](std::int64_t r0, std::int64_t r1) {
            const int rows = static_cast<int>(r1 - r0);
            std::vector<Complex> TA(std::size_t(rows) * count), TAc(TA.size());
            for (int r = 0; r < rows; ++r)
                for (int n = 0; n < count; ++n) {
                    const Node& node = nodes[first + n0 + n];
                    const int i = static_cast<int>(r0) + r;
                    if (projectedX_) {
                        TA[std::size_t(r) * count + n] = TAc[std::size_t(r) * count + n] =
                            node.weight * projection(ax_, node);
                    } else {
                        TA[std::size_t(r) * count + n] = rowEntry(formsX[n], thetaX_[i], 0);
                        TAc[std::size_t(r) * count + n] = rowEntry(formsX[n], thetaX_[i], centreX_ - i);
                    }
                }
            cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, ny_, count, &one, TA.data(), count,
                        TB.data(), ny_, &one, D.data() + std::size_t(r0) * ny_, ny_);
            cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, ny_, count, &one, TAc.data(), count,
                        TBc.data(), ny_, &one, C.data() + std::size_t(r0) * ny_, ny_);
        });
    }
    for (std::size_t p = 0; p < D.size(); ++p) {
        diagonal[p] = D[p].real();
        centreColumn[p] = C[p];
    }
}

void QuadratureDensity::lineBand(int part, std::vector<Complex>& band) const {
    const bool xLine = ny_ == 1;
    const std::vector<double>& axis = xLine ? thetaX_ : thetaY_;
    const AxisModel& a = xLine ? ax_ : ay_;
    const int n = static_cast<int>(axis.size()), b = xLine ? bandX_ : bandY_;
    const double h = n > 1 ? axis[1] - axis[0] : 0.0;
    const std::size_t first = std::size_t(part) * kQuadratureNodesPerPart;
    const std::size_t last = std::min(nodes_.size(), first + kQuadratureNodesPerPart);
    // Per node the row form and the steps from one row to the next: the
    // first entry lead exp(D th^2) and the first ratio exp(L th + Q) of row
    // i + 1 are row i's times exp(D (2 th h + h^2)) and exp(L h), and the
    // first of those steps is the previous one times exp(2 D h^2).
    struct Rows {
        RowForm f;
        Complex firstRatioStep, entryStepRatio;
    };
    std::vector<Rows> rows;
    for (std::size_t k = first; k < last; ++k) {
        const RowForm f = rowForm(a, nodes_[k], halfHatZ_, h, lineWeight(nodes_[k]));
        rows.push_back(Rows{f, std::exp(f.L * h), std::exp(f.D * (2.0 * h * h))});
    }
    band.assign(std::size_t(n) * (b + 1), Complex(0.0, 0.0));
    // Rows in fixed blocks, each block's first row exact for every node.
    parallelFor(0, n, kRowBlock, [&](std::int64_t r0, std::int64_t r1) {
        for (const Rows& node : rows) {
            const RowForm& f = node.f;
            const double th0 = axis[r0];
            Complex entry = f.lead * std::exp(f.D * (th0 * th0));
            Complex ratio = std::exp(f.L * th0 + f.Q);
            Complex entryStep = std::exp(f.D * (2.0 * th0 * h + h * h));
            for (std::int64_t i = r0; i < r1; ++i) {
                Complex* out = band.data() + std::size_t(i) * (b + 1);
                const int k1 = std::min(b, n - 1 - static_cast<int>(i));
                // Along the row: an exact entry every kAnchor steps.
                Complex e = entry, r = ratio;
                const double th = th0 + static_cast<double>(i - r0) * h;
                for (int k = 0; k <= k1; ++k) {
                    if (k > 0 && k % kAnchor == 0) {
                        e = rowEntry(f, th, k);
                        r = std::exp(f.L * th + f.Q * (2.0 * k + 1.0));
                    }
                    out[k] += e;
                    e *= r;
                    r *= f.stepRatio;
                }
                entry *= entryStep;
                entryStep *= node.entryStepRatio;
                ratio *= node.firstRatioStep;
            }
        }
        for (std::int64_t i = r0; i < r1; ++i) band[std::size_t(i) * (b + 1)].imag(0.0);
    });
}

void QuadratureDensity::applyPart(int part, const Complex* X, int columns, Complex* Y,
                                  ProgressReporter& progress) const {
    const int n = points();
    std::fill(Y, Y + std::size_t(n) * columns, Complex(0.0, 0.0));
    if (!lineBands_.empty()) {
        // Y = W_k X with W_k Hermitian and banded: the upper band and its mirror.
        const std::vector<Complex>& band = lineBands_[part];
        const int b = std::max(bandX_, bandY_);
        parallelFor(0, n, kRowBlock, [&](std::int64_t r0, std::int64_t r1) {
            for (std::int64_t i = r0; i < r1; ++i) {
                Complex* y = Y + std::size_t(i) * columns;
                for (int k = -std::min<int>(b, static_cast<int>(i)); k <= std::min<int>(b, n - 1 - static_cast<int>(i)); ++k) {
                    const Complex w = k >= 0 ? band[std::size_t(i) * (b + 1) + k]
                                             : std::conj(band[std::size_t(i + k) * (b + 1) - k]);
                    const Complex* x = X + std::size_t(i + k) * columns;
                    for (int c = 0; c < columns; ++c) y[c] += w * x[c];
                }
            }
        });
        progress.stepDone();
        return;
    }
    if (!meshBand_.empty()) {
        applyMeshBand(part, X, columns, Y);
        progress.stepDone();
        return;
    }
    // Y = sum_r (A_r (x) B_r) X over the part's Kronecker terms: per term
    // Z = A_r X over the x index, then Y_i += B_r Z_i for each x index i (the
    // y index and the columns). One task per fixed block of x indices runs
    // through every term in order (its rows of Z, then its rows of Y), so a
    // product is one parallel loop however many terms, and each row of Y is
    // one task's alone.
    const KroneckerTerms& terms = terms_[part];
    const SingleThreadedBlas blas;
    const Complex one(1.0, 0.0), zero(0.0, 0.0);
    const std::size_t rowSize = std::size_t(ny_) * columns;
    parallelFor(0, nx_, kRowBlock, [&](std::int64_t r0, std::int64_t r1) {
        const int rows = static_cast<int>(r1 - r0);
        std::vector<Complex> Z(std::size_t(rows) * rowSize);
        for (int r = 0; r < terms.count; ++r) {
            const Complex* A = terms.A.data() + std::size_t(r) * nx_ * nx_;
            const Complex* B = terms.B.data() + std::size_t(r) * ny_ * ny_;
            // A_r is zero beyond the x band: only the columns it reaches.
            const int lo = std::max<int>(0, static_cast<int>(r0) - bandX_);
            const int hi = std::min<int>(nx_, static_cast<int>(r1) + bandX_);
            cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, static_cast<int>(rowSize), hi - lo, &one,
                        A + std::size_t(r0) * nx_ + lo, nx_, X + std::size_t(lo) * rowSize, static_cast<int>(rowSize),
                        &zero, Z.data(), static_cast<int>(rowSize));
            for (int i = 0; i < rows; ++i)
                cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, ny_, columns, ny_, &one, B, ny_,
                            Z.data() + std::size_t(i) * rowSize, columns, &one,
                            Y + std::size_t(r0 + i) * rowSize, columns);
        }
    });
    progress.stepDone();
}

void QuadratureDensity::formPart(int part, Complex* W, ProgressReporter& progress) const {
    const int n = points();
    std::fill(W, W + std::size_t(n) * n, Complex(0.0, 0.0));
    if (!lineBands_.empty()) {
        const std::vector<Complex>& band = lineBands_[part];
        const int b = std::max(bandX_, bandY_);
        for (int i = 0; i < n; ++i)
            for (int k = 0; k <= std::min(b, n - 1 - i); ++k) {
                W[std::size_t(i) * n + i + k] = band[std::size_t(i) * (b + 1) + k];
                W[std::size_t(i + k) * n + i] = std::conj(band[std::size_t(i) * (b + 1) + k]);
            }
        progress.stepDone();
        return;
    }
    // W(i1 j1, i2 j2) = sum_n (w_n A_n(i1, i2)) B_n(j1, j2) over the pairs of
    // each axis within its band, as products of blocks: x pairs by nodes times
    // nodes by y pairs.
    std::vector<std::pair<int, int>> px, py;
    bandPairs(px, py);
    const std::size_t first = std::size_t(part) * kQuadratureNodesPerPart;
    const std::size_t last = std::min(nodes_.size(), first + kQuadratureNodesPerPart);
    const int q = static_cast<int>(last - first), my = static_cast<int>(py.size());
    std::vector<Complex> TB(std::size_t(q) * my);
    parallelFor(0, q, 16, [&](std::int64_t a, std::int64_t b) {
        for (std::int64_t k = a; k < b; ++k)
            for (int c = 0; c < my; ++c)
                TB[std::size_t(k) * my + c] = entry(ay_, thetaY_, nodes_[first + k], py[c].first, py[c].second);
    });
    const SingleThreadedBlas blas;
    const Complex one(1.0, 0.0), zero(0.0, 0.0);
    constexpr int kPairBlock = 32;
    parallelFor(0, static_cast<std::int64_t>(px.size()), kPairBlock, [&](std::int64_t r0, std::int64_t r1) {
        const int rows = static_cast<int>(r1 - r0);
        std::vector<Complex> TA(std::size_t(rows) * q), C(std::size_t(rows) * my);
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < q; ++k)
                TA[std::size_t(r) * q + k] =
                    nodes_[first + k].weight * entry(ax_, thetaX_, nodes_[first + k], px[r0 + r].first, px[r0 + r].second);
        cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, my, q, &one, TA.data(), q, TB.data(), my, &zero,
                    C.data(), my);
        for (int r = 0; r < rows; ++r) {
            const auto [i1, i2] = px[r0 + r];
            for (int c = 0; c < my; ++c)
                W[(std::size_t(i1) * ny_ + py[c].first) * n + std::size_t(i2) * ny_ + py[c].second] =
                    C[std::size_t(r) * my + c];
        }
    });
    // Exactly Hermitian: the lower triangle mirrors the upper one, the diagonal is real.
    for (int i = 0; i < n; ++i) {
        W[std::size_t(i) * n + i].imag(0.0);
        for (int j = 0; j < i; ++j) W[std::size_t(i) * n + j] = std::conj(W[std::size_t(j) * n + i]);
    }
    progress.stepDone();
}

void QuadratureDensity::diagonalPart(int part, double* diagonal, Complex* centreColumn) const {
    const std::size_t first = std::size_t(part) * kQuadratureNodesPerPart;
    const std::size_t last = std::min(nodes_.size(), first + kQuadratureNodesPerPart);
    diagonalOf(nodes_, first, last, diagonal, centreColumn);
}

long long QuadratureDensity::applySteps(int) const { return 1; }
long long QuadratureDensity::formSteps(int) const { return 1; }

}  // namespace korvu
