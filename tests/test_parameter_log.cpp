// The parameter log: exact text, both forms, overwrite, formatting, failures.
#include <locale>

#include "KORVU_Class.h"
#include "support/SimulationHelpers.h"
#include "support/TestSupport.h"

using korvu::test::quietSimulation;
using korvu::test::readFile;

namespace {

const char* const kDefaultLog =
    "/********** UNDULATOR PARAMETERS (INPUT) **********/\n"
    " GAMMA: 5831.71\n"
    " K: 1.55892\n"
    " PERIOD_NUM: 92\n"
    " PERIOD_LEN_[mm]: 21.6\n"
    " HARMONIC:7\n"
    "\n"
    "/********** ELECTRON BEAM PARAMETERS (INPUT) **********/\n"
    " SIGMAX_[um]: 130\n"
    " SIGMAXP_[urad]: 48\n"
    " SIGMAY_[um]: 6\n"
    " SIGMAYP_[um]: 5\n"
    " ENERGY_SPREAD: 0.00105\n"
    " NMC: 1000000\n"
    "\n"
    "/********** OBSERVER PARAMETERS (INPUT) **********/\n"
    " MESH_SIZE: 256\n"
    " PIXEL_SIZE_[um]: 1\n"
    " Z_[m]: 33\n"
    " LAMBDA_OBS_[nm]: 0.100492\n"
    " PLANE: VER\n"
    " REFERENCE_POINT: MID_POINT\n"
    " X0: 0\n"
    " Y0: 0\n"
    "\n"
    "/********** UNDULATOR PARAMETERS (DERIVED) **********/\n"
    " UNDULATOR_LENGTH_[m]: 1.9872\n"
    " 1st_HARMONIC_LAMBDA[nm]: 0.703441\n"
    " 1st_HARMONIC_PHOTON_ENERGY_[keV]: 1.76254\n"
    " RESONANT_LAMBDA_[nm]: 0.100492\n"
    " RESONANT_PHOTON_ENERGY_[keV]: 12.3378\n"
    " OBSERVED_PHOTON_ENERGY_[keV]: 12.3378\n"
    " DETUNING: 0\n"
    "\n"
    "/********** REDUCED PARAMETERS **********/\n"
    " SCALING_TRANSVERSE_[um]: 5.63762\n"
    " SCALING_ANGULAR_[urad]: 2.83697\n"
    " HAT_Z: 16.6063\n"
    " HAT_C: 0\n"
    " HAT_N_X: 531.735\n"
    " HAT_D_X: 286.269\n"
    " HAT_N_Y: 1.13269\n"
    " HAT_D_Y: 3.10622\n"
    " HAT_ENERGY_SPREAD: 8.49738\n";

// Line `n` (1-based) of `text`.
std::string lineOf(const std::string& text, int n) {
    std::size_t at = 0;
    for (int i = 1; i < n; ++i) at = text.find('\n', at) + 1;
    return text.substr(at, text.find('\n', at) - at);
}

}  // namespace

TEST(ParameterLog, BothFormsWriteTheDefaultsExactlyAndOverwrite) {
    korvu::test::ScopedWorkDir dir;
    auto s = quietSimulation();
    const std::string longer = std::string(kDefaultLog) + std::string(kDefaultLog);
    korvu::test::writeFile("outputLog.txt", longer);
    korvu::test::writeFile("named.log", longer);

    testing::internal::CaptureStdout();
    s->saveParameters();
    s->saveParameters("named.log");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " Saving parameters ... done\n Saving parameters ... done\n");
    EXPECT_EQ(readFile("outputLog.txt"), kDefaultLog);
    EXPECT_EQ(readFile("named.log"), kDefaultLog);
}

TEST(ParameterLog, ValuesUseDefaultStreamFormatting) {
    korvu::test::ScopedWorkDir dir;
    auto s = quietSimulation();
    s->setNmc(-12345678);
    s->setPixelSize(1.0e6);
    s->setZ(1.0e-5);
    s->setX0(-0.000123456789);
    s->setY0(123456.7);
    s->setPlane("2D");
    s->setReferencePoint("OBS_POINT");
    s->setHarmonic(-3);
    // Integers in plain decimal even under a global locale that groups digits.
    struct Grouping : std::numpunct<char> {
        std::string do_grouping() const override { return "\3"; }
    };
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Grouping));
    const auto outcome = korvu::test::runCatchingFatal([&] { s->saveParameters(); });
    std::locale::global(previous);
    ASSERT_FALSE(outcome.fatal);

    const std::string log = readFile("outputLog.txt");
    const struct {
        int line;
        const char* text;
    } expected[] = {
        {6, " HARMONIC:-3"},       {14, " NMC: -12345678"}, {18, " PIXEL_SIZE_[um]: 1e+06"},
        {19, " Z_[m]: 1e-05"},     {21, " PLANE: 2D"},      {22, " REFERENCE_POINT: OBS_POINT"},
        {23, " X0: -0.000123457"}, {24, " Y0: 123457"},
    };
    for (const auto& e : expected) EXPECT_EQ(lineOf(log, e.line), e.text) << "line " << e.line;
}

TEST(ParameterLogDeathTest, OpenAndWriteFailuresAreFatal) {
    auto s = quietSimulation();
    EXPECT_FATAL(s->saveParameters("no/such/directory/outputLog.txt"),
                 " Saving parameters ...  Unable to open no/such/directory/outputLog.txt\n");
    // /dev/full opens but refuses every byte.
    EXPECT_FATAL(s->saveParameters("/dev/full"), " Saving parameters ...  Unable to write /dev/full\n");
}
