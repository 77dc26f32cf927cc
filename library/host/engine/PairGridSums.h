// The four sums of a grid of observation pairs that share their points.
//
// Pair (p, b) has point 1 = (rows.first[p], columns.first[b]) and point 2 =
// (rows.second[p], columns.second[b]), where a row coordinate is an angle
// along the axis whose beam components are rows.position / rows.angle and a
// column coordinate one along the other axis. Every distinct coordinate is
// tabulated once per particle tile; each pair costs a few multiply-adds and
// one division per particle.
#ifndef KORVU_HOST_ENGINE_PAIR_GRID_SUMS_H
#define KORVU_HOST_ENGINE_PAIR_GRID_SUMS_H

#include <vector>

#include "CoherenceEngine.h"

namespace korvu::engine {

struct Axis {
    const double* position;
    const double* angle;
    std::vector<double> first;   // coordinate of point 1, per pair index
    std::vector<double> second;  // coordinate of point 2
};

// The sums of pair (p, b) at [4 * (p * columns + b)]: Re and Im of
// sum E1 conj(E2), sum |E1|^2, sum |E2|^2. `progress` gets pairsTotal times
// the fraction of the beam done.
std::vector<double> pairGridSums(const Axis& rows, const Axis& columns, const double* energy, int count,
                                 const FieldBlock& field, long long pairsTotal, const PairsDone& progress);

// The sums of every pair (i, j) of two lines of n points: point 1 = (line[i],
// across1), point 2 = (line[j], across2), through a complex matrix product.
// Returns Re, Im of the cross sums at [2 * (i * n + j)] and fills the
// intensities of the points of line 1 and line 2.
std::vector<double> lineProductSums(const double* position, const double* angle, const double* acrossPosition,
                                    const double* acrossAngle, const double* energy, int count,
                                    const FieldBlock& field, const std::vector<double>& line, double across1,
                                    double across2, std::vector<double>& intensity1,
                                    std::vector<double>& intensity2, const PairsDone& progress);

}  // namespace korvu::engine

#endif
