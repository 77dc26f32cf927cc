// The pieces of the noise-free quadrature of a Gaussian beam that the cut,
// the map (coherence/Quadrature.h) and the cross-spectral density of a mode
// mesh (coherence/QuadratureDensity.h) share: the Gaussian beam along one
// axis, the closed-form average over it at one node (t1, t2), and the
// composite Gauss-Legendre rule over (t1, t2) in [-1, 1]^2.
//
// Every pair of observation angles is
//   sum over nodes n of weight_n * average_x,n(x1, x2) * average_y,n(y1, y2)
//   * exp(decay + i phase),
//   decay = -((x1 - x2)^2 s2x + (y1 - y2)^2 s2y) / 2,
//   phase = (hatZ/2) ((x1^2 - x2^2) + (y1^2 - y2^2)),
// per macro-particle; the derivation is in docs/physics.md.
#ifndef KORVU_COHERENCE_QUADRATURE_RULE_H
#define KORVU_COHERENCE_QUADRATURE_RULE_H

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace korvu::quadrature {

using Complex = std::complex<double>;

// The Gaussian beam along one axis in reduced units: w = r/hatZ + r' has
// variance V; r given w has mean m w and variance s2.
struct AxisModel {
    double V, m, s2;
};

inline AxisModel axisModel(double hatN, double hatD, double hatZ) {
    const double V = hatN / (hatZ * hatZ) + hatD;
    if (!(V > 0.0)) return AxisModel{0.0, 0.0, 0.0};
    return AxisModel{V, (hatN / hatZ) / V, hatN * hatD / V};
}

// The average over w of exp((i/4)(t1 (th1 - w)^2 - t2 (th2 - w)^2) - i (th1 - th2) m w):
//   kappa^{-1/2} exp(-V beta^2 / (2 kappa) + i gamma),  kappa = 1 - i V (t1 - t2)/2,
//   beta = -(t1 th1 - t2 th2)/2 - (th1 - th2) m,  gamma = (t1 th1^2 - t2 th2^2)/4.
inline Complex axisAverage(const AxisModel& a, double t1, double t2, double th1, double th2) {
    const Complex kappa(1.0, -0.5 * a.V * (t1 - t2));
    const double beta = -0.5 * (t1 * th1 - t2 * th2) - (th1 - th2) * a.m;
    const double gamma = 0.25 * (t1 * th1 * th1 - t2 * th2 * th2);
    return std::exp(-a.V * beta * beta / (2.0 * kappa) + Complex(0.0, gamma)) / std::sqrt(kappa);
}

// One node of the rule over (t1, t2) in [-1, 1]^2, with its weight and the
// factors that do not depend on the points: (1/4) e^{i hatC s/2} e^{-sigma_eta^2 s^2/8}.
struct Node {
    double t1, t2;
    Complex weight;
};

constexpr int kPoints = 8;  // Gauss-Legendre points per panel
constexpr double kAbscissae[kPoints] = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290,
                                        -0.1834346424956498, 0.1834346424956498,  0.5255324099163290,
                                        0.7966664774136267,  0.9602898564975363};
constexpr double kWeights[kPoints] = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873,
                                      0.3626837833783620, 0.3626837833783620, 0.3137066458778873,
                                      0.2223810344533745, 0.1012285362903763};

// The composite rule of refinement `level`: s = t1 - t2 on panels graded
// towards s = 0 (where the averages vary on the scale 1/V), each cut into
// 2^level, and tau = (t1 + t2)/2 on 2^level panels of its range.
std::vector<double> panelEdges(double vMax);

// The nodes of the rule of `level` (as rule() forms them).
double nodeCount(int level, double vMax);

// The nodes of the rule of `level` for the largest V of the two axes, the
// reduced hatC and energy spread: side s < 0 then s > 0, panels of s in
// order, then the panels of tau.
std::vector<Node> rule(int level, double vMax, double hatC, double energySpread);

}  // namespace korvu::quadrature

#endif
