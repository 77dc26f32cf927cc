// libFuzzer target: the phase-space file read by setNmcFromFile() and
// fillPhaseSpaceFromFile().
#include <cstddef>
#include <cstdint>

#include "FuzzHarness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static korvu::fuzz::Sandbox sandbox;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvu::fuzz::runPhaseSpaceInput(data, size);
    return 0;
}
