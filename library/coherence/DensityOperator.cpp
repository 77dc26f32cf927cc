#include "coherence/DensityOperator.h"

#include <vector>

#include "common/Error.h"

namespace korvu {

namespace {

using Complex = std::complex<double>;

// The sum of parts [a, b) into out, by the fixed tree; `spare` holds the
// right subtrees' sums on the way down (one array per level).
void treeSum(int a, int b, std::size_t size, const std::function<void(int, Complex*)>& compute, Complex* out,
             std::vector<std::vector<Complex>>& spare, std::size_t level) {
    if (b - a == 1) {
        compute(a, out);
        return;
    }
    const int m = partTreeSplit(a, b);
    treeSum(a, m, size, compute, out, spare, level + 1);
    if (spare.size() <= level) spare.resize(level + 1);
    std::vector<Complex>& right = spare[level];
    right.resize(size);
    treeSum(m, b, size, compute, right.data(), spare, level + 1);
    for (std::size_t i = 0; i < size; ++i) out[i] += right[i];
}

}  // namespace

void partTreeSum(int a, int b, std::size_t size, const std::function<void(int part, Complex* out)>& compute,
                 Complex* out) {
    std::vector<std::vector<Complex>> spare;
    treeSum(a, b, size, compute, out, spare, 0);
}

void LocalPartSum::sum(int parts, std::size_t size, const std::function<void(int part, Complex* out)>& compute,
                       Complex* total) const {
    if (parts < 1) throw Error("Invalid number of parts of the cross-spectral density");
    partTreeSum(0, parts, size, compute, total);
}

}  // namespace korvu
