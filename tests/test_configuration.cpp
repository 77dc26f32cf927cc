// configure and its three file readers, driven by tables of file contents.
#include <cstdio>
#include <functional>
#include <locale>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "KORVU_Class.h"
#include "support/SimulationHelpers.h"
#include "support/TestSupport.h"

using korvu::test::defaultElectronBeamConfig;
using korvu::test::defaultObserverConfig;
using korvu::test::defaultUndulatorConfig;
using korvu::test::QuietSimulation;
using korvu::test::quietSimulation;

namespace {

const char* const kUndulator = "__configUndulator.txt";
const char* const kBeam = "__configElectronBeam.txt";
const char* const kObserver = "__configObserver.txt";
const std::string kPrefix = " Configuring KORVU ... ";

// Contents of the three files; an absent one is not written.
struct Files {
    std::optional<std::string> undulator = defaultUndulatorConfig();
    std::optional<std::string> beam = defaultElectronBeamConfig();
    std::optional<std::string> observer = defaultObserverConfig();
};

// Writes the present files into the working directory and removes the absent ones.
void writeConfigs(const Files& files) {
    const std::pair<const char*, const std::optional<std::string>*> all[] = {
        {kUndulator, &files.undulator}, {kBeam, &files.beam}, {kObserver, &files.observer}};
    for (const auto& [name, content] : all) {
        if (*content)
            korvu::test::writeFile(name, **content);
        else
            std::remove(name);
    }
}

// `text` with its line that starts with `label` + " " replaced by `line`.
std::string withLine(std::string text, const std::string& label, const std::string& line) {
    const std::size_t at = text.find(label + " ");
    if (at == std::string::npos || (at != 0 && text[at - 1] != '\n')) throw std::logic_error("no line " + label);
    const std::size_t end = text.find('\n', at);
    return text.replace(at, end - at, line);
}

// Configures a fresh object from `files` in the working directory, expecting success.
QuietSimulation configured(const Files& files) {
    writeConfigs(files);
    auto s = quietSimulation();
    testing::internal::CaptureStdout();
    s->configure();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kPrefix + "done\n");
    return s;
}

// A default object with the example observer file's LAMBDA_OBS -1, then
// `change` applied through setters, then recomputed.
QuietSimulation expectedState(const std::function<void(Simulation&)>& change) {
    auto s = quietSimulation();
    s->setLambdaObs(-1.0);
    change(*s);
    s->computeDerivedParameters();
    return s;
}

}  // namespace

TEST(Configuration, FilesThatConfigureSuccessfully) {
    const std::string U = defaultUndulatorConfig(), B = defaultElectronBeamConfig(), O = defaultObserverConfig();
    const struct {
        const char* name;
        Files files;
        std::function<void(Simulation&)> expected;
    } cases[] = {
        {"example files reproduce the defaults", Files{}, [](Simulation&) {}},
        {"labels are free single tokens",
         Files{"GAMMA: 5831.714527050142 k 1.5589204391640006 x 92 PERIOD_LEN_[mm] 21.6 7 7\n",
               "a 130.0\tb 48.0\n\nc 6.0 d 5.0 e 1.05e-3 f 1000000",
               "- 256 - 1.0 - 33.0 - -1 - VER - MID_POINT - 0 - 0"},
         [](Simulation&) {}},
        {"a label of any length is skipped",
         Files{withLine(U, "GAMMA", std::string(100000, 'G') + " 5831.714527050142"), B, O}, [](Simulation&) {}},
        {"tokens after the last pair are ignored",
         Files{defaultUndulatorConfig() + "EXTRA abc 1e6\n", defaultElectronBeamConfig() + "NMC 5\n",
               defaultObserverConfig() + "PLANE hor\n"},
         [](Simulation&) {}},
        {"every value replaced",
         Files{"GAMMA 6000.5 K 2.25 PERIOD_NUM 100 PERIOD_LEN 18 HARMONIC -3",
               "SIGMAX 10 SIGMAXP 1.5 SIGMAY 2.5 SIGMAYP 3.5 ENERGY_SPREAD 0.002 NMC +1000",
               "MESH_SIZE 64 PIXEL_SIZE 0.5 Z 40 LAMBDA_OBS 0.1 PLANE 2D REFERENCE_POINT OBS_POINT X0 -3.5 Y0 7.25"},
         [](Simulation& s) {
             s.setGamma(6000.5), s.setK(2.25), s.setPeriodNum(100), s.setPeriodLen(18), s.setHarmonic(-3);
             s.setSigmaX(10), s.setSigmaXp(1.5), s.setSigmaY(2.5), s.setSigmaYp(3.5), s.setEnergySpread(0.002);
             s.setNmc(1000), s.setMeshSize(64), s.setPixelSize(0.5), s.setZ(40), s.setLambdaObs(0.1);
             s.setPlane("2D"), s.setReferencePoint("OBS_POINT"), s.setX0(-3.5), s.setY0(7.25);
         }},
        {"PLANE HOR accepted", Files{U, B, withLine(O, "PLANE", "PLANE HOR")},
         [](Simulation& s) { s.setPlane("HOR"); }},
        {"LAMBDA_OBS 0 is kept", Files{U, B, withLine(O, "LAMBDA_OBS", "LAMBDA_OBS 0")},
         [](Simulation& s) { s.setLambdaObs(0.0); }},
        {"short undulator file keeps the remaining fields", Files{"GAMMA 6000\nK 2.0\n", B, O},
         [](Simulation& s) { s.setGamma(6000), s.setK(2.0); }},
        {"beam file ending after a label keeps the value", Files{U, withLine(B, "NMC", "NMC"), O}, [](Simulation&) {}},
        {"empty undulator and beam files keep everything", Files{"", "  \n", O}, [](Simulation&) {}},
    };
    korvu::test::ScopedWorkDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        korvu::test::expectSameParameters(*configured(c.files), *expectedState(c.expected));
    }
}

