// The parts of a cross-spectral density (coherence/DensityOperator.h) added
// over the processes of a run: rank r of N computes parts [K r / N,
// K (r + 1) / N) of the K (for the K = kBeamSlices beam slices, the slices
// it holds: mpi::shareOf), and the parts are added by the fixed tree of
// LocalPartSum, so the total has the same bits for any number of ranks.
//
// How: each rank first sums, by the tree, the largest subtrees whose parts
// are all its own; then the subtrees are joined where the tree joins them:
// a subtree's sum is held by the rank of its first part, which receives the
// sum of the right subtree from the rank holding that one and adds it,
// left + right; the root's sum (on the rank of part 0: rank 0 unless there
// are more ranks than parts) is broadcast to every rank. One
// exchange of the shapes before, then at most one message per join and the
// broadcast: one reduction per sum.
//
// Without KORVU_MPI, or in a run of one process, it is LocalPartSum.
#ifndef KORVU_MPI_MPI_PART_SUM_H
#define KORVU_MPI_MPI_PART_SUM_H

#include <cstdint>

#include "coherence/DensityOperator.h"

namespace korvu::mpi {

class MpiPartSum final : public PartSum {
public:
    // `check`: a digest of what determines the parts (the mesh and the field
    // block), compared with rank 0's before every sum with the number of
    // parts and the array's size; a difference is the Error of
    // requireSameRequest on every rank ("slices", "pairs", "inputs").
    explicit MpiPartSum(std::uint64_t check = 0) : check_(check) {}
    std::pair<int, int> ownedParts(int parts) const override;
    void sum(int parts, std::size_t size, const std::function<void(int part, Complex* out)>& compute,
             Complex* total) const override;

private:
    std::uint64_t check_;
};

// The rank whose parts include part k of K (a rank of no parts holds none).
int ownerOfPart(int k, int parts, int ranks);

}  // namespace korvu::mpi

#endif
