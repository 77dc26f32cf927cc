// The host engine: every coherence mode from the distinct observation points.
//
// The per-pair steps evaluate two fields per observation pair over the whole
// beam. Here the same sums are formed from the distinct observation points
// only, with the far field split into a factor along each axis:
//   u = thetaX - x/hatZ, v = thetaY - y/hatZ,
//   E = sinc(alpha + beta) e^{i (hatZ/2) u^2} e^{i (hatZ/2) v^2},
//   alpha = hatC/2 - eta/2 + (u - x')^2/4,  beta = (v - y')^2/4,
// so per particle there are tables over the distinct values of each axis and
// sin(alpha + beta) comes from the tables by angle addition. Fields, products
// and the four sums of every pair accumulate tile by tile over the beam, in
// fixed tiles, particle blocks and blocks of pairs: the results do not depend
// on the number of threads. The vector code is AVX2 with FMA; callers check
// engineAvailable().
#ifndef KORVU_ENGINE_COHERENCE_ENGINE_H
#define KORVU_ENGINE_COHERENCE_ENGINE_H

#include <vector>

#include "beam/PhaseSpace.h"
#include "common/ProgressCallback.h"
#include "field/FieldBlock.h"
#include "model/CoherenceSums.h"
#include "model/PairMesh.h"

namespace korvu::engine {

// Bytes a cut or a map of `mesh` over `parts` parts of at most `particles`
// particles needs (working storage and one result).
double cutBytes(int particles, const PairMesh& mesh, int parts = 1);
double mapBytes(int particles, const PairMesh& mesh, int parts = 1);

// Fill `out`, sized for the cut (one row of mesh.size) or the map (mesh.size^2).
// Both field models: the planar one with its factor per particle and point
// (engine/PlanarFactors.h; a map whose factor table does not separate throws
// FactorNotSeparable, and the table's errors).
void cutSums(const BeamView& beam, const FieldBlock& field, const PairMesh& mesh, CoherenceSums& out,
             const ProgressCallback& progress);
void mapSums(const BeamView& beam, const FieldBlock& field, const PairMesh& mesh, CoherenceSums& out,
             const ProgressCallback& progress);

// The same for parts of the beam at once: *out[s] (sized as above) gets the
// sums of particles bounds[s] .. bounds[s + 1] - 1 of `beam` alone, the same
// bits as a call with that part alone; all parts in one parallel loop.
void cutSums(const BeamView& beam, const std::vector<int>& bounds, const FieldBlock& field, const PairMesh& mesh,
             const std::vector<CoherenceSums*>& out, const ProgressCallback& progress);
void mapSums(const BeamView& beam, const std::vector<int>& bounds, const FieldBlock& field, const PairMesh& mesh,
             const std::vector<CoherenceSums*>& out, const ProgressCallback& progress);

}  // namespace korvu::engine

#endif
