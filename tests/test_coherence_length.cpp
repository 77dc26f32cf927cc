// Transverse coherence length: the weighted sum of squared values.
#include <string>
#include <vector>

#include "KORVU_Class.h"
#include "support/TestSupport.h"

namespace {

struct LengthCase {
    std::vector<double> values;
    double pixelSize;
    double expected;  // written out from the weights 1, 4, 2, 4, ..., 1
};

}  // namespace

TEST(CoherenceLength, SimpsonTypeWeightsByParity) {
    const LengthCase cases[] = {
        {{0.5}, 3.0, 0.25 / 3.0 * 3.0},                                   // single end point
        {{1.0, 0.5}, 1.0, 1.0 / 3.0 + 0.25 / 3.0},                        // two end points
        {{1, 1, 1, 1, 1}, 2.0, 4.0 * 2.0},                                // 1 4 2 4 1
        {{1, 1, 1, 1, 1, 1}, 1.0, 14.0 / 3.0},                            // 1 4 2 4 2 1
        {{-1, 0.5, -0.5, 1, 0.25, 0}, 1.5, (1 + 4 * 0.25 + 2 * 0.25 + 4 * 1 + 2 * 0.0625) / 3.0 * 1.5},
        {{0, 0, 1, 0, 0, 0, 0}, 1.0, 2.0 / 3.0},                          // even interior index
        {{0, 0, 0, 1, 0, 0, 0}, 1.0, 4.0 / 3.0},                          // odd interior index
        {{0, 0, 0, 0, 0, 0, 1}, 1.0, 1.0 / 3.0},                          // last point
    };
    for (const LengthCase& c : cases) {
        Simulation s;
        s.setMeshSize(static_cast<int>(c.values.size()));
        s.setPixelSize(c.pixelSize);
        std::vector<double> values = c.values;
        s.coherence1DValues = values.data();
        testing::internal::CaptureStdout();
        s.transverseCoherenceLength();
        const double first = s.getCoherenceLength();
        s.transverseCoherenceLength();
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  " Computing transverse coherence length ... done\n"
                  " Computing transverse coherence length ... done\n");
        EXPECT_NEAR(first, c.expected, 1e-14) << c.values.size();
        EXPECT_EQ(s.getCoherenceLength(), first);
        s.coherence1DValues = nullptr;
    }
}

TEST(CoherenceLength, SquareThenDivideByThreeBeforeTheWeight) {
    // For this v, v*v/3.0 differs in the last bit from v*(v/3.0) and from
    // v*v*(1.0/3.0); the weight 4 is a power of two and exact.
    const double v = 7.0 / 199.0;
    std::vector<double> values = {0.0, v, 0.0};
    Simulation s;
    s.setMeshSize(3);
    s.setPixelSize(1.0);
    s.coherence1DValues = values.data();
    testing::internal::CaptureStdout();
    s.transverseCoherenceLength();
    testing::internal::GetCapturedStdout();
    const double square = v * v;
    ASSERT_NE(square / 3.0, v * (v / 3.0));
    EXPECT_EQ(s.getCoherenceLength(), square / 3.0 * 4.0);
    s.coherence1DValues = nullptr;
}
