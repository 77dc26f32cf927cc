// The host backend's one parallel-for primitive.
//
// [begin, end) is cut into fixed chunks of `grain` elements, independent of
// the number of threads, and the chunks are handed out one at a time to
// whichever OpenMP thread is free (a busy or shared machine then delays a
// launch by at most about one chunk per late thread). A body that writes only
// its own elements therefore gives the same bits for any thread count.
#ifndef KORVU_PARALLEL_FOR_H
#define KORVU_PARALLEL_FOR_H

#include <cstdint>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace korvu::host {

template <typename Body>
void parallelFor(std::int64_t begin, std::int64_t end, std::int64_t grain, Body&& body) {
    if (end <= begin) return;
    if (grain < 1) grain = 1;
    const std::int64_t chunks = (end - begin + grain - 1) / grain;
    if (chunks == 1) {
        body(begin, end);
        return;
    }
    // No more threads than chunks: a thread without work would still have to
    // be woken and waited for at the end.
    int team = 1;
#ifdef _OPENMP
    team = omp_get_max_threads();
#endif
    if (chunks < team) team = static_cast<int>(chunks);
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
    for (std::int64_t c = 0; c < chunks; ++c) {
        const std::int64_t first = begin + c * grain;
        const std::int64_t last = first + grain < end ? first + grain : end;
        body(first, last);
    }
}

}  // namespace korvu::host

#endif
