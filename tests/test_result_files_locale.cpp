// The result files keep the plain number format whatever global locale the
// embedding program has chosen, like the parameter log and the readers.
#include <locale>
#include <string>

#include "KORVU_Class.h"
#include "support/SimulationHelpers.h"
#include "support/TestSupport.h"

namespace {

// Decimal comma and digit grouping, as many national locales have.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

}  // namespace

// Enabled once the result files are written in the classic locale.
TEST(ResultFilesLocale, PlainNumbersUnderAnyGlobalLocale) {
    korvu::test::ScopedWorkDir dir;
    auto s = korvu::test::quietSimulation();
    double positions[2] = {-1.5, 2.0};
    double values[2] = {0.5, 1234.5};
    double row0X[2] = {-1.5, -1.5}, row1X[2] = {2.0, 2.0};
    double row0Y[2] = {-1.5, 2.0}, row1Y[2] = {-1.5, 2.0};
    double* xRows[2] = {row0X, row1X};
    double* yRows[2] = {row0Y, row1Y};
    double values2D[4] = {0.25, 1234.5, 0.5, 1.0};
    s->setMeshSize(2);
    s->coherence1DPositions = positions;
    s->coherence1DValues = values;
    s->coherence2DX = xRows;
    s->coherence2DY = yRows;
    s->coherence2DValues = values2D;

    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    testing::internal::CaptureStdout();
    s->saveCoherence1D();
    s->saveCoherence2D();
    s->saveParameters();
    testing::internal::GetCapturedStdout();
    std::locale::global(previous);

    EXPECT_EQ(korvu::test::readFile("outputCoherence1D.txt"), "-1.5\t0.5\n2\t1234.5\n");
    EXPECT_EQ(korvu::test::readFile("outputCoherence2D.txt"),
              "-1.5\t-1.5\t0.25\n-1.5\t2\t1234.5\n2\t-1.5\t0.5\n2\t2\t1\n");
    EXPECT_NE(korvu::test::readFile("outputLog.txt").find(" PERIOD_LEN_[mm]: 21.6\n"), std::string::npos);

    s->coherence1DPositions = s->coherence1DValues = s->coherence2DValues = nullptr;
    s->coherence2DX = s->coherence2DY = nullptr;
}
