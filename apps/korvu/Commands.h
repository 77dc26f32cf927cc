// The subcommands of the korvu program on the run layer (run/Run.h). A
// subcommand is a RunRequest made from the command line: its options are
// checked first, then the three configuration files of the working
// directory are read and the --set overrides applied in order, then the run
// is validated and run, and its result written through StagedFiles (or to
// standard output). Failures are thrown (korvu::Error and others); main()
// reports them.
#ifndef KORVU_APPS_COMMANDS_H
#define KORVU_APPS_COMMANDS_H

#include <string>
#include <vector>

#include "run/RunRequest.h"
#include "scan/Scan.h"

namespace korvu::cli {

// `request` as parsed (kind, method, field, tolerance, errors, beam source,
// mode count); its inputs are read here. `settings`: KEY=VALUE, applied in
// order after the files.
//   cut:    outputCoherence1D.txt and outputLog.txt, as KORVU_Example01/02
//           write them (with --errors a third column, the standard error)
//   map:    outputCoherence2D.txt and outputLog.txt, as KORVU_Example03/04
//           write them (with --errors also outputCoherence2DErrors.txt), and
//           outputSummary.txt (the global measures, io/SummaryFile.h)
//   length: the coherence length of the cut on standard output, as
//           KORVU_Example05 prints it
//   modes:  outputModes.txt, outputModeProfiles.txt, outputSummary.txt and
//           outputLog.txt; the coherent fraction on standard output
void execute(RunRequest request, const std::vector<std::string>& settings);

// `scan` as parsed (its run request as for execute(), the key, the values,
// the resonance); the inputs are read here. Writes outputScan.txt
// (writeScanTable) when every point has run. After each finished row the
// table so far replaces outputScan.txt.partial (whole, by rename); the scan
// removes it when outputScan.txt is in place, and an interrupted or failed
// scan leaves it with the rows it finished (and outputScan.txt untouched).
constexpr const char* kScanPartialFile = "outputScan.txt.partial";
void executeScan(ScanRequest scan, const std::vector<std::string>& settings);

}  // namespace korvu::cli

#endif
