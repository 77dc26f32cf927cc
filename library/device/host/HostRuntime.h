// Host build: our own stand-in for the five device-runtime operations the
// library uses (malloc, memcpy, kernel launch, synchronise, free). "Device"
// memory is host memory aligned for SIMD; copies are plain memcpy; a kernel
// launch runs the kernel's host backend at once on all cores, so
// synchronisation has nothing left to wait for.
#ifndef KORVU_HOST_RUNTIME_H
#define KORVU_HOST_RUNTIME_H

#include <atomic>
#include <cstddef>

enum cudaError_t {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInvalidConfiguration = 9,
};

enum cudaMemcpyKind {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
};

struct dim3 {
    unsigned int x, y, z;
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
};

cudaError_t cudaMalloc(void** devicePointer, std::size_t bytes);
cudaError_t cudaMemcpy(void* destination, const void* source, std::size_t bytes, cudaMemcpyKind kind);
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaFree(void* devicePointer);
cudaError_t cudaGetLastError();
const char* cudaGetErrorString(cudaError_t error);

namespace korvu::host {
// Alignment of every block handed out by cudaMalloc (one cache line, which
// covers every SIMD width the host backend uses).
constexpr std::size_t kDeviceAlignment = 64;
// Records the status of the most recent launch for cudaGetLastError.
void setLaunchStatus(cudaError_t status);

// The number of kernel launches made through launchKernel (device/GpuRuntime.h)
// by this process so far, refused ones included: what tests read to see how a
// computation's launches grow. One relaxed atomic increment per launch.
extern std::atomic<unsigned long long> launches;
inline unsigned long long launchCount() { return launches.load(std::memory_order_relaxed); }
inline void countLaunch() { launches.fetch_add(1, std::memory_order_relaxed); }
}  // namespace korvu::host

#endif
