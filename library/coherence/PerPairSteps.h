// The per-pair device steps of a coherence computation over the beam's
// slices: the observation points of every pair are copied to the device
// once; one launch for a group of pairs (at most 64, the same number for any
// slice count) evaluates, for every pair and slice, the field of each of the
// slice's macro-particles at both points, forms the coherence product and
// sums it by the halving tree over the slice, and forms the moduli (each
// slice's sums as if it were computed alone). A pair whose points are an
// earlier pair's swapped (in a centred mesh) is done with that pair, from the
// same fields, its product formed in its own order of the points. After
// each batch of pairs every slice's moduli and sums come back, one copy
// each. The launches are those of the kernel of the block's model; a model
// with tables (the planar one) has them made for the beam and the mesh and
// copied to the device once; when the whole beam's tables are refused, every
// slice runs on its own with its own tables (the first slice refused gives
// its error, as when each slice was computed alone).
#ifndef KORVU_COHERENCE_PER_PAIR_STEPS_H
#define KORVU_COHERENCE_PER_PAIR_STEPS_H

#include <vector>

#include "coherence/Coherence.h"

namespace korvu {

// Bytes the steps need for `particles` in `slices` slices and `pairs` pairs
// (device working storage and the host copies on their way out).
double perPairBytes(int particles, int slices, long long pairs);

// Fills *out[s] (already sized: one row for a cut, size x size for a map)
// with the sums of the pairs of the cut or the map of `mesh` over slice s of
// `beam`, particles sliceBegin[s] .. sliceBegin[s + 1] - 1 (sliceBegin[0] = 0,
// out.size() + 1 ascending entries, no slice empty), in the field model of
// `field` (the planar one: PlanarFactorTable's errors).
void perPairSums(const BeamView& beam, const std::vector<int>& sliceBegin, const FieldBlock& field,
                 const PairMesh& mesh, bool map, const std::vector<CoherenceSums*>& out,
                 const ProgressCallback& progress);

// The largest modulus of an observation angle of any pair of `mesh` (reduced;
// a bound, both axes).
double largestObservationAngle(const PairMesh& mesh);

}  // namespace korvu

#endif
