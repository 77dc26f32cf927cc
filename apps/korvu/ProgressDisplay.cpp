/*
 * Shows a computation's progress as one line, starting another whenever the reported total differs
 * from the current one.
 */
#include "ProgressDisplay.h"

namespace korvu::cli {

ProgressDisplay::ProgressDisplay(long long expectedTotal, const char* unit) : unit_(unit) {
    if (expectedTotal > 0) {
        progress_ = std::make_unique<Progress>(expectedTotal, unit_);
        total_ = expectedTotal;
    }
}

ProgressDisplay::~ProgressDisplay() { finish(); }

ProgressCallback ProgressDisplay::callback() {
    // Holds a pointer to this object, so the display must outlive the callback.
    return [this](long long done, long long total) {
        report(done, total);
        return true;
    };
}

void ProgressDisplay::report(long long done, long long total) {
    // A matching expected total keeps the clock started by the constructor.
    if (!progress_ || total != total_) {
        if (progress_) progress_->finish();
        progress_ = std::make_unique<Progress>(total, unit_);
        total_ = total;
    }
    progress_->update(done);
}

void ProgressDisplay::finish() {
    if (progress_) progress_->finish();
}

}  // namespace korvu::cli
