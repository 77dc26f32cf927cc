// Asks hybrid-graphics drivers to run the program on the NVIDIA GPU. The
// Linux runtime does not supply the symbol, so every program gets it from here.
#include <cstdint>

extern "C" {
__attribute__((visibility("default"))) __attribute__((used)) std::int32_t NvOptimusEnablementCuda = 1;
}
