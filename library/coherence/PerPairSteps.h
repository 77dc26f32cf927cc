// The per-pair device steps of a coherence computation: for every pair its
// two points are copied to the device, the field of every macro-particle is
// evaluated at both, the coherence product formed and the four arrays summed
// by the halving tree, and the modulus formed on the device. After the last
// pair the moduli and the sums come back in one copy each.
#ifndef KORVU_COHERENCE_PER_PAIR_STEPS_H
#define KORVU_COHERENCE_PER_PAIR_STEPS_H

#include "coherence/Coherence.h"

namespace korvu {

// Bytes the steps need for rows x columns pairs over `particles` (device
// working storage and the host result).
double perPairBytes(int particles, long long pairs);

// Fills `out` (already sized: one row for a cut, size x size for a map)
// with the pairs of the cut or the map of `mesh`.
void perPairSums(const BeamView& beam, const FieldBlock& field, const PairMesh& mesh, bool map, CoherenceSums& out,
                 const ProgressCallback& progress);

}  // namespace korvu

#endif
