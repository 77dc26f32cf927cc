// The parameter log, outputLog.txt: every input, derived undulator quantity
// and reduced parameter of a run in five sections, in the stream's default
// number formatting (%g with six significant digits). The three input
// sections follow the registry of inputs (model/InputRegistry.h): one per
// configuration file, one line per input with its log label.
#ifndef KORVU_IO_PARAMETER_LOG_H
#define KORVU_IO_PARAMETER_LOG_H

#include <string>
#include <vector>

#include "model/Inputs.h"
#include "model/Parameters.h"

namespace korvu {

extern const char* const kParameterLogFile;  // "outputLog.txt"

// Writes the log; the observed wavelength is derived.lambdaObs. Lines in
// `extra` follow the five sections, each ended. Every line is flushed as it is
// written; Error("Unable to open <file>") or Error("Unable to write <file>")
// when the file cannot be opened or a write or the close fails.
void writeParameterLog(const std::string& fileName, const Inputs& inputs, const DerivedParameters& derived,
                       const std::vector<std::string>& extra = {});

}  // namespace korvu

#endif
