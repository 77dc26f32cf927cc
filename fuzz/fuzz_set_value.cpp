// libFuzzer target: one input set from its text, as `korvu --set KEY=text`.
#include <cstddef>
#include <cstdint>

#include "FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvu::fuzz::runSetValueInput(data, size);
    return 0;
}
