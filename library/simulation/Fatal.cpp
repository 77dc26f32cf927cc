#include "simulation/Fatal.h"

#include <cstdlib>
#include <iostream>

namespace korvu {

namespace {
FatalExitHook fatalExitHook = nullptr;
}

void setFatalExitHook(FatalExitHook hook) { fatalExitHook = hook; }

void fatalError(const std::string& message) {
    std::cout << message;
    std::cout.flush();
    if (fatalExitHook != nullptr) fatalExitHook(1);
    std::exit(1);
}

}  // namespace korvu
