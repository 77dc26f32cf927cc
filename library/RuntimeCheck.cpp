/*
 * Turns a failed GPU runtime call into a fatal error naming the operation and cause.
 */
#include "Fatal.h"
#include "GpuRuntime.h"

#include <string>

namespace korvu {

void checkRuntime(cudaError_t status, const char* operation) {
    if (status == cudaSuccess) return;
    fatalError(std::string(" GPU runtime error in ") + operation + ": " + cudaGetErrorString(status) + "\n");
}

}  // namespace korvu
