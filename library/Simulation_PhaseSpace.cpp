// Phase-space storage on the host and the device, and the copy between them.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <new>

#include "Fatal.h"
#include "GpuRuntime.h"
#include "KORVU_Class.h"

// Keeps the five phase-space columns, each nmc doubles long, twice: in host arrays and in device
// buffers. Allocation comes first, then the host columns are filled, copied to the device and
// finally freed. nmc must stay unchanged from allocation to copy, since both compute their sizes
// from it.
void Simulation::allocatePhaseSpace() {
    std::cout << " Allocating phase space memory ... " << std::flush;
    // The kernels index macro-particles with 32-bit arithmetic; 2^30 leaves it room.
    if (nmc < 0 || nmc > (std::int32_t{1} << 30)) korvu::fatalError(" Invalid variable NMC\n");
    for (int c = 0; c < 5; ++c) {
        // Contents start uninitialised; nmc of 0 still yields a non-null pointer and passes the
        // check below.
        hostPhaseSpace[c] = new (std::nothrow) double[nmc];
        if (hostPhaseSpace[c] == nullptr) korvu::fatalError(" Unable to allocate phase space memory\n");
    }
    // Widened before multiplying: 2^30 particles need 2^33 bytes per column, too many for 32 bits.
    const std::size_t bytes = static_cast<std::size_t>(nmc) * sizeof(double);
    for (int c = 0; c < 5; ++c) KORVU_RUNTIME(cudaMalloc, reinterpret_cast<void**>(&devicePhaseSpace[c]), bytes);
    std::cout << "done" << std::endl;
}

void Simulation::movePhaseSpaceToGPU() {
    std::cout << " Moving phase space from CPU to GPU ... " << std::flush;
    const std::size_t bytes = static_cast<std::size_t>(nmc) * sizeof(double);
    // Each column is its own allocation, so one copy cannot span all five.
    for (int c = 0; c < 5; ++c)
        KORVU_RUNTIME(cudaMemcpy, devicePhaseSpace[c], hostPhaseSpace[c], bytes, cudaMemcpyHostToDevice);
    std::cout << "done" << std::endl;
}

void Simulation::freePhaseSpace() {
    std::cout << " Freeing allocated phase space memory ... " << std::flush;
    for (int c = 0; c < 5; ++c) {
        delete[] hostPhaseSpace[c];
        // Cleared so that a repeated call deletes null, which does nothing.
        hostPhaseSpace[c] = nullptr;
    }
    for (int c = 0; c < 5; ++c) {
        KORVU_RUNTIME(cudaFree, devicePhaseSpace[c]);
        devicePhaseSpace[c] = nullptr;
    }
    std::cout << "done" << std::endl;
}
