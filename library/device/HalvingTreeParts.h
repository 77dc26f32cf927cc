// computeSum's halving tree (device/KORVU_Kernel.h) cut into parts that are
// summed where their leaves are made, with the tree's own brackets.
//
// The tree on n values: h = n/2; v[j] = v[j] + v[j+h] for j < h; if n is odd,
// v[h-1] = v[h-1] + v[n-1]; then n = h, until n < 2. With n_0 = n and
// n_k = n_{k-1}/2, the array after L levels holds n_L values V_L(j), and the
// tree of those n_L values is the tree of the n (device/host/HalvingTreeSum.h
// shows why):
//   - V_L(j) for j <= n_L - 2 is a plain tree over the 2^L leaves
//     j + (a sum of a subset of {n_1, ..., n_L}), bracketed level by level:
//     V_k(j) = V_{k-1}(j) + V_{k-1}(j + n_k);
//   - V_L(n_L - 1), the last value, also takes the odd levels' folds:
//     V_k(n_k - 1) = (V_{k-1}(n_k - 1) + V_{k-1}(2 n_k - 1)) + V_{k-1}(n_{k-1} - 1)
//     when n_{k-1} is odd, and V_{k-1}(n_k - 1) + V_{k-1}(n_{k-1} - 1) when it
//     is even (then 2 n_k - 1 is n_{k-1} - 1), where V_{k-1}(n_k - 1) and
//     V_{k-1}(2 n_k - 1) are plain trees of level k - 1.
// Every leaf belongs to exactly one of the n_L values. A kernel can so make
// each value from its leaves, the leaves computed on the spot and never
// stored, and sum the n_L values by the tree: the bits of the whole tree.
//
// T is any type with + (a double, or several sums side by side); leaf(i)
// gives leaf i (0 <= i < n) as a T.
#ifndef KORVU_DEVICE_HALVING_TREE_PARTS_H
#define KORVU_DEVICE_HALVING_TREE_PARTS_H

#include "common/HostDevice.h"

namespace korvu {

// The first levels of a tree: size[0] = n leaves, size[k] = size[k - 1] / 2
// for k <= levels.
struct HalvingTreeLevels {
    int levels;
    int size[32];
};

// As many levels of the tree over `count` >= 1 leaves as leave at least
// `values` >= 1 values (none when count / 2 < values).
KORVU_HD inline HalvingTreeLevels halvingTreeLevels(int count, int values) {
    HalvingTreeLevels t{};
    t.levels = 0;
    t.size[0] = count;
    while (t.levels < 31 && t.size[t.levels] / 2 >= values) {
        t.size[t.levels + 1] = t.size[t.levels] / 2;
        ++t.levels;
    }
    return t;
}

// V_k(j) of the tree for j <= size[k] - 2, k <= t.levels: the plain tree of
// its 2^k leaves, taken in the order of their subsets (bit l - 1 of b: n_l in
// the subset) and added pairwise as the levels add them.
template <typename T, typename Leaf>
KORVU_HD inline T halvingTreePlainValue(const HalvingTreeLevels& t, int k, int j, const Leaf& leaf) {
    T pending[32];
    const unsigned leaves = 1u << k;
    for (unsigned b = 0; b < leaves; ++b) {
        int offset = 0;
        for (int l = 1; l <= k; ++l)
            if ((b >> (l - 1)) & 1u) offset += t.size[l];
        T v = leaf(j + offset);
        int level = 0;
        while ((b >> level) & 1u) {
            v = pending[level] + v;
            ++level;
        }
        pending[level] = v;
    }
    return pending[k];
}

// V_L(n_L - 1), L = t.levels: the last value, with the folds.
template <typename T, typename Leaf>
KORVU_HD inline T halvingTreeLastValue(const HalvingTreeLevels& t, const Leaf& leaf) {
    T last = leaf(t.size[0] - 1);
    for (int k = 1; k <= t.levels; ++k) {
        const int h = t.size[k];
        const T lower = halvingTreePlainValue<T>(t, k - 1, h - 1, leaf);
        if ((t.size[k - 1] & 1) != 0) {
            last = (lower + halvingTreePlainValue<T>(t, k - 1, 2 * h - 1, leaf)) + last;
        } else {
            last = lower + last;
        }
    }
    return last;
}

// V_L(j) for any j < n_L.
template <typename T, typename Leaf>
KORVU_HD inline T halvingTreeValue(const HalvingTreeLevels& t, int j, const Leaf& leaf) {
    return j == t.size[t.levels] - 1 ? halvingTreeLastValue<T>(t, leaf)
                                     : halvingTreePlainValue<T>(t, t.levels, j, leaf);
}

}  // namespace korvu

#endif
