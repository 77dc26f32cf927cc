// Usage lines and fatal paths of the five example programs, run as processes:
// exact console, exit code, and which files the run leaves behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "ExampleRuns.h"

using namespace korvu::test;
using namespace korvu::test::examples;

// Wrong argument counts: two usage lines naming the program as invoked, exit
// code 0, and the working directory stays as it was (no configuration files
// are even needed).
TEST(Usage, WrongArgumentCountPrintsUsageAndTouchesNothing) {
    struct Case {
        Program program;
        std::string argv0;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {kExample02, "KORVU_Example02", {}},
        {kExample02, "./KORVU_Example02", {"a.txt", "b.txt"}},
        {kExample04, "/opt/korvu/bin/KORVU_Example04", {}},
        {kExample04, "renamed copy", {"x", "y", "z"}},
    };
    for (const Case& c : cases) {
        ScopedWorkDir dir;
        writeFile("a.txt", kOneParticle);
        const auto before = listing(dir.path());
        const ProcessResult r = runProgram(examplePath(c.program.name), c.args, dir.path(), c.argv0);
        EXPECT_EQ(r.exitCode, 0) << c.argv0;
        EXPECT_EQ(r.output, " Invalid call to " + c.argv0 + "\n Please type: " + c.argv0 +
                                " name_of_phase_space_file.txt\n");
        EXPECT_EQ(listing(dir.path()), before) << c.argv0;
    }
}

// Each fatal path: the console up to the failing step, its message, exit code
// 1, no completion line, and only the files of the steps that completed.
struct FatalCase {
    const char* label;
    Program program;
    std::string setup;           // see prepare()
    std::string stopsAt;         // start text prefix of the step at which the run stops
    bool startShown;             // whether that step printed its start text before failing
    std::string message;         // what follows
    std::vector<std::string> present;  // files that must exist afterwards (besides the inputs)
};

inline void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.label; }

namespace {

const char* kBeam = "beam.txt";

// Writes small inputs, then breaks them as `setup` says.
void prepare(const FatalCase& c) {
    Inputs in;
    in.meshSize = 8;
    in.nmc = 500;
    if (c.setup == "plane2D") in.plane = "2D";
    writeInputs(in);
    writeFile(kBeam, shippedRecords(50));
    if (c.setup.rfind("missing:", 0) == 0) std::remove(c.setup.substr(8).c_str());
    if (c.setup.rfind("dir:", 0) == 0) {
        ASSERT_EQ(std::system(("mkdir " + c.setup.substr(4)).c_str()), 0);
    }
    // A file that is no regular file: a link to a character device, or a FIFO
    // (whose open would wait for a writer).
    if (c.setup.rfind("device:", 0) == 0) {
        std::remove(c.setup.substr(7).c_str());
        ASSERT_EQ(::symlink("/dev/zero", c.setup.substr(7).c_str()), 0);
    }
    if (c.setup.rfind("fifo:", 0) == 0) {
        std::remove(c.setup.substr(5).c_str());
        ASSERT_EQ(::mkfifo(c.setup.substr(5).c_str(), 0600), 0);
    }
}

}  // namespace

class FatalRun : public testing::TestWithParam<FatalCase> {};

