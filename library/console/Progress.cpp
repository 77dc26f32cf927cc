// The progress line. It is drawn after whatever the console line already
// holds (the driver's " Computing ... " text): the cursor position is saved
// before the first draw, every redraw returns there and clears the rest of
// the line, and finish() leaves the cursor where the driver's "done" belongs.
#include "console/Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

namespace korvu {

namespace {

constexpr char saveCursor[] = "\0337";
constexpr char restoreCursor[] = "\0338";
constexpr char clearToEndOfLine[] = "\033[K";

// Room the console line already uses: the longest start text of a driver,
// " Computing 2D coherence on GPU ... ", and one column kept free so that
// the line never wraps (a wrapped line cannot be redrawn in place).
constexpr int consoleTextColumns = 36;

int terminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

long long monotonicNs() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// m:ss below an hour, h:mm:ss from then on.
std::string clockText(long long seconds) {
    char text[32];
    if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
    }
    return text;
}

void writeStderr(const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written <= 0) return;  // a display must never stop the run
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace

Progress::Progress(long long total, const char* unit)
    : total_(total), unit_(unit), active_(total > 0 && ::isatty(STDERR_FILENO) == 1) {
    if (!active_) return;
    startNs_ = monotonicNs();
    nextDrawNs_ = startNs_ + refreshIntervalNs;  // a run shorter than this shows nothing
}

Progress::~Progress() { finish(); }

void Progress::redrawIfDue(long long done) {
    const long long nowNs = monotonicNs();
    if (nowNs < nextDrawNs_) return;
    nextDrawNs_ = nowNs + refreshIntervalNs;
    draw(done, nowNs);
}

void Progress::draw(long long done, long long nowNs) {
    std::string line;
    if (!shown_) {
        // The driver's start text is still in the stdout buffer; let it reach
        // the terminal first so that the progress follows it on its line.
        std::cout.flush();
        std::fflush(stdout);
        line += saveCursor;
        shown_ = true;
    }
    const double elapsed = static_cast<double>(nowNs - startNs_) * 1e-9;
    std::string left = "?";
    if (done > 0 && done <= total_) {
        const double rest = elapsed * static_cast<double>(total_ - done) / static_cast<double>(done);
        left = "~" + clockText(static_cast<long long>(rest + 0.5));
    }
    // The longest form that fits after the console text; none on a terminal
    // too narrow for any.
    const std::string count = std::to_string(done) + "/" + std::to_string(total_);
    const std::string forms[] = {
        count + " " + unit_ + ", " + clockText(static_cast<long long>(elapsed)) + " elapsed, " + left + " left",
        count + ", " + left + " left",
        std::to_string(total_ > 0 ? done * 100 / total_ : 0) + "%",
    };
    const std::size_t room = static_cast<std::size_t>(std::max(0, terminalColumns() - consoleTextColumns - 1));
    line += restoreCursor;
    for (const std::string& form : forms) {
        if (form.size() <= room) {
            line += form;
            break;
        }
    }
    line += clearToEndOfLine;
    writeStderr(line);
}

void Progress::finish() {
    if (shown_) writeStderr(std::string(restoreCursor) + clearToEndOfLine);
    shown_ = false;
    active_ = false;
}

}  // namespace korvu
