// The coherence result files: exact layout, names and failures.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "KORVU_Class.h"
#include "support/TestSupport.h"

using korvu::test::readFile;
using korvu::test::ScopedWorkDir;

namespace {

// A simulation whose result arrays are the test's own storage.
class ResultFiles : public testing::Test {
protected:
    void SetUp() override {
        s.setMeshSize(3);
        s.coherence1DPositions = positions.data();
        s.coherence1DValues = values.data();
        for (int i = 0; i < 2; ++i) {
            xRows[i] = x[i];
            yRows[i] = y[i];
        }
        s.coherence2DX = xRows;
        s.coherence2DY = yRows;
        s.coherence2DValues = values2D;
    }
    void TearDown() override {
        s.coherence1DPositions = s.coherence1DValues = s.coherence2DValues = nullptr;
        s.coherence2DX = s.coherence2DY = nullptr;
    }
    std::string save1D(const std::string& name = "") {
        testing::internal::CaptureStdout();
        if (name.empty()) s.saveCoherence1D(); else s.saveCoherence1D(name);
        return testing::internal::GetCapturedStdout();
    }

    ScopedWorkDir dir;
    Simulation s;
    std::vector<double> positions = {-128.0, 0.0, 2.5};
    std::vector<double> values = {0.5, 1.0, 1.23456789e-5};
    double x[2][2] = {{-1.0, -1.0}, {0.0, 0.0}};
    double y[2][2] = {{-1.0, 0.0}, {-1.0, 0.0}};
    double* xRows[2];
    double* yRows[2];
    double values2D[4] = {0.25, 1234567.0, std::numeric_limits<double>::quiet_NaN(), 0.999999996};
};

}  // namespace

TEST_F(ResultFiles, OneDimensionalLayoutAndNames) {
    EXPECT_EQ(save1D(), " Saving 1D coherence ... done\n");
    const std::string expected = "-128\t0.5\n0\t1\n2.5\t1.23457e-05\n";
    EXPECT_EQ(readFile("outputCoherence1D.txt"), expected);
    EXPECT_EQ(save1D("cut.txt"), " Saving 1D coherence ... done\n");
    EXPECT_EQ(readFile("cut.txt"), expected);
    // A later, shorter result replaces the file.
    s.setMeshSize(1);
    save1D();
    EXPECT_EQ(readFile("outputCoherence1D.txt"), "-128\t0.5\n");
}

TEST_F(ResultFiles, TwoDimensionalLayout) {
    s.setMeshSize(2);
    testing::internal::CaptureStdout();
    s.saveCoherence2D();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " Saving 2D coherence ... done\n");
    const std::string nan = [] {
        std::ostringstream text;
        text << std::numeric_limits<double>::quiet_NaN();
        return text.str();
    }();
    EXPECT_EQ(readFile("outputCoherence2D.txt"), "-1\t-1\t0.25\n-1\t0\t1.23457e+06\n0\t-1\t" + nan + "\n0\t0\t1\n");
    s.setMeshSize(1);
    testing::internal::CaptureStdout();
    s.saveCoherence2D();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFile("outputCoherence2D.txt"), "-1\t-1\t0.25\n");
}

TEST_F(ResultFiles, OpenAndWriteFailuresAreFatal) {
    EXPECT_FATAL(s.saveCoherence1D("missing/cut.txt"), " Saving 1D coherence ...  Unable to open missing/cut.txt\n");
    EXPECT_FATAL(s.saveCoherence1D("/dev/full"), " Saving 1D coherence ...  Unable to write /dev/full\n");
    ASSERT_EQ(::mkdir("outputCoherence1D.txt", 0755), 0);
    EXPECT_FATAL(s.saveCoherence1D(), " Saving 1D coherence ...  Unable to open outputCoherence1D.txt\n");
    s.setMeshSize(2);
    ASSERT_EQ(::mkdir("outputCoherence2D.txt", 0755), 0);
    EXPECT_FATAL(s.saveCoherence2D(), " Saving 2D coherence ...  Unable to open outputCoherence2D.txt\n");
    ASSERT_EQ(::rmdir("outputCoherence2D.txt"), 0);
    ASSERT_EQ(::symlink("/dev/full", "outputCoherence2D.txt"), 0);
    EXPECT_FATAL(s.saveCoherence2D(), " Saving 2D coherence ...  Unable to write outputCoherence2D.txt\n");
}
