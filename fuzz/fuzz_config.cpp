// libFuzzer target: the three configuration files read by configure().
#include <cstddef>
#include <cstdint>

#include "FuzzHarness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static korvu::fuzz::Sandbox sandbox;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvu::fuzz::runConfigInput(data, size);
    return 0;
}
