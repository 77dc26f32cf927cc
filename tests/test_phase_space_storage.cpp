// Host and device phase space: allocation, copy to the device, release, and
// the refusal of counts the arrays or the kernels cannot take.
#include <sys/resource.h>

#include <climits>

#include "KORVU_Class.h"
#include "support/QuietSimulation.h"
#include "support/TestSupport.h"

using korvu::test::QuietSimulation;

TEST(PhaseSpaceStorage, AllocateMoveFreePrintOneLineEachAndCopyEveryElement) {
    for (int nmc : {0, 1, 7}) {
        SCOPED_TRACE(nmc);
        QuietSimulation q;
        Simulation& s = *q;
        s.setNmc(nmc);
        testing::internal::CaptureStdout();
        s.allocatePhaseSpace();
        for (int c = 0; c < 5; ++c) {
            ASSERT_NE(s.hostPhaseSpace[c], nullptr);
            ASSERT_NE(s.devicePhaseSpace[c], nullptr);
            for (int i = 0; i < nmc; ++i) s.hostPhaseSpace[c][i] = 10.0 * c + i + 0.25;
        }
        s.movePhaseSpaceToGPU();
        // The host build's device memory is host memory, so the copy can be read back directly.
        for (int c = 0; c < 5; ++c)
            for (int i = 0; i < nmc; ++i) EXPECT_EQ(s.devicePhaseSpace[c][i], 10.0 * c + i + 0.25);
        s.freePhaseSpace();
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  " Allocating phase space memory ... done\n"
                  " Moving phase space from CPU to GPU ... done\n"
                  " Freeing allocated phase space memory ... done\n");
        for (int c = 0; c < 5; ++c) {
            EXPECT_EQ(s.hostPhaseSpace[c], nullptr);
            EXPECT_EQ(s.devicePhaseSpace[c], nullptr);
        }
    }
}

TEST(PhaseSpaceStorage, CountOutsideZeroToTwoToTheThirtiethIsRefused) {
    for (int nmc : {-1, -1000000, INT_MIN, (1 << 30) + 1, INT_MAX}) {
        SCOPED_TRACE(nmc);
        QuietSimulation q;
        q->setNmc(nmc);
        EXPECT_FATAL(q->allocatePhaseSpace(), " Allocating phase space memory ...  Invalid variable NMC\n");
    }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVU_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KORVU_TEST_ADDRESS_SANITIZER 1
#endif

// The address sanitizer reserves far more address space than the limit below.
#if !defined(KORVU_TEST_ADDRESS_SANITIZER)
// With the address space limited to 4 GiB the largest valid count (2^30
// macro-particles, 8 GiB per array) cannot be allocated: reported, not thrown.
void allocateWithin4GiB(Simulation& s) {
    const rlim_t bytes = rlim_t{4} << 30;
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
    s.allocatePhaseSpace();
}

TEST(PhaseSpaceStorage, HostMemoryExhaustionIsReported) {
    QuietSimulation q;
    q->setNmc(1 << 30);
    EXPECT_FATAL(allocateWithin4GiB(*q), " Allocating phase space memory ...  Unable to allocate phase space memory\n");
}
#endif
