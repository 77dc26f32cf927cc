// The result files of the coherent modes.
//   outputModes.txt: one line per kept mode k: k, occupation eta_k, cumulative
//     occupation, tab-separated;
//   outputModeProfiles.txt: one line per mesh point: its position (x for HOR,
//     y for VER, x and y for 2D, um), then the real and imaginary part of each
//     kept mode (unit norm).
// Numbers as in the other result files (%g, six significant digits).
#ifndef KORVU_IO_MODE_FILES_H
#define KORVU_IO_MODE_FILES_H

#include <string>

#include "coherence/Modes.h"

namespace korvu {

extern const char* const kModesFile;         // "outputModes.txt"
extern const char* const kModeProfilesFile;  // "outputModeProfiles.txt"

// Error("Unable to open <file>") / Error("Unable to write <file>").
void writeModes(const std::string& fileName, const CoherentModes& modes);
void writeModeProfiles(const std::string& fileName, const ModeMesh& mesh, const CoherentModes& modes);

}  // namespace korvu

#endif
