// computeSum's halving tree on the host, with the same additions in the same
// brackets as the level-by-level definition, but three levels per sweep over
// memory.
//
// The definition, on n elements: h = n/2; v[j] = v[j] + v[j+h] for j < h;
// if n is odd, v[h-1] = v[h-1] + v[n-1]; then n = h, until n < 2.
//
// Write n_0 = n, h_k = n_{k-1}/2, n_k = h_k, and V_k for the array after k
// levels. The fold of level k changes only the last element V_k(n_k - 1), and
// that element feeds only the last element of the next level (as its upper
// pairwise operand or as the next fold). Every other element is a plain
// pairwise tree:
//   V_k(i) = V_{k-1}(i) + V_{k-1}(i + h_k)            for i <= n_k - 2,
// whose operands are again at indices <= n_{k-1} - 2, because
// h_{k+1} + ... + h_L + h_L <= n_k for every k < L (each h is at most half of
// the n above it). So after L levels, V_L(j) for j <= n_L - 2 is the tree of
// the 2^L inputs at j plus the sums of subsets of {h_1, ..., h_L}, bracketed
// level by level, and V_L(n_L - 1) alone needs the folds. Each output j reads
// only index j below n_L, so the outputs can be written in place and in any
// order, and the bits are those of the definition for any chunking.
#ifndef KORVU_HALVING_TREE_SUM_H
#define KORVU_HALVING_TREE_SUM_H

namespace korvu::host {

// values[0] after the whole tree over values[0 .. count-1] (count >= 1); the
// array is left holding partial sums.
double halvingTreeSum(double* values, int count);

// The same on the calling thread alone (for a kernel whose parallel tasks
// each sum arrays of their own).
double halvingTreeSumHere(double* values, int count);

}  // namespace korvu::host

#endif
