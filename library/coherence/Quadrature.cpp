#include "coherence/Quadrature.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <charconv>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/Error.h"
#include "common/MemoryBudget.h"
#include "common/SingleThreadedBlas.h"
#include "common/ParallelFor.h"
#include "common/ProgressReporter.h"
#include "coherence/QuadratureRule.h"

namespace korvu {

namespace {

using Complex = std::complex<double>;
using quadrature::AxisModel;
using quadrature::Node;
using quadrature::axisAverage;
using quadrature::axisModel;
using quadrature::nodeCount;
using quadrature::rule;

struct Model {
    AxisModel x, y;
    double halfHatZ;
};

// The distinct coordinate pairs (point 1, point 2) of one axis, each with an index.
class AxisPairs {
public:
    int add(double a, double b) {
        const auto key = std::make_pair(a, b);
        const auto found = index_.find(key);
        if (found != index_.end()) return found->second;
        const int k = static_cast<int>(list_.size());
        index_.emplace(key, k);
        list_.push_back(key);
        return k;
    }
    int size() const { return static_cast<int>(list_.size()); }
    const std::pair<double, double>& operator[](int k) const { return list_[k]; }

private:
    std::map<std::pair<double, double>, int> index_;
    std::vector<std::pair<double, double>> list_;
};

constexpr int kNodeBlock = 1024;  // nodes per block of the products
constexpr int kRowBlock = 16;     // row pairs per task

// C[r][c] = sum over nodes of weight * (average of row pair r on its axis) *
// (average of column pair c on the other axis), as products of blocks: fixed
// row blocks (tasks), node blocks added in order, single-threaded BLAS.
// One progress step per node block of a row block (a tile); a task ends its
// tiles when the reporter says stop.
long long tilesOf(int rows, int nodes) {
    return static_cast<long long>((rows + kRowBlock - 1) / kRowBlock) * ((nodes + kNodeBlock - 1) / kNodeBlock);
}

std::vector<Complex> nodeSums(const AxisModel& rowAxis, const AxisPairs& X, const AxisModel& columnAxis,
                              const AxisPairs& Y, const std::vector<Node>& nodes, ProgressReporter& progress) {
    const int kx = X.size(), ky = Y.size(), q = static_cast<int>(nodes.size());
    std::vector<Complex> C(static_cast<std::size_t>(kx) * ky, Complex(0.0, 0.0));
    const SingleThreadedBlas blas;
    const Complex one(1.0, 0.0);
    parallelFor(0, kx, kRowBlock, [&](std::int64_t r0, std::int64_t r1) {
        const int rows = static_cast<int>(r1 - r0);
        std::vector<Complex> A(static_cast<std::size_t>(rows) * kNodeBlock), B(static_cast<std::size_t>(kNodeBlock) * ky);
        for (int n0 = 0; n0 < q; n0 += kNodeBlock) {
            const int count = std::min(kNodeBlock, q - n0);
            for (int r = 0; r < rows; ++r)
                for (int n = 0; n < count; ++n) {
                    const Node& node = nodes[n0 + n];
                    A[std::size_t(r) * kNodeBlock + n] =
                        axisAverage(rowAxis, node.t1, node.t2, X[r0 + r].first, X[r0 + r].second);
                }
            for (int n = 0; n < count; ++n) {
                const Node& node = nodes[n0 + n];
                for (int c = 0; c < ky; ++c)
                    B[std::size_t(n) * ky + c] =
                        node.weight * axisAverage(columnAxis, node.t1, node.t2, Y[c].first, Y[c].second);
            }
            cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, ky, count, &one, A.data(), kNodeBlock,
                        B.data(), ky, &one, C.data() + std::size_t(r0) * ky, ky);
            if (!progress.stepDone()) return;
        }
    });
    return C;
}

// All pairs of the cut (map == false) or the map at one refinement level:
// the distinct axis pairs of the cross sums and of the intensities of the
// points, their node sums, then per pair the factors outside the integral.
// `progress` reports the tiles of the node sums and stops between them
// (Error("Interrupted") before the pairs are formed).
void evaluate(const Model& model, const std::vector<Node>& nodes, const PairMesh& mesh, bool map, CoherenceSums& out,
              const ProgressCallback& callback, long long total) {
    const std::size_t pairs = out.size();
    AxisPairs X, Y;
    std::vector<int> index(6 * pairs);
    std::vector<ObservationPair> placed(pairs);
    for (std::size_t e = 0; e < pairs; ++e) {
        const int i = static_cast<int>(e / out.columns), j = static_cast<int>(e % out.columns);
        const ObservationPair p = map ? mapPair(mesh, i, j) : cutPair(mesh, j);
        placed[e] = p;
        index[6 * e + 0] = X.add(p.x1, p.x2);
        index[6 * e + 1] = Y.add(p.y1, p.y2);
        index[6 * e + 2] = X.add(p.x1, p.x1);
        index[6 * e + 3] = Y.add(p.y1, p.y1);
        index[6 * e + 4] = X.add(p.x2, p.x2);
        index[6 * e + 5] = Y.add(p.y2, p.y2);
    }
    // Rows along the axis with more distinct pairs, so that there are tasks for all cores.
    const bool rowsAreX = X.size() >= Y.size();
    ProgressReporter progress(callback, total, tilesOf(rowsAreX ? X.size() : Y.size(), static_cast<int>(nodes.size())));
    const std::vector<Complex> C = rowsAreX ? nodeSums(model.x, X, model.y, Y, nodes, progress)
                                            : nodeSums(model.y, Y, model.x, X, nodes, progress);
    progress.finish();
    auto at = [&](int kx, int ky) {
        return rowsAreX ? C[std::size_t(kx) * Y.size() + ky] : C[std::size_t(ky) * X.size() + kx];
    };
    for (std::size_t e = 0; e < pairs; ++e) {
        const ObservationPair& p = placed[e];
        const int* k = &index[6 * e];
        const double dx = p.x1 - p.x2, dy = p.y1 - p.y2;
        const double phase = model.halfHatZ * ((p.x1 * p.x1 + p.y1 * p.y1) - (p.x2 * p.x2 + p.y2 * p.y2));
        const double decay = -0.5 * (dx * dx * model.x.s2 + dy * dy * model.y.s2);
        out.cross[e] = at(k[0], k[1]) * std::exp(Complex(decay, phase));
        out.intensity1[e] = at(k[2], k[3]).real();
        out.intensity2[e] = at(k[4], k[5]).real();
        out.mu[e] = std::abs(out.cross[e]) / std::sqrt(out.intensity1[e] * out.intensity2[e]);
    }
}

double change(const CoherenceSums& a, const CoherenceSums& b) {
    double worst = 0.0;
    for (std::size_t e = 0; e < a.size(); ++e) {
        worst = std::max(worst, std::fabs(a.mu[e] - b.mu[e]));
        worst = std::max(worst, std::fabs(a.intensity1[e] - b.intensity1[e]) / std::fabs(b.intensity1[e]));
        worst = std::max(worst, std::fabs(a.intensity2[e] - b.intensity2[e]) / std::fabs(b.intensity2[e]));
    }
    return worst;
}

constexpr int kMaxLevel = kQuadratureMaxLevel;
constexpr double kMaxSpread = 1e13;  // of V = hatN / hatZ^2 + hatD

// The reduced quantities the rule and the averages are formed from.
void checkFinite(const Model& model, const DerivedParameters& d) {
    for (double v : {model.x.V, model.x.m, model.x.s2, model.y.V, model.y.m, model.y.s2, model.halfHatZ, d.hatC,
                     d.hatEnergySpread})
        if (!std::isfinite(v)) throw Error("Invalid reduced parameters for the quadrature (not finite)");
}

// Up front, what the finest level holds at once: both sets of sums and the
// placed pairs, the node sums of the distinct axis pairs (about three per
// mesh index and axis in a cut or map: nine per pair) and the nodes of the
// finest rule.
void requireQuadratureMemory(std::size_t pairs, double vMax, int levels) {
    const double perPair = 2.0 * (sizeof(Complex) + 3.0 * sizeof(double)) + sizeof(ObservationPair) + 6.0 * sizeof(int);
    const double axisPairs = 3.0 * static_cast<double>(pairs);
    const double sums = std::min(axisPairs * axisPairs, 9.0 * static_cast<double>(pairs)) * sizeof(Complex);
    const double bytes = bytesFor(static_cast<double>(pairs), perPair) + sums +
                         bytesFor(nodeCount(levels, vMax), sizeof(Node)) +
                         bytesFor(2.0 * axisPairs, 2.0 * sizeof(double) + sizeof(int) + 48.0);
    requireMemory(bytes, "quadrature memory");
}

// The shortest text that reads back as the same double.
std::string toleranceText(double tolerance) {
    char text[64];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, tolerance);
    return std::string(text, end.ptr);
}

