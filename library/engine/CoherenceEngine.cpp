// Distinct observation points of every coherence mode, and the results from
// the sums of the shared-point pairs.
//
// Coordinates are formed exactly as the pair placement forms them, so pairs
// that share a point share it bit for bit: d(k) = (k - h) * delta,
// d(2h - k) = -d(k), hence x0 - d(k)/2 == x0 + d(2h - k)/2.
#include "engine/CoherenceEngine.h"

#include <cstddef>

#include "common/ParallelFor.h"
#include "engine/PairGridSums.h"
#include "field/FarField.h"

namespace korvu::engine {

namespace {

// Point 1 and point 2 coordinates along one axis for pair indices 0 ..
// count-1: the row index's separations, or (`column`) the column index's of
// a 2D map.
void centredPairs(Axis& axis, int count, const PairMesh& m, double anchor, bool column = false) {
    const double delta = column ? m.columnDelta : m.delta;
    axis.firstStep = -delta / 2.0;
    axis.secondStep = delta / 2.0;
    for (int k = 0; k < count; ++k) {
        const double d = column ? columnSeparation(m, k) : separation(m, k);
        axis.first.push_back(anchor - d / 2.0);
        axis.second.push_back(anchor + d / 2.0);
    }
}
void anchoredPairs(Axis& axis, int count, const PairMesh& m, double anchor, bool column = false) {
    axis.firstStep = 0.0;
    axis.secondStep = column ? m.columnDelta : m.delta;
    for (int k = 0; k < count; ++k) {
        axis.first.push_back(anchor);
        axis.second.push_back(anchor + (column ? columnSeparation(m, k) : separation(m, k)));
    }
}

// Result element e from the four sums of pair `pair`; a mirrored pair is the
// same pair with its points swapped: conjugate cross sum, intensities exchanged.
void storePair(CoherenceSums& out, std::size_t e, const std::vector<double>& sums, std::size_t pair, bool mirrored) {
    const double re = sums[4 * pair], im = sums[4 * pair + 1], i1 = sums[4 * pair + 2], i2 = sums[4 * pair + 3];
    out.cross[e] = {re, mirrored ? -im : im};
    out.intensity1[e] = mirrored ? i2 : i1;
    out.intensity2[e] = mirrored ? i1 : i2;
    out.mu[e] = modulusSDC(re, im, i1, i2);
}

// The row pairs of a cut: centred pairs 0 .. h (pair 2h - i is pair i with
// its points swapped), or all anchored pairs.
int cutRowPairs(const PairMesh& m) { return m.reference == ReferencePoint::MidPoint ? m.half + 1 : m.size; }

// The row and column pairs of a 2D-plane map: for centred pairs, pair (i, j)
// with i > h is pair (2h - i, 2h' - j) with its points swapped (h, h' the
// halves of the rows and columns); column index 2h' - j reaches 2h', one past
// the mesh for an even number of columns.
int mapRowPairs(const PairMesh& m) { return m.reference == ReferencePoint::MidPoint ? m.half + 1 : m.size; }
int mapColumnPairs(const PairMesh& m) {
    return m.reference == ReferencePoint::MidPoint ? 2 * m.columnHalf + 1 : m.columns;
}

double resultBytes(double pairs) { return 8.0 * 5.0 * pairs; }

}  // namespace

double cutBytes(int particles, const PairMesh& m, int parts) {
    return pairGridBytes(cutRowPairs(m), 1, particles, parts) + resultBytes(m.size);
}

double mapBytes(int particles, const PairMesh& m, int parts) {
    const double pairs = static_cast<double>(m.size) * (m.plane == Plane::Map ? m.columns : m.size);
    if (m.plane != Plane::Map) return lineProductBytes(m.size, m.x0 != m.y0, parts) + resultBytes(pairs);
    return pairGridBytes(mapRowPairs(m), mapColumnPairs(m), particles, parts) + resultBytes(pairs);
}

void cutSums(const BeamView& beam, const std::vector<int>& bounds, const FieldBlock& field, const PairMesh& m,
             const std::vector<CoherenceSums*>& out, const ProgressCallback& callback) {
    requireSeparable(field.model);
    const int n = m.size, h = m.half;
    const bool horizontal = m.plane == Plane::Horizontal;
    Axis rows{horizontal ? beam.x : beam.y, horizontal ? beam.xAngle : beam.yAngle, {}, {}};
    Axis columns{horizontal ? beam.y : beam.x, horizontal ? beam.yAngle : beam.xAngle, {}, {}};
    rows.isX = horizontal;
    columns.isX = !horizontal;
    const double along = horizontal ? m.x0 : m.y0;
    const double across = horizontal ? m.y0 : m.x0;
    const bool mid = m.reference == ReferencePoint::MidPoint;
    if (mid)
        centredPairs(rows, cutRowPairs(m), m, along);
    else
        anchoredPairs(rows, cutRowPairs(m), m, along);
    columns.first.push_back(across);
    columns.second.push_back(across);
    const std::vector<std::vector<double>> sums =
        pairGridSums(rows, columns, beam.energy, bounds, field, callback, n);
    for (std::size_t s = 0; s < out.size(); ++s)
        for (int i = 0; i < n; ++i) {
            const bool mirrored = mid && i > h;
            storePair(*out[s], static_cast<std::size_t>(i), sums[s], static_cast<std::size_t>(mirrored ? 2 * h - i : i),
                      mirrored);
        }
}

void mapSums(const BeamView& beam, const std::vector<int>& bounds, const FieldBlock& field, const PairMesh& m,
             const std::vector<CoherenceSums*>& out, const ProgressCallback& callback) {
    requireSeparable(field.model);
    const int n = m.size, h = m.half;
    const int parts = static_cast<int>(out.size());
    const long long pairs = static_cast<long long>(n) * (m.plane == Plane::Map ? m.columns : n);
    if (m.plane != Plane::Map) {
        // Every point of one line with every point of a parallel line.
        const bool horizontal = m.plane == Plane::Horizontal;
        std::vector<double> line(n);
        for (int i = 0; i < n; ++i) line[i] = separation(m, i);
        const std::vector<LineSums> sums = lineProductSums(
            horizontal ? beam.x : beam.y, horizontal ? beam.xAngle : beam.yAngle, horizontal ? beam.y : beam.x,
            horizontal ? beam.yAngle : beam.xAngle, beam.energy, bounds, field, line, m.delta, m.x0, m.y0, horizontal, callback,
            pairs);
        parallelFor(0, static_cast<std::int64_t>(parts) * n, 16, [&](std::int64_t first, std::int64_t last) {
            for (std::int64_t index = first; index < last; ++index) {
                const int s = static_cast<int>(index / n), i = static_cast<int>(index % n);
                const LineSums& l = sums[s];
                CoherenceSums& o = *out[s];
                for (int j = 0; j < n; ++j) {
                    const std::size_t e = static_cast<std::size_t>(i) * n + j;
                    o.cross[e] = {l.cross[2 * e], l.cross[2 * e + 1]};
                    o.intensity1[e] = l.intensity1[i];
                    o.intensity2[e] = l.intensity2[j];
                    o.mu[e] = modulusSDC(l.cross[2 * e], l.cross[2 * e + 1], l.intensity1[i], l.intensity2[j]);
                }
            }
        });
        return;
    }
    Axis rows{beam.x, beam.xAngle, {}, {}};
    Axis columns{beam.y, beam.yAngle, {}, {}};
    columns.isX = false;
    const bool mid = m.reference == ReferencePoint::MidPoint;
    if (mid) {
        centredPairs(rows, mapRowPairs(m), m, m.x0);
        centredPairs(columns, mapColumnPairs(m), m, m.y0, true);
    } else {
        anchoredPairs(rows, mapRowPairs(m), m, m.x0);
        anchoredPairs(columns, mapColumnPairs(m), m, m.y0, true);
    }
    const std::vector<std::vector<double>> sums =
        pairGridSums(rows, columns, beam.energy, bounds, field, callback, pairs);
    const std::size_t B = columns.first.size();
    const int nc = m.columns, hc = m.columnHalf;
    parallelFor(0, static_cast<std::int64_t>(parts) * n, 16, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t index = first; index < last; ++index) {
            const int s = static_cast<int>(index / n), i = static_cast<int>(index % n);
            for (int j = 0; j < nc; ++j) {
                const bool mirrored = mid && i > h;
                const std::size_t p = mirrored ? 2 * h - i : i, b = mirrored ? 2 * hc - j : j;
                storePair(*out[s], static_cast<std::size_t>(i) * nc + j, sums[s], p * B + b, mirrored);
            }
        }
    });
}

void cutSums(const BeamView& beam, const FieldBlock& field, const PairMesh& mesh, CoherenceSums& out,
             const ProgressCallback& progress) {
    cutSums(beam, {0, beam.count}, field, mesh, {&out}, progress);
}

void mapSums(const BeamView& beam, const FieldBlock& field, const PairMesh& mesh, CoherenceSums& out,
             const ProgressCallback& progress) {
    mapSums(beam, {0, beam.count}, field, mesh, {&out}, progress);
}

}  // namespace korvu::engine
