// Progress of a long computation, reported to the caller: `done` of `total`
// work items (observation pairs) are finished. Called now and then, always on
// the calling thread. Returning false stops the computation at the next tile
// or pair; the computing function then throws Error("Interrupted").
#ifndef KORVU_COMMON_PROGRESS_CALLBACK_H
#define KORVU_COMMON_PROGRESS_CALLBACK_H

#include <functional>

namespace korvu {

using ProgressCallback = std::function<bool(long long done, long long total)>;

}  // namespace korvu

#endif
