// The progress line of the core's computations on standard error (only when
// it is a terminal; korvu::Progress decides), fed by a ProgressCallback. A
// computation that reports a new total (a new stage) starts a new line.
#ifndef KORVU_APPS_PROGRESS_DISPLAY_H
#define KORVU_APPS_PROGRESS_DISPLAY_H

#include <memory>

#include "common/ProgressCallback.h"
#include "console/Progress.h"

namespace korvu::cli {

class ProgressDisplay {
public:
    // `expectedTotal` > 0 starts the clock now; `unit` names what is counted
    // (a static string).
    explicit ProgressDisplay(long long expectedTotal = 0, const char* unit = "pairs");
    ~ProgressDisplay();  // clears the line
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    // Updates the display and lets the computation go on (returns true).
    ProgressCallback callback();
    void finish();

private:
    void report(long long done, long long total);

    std::unique_ptr<Progress> progress_;
    long long total_ = 0;
    const char* unit_;
};

}  // namespace korvu::cli

#endif
