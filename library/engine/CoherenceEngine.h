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
// fixed tiles, slices and blocks: the results do not depend on the number of
// threads. The vector code is AVX2 with FMA; callers check engineAvailable().
#ifndef KORVU_ENGINE_COHERENCE_ENGINE_H
#define KORVU_ENGINE_COHERENCE_ENGINE_H

#include "coherence/Coherence.h"

namespace korvu::engine {

// Bytes a cut or a map of `mesh` over `particles` needs (working storage
// and the result).
double cutBytes(int particles, const PairMesh& mesh);
double mapBytes(int particles, const PairMesh& mesh);

// Fill `out`, sized for the cut (one row of mesh.size) or the map (mesh.size^2).
void cutSums(const BeamView& beam, const FieldBlock& field, const PairMesh& mesh, CoherenceSums& out,
             const ProgressCallback& progress);
void mapSums(const BeamView& beam, const FieldBlock& field, const PairMesh& mesh, CoherenceSums& out,
             const ProgressCallback& progress);

}  // namespace korvu::engine

#endif
