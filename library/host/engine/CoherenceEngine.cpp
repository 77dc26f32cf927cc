// Distinct observation points of every coherence mode, and the results from
// the sums of the shared-point pairs.
//
// Coordinates are formed exactly as the per-pair placement forms them, so
// pairs that share a point share it bit for bit: d(k) = (k - h) * delta,
// d(2h - k) = -d(k), hence x0 - d(k)/2 == x0 + d(2h - k)/2.
#include "CoherenceEngine.h"

#include <cstddef>

#include "../../KORVU_KernelElements.h"
#include "PairGridSums.h"

namespace korvu::engine {

namespace {

double separation(int k, int h, double delta) { return static_cast<double>(k - h) * delta; }

// Point 1 and point 2 coordinates along one axis for pair indices 0 .. count-1.
void centredPairs(Axis& axis, int count, int h, double delta, double anchor) {
    for (int k = 0; k < count; ++k) {
        const double d = separation(k, h, delta);
        axis.first.push_back(anchor - d / 2.0);
        axis.second.push_back(anchor + d / 2.0);
    }
}
void anchoredPairs(Axis& axis, int count, int h, double delta, double anchor) {
    for (int k = 0; k < count; ++k) {
        axis.first.push_back(anchor);
        axis.second.push_back(anchor + separation(k, h, delta));
    }
}

double modulus(const std::vector<double>& sums, std::size_t pair) {
    return modulusSDC(sums[4 * pair], sums[4 * pair + 1], sums[4 * pair + 2], sums[4 * pair + 3]);
}

}  // namespace

void coherence1D(const Beam& beam, const FieldBlock& field, const Mesh& mesh, double* values,
                 const PairsDone& progress) {
    const int n = mesh.size, h = n / 2;
    const bool horizontal = mesh.plane == Plane::Horizontal;
    Axis rows{horizontal ? beam.x : beam.y, horizontal ? beam.xAngle : beam.yAngle, {}, {}};
    Axis columns{horizontal ? beam.y : beam.x, horizontal ? beam.yAngle : beam.xAngle, {}, {}};
    const double along = horizontal ? mesh.x0 : mesh.y0;
    const double across = horizontal ? mesh.y0 : mesh.x0;
    const bool mid = mesh.reference == Reference::MidPoint;
    // Centred pairs: pair 2h - i is pair i with its points swapped, the same
    // modulus, so only pairs 0 .. h are summed.
    if (mid)
        centredPairs(rows, h + 1, h, mesh.delta, along);
    else
        anchoredPairs(rows, n, h, mesh.delta, along);
    columns.first.push_back(across);
    columns.second.push_back(across);
    const std::vector<double> sums =
        pairGridSums(rows, columns, beam.energy, beam.count, field, n, progress);
    for (int i = 0; i < n; ++i) values[i] = modulus(sums, static_cast<std::size_t>(mid && i > h ? 2 * h - i : i));
}

void coherence2D(const Beam& beam, const FieldBlock& field, const Mesh& mesh, double* values,
                 const PairsDone& progress) {
    const int n = mesh.size, h = n / 2;
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    if (mesh.plane != Plane::Map) {
        // Every point of one line with every point of a parallel line.
        const bool horizontal = mesh.plane == Plane::Horizontal;
        std::vector<double> line(n);
        for (int i = 0; i < n; ++i) line[i] = separation(i, h, mesh.delta);
        std::vector<double> intensity1, intensity2;
        const std::vector<double> cross = lineProductSums(
            horizontal ? beam.x : beam.y, horizontal ? beam.xAngle : beam.yAngle, horizontal ? beam.y : beam.x,
            horizontal ? beam.yAngle : beam.xAngle, beam.energy, beam.count, field, line, mesh.x0, mesh.y0,
            intensity1, intensity2, progress);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const std::size_t e = static_cast<std::size_t>(i) * n + j;
                values[e] = modulusSDC(cross[2 * e], cross[2 * e + 1], intensity1[i], intensity2[j]);
            }
        return;
    }
    Axis rows{beam.x, beam.xAngle, {}, {}};
    Axis columns{beam.y, beam.yAngle, {}, {}};
    const bool mid = mesh.reference == Reference::MidPoint;
    if (mid) {
        // Pair (i, j) with i > h is pair (2h - i, 2h - j) with its points
        // swapped; column index 2h - j reaches 2h, one past the mesh for even n.
        centredPairs(rows, h + 1, h, mesh.delta, mesh.x0);
        centredPairs(columns, 2 * h + 1, h, mesh.delta, mesh.y0);
    } else {
        anchoredPairs(rows, n, h, mesh.delta, mesh.x0);
        anchoredPairs(columns, n, h, mesh.delta, mesh.y0);
    }
    const std::vector<double> sums =
        pairGridSums(rows, columns, beam.energy, beam.count, field, static_cast<long long>(nn), progress);
    const std::size_t B = columns.first.size();
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const bool mirrored = mid && i > h;
            const std::size_t p = mirrored ? 2 * h - i : i, b = mirrored ? 2 * h - j : j;
            values[static_cast<std::size_t>(i) * n + j] = modulus(sums, p * B + b);
        }
}

}  // namespace korvu::engine
