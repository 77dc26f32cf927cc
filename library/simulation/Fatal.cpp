/*
 * Ends the process with a message, through the installed hook if there is one.
 */
#include "simulation/Fatal.h"

#include <cstdlib>
#include <iostream>

#include "mpi/MpiRun.h"

namespace korvu {

namespace {
FatalExitHook fatalExitHook = nullptr;
}

void setFatalExitHook(FatalExitHook hook) { fatalExitHook = hook; }

void fatalError(const std::string& message) {
    // With a hook installed, even a run of several ranks skips abortRun.
    if (fatalExitHook == nullptr && mpi::size() > 1) mpi::abortRun(message, false);  // ends every rank
    std::cout << message;
    std::cout.flush();
    if (fatalExitHook != nullptr) fatalExitHook(1);
    std::exit(1);
}

}  // namespace korvu
