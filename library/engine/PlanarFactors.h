// The planar field model's factor A_h(gamma theta') / A_h(0) as the engine
// reads it (field/PlanarFactor.h, docs/host-engine.md "The planar factor").
//
// Cuts and line grids hold one coordinate of each particle's relative angle
// fixed per tile, so they read the factor's table directly, by the bicubic
// interpolation of the field functor (planarFactor in field/FarField.h;
// FactorAlong in engine/PlanarLanes.h), one value per particle and distinct
// observation point. A 2D map pairs every row point with every
// column point; there the table is split into a short sum of products of a
// function of X and a function of Y,
//
//   T[y][x] = sum_k fy_k[y] fx_k[x] + R[y][x],   max |R| <= kSeparationTolerance,
//
// by cross approximation with complete pivoting (Gaussian elimination on the
// residual, the largest element of the residual as the pivot, until it is
// below the tolerance). Bicubic interpolation is linear in the table and a
// tensor product, so the interpolated table is then sum_k Fx_k(X) Fy_k(Y)
// with Fx_k, Fy_k the cubic interpolation of fx_k, fy_k along their axis,
// within about 1.6 max |R| of the functor's value: the row tables hold
// Fx_k of their points, the column tables Fy_k, and a pair's factor is a sum
// of `rank` products.
#ifndef KORVU_ENGINE_PLANAR_FACTORS_H
#define KORVU_ENGINE_PLANAR_FACTORS_H

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "common/Error.h"
#include "field/FieldBlock.h"
#include "field/PlanarFactor.h"

namespace korvu::engine {

// Most terms of the separated factor, and the largest element of the
// table's residual it leaves.
constexpr int kMaxFactorRank = 8;
constexpr double kSeparationTolerance = 1e-13;

// The error of a map whose factor table does not separate within
// kSeparationTolerance in kMaxFactorRank terms (the computation falls back to
// the per-pair steps unless the engine was asked for).
class FactorNotSeparable : public Error {
public:
    FactorNotSeparable()
        : Error("The planar field factor does not separate into the host engine's tables at these angles; it runs "
                "on the per-pair steps (Backend::PerPair or Automatic)") {}
};

// One axis of the separated factor: node n (n = -1 .. last + 2) of term k at
// values[(n + 1) * kMaxFactorRank + k] (terms past the rank are 0).
struct FactorAxis {
    std::vector<double> values;
    // Per cell i (nodes i - 1 .. i + 2) the cubic of term k in powers of the
    // offset t in the cell: coefficient j at cubics[(i * kMaxFactorRank + k) * 4 + j]
    // (formed once, so that a lane entering a cell only copies them).
    std::vector<double> cubics;
    double toIndex = 0.0;  // reduced angle -> node index
    double last = 0.0;     // the last cell (larger angles are held there)
};

struct SeparatedFactor {
    int rank = 0;
    FactorAxis x, y;
    double residual = 0.0;  // max |R| over the table
};

// The separated form of `table`; FactorNotSeparable when it needs more than
// kMaxFactorRank terms.
SeparatedFactor separateFactor(const PlanarFactorTable& table);

// Fx_k(relativeX) (or Fy_k) for k < kMaxFactorRank into out[k]: cubic
// interpolation along the axis, the weights and the modulus as planarFactor
// forms them (the scalar form of TermsAlong, engine/PlanarLanes.h).
void axisFactors(const FactorAxis& axis, double relative, double* out);

// sum_k Fx_k(relativeX) Fy_k(relativeY): the separated factor at one angle.
double separatedFactor(const SeparatedFactor& f, double relativeX, double relativeY);

// The undulator of the field block's model when it is the planar one; null
// for the sinc model.
const PlanarUndulator* planarUndulatorOf(const FieldBlock& field);

// The factor tables of one computation: the table for relative angles up to
// `reach` (cuts and lines), and the separated forms of the map's parts, one
// per size of table: every part's reach is rounded up to whole blocks of
// cells, so that a part's form depends on that part alone (the same bits in
// one process and in slices).
class EngineFactors {
public:
    EngineFactors(const PlanarUndulator& undulator, const RelativeAngleReach& reach);
    const PlanarFactorTable& table() const { return table_; }
    // The separated form for a part whose angles reach `reach`.
    const SeparatedFactor& separated(const RelativeAngleReach& reach);

private:
    PlanarUndulator undulator_;
    PlanarFactorTable table_;
    std::map<std::pair<int, int>, std::unique_ptr<SeparatedFactor>> forms_;
};

// Cells per block of the rounded reach of a map's part.
constexpr int kReachCells = 16;

}  // namespace korvu::engine

#endif
