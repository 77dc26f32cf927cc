// Scans: the ranges, the point requests (the photon energy over K against
// the closed form of the resonance), each row against a run of its own (the
// mesh chosen at every point too), the slit scan against mode computations
// of the smaller mesh and its limits along the mesh's own axis, the points'
// warnings against those of runs of their own, and korvu scan as a process:
// its file, its warnings against korvu modes', its exact refusals (exit 1,
// no file) and an interrupted scan's staged rows.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "ExampleRuns.h"
#include "common/Error.h"
#include "io/ConfigFiles.h"
#include "run/Run.h"
#include "scan/Scan.h"

using namespace korvu::test;
using namespace korvu::test::examples;

namespace {

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const korvu::Error& e) {
        return e.what();
    }
    return "";
}

korvu::RunRequest quadratureCut(int meshSize) {
    korvu::RunRequest request;
    request.kind = korvu::RunKind::Cut;
    request.method = korvu::RunMethod::Quadrature;
    request.inputs.observer.meshSize = meshSize;
    request.inputs.observer.pixelSize = 4.0;
    return request;
}

korvu::RunRequest seededModes(int meshSize, int nmc) {
    korvu::RunRequest request;
    request.kind = korvu::RunKind::Modes;
    request.beam = korvu::BeamSource::fromSeed(1700000000);
    request.inputs.beam.nmc = nmc;
    request.inputs.observer.meshSize = meshSize;
    request.inputs.observer.pixelSize = 2.0;
    request.modes = 2;
    return request;
}

// korvu run as a process in `dir`: exit code, standard error.
struct Outcome {
    int exitCode;
    std::string err;
};
Outcome runKorvu(const std::string& dir, const std::string& args) {
    const std::string err = dir + "/stderr.txt";
    const int status = std::system(("cd '" + dir + "' && " + KORVU_APPS_DIR + "/korvu " + args + " > /dev/null 2> '" +
                                    err + "'")
                                       .c_str());
    Outcome o{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(err)};
    std::remove(err.c_str());
    return o;
}

}  // namespace

TEST(ScanRange, EvenValuesBothEndsIncludedAndRefusals) {
    struct Case {
        double from, to;
        int points;
        std::vector<double> values;
        std::string error;
    };
    const Case cases[] = {
        {0.0, 1.0, 5, {0.0, 0.25, 0.5, 0.75, 1.0}, ""},
        {1.0, 3.0, 1, {1.0}, ""},
        {2.0, 2.0, 3, {2.0, 2.0, 2.0}, ""},
        {-1.0, 1.0, 3, {-1.0, 0.0, 1.0}, ""},
        {3.0, 1.0, 4, {}, "Invalid scan range (from 3 to 1 is reversed)"},
        {1.0, 3.0, 0, {}, "Invalid scan range (no points: --points must be at least 1)"},
        {0.0, INFINITY, 3, {}, "Invalid scan range (the ends must be finite)"},
    };
    for (const Case& c : cases) {
        if (c.error.empty()) {
            EXPECT_EQ(korvu::scanRange(c.from, c.to, c.points), c.values);
        } else {
            EXPECT_EQ(errorOf([&] { korvu::scanRange(c.from, c.to, c.points); }), c.error);
        }
    }
    EXPECT_EQ(korvu::scanValueList("1.5, 2,3e1"), (std::vector<double>{1.5, 2.0, 30.0}));
    EXPECT_EQ(errorOf([] { korvu::scanValueList("1,,2"); }), "Invalid scan value ''");
    EXPECT_EQ(errorOf([] { korvu::scanValueList(" "); }), "Invalid scan values (none given)");
}

