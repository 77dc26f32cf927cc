// The one parallel primitive for host work.
//
// [begin, end) is cut into fixed chunks of `grain` elements, independent of
// the number of threads, and the chunks are handed out one at a time to
// whichever OpenMP thread is free (a busy or shared machine then delays the
// loop by at most about one chunk per late thread). A body that writes only
// its own elements therefore gives the same bits for any thread count; every
// reduction in the library is formed from such per-chunk results, added in a
// fixed order afterwards.
//
// An exception thrown by the body (an allocation failure, say) stops the
// chunks not yet started and is thrown again from parallelFor once all
// threads have finished.
#ifndef KORVU_COMMON_PARALLEL_FOR_H
#define KORVU_COMMON_PARALLEL_FOR_H

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>

#include "common/CpuBudget.h"
#include "common/ThreadPlacement.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace korvu {

template <typename Body>
void parallelFor(std::int64_t begin, std::int64_t end, std::int64_t grain, Body&& body) {
    if (end <= begin) return;
    if (grain < 1) grain = 1;
    const std::int64_t chunks = (end - begin + grain - 1) / grain;
    if (chunks == 1) {
        body(begin, end);
        return;
    }
    // No more threads than chunks (a thread without work would still have to
    // be woken and waited for at the end), nor than the CPUs the process may use.
    int team = hostThreads();
    if (chunks < team) team = static_cast<int>(chunks);
    std::exception_ptr failure;
    std::mutex failureLock;
    std::atomic<bool> failed{false};
#pragma omp parallel num_threads(team)
    {
#ifdef _OPENMP
        spreadThreadOnce(omp_get_thread_num());
#endif
#pragma omp for schedule(dynamic, 1)
        for (std::int64_t c = 0; c < chunks; ++c) {
            if (failed.load(std::memory_order_relaxed)) continue;
            const std::int64_t first = begin + c * grain;
            const std::int64_t last = first + grain < end ? first + grain : end;
            try {
                body(first, last);
            } catch (...) {
                const std::lock_guard<std::mutex> hold(failureLock);
                if (!failure) failure = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        }
    }
    if (failure) std::rethrow_exception(failure);
}

// True on the thread that called parallelFor (OpenMP's thread 0 of the team),
// the only one on which progress callbacks run.
inline bool onCallingThread() {
#ifdef _OPENMP
    return omp_get_thread_num() == 0;
#else
    return true;
#endif
}

}  // namespace korvu

#endif
