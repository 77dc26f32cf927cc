// The fixed tree that adds the parts of a cross-spectral density.
#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "coherence/DensityOperator.h"

namespace {

using korvu::LocalPartSum;
using Complex = std::complex<double>;

// Parts whose sum depends on the order of the additions: 1e16 absorbs a 1
// added to it alone, not two 1s added first.
Complex part(int k) {
    static const double values[] = {1.0, 1e16, -1e16, 1.0, 3.0, 1.0, 1.0};
    return Complex(values[k], -values[k]);
}

TEST(PartSum, AddsByTheFixedTree) {
    struct Case {
        int parts;
        Complex expected;
    };
    const Complex p0 = part(0), p1 = part(1), p2 = part(2), p3 = part(3), p4 = part(4), p5 = part(5), p6 = part(6);
    const Case cases[] = {
        {1, p0},
        {2, p0 + p1},
        {3, (p0 + p1) + p2},
        {5, ((p0 + p1) + (p2 + p3)) + p4},
        {7, ((p0 + p1) + (p2 + p3)) + ((p4 + p5) + p6)},
    };
    for (const Case& c : cases) {
        std::vector<Complex> total(2);
        LocalPartSum().sum(c.parts, 2, [](int k, Complex* out) { out[0] = part(k), out[1] = 2.0 * part(k); },
                           total.data());
        EXPECT_EQ(total[0], c.expected) << c.parts;
        EXPECT_EQ(total[1], 2.0 * c.expected) << c.parts;
    }
    // The tree differs from the left fold here, so the test sees the order.
    EXPECT_NE(((((p0 + p1) + p2) + p3) + p4), ((p0 + p1) + (p2 + p3)) + p4);
}

}  // namespace