// Over K the observed wavelength is the inputs' (the resonance of their K),
// or with the resonance followed lambda_u / (2 h gamma^2) (1 + K^2 / 2).
TEST(ScanPoints, PhotonEnergyOverK) {
    korvu::ScanRequest scan;
    scan.run = quadratureCut(9);
    scan.over = "K";
    const korvu::UndulatorInputs& u = scan.run.inputs.undulator;
    const auto resonance = [&](double K) {
        return u.periodLen * 1e6 / (2.0 * u.harmonic * u.gamma * u.gamma) * (1.0 + K * K / 2.0);
    };
    for (bool follow : {false, true}) {
        scan.followResonance = follow;
        for (double K : {0.8, 1.2, 2.0}) {
            const korvu::RunRequest point = korvu::scanPointRequest(scan, K);
            EXPECT_EQ(point.inputs.undulator.K, K);
            EXPECT_NEAR(korvu::deriveParameters(point.inputs).lambdaObs, resonance(follow ? K : u.K),
                        1e-13 * resonance(K));
        }
    }
    // Inputs observed at a given photon energy: without following it stays
    // (its wavelength), following the resonance replaces it.
    korvu::setConfigValue(scan.run.inputs, "PHOTON_ENERGY", "12000", "test");
    const double given = korvu::deriveParameters(scan.run.inputs).lambdaObs;
    ASSERT_NEAR(given, 1.2398419843320026e3 / 12000.0, 1e-9);  // hc of the constants, 1239.84 eV nm
    for (bool follow : {false, true}) {
        scan.followResonance = follow;
        const korvu::RunRequest point = korvu::scanPointRequest(scan, 2.0);
        EXPECT_NEAR(korvu::deriveParameters(point.inputs).lambdaObs, follow ? resonance(2.0) : given,
                    1e-13 * given);
    }
}

// Every row is the run of its point: the coherence length of a quadrature
// cut as the length computation gives it, over Z and HARMONIC.
TEST(ScanRows, EachPointIsItsOwnRun) {
    for (const char* key : {"Z", "HARMONIC"}) {
        korvu::ScanRequest scan;
        scan.run = quadratureCut(17);
        scan.over = key;
        scan.values = std::string(key) == "Z" ? std::vector<double>{20.0, 45.0} : std::vector<double>{1.0, 5.0};
        int rowsSeen = 0;
        const korvu::ScanTable table = korvu::runScan(scan, {}, [&](const korvu::ScanTable& t) {
            EXPECT_EQ(t.rows.size(), static_cast<std::size_t>(++rowsSeen));
        });
        ASSERT_EQ(table.rows.size(), 2u);
        EXPECT_EQ(table.names, (std::vector<std::string>{key, "lambda_obs_nm", "coherence_length_um", "mu_mean",
                                                          "mu_min", "flux_density_centre"}));
        for (std::size_t k = 0; k < 2; ++k) {
            korvu::RunRequest alone = scan.run;
            alone.kind = korvu::RunKind::Length;
            korvu::setConfigValue(alone.inputs, key, std::to_string(static_cast<int>(scan.values[k])), "test");
            EXPECT_EQ(table.rows[k][0], scan.values[k]);
            const korvu::RunResult point = korvu::run(alone);
            EXPECT_EQ(table.rows[k][2], point.length) << key << " " << k;
            EXPECT_EQ(table.rows[k][5], point.absolute.fluxDensityCentre) << key << " " << k;
        }
    }
}

// A slit of half-width m pixels on a mesh of n points holds the 2m + 1
// points of a mode mesh of that size: its eta0 is that computation's
// coherent fraction and its flux and coherent flux those of that computation
// (the same pixels, the same beam); the whole mesh is the mode computation
// itself.
TEST(SlitScan, RestrictedDensityAgainstTheSmallerMesh) {
    korvu::ScanRequest scan;
    scan.run = seededModes(32, 3000);
    scan.over = korvu::kSlitKey;
    scan.values = {0.0, 6.0, 20.0, 32.0};
    const korvu::ScanTable table = korvu::runScan(scan);
    ASSERT_EQ(table.rows.size(), 4u);
    EXPECT_EQ(table.rows[0][1], 1.0);  // one point: fully coherent
    EXPECT_EQ(table.rows[0][3], 1.0);
    EXPECT_EQ(table.rows[0][5], 1.0);
    for (int k : {1, 2}) {
        const int m = static_cast<int>(scan.values[static_cast<std::size_t>(k)] / 2.0);
        korvu::RunRequest smaller = scan.run;
        smaller.inputs.observer.meshSize = 2 * m + 1;
        const korvu::RunResult modes = korvu::run(smaller);
        EXPECT_EQ(table.rows[static_cast<std::size_t>(k)][1], 2 * m + 1);
        EXPECT_NEAR(table.rows[static_cast<std::size_t>(k)][3], modes.modes.coherentFraction(), 1e-12);
        EXPECT_NEAR(table.rows[static_cast<std::size_t>(k)][6], *modes.absolute.flux, 1e-12 * *modes.absolute.flux);
        EXPECT_NEAR(table.rows[static_cast<std::size_t>(k)][7], *modes.absolute.coherentFlux,
                    1e-12 * *modes.absolute.coherentFlux);
        EXPECT_GT(table.rows[static_cast<std::size_t>(k)][2], 0.0);
        EXPECT_LT(table.rows[static_cast<std::size_t>(k)][2], 1.0);
    }
    const korvu::RunResult whole = korvu::run(scan.run);
    EXPECT_EQ(table.rows[3][1], 32.0);
    EXPECT_EQ(table.rows[3][2], 1.0);
    EXPECT_NEAR(table.rows[3][3], whole.modes.coherentFraction(), 1e-12);
    EXPECT_NEAR(table.rows[3][6], *whole.absolute.flux, 1e-12 * *whole.absolute.flux);
    EXPECT_NEAR(table.rows[3][7], *whole.absolute.coherentFlux, 1e-12 * *whole.absolute.coherentFlux);
    // Tr(W^2) / (Tr W)^2 is at least eta0^2 + eta1^2 and at most 1.
    for (const std::vector<double>& row : table.rows) {
        EXPECT_GE(row[5], row[3] * row[3] + row[4] * row[4] - 1e-12);
        EXPECT_LE(row[5], 1.0 + 1e-12);
    }
}

