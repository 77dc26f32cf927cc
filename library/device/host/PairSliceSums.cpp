#include "device/host/PairSliceSums.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/ParallelFor.h"
#include "device/host/HalvingTreeSum.h"
#include "device/host/KernelSimd.h"
#include "field/FarField.h"

namespace korvu::host {

namespace {

// A task's arrays: the five terms of a slice.
struct Scratch {
    std::vector<double> values;
    std::int64_t capacity = 0;

    void reserve(std::int64_t particles) {
        if (capacity >= particles) return;
        values = std::vector<double>();
        values.resize(static_cast<std::size_t>(pairSliceScratch(static_cast<int>(particles))));
        capacity = particles;
    }
    double* term(int a) { return values.data() + a * capacity; }
};

// The arrays no task is using, kept while a hold exists.
struct ScratchPool {
    std::mutex lock;
    std::vector<std::unique_ptr<Scratch>> free;
    int holds = 0;
};

ScratchPool& pool() {
    static ScratchPool p;
    return p;
}

// A task's arrays for the time it runs, taken from the pool.
class ScratchLease {
public:
    explicit ScratchLease(std::int64_t particles) {
        {
            const std::lock_guard<std::mutex> hold(pool().lock);
            if (!pool().free.empty()) {
                scratch_ = std::move(pool().free.back());
                pool().free.pop_back();
            }
        }
        if (!scratch_) scratch_ = std::make_unique<Scratch>();
        scratch_->reserve(particles);
    }
    ~ScratchLease() {
        const std::lock_guard<std::mutex> hold(pool().lock);
        if (pool().holds == 0) return;
        try {
            pool().free.push_back(std::move(scratch_));
        } catch (...) {
            // Not kept: the next task makes its own.
        }
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    Scratch& operator*() { return *scratch_; }

private:
    std::unique_ptr<Scratch> scratch_;
};

void task(const PairSliceLaunch& k, int job, int slice) {
    const int* j = k.jobs + 3 * job;
    const double* q = k.points + 4 * static_cast<std::int64_t>(j[0]);
    const long long e = slice * k.sumStride + j[1];
    const bool hasSwapped = j[2] >= 0;
    const std::int64_t first = k.sliceBegin[slice], count = k.sliceBegin[slice + 1] - first;
    double sums[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    if (count > 0) {
        ScratchLease lease(count);
        Scratch& w = *lease;
        const double* const* p = k.particles;
        // The vectors run from the slice's own start, as in the one-range
        // field kernel over the slice alone (the groups of eight of the
        // eight-lane form are two of its groups of four).
        const PairTermsBuffers b{q[0],
                                 q[1],
                                 q[2],
                                 q[3],
                                 k.parameters[0],
                                 k.parameters[1],
                                 k.parameters[2],
                                 p[0] + first,
                                 p[1] + first,
                                 p[2] + first,
                                 p[3] + first,
                                 p[4] + first,
                                 {w.term(0), w.term(1), w.term(2), w.term(3), hasSwapped ? w.term(4) : nullptr},
                                 k.field};
        pairTermsRange(b, 0, count);
        for (int a = 0; a < (hasSwapped ? 5 : 4); ++a) sums[a] = halvingTreeSumHere(w.term(a), static_cast<int>(count));
    }
    for (int a = 0; a < 4; ++a) k.sums[a][e] = sums[a];
    k.result[e] = modulusSDC(sums[0], sums[1], sums[2], sums[3]);
    if (hasSwapped) {
        // E2 E1*: the real part and the intensities of the pair's own terms.
        const long long m = slice * k.sumStride + j[2];
        const double swapped[4] = {sums[0], sums[4], sums[3], sums[2]};
        for (int a = 0; a < 4; ++a) k.sums[a][m] = swapped[a];
        k.result[m] = modulusSDC(swapped[0], swapped[1], swapped[2], swapped[3]);
    }
}

}  // namespace

PairSliceScratchHold::PairSliceScratchHold() {
    const std::lock_guard<std::mutex> hold(pool().lock);
    ++pool().holds;
}

PairSliceScratchHold::~PairSliceScratchHold() {
    std::vector<std::unique_ptr<Scratch>> released;
    {
        const std::lock_guard<std::mutex> hold(pool().lock);
        if (--pool().holds == 0) released.swap(pool().free);
    }
}

void pairSliceSums(const PairSliceLaunch& k) {
    const std::int64_t tasks = static_cast<std::int64_t>(k.jobCount) * k.sliceCount;
    parallelFor(0, tasks, 1, [&](std::int64_t t0, std::int64_t t1) {
        for (std::int64_t t = t0; t < t1; ++t)
            task(k, static_cast<int>(t % k.jobCount), static_cast<int>(t / k.jobCount));
    });
}

}  // namespace korvu::host
