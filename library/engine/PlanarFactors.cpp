/*
 * Splits a two-dimensional table into a short sum of products of one-axis functions and evaluates
 * that sum at given angles. EngineFactors::separated turns a reach into a table size, builds a
 * table for that size and hands it to separateFactor, which fills both axes' node values and then
 * derives their cell cubics. axisFactors interpolates from the node values and not from the
 * cubics, so the two must describe the same nodes.
 */
#include "engine/PlanarFactors.h"

#include <cmath>
#include <cstddef>
#include <variant>

namespace korvu::engine {

namespace {

// FactorAxis::cubics from its nodes.
void formCubics(FactorAxis& axis) {
    const std::size_t nodes = axis.values.size() / kMaxFactorRank;
    // The subtraction is unsigned, so fewer than four nodes must give zero cells rather than wrap
    // around.
    const std::size_t cells = nodes >= 4 ? nodes - 3 : 0;
    axis.cubics.assign(cells * kMaxFactorRank * 4, 0.0);
    for (std::size_t i = 0; i < cells; ++i)
        for (int k = 0; k < kMaxFactorRank; ++k) {
            const double* n = axis.values.data() + i * kMaxFactorRank;
            const double g0 = n[k], g1 = n[kMaxFactorRank + k], g2 = n[2 * kMaxFactorRank + k],
                         g3 = n[3 * kMaxFactorRank + k];
            double* c = axis.cubics.data() + (i * kMaxFactorRank + k) * 4;
            // The cubic passes through g0..g3 at t = -1, 0, 1, 2. Values 1, 0, 1, 4 of t squared
            // give c = 0, 0, 1, 0.
            c[0] = g1;
            c[1] = ((g2 - g1 / 2.0) - g0 / 3.0) - g3 / 6.0;
            c[2] = (g0 + g2) / 2.0 - g1;
            c[3] = ((g3 - g0) / 6.0) + (g1 - g2) / 2.0;
        }
}

}  // namespace

SeparatedFactor separateFactor(const PlanarFactorTable& table) {
    const PlanarFactorTableView view = table.view();
    const int sx = table.cellsX() + 4, sy = table.cellsY() + 4;
    // The residual starts as a copy of the table, row by row in y, and is reduced in place.
    std::vector<double> r = table.values();
    SeparatedFactor f;
    f.x.values.assign(static_cast<std::size_t>(sx) * kMaxFactorRank, 0.0);
    f.y.values.assign(static_cast<std::size_t>(sy) * kMaxFactorRank, 0.0);
    f.x.toIndex = view.toIndexX;
    f.x.last = view.lastX;
    f.y.toIndex = view.toIndexY;
    f.y.last = view.lastY;
    for (int k = 0;; ++k) {
        // The largest element of the residual (the first of equal ones).
        std::size_t pivot = 0;
        double largest = 0.0;
        for (std::size_t e = 0; e < r.size(); ++e)
            if (std::fabs(r[e]) > largest) largest = std::fabs(r[e]), pivot = e;
        f.residual = largest;
        // Tested before the rank limit, so a table that needs exactly kMaxFactorRank terms still
        // passes; a further term would write into the next node's slots.
        if (largest <= kSeparationTolerance) break;
        if (k == kMaxFactorRank) throw FactorNotSeparable();
        const int py = static_cast<int>(pivot / sx), px = static_cast<int>(pivot % sx);
        const double p = r[pivot];
        // Only the x function is divided by the pivot, so the product reproduces the pivot's row
        // and column. Both are copied out before the subtraction changes them. Rows (4, 2) and (2,
        // 1) give x = (1, 0.5), y = (4, 2) and a zero residual after one term.
        for (int x = 0; x < sx; ++x) f.x.values[static_cast<std::size_t>(x) * kMaxFactorRank + k] = r[py * sx + x] / p;
        for (int y = 0; y < sy; ++y) f.y.values[static_cast<std::size_t>(y) * kMaxFactorRank + k] = r[y * sx + px];
        for (int y = 0; y < sy; ++y) {
            const double a = f.y.values[static_cast<std::size_t>(y) * kMaxFactorRank + k];
            for (int x = 0; x < sx; ++x)
                r[static_cast<std::size_t>(y) * sx + x] -= a * f.x.values[static_cast<std::size_t>(x) * kMaxFactorRank + k];
        }
        f.rank = k + 1;
    }
    formCubics(f.x);
    formCubics(f.y);
    return f;
}

void axisFactors(const FactorAxis& axis, double relative, double* out) {
    const double xi = std::fmin(std::fabs(relative) * axis.toIndex, axis.last);
    const double i = std::floor(xi);
    double w[4];
    cubicWeights(xi - i, w);
    // Storage row i holds node i - 1, so no offset is needed: xi = 2.25 gives i = 2, t = 0.25 and
    // reads nodes 1 to 4.
    const double* node = axis.values.data() + static_cast<std::size_t>(i) * kMaxFactorRank;
    for (int k = 0; k < kMaxFactorRank; ++k) {
        double s = w[0] * node[k];
        s = std::fma(w[1], node[kMaxFactorRank + k], s);
        s = std::fma(w[2], node[2 * kMaxFactorRank + k], s);
        s = std::fma(w[3], node[3 * kMaxFactorRank + k], s);
        out[k] = s;
    }
}

double separatedFactor(const SeparatedFactor& f, double relativeX, double relativeY) {
    double fx[kMaxFactorRank], fy[kMaxFactorRank];
    axisFactors(f.x, relativeX, fx);
    axisFactors(f.y, relativeY, fy);
    // Terms past the rank are zero, so starting from term 0 is right even for rank 0.
    double sum = fx[0] * fy[0];
    for (int k = 1; k < f.rank; ++k) sum = std::fma(fx[k], fy[k], sum);
    return sum;
}

const PlanarUndulator* planarUndulatorOf(const FieldBlock& field) {
    // The result points into `field` and is valid only while its model stays in place.
    const auto* planar = std::get_if<FieldModelOf<PlanarField>>(&field.model);
    return planar != nullptr ? &planar->parameters : nullptr;
}

EngineFactors::EngineFactors(const PlanarUndulator& undulator, const RelativeAngleReach& reach)
    : undulator_(undulator), table_(undulator, reach) {}

const SeparatedFactor& EngineFactors::separated(const RelativeAngleReach& reach) {
    const double K = undulator_.deflection, gammaAngle = undulator_.gammaAngle;
    const int h = undulator_.harmonic;
    // The cells a table for `reach` has, rounded up to whole blocks, and a
    // reach that gives them.
    const auto rounded = [&](double angle, double step) {
        // A product of 16.2 steps gives 17 + 1 = 18 cells, hence two blocks and a key of 32; a
        // zero angle still gets one block.
        const double cells = std::ceil(angle * gammaAngle / step) + 1.0;
        const double blocks = std::ceil(cells / kReachCells);
        // The cap keeps the conversion to int in range.
        return static_cast<int>(std::fmin(blocks * kReachCells, 1e9));
    };
    const double stepX = planarStepX(K, h), stepY = planarStepY(K, h);
    const std::pair<int, int> key{rounded(reach.x, stepX), rounded(reach.y, stepY)};
    // A new key inserts a null entry; if building throws, it stays null and the next call tries
    // again.
    std::unique_ptr<SeparatedFactor>& form = forms_[key];
    if (!form) {
        // Built from the key alone, so the first caller's exact reach leaves no trace in the
        // cached form. The - 1 undoes the cell added in `rounded`.
        const RelativeAngleReach whole{(key.first - 1) * stepX / gammaAngle, (key.second - 1) * stepY / gammaAngle};
        form = std::make_unique<SeparatedFactor>(separateFactor(PlanarFactorTable(undulator_, whole)));
    }
    // Entries are never removed or replaced once built, so the reference lasts as long as this
    // object.
    return *form;
}

}  // namespace korvu::engine