TEST_P(FatalRun, StopsWithMessage) {
    const FatalCase c = GetParam();
    ScopedWorkDir dir;
    prepare(c);
    const std::string beamArg = c.setup == "missing:beam.txt" ? "no/such/beam.txt" : kBeam;
    if (c.setup == "missing:beam.txt") std::remove(kBeam);

    const ProcessResult r = run(c.program, dir.path(), beamArg);
    EXPECT_EQ(r.exitCode, 1);

    const std::size_t failing = stepIndex(c.program, c.stopsAt);
    ASSERT_LT(failing, stepTexts(c.program, beamArg).size()) << c.stopsAt;
    std::string expected = doneSteps(c.program, beamArg, failing);
    if (c.startShown) expected += stepTexts(c.program, beamArg)[failing];
    EXPECT_EQ(r.output, expected + c.message);

    for (const std::string f : {"outputCoherence1D.txt", "outputCoherence2D.txt", "outputLog.txt"}) {
        if (c.setup == "dir:" + f) continue;
        const bool wanted = std::find(c.present.begin(), c.present.end(), f) != c.present.end();
        EXPECT_EQ(fileExists(f), wanted) << f;
    }
    if (c.setup == "dir:outputLog.txt") {
        EXPECT_EQ(lines(readFile(resultFile(c.program))).size(), c.program.twoD ? 64u : 8u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, FatalRun,
    testing::Values(
        // The 1D programs refuse the 2D mode before the computation reports anything.
        FatalCase{"Ex01Plane2D", kExample01, "plane2D", " Computing 1D", false,
                  " Invalid variable PLANE for function coherence1D", {}},
        FatalCase{"Ex02Plane2D", kExample02, "plane2D", " Computing 1D", false,
                  " Invalid variable PLANE for function coherence1D", {}},
        FatalCase{"Ex05Plane2D", kExample05, "plane2D", " Computing 1D", false,
                  " Invalid variable PLANE for function coherence1D", {}},
        // A configuration file that is missing stops the configuration line.
        FatalCase{"Ex01NoUndulator", kExample01, "missing:__configUndulator.txt", " Configuring", true,
                  " Unable to open __configUndulator.txt\n", {}},
        FatalCase{"Ex02NoBeamConfig", kExample02, "missing:__configElectronBeam.txt", " Configuring", true,
                  " Unable to open __configElectronBeam.txt\n", {}},
        FatalCase{"Ex03NoObserver", kExample03, "missing:__configObserver.txt", " Configuring", true,
                  " Unable to open __configObserver.txt\n", {}},
        FatalCase{"Ex04NoBeamConfig", kExample04, "missing:__configElectronBeam.txt", " Configuring", true,
                  " Unable to open __configElectronBeam.txt\n", {}},
        FatalCase{"Ex05NoObserver", kExample05, "missing:__configObserver.txt", " Configuring", true,
                  " Unable to open __configObserver.txt\n", {}},
        // A phase-space file that cannot be opened stops the silent count, before any allocation.
        FatalCase{"Ex02NoPhaseSpace", kExample02, "missing:beam.txt", " Allocating phase space", false,
                  " Unable to open no/such/beam.txt\n", {}},
        FatalCase{"Ex04NoPhaseSpace", kExample04, "missing:beam.txt", " Allocating phase space", false,
                  " Unable to open no/such/beam.txt\n", {}},
        // Files that are no regular files are files that cannot be opened.
        FatalCase{"Ex01ObserverIsDevice", kExample01, "device:__configObserver.txt", " Configuring", true,
                  " Unable to open __configObserver.txt\n", {}},
        FatalCase{"Ex02PhaseSpaceIsFifo", kExample02, "fifo:beam.txt", " Allocating phase space", false,
                  " Unable to open beam.txt\n", {}},
        FatalCase{"Ex04PhaseSpaceIsDevice", kExample04, "device:beam.txt", " Allocating phase space", false,
                  " Unable to open beam.txt\n", {}},
        // A result file that cannot be opened: nothing after it is written.
        FatalCase{"Ex01ResultIsDir", kExample01, "dir:outputCoherence1D.txt", " Saving 1D", true,
                  " Unable to open outputCoherence1D.txt\n", {}},
        FatalCase{"Ex04ResultIsDir", kExample04, "dir:outputCoherence2D.txt", " Saving 2D", true,
                  " Unable to open outputCoherence2D.txt\n", {}},
        // A log that cannot be opened: the result file written before it stays.
        FatalCase{"Ex02LogIsDir", kExample02, "dir:outputLog.txt", " Saving parameters", true,
                  " Unable to open outputLog.txt\n", {"outputCoherence1D.txt"}},
        FatalCase{"Ex03LogIsDir", kExample03, "dir:outputLog.txt", " Saving parameters", true,
                  " Unable to open outputLog.txt\n", {"outputCoherence2D.txt"}}),
    [](const auto& info) { return std::string(info.param.label); });

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVU_TEST_HAS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(KORVU_TEST_HAS_ASAN)
#define KORVU_TEST_ASAN_BUILD 1
#else
#define KORVU_TEST_ASAN_BUILD 0
#endif

// Runs whose memory the machine cannot hold are refused on the line of the
// step that would need it, before the memory is touched, with exit code 1
// (never killed by the system). The programs run under a 6 GiB address-space
// limit, so the outcome is the same on any machine and for either backend.
TEST(MemoryRefusals, RunsTooLargeForTheMachineAreRefusedWithAMessage) {
    if (KORVU_TEST_ASAN_BUILD) GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
    struct Case {
        Program program;
        int meshSize;
        int nmc;
        const char* stopsAt;
        const char* message;
    };
    const Case cases[] = {
        // 10^8 pairs: the result arrays fit (1.6 GB), the working storage of the cut does not.
        {kExample01, 100000000, 1000, " Computing 1D", " Unable to allocate coherence 1D working memory\n"},
        // 30000^2 pairs: 21.6 GB of result arrays.
        {kExample03, 30000, 1000, " Allocating coherence 2D", " Unable to allocate coherence 2D memory\n"},
        {kExample03, 46340, 1000, " Allocating coherence 2D", " Unable to allocate coherence 2D memory\n"},
        // 2^30 macro-particles: 80 GB of host and device columns.
        {kExample01, 16, 1073741824, " Allocating phase space", " Unable to allocate phase space memory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program.name) + " MESH_SIZE " + std::to_string(c.meshSize) + " NMC " +
                     std::to_string(c.nmc));
        ScopedWorkDir dir;
        Inputs in;
        in.meshSize = c.meshSize;
        in.nmc = c.nmc;
        in.plane = c.program.twoD ? "2D" : "VER";
        writeInputs(in);
        const ProcessResult r = run(c.program, dir.path(), "", 6ull << 30);
        EXPECT_EQ(r.exitCode, 1);
        const std::size_t failing = stepIndex(c.program, c.stopsAt);
        ASSERT_LT(failing, stepTexts(c.program, "").size());
        EXPECT_EQ(r.output, doneSteps(c.program, "", failing) + stepTexts(c.program, "")[failing] + c.message);
    }
}

namespace {

struct Outcome {
    int exitCode = -1;
    std::string out, err;
};

// Runs an example program in `dir` whose files may grow to `fileSizeBytes`
// at most (a full disk, for a process: writes beyond fail with EFBIG), with
// standard output on /dev/full when `outputFull`. Small consoles only: both
// streams are read after the program ended.
Outcome runLimited(const Program& p, const std::string& dir, rlim_t fileSizeBytes, bool outputFull) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    std::cout.flush();
    std::fflush(nullptr);
    const std::string program = examplePath(p.name);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int full = outputFull ? ::open("/dev/full", O_WRONLY) : -1;
        ::dup2(outputFull ? full : outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], full})
            if (fd >= 0) ::close(fd);
        if (chdir(dir.c_str()) != 0) _exit(127);
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {fileSizeBytes, fileSizeBytes};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        std::vector<char*> argv{const_cast<char*>(p.name)};
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Outcome o;
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    for (auto [fd, sink] : {std::pair<int, std::string*>{outPipe[0], &o.out}, {errPipe[0], &o.err}}) {
        char chunk[65536];
        for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) sink->append(chunk, static_cast<std::size_t>(got));
        ::close(fd);
    }
    return o;
}

}  // namespace

