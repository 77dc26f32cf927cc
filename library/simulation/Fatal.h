// The system's one way to fail: a short message on standard output, a flush,
// and the normal process exit with code 1 (no destructor of the simulation
// object runs, nothing is released, files already written stay as they are).
#ifndef KORVU_SIMULATION_FATAL_H
#define KORVU_SIMULATION_FATAL_H

#include <string>

namespace korvu {

// Writes `message` exactly as given (callers add the end of line where the
// convention asks for one) and exits with code 1.
[[noreturn]] void fatalError(const std::string& message);

// The hook through which fatalError leaves the process. The default is
// std::exit. A harness (fuzzing, for instance) may install one that unwinds
// instead; it must not return.
using FatalExitHook = void (*)(int exitCode);
void setFatalExitHook(FatalExitHook hook);

}  // namespace korvu

#endif
