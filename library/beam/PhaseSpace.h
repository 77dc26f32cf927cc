// The electron phase space: nmc macro-particles stored component-major, one
// array per component in the order horizontal position, horizontal angle,
// vertical position, vertical angle, relative energy deviation, in reduced
// units once filled.
#ifndef KORVU_BEAM_PHASE_SPACE_H
#define KORVU_BEAM_PHASE_SPACE_H

#include <cstdint>

namespace korvu {

constexpr int kComponents = 5;

// The kernels index macro-particles with 32-bit arithmetic; 2^30 leaves it room.
constexpr std::int64_t kMaxParticles = std::int64_t{1} << 30;

// Five arrays of `count` values, not owned: host or device memory.
struct BeamView {
    const double* x = nullptr;
    const double* xAngle = nullptr;
    const double* y = nullptr;
    const double* yAngle = nullptr;
    const double* energy = nullptr;
    int count = 0;
};

inline BeamView beamView(const double* const columns[kComponents], int count) {
    return BeamView{columns[0], columns[1], columns[2], columns[3], columns[4], count};
}

// Throws Error("Invalid variable NMC") unless 0 <= count <= 2^30.
void checkParticleCount(std::int64_t count);

// True in the host build, where "device" memory is this machine's memory.
#ifdef KORVU_CUDA
constexpr bool kDeviceIsHost = false;
#else
constexpr bool kDeviceIsHost = true;
#endif

// Host arrays of `count` doubles for the five components; throws
// Error("Invalid variable NMC") for a count outside 0 .. 2^30 and
// Error("Unable to allocate phase space memory") when the machine cannot
// hold them (and, with `withDeviceCopy` in the host build, the five device
// columns besides).
void allocateHostColumns(double* columns[kComponents], int count, bool withDeviceCopy = false);
void freeHostColumns(double* columns[kComponents]);
// The same on the device (through the runtime seam).
void allocateDeviceColumns(double* columns[kComponents], int count);
void freeDeviceColumns(double* columns[kComponents]);
void copyColumnsToDevice(double* const device[kComponents], const double* const host[kComponents], int count);

// Owning container: host storage, and device storage made on first use. In
// the host build the device is this machine, so deviceView() is the host
// storage itself and nothing is copied.
class PhaseSpace {
public:
    explicit PhaseSpace(int count);
    ~PhaseSpace();
    PhaseSpace(PhaseSpace&& other) noexcept;
    PhaseSpace& operator=(PhaseSpace&& other) noexcept;
    PhaseSpace(const PhaseSpace&) = delete;
    PhaseSpace& operator=(const PhaseSpace&) = delete;

    int count() const { return count_; }
    double* column(int component) { return host_[component]; }
    const double* column(int component) const { return host_[component]; }
    double* const* columns() { return host_; }
    const double* const* columns() const { return host_; }
    BeamView hostView() const { return beamView(host_, count_); }
    // The host values as the device sees them (copied there on each call in
    // the CUDA build: call it after the values are final).
    BeamView deviceView();

private:
    void release();

    int count_ = 0;
    double* host_[kComponents] = {};
    double* device_[kComponents] = {};
};

}  // namespace korvu

#endif
