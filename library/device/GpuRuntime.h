// The device seam. The library reaches the device only through cudaMalloc,
// cudaMemcpy, kernel launches, cudaDeviceSynchronize and cudaFree. The CUDA
// build uses the real runtime; the host build links our own layer
// (host/HostRuntime.h) under the same names.
//
// Every status is checked here, in one place: a failure throws
// Error("GPU runtime error in <operation>: <runtime's error text>").
#ifndef KORVU_GPU_RUNTIME_H
#define KORVU_GPU_RUNTIME_H

#ifdef KORVU_CUDA
#include <cuda_runtime.h>
#else
#include "device/host/HostRuntime.h"
#endif

namespace korvu {

// Throws korvu::Error unless `status` is cudaSuccess.
void checkRuntime(cudaError_t status, const char* operation);

// One-dimensional launch configuration.
struct LaunchShape {
    int blocks;
    int threads;
};

// Blocks of `threads` threads covering `count` elements, (count + threads - 1) / threads.
inline LaunchShape shapeFor(int count, int threads) {
    return LaunchShape{(count + threads - 1) / threads, threads};
}

#ifndef KORVU_CUDA
namespace host {
// The checks the real runtime makes of a launch configuration.
inline bool validLaunchShape(LaunchShape shape) {
    return shape.blocks >= 1 && shape.threads >= 1 && shape.threads <= 1024;
}
}  // namespace host
#endif

// Launches `kernel` with `shape` on the default stream and checks the launch
// status. The host build runs the kernel's host backend to completion before
// returning (it ignores the shape beyond validating it: every kernel covers its
// elements with a grid-stride loop, so the covered set never depends on it)
// and counts the launch (host::launchCount(), host/HostRuntime.h).
template <typename... Params, typename... Args>
inline void launchKernel(const char* name, void (*kernel)(Params...), LaunchShape shape, Args... args) {
#if defined(KORVU_CUDA) && defined(__CUDACC__)
    kernel<<<shape.blocks, shape.threads>>>(args...);
    checkRuntime(cudaGetLastError(), name);
#elif defined(KORVU_CUDA)
    static_assert(sizeof...(Args) < 0, "kernel launches must be compiled by nvcc in the CUDA build");
#else
    host::countLaunch();
    if (!host::validLaunchShape(shape)) {
        host::setLaunchStatus(cudaErrorInvalidConfiguration);
    } else {
        kernel(args...);
    }
    checkRuntime(cudaGetLastError(), name);
#endif
}

}  // namespace korvu

// Calls a runtime operation and checks its status under the operation's name:
//   KORVU_RUNTIME(cudaMalloc, (void**)&p, bytes);
#define KORVU_RUNTIME(operation, ...) ::korvu::checkRuntime(operation(__VA_ARGS__), #operation)

// Launches a kernel under its own name:
//   KORVU_LAUNCH(computeSum, korvu::LaunchShape{1, 1024}, values, sum, count);
#define KORVU_LAUNCH(kernel, shape, ...) ::korvu::launchKernel(#kernel, kernel, shape, __VA_ARGS__)

#endif
