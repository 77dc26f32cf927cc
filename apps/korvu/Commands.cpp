/*
 * Carries out a parsed request from reading the configuration to placing the results. Options are
 * checked before the configuration is read, and the whole request again once the overrides are in;
 * warnings come next, then the computation under a progress display. Results go through
 * StagedFiles sets that appear together, and numbers for standard output follow only after the
 * files are committed. A scan also rewrites a partial table as its rows finish. Over several
 * processes each rank runs this code, but only rank 0 stages files and prints warnings.
 */
#include "Commands.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>

#include "ProgressDisplay.h"
#include "StagedFiles.h"
#include "common/Error.h"
#include "io/ConfigFiles.h"
#include "io/ModeFiles.h"
#include "io/ParameterLog.h"
#include "io/ResultFiles.h"
#include "io/SummaryFile.h"
#include "mpi/MpiRun.h"
#include "run/AbsoluteFlux.h"
#include "run/Run.h"

namespace korvu::cli {

namespace {

const char* const kErrorsFile2D = "outputCoherence2DErrors.txt";

// The configuration files, then the overrides (each already KEY=VALUE).
void configure(Inputs& inputs, const std::vector<std::string>& settings) {
    // The files come first so that the overrides win; of two overrides of one key the later is
    // applied last.
    readConfiguration(inputs);
    for (const std::string& setting : settings) {
        // Only the first '=' separates, so "A=B=C" sets A to "B=C". Without any '=' the whole text
        // is the key and the value is empty.
        const std::string::size_type eq = setting.find('=');
        setConfigValue(inputs, setting.substr(0, eq), eq == std::string::npos ? "" : setting.substr(eq + 1),
                       "--set");
    }
}

void stageLog(StagedFiles& files, const RunResult& r) {
    // Capturing by reference is enough here and in the other writers, since stage() calls the
    // writer before it returns.
    files.stage(kParameterLogFile,
                [&](const std::string& path) { writeParameterLog(path, r.inputs, r.derived, r.logSections); });
}

// outputSummary.txt of a map or modes run: the global measures (further
// numbers of a run are further lines of the list).
void stageSummary(StagedFiles& files, const RunResult& r) {
    std::vector<SummaryLine> lines = summaryLines(r.measures);
    for (const SummaryLine& line : meshSummaryLines(r)) lines.push_back(line);
    for (const FluxLine& f : fluxLines(r.absolute)) lines.push_back({f.name, f.value, f.unit});
    if (r.kind == RunKind::Modes) {
        double largest = 0.0;
        // Starts from 0, so a run without residuals reports 0.
        for (double residual : r.modes.residuals) largest = std::max(largest, residual);
        lines.push_back({"largest_residual", largest, "lambda_0"});
        lines.push_back({"solver_iterations", static_cast<double>(r.modes.iterations), ""});
    }
    files.stage(kSummaryFile, [lines](const std::string& path) { writeSummary(path, lines); });
}

void writeCut(const RunResult& cut) {
    StagedFiles files;
    files.stage(kCoherence1DFile, [&](const std::string& path) {
        std::function<double(int)> error;
        // Left empty when the run has no errors; the file then has no third column.
        if (cut.errors) error = [&](int i) { return cut.errors->mu[static_cast<std::size_t>(i)]; };
        writeCoherence1D(
            path, cut.mesh.size, [&](int i) { return cut.positions[static_cast<std::size_t>(i)]; },
            [&](int i) { return cut.sums.mu[static_cast<std::size_t>(i)]; }, error);
    });
    stageLog(files, cut);
    files.commit();
}

void writeMap(const RunResult& map) {
    // Values are stored row by row with nc per row: for nc = 5, point (2, 3) is element 2 * 5 + 3
    // = 13. The cast to size_t comes before the multiplication, so large meshes do not overflow
    // int.
    const int n = map.mesh.size, nc = map.sums.columns;
    const auto x = [&](int i, int) { return map.positions[static_cast<std::size_t>(i)]; };
    const auto y = [&](int, int j) { return map.columnPositions[static_cast<std::size_t>(j)]; };
    StagedFiles files;
    files.stage(kCoherence2DFile, [&](const std::string& path) {
        writeCoherence2D(path, n, nc, x, y,
                         [&](int i, int j) { return map.sums.mu[static_cast<std::size_t>(i) * nc + j]; });
    });
    if (map.errors)
        files.stage(kErrorsFile2D, [&](const std::string& path) {
            writeCoherence2D(path, n, nc, x, y,
                             [&](int i, int j) { return map.errors->mu[static_cast<std::size_t>(i) * nc + j]; });
        });
    stageSummary(files, map);
    stageLog(files, map);
    files.commit();
}

// Standard output carries results: a failure to write them is an error.
void flushResults() {
    // Output may still sit in the buffer, so the stream state tells of a failed write only after
    // the flush.
    std::cout.flush();
    if (!std::cout) throw Error("Unable to write standard output");
}

// The absolute numbers of a map or the modes (run/AbsoluteFlux.h).
void printFlux(const AbsoluteFlux& a) {
    std::cout << "flux density at the centre: " << a.fluxDensityCentre << " ph/s/0.1%bw/mm^2" << std::endl;
    // The two fluxes are optional and each is left out when the run has no value for it; the
    // density is printed regardless.
    if (a.flux) std::cout << "flux: " << *a.flux << " ph/s/0.1%bw" << std::endl;
    if (a.coherentFlux) std::cout << "coherent flux: " << *a.coherentFlux << " ph/s/0.1%bw" << std::endl;
}

// A warning on standard error; over several processes every rank has it,
// and rank 0 says it.
void warn(const std::string& warning) {
    if (mpi::isRoot()) std::cerr << "korvu: warning: " << warning << std::endl;
}

}  // namespace

void execute(RunRequest request, const std::vector<std::string>& settings) {
    // Done before any file is read, so a bad option is reported even where the configuration files
    // are absent.
    request.validateOptions(commandLineWords());
    configure(request.inputs, settings);
    request.validate(commandLineWords());
    for (const std::string& warning : runWarnings(request)) warn(warning);
    RunResult result;
    {
        // The block ends the display before anything else is printed; if run() throws, unwinding
        // clears the line too.
        ProgressDisplay progress(expectedProgressTotal(request), progressUnit(request));
        result = run(request, progress.callback(), commandLineWords());
    }
    // The warnings the run found besides those of the request (the modes' solver).
    for (std::size_t w = runWarnings(request).size(); w < result.warnings.size(); ++w) warn(result.warnings[w]);
    switch (request.kind) {
        case RunKind::Cut: writeCut(result); break;
        case RunKind::Map:
            writeMap(result);
            // Printed after the commit inside writeMap(), so a run whose files could not be placed
            // prints no numbers.
            printFlux(result.absolute);
            flushResults();
            break;
        case RunKind::Length:
            std::cout << "\n    Transverse coherence length: " << result.length << " um \n" << std::endl;
            flushResults();
            break;
        case RunKind::Modes: {
            // One set for all four files: they are committed together or not at all.
            StagedFiles files;
            files.stage(kModesFile, [&](const std::string& path) { writeModes(path, result.modes); });
            files.stage(kModeProfilesFile,
                        [&](const std::string& path) { writeModeProfiles(path, *result.modeMesh, result.modes); });
            stageSummary(files, result);
            stageLog(files, result);
            files.commit();
            if (request.mesh == RunRequest::Mesh::Auto)
                std::cout << "mesh: " << modeMeshDescription(*result.modeMesh) << std::endl;
            std::cout << "coherent fraction: " << result.modes.coherentFraction() << std::endl;
            printFlux(result.absolute);
            flushResults();
            break;
        }
    }
}

void executeScan(ScanRequest scan, const std::vector<std::string>& settings) {
    scan.run.validateOptions(commandLineWords());
    configure(scan.run.inputs, settings);
    validateScan(scan, commandLineWords(), scanCommandLineWords());
    for (const std::string& warning : runWarnings(scan.run)) warn(warning);
    // The result is ignored because usually there is no such file.
    if (mpi::isRoot()) std::remove(kScanPartialFile);  // the rows of an earlier scan (rank 0 writes the files)
    // The warnings of the points' runs (the modes' mesh and solver), after
    // the scan; those of the points finished before a failure, before it.
    ScanTable finished;
    const auto printWarnings = [&] {
        for (const std::string& warning : scanWarningLines(scan, finished)) warn(warning);
    };
    // Each call replaces the partial file through its own commit, so a reader finds a whole table.
    // The warnings are copied out because table stays unassigned if runScan() throws.
    const auto keepRows = [&finished](const ScanTable& sofar) {
        StagedFiles partial;
        partial.stage(kScanPartialFile, [&](const std::string& path) { writeScanTable(path, sofar); });
        partial.commit();
        finished.warnings = sofar.warnings;
    };
    ScanTable table;
    try {
        ProgressDisplay progress(0, progressUnit(scan.run));
        table = runScan(scan, progress.callback(), keepRows, commandLineWords(), scanCommandLineWords());
    } catch (...) {
        // The display is already destroyed here, so the warnings do not run into its line. The
        // bare throw keeps the exception's type, by which main() chooses its message.
        printWarnings();
        throw;
    }
    // On success the final table's warnings replace those kept from the last row, so none is
    // printed twice.
    finished.warnings = table.warnings;
    printWarnings();
    StagedFiles files;
    files.stage(kScanFile, [&](const std::string& path) { writeScanTable(path, table); });
    files.commit();
    // Reached only after a successful commit; if that throws, the partial file still holds the
    // rows.
    if (mpi::isRoot()) std::remove(kScanPartialFile);
}

}  // namespace korvu::cli
