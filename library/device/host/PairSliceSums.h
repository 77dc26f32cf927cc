// Host backend of computePairSliceSums (device/KORVU_Kernel.h): one parallel
// task per job and slice, the tasks of one slice side by side so that the
// threads share its particles in the caches. A task forms the fields of its
// slice's particles at the pair's two points and from them, in registers,
// the product's terms into arrays of its own (taken from a pool, so a
// computation's launches reuse them), and sums them by the halving tree on
// that thread.
//
// The vectors run from the slice's own start, so each field is computed in
// the same group of lanes (or the same scalar tail) whenever the slice is
// computed, with the whole beam or alone; in the four-lane form that is the
// group of a launch of the one-range field kernel over that slice alone (the
// eight-lane form's fields are within SLEEF's 1 ULP of those); the product's
// terms are exact in either form, and the tree is computeSum's.
#ifndef KORVU_DEVICE_HOST_PAIR_SLICE_SUMS_H
#define KORVU_DEVICE_HOST_PAIR_SLICE_SUMS_H

#include "field/FieldModel.h"

namespace korvu::host {

// Everything one launch reads and writes (the kernel's parameters).
struct PairSliceLaunch {
    FieldFunctor field;
    const double* points;
    const int* jobs;
    int jobCount;
    const double* parameters;  // hatZ, hatZ / 2, hatC / 2
    const double* particles[5];  // x, x', y, y', energy
    const int* sliceBegin;
    int sliceCount;
    double* result;
    double* sums[4];
    long long sumStride;
};

void pairSliceSums(const PairSliceLaunch& launch);

// While one of these exists, the tasks' arrays are kept from launch to
// launch (a computation of several launches holds one); the last one gone
// frees them.
class PairSliceScratchHold {
public:
    PairSliceScratchHold();
    ~PairSliceScratchHold();
    PairSliceScratchHold(const PairSliceScratchHold&) = delete;
    PairSliceScratchHold& operator=(const PairSliceScratchHold&) = delete;
};

// The doubles a running task holds for a slice of `particles`.
inline double pairSliceScratch(int particles) { return 5.0 * particles; }

}  // namespace korvu::host

#endif
