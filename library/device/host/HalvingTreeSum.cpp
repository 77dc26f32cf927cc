#include "device/host/HalvingTreeSum.h"

#include <cstdint>

#include "common/ParallelFor.h"

namespace korvu::host {
namespace {

// Outputs per chunk of a three-level sweep (each reads eight inputs). The
// sweep is bound by memory, which a few threads already saturate: 10^6
// elements make four chunks.
constexpr std::int64_t kOutputGrain = 1 << 15;

// V_k(i) by the definition, folds included, reading the untouched inputs
// (n[0..k] are the sizes of levels 0..k).
double levelValue(const double* values, const int* n, int k, int i) {
    if (k == 0) return values[i];
    const int h = n[k];
    double v = levelValue(values, n, k - 1, i) + levelValue(values, n, k - 1, i + h);
    if (i == h - 1 && (n[k - 1] & 1) != 0) v = v + levelValue(values, n, k - 1, n[k - 1] - 1);
    return v;
}

// Three levels from n[0] elements down to n[3], in place, the outputs in
// parallel chunks or all on this thread.
void threeLevels(double* values, const int (&n)[4], bool parallel) {
    const std::int64_t h1 = n[1], h2 = n[2], h3 = n[3];
    const double* v = values;
    // The last output needs the folds: compute it before any output is
    // written (it reads index n[3] - 1, which no other output touches).
    const double last = levelValue(values, n, 3, n[3] - 1);
    const auto outputs = [&](std::int64_t first, std::int64_t end) {
        for (std::int64_t j = first; j < end; ++j) {
            const std::int64_t k = j + h3;
            const double lower = (v[j] + v[j + h1]) + (v[j + h2] + v[j + h2 + h1]);
            const double upper = (v[k] + v[k + h1]) + (v[k + h2] + v[k + h2 + h1]);
            values[j] = lower + upper;
        }
    };
    if (parallel) {
        parallelFor(0, h3 - 1, kOutputGrain, outputs);
    } else {
        outputs(0, h3 - 1);
    }
    values[n[3] - 1] = last;
}

double treeSum(double* values, int count, bool parallel) {
    int n = count;
    while (n >= 8) {
        const int sizes[4] = {n, n / 2, n / 2 / 2, n / 2 / 2 / 2};
        threeLevels(values, sizes, parallel);
        n = sizes[3];
    }
    while (n >= 2) {
        const int h = n / 2;
        for (int j = 0; j < h; ++j) values[j] = values[j] + values[j + h];
        if ((n & 1) != 0) values[h - 1] = values[h - 1] + values[n - 1];
        n = h;
    }
    return values[0];
}

}  // namespace

double halvingTreeSum(double* values, int count) { return treeSum(values, count, true); }

double halvingTreeSumHere(double* values, int count) { return treeSum(values, count, false); }

}  // namespace korvu::host
