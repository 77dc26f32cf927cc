// The planar field model's factor: the amplitude of the horizontally
// polarised far field of the odd harmonic h of a planar undulator of
// deflection parameter K, at the electron's relative angle, over its value on
// axis (docs/physics.md, "The planar field model"):
//
//   A_h(X, Y) = (2 X S0 - K S1) / D,   X = gamma theta'_x, Y = gamma theta'_y,
//   D  = 1 + K^2/2 + X^2 + Y^2,  x_h = 2 h X K / D,  y_h = h K^2 / (4 D),
//   S0 = sum_p J_p(y_h) J_{h+2p}(x_h),
//   S1 = sum_p J_p(y_h) (J_{h+2p-1}(x_h) + J_{h+2p+1}(x_h)),
//
// with the relative angle theta' = theta - r/hatZ - theta0 (the reduced vector
// (u - x', v - y') of field/FarField.h) turned into radians with
// scalingAngular [urad] * 1e-6. The factor is real (its sign changes where the
// harmonic's amplitude passes through zero) and even in X and in Y.
//
// It is tabulated once per computation on a quadrant grid whose steps depend
// only on K and h (so a node has the same value in every table) and read by
// bicubic interpolation (planarFactor in field/FarField.h), within 1e-6 of the
// on-axis amplitude; the table reaches as far as the beam and the observation
// points ask, so no particle falls beyond it.
#ifndef KORVU_FIELD_PLANAR_FACTOR_H
#define KORVU_FIELD_PLANAR_FACTOR_H

#include <cstdint>
#include <vector>

#include "field/FarField.h"
#include "model/Inputs.h"
#include "model/Parameters.h"

namespace korvu {

// K, the harmonic and the factor that turns a reduced angle into gamma times
// the angle in radians: gamma * scalingAngular [urad] * 1e-6. All zero: no
// undulator given.
struct PlanarUndulator {
    double deflection = 0.0;  // K
    int harmonic = 0;         // odd, >= 1
    double gammaAngle = 0.0;  // gamma * scalingAngular * 1e-6
};

// J_0(x) .. J_n(x) for x >= 0 into J[0 .. n] (Miller's backward recurrence,
// normalised by J_0 + 2 (J_2 + J_4 + ...) = 1; the series for tiny x).
void besselSequence(double x, int n, double* J);

// A_h(X, Y) as above (up to a constant factor), directly from the Bessel sums.
double planarAmplitude(double X, double Y, double K, int harmonic);
// A_h(X, Y) / A_h(0, 0), directly; exactly 1 at (0, 0).
double planarFactorDirect(double X, double Y, double K, int harmonic);

// The undulator of a configuration: K, the harmonic and
// gamma * scalingAngular * 1e-6.
PlanarUndulator planarUndulator(const Inputs& inputs, const DerivedParameters& derived);

// The grid steps in X and Y (gamma theta units) for K and h.
double planarStepX(double K, int harmonic);
double planarStepY(double K, int harmonic);

// Largest number of table nodes.
constexpr std::int64_t kMaxPlanarTableNodes = std::int64_t{1} << 22;

// How far the relative angles reach, in reduced units (the moduli of both
// components).
struct RelativeAngleReach {
    double x = 0.0;
    double y = 0.0;
};

// Widens `reach` by the particles 0 .. count-1 (host memory) seen from
// observation angles of modulus up to observationX, observationY: the bound
// |theta| + |r|/hatZ + |theta0| per component (non-finite values are skipped).
void widenReach(RelativeAngleReach& reach, const double* x, const double* xAngle, const double* y,
                const double* yAngle, std::int64_t count, double hatZ, double observationX, double observationY);

class PlanarFactorTable {
public:
    // The table for relative angles up to `reach` (reduced units). Errors:
    // Error("The planar field model needs the undulator in the field block")
    // for an undulator of zeros, Error("Invalid variable K for the planar
    // field model (K > 0)"), Error("Invalid harmonic number for the planar
    // field model (odd, >= 1)"), Error("Unable to tabulate the planar field
    // factor up to gamma theta ...") beyond kMaxPlanarTableNodes nodes.
    PlanarFactorTable(const PlanarUndulator& undulator, const RelativeAngleReach& reach);

    PlanarFactorTableView view() const;
    const std::vector<double>& values() const { return values_; }
    int cellsX() const { return cellsX_; }
    int cellsY() const { return cellsY_; }

    // The interpolated factor at a relative angle in reduced units.
    double operator()(double relativeX, double relativeY) const { return planarFactor(relativeX, relativeY, view()); }

private:
    std::vector<double> values_;
    double toIndexX_ = 0.0;
    double toIndexY_ = 0.0;
    int cellsX_ = 0;
    int cellsY_ = 0;
};

}  // namespace korvu

#endif
