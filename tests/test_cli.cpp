// The korvu program as a process: its files and lines against the example
// programs run on the same inputs and beam, the --set overrides, the exact
// messages and exit code of every failure, and that a failure leaves no
// result file behind.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <atomic>
#include <regex>
#include <thread>

#include "ExampleRuns.h"
#include "coherence/EigenSolvers.h"

using namespace korvu::test;
using namespace korvu::test::examples;

namespace {

struct CliResult {
    int exitCode = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs korvu with `args` in `dir`, capturing both output streams.
CliResult runKorvu(const std::vector<std::string>& args, const std::string& dir,
                   const std::string& program = std::string(KORVU_APPS_DIR) + "/korvu") {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) ::close(fd);
        if (chdir(dir.c_str()) != 0) _exit(127);
        std::vector<char*> argv{const_cast<char*>("korvu")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    CliResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            char chunk[65536];
            const ssize_t got = ::read(fds[k].fd, chunk, sizeof chunk);
            if (got > 0) {
                sinks[k]->append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[k].fd);
                fds[k].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const char* const kConfigs[] = {"__configUndulator.txt", "__configElectronBeam.txt", "__configObserver.txt"};

// A subdirectory of the working directory with copies of the inputs there.
std::string runDir(const std::string& name) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) throw std::runtime_error("getcwd failed");
    const std::string dir = std::string(cwd) + "/" + name;
    if (mkdir(dir.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + dir);
    for (const char* f : kConfigs) writeFile(dir + "/" + f, readFile(f));
    if (fileExists("beam.txt")) writeFile(dir + "/beam.txt", readFile("beam.txt"));
    return dir;
}

std::string logOf(const std::string& dir) { return readFile(dir + "/outputLog.txt"); }

// The korvu run and the example run it must reproduce.
struct Twin {
    const char* name;
    std::vector<std::string> args;  // after --beam beam.txt or --seed <second>
    Program example;
    Inputs inputs;
    std::vector<std::string> files;  // compared byte for byte; none: the standard output
};

void PrintTo(const Twin& t, std::ostream* os) { *os << t.name; }

Inputs smallInputs(int meshSize, const std::string& plane) {
    Inputs in;
    in.meshSize = meshSize;
    in.plane = plane;
    return in;
}

}  // namespace

class SameAsExample : public testing::TestWithParam<Twin> {};

// A file beam is given to both programs; a sampled beam is seeded from the
// clock in the example, so korvu is run with each calendar second the
// example's run may have read, and one of them must give the same bytes.
TEST_P(SameAsExample, ByteForByte) {
    const Twin t = GetParam();
    ScopedWorkDir work;
    writeInputs(t.inputs);
    // Fewer records than NMC: the log must show the file's count.
    if (t.example.fileBeam) writeFile("beam.txt", shippedRecords(1500));
    const std::string exampleDir = runDir("example");

    const std::time_t first = std::time(nullptr);
    const ProcessResult example = run(t.example, exampleDir, "beam.txt");
    const std::time_t last = std::time(nullptr);
    ASSERT_EQ(example.exitCode, 0) << example.output;

    std::vector<std::vector<std::string>> candidates;
    if (t.example.fileBeam) {
        candidates.push_back({"--beam", "beam.txt"});
    } else {
        for (std::time_t s = first; s <= last; ++s) candidates.push_back({"--seed", std::to_string(s)});
    }
    bool matched = false;
    for (std::size_t c = 0; c < candidates.size() && !matched; ++c) {
        const std::string dir = runDir("korvu" + std::to_string(c));
        const CliResult r = runKorvu(t.args + candidates[c], dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        if (t.files.empty()) {
            EXPECT_TRUE(r.out.rfind("\n    Transverse coherence length: ", 0) == 0) << r.out;
            matched = example.output.find("\n KORVU successfully completed!") != std::string::npos &&
                      example.output.find(r.out) != std::string::npos;
            EXPECT_EQ(listing(dir).size(), 3u) << "length writes no file";
        } else {
            // A map prints its absolute numbers (their values: test_absolute_flux.cpp).
            if (t.args[0] == "map")
                EXPECT_TRUE(std::regex_match(r.out, std::regex("flux density at the centre: [0-9.e+]+ ph/s/0\\.1%bw/mm\\^2\n"
                                                               "flux: [0-9.e+]+ ph/s/0\\.1%bw\n")))
                    << r.out;
            else
                EXPECT_EQ(r.out, "");
            matched = true;
            for (const std::string& f : t.files)
                matched =
                    matched && fileExists(dir + "/" + f) && readFile(dir + "/" + f) == readFile(exampleDir + "/" + f);
        }
    }
    EXPECT_TRUE(matched) << "no korvu run reproduces " << t.example.name;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, SameAsExample,
    testing::Values(
        Twin{"cut_file_beam",
             {"cut", "--set", "NMC=7"},
             kExample02,
             smallInputs(16, "VER"),
             {"outputCoherence1D.txt", "outputLog.txt"}},
        Twin{"map_file_beam", {"map"}, kExample04, smallInputs(8, "2D"), {"outputCoherence2D.txt", "outputLog.txt"}},
        Twin{"cut_seed", {"cut"}, kExample01, smallInputs(16, "HOR"), {"outputCoherence1D.txt", "outputLog.txt"}},
        Twin{"map_seed",
             {"map", "--threads", "3"},
             kExample03,
             smallInputs(8, "VER"),
             {"outputCoherence2D.txt", "outputLog.txt"}},
        Twin{"length_seed", {"length"}, kExample05, smallInputs(16, "VER"), {}}),
    [](const testing::TestParamInfo<Twin>& info) { return std::string(info.param.name); });

// The same seed gives the same files, for any thread count.
TEST(Reproducible, SeedAndThreads) {
    ScopedWorkDir work;
    writeInputs(smallInputs(8, "2D"));
    std::string reference;
    for (const char* threads : {"1", "4", "1"}) {
        const std::string dir = runDir(std::string("t") + threads + std::to_string(reference.size()));
        const CliResult r = runKorvu({"map", "--seed", "4242", "--threads", threads}, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string map = readFile(dir + "/outputCoherence2D.txt");
        ASSERT_EQ(lines(map).size(), 64u);
        if (reference.empty()) reference = map;
        EXPECT_EQ(map, reference) << "threads " << threads;
    }
}

// --set overrides the files, in order, with every key.
TEST(Overrides, AppliedInOrderAfterTheFiles) {
    struct Case {
        std::vector<std::string> sets;
        std::size_t resultLines;
        std::vector<std::string> logLines;  // expected in the log
    };
    const Case cases[] = {
        {{"MESH_SIZE=5"}, 5, {" MESH_SIZE: 5", " NMC: 2000"}},
        {{"MESH_SIZE=5", "MESH_SIZE=6", "PLANE=HOR"}, 6, {" MESH_SIZE: 6", " PLANE: HOR"}},
        {{"NMC=300", "REFERENCE_POINT=OBS_POINT", "X0=2.5"},
         16,
         {" NMC: 300", " REFERENCE_POINT: OBS_POINT", " X0: 2.5"}},
        {{"LAMBDA_OBS=0.5"}, 16, {" LAMBDA_OBS_[nm]: 0.5"}},
    };
    ScopedWorkDir work;
    writeInputs(Inputs{});
    int n = 0;
    for (const Case& c : cases) {
        const std::string dir = runDir("case" + std::to_string(n++));
        std::vector<std::string> args{"cut", "--seed", "1"};
        for (const std::string& s : c.sets) args = args + std::vector<std::string>{"--set", s};
        const CliResult r = runKorvu(args, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(lines(readFile(dir + "/outputCoherence1D.txt")).size(), c.resultLines);
        const std::vector<std::string> log = lines(logOf(dir));
        EXPECT_EQ(log.size(), 44u);
        for (const std::string& l : c.logLines)
            EXPECT_NE(std::find(log.begin(), log.end(), l), log.end()) << l << " missing for " << c.sets[0];
    }
}

// --modes auto keeps the fewest modes holding 99 % of the intensity, the
// same count by every solver; the log says how it was chosen.
TEST(Modes, CountByOccupationFromEverySolver) {
    ScopedWorkDir work;
    Inputs in = smallInputs(12, "VER");
    in.nmc = 400;
    writeInputs(in);
    std::string kept;
    for (const char* solver : {"dense", "randomized", "krylov-schur"}) {
        if (std::string(solver) == "krylov-schur" && !korvu::krylovSchurAvailable()) continue;
        const CliResult r = runKorvu({"modes", "--modes", "auto", "--seed", "9", "--solver", solver,
                                      "--residual-tolerance", "1e-10"},
                                     work.path());
        ASSERT_EQ(r.exitCode, 0) << solver << ": " << r.err;
        const std::vector<std::string> log = lines(readFile("outputLog.txt"));
        const auto at = std::find_if(log.begin(), log.end(),
                                     [](const std::string& line) { return line.rfind(" SOLVER: ", 0) == 0; });
        ASSERT_TRUE(at != log.end() && at + 1 != log.end());
        EXPECT_EQ(*at, std::string(" SOLVER: ") + solver);
        const std::string& modes = *(at + 1);
        const std::string how = " (by occupation: 99 % of the intensity on the mesh, at most 2000)";
        ASSERT_GT(modes.size(), how.size());
        EXPECT_EQ(modes.substr(modes.size() - how.size()), how);
        if (kept.empty()) kept = modes;
        EXPECT_EQ(modes, kept) << solver;
        // The cumulative occupation of the kept modes reaches 0.99, that of one fewer does not.
        const std::vector<std::string> table = lines(readFile("outputModes.txt"));
        ASSERT_FALSE(table.empty());
        EXPECT_GE(std::stod(table.back().substr(table.back().rfind('\t') + 1)), 0.99);
        if (table.size() > 1) {
            const std::string& before = table[table.size() - 2];
            EXPECT_LT(std::stod(before.substr(before.rfind('\t') + 1)), 0.99);
        }
    }
}

// A beam of identical macro-particles is fully coherent: one mode holds it all.
TEST(Modes, IdenticalParticlesGiveOneMode) {
    ScopedWorkDir work;
    Inputs in = smallInputs(12, "VER");
    in.zeroWidths = true;
    in.nmc = 50;
    writeInputs(in);
    const CliResult r = runKorvu({"modes", "--modes", "3", "--seed", "9"}, work.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // On axis at resonance every particle's field is 1: the flux density is one
    // electron's closed form, 1.744e14 N^2 E[GeV]^2 I F_7(K) / Z^2 with
    // F_7(1.55892) = 0.184143 (Bessel series by hand): 4.43385e14 per mm^2;
    // the 12 points of 1 um^2 carry 12e-6 mm^2 of it, all coherent.
    EXPECT_EQ(r.out,
              "coherent fraction: 1\nflux density at the centre: 4.43385e+14 ph/s/0.1%bw/mm^2\n"
              "flux: 5.32062e+09 ph/s/0.1%bw\ncoherent flux: 5.32062e+09 ph/s/0.1%bw\n");
    const std::vector<std::string> modes = lines(readFile("outputModes.txt"));
    ASSERT_EQ(modes.size(), 3u);
    EXPECT_EQ(modes[0], "0\t1\t1");
    EXPECT_EQ(lines(readFile("outputModeProfiles.txt")).size(), 12u);
    // The parameters, then the solver, the modes kept and the solver's
    // account: the residuals of a rank-one W are rounding errors.
    const std::vector<std::string> log = lines(readFile("outputLog.txt"));
    // Then the solver's account (the residuals of a rank-one W are rounding
    // errors), the mesh and what it holds of one electron's cone (sigma_r' Z =
    // sqrt(pi) 2.83697 urad x 33 m, with sigma_r = 5.63762 / (2 sqrt(pi)) um:
    // 165.945 um rms; coherent: no finite
    // coherence width), and the warning that 12 um hold little of it.
    ASSERT_EQ(log.size(), 59u);
    EXPECT_EQ(std::vector<std::string>(log.begin() + 44, log.begin() + 49),
              (std::vector<std::string>{"", "/********** MODES **********/", " SOLVER: dense", " MODES KEPT: 3",
                                        " RESIDUAL TOLERANCE: 1e-06"}));
    EXPECT_EQ(log[49].substr(0, 19), " LARGEST RESIDUAL: ");
    EXPECT_LT(std::stod(log[49].substr(19)), 1e-12);
    EXPECT_EQ(log[50], " ITERATIONS: 0");
    EXPECT_EQ(log[51], " MESH: 12 points, pixel 1 um");
    EXPECT_EQ(log[55], " BEAM COHERENCE WIDTH Y_[um]: inf");
    EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end() - 1),
              (std::vector<std::string>{"", "/********** WARNINGS **********/"}));
    // W of rank one: trace W^2 = (trace W)^2, |mu| = 1 over the whole line
    // (its coherence width 12 pixels of 1 um over sqrt(pi) = 6.77028 um).
    const std::vector<std::string> summary = lines(readFile("outputSummary.txt"));
    ASSERT_EQ(summary.size(), 19u);
    EXPECT_EQ(std::vector<std::string>(summary.begin(), summary.begin() + 7),
              (std::vector<std::string>{"coherent_fraction: 1", "modes_kept: 3", "modes_holding_50_percent: 1",
                                        "modes_holding_90_percent: 1", "modes_holding_99_percent: 1",
                                        "degree_of_coherence: 1", "degree_of_coherence_lower_bound: 0"}));
    EXPECT_EQ(summary[7].rfind("intensity_rms_y: ", 0), 0u) << summary[7];
    EXPECT_EQ(summary[8], "mu_rms_y: 6.77028 um");
    EXPECT_EQ(summary[9].rfind("global_coherence_y: ", 0), 0u) << summary[9];
    // What the mesh holds: of the cone of 165.945 um rms the 12 um from -6.5
    // to 5.5 um hold 0.5 (erf(5.5 / (sqrt 2 165.945)) + erf(6.5 / ...)) = 0.0288424.
    EXPECT_EQ(std::vector<std::string>(summary.begin() + 10, summary.begin() + 14),
              (std::vector<std::string>{"intensity_on_mesh_y: 0.0288424", "pixel_over_coherence_width_y: 0",
                                        "beam_intensity_rms_y: 165.945 um", "beam_coherence_width_y: inf um"}));
    // The absolute numbers printed above, with their units.
    EXPECT_EQ(std::vector<std::string>(summary.begin() + 14, summary.end() - 2),
              (std::vector<std::string>{"flux_density_centre: 4.43385e+14 ph/s/0.1%bw/mm^2",
                                        "flux: 5.32062e+09 ph/s/0.1%bw", "coherent_flux: 5.32062e+09 ph/s/0.1%bw"}));
    // The solver's account: its largest residual and its iterations.
    EXPECT_EQ(summary[17].rfind("largest_residual: ", 0), 0u) << summary[17];
    EXPECT_EQ(summary[17].substr(summary[17].size() - 9), " lambda_0");
    EXPECT_EQ(summary[18], "solver_iterations: 0");
}

// Z below ten undulator lengths: the run goes on, with a warning on standard
// error and in the log (0.5 m / 1.9872 m = 0.25161...).
TEST(Warnings, ZNearTheUndulatorOnStandardErrorAndInTheLog) {
    ScopedWorkDir work;
    writeInputs(smallInputs(8, "VER"));
    const std::string warning =
        "Z is 0.25161 times the undulator length (1.9872 m); the far field holds for Z much larger than it (here "
        "less than 10 times)";
    const CliResult r = runKorvu({"cut", "--seed", "4", "--set", "Z=0.5"}, work.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "korvu: warning: " + warning + "\n");
    const std::string log = logOf(work.path());
    const std::string section = "\n/********** WARNINGS **********/\n " + warning + "\n";
    ASSERT_GE(log.size(), section.size());
    EXPECT_EQ(log.substr(log.size() - section.size()), section);
    const CliResult far = runKorvu({"cut", "--seed", "4"}, work.path());
    EXPECT_EQ(far.err, "");
    EXPECT_EQ(logOf(work.path()).find("WARNINGS"), std::string::npos);
}

// Every failure: the exact message, exit code 1, nothing on standard output
// and no file added or changed in the working directory.
TEST(Failures, ExactMessageExitOneAndNoFile) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
        // "no-undulator-file", "result-dir", "log-dir", "profiles-dir", "fifo", "sparse-beam", "large-value",
        // "observer-device"
        const char* setup = "";
    };
    const std::string keys =
        "GAMMA K PERIOD_NUM PERIOD_LEN HARMONIC SIGMAX SIGMAXP SIGMAY SIGMAYP ENERGY_SPREAD NMC CURRENT MESH_SIZE "
        "PIXEL_SIZE Z LAMBDA_OBS PLANE REFERENCE_POINT X0 Y0 PHOTON_ENERGY MESH_X MESH_Y PIXEL_X PIXEL_Y";
    const std::string help = "\nRun with --help for more information.\n";
    const Case cases[] = {
        {{"cut", "--set", "NMC=1e6"}, "korvu: Invalid value for NMC in --set\n"},
        {{"map", "--set", "PLANE=DIAGONAL"}, "korvu: Invalid variable PLANE\n"},
        {{"cut", "--set", "FOO=1"}, "korvu: Unknown configuration key FOO (keys: " + keys + ")\n"},
        {{"cut", "--set", "HARMONIC=2"}, "korvu: Invalid harmonic number (even)\n"},
        {{"cut", "--set", "PLANE=2D"},
         "korvu: Invalid variable PLANE for function coherence1D (cut and length need PLANE HOR or VER; use map)\n"},
        {{"length", "--set", "PLANE=2D"},
         "korvu: Invalid variable PLANE for function coherence1D (cut and length need PLANE HOR or VER; use map)\n"},
        {{"cut", "--set", "MESH_SIZE=0"}, "korvu: Invalid variable MESH_SIZE\n"},
        {{"map", "--set", "NMC=-1"}, "korvu: Invalid variable NMC\n"},
        {{"cut", "--beam", "missing.txt"}, "korvu: Unable to open missing.txt\n"},
        {{"modes", "--modes", "0"}, "korvu: Invalid variable MODES\n"},
        {{"modes", "--modes", "9"}, "korvu: Invalid variable MODES (the mode mesh has 8 points: at most 8 modes)\n"},
        {{"modes", "--modes", "2", "--residual-tolerance", "0"},
         "korvu: Invalid residual tolerance 0 (it must be positive)\n"},
        {{"modes", "--modes", "2", "--residual-tolerance", "-1e-3"},
         "korvu: Invalid residual tolerance -0.001 (it must be positive)\n"},
        {{"cut", "--method", "quadrature", "--beam", "beam.txt"},
         "korvu: --method quadrature averages over the Gaussian beam of the configuration and takes no --beam\n"},
        {{"map", "--method", "quadrature", "--errors"},
         "korvu: --errors gives the Monte Carlo errors; the quadrature has none beyond its --tolerance\n"},
        {{"modes", "--method", "quadrature", "--beam", "beam.txt"},
         "korvu: --method quadrature averages over the Gaussian beam of the configuration and takes no --beam\n"},
        {{"scan", "--over", "Z", "--values", "30", "--projected"},
         "korvu: --projected gives the modes of the projected density of a line\n"},
        {{"modes", "--method", "quadrature", "--projected", "--set", "PLANE=2D", "--set", "MESH_SIZE=4"},
         "korvu: The projected density is that of a line (PLANE HOR or VER)\n"},
        {{"modes", "--projected", "--set", "PLANE=2D", "--set", "MESH_SIZE=4"},
         "korvu: The projected density is that of a line (PLANE HOR or VER)\n"},
        {{"modes", "--method", "quadrature", "--tolerance", "-1"}, "korvu: Invalid variable TOLERANCE\n"},
        {{"length", "--method", "quadrature", "--tolerance", "0"}, "korvu: Invalid variable TOLERANCE\n"},
        {{"cut", "--method", "quadrature", "--field", "planar"},
         "korvu: --method quadrature averages the sinc field over the Gaussian beam and takes no --field planar\n"},
        {{"map", "--field", "helical"}, "korvu: --field: helical not in {sinc,planar}" + help},
        {{"cut", "--method", "exact"}, "korvu: --method: exact not in {mc,quadrature}" + help},
        {{"modes", "--solver", "lanczos"},
         "korvu: --solver: lanczos not in {automatic,dense,randomized,krylov-schur}" + help},
        {{"modes", "--modes", "many"}, "korvu: --modes: Value many is neither a whole number nor auto" + help},
        {{"cut"}, "korvu: Unable to open __configUndulator.txt\n", "no-undulator-file"},
        {{"cut", "--seed", "3"}, "korvu: Unable to open outputCoherence1D.txt\n", "result-dir"},
        {{"cut", "--seed", "3"}, "korvu: Unable to open outputLog.txt\n", "log-dir"},
        {{"modes", "--seed", "3", "--modes", "2"},
         "korvu: warning: the mesh holds 0.884 % of the beam's intensity along y; the coherent fraction is the "
         "window's, not the beam's (--mesh auto holds the beam)\nkorvu: Unable to open outputModeProfiles.txt\n",
         "profiles-dir"},
        // Usage errors: CLI11's messages.
        {{}, "korvu: A subcommand is required" + help},
        {{"cut", "--set", "NMC"}, "korvu: --set: expected KEY=VALUE, got 'NMC'" + help},
        {{"cut", "--seed", "-1"}, "korvu: --seed: expected a whole number from 0 to 4294967295, got '-1'" + help},
        {{"cut", "--threads", "0"}, "korvu: --threads: expected a whole number from 1 to 1048576, got '0'" + help},
        {{"map", "--beam", "beam.txt", "--seed", "1"}, "korvu: --beam excludes --seed" + help},
        {{"cut", "--bogus"}, "korvu: The following argument was not expected: --bogus" + help},
        // Inputs beyond the range of the computation, by name.
        {{"cut", "--set", "Z=0"},
         "korvu: Invalid input Z: the reduced distance Z / undulator length must not be zero and in magnitude "
         "within 1e-50 .. 1e50\n"},
        {{"map", "--set", "LAMBDA_OBS=0"},
         "korvu: Invalid input LAMBDA_OBS: the observed wavelength and frequency must be positive and within "
         "1e-50 .. 1e50\n"},
        {{"length", "--set", "PERIOD_NUM=0"},
         "korvu: Invalid input PERIOD_NUM: the undulator length must be positive and within 1e-50 .. 1e50\n"},
        {{"modes", "--set", "GAMMA=0"},
         "korvu: Invalid input GAMMA: the wavelength of the first harmonic must be positive and within "
         "1e-50 .. 1e50\n"},
        {{"cut", "--set", "HARMONIC=-1"}, "korvu: Invalid input HARMONIC: the harmonic must be odd and positive\n"},
        {{"map", "--set", "CURRENT=0"},
         "korvu: Invalid input CURRENT: the beam current must be positive and at most 1e50 A\n"},
        {{"modes", "--set", "CURRENT=-0.2"},
         "korvu: Invalid input CURRENT: the beam current must be positive and at most 1e50 A\n"},
        {{"cut", "--set", "PHOTON_ENERGY=1e400"}, "korvu: Invalid value for PHOTON_ENERGY in --set\n"},
        {{"cut", "--set", "PHOTON_ENERGY=1e-300"},
         "korvu: Invalid input PHOTON_ENERGY: the observed wavelength and frequency must be positive and within "
         "1e-50 .. 1e50\n"},
        {{"cut", "--set", "X0=1e308"},
         "korvu: Invalid input X0: the observation point is beyond the range of the far field\n"},
        {{"cut", "--field", "planar", "--set", "K=1e308"},
         "korvu: Invalid input K: the wavelength of the first harmonic must be positive and within "
         "1e-50 .. 1e50\n"},
        {{"cut", "--method", "quadrature", "--set", "GAMMA=1e308"},
         "korvu: Invalid input GAMMA: the wavelength of the first harmonic must be positive and within "
         "1e-50 .. 1e50\n"},
        {{"cut", "--method", "quadrature", "--set", "SIGMAX=1e200"},
         "korvu: Invalid input SIGMAX: the reduced beam size must be within 1e50\n"},
        {{"length", "--set", "PIXEL_SIZE=-1"}, "korvu: Invalid input PIXEL_SIZE: the pixel must be positive\n"},
        {{"modes", "--set", "PIXEL_SIZE=0"}, "korvu: Invalid input PIXEL_SIZE: the pixel must be positive\n"},
        // What cannot be held or would take hours.
        {{"map", "--method", "quadrature", "--set", "PLANE=2D", "--set", "MESH_SIZE=20000"},
         "korvu: Unable to allocate quadrature memory\n"},
        {{"modes", "--set", "PLANE=2D", "--set", "MESH_SIZE=46341"},
         "korvu: Invalid variable MESH_SIZE (a mode mesh holds at most 2147483647 points)\n"},
        {{"modes", "--set", "PLANE=2D", "--set", "MESH_X=50000", "--set", "MESH_Y=50000"},
         "korvu: Invalid variable MESH_X, MESH_Y (a mode mesh holds at most 2147483647 points)\n"},
        {{"modes", "--set", "MESH_Y=-3"}, "korvu: Invalid variable MESH_Y\n"},
        {{"modes", "--set", "PIXEL_X=-1"},
         "korvu: Invalid input PIXEL_X: the pixel must be positive (0: PIXEL_SIZE)\n"},
        {{"modes", "--mesh", "auto", "--tolerance", "0"}, "korvu: Invalid variable TOLERANCE\n"},
        {{"modes", "--mesh", "auto", "--beam", "one.txt"},
         "korvu: --mesh auto sizes the mesh from the beam's second moments; a beam of one particle has none (give "
         "MESH_X, PIXEL_X, ... instead)\n",
         "one-particle"},
        {{"modes", "--set", "PLANE=2D", "--set", "MESH_SIZE=128", "--modes", "16384"},
         "korvu: Invalid variable MODES (16384 modes of 16384 points need a subspace of 16384 vectors: 21.5 GB "
         "and about 2.1e+10 operations per particle of the beam; beyond 1024 points at most 2043 modes)\n"},
        {{"cut", "--method", "quadrature", "--set", "MESH_SIZE=1", "--tolerance", "1e-300"},
         "korvu: Quadrature did not reach the tolerance 1e-300 in 6 refinements\n"},
        // Files that are not regular, cannot be held, or hold values beyond range.
        {{"cut", "--beam", "/dev/zero"}, "korvu: Unable to open /dev/zero (not a regular file)\n"},
        {{"map", "--beam", "fifo"}, "korvu: Unable to open fifo (not a regular file)\n", "fifo"},
        {{"cut", "--beam", "huge.txt"}, "korvu: Unable to allocate phase space file memory\n", "sparse-beam"},
        {{"cut", "--beam", "large.txt"},
         "korvu: Invalid phase space file large.txt (record 2: a value of magnitude 1e150 or more)\n",
         "large-value"},
        {{"cut"}, "korvu: Unable to open __configObserver.txt (not a regular file)\n", "observer-device"},
    };
    for (const Case& c : cases) {
        ScopedWorkDir work;
        writeInputs(smallInputs(8, "VER"));
        writeFile("beam.txt", shippedRecords(100));
        const std::string setup = c.setup;
        if (setup == "no-undulator-file") std::remove("__configUndulator.txt");
        if (setup == "result-dir") mkdir("outputCoherence1D.txt", 0755);
        if (setup == "log-dir") {
            mkdir("outputLog.txt", 0755);
            writeFile("outputCoherence1D.txt", "an earlier result\n");
        }
        if (setup == "profiles-dir") mkdir("outputModeProfiles.txt", 0755);
        if (setup == "fifo") mkfifo("fifo", 0600);
        if (setup == "sparse-beam") {
            std::FILE* f = std::fopen("huge.txt", "wb");
            if (f == nullptr || ftruncate(fileno(f), 1LL << 42) != 0) ADD_FAILURE() << "a sparse file";
            if (f != nullptr) std::fclose(f);
        }
        if (setup == "large-value") writeFile("large.txt", "0 0 0 0 0\n0 0 0 1e200 0\n");
        if (setup == "one-particle") writeFile("one.txt", "1e-6 2e-6 -1e-6 1e-6 0.001\n");
        if (setup == "observer-device") {
            std::remove("__configObserver.txt");
            if (symlink("/dev/zero", "__configObserver.txt") != 0) ADD_FAILURE() << "a link";
        }
        const auto before = listing(work.path());
        const CliResult r = runKorvu(c.args, work.path());
        const std::string what = c.args.empty() ? "(no arguments)" : c.args[0] + " " + setup;
        EXPECT_EQ(r.exitCode, 1) << what;
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(listing(work.path()), before) << what;
        if (setup == "log-dir") {
            EXPECT_EQ(readFile("outputCoherence1D.txt"), "an earlier result\n");
        }
    }
}

// A log that cannot be replaced although it is no directory (an immutable
// file, which stops root too): the result renamed before it is put back, so
// the earlier result stays and a run without one adds none.
TEST(Failures, LogThatCannotBeReplacedLeavesTheDirectoryAsItWas) {
    for (const bool earlierResult : {true, false}) {
        ScopedWorkDir work;
        writeInputs(smallInputs(8, "VER"));
        if (earlierResult) writeFile("outputCoherence1D.txt", "an earlier result\n");
        writeFile("outputLog.txt", "an earlier log\n");
        if (std::system("chattr +i outputLog.txt 2>/dev/null") != 0) GTEST_SKIP() << "no immutable attribute here";
        const auto before = listing(work.path());
        const CliResult r = runKorvu({"cut", "--seed", "3"}, work.path());
        const int unlocked = std::system("chattr -i outputLog.txt");
        ASSERT_EQ(unlocked, 0);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "korvu: Unable to write outputLog.txt\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(listing(work.path()), before);
        if (earlierResult) {
            EXPECT_EQ(readFile("outputCoherence1D.txt"), "an earlier result\n");
        }
        EXPECT_EQ(readFile("outputLog.txt"), "an earlier log\n");
    }
}

// Pairs of runs in one directory, alike but for the distance Z. While the
// test holds the directory's lock (an flock on the directory, docs/cli.md),
// both runs write their temporary files and wait; released, they race to
// commit. Afterwards the log is one of the two runs' logs and the result is
// that same run's result, byte for byte as each run alone writes them.
TEST(Concurrency, SimultaneousRunsNeverMixTheirFiles) {
    ScopedWorkDir work;
    Inputs in = smallInputs(16, "VER");
    in.nmc = 300;
    writeInputs(in);
    const std::string distances[2] = {"Z=30", "Z=36"};
    const auto args = [&](int k) {
        return std::vector<std::string>{"cut", "--seed", "11", "--threads", "1", "--set", distances[k]};
    };
    std::string result[2], log[2];
    for (int k = 0; k < 2; ++k) {
        const std::string dir = runDir("alone" + std::to_string(k));
        ASSERT_EQ(runKorvu(args(k), dir).exitCode, 0);
        result[k] = readFile(dir + "/outputCoherence1D.txt");
        log[k] = logOf(dir);
    }
    ASSERT_NE(result[0], result[1]);
    const std::string shared = runDir("shared");
    const auto temporaries = [&] {
        int n = 0;
        for (const std::string& entry : listing(shared))
            if (entry.find(".tmp:") != std::string::npos) ++n;
        return n;
    };
    int mixed = 0, committedUnderLock = 0;
    constexpr int kPairs = 60;
    for (int pair = 0; pair < kPairs; ++pair) {
        const int lock = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        CliResult r[2];
        std::atomic<int> ended{0};
        std::thread runs[2];
        for (int k = 0; k < 2; ++k)
            runs[k] = std::thread([&, k] {
                r[k] = runKorvu(args(k), shared);
                ++ended;
            });
        // Both runs' two files written, or the runs over (a bounded wait, not a timing).
        for (int wait = 0; wait < 2000 && temporaries() < 4 && ended < 2; ++wait) ::usleep(5000);
        ::usleep(20000);
        if (temporaries() != 4 || fileExists(shared + "/outputLog.txt")) ++committedUnderLock;
        ::close(lock);
        for (std::thread& t : runs) t.join();
        ASSERT_EQ(r[0].exitCode, 0) << r[0].err;
        ASSERT_EQ(r[1].exitCode, 0) << r[1].err;
        const std::string logNow = logOf(shared);
        ASSERT_TRUE(logNow == log[0] || logNow == log[1]) << "pair " << pair;
        if (readFile(shared + "/outputCoherence1D.txt") != result[logNow == log[0] ? 0 : 1]) ++mixed;
        std::remove((shared + "/outputCoherence1D.txt").c_str());
        std::remove((shared + "/outputLog.txt").c_str());
    }
    EXPECT_EQ(committedUnderLock, 0) << "of " << kPairs << " pairs";
    EXPECT_EQ(mixed, 0) << "of " << kPairs << " pairs";
    EXPECT_EQ(listing(shared).size(), 3u) << "the three inputs, no temporary file";
}

// A directory where no file can be made (not for root, whom permissions do not stop).

// runKorvu as the unprivileged user nobody (for a test run as root, whom
// permissions do not stop): a child process gives up root and runs a copy of
// korvu (in a directory of its own that anyone may enter: the build tree may
// not be), then hands its exit code and streams back through a pipe.
CliResult runKorvuAsNobody(const std::vector<std::string>& args, const std::string& dir) {
    std::string copyDir = "/tmp/korvu-nobody-XXXXXX";
    if (mkdtemp(copyDir.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::string program = copyDir + "/korvu";
    writeFile(program, readFile(std::string(KORVU_APPS_DIR) + "/korvu"));
    chmod(program.c_str(), 0755);
    chmod(copyDir.c_str(), 0755);
    struct Removal {
        std::string file, directory;
        ~Removal() {
            std::remove(file.c_str());
            rmdir(directory.c_str());
        }
    } removal{program, copyDir};
    const passwd* nobody = getpwnam("nobody");
    const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
    const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
    int channel[2];
    if (pipe(channel) != 0) throw std::runtime_error("pipe failed");
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(channel[0]);
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0 || geteuid() == 0) _exit(3);
        const CliResult r = runKorvu(args, dir, program);
        const std::string message = std::to_string(r.exitCode) + "\n" + std::to_string(r.out.size()) + "\n" + r.out + r.err;
        for (std::size_t sent = 0; sent < message.size();) {
            const ssize_t n = ::write(channel[1], message.data() + sent, message.size() - sent);
            if (n <= 0) _exit(4);
            sent += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    ::close(channel[1]);
    std::string message;
    char chunk[65536];
    for (ssize_t got; (got = ::read(channel[0], chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        message.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the child could not run korvu as nobody");
    CliResult result;
    const std::size_t line1 = message.find('\n'), line2 = message.find('\n', line1 + 1);
    result.exitCode = std::stoi(message.substr(0, line1));
    const std::size_t outSize = std::stoul(message.substr(line1 + 1, line2 - line1 - 1));
    result.out = message.substr(line2 + 1, outSize);
    result.err = message.substr(line2 + 1 + outSize);
    return result;
}

// A directory where no file can be made: run as nobody when the tests run as root.
TEST(Failures, ReadOnlyDirectory) {
    ScopedWorkDir work;
    writeInputs(smallInputs(8, "VER"));
    chmod(work.path().c_str(), 0555);
    const auto before = listing(work.path());
    const std::vector<std::string> args = {"cut", "--seed", "5"};
    const CliResult r = geteuid() == 0 ? runKorvuAsNobody(args, work.path()) : runKorvu(args, work.path());
    chmod(work.path().c_str(), 0755);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "korvu: Unable to open outputCoherence1D.txt\n");
    EXPECT_EQ(listing(work.path()), before);
}

TEST(Help, EveryLevel) {
    struct Case {
        std::vector<std::string> args;
        std::string usage;
        std::vector<std::string> mentions;
    };
    const Case cases[] = {
        {{"--help"}, "Usage: korvu [OPTIONS] SUBCOMMAND", {"cut", "map", "length", "modes"}},
        {{"cut", "--help"},
         "Usage: korvu cut [OPTIONS]",
         {"--set KEY=VALUE", "--beam FILE", "--seed N", "--threads N"}},
        {{"map", "-h"}, "Usage: korvu map [OPTIONS]", {"--set KEY=VALUE", "--beam FILE"}},
        {{"length", "--help"}, "Usage: korvu length [OPTIONS]", {"--seed N"}},
        {{"modes", "--help"}, "Usage: korvu modes [OPTIONS]", {"--modes K=10", "--threads N"}},
    };
    ScopedWorkDir work;
    for (const Case& c : cases) {
        const CliResult r = runKorvu(c.args, work.path());
        EXPECT_EQ(r.exitCode, 0) << c.args[0];
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(c.usage + "\n"), std::string::npos) << r.out;
        for (const std::string& m : c.mentions) EXPECT_NE(r.out.find(m), std::string::npos) << m << " in\n" << r.out;
    }
    EXPECT_TRUE(listing(work.path()).empty());
}

// --errors adds the standard errors and leaves the values as a plain run
// writes them; --method quadrature writes the same layout and says so in the log.
TEST(Methods, ErrorsAndQuadratureKeepTheLayouts) {
    ScopedWorkDir work;
    writeInputs(smallInputs(9, "VER"));
    ASSERT_EQ(runKorvu({"cut", "--seed", "77"}, work.path()).exitCode, 0);
    const std::vector<std::string> plain = lines(readFile("outputCoherence1D.txt"));
    const std::string plainLog = readFile("outputLog.txt");
    ASSERT_EQ(runKorvu({"cut", "--seed", "77", "--errors"}, work.path()).exitCode, 0);
    const std::vector<std::string> withErrors = lines(readFile("outputCoherence1D.txt"));
    ASSERT_EQ(withErrors.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(withErrors[i].substr(0, plain[i].size() + 1), plain[i] + "\t") << i;
        const double error = std::stod(withErrors[i].substr(plain[i].size() + 1));
        EXPECT_GE(error, 0.0) << i;
        EXPECT_LT(error, 0.2) << i;
    }
    EXPECT_EQ(readFile("outputLog.txt"), plainLog);

    ASSERT_EQ(runKorvu({"map", "--seed", "77", "--errors", "--set", "MESH_SIZE=4"}, work.path()).exitCode, 0);
    const std::vector<std::string> map = lines(readFile("outputCoherence2D.txt"));
    const std::vector<std::string> errors = lines(readFile("outputCoherence2DErrors.txt"));
    ASSERT_EQ(map.size(), 16u);
    ASSERT_EQ(errors.size(), 16u);
    for (std::size_t e = 0; e < map.size(); ++e)  // the same two coordinate columns
        EXPECT_EQ(map[e].substr(0, map[e].rfind('\t')), errors[e].substr(0, errors[e].rfind('\t'))) << e;

    const CliResult q = runKorvu({"cut", "--method", "quadrature", "--tolerance", "1e-7"}, work.path());
    ASSERT_EQ(q.exitCode, 0) << q.err;
    const std::vector<std::string> exact = lines(readFile("outputCoherence1D.txt"));
    ASSERT_EQ(exact.size(), plain.size());
    EXPECT_EQ(exact[plain.size() / 2], "0\t1");
    const std::string log = readFile("outputLog.txt");
    EXPECT_EQ(log.substr(0, plainLog.size()), plainLog);
    EXPECT_EQ(log.substr(plainLog.size()), "\n/********** METHOD **********/\n METHOD: quadrature\n TOLERANCE: 1e-07\n");
}

// The modes by quadrature: the files of the Monte Carlo modes with as many
// lines, no beam, the log's METHOD section and the density's lines in MODES;
// the projected line's flux is that of the whole strip, more than the line's.
TEST(Methods, QuadratureModesKeepTheLayouts) {
    ScopedWorkDir work;
    writeInputs(smallInputs(16, "HOR"));
    ASSERT_EQ(runKorvu({"modes", "--seed", "77", "--modes", "3"}, work.path()).exitCode, 0);
    const std::vector<std::string> mcModes = lines(readFile("outputModes.txt"));
    const std::vector<std::string> mcProfiles = lines(readFile("outputModeProfiles.txt"));
    const std::vector<std::string> mcSummary = lines(readFile("outputSummary.txt"));
    const CliResult q = runKorvu({"modes", "--method", "quadrature", "--modes", "3"}, work.path());
    ASSERT_EQ(q.exitCode, 0) << q.err;
    EXPECT_EQ(q.out.rfind("coherent fraction: ", 0), 0u) << q.out;
    EXPECT_EQ(lines(readFile("outputModes.txt")).size(), mcModes.size());
    EXPECT_EQ(lines(readFile("outputModeProfiles.txt")).size(), mcProfiles.size());
    const std::vector<std::string> summary = lines(readFile("outputSummary.txt"));
    ASSERT_EQ(summary.size(), mcSummary.size());
    for (std::size_t i = 0; i < summary.size(); ++i)  // the same names
        EXPECT_EQ(summary[i].substr(0, summary[i].find(':')), mcSummary[i].substr(0, mcSummary[i].find(':'))) << i;
    const std::string log = readFile("outputLog.txt");
    EXPECT_NE(log.find("\n/********** METHOD **********/\n METHOD: quadrature\n TOLERANCE: 1e-06\n"), std::string::npos);
    const std::size_t kept = log.find("\n MODES KEPT: 3\n RESIDUAL TOLERANCE: ");
    ASSERT_NE(kept, std::string::npos) << log;
    EXPECT_NE(log.find("\n ITERATIONS: 0\n DENSITY: on the mesh\n QUADRATURE LEVEL: ", kept), std::string::npos) << log;
    auto flux = [](const std::vector<std::string>& text) {
        for (const std::string& line : text)
            if (line.rfind("flux: ", 0) == 0) return std::stod(line.substr(6));
        return 0.0;
    };
    const double lineFlux = flux(summary);
    ASSERT_EQ(runKorvu({"modes", "--method", "quadrature", "--modes", "3", "--projected"}, work.path()).exitCode, 0);
    EXPECT_NE(readFile("outputLog.txt").find("\n DENSITY: projected over Y\n"), std::string::npos);
    EXPECT_GT(flux(lines(readFile("outputSummary.txt"))), lineFlux);
}

// --projected by Monte Carlo: the log's DENSITY line names the 2D mesh the
// fields are summed over, the summary says which density it is
// (projected_over_y, as the quadrature's) and what the mesh holds along both
// axes; the strip's flux is more than the line's.
TEST(Methods, MonteCarloProjectedModesSayWhichDensity) {
    ScopedWorkDir work;
    writeInputs(smallInputs(16, "HOR"));
    const std::vector<std::string> args = {"modes", "--seed", "77", "--modes", "3", "--set", "MESH_Y=5",
                                           "--set", "PIXEL_Y=3"};
    ASSERT_EQ(runKorvu(args, work.path()).exitCode, 0);
    const std::string lineSummary = readFile("outputSummary.txt");
    EXPECT_EQ(lineSummary.find("projected_over_"), std::string::npos);
    EXPECT_EQ(lineSummary.find("intensity_on_mesh_y"), std::string::npos);
    std::vector<std::string> projected = args;
    projected.push_back("--projected");
    const CliResult p = runKorvu(projected, work.path());
    ASSERT_EQ(p.exitCode, 0) << p.err;
    const std::string log = readFile("outputLog.txt");
    EXPECT_NE(log.find("\n DENSITY: projected over Y (summed over the fields of 16 x 5 points, pixel 1 x 3 um)\n"
                       " MESH: 16 points, pixel 1 um\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("PROJECTED OVER"), std::string::npos);
    const std::string summary = readFile("outputSummary.txt");
    EXPECT_NE(summary.find("\nprojected_over_y: 1\nintensity_on_mesh_x: "), std::string::npos) << summary;
    EXPECT_NE(summary.find("\nintensity_on_mesh_y: "), std::string::npos) << summary;
    auto flux = [](const std::string& text) {
        for (const std::string& line : lines(text))
            if (line.rfind("flux: ", 0) == 0) return std::stod(line.substr(6));
        return 0.0;
    };
    EXPECT_GT(flux(summary), 2.0 * flux(lineSummary));
    ASSERT_EQ(runKorvu({"modes", "--method", "quadrature", "--modes", "3", "--projected"}, work.path()).exitCode, 0);
    EXPECT_NE(readFile("outputSummary.txt").find("\nprojected_over_y: 1\n"), std::string::npos);
}

// --field planar: another result, the same layouts, and the log names the model.
TEST(Methods, PlanarFieldSaysSoInTheLog) {
    ScopedWorkDir work;
    writeInputs(smallInputs(9, "HOR"));
    ASSERT_EQ(runKorvu({"cut", "--seed", "77"}, work.path()).exitCode, 0);
    const std::vector<std::string> sinc = lines(readFile("outputCoherence1D.txt"));
    const std::string plainLog = readFile("outputLog.txt");
    const std::string section = "\n/********** FIELD MODEL **********/\n FIELD: planar\n";
    ASSERT_EQ(runKorvu({"cut", "--seed", "77", "--field", "sinc"}, work.path()).exitCode, 0);
    EXPECT_EQ(lines(readFile("outputCoherence1D.txt")), sinc);
    EXPECT_EQ(readFile("outputLog.txt"), plainLog);
    const CliResult r = runKorvu({"cut", "--seed", "77", "--field", "planar"}, work.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> planar = lines(readFile("outputCoherence1D.txt"));
    ASSERT_EQ(planar.size(), sinc.size());
    EXPECT_NE(planar, sinc);
    EXPECT_EQ(readFile("outputLog.txt"), plainLog + section);
    const CliResult m = runKorvu({"modes", "--seed", "77", "--modes", "2", "--field", "planar"}, work.path());
    ASSERT_EQ(m.exitCode, 0) << m.err;
    const std::string modesLog = readFile("outputLog.txt");
    const std::string modesSection = plainLog + section +
                                     "\n/********** MODES **********/\n SOLVER: dense\n MODES KEPT: 2\n"
                                     " RESIDUAL TOLERANCE: 1e-06\n LARGEST RESIDUAL: ";
    EXPECT_EQ(modesLog.substr(0, modesSection.size()), modesSection);
    EXPECT_NE(modesLog.find("\n ITERATIONS: 0\n MESH: 9 points, pixel 1 um\n"), std::string::npos);
}
