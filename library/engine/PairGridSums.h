// The four sums of a grid of observation pairs that share their points.
//
// Pair (p, b) has point 1 = (rows.first[p], columns.first[b]) and point 2 =
// (rows.second[p], columns.second[b]), where a row coordinate is an angle
// along the axis whose beam components are rows.position / rows.angle and a
// column coordinate one along the other axis. Every distinct coordinate is
// tabulated once per particle tile, the sines and cosines of consecutive
// coordinates by complex rotation between exact anchors; each pair costs a
// few multiply-adds and one or two divisions per particle.
#ifndef KORVU_ENGINE_PAIR_GRID_SUMS_H
#define KORVU_ENGINE_PAIR_GRID_SUMS_H

#include <cstdint>
#include <vector>

#include "common/ProgressCallback.h"
#include "field/FieldBlock.h"

namespace korvu::engine {

struct Axis {
    const double* position;
    const double* angle;
    std::vector<double> first;   // coordinate of point 1, per pair index
    std::vector<double> second;  // coordinate of point 2
    // first[p + 1] - first[p] and second[p + 1] - second[p] up to rounding:
    // the coordinates of every mode are two arithmetic progressions (centred
    // pairs -delta/2 and +delta/2, anchored pairs 0 and delta).
    double firstStep = 0.0;
    double secondStep = 0.0;
    // The axis is x (the planar factor's first argument), else y.
    bool isX = true;
};

// Parts of the beam: particles bounds[s] .. bounds[s + 1] - 1 of the beam
// arrays form part s. Every part's sums are formed on their own, exactly as
// a call with that part alone forms them (its partition depends on its size
// only), and all parts together in one parallel loop.
//
// Progress: `progress` hears of `reported` work items (the caller's pairs) as
// the tiles are done, on the calling thread; when it says stop, the tasks end
// at their next tile and the call throws Error("Interrupted").

// The vector code of a map's pair loops (and their tables): eight particles
// per vector where the CPU has AVX-512 (the default there), four (AVX2)
// otherwise; cuts run the AVX2 loops. Both agree with the per-pair steps
// within the engine's tolerance, not bit for bit with each other: processes
// on CPUs of both kinds give maps that differ in the last bits.
enum class MapLoops { Avx2, Avx512 };
bool mapLoopsAvailable(MapLoops loops);
MapLoops mapLoops();
// For tests and benchmarks: run the maps on `loops` from now on (Error if
// this CPU cannot).
void setMapLoops(MapLoops loops);

// For the benchmark of the loop alone: `repeats` times `passes` passes of
// the centred map's pair loop (pairs (p, b) and (p, b mirrored) summed
// together) over every one of `rows` row tables and `columns` column tables
// of one whole tile of 128 particles (fixed values of the default map's
// size), on `loops`, with the planar factor's terms of a separated form of
// `factorRank` terms beside them (0: the sinc field); returns the fewest
// ticks of `clock` one repeat took (the tables are made before the first).
std::uint64_t mirroredPairLoopTicks(MapLoops loops, int factorRank, int rows, int columns, int passes,
                                    int repeats, std::uint64_t (*clock)());

// Bytes pairGridSums needs for P row pairs and B column pairs over `parts`
// parts of at most `count` particles.
double pairGridBytes(int P, int B, int count, int parts);

// Per part, the sums of pair (p, b) at [4 * (p * columns + b)]: Re and Im of
// sum E1 conj(E2), sum |E1|^2, sum |E2|^2. The planar field model's factor
// (engine/PlanarFactors.h) per particle and point: FactorNotSeparable for a
// map whose factor table does not separate, PlanarFactorTable's errors.
std::vector<std::vector<double>> pairGridSums(const Axis& rows, const Axis& columns, const double* energy,
                                              const std::vector<int>& bounds, const FieldBlock& field,
                                              const ProgressCallback& progress, long long reported);

// Bytes lineProductSums needs for lines of n points over `parts` parts.
double lineProductBytes(int n, bool twoLines, int parts);

// The sums of every pair (i, j) of two lines of n points: point 1 = (line[i],
// across1), point 2 = (line[j], across2), through a complex matrix product;
// line[i + 1] - line[i] = step up to rounding. Per part: Re, Im of the cross
// sums at [2 * (i * n + j)] and the intensities of the points of line 1 and
// line 2. The line is along x when alongX, else along y.
struct LineSums {
    std::vector<double> cross, intensity1, intensity2;
};
std::vector<LineSums> lineProductSums(const double* position, const double* angle, const double* acrossPosition,
                                      const double* acrossAngle, const double* energy, const std::vector<int>& bounds,
                                      const FieldBlock& field, const std::vector<double>& line, double step,
                                      double across1, double across2, bool alongX, const ProgressCallback& progress,
                                      long long reported);

}  // namespace korvu::engine

#endif