// A slit's limit is the reach of the mesh along its own axis (MESH_Y,
// PIXEL_Y of a VER line: 4 points of 3 um on either side), whatever
// MESH_SIZE and PIXEL_SIZE say; the widest slit holds the whole mesh.
TEST(SlitScan, LimitsAlongTheMeshOfItsAxis) {
    korvu::ScanRequest scan;
    scan.run = seededModes(32, 1000);
    scan.run.inputs.observer.meshY = 9;
    scan.run.inputs.observer.pixelY = 3.0;
    scan.over = korvu::kSlitKey;
    scan.values = {13.0};
    EXPECT_EQ(errorOf([&] { korvu::validateScan(scan); }),
              "Invalid slit half-width 13 um (the mesh reaches 12 um from its centre)");
    scan.values = {3.0, 12.0};
    const korvu::ScanTable table = korvu::runScan(scan);
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[0][1], 3.0);  // the points of 0 and +-3 um
    EXPECT_EQ(table.rows[1][1], 9.0);
    EXPECT_EQ(table.rows[1][2], 1.0);
}

// The lines of a scan's warnings: the points counted from 1, consecutive
// ones as a range, with their values.
TEST(ScanWarnings, LinesNameThePointsAndTheirValues) {
    korvu::ScanRequest scan;
    scan.over = "Z";
    scan.values = {20.0, 25.0, 30.0, 40.5, 45.0};
    korvu::ScanTable table;
    table.warnings = {{"first", {2}}, {"second", {0, 1, 2, 4}}, {"third", {1, 3}}};
    EXPECT_EQ(korvu::scanWarningLines(scan, table),
              (std::vector<std::string>{"scan point 3 of 5 (Z = 30): first",
                                        "scan points 1-3, 5 of 5 (Z = 20, 25, 30, 45): second",
                                        "scan points 2, 4 of 5 (Z = 25, 40.5): third"}));
}

// A scan of modes carries the warnings of its points' runs (each as a run of
// its own gives them), a text repeated over points once: over NMC the
// Gaussian footprint and so the mesh's warning are the same at every point,
// over Z each point has its own.
TEST(ScanWarnings, ModesScanCarriesItsPointsWarnings) {
    struct Case {
        const char* key;
        std::vector<double> values;
        std::vector<std::vector<std::size_t>> points;  // of each distinct warning
    };
    const Case cases[] = {{"NMC", {500.0, 800.0}, {{0, 1}}}, {"Z", {20.0, 40.0}, {{0}, {1}}}};
    for (const Case& c : cases) {
        korvu::ScanRequest scan;
        scan.run = seededModes(16, 500);
        scan.run.inputs.observer.plane = korvu::Plane::Horizontal;
        scan.run.inputs.observer.pixelSize = 1.0;  // resolves the coherence width at 20 m
        scan.over = c.key;
        scan.values = c.values;
        const korvu::ScanTable table = korvu::runScan(scan);
        ASSERT_EQ(table.warnings.size(), c.points.size()) << c.key;
        for (std::size_t w = 0; w < c.points.size(); ++w) {
            EXPECT_EQ(table.warnings[w].points, c.points[w]) << c.key;
            const korvu::RunResult alone = korvu::run(korvu::scanPointRequest(scan, c.values[c.points[w][0]]));
            ASSERT_EQ(alone.meshWarnings.size(), 1u) << c.key;
            EXPECT_EQ(table.warnings[w].text, alone.meshWarnings[0]) << c.key;
        }
    }
    // A scan of cuts has none.
    korvu::ScanRequest cuts;
    cuts.run = quadratureCut(9);
    cuts.over = "Z";
    cuts.values = {20.0, 40.0};
    EXPECT_TRUE(korvu::runScan(cuts).warnings.empty());
}

