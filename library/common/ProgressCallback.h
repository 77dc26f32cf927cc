// Progress of a long computation, reported to the caller: `done` of `total`
// work items (observation pairs; tiles of the beam for the coherent modes,
// refinement levels for the quadrature) are finished. Called now and then,
// always on the calling thread. Returning false stops the computation at the
// next tile or pair; the computing function then throws Error("Interrupted").
// The computations call it through ProgressReporter (common/ProgressReporter.h).
#ifndef KORVU_COMMON_PROGRESS_CALLBACK_H
#define KORVU_COMMON_PROGRESS_CALLBACK_H

#include <functional>

namespace korvu {

using ProgressCallback = std::function<bool(long long done, long long total)>;

}  // namespace korvu

#endif
