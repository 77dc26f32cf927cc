// Complete runs of the five example programs as processes in a temporary
// working directory: console, result files, parameter log.
#include <regex>

#include "ExampleRuns.h"

using namespace korvu::test;
using namespace korvu::test::examples;

namespace {

std::string logLine(const std::string& log, const std::string& label) {
    for (const std::string& l : lines(log))
        if (l.rfind(label, 0) == 0) return l;
    return "<no line " + label + ">";
}

// The beam argument of the file-beam programs, written into the work dir.
std::string writeBeam(const Program& p, const std::string& records, const std::string& name = "beam.txt") {
    if (!p.fileBeam) return "";
    writeFile(name, records);
    return name;
}

}  // namespace

class CompleteRun : public testing::TestWithParam<Program> {};

// A realistic small beam: the exact console, the shape of the result file and
// the log, and for Example05 no file at all.
TEST_P(CompleteRun, ConsoleAndFiles) {
    const Program p = GetParam();
    ScopedWorkDir dir;
    Inputs in;
    writeInputs(in);
    const std::string beam = writeBeam(p, shippedRecords(500));
    const auto before = listing(dir.path());

    const ProcessResult r = run(p, dir.path(), beam);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    if (p.length) {
        const std::regex number("\n    Transverse coherence length: ([^ \n]+) um \n\n");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.output, m, number)) << r.output;
        EXPECT_EQ(r.output, completeConsole(p, beam, m[1]));
        EXPECT_TRUE(std::regex_match(std::string(m[1]), std::regex(R"(\d+(\.\d{1,5})?)"))) << m[1];
        const double length = std::stod(m[1]);
        // |degree of coherence| <= 1 bounds the Simpson sum by its weights (44/3 for 16 points).
        EXPECT_GT(length, 0.0);
        EXPECT_LE(length, 44.0 / 3.0 * in.pixelSize + 1e-4);
        EXPECT_EQ(listing(dir.path()), before) << "Example05 writes no file";
        return;
    }
    EXPECT_EQ(r.output, completeConsole(p, beam));

    const std::vector<std::string> result = lines(readFile(resultFile(p)));
    ASSERT_EQ(result.size(), p.twoD ? 256u : 16u);
    for (std::size_t k = 0; k < result.size(); ++k) {
        const int i = p.twoD ? int(k) / 16 : int(k);
        const int j = int(k) % 16;
        std::istringstream fields(result[k]);
        std::string first, second, third;
        std::getline(fields, first, '\t');
        std::getline(fields, second, '\t');
        EXPECT_EQ(first, fmt(i - 8)) << result[k];
        if (p.twoD) {
            std::getline(fields, third, '\t');
            EXPECT_EQ(second, fmt(j - 8)) << result[k];
        }
        const std::string value = p.twoD ? third : second;
        EXPECT_TRUE(fields.eof()) << "extra field in: " << result[k];
        const double v = std::stod(value);
        EXPECT_TRUE(v >= 0.0 && v <= 1.0 + 1e-12) << result[k];
        if (!p.twoD && i == 8) {
            EXPECT_EQ(value, "1") << "a pair of coinciding points is fully coherent";
        }
    }
    EXPECT_FALSE(fileExists(p.twoD ? "outputCoherence1D.txt" : "outputCoherence2D.txt"));

    const std::string log = readFile("outputLog.txt");
    EXPECT_EQ(lines(log).size(), 44u);
    EXPECT_EQ(logLine(log, " NMC: "), p.fileBeam ? " NMC: 500" : " NMC: 2000");
    EXPECT_EQ(logLine(log, " MESH_SIZE: "), " MESH_SIZE: 16");
}

INSTANTIATE_TEST_SUITE_P(Examples, CompleteRun,
                         testing::Values(kExample01, kExample02, kExample03, kExample04, kExample05),
                         [](const auto& info) { return std::string(info.param.name); });

// Fully coherent beams (every particle on the axis, or a single particle from
// a file) make every value exactly 1, so the whole result file is known; the
// result files written before by another run are replaced, not extended, and
// arguments given to the programs without one change nothing.
struct UnitCase {
    Program program;
    std::vector<std::string> extraArgs;
    bool staleOutputs;  // leave long result files of an earlier run in the way
};

inline void PrintTo(const UnitCase& c, std::ostream* os) { *os << c.program.name; }

class UnitCoherenceRun : public testing::TestWithParam<UnitCase> {};

