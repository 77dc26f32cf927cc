/*
 * Allocates, copies and frees the five component columns of a particle beam, in host memory and on
 * the device. The free functions work on bare pointer arrays, and PhaseSpace owns one array of
 * each kind through them. Host columns exist from construction; device columns appear at the first
 * deviceView() of a CUDA build, which refreshes them from the host on each call. A null pointer
 * marks a column that is not held, and release() and the moves rely on this.
 */
#include "beam/PhaseSpace.h"

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

#include "common/Error.h"
#include "common/LargeBlocks.h"
#include "common/MemoryBudget.h"
#include "device/GpuRuntime.h"

namespace korvu {

namespace {

// Widened before multiplying: 2^30 particles take 2^33 bytes, which overflows an int.
std::size_t columnBytes(int count) { return static_cast<std::size_t>(count) * sizeof(double); }

}  // namespace

void checkParticleCount(std::int64_t count) {
    if (count < 0 || count > kMaxParticles) throw Error("Invalid variable NMC");
}

void allocateHostColumns(double* columns[kComponents], int count, bool withDeviceCopy) {
    checkParticleCount(count);
    // With a device copy in the host build the check covers 10 arrays, though only 5 are allocated
    // here.
    const int arrays = withDeviceCopy && kDeviceIsHost ? 2 * kComponents : kComponents;
    requireMemory(bytesFor(static_cast<double>(arrays) * count, sizeof(double)), "phase space memory");
    for (int c = 0; c < kComponents; ++c) {
        // Large columns on transparent huge pages (common/LargeBlocks.h).
        columns[c] = static_cast<double*>(allocateBlock(columnBytes(count), alignof(double)));
        if (columns[c] == nullptr) {
            // Frees all five entries, including those not reached yet, so the caller must pass an
            // array of nulls. A throwing constructor runs no destructor, so PhaseSpace depends on
            // this cleanup.
            freeHostColumns(columns);
            throw Error("Unable to allocate phase space memory");
        }
    }
}

void freeHostColumns(double* columns[kComponents]) {
    for (int c = 0; c < kComponents; ++c) {
        std::free(columns[c]);
        columns[c] = nullptr;
    }
}

void allocateDeviceColumns(double* columns[kComponents], int count) {
    for (int c = 0; c < kComponents; ++c) KORVU_RUNTIME(cudaMalloc, reinterpret_cast<void**>(&columns[c]), columnBytes(count));
}

void freeDeviceColumns(double* columns[kComponents]) {
    for (int c = 0; c < kComponents; ++c) {
        KORVU_RUNTIME(cudaFree, columns[c]);
        columns[c] = nullptr;
    }
}

void copyColumnsToDevice(double* const device[kComponents], const double* const host[kComponents], int count) {
    for (int c = 0; c < kComponents; ++c)
        KORVU_RUNTIME(cudaMemcpy, device[c], host[c], columnBytes(count), cudaMemcpyHostToDevice);
}

PhaseSpace::PhaseSpace(int count) : count_(count) { allocateHostColumns(host_, count); }

PhaseSpace::~PhaseSpace() { release(); }

PhaseSpace::PhaseSpace(PhaseSpace&& other) noexcept : count_(other.count_) {
    for (int c = 0; c < kComponents; ++c) {
        host_[c] = std::exchange(other.host_[c], nullptr);
        device_[c] = std::exchange(other.device_[c], nullptr);
    }
    // The source is left with null columns and no particles, so its destructor frees nothing.
    other.count_ = 0;
}

PhaseSpace& PhaseSpace::operator=(PhaseSpace&& other) noexcept {
    // Without this test, self-assignment would free the very columns it is about to keep.
    if (this != &other) {
        release();
        count_ = std::exchange(other.count_, 0);
        for (int c = 0; c < kComponents; ++c) {
            host_[c] = std::exchange(other.host_[c], nullptr);
            device_[c] = std::exchange(other.device_[c], nullptr);
        }
    }
    return *this;
}

BeamView PhaseSpace::deviceView() {
#ifdef KORVU_CUDA
    if (device_[0] == nullptr) allocateDeviceColumns(device_, count_);
    copyColumnsToDevice(device_, host_, count_);
    return beamView(device_, count_);
#else
    return hostView();
#endif
}

void PhaseSpace::release() {
    freeHostColumns(host_);
    if (device_[0] != nullptr) {
        // A destructor cannot report a failing runtime; the memory is gone either way.
        for (int c = 0; c < kComponents; ++c) {
            cudaFree(device_[c]);
            device_[c] = nullptr;
        }
    }
}

}  // namespace korvu
