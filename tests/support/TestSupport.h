// Helpers shared by the tests.
#ifndef KORVU_TEST_SUPPORT_H
#define KORVU_TEST_SUPPORT_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace korvu::test {

// Runs `statement` in a death-test child whose standard output goes to its
// standard error, and expects exit code 1 with exactly `expectedOutput` on it
// (the system's fatal messages are written to standard output).
#define EXPECT_FATAL(statement, expectedOutput)                                        \
    EXPECT_EXIT(                                                                       \
        {                                                                              \
            std::cout.flush();                                                         \
            std::fflush(stdout);                                                       \
            ::dup2(STDERR_FILENO, STDOUT_FILENO);                                      \
            statement;                                                                 \
        },                                                                             \
        ::testing::ExitedWithCode(1), ::testing::Eq(std::string(expectedOutput)))

// A fresh temporary directory that is the working directory for the scope.
class ScopedWorkDir {
public:
    ScopedWorkDir();
    ~ScopedWorkDir();
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
};

void writeFile(const std::string& name, const std::string& content);
std::string readFile(const std::string& name);
bool fileExists(const std::string& name);

// The three configuration files with the constructor's defaults.
std::string defaultUndulatorConfig();
std::string defaultElectronBeamConfig();
std::string defaultObserverConfig();
void writeDefaultConfigs();

// Result of running a program as a child process.
struct ProcessResult {
    int exitCode = -1;   // exit status, or -1 if it did not exit normally
    std::string output;  // everything it wrote to standard output
};

// Runs `program` with `args` (argv[0] is `argv0`, or `program` when empty) in
// directory `workDir`, capturing standard output; with an address-space limit
// of `addressSpaceBytes` when that is not 0.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir, const std::string& argv0 = "",
                         unsigned long long addressSpaceBytes = 0);

// Full path of an example program, e.g. examplePath("KORVU_Example01").
std::string examplePath(const std::string& name);

// Removes `path` (a ScopedWorkDir's directory) when the process ends through
// exit(): a death-test child that ends on a fatal error never unwinds, so its
// ScopedWorkDir would otherwise be left behind. Call it inside the statement.
void removeAtExit(const std::string& path);

// Distance in units in the last place; NaN matches only NaN.
inline std::int64_t ulpDistance(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : INT64_MAX;
    if (a == b) return 0;
    auto ordered = [](double v) {
        std::int64_t i;
        std::memcpy(&i, &v, sizeof i);
        return i < 0 ? INT64_MIN - i : i;
    };
    const std::int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

}  // namespace korvu::test

#endif
