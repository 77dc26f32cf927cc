// The three configuration files of a run: __configUndulator.txt,
// __configElectronBeam.txt and __configObserver.txt.
//
// Each file is a sequence of white-space separated tokens, read as pairs of a
// label (free text, skipped) and a value, in the order of the registry of
// inputs (model/InputKeys.h). A value is one
// token that the standard formatted extraction of its type, in the classic C
// locale, must consume entirely; an integer must also fit in 32 bits. A file
// that ends early leaves the remaining numbers as they were; tokens after
// the last pair are ignored.
#ifndef KORVU_IO_CONFIG_FILES_H
#define KORVU_IO_CONFIG_FILES_H

#include <string>
#include <vector>

#include "model/Inputs.h"

namespace korvu {

extern const char* const kUndulatorConfigFile;
extern const char* const kElectronBeamConfigFile;
extern const char* const kObserverConfigFile;

// Each reads one file from `directory` ("" for the working directory) into
// `inputs`. Errors (korvu::Error): "Unable to open <file>", "Invalid value
// for <NAME> in <file>", and for the observer file, after all its values are
// read, "Invalid variable PLANE" and "Invalid variable REFERENCE POINT" (a
// word missing because the file ended is refused the same way).
void readUndulatorConfig(Inputs& inputs, const std::string& directory = "");
void readElectronBeamConfig(Inputs& inputs, const std::string& directory = "");
void readObserverConfig(Inputs& inputs, const std::string& directory = "");
// Each reads the file's fixed pairs only (the example programs' reading).
// All three, in that order, each with its trailing pairs (CURRENT after NMC,
// PHOTON_ENERGY after Y0; model/InputKeys.h): the korvu program's and
// Python's reading.
void readConfiguration(Inputs& inputs, const std::string& directory = "");

// The configuration keys in file order, as in the files (GAMMA ... Y0, each
// file's trailing keys after its fixed ones): the registry's.
const std::vector<std::string>& configKeys();

// Sets one input by its key, from its text, with the files' acceptance:
// Error("Invalid value for <KEY> in <source>") for a value that is not one
// number of the key's type; Error("Invalid variable PLANE") or
// Error("Invalid variable REFERENCE POINT") for a wrong word;
// Error("Unknown configuration key <key>") for a key that is none.
void setConfigValue(Inputs& inputs, const std::string& key, const std::string& value, const std::string& source);

}  // namespace korvu

#endif
