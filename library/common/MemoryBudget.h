// What the machine can still hold. Linux hands out address space freely and
// only fails when the pages are touched, by killing the process; so every
// large allocation is first compared with the memory that is available now
// (physical memory not in use, reclaimable caches, free swap, and the
// limits of the process's control group and address space when it has them).
#ifndef KORVU_COMMON_MEMORY_BUDGET_H
#define KORVU_COMMON_MEMORY_BUDGET_H

#include <cstddef>
#include <string>

namespace korvu {

// Bytes that can still be allocated and used; the largest size_t when the
// system does not say.
std::size_t availableMemory();

// Throws Error("Unable to allocate " + what) when `bytes` do not fit in
// availableMemory(). A product that overflows never fits: pass counts and
// element sizes through bytesFor.
void requireMemory(double bytes, const std::string& what);

// count * elementSize as a double (no overflow).
inline double bytesFor(double count, double elementSize) { return count * elementSize; }

}  // namespace korvu

#endif
