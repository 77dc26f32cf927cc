// Progress of one computation and its interruption, the one protocol every
// long computation of the core follows.
//
// The work is counted in `steps` (tiles, pairs, refinement levels) and
// reported to the callback as `total` work items (ProgressCallback.h): after
// step k of `steps`, done = total * k / steps. The callback runs on the
// thread that started the computation only (the Python module takes the GIL
// and checks for signals there), never on a worker thread. When it returns
// false the computation stops between two steps and the computing function
// throws Error("Interrupted").
//
// Two ways to count:
// - loops on the calling thread: interruptOrContinue() after each step stops
//   at once (throws);
// - steps done by parallel tasks (parallelFor, FixedPartition.h): each task
//   calls stepDone() after each of its tiles, from any thread, and ends its
//   tiles when it returns false; finish() after the loop reports the end
//   and throws when a stop was asked for.
#ifndef KORVU_COMMON_PROGRESS_REPORTER_H
#define KORVU_COMMON_PROGRESS_REPORTER_H

#include <atomic>

#include "common/Error.h"
#include "common/ParallelFor.h"
#include "common/ProgressCallback.h"

namespace korvu {

class ProgressReporter {
public:
    // An empty callback reports nothing and never stops. The reporter keeps
    // a reference: the callback outlives it (a temporary is refused).
    ProgressReporter(const ProgressCallback& callback, long long total, long long steps)
        : callback_(callback), total_(total), steps_(steps) {}
    ProgressReporter(const ProgressCallback& callback, long long total) : ProgressReporter(callback, total, total) {}
    ProgressReporter(ProgressCallback&&, long long, long long) = delete;
    ProgressReporter(ProgressCallback&&, long long) = delete;
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    // One step done, counted from any thread; reported when called on the
    // calling thread. False once the callback asked to stop.
    bool stepDone() {
        const long long done = ++done_;
        if (callback_ && onCallingThread() && !stopped()) ask(done, steps_);
        return !stopped();
    }

    // One step of a loop on the calling thread done: reported, and
    // Error("Interrupted") at once when the callback says stop.
    void interruptOrContinue() {
        const long long done = ++done_;
        if (callback_) ask(done, steps_);
        throwIfStopped();
    }

    // After the parallel steps: the whole work reported done (unless
    // stopped), then Error("Interrupted") if the callback asked to stop.
    void finish() {
        if (callback_ && !stopped()) ask(1, 1);
        throwIfStopped();
    }

    bool stopped() const { return stop_.load(std::memory_order_relaxed); }
    void throwIfStopped() const {
        if (stopped()) throw Error("Interrupted");
    }

private:
    // Reports numerator / denominator of the work done.
    void ask(long long numerator, long long denominator) {
        const long long done = denominator == total_ ? numerator : total_ * numerator / denominator;
        if (!callback_(done, total_)) stop_.store(true, std::memory_order_relaxed);
    }

    const ProgressCallback& callback_;
    const long long total_;
    const long long steps_;
    std::atomic<long long> done_{0};
    std::atomic<bool> stop_{false};
};

}  // namespace korvu

#endif
