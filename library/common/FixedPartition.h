// The fixed-partition reduction, the one way the core sums over particles
// on several threads.
//
// The work is cut into tasks by the problem alone (its sizes, never the
// number of threads); each task adds into partial sums of its own (or into
// elements no other task writes); afterwards the partial sums are added
// element by element in task order. Any thread count, one thread or many,
// then gives the same bits.
//
//   FixedTasks tasks;                    // tasks of one or several parts of the work
//   int part = tasks.addPart(count);
//   runTasks(tasks, [&](int part, std::int64_t local) { ... });
//   addInOrder(partials, stride, count, out, first, last);
//
// The tasks run on parallelFor (one task per chunk, handed out as threads
// become free); an exception thrown by a task stops the tasks not yet
// started and comes back from runTasks.
#ifndef KORVU_COMMON_FIXED_PARTITION_H
#define KORVU_COMMON_FIXED_PARTITION_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/ParallelFor.h"

namespace korvu {

// The tasks of several parts of the work in one list: part p owns tasks
// first(p) .. first(p + 1) - 1, so that all parts run in one parallel loop.
class FixedTasks {
public:
    // Appends a part of `count` tasks and returns its index.
    int addPart(std::int64_t count) {
        first_.push_back(first_.back() + count);
        return parts() - 1;
    }
    int parts() const { return static_cast<int>(first_.size()) - 1; }
    std::int64_t size() const { return first_.back(); }
    std::int64_t first(int part) const { return first_[static_cast<std::size_t>(part)]; }
    // The part a task belongs to (a part without tasks owns none).
    int partOf(std::int64_t task) const {
        return static_cast<int>(std::upper_bound(first_.begin(), first_.end(), task) - first_.begin()) - 1;
    }

private:
    std::vector<std::int64_t> first_{0};
};

// Runs body(task) for every task 0 .. tasks-1, each exactly once, on the
// host's threads.
template <typename Body>
void runTasks(std::int64_t tasks, Body&& body) {
    parallelFor(0, tasks, 1, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t task = first; task < last; ++task) body(task);
    });
}

// Runs body(part, local) for task `local` of every part.
template <typename Body>
void runTasks(const FixedTasks& tasks, Body&& body) {
    runTasks(tasks.size(), [&](std::int64_t task) {
        const int part = tasks.partOf(task);
        body(part, task - tasks.first(part));
    });
}

// Elements [first, last) of `count` partial sums added in order, partial k
// at partials + k * stride: out[e] = ((p0[e] + p1[e]) + p2[e]) + ...
// `out` may be partial 0 itself.
template <typename T>
void addInOrder(const T* partials, std::size_t stride, int count, T* out, std::size_t first, std::size_t last) {
    for (std::size_t e = first; e < last; ++e) {
        T sum = partials[e];
        for (int k = 1; k < count; ++k) sum += partials[static_cast<std::size_t>(k) * stride + e];
        out[e] = sum;
    }
}

}  // namespace korvu

#endif
