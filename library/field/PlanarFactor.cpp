#include "field/PlanarFactor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/Error.h"
#include "common/ParallelFor.h"

namespace korvu {

namespace {

// Order-n value of a sequence J[0 ..] of non-negative orders at the argument
// of sign `negative`: J_{-n} = (-1)^n J_n and J_n(-x) = (-1)^n J_n(x).
inline double signedOrder(const std::vector<double>& J, int n, bool negative) {
    const int a = n < 0 ? -n : n;
    const double v = J[static_cast<std::size_t>(a)];
    const bool flip = (a & 1) != 0 && ((n < 0) != negative);
    return flip ? -v : v;
}

// The Bessel sums with their buffers (kept between nodes of one table).
struct BesselSums {
    std::vector<double> jx, jy;

    double amplitude(double X, double Y, double K, int h) {
        const double D = 1.0 + K * K / 2.0 + X * X + Y * Y;
        const double x = 2.0 * h * X * K / D;
        const double y = h * K * K / (4.0 * D);
        // J_p(y) < 1e-20 for p > y + 20 (y >= 0), so |p| <= P; the orders of
        // x then reach h + 2P + 1 in modulus.
        const int P = static_cast<int>(std::ceil(y)) + 20;
        const int N = h + 2 * P + 1;
        jx.resize(static_cast<std::size_t>(N) + 1);
        jy.resize(static_cast<std::size_t>(P) + 1);
        besselSequence(std::fabs(x), N, jx.data());
        besselSequence(y, P, jy.data());
        const bool negative = x < 0.0;
        double s0 = 0.0, s1 = 0.0;
        for (int p = -P; p <= P; ++p) {
            const double jp = signedOrder(jy, p, false);
            s0 += jp * signedOrder(jx, h + 2 * p, negative);
            s1 += jp * (signedOrder(jx, h + 2 * p - 1, negative) + signedOrder(jx, h + 2 * p + 1, negative));
        }
        return (2.0 * X * s0 - K * s1) / D;
    }
};

void checkUndulator(const PlanarUndulator& u) {
    if (u.deflection == 0.0 && u.harmonic == 0 && u.gammaAngle == 0.0)
        throw Error("The planar field model needs the undulator in the field block");
    if (!(u.deflection > 0.0) || !std::isfinite(u.deflection))
        throw Error("Invalid variable K for the planar field model (K > 0)");
    if (u.harmonic < 1 || u.harmonic % 2 == 0)
        throw Error("Invalid harmonic number for the planar field model (odd, >= 1)");
    if (!(u.gammaAngle > 0.0) || !std::isfinite(u.gammaAngle))
        throw Error("Invalid variable GAMMA for the planar field model");
}

// Cells that hold relative angles up to `reach` (reduced) with one cell to spare.
double cellsFor(double reach, double gammaAngle, double step) {
    return std::ceil(reach * gammaAngle / step) + 1.0;
}

}  // namespace

void besselSequence(double x, int n, double* J) {
    std::fill(J, J + n + 1, 0.0);
    if (!(x > 0.0)) {
        J[0] = 1.0;
        return;
    }
    if (x < 1e-6) {
        // (x/2)^k / k! (1 - (x/2)^2 / (k + 1)): the next term is below 1e-25 of it.
        const double h = x / 2.0;
        double term = 1.0;
        for (int k = 0; k <= n; ++k) {
            if (k > 0) term *= h / k;
            J[k] = term * (1.0 - h * h / (k + 1));
        }
        return;
    }
    // Backward from an even order m well above both n and x.
    const int top = std::max(n, static_cast<int>(std::ceil(x)));
    int m = top + 16 + static_cast<int>(std::sqrt(64.0 * top));
    m += m & 1;
    const double twoOverX = 2.0 / x;
    double above = 0.0;  // J_{k+1}
    double here = 1.0;   // J_k, unnormalised, from k = m
    double norm = 2.0 * here;
    for (int k = m; k >= 1; --k) {
        const double below = (k * twoOverX) * here - above;
        above = here;
        here = below;
        const int order = k - 1;
        if (order <= n) J[order] = here;
        if (order == 0)
            norm += here;
        else if ((order & 1) == 0)
            norm += 2.0 * here;
        if (std::fabs(here) > 1e250) {
            here *= 1e-250;
            above *= 1e-250;
            norm *= 1e-250;
            for (int q = std::max(order, 0); q <= n; ++q) J[q] *= 1e-250;
        }
    }
    for (int k = 0; k <= n; ++k) J[k] /= norm;
}

double planarAmplitude(double X, double Y, double K, int harmonic) {
    BesselSums sums;
    return sums.amplitude(X, Y, K, harmonic);
}

double planarFactorDirect(double X, double Y, double K, int harmonic) {
    if (X == 0.0 && Y == 0.0) return 1.0;
    BesselSums sums;
    return sums.amplitude(X, Y, K, harmonic) / sums.amplitude(0.0, 0.0, K, harmonic);
}

PlanarUndulator planarUndulator(const Inputs& inputs, const DerivedParameters& derived) {
    return PlanarUndulator{inputs.undulator.K, inputs.undulator.harmonic,
                           inputs.undulator.gamma * derived.scalingAngular * 1e-6};
}

// Bicubic interpolation errs by about 0.023 step^4 |f''''| per axis; these
// steps keep it below 1e-6 of the on-axis amplitude for K from 0.1 to 10 and
// harmonics 1 to 31 (tests/test_planar_field.cpp checks the default and
// others against the Bessel sums).
double planarStepX(double K, int harmonic) { return 0.015 * std::sqrt(1.0 + K * K / 2.0) / harmonic; }
double planarStepY(double K, int harmonic) { return 0.025 * std::sqrt(1.0 + K * K / 2.0) / harmonic; }

void widenReach(RelativeAngleReach& reach, const double* x, const double* xAngle, const double* y,
                const double* yAngle, std::int64_t count, double hatZ, double observationX, double observationY) {
    double rx = 0.0, ry = 0.0;
    for (std::int64_t k = 0; k < count; ++k) {
        const double ax = std::fabs(x[k] / hatZ) + std::fabs(xAngle[k]);
        const double ay = std::fabs(y[k] / hatZ) + std::fabs(yAngle[k]);
        if (std::isfinite(ax)) rx = std::max(rx, ax);
        if (std::isfinite(ay)) ry = std::max(ry, ay);
    }
    reach.x = std::max(reach.x, rx + std::fabs(observationX));
    reach.y = std::max(reach.y, ry + std::fabs(observationY));
}

PlanarFactorTable::PlanarFactorTable(const PlanarUndulator& u, const RelativeAngleReach& reach) {
    checkUndulator(u);
    const double K = u.deflection;
    const int h = u.harmonic;
    const double stepX = planarStepX(K, h), stepY = planarStepY(K, h);
    const double cellsX = cellsFor(reach.x, u.gammaAngle, stepX);
    const double cellsY = cellsFor(reach.y, u.gammaAngle, stepY);
    const double nodes = (cellsX + 4.0) * (cellsY + 4.0);
    if (!(nodes <= static_cast<double>(kMaxPlanarTableNodes))) {
        char text[160];
        std::snprintf(text, sizeof text, "Unable to tabulate the planar field factor up to gamma theta = %g, %g",
                      reach.x * u.gammaAngle, reach.y * u.gammaAngle);
        throw Error(text);
    }
    cellsX_ = static_cast<int>(cellsX);
    cellsY_ = static_cast<int>(cellsY);
    toIndexX_ = u.gammaAngle / stepX;
    toIndexY_ = u.gammaAngle / stepY;
    const int stride = cellsX_ + 4, rows = cellsY_ + 4;
    values_.assign(static_cast<std::size_t>(stride) * rows, 0.0);
    const double onAxis = planarAmplitude(0.0, 0.0, K, h);
    if (!(std::fabs(onAxis) > 0.0) || !std::isfinite(onAxis))
        throw Error("Invalid variable K for the planar field model (K > 0)");
    // Node (i, j) for i = -1 .. cellsX + 2 at (j + 1) * stride + (i + 1); the
    // factor is even, so node -1 holds the value of node 1.
    parallelFor(0, static_cast<std::int64_t>(stride) * rows, 256, [&](std::int64_t first, std::int64_t last) {
        BesselSums sums;
        for (std::int64_t e = first; e < last; ++e) {
            const int i = static_cast<int>(e % stride) - 1, j = static_cast<int>(e / stride) - 1;
            const double X = std::abs(i) * stepX, Y = std::abs(j) * stepY;
            values_[static_cast<std::size_t>(e)] = i == 0 && j == 0 ? 1.0 : sums.amplitude(X, Y, K, h) / onAxis;
        }
    });
}

PlanarFactorTableView PlanarFactorTable::view() const {
    return PlanarFactorTableView{values_.data(), toIndexX_, toIndexY_, static_cast<double>(cellsX_),
                                 static_cast<double>(cellsY_), static_cast<double>(cellsX_ + 4)};
}

}  // namespace korvu