// --mesh auto in a scan of modes chooses the mesh of every point as a run of
// its own does: the beam is wider at 40 m than at 20 m, so is the mesh.
TEST(ScanRows, MeshChosenAtEveryPoint) {
    korvu::ScanRequest scan;
    scan.run = seededModes(16, 1000);
    korvu::setConfigValue(scan.run.inputs, "SIGMAX", "6", "test");
    korvu::setConfigValue(scan.run.inputs, "SIGMAXP", "5", "test");
    scan.run.mesh = korvu::RunRequest::Mesh::Auto;
    scan.run.tolerance = 1e-2;
    scan.over = "Z";
    scan.values = {20.0, 40.0};
    scan.keepResults = true;
    const korvu::ScanTable table = korvu::runScan(scan);
    ASSERT_EQ(table.results.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        const korvu::RunResult alone = korvu::run(korvu::scanPointRequest(scan, scan.values[k]));
        EXPECT_EQ(table.results[k].inputs.observer.meshY, alone.inputs.observer.meshY);
        EXPECT_EQ(table.results[k].inputs.observer.pixelY, alone.inputs.observer.pixelY);
        EXPECT_EQ(table.rows[k][2], alone.modes.coherentFraction());
        EXPECT_TRUE(alone.meshWarnings.empty());
    }
    const double reach[2] = {table.results[0].inputs.observer.meshY * table.results[0].inputs.observer.pixelY,
                             table.results[1].inputs.observer.meshY * table.results[1].inputs.observer.pixelY};
    EXPECT_GT(reach[1], 1.5 * reach[0]);
    EXPECT_TRUE(table.warnings.empty());
}

// korvu scan --of modes gives each warning of its points once on standard
// error, with the points, as korvu modes gives it for one.
TEST(ScanCli, ModesScanWarnsOncePerText) {
    ScopedWorkDir work;
    Inputs in;
    in.plane = "HOR";
    in.nmc = 500;
    writeInputs(in);
    const Outcome modes = runKorvu(work.path(), "modes --modes 2 --seed 1");
    ASSERT_EQ(modes.exitCode, 0) << modes.err;
    const std::string prefix = "korvu: warning: ";
    ASSERT_EQ(modes.err.rfind(prefix, 0), 0u) << modes.err;
    const std::string text = modes.err.substr(prefix.size());
    ASSERT_EQ(lines(text).size(), 1u) << modes.err;
    const Outcome scan = runKorvu(work.path(), "scan --over NMC --values 500,700 --of modes --modes 2 --seed 1");
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_EQ(scan.err, prefix + "scan points 1-2 of 2 (NMC = 500, 700): " + text);
    // A point that fails: the warnings of the points before it, then its message.
    const Outcome failed = runKorvu(work.path(), "scan --over MESH_SIZE --values 16,2 --of modes --modes 3 --seed 1");
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.err, prefix + "scan point 1 of 2 (MESH_SIZE = 16): " + text +
                              "korvu: Invalid variable MODES (the mode mesh has 2 points: at most 2 modes)\n");
    EXPECT_EQ(lines(readFile("outputScan.txt.partial")).size(), 2u);
}