TEST(ConfigurationDeathTest, FatalFilesReportOnTheConfiguringLine) {
    const std::string U = defaultUndulatorConfig(), B = defaultElectronBeamConfig(), O = defaultObserverConfig();
    const struct {
        const char* name;
        Files files;
        std::string message;
    } cases[] = {
        {"missing undulator file", Files{std::nullopt, B, O}, " Unable to open __configUndulator.txt\n"},
        {"missing beam file", Files{U, std::nullopt, O}, " Unable to open __configElectronBeam.txt\n"},
        {"missing observer file", Files{U, B, std::nullopt}, " Unable to open __configObserver.txt\n"},
        {"observer ends before the plane", Files{U, B, "MESH_SIZE 256 PIXEL_SIZE 1 Z 33 LAMBDA_OBS -1 PLANE"},
         " Invalid variable PLANE\n"},
        {"observer ends before the reference point",
         Files{U, B, "MESH_SIZE 256 PIXEL_SIZE 1 Z 33 LAMBDA_OBS -1 PLANE HOR REFERENCE_POINT"},
         " Invalid variable REFERENCE POINT\n"},
        {"PLANE hor", Files{U, B, withLine(O, "PLANE", "PLANE hor")}, " Invalid variable PLANE\n"},
        {"PLANE 2d", Files{U, B, withLine(O, "PLANE", "PLANE 2d")}, " Invalid variable PLANE\n"},
        {"PLANE too long", Files{U, B, withLine(O, "PLANE", "PLANE VERTICAL_CUT_OF_THE_MESH")},
         " Invalid variable PLANE\n"},
        {"REFERENCE_POINT OBS", Files{U, B, withLine(O, "REFERENCE_POINT", "REFERENCE_POINT OBS")},
         " Invalid variable REFERENCE POINT\n"},
        {"REFERENCE_POINT too long",
         Files{U, B, withLine(O, "REFERENCE_POINT", "REFERENCE_POINT MID_POINT_OF_THE_PAIR_XXXXXXXXXXXX")},
         " Invalid variable REFERENCE POINT\n"},
        {"plane checked before reference point",
         Files{U, B, withLine(withLine(O, "PLANE", "PLANE X"), "REFERENCE_POINT", "REFERENCE_POINT Y")},
         " Invalid variable PLANE\n"},
        {"values read before the words are checked",
         Files{U, B, withLine(withLine(O, "PLANE", "PLANE X"), "Y0", "Y0 ?")},
         " Invalid value for Y0 in __configObserver.txt\n"},
        {"even harmonic", Files{withLine(U, "HARMONIC", "HARMONIC 8"), B, O}, " Invalid harmonic number (even)\n"},
        {"label with a blank shifts the values", Files{withLine(U, "PERIOD_LEN", "PERIOD LEN 21.6"), B, O},
         " Invalid value for PERIOD_LEN in __configUndulator.txt\n"},
    };
    korvu::test::ScopedWorkDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeConfigs(c.files);
        auto s = quietSimulation();
        EXPECT_FATAL(korvu::test::removeAtExit(dir.path()); s->configure(), kPrefix + c.message);
    }
}

// Files are read in order, so a failing later file finds the earlier values stored.
TEST(Configuration, EarlierFilesAreReadBeforeALaterOneFails) {
    korvu::test::ScopedWorkDir dir;
    writeConfigs(
        Files{withLine(defaultUndulatorConfig(), "GAMMA", "GAMMA 6000"), std::nullopt, defaultObserverConfig()});
    auto s = quietSimulation();
    const auto outcome = korvu::test::runCatchingFatal([&] { s->configure(); });
    EXPECT_TRUE(outcome.fatal);
    EXPECT_EQ(outcome.output, kPrefix + " Unable to open __configElectronBeam.txt\n");
    EXPECT_EQ(s->gamma, 6000.0);
}

