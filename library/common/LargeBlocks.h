// Blocks of memory for the beam's columns and other large arrays. A block of
// at least kLargeBlockBytes is aligned to 2 MiB and offered to the kernel for
// transparent huge pages (madvise): its first touch then takes one page fault
// per 2 MiB instead of one per 4 KiB, and freeing it one unmapping of a few
// entries, which on this kind of (virtual) machine turns tens of milliseconds
// per 40 MB into a few. Smaller blocks are plain aligned allocations. Either
// kind is released with std::free.
#ifndef KORVU_COMMON_LARGE_BLOCKS_H
#define KORVU_COMMON_LARGE_BLOCKS_H

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>

namespace korvu {

constexpr std::size_t kLargeBlockBytes = std::size_t{4} << 20;
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// At least `bytes` bytes aligned to `alignment` (a power of two, at most
// 2 MiB), or nullptr when the allocator refuses.
inline void* allocateBlock(std::size_t bytes, std::size_t alignment) {
    if (bytes < kLargeBlockBytes) {
        std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
        if (rounded == 0) rounded = alignment;
        return std::aligned_alloc(alignment, rounded);
    }
    if (bytes > ~std::size_t{0} - kHugePageBytes) return nullptr;
    const std::size_t rounded = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    void* block = std::aligned_alloc(kHugePageBytes, rounded);
    if (block != nullptr) ::madvise(block, rounded, MADV_HUGEPAGE);  // a hint: failure changes nothing
    return block;
}

}  // namespace korvu

#endif
