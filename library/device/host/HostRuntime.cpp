#include "device/host/HostRuntime.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/LargeBlocks.h"

namespace {
cudaError_t lastLaunchStatus = cudaSuccess;
}

namespace korvu::host {
std::atomic<unsigned long long> launches{0};
void setLaunchStatus(cudaError_t status) { lastLaunchStatus = status; }
}  // namespace korvu::host

cudaError_t cudaMalloc(void** devicePointer, std::size_t bytes) {
    if (devicePointer == nullptr) return cudaErrorInvalidValue;
    // A whole number of alignment units, as aligned_alloc wants; a zero-byte
    // request still yields a valid, freeable block.
    // No block beyond the 47-bit user address space of the host can exist:
    // refuse such a request outright rather than ask the allocator for it.
    const std::size_t a = korvu::host::kDeviceAlignment;
    if (bytes > (std::size_t{1} << 47)) {
        *devicePointer = nullptr;
        return cudaErrorMemoryAllocation;
    }
    // Large blocks (the beam's columns) on transparent huge pages.
    void* block = korvu::allocateBlock(bytes, a);
    *devicePointer = block;
    return block == nullptr ? cudaErrorMemoryAllocation : cudaSuccess;
}

cudaError_t cudaMemcpy(void* destination, const void* source, std::size_t bytes, cudaMemcpyKind kind) {
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDeviceToDevice) return cudaErrorInvalidValue;
    if (bytes == 0) return cudaSuccess;
    if (destination == nullptr || source == nullptr) return cudaErrorInvalidValue;
    std::memmove(destination, source, bytes);
    return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize() { return cudaSuccess; }

cudaError_t cudaFree(void* devicePointer) {
    std::free(devicePointer);
    return cudaSuccess;
}

cudaError_t cudaGetLastError() {
    cudaError_t status = lastLaunchStatus;
    lastLaunchStatus = cudaSuccess;
    return status;
}

const char* cudaGetErrorString(cudaError_t error) {
    switch (error) {
        case cudaSuccess: return "no error";
        case cudaErrorInvalidValue: return "invalid argument";
        case cudaErrorMemoryAllocation: return "out of memory";
        case cudaErrorInvalidConfiguration: return "invalid configuration argument";
    }
    return "unknown error";
}
