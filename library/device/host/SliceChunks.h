// The fixed chunks of a launch over beam slices on the host: each slice is
// cut into chunks of `grain` elements from its own start, exactly as a launch
// over that slice alone cuts it, and all chunks of all slices go to one
// parallelFor. A body that handles its chunk as the one-range kernel does
// therefore gives every slice the bits of a launch of its own (which task
// runs a chunk decides nothing).
#ifndef KORVU_DEVICE_HOST_SLICE_CHUNKS_H
#define KORVU_DEVICE_HOST_SLICE_CHUNKS_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/ParallelFor.h"

namespace korvu::host {

// body(first, last) for the chunks of slices 0 .. sliceCount-1, slice s from
// sliceBegin[s] to sliceBegin[s + 1] (empty slices have no chunk). Short
// chunks (a slice's tail, small slices) are handed out together, consecutive
// chunks of about `grain` elements in all to one task, in their order.
template <typename Body>
void forSliceChunks(const int* sliceBegin, int sliceCount, std::int64_t grain, Body&& body) {
    struct Range {
        std::int64_t first, last;
    };
    std::vector<Range> chunks;
    std::vector<std::size_t> taskBegin{0};
    std::int64_t inTask = 0;
    for (int s = 0; s < sliceCount; ++s) {
        for (std::int64_t first = sliceBegin[s]; first < sliceBegin[s + 1]; first += grain) {
            const std::int64_t last = std::min<std::int64_t>(first + grain, sliceBegin[s + 1]);
            if (inTask > 0 && inTask + (last - first) > grain) {
                taskBegin.push_back(chunks.size());
                inTask = 0;
            }
            chunks.push_back({first, last});
            inTask += last - first;
        }
    }
    if (chunks.empty()) return;
    taskBegin.push_back(chunks.size());
    const std::int64_t tasks = static_cast<std::int64_t>(taskBegin.size()) - 1;
    parallelFor(0, tasks, 1, [&](std::int64_t t0, std::int64_t t1) {
        for (std::int64_t t = t0; t < t1; ++t)
            for (std::size_t c = taskBegin[t]; c < taskBegin[t + 1]; ++c) body(chunks[c].first, chunks[c].last);
    });
}

}  // namespace korvu::host

#endif
