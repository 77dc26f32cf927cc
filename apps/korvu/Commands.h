// The four subcommands of the korvu program on the core (namespace korvu).
// Each reads the three configuration files of the working directory, applies
// the --set overrides in order, derives the parameters, makes the beam
// (sampled, or from a phase-space file), computes and writes its result
// files through StagedFiles. Failures are thrown (korvu::Error and others);
// main() reports them.
#ifndef KORVU_APPS_COMMANDS_H
#define KORVU_APPS_COMMANDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "field/FieldModel.h"

namespace korvu::cli {

struct RunOptions {
    std::vector<std::string> settings;  // KEY=VALUE, applied in order
    std::string beamFile;               // a phase-space file; empty: the sampled beam
    std::optional<std::uint32_t> seed;  // the calendar second to seed as; none: the clock
    int modes = 10;                     // modes kept (modes)
    bool quadrature = false;            // --method quadrature: the Gaussian beam's exact average
    double tolerance = 1e-6;            // of the quadrature: absolute in |mu|, relative in the intensities
    bool errors = false;                // --errors: standard errors of the Monte Carlo values
    std::string field = "sinc";           // --field: the far field of one macro-particle (field/FieldModel.h)
};

// outputCoherence1D.txt and outputLog.txt, as KORVU_Example01/02 write them
// (with --errors a third column, the standard error of each value).
void runCut(const RunOptions& options);
// outputCoherence2D.txt and outputLog.txt, as KORVU_Example03/04 write them
// (with --errors also outputCoherence2DErrors.txt in the map's layout).
void runMap(const RunOptions& options);
// The coherence length of the cut on standard output, as KORVU_Example05 prints it.
void runLength(const RunOptions& options);
// outputModes.txt, outputModeProfiles.txt and outputLog.txt; the coherent
// fraction on standard output.
void runModes(const RunOptions& options);

// The text appended to a core message about the plane of cut and length.
extern const char* const kCutPlaneHint;

}  // namespace korvu::cli

#endif
