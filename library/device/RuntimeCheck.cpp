#include <string>

#include "common/Error.h"
#include "device/GpuRuntime.h"

namespace korvu {

void checkRuntime(cudaError_t status, const char* operation) {
    if (status == cudaSuccess) return;
    throw Error(std::string("GPU runtime error in ") + operation + ": " + cudaGetErrorString(status));
}

}  // namespace korvu