// A result that does not fit on the disk: the console and exit code of a
// failed write, the earlier result and log left as they were, and no
// partial or temporary file.
TEST(FullDisk, ResultThatDoesNotFitLeavesTheEarlierOne) {
    for (const Program& p : {kExample01, kExample03}) {
        SCOPED_TRACE(p.name);
        ScopedWorkDir dir;
        Inputs in;
        in.meshSize = p.twoD ? 64 : 3000;  // 4096 or 3000 lines, over 40 kB
        in.nmc = 100;
        in.plane = p.twoD ? "2D" : "VER";
        writeInputs(in);
        writeFile(resultFile(p), "an earlier result\n");
        writeFile("outputLog.txt", "an earlier log\n");
        const auto before = listing(dir.path());
        const Outcome o = runLimited(p, dir.path(), 16384, false);
        EXPECT_EQ(o.exitCode, 1);
        const std::size_t failing = stepIndex(p, p.twoD ? " Saving 2D" : " Saving 1D");
        EXPECT_EQ(o.out, doneSteps(p, "", failing) + stepTexts(p, "")[failing] + " Unable to write " +
                             resultFile(p) + "\n");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(listing(dir.path()), before);
        EXPECT_EQ(readFile(resultFile(p)), "an earlier result\n");
    }
}

// Standard output that cannot be written (/dev/full) loses the console and
// KORVU_Example05's coherence length: exit code 1 with a message on standard
// error. The result files of the others are written all the same.
TEST(FullOutput, ConsoleThatCannotBeWrittenIsAFailure) {
    for (const Program& p : {kExample05, kExample01}) {
        SCOPED_TRACE(p.name);
        ScopedWorkDir dir;
        Inputs in;
        in.meshSize = 8;
        in.nmc = 100;
        writeInputs(in);
        const Outcome o = runLimited(p, dir.path(), RLIM_INFINITY, true);
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_EQ(o.err, " Unable to write standard output\n");
        EXPECT_EQ(fileExists("outputCoherence1D.txt"), p.name == std::string(kExample01.name));
    }
}
