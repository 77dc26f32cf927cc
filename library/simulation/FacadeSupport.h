// What the operations of class Simulation share: the translation between its
// fields and the core's plain inputs, and the one place where a core error
// becomes the console message and the exit of the process.
#ifndef KORVU_SIMULATION_FACADE_SUPPORT_H
#define KORVU_SIMULATION_FACADE_SUPPORT_H

#include <string>

#include "KORVU_Class.h"
#include "common/Error.h"
#include "model/Inputs.h"
#include "model/Parameters.h"
#include "simulation/Fatal.h"

namespace korvu::facade {

// The programs' wording of a core message: every file they cannot open or
// refuse to read (a device, a FIFO) is "Unable to open <name>", without the
// reason the korvu program and Python add.
inline std::string consoleMessage(const Error& error) {
    std::string message = error.what();
    const std::string reason = " (not a regular file)";
    if (message.rfind("Unable to open ", 0) == 0 && message.size() > reason.size() &&
        message.compare(message.size() - reason.size(), reason.size(), reason) == 0)
        message.erase(message.size() - reason.size());
    return message;
}

// Runs `step`; a korvu::Error it throws ends the run with its message on the
// console line under way (a leading blank, then the end of line) and exit
// code 1.
template <typename Step>
void guarded(Step&& step) {
    try {
        step();
    } catch (const Error& error) {
        fatalError(std::string(" ") + consoleMessage(error) + "\n");
    }
}

// The same, the message keeping its line (no end of line): the console's
// form of the plane check of a cut.
template <typename Step>
void guardedKeepingLine(Step&& step) {
    try {
        step();
    } catch (const Error& error) {
        fatalError(std::string(" ") + consoleMessage(error));
    }
}

// The fields as the core's inputs (plane and reference point from their
// words; Error("Invalid variable PLANE") / ("Invalid variable REFERENCE
// POINT") for text that is neither).
Inputs inputsOf(const Simulation& s);
// The same without the two words (left at their defaults), for steps that
// do not read them.
Inputs numericInputsOf(const Simulation& s);
// Stores the inputs into the fields, the two words only when `withWords`.
void storeInputs(Simulation& s, const Inputs& inputs, bool withWords = true);
Constants constantsOf(const Simulation& s);
// The derived fields as they stand (lambdaObs is the field itself).
DerivedParameters derivedOf(const Simulation& s);
void storeDerived(Simulation& s, const DerivedParameters& d);

}  // namespace korvu::facade

#endif
