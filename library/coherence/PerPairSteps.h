// The per-pair device steps of a coherence computation: for every pair its
// two points are copied to the device, the field of every macro-particle is
// evaluated at both, the coherence product formed and the four arrays summed
// by the halving tree, and the modulus formed on the device. After the last
// pair the moduli and the sums come back in one copy each. The field launches
// are those of the field kernel of the block's model; a model with tables (the
// planar one) has them made for the beam and the mesh and copied to the
// device once.
#ifndef KORVU_COHERENCE_PER_PAIR_STEPS_H
#define KORVU_COHERENCE_PER_PAIR_STEPS_H

#include "coherence/Coherence.h"

namespace korvu {

// Bytes the steps need for rows x columns pairs over `particles` (device
// working storage and the host result).
double perPairBytes(int particles, long long pairs);

// Fills `out` (already sized: one row for a cut, size x size for a map)
// with the pairs of the cut or the map of `mesh`, in the field model of
// `field` (the planar one: PlanarFactorTable's errors).
void perPairSums(const BeamView& beam, const FieldBlock& field, const PairMesh& mesh, bool map, CoherenceSums& out,
                 const ProgressCallback& progress);

// The largest modulus of an observation angle of any pair of `mesh` (reduced;
// a bound, both axes).
double largestObservationAngle(const PairMesh& mesh);

}  // namespace korvu

#endif
