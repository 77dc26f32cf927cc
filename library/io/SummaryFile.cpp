#include "io/SummaryFile.h"

#include "io/TextFile.h"

namespace korvu {

const char* const kSummaryFile = "outputSummary.txt";

std::vector<SummaryLine> summaryLines(const GlobalMeasures& g) {
    std::vector<SummaryLine> lines;
    if (g.coherentFraction) lines.push_back({"coherent_fraction", *g.coherentFraction, ""});
    if (g.modesKept > 0) {
        lines.push_back({"modes_kept", static_cast<double>(g.modesKept), ""});
        const char* const names[3] = {"modes_holding_50_percent", "modes_holding_90_percent",
                                      "modes_holding_99_percent"};
        for (int s = 0; s < 3; ++s) lines.push_back({names[s], static_cast<double>(g.modesHolding[s]), ""});
    }
    if (g.degreeOfCoherence) {
        lines.push_back({"degree_of_coherence", *g.degreeOfCoherence, ""});
        lines.push_back({"degree_of_coherence_lower_bound", g.degreeIsLowerBound ? 1.0 : 0.0, ""});
    }
    const char* const axis[2] = {"x", "y"};
    for (int a = 0; a < 2; ++a)
        if (g.intensityRms[a]) lines.push_back({std::string("intensity_rms_") + axis[a], *g.intensityRms[a], "um"});
    for (int a = 0; a < 2; ++a)
        if (g.muRms[a]) lines.push_back({std::string("mu_rms_") + axis[a], *g.muRms[a], "um"});
    for (int a = 0; a < 2; ++a)
        if (g.globalCoherence[a])
            lines.push_back({std::string("global_coherence_") + axis[a], *g.globalCoherence[a], ""});
    return lines;
}

void writeSummary(const std::string& fileName, const std::vector<SummaryLine>& lines) {
    TextFile file = openTextFile(fileName);
    for (const SummaryLine& line : lines) {
        file << line.name << ": " << line.value;
        if (!line.unit.empty()) file << " " << line.unit;
        file << std::endl;
    }
    closeTextFile(file);
}

}  // namespace korvu