// Every value position reports its own name and file for a token that is not
// wholly a number of its type.
TEST(ConfigurationDeathTest, MalformedValueNamesItsPosition) {
    const struct {
        const char* file;
        const char* name;
        const char* token;
    } cases[] = {
        {kUndulator, "GAMMA", "abc"},
        {kUndulator, "K", "1e400"},
        {kUndulator, "PERIOD_NUM", "92.0"},
        {kUndulator, "PERIOD_LEN", "1e"},
        {kUndulator, "HARMONIC", "2147483649"},
        {kBeam, "SIGMAX", "1,5"},
        {kBeam, "SIGMAXP", "0x10"},
        {kBeam, "SIGMAY", "inf"},
        {kBeam, "SIGMAYP", "nan"},
        {kBeam, "ENERGY_SPREAD", "1.05e-3x"},
        {kBeam, "NMC", "1e6"},
        {kObserver, "MESH_SIZE", "256.0"},
        {kObserver, "PIXEL_SIZE", "."},
        {kObserver, "Z", "--3"},
        {kObserver, "LAMBDA_OBS", "-"},
        {kObserver, "X0", "1.0.0"},
        {kObserver, "Y0", "+-1"},
    };
    korvu::test::ScopedWorkDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Files files;
        std::string& text = c.file == kUndulator ? *files.undulator : c.file == kBeam ? *files.beam : *files.observer;
        text = withLine(text, c.name, std::string(c.name) + " " + c.token);
        writeConfigs(files);
        auto s = quietSimulation();
        EXPECT_FATAL(korvu::test::removeAtExit(dir.path());
                     s->configure(), kPrefix + " Invalid value for " + c.name + " in " + c.file + "\n");
    }
}

// A value is accepted exactly when the classic-locale stream extraction of its
// type consumes the whole token, and then it holds what that extraction reads.
// (The exit code of a rejection is checked above.)
TEST(Configuration, ValueAcceptanceMatchesStreamExtraction) {
    const struct {
        const char* token;
        bool real;     // accepted as a real (SIGMAX position)
        bool integer;  // accepted as an integer (NMC position)
    } tokens[] = {
        {"130", true, true},
        {"+5", true, true},
        {"-0", true, true},
        {"007", true, true},
        {".5", true, false},
        {"5.", true, false},
        {"1.5E3", true, false},
        {"1e6", true, false},
        {"1e-400", true, false},
        {"4.9e-324", true, false},
        {"2147483647", true, true},
        {"-2147483648", true, true},
        {"2147483648", true, false},
        {"-2147483649", true, false},
        {"1e400", false, false},
        {"-1e400", false, false},
        {"1.7976931348623159e308", false, false},
        {"1e", false, false},
        {"1e+", false, false},
        {"inf", false, false},
        {"nan", false, false},
        {"0x10", false, false},
        {"1,5", false, false},
        {".", false, false},
        {"+", false, false},
        {"e5", false, false},
    };
    korvu::test::ScopedWorkDir dir;
    for (const auto& t : tokens) {
        SCOPED_TRACE(t.token);
        double realValue = 0;
        int intValue = 0;
        std::istringstream real(t.token), integer(t.token);
        real.imbue(std::locale::classic());
        integer.imbue(std::locale::classic());
        real >> realValue;
        integer >> intValue;
        ASSERT_EQ(!real.fail() && real.eof(), t.real) << "stream extraction of a double";
        ASSERT_EQ(!integer.fail() && integer.eof(), t.integer) << "stream extraction of an int";

        for (const char* name : {"SIGMAX", "NMC"}) {
            const bool asReal = std::string(name) == "SIGMAX";
            Files files;
            files.beam = withLine(*files.beam, name, std::string(name) + " " + t.token);
            writeConfigs(files);
            auto s = quietSimulation();
            const auto outcome = korvu::test::runCatchingFatal([&] { s->configure(); });
            if (asReal ? t.real : t.integer) {
                EXPECT_EQ(outcome.output, kPrefix + "done\n") << name;
                if (asReal)
                    EXPECT_SAME_DOUBLE(s->sigmaX, realValue, name);
                else
                    EXPECT_EQ(s->nmc, intValue);
            } else {
                EXPECT_TRUE(outcome.fatal) << name;
                EXPECT_EQ(outcome.output, kPrefix + " Invalid value for " + name + " in " + kBeam + "\n");
            }
        }
    }
}

// A program that changes the global locale still reads the files in the C locale.
TEST(Configuration, ReadsInClassicLocaleWhateverTheGlobalOne) {
    struct CommaDecimal : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    korvu::test::ScopedWorkDir dir;
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    auto s = configured(Files{});
    std::locale::global(previous);
    korvu::test::expectSameParameters(*s, *expectedState([](Simulation&) {}));
}
