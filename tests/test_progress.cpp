// The progress line on standard error: drawn on a terminal only, rate-limited,
// cleared at the end, and never a byte on standard output.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <regex>
#include <string>
#include <thread>

#include "console/Progress.h"
#include "support/TestSupport.h"

namespace {

constexpr char kStdoutText[] = " Computing 1D coherence on GPU ... ";

// What a driver does: its start text on stdout, then a long loop of pairs
// with an update per pair, then finish and "done". The first 5000 updates
// come at once (the rate limit must swallow them), the slow part lasts at
// least `slowSteps` x 3 ms, longer than a refresh interval.
void runDriverLikeLoop(long long slowSteps, const char* unit = "pairs") {
    const long long fast = 5000;
    std::cout << kStdoutText;
    korvu::Progress progress(fast + slowSteps, unit);
    for (long long i = 1; i <= fast; ++i) progress.update(i);
    for (long long i = 1; i <= slowSteps; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        progress.update(fast + i);
    }
    progress.finish();
    std::cout << "done" << std::endl;
}

std::string drain(int fd) {
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            text.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            return text;  // EIO: the pty's child side is closed
        }
    }
}

struct Captured {
    std::string stdoutText;
    std::string stderrText;
    int exitCode = -1;
    double seconds = 0;
};

