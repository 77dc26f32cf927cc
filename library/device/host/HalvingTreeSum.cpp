#include "device/host/HalvingTreeSum.h"

#include <algorithm>
#include <cstdint>
#include <vector>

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

// Three levels from n[0] elements down to n[3], in place.
void threeLevels(double* values, const int (&n)[4]) {
    const std::int64_t h1 = n[1], h2 = n[2], h3 = n[3];
    const double* v = values;
    // The last output needs the folds: compute it before any output is
    // written (it reads index n[3] - 1, which no other output touches).
    const double last = levelValue(values, n, 3, n[3] - 1);
    parallelFor(0, h3 - 1, kOutputGrain, [&](std::int64_t first, std::int64_t end) {
        for (std::int64_t j = first; j < end; ++j) {
            const std::int64_t k = j + h3;
            const double lower = (v[j] + v[j + h1]) + (v[j + h2] + v[j + h2 + h1]);
            const double upper = (v[k] + v[k + h1]) + (v[k + h2] + v[k + h2 + h1]);
            values[j] = lower + upper;
        }
    });
    values[n[3] - 1] = last;
}

}  // namespace

double halvingTreeSum(double* values, int count) {
    int n = count;
    while (n >= 8) {
        const int sizes[4] = {n, n / 2, n / 2 / 2, n / 2 / 2 / 2};
        threeLevels(values, sizes);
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

void halvingTreeSums(double* const* values, int arrays, const int* sliceBegin, int sliceCount, double* const* sums,
                     long long sumStride) {
    if (arrays <= 0 || sliceCount <= 0) return;
    const auto tree = [&](std::int64_t t) {
        const int a = static_cast<int>(t / sliceCount), s = static_cast<int>(t % sliceCount);
        const int count = sliceBegin[s + 1] - sliceBegin[s];
        sums[a][s * sumStride] = count >= 1 ? halvingTreeSum(values[a] + sliceBegin[s], count) : 0.0;
    };
    const std::int64_t trees = static_cast<std::int64_t>(arrays) * sliceCount;
    int largest = 0;
    for (int s = 0; s < sliceCount; ++s) largest = std::max(largest, sliceBegin[s + 1] - sliceBegin[s]);
    // A tree whose first sweep fits in one chunk runs on one thread, beside
    // the others: consecutive trees of about a chunk's inputs in all to one task.
    if (largest / 8 <= kOutputGrain) {
        std::vector<std::int64_t> taskBegin{0};
        std::int64_t inTask = 0;
        for (std::int64_t t = 0; t < trees; ++t) {
            const std::int64_t s = t % sliceCount, n = sliceBegin[s + 1] - sliceBegin[s];
            if (inTask > 0 && inTask + n > 8 * kOutputGrain) {
                taskBegin.push_back(t);
                inTask = 0;
            }
            inTask += n;
        }
        taskBegin.push_back(trees);
        parallelFor(0, static_cast<std::int64_t>(taskBegin.size()) - 1, 1, [&](std::int64_t t0, std::int64_t t1) {
            for (std::int64_t k = t0; k < t1; ++k)
                for (std::int64_t t = taskBegin[k]; t < taskBegin[k + 1]; ++t) tree(t);
        });
    } else {
        for (std::int64_t t = 0; t < trees; ++t) tree(t);
    }
}

}  // namespace korvu::host