TEST(ScanCli, FileAndRefusals) {
    ScopedWorkDir work;
    writeInputs(Inputs{});
    const Outcome ok = runKorvu(work.path(), "scan --over Z --from 20 --to 40 --points 3 --method quadrature");
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    const std::vector<std::string> file = lines(readFile("outputScan.txt"));
    ASSERT_EQ(file.size(), 4u);
    EXPECT_EQ(file[0], "Z\tlambda_obs_nm\tcoherence_length_um\tmu_mean\tmu_min\tflux_density_centre");
    EXPECT_EQ(file[2].substr(0, 3), "30\t");
    EXPECT_FALSE(fileExists("outputScan.txt.partial"));
    std::remove("outputScan.txt");

    struct Case {
        std::string args, err;
    };
    const Case cases[] = {
        {"scan --over FOO --values 1", "korvu: Unknown scan key FOO (a configuration key or SLIT)\n"},
        {"scan --over Z --from 3 --to 1 --points 4", "korvu: Invalid scan range (from 3 to 1 is reversed)\n"},
        {"scan --over Z --from 1 --to 3 --points 0",
         "korvu: Invalid scan range (no points: --points must be at least 1)\n"},
        {"scan --over Z --values ''", "korvu: Invalid scan values (none given)\n"},
        {"scan --over Z --values 1,x", "korvu: Invalid scan value 'x'\n"},
        {"scan --over Z", "korvu: A scan needs --values, or --from, --to and --points\n"},
        {"scan --over Z --values 1 --follow-resonance", "korvu: --follow-resonance needs --over K\n"},
        {"scan --over SLIT --values 1", "korvu: A scan over SLIT is a mode computation (--of modes)\n"},
        {"scan --over SLIT --of modes --values 4,9", "korvu: Invalid slit half-width 9 um (the mesh reaches 8 um from "
                                                     "its centre)\n"},
        {"scan --over SLIT --of modes --values 1 --set PLANE=2D --set MESH_SIZE=33",
         "korvu: Invalid variable MESH_SIZE (a slit scan forms W of the whole mode mesh: at most 1024 points)\n"},
        {"scan --over SLIT --of modes --values 1 --set MESH_Y=1025",
         "korvu: Invalid variable MESH_Y (a slit scan forms W of the whole mode mesh: at most 1024 points)\n"},
        {"scan --over SLIT --of modes --values 5 --set MESH_Y=9",
         "korvu: Invalid slit half-width 5 um (the mesh reaches 4 um from its centre)\n"},
        {"scan --over SLIT --of modes --values 5 --set PLANE=2D --set MESH_Y=9",
         "korvu: Invalid slit half-width 5 um (the mesh reaches 4 um from its centre along y)\n"},
        {"scan --over SLIT --of modes --values 1 --mesh auto",
         "korvu: --mesh auto chooses the mesh of every mode computation; a slit scan cuts its apertures from one W "
         "of the inputs' mesh\n"},
        {"scan --over PIXEL_Y --of modes --values 1 --mesh auto",
         "korvu: --mesh auto chooses the mesh at every point; a scan over PIXEL_Y needs the inputs' mesh\n"},
        {"scan --over Z --values 30 --mesh auto",
         "korvu: --mesh auto chooses the mesh of the modes; cut, map and length take the inputs' mesh\n"},
        {"scan --over HARMONIC --values 3,2.5", "korvu: Invalid value for HARMONIC in the scan\n"},
        {"scan --over HARMONIC --values 3,4 --method quadrature", "korvu: Invalid harmonic number (even)\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = runKorvu(work.path(), c.args);
        EXPECT_EQ(o.exitCode, 1) << c.args;
        EXPECT_EQ(o.err, c.err) << c.args;
        EXPECT_FALSE(fileExists("outputScan.txt")) << c.args;
        EXPECT_FALSE(fileExists("outputScan.txt.partial")) << c.args;
    }
}

// Interrupted once its first rows are staged: they stay, whole lines, in
// outputScan.txt.partial, and no outputScan.txt appears.
TEST(ScanCli, InterruptedScanKeepsItsFinishedRows) {
    ScopedWorkDir work;
    writeInputs(Inputs{});
    const std::string program = std::string(KORVU_APPS_DIR) + "/korvu";
    std::cout.flush();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
        execl(program.c_str(), "korvu", "scan", "--over", "Z", "--from", "20", "--to", "40", "--points", "1000000",
              "--method", "quadrature", static_cast<char*>(nullptr));
        _exit(127);
    }
    while (lines(fileExists("outputScan.txt.partial") ? readFile("outputScan.txt.partial") : "").size() < 3)
        usleep(10000);
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(fileExists("outputScan.txt"));
    const std::vector<std::string> rows = lines(readFile("outputScan.txt.partial"));
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0], "Z\tlambda_obs_nm\tcoherence_length_um\tmu_mean\tmu_min\tflux_density_centre");
    EXPECT_EQ(rows[1].substr(0, 3), "20\t");
    for (std::size_t k = 1; k < rows.size(); ++k) EXPECT_EQ(std::count(rows[k].begin(), rows[k].end(), '\t'), 5);
}
