// Smoke test of the skeleton: the object constructs with its defaults.
#include "KORVU_Class.h"
#include "support/TestSupport.h"

TEST(Skeleton, ConstructsWithDefaults) {
    testing::internal::CaptureStdout();
    Simulation* s = new Simulation();
    EXPECT_EQ(s->undulatorLength, 1.9872);
    EXPECT_EQ(s->lambdaObs, 0.10049160175507506);
    delete s;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " Initializing KORVU ... done\n\n KORVU successfully completed!\n");
}

TEST(Skeleton, EvenHarmonicIsFatal) {
    Simulation s;
    s.setHarmonic(2);
    EXPECT_FATAL(s.computeDerivedParameters(), " Invalid harmonic number (even)\n");
}
