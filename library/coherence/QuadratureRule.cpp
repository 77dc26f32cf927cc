#include "coherence/QuadratureRule.h"

namespace korvu::quadrature {

std::vector<double> panelEdges(double vMax) {
    std::vector<double> edges = {0.0};
    for (double e = std::min(0.25, 0.5 / std::max(1.0, vMax)); e < 2.0; e *= 2.0) edges.push_back(e);
    edges.push_back(2.0);
    return edges;
}

double nodeCount(int level, double vMax) {
    const double split = std::ldexp(1.0, level);
    return 2.0 * static_cast<double>(panelEdges(vMax).size() - 1) * split * split * kPoints * kPoints;
}

std::vector<Node> rule(int level, double vMax, double hatC, double energySpread) {
    const std::vector<double> edges = panelEdges(vMax);
    const int split = 1 << level;
    std::vector<Node> nodes;
    for (int side : {-1, 1})
        for (std::size_t p = 0; p + 1 < edges.size(); ++p)
            for (int q = 0; q < split; ++q) {
                const double lo = edges[p] + (edges[p + 1] - edges[p]) * q / split;
                const double hi = edges[p] + (edges[p + 1] - edges[p]) * (q + 1) / split;
                for (int i = 0; i < kPoints; ++i) {
                    const double s = side * (0.5 * (lo + hi) + 0.5 * (hi - lo) * kAbscissae[i]);
                    const double ws = 0.5 * (hi - lo) * kWeights[i];
                    const double half = 1.0 - 0.5 * std::fabs(s);
                    const Complex factor = 0.25 * std::exp(Complex(-energySpread * energySpread * s * s / 8.0,
                                                                   0.5 * hatC * s));
                    for (int r = 0; r < split; ++r) {
                        const double a = -half + 2.0 * half * r / split, b = -half + 2.0 * half * (r + 1) / split;
                        for (int j = 0; j < kPoints; ++j) {
                            const double tau = 0.5 * (a + b) + 0.5 * (b - a) * kAbscissae[j];
                            const double wt = 0.5 * (b - a) * kWeights[j];
                            nodes.push_back(Node{tau + 0.5 * s, tau - 0.5 * s, factor * (ws * wt)});
                        }
                    }
                }
            }
    return nodes;
}

}  // namespace korvu::quadrature