CoherenceSums compute(const DerivedParameters& d, const PairMesh& mesh, bool map, const QuadratureOptions& options) {
    if (!(options.tolerance > 0.0)) throw Error("Invalid variable TOLERANCE");
    const Model model{axisModel(d.hatNx, d.hatDx, d.hatZ), axisModel(d.hatNy, d.hatDy, d.hatZ), d.hatZ / 2.0};
    checkFinite(model, d);
    const double vMax = std::max(model.x.V, model.y.V);
    // The grading towards s = 0 has one panel per doubling from 1/vMax: a
    // bound on vMax bounds the rule (about 45 panels per side at most).
    if (vMax > kMaxSpread)
        throw Error("Invalid reduced parameters for the quadrature (a reduced angular spread above 1e13)");
    const std::size_t pairs = static_cast<std::size_t>(pairCount(mesh, map));
    requireQuadratureMemory(pairs, vMax, kMaxLevel + std::max(0, options.extraLevels));
    CoherenceSums previous, current;
    previous.resize(map ? mesh.size : 1, map ? mesh.columns : mesh.size);
    current.resize(map ? mesh.size : 1, map ? mesh.columns : mesh.size);
    // Progress: the pairs of every level, level after level (kMaxLevel + 1
    // levels at most), reported per tile of the node sums within a level.
    const long long total = static_cast<long long>(pairs);
    int level = 0;
    const ProgressCallback levelProgress =
        options.progress ? ProgressCallback([&](long long done, long long) {
            return options.progress(level * total + done, (kMaxLevel + 1) * total);
        })
                         : ProgressCallback();
    evaluate(model, rule(0, vMax, d.hatC, d.hatEnergySpread), mesh, map, previous, levelProgress, total);
    for (level = 1; level <= kMaxLevel; ++level) {
        evaluate(model, rule(level, vMax, d.hatC, d.hatEnergySpread), mesh, map, current, levelProgress, total);
        if (change(current, previous) < options.tolerance) {
            for (int extra = 1; extra <= options.extraLevels; ++extra)
                evaluate(model, rule(level + extra, vMax, d.hatC, d.hatEnergySpread), mesh, map, current, {}, total);
            return current;
        }
        std::swap(previous, current);
    }
    throw Error("Quadrature did not reach the tolerance " + toleranceText(options.tolerance) + " in " +
                std::to_string(kMaxLevel) + " refinements");
}

}  // namespace

CoherenceSums coherenceCutQuadrature(const DerivedParameters& derived, const PairMesh& mesh,
                                     const QuadratureOptions& options) {
    checkCutPlane(mesh.plane);
    checkCutMeshSize(mesh.size);
    return compute(derived, mesh, false, options);
}

CoherenceSums coherenceMapQuadrature(const DerivedParameters& derived, const PairMesh& mesh,
                                     const QuadratureOptions& options) {
    checkMapMeshSize(mesh.size);
    checkMapMeshSize(mesh.columns);
    return compute(derived, mesh, true, options);
}

}  // namespace korvu
