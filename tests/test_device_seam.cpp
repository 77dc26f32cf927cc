// The device seam of the host build: memory, copies, launches, status checks,
// and the exported NvOptimusEnablementCuda.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/Error.h"
#include "device/GpuRuntime.h"
#include "simulation/FacadeSupport.h"
#include "support/SimulationHelpers.h"
#include "support/TestSupport.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVU_TEST_HAS_ASAN 1
#endif
#endif
#ifndef KORVU_TEST_HAS_ASAN
#define KORVU_TEST_HAS_ASAN 0
#endif

namespace {

int kernelRuns = 0;

// The text of the korvu::Error that `step` throws ("" when it throws none).
template <typename Step>
std::string errorOf(Step&& step) {
    try {
        step();
    } catch (const korvu::Error& e) {
        return e.what();
    }
    return "";
}

// A stand-in kernel: marks the elements it covers.
void markElements(double* values, int count) {
    ++kernelRuns;
    for (int i = 0; i < count; ++i) values[i] = i + 0.5;
}

}  // namespace

TEST(DeviceSeam, MemoryCopiesAndSynchronisation) {
    const double host[5] = {1.5, -2.0, 3.25, 0.0, 1e300};
    double* device = nullptr;
    KORVU_RUNTIME(cudaMalloc, reinterpret_cast<void**>(&device), sizeof host);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(device) % korvu::host::kDeviceAlignment, 0u);
    KORVU_RUNTIME(cudaMemcpy, device, host, sizeof host, cudaMemcpyHostToDevice);
    double back[5] = {};
    KORVU_RUNTIME(cudaMemcpy, back, device, sizeof back, cudaMemcpyDeviceToHost);
    EXPECT_EQ(std::memcmp(back, host, sizeof host), 0);
    KORVU_RUNTIME(cudaDeviceSynchronize);
    KORVU_RUNTIME(cudaFree, device);

    void* empty = nullptr;  // a zero-byte buffer is still a freeable block
    KORVU_RUNTIME(cudaMalloc, &empty, 0);
    EXPECT_NE(empty, nullptr);
    KORVU_RUNTIME(cudaFree, empty);
}

TEST(DeviceSeam, RuntimeFailuresThrowWithOperationAndText) {
    void* p = nullptr;
    std::vector<std::size_t> impossible = {SIZE_MAX, SIZE_MAX - 32};
#if !defined(__SANITIZE_ADDRESS__) && !KORVU_TEST_HAS_ASAN
    impossible.push_back(std::size_t{1} << 62);  // refused by the allocator itself (AddressSanitizer aborts instead)
#endif
    for (std::size_t bytes : impossible) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(errorOf([&] { KORVU_RUNTIME(cudaMalloc, &p, bytes); }),
                  "GPU runtime error in cudaMalloc: out of memory");
    }
    double x = 0;
    EXPECT_EQ(errorOf([&] { KORVU_RUNTIME(cudaMemcpy, nullptr, &x, sizeof x, cudaMemcpyHostToDevice); }),
              "GPU runtime error in cudaMemcpy: invalid argument");
}

// Through the operations of Simulation a runtime failure ends the run.
TEST(DeviceSeamDeathTest, RuntimeFailuresEndARunWithOperationAndText) {
    void* p = nullptr;
    EXPECT_FATAL(korvu::facade::guarded([&] { KORVU_RUNTIME(cudaMalloc, &p, SIZE_MAX); }),
                 " GPU runtime error in cudaMalloc: out of memory\n");
    double values[2] = {};
    EXPECT_FATAL(korvu::facade::guarded([&] { KORVU_LAUNCH(markElements, korvu::LaunchShape({1, 2048}), values, 2); }),
                 " GPU runtime error in markElements: invalid configuration argument\n");
}

TEST(DeviceSeam, ValidLaunchRunsTheKernelOnce) {
    double values[4] = {};
    kernelRuns = 0;
    KORVU_LAUNCH(markElements, korvu::shapeFor(4, 256), values, 4);
    EXPECT_EQ(kernelRuns, 1);
    EXPECT_EQ(values[3], 3.5);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);

    const struct {
        int count;
        int blocks;
    } shapes[] = {{1, 1}, {256, 1}, {257, 2}, {1000000, 3907}};
    for (const auto& s : shapes) EXPECT_EQ(korvu::shapeFor(s.count, 256).blocks, s.blocks) << s.count;
}

TEST(DeviceSeam, InvalidLaunchShapeIsReportedAndNotRun) {
    const korvu::LaunchShape invalid[] = {{0, 256}, {-1, 256}, {1, 0}, {1, 1025}};
    for (const auto shape : invalid) {
        SCOPED_TRACE(testing::Message() << shape.blocks << " x " << shape.threads);
        double values[2] = {};
        kernelRuns = 0;
        EXPECT_EQ(errorOf([&] { KORVU_LAUNCH(markElements, shape, values, 2); }),
                  "GPU runtime error in markElements: invalid configuration argument");
        EXPECT_EQ(kernelRuns, 0);
    }
}

// Looked up at run time only: the program must export it although nothing in
// it refers to the symbol.
TEST(DeviceSeam, ProgramsExportNvOptimusEnablementCuda) {
    const void* symbol = dlsym(RTLD_DEFAULT, "NvOptimusEnablementCuda");
    ASSERT_NE(symbol, nullptr) << dlerror();
    std::int32_t value = 0;
    std::memcpy(&value, symbol, sizeof value);
    EXPECT_EQ(value, 1);
}