TEST_P(UnitCoherenceRun, WritesExactFiles) {
    const UnitCase c = GetParam();
    const Program& p = c.program;
    ScopedWorkDir dir;
    Inputs in;
    in.meshSize = 16;
    in.pixelSize = 0.5;
    in.nmc = 300;
    in.zeroWidths = true;
    writeInputs(in);
    const std::string beam = writeBeam(p, kOneParticle);
    if (c.staleOutputs) {
        std::string junk;
        for (int i = 0; i < 2000; ++i) junk += "999\t999\t0.5\n";
        writeFile("outputCoherence1D.txt", junk);
        writeFile("outputCoherence2D.txt", junk);
        writeFile("outputLog.txt", junk);
    }

    std::vector<std::string> args = c.extraArgs;
    if (p.fileBeam) args.insert(args.begin(), beam);
    const ProcessResult r = runProgram(examplePath(p.name), args, dir.path(), p.name);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    if (p.length) {
        // Simpson weights 1,4,2,...,4,2,1 over 16 points sum to 44: 44/3 * 0.5.
        EXPECT_EQ(r.output, completeConsole(p, beam, "7.33333"));
        return;
    }
    EXPECT_EQ(r.output, completeConsole(p, beam));
    if (p.twoD) {
        EXPECT_EQ(readFile("outputCoherence2D.txt"), unitCoherence2D(16, 0.5));
    } else {
        EXPECT_EQ(readFile("outputCoherence1D.txt"), unitCoherence1D(16, 0.5));
    }
    const std::string log = readFile("outputLog.txt");
    EXPECT_EQ(lines(log).size(), 44u);
    EXPECT_EQ(log.find("999"), std::string::npos);
    EXPECT_EQ(logLine(log, " NMC: "), p.fileBeam ? " NMC: 1" : " NMC: 300");
    EXPECT_EQ(logLine(log, " PIXEL_SIZE_[um]: "), " PIXEL_SIZE_[um]: 0.5");
}

INSTANTIATE_TEST_SUITE_P(
    Examples, UnitCoherenceRun,
    testing::Values(UnitCase{kExample01, {}, false}, UnitCase{kExample02, {}, true},
                    UnitCase{kExample03, {}, true}, UnitCase{kExample04, {}, false},
                    UnitCase{kExample05, {}, false}, UnitCase{kExample01, {"ignored", "--help"}, true},
                    UnitCase{kExample03, {"outputCoherence1D.txt"}, false},
                    UnitCase{kExample05, {"1", "2", "3"}, false}),
    [](const auto& info) {
        return std::string(info.param.program.name) + (info.param.extraArgs.empty() ? "" : "_WithArgs") +
               (info.param.staleOutputs ? "_OverStaleFiles" : "");
    });

// The coherence length of a fully coherent cut is the Simpson weight sum / 3
// times the pixel size, printed with six significant digits. A negative
// pixel mirrors the mesh: the same length (|pixel| times the sum).
TEST(Example05, CoherenceLengthOfFullyCoherentCut) {
    struct Case {
        int meshSize;
        double pixelSize;
        const char* printed;
    };
    const Case cases[] = {{5, 1.0, "4"}, {6, 2.0, "9.33333"}, {1, 3.0, "1"}, {2, 1.5, "1"},
                          {5, -1.0, "4"}, {6, -2.0, "9.33333"}};
    for (const Case& c : cases) {
        ScopedWorkDir dir;
        Inputs in;
        in.meshSize = c.meshSize;
        in.pixelSize = c.pixelSize;
        in.nmc = 100;
        in.zeroWidths = true;
        writeInputs(in);
        const ProcessResult r = run(kExample05, dir.path());
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.output, completeConsole(kExample05, "", c.printed)) << c.meshSize;
    }
}

// The record count of the file replaces the configured NMC, and the file name
// is used exactly as given, relative to the working directory.
TEST(FileBeam, RecordCountOverridesConfiguredNmc) {
    for (const Program& p : {kExample02, kExample04}) {
        ScopedWorkDir dir;
        Inputs in;
        in.meshSize = 4;
        in.nmc = 2000;
        writeInputs(in);
        ASSERT_EQ(std::system("mkdir beams"), 0);
        writeFile("beams/b37.txt", shippedRecords(37));
        const ProcessResult r = run(p, dir.path(), "beams/b37.txt");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output, completeConsole(p, "beams/b37.txt"));
        EXPECT_EQ(logLine(readFile("outputLog.txt"), " NMC: "), " NMC: 37") << p.name;
    }
}

// The shipped inputs hold the constructor's defaults, and Example02 runs on them
// (it reads the fixed pairs alone)
// (with the mesh cut to 16 points to keep the test short).
TEST(ShippedInputs, DefaultsAndPhaseSpaceFile) {
    const std::string inputs = std::string(KORVU_SOURCE_DIR) + "/inputs/";
    EXPECT_EQ(readFile(inputs + "__configUndulator.txt"), defaultUndulatorConfig());
    // The trailing pairs, which only korvu and Python read, after the fixed ones.
    EXPECT_EQ(readFile(inputs + "__configElectronBeam.txt"), defaultElectronBeamConfig() + "CURRENT 0.2\n");
    EXPECT_EQ(readFile(inputs + "__configObserver.txt"), defaultObserverConfig() + "PHOTON_ENERGY -1\nMESH_X 0\nMESH_Y 0\nPIXEL_X 0\nPIXEL_Y 0\n");

    ScopedWorkDir dir;
    const std::string copy = "cp '" + inputs + "'__config*.txt '" + inputs + "phaseSpace.txt' .";
    ASSERT_EQ(std::system(copy.c_str()), 0);
    ASSERT_EQ(std::system("sed -i 's/^MESH_SIZE 256$/MESH_SIZE 16/' __configObserver.txt"), 0);
    const ProcessResult r = run(kExample02, dir.path(), "phaseSpace.txt");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, completeConsole(kExample02, "phaseSpace.txt"));
    EXPECT_EQ(lines(readFile("outputCoherence1D.txt")).size(), 16u);
    EXPECT_EQ(logLine(readFile("outputLog.txt"), " NMC: "), " NMC: 10000");
}
