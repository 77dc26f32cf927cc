// outputSummary.txt: the numbers that summarise a run, one per line,
//   name: value[ unit]
// the name a lower-case word with underscores, the value as in the other
// result files (%g, six significant digits), the unit (when there is one)
// after one blank. The lines come in the order given.
#ifndef KORVU_IO_SUMMARY_FILE_H
#define KORVU_IO_SUMMARY_FILE_H

#include <string>
#include <vector>

#include "coherence/GlobalMeasures.h"

namespace korvu {

extern const char* const kSummaryFile;  // "outputSummary.txt"

struct SummaryLine {
    std::string name;
    double value;
    std::string unit;  // empty for a pure number
};

// The lines of the global measures, each measure the computation determines:
//   coherent_fraction, modes_kept, modes_holding_50_percent, _90_, _99_
//   (-1: more than modes_kept), degree_of_coherence and
//   degree_of_coherence_lower_bound (1 or 0), intensity_rms_x/_y (um),
//   mu_rms_x/_y (um), global_coherence_x/_y.
std::vector<SummaryLine> summaryLines(const GlobalMeasures& measures);

// Writes the lines; Error("Unable to open <file>") / ("Unable to write <file>").
void writeSummary(const std::string& fileName, const std::vector<SummaryLine>& lines);

}  // namespace korvu

#endif