// `child` in a child process whose stderr is a pseudo-terminal and whose
// stdout is a pipe.
template <typename Child>
Captured runOnTerminal(Child child, unsigned short columns = 80) {
    int outPipe[2];
    EXPECT_EQ(::pipe(outPipe), 0);
    std::cout.flush();
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    int master = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        ::close(outPipe[0]);
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::close(outPipe[1]);
        child();
        std::_Exit(0);
    }
    EXPECT_GT(pid, 0);
    ::close(outPipe[1]);
    Captured captured;
    // Read both until the child is gone; the pty is read concurrently so
    // that its buffer never fills.
    pollfd fds[2] = {{master, POLLIN, 0}, {outPipe[0], POLLIN, 0}};
    bool open[2] = {true, true};
    while (open[0] || open[1]) {
        if (::poll(fds, 2, -1) < 0 && errno == EINTR) continue;
        for (int k = 0; k < 2; ++k) {
            if (!open[k] || fds[k].revents == 0) continue;
            char chunk[4096];
            const ssize_t got = ::read(fds[k].fd, chunk, sizeof chunk);
            if (got > 0) {
                (k == 0 ? captured.stderrText : captured.stdoutText).append(chunk, got);
            } else if (got == 0 || errno != EINTR) {
                open[k] = false;
                fds[k].fd = -1;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    captured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    captured.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::close(master);
    ::close(outPipe[0]);
    return captured;
}

TEST(ProgressTest, OnATerminalDrawsRateLimitedLinesAfterTheConsoleTextAndClearsThem) {
    const Captured run = runOnTerminal([] { runDriverLikeLoop(120); });
    ASSERT_EQ(run.exitCode, 0);
    // Standard output is exactly what the driver wrote.
    EXPECT_EQ(run.stdoutText, std::string(kStdoutText) + "done\n");

    // Cursor saved once, each draw returns there and clears the line's rest,
    // the last act returns there and clears it.
    const std::string& tty = run.stderrText;
    ASSERT_EQ(tty.rfind("\0337", 0), 0u) << tty;
    EXPECT_EQ(tty.find("\0337", 1), std::string::npos);
    const std::string clear = "\0338\033[K";
    ASSERT_GE(tty.size(), clear.size());
    EXPECT_EQ(tty.substr(tty.size() - clear.size()), clear);

    const std::regex drawn("\0338([0-9]+)/5120 pairs, ([0-9]+):([0-9]{2}) elapsed, (~[0-9]+:[0-9]{2}|\\?) left\033\\[K");
    long long draws = 0;
    long long lastDone = 0;
    for (std::sregex_iterator it(tty.begin(), tty.end(), drawn), end; it != end; ++it) {
        const long long done = std::stoll((*it)[1]);
        EXPECT_GE(done, lastDone);
        EXPECT_LE(done, 5120);
        EXPECT_LT(std::stoi((*it)[3]), 60);
        lastDone = done;
        ++draws;
    }
    // The slow part lasts longer than one interval, so at least one draw; and
    // never more than one per interval of the child's whole run.
    const double interval = korvu::Progress::refreshIntervalNs * 1e-9;
    EXPECT_GE(draws, 1) << tty;
    EXPECT_LE(draws, static_cast<long long>(run.seconds / interval) + 1) << tty;
    // Nothing but draws and the final clear.
    const std::string rest = std::regex_replace(tty.substr(2), drawn, "");
    EXPECT_EQ(rest, clear);
}

// On a narrow terminal the line takes a shorter form, so that together with
// the driver's start text it never wraps; too narrow for any, it is blank.
// The line names what it counts (pairs unless told).
TEST(ProgressTest, ShortensTheLineToTheTerminalWidth) {
    const struct {
        unsigned short columns;
        const char* form;  // what a draw holds between restore and clear
        const char* unit = "pairs";
    } cases[] = {
        {200, "[0-9]+/5120 pairs, [0-9]+:[0-9]{2} elapsed, (~[0-9]+:[0-9]{2}|\\?) left"},
        {200, "[0-9]+/5120 tiles, [0-9]+:[0-9]{2} elapsed, (~[0-9]+:[0-9]{2}|\\?) left", "tiles"},
        {200, "[0-9]+/5120 pair levels, [0-9]+:[0-9]{2} elapsed, (~[0-9]+:[0-9]{2}|\\?) left", "pair levels"},
        {80, "[0-9]+/5120 pairs, [0-9]+:[0-9]{2} elapsed, (~[0-9]+:[0-9]{2}|\\?) left"},
        {60, "[0-9]+/5120, (~[0-9]+:[0-9]{2}|\\?) left"},
        {45, "[0-9]{1,3}%"},
        {38, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        const Captured run = runOnTerminal([&] { runDriverLikeLoop(120, c.unit); }, c.columns);
        ASSERT_EQ(run.exitCode, 0);
        const std::string& tty = run.stderrText;
        ASSERT_EQ(tty.rfind("\0337", 0), 0u) << tty;
        const std::regex drawn(std::string("\0338") + c.form + "\033\\[K");
        if (*c.form == '\0') {
            EXPECT_TRUE(std::regex_match(tty, std::regex("\0337(\0338\033\\[K)+"))) << tty;
            continue;
        }
        const std::string rest = std::regex_replace(tty.substr(2), drawn, "");
        EXPECT_EQ(rest, "\0338\033[K") << tty;
        EXPECT_LT(rest.size(), tty.size() - 2) << "no draw at all";
    }
}

// Standard error that is not a terminal receives nothing at all.
TEST(ProgressTest, WritesNothingWhenStandardErrorIsAPipeOrAFile) {
    const korvu::test::ScopedWorkDir dir;
    for (const bool toFile : {false, true}) {
        SCOPED_TRACE(toFile ? "file" : "pipe");
        int errPipe[2];
        ASSERT_EQ(::pipe(errPipe), 0);
        int outPipe[2];
        ASSERT_EQ(::pipe(outPipe), 0);
        std::cout.flush();
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int errFd = toFile ? ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644) : errPipe[1];
            ::dup2(errFd, STDERR_FILENO);
            ::dup2(outPipe[1], STDOUT_FILENO);
            runDriverLikeLoop(120);
            std::_Exit(0);
        }
        ::close(errPipe[1]);
        ::close(outPipe[1]);
        const std::string out = drain(outPipe[0]);
        const std::string err = drain(errPipe[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(errPipe[0]);
        ::close(outPipe[0]);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(out, std::string(kStdoutText) + "done\n");
        EXPECT_EQ(toFile ? korvu::test::readFile("stderr.txt") : err, "");
    }
}

}  // namespace

namespace {

// A real run: the same standard output whether standard error is a terminal
// or not, and on the terminal only well-formed progress after the driver's
// start text, cleared before "done".
TEST(ProgressTest, ARealRunPrintsTheSameStandardOutputOnATerminal) {
    const korvu::test::ScopedWorkDir dir;
    korvu::test::writeDefaultConfigs();
    korvu::test::writeFile("__configElectronBeam.txt",
                           "SIGMAX 130.0\nSIGMAXP 48.0\nSIGMAY 6.0\nSIGMAYP 5.0\nENERGY_SPREAD 0.00105\nNMC 20000\n");
    korvu::test::writeFile("__configObserver.txt",
                           "MESH_SIZE 16\nPIXEL_SIZE 16.0\nZ 33.0\nLAMBDA_OBS -1\nPLANE VER\nREFERENCE_POINT MID_POINT\nX0 0\nY0 0\n");
    const std::string program = korvu::test::examplePath("KORVU_Example01");
    const korvu::test::ProcessResult plain = korvu::test::runProgram(program, {}, dir.path());
    ASSERT_EQ(plain.exitCode, 0) << plain.output;

    const Captured run = runOnTerminal([&] {
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execv(program.c_str(), argv);
    });
    ASSERT_EQ(run.exitCode, 0) << run.stdoutText;
    EXPECT_EQ(run.stdoutText, plain.output);

    const std::string& tty = run.stderrText;
    if (tty.empty()) {
        // Shorter than one refresh interval: nothing to show.
        EXPECT_LT(run.seconds, 2.0 * korvu::Progress::refreshIntervalNs * 1e-9);
        return;
    }
    const std::regex drawn("\0338([0-9]+)/16 pairs, [0-9]+:[0-9]{2} elapsed, (~[0-9]+:[0-9]{2}|\\?) left\033\\[K");
    ASSERT_EQ(tty.rfind("\0337", 0), 0u) << tty;
    EXPECT_EQ(std::regex_replace(tty.substr(2), drawn, ""), "\0338\033[K") << tty;
}

}  // namespace
