// The fixed chunks of a launch over beam slices on the host: each slice is
// cut into chunks of `grain` elements from its own start, exactly as a launch
// over that slice alone cuts it, and all chunks of all slices go to one
// parallelFor. A body that handles its chunk as the one-range kernel does
// therefore gives every slice the bits of a launch of its own.
#ifndef KORVU_DEVICE_HOST_SLICE_CHUNKS_H
#define KORVU_DEVICE_HOST_SLICE_CHUNKS_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/ParallelFor.h"

namespace korvu::host {

// body(first, last) for the chunks of slices 0 .. sliceCount-1, slice s from
// sliceBegin[s] to sliceBegin[s + 1] (empty slices have no chunk).
template <typename Body>
void forSliceChunks(const int* sliceBegin, int sliceCount, std::int64_t grain, Body&& body) {
    if (sliceCount <= 0) return;
    // firstChunk[s]: the number of chunks of the slices before s.
    std::vector<std::int64_t> firstChunk(static_cast<std::size_t>(sliceCount) + 1, 0);
    for (int s = 0; s < sliceCount; ++s) {
        const std::int64_t n = std::max<std::int64_t>(0, std::int64_t{sliceBegin[s + 1]} - sliceBegin[s]);
        firstChunk[s + 1] = firstChunk[s] + (n + grain - 1) / grain;
    }
    parallelFor(0, firstChunk.back(), 1, [&](std::int64_t c0, std::int64_t c1) {
        for (std::int64_t c = c0; c < c1; ++c) {
            // The slice holding chunk c: the last one whose chunks start at or before c.
            const std::size_t s = static_cast<std::size_t>(
                std::upper_bound(firstChunk.begin(), firstChunk.end(), c) - firstChunk.begin() - 1);
            const std::int64_t first = sliceBegin[s] + (c - firstChunk[s]) * grain;
            const std::int64_t last = std::min<std::int64_t>(first + grain, sliceBegin[s + 1]);
            body(first, last);
        }
    });
}

}  // namespace korvu::host

#endif
