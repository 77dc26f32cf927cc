// Scans: one computation (cut, map, length, modes) repeated over the values
// of one input, each point a complete run (run/Run.h), or a slit scan: the
// coherent fraction of the radiation through centred apertures of the mode
// mesh, all from one cross-spectral density of the widest (the whole mesh).
//
// A scan's result is a table: the names of its columns (the swept value,
// then what the computation gives, scanColumns()) and one row per point. A
// column is one entry of (name, function of RunResult): a new value of the
// run layer's results is one more entry.
//
// The swept key is any key of the input registry (model/InputKeys.h), set
// from the value's text as --set does, or SLIT (kSlitKey): half-widths (um)
// of a centred aperture within the mode mesh (along the mesh of a HOR or VER
// plane, both axes of a 2D mesh: a square). Over K the observed wavelength
// stays that of the inputs (LAMBDA_OBS fixed at the inputs' derived value),
// unless the photon energy follows the harmonic's resonance
// (followResonance: LAMBDA_OBS negative at every point).
//
// In one process the points run one after the other, each with all the
// threads. Over several processes they run side by side: the points split
// in blocks over the ranks, each rank running its points whole on its own
// (mpi::Alone), then every row gathered on every rank; a run gives the same
// bits on one process as on many, so the table is the same for any number
// of ranks (a beam sampled from the clock takes rank 0's second at every
// point). A slit scan forms its one W over all the ranks as a mode
// computation does.
#ifndef KORVU_SCAN_SCAN_H
#define KORVU_SCAN_SCAN_H

#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "run/Run.h"
#include "run/RunRequest.h"

namespace korvu {

// The swept "key" of a slit scan.
constexpr const char* kSlitKey = "SLIT";

// The words of a front end in the messages of a scan.
struct ScanWords {
    std::string followResonance;  // "--follow-resonance"
    std::string overK;            // "--over K"
    std::string ofModes;          // "--of modes"
    std::string values;           // "--values"
    std::string points;           // "--points"
};
const ScanWords& scanCommandLineWords();
const ScanWords& scanPythonWords();

struct ScanColumn {
    std::string name;
    std::function<double(const RunResult&)> value;
};

// The columns a run of this kind gives in a scan, after the swept value:
//   every kind     lambda_obs_nm (the observed wavelength)
//   cut, length    coherence_length_um, mu_mean, mu_min (of the cut)
//   map            mu_mean, mu_min (of the map)
//   modes          eta0, eta1 (0 with one mode kept), trace (the intensity
//                  summed over the mode mesh, in the model's units)
std::vector<ScanColumn> scanColumns(RunKind kind);

// The columns of a slit scan, after the swept half-width: points (of the
// mesh inside the slit), transmitted (the intensity inside over that of the
// whole mesh), eta0 (the largest eigenvalue of the restricted W over its
// trace), eta1, degree_of_coherence (Tr(W^2) / (Tr W)^2 of the restricted W).
const std::vector<std::string>& slitColumnNames();

struct ScanRequest {
    RunRequest run;  // every point's request; its inputs as read and overridden
    std::string over;
    std::vector<double> values;
    bool followResonance = false;
    bool keepResults = false;  // keep each point's RunResult (not for a slit scan, nor over several processes)
};

// points values from `from` to `to`, evenly spaced, both ends included (one
// point: `from`). Error("Invalid scan range (no points: <points word> must be
// at least 1)"), Error("Invalid scan range (from <a> to <b> is reversed)"),
// Error("Invalid scan range (the ends must be finite)").
std::vector<double> scanRange(double from, double to, int points, const ScanWords& words = scanCommandLineWords());

// Comma-separated numbers ("1.2,1.4,1.6"): Error("Invalid scan values (none
// given)"), Error("Invalid scan value '<text>'").
std::vector<double> scanValueList(const std::string& text, const ScanWords& words = scanCommandLineWords());

// The checks of a scan that need no run: Error("Unknown scan key <KEY> (a
// configuration key or SLIT)"), Error("Invalid scan values (none given)"),
// Error("<follow> needs <over K>"), Error("A scan over SLIT is a mode
// computation (<of modes>)"); with the mesh chosen from the beam
// (RunRequest::Mesh::Auto, at every point) Error("<--mesh auto> chooses the
// mesh of every mode computation; a slit scan cuts its apertures from one W
// of the inputs' mesh") and, over a key of the mesh (MESH_SIZE, PIXEL_SIZE,
// MESH_X, ...), Error("<--mesh auto> chooses the mesh at every point; a scan
// over <KEY> needs the inputs' mesh"); for SLIT a half-width that is negative
// or beyond the mesh along its axis (the shorter reach of a 2D mesh):
// Error("Invalid slit half-width <h> um (the mesh reaches <r> um from its
// centre)"), "... from its centre along y)" on a 2D mesh whose axes reach
// differently. Then the base request's validate().
void validateScan(const ScanRequest& scan, const RequestWords& words = commandLineWords(),
                  const ScanWords& scanWords = scanCommandLineWords());

// The request of the point of value `value` (not for SLIT): the inputs with
// the key set from the value's text (%.17g), the observed wavelength as
// above. Error("Invalid value for <KEY> in the scan") for a value the key
// does not take.
RunRequest scanPointRequest(const ScanRequest& scan, double value);

// A warning of the points' runs (the modes' mesh and solver: those beyond
// the request's own, runWarnings), each distinct text once with the points
// (indices of the values, ascending) whose runs gave it.
struct ScanWarning {
    std::string text;
    std::vector<std::size_t> points;
};

struct ScanTable {
    std::vector<std::string> names;         // the swept key, then the columns
    std::vector<std::vector<double>> rows;  // one per point, in the order of the values
    std::vector<RunResult> results;         // with keepResults
    RunResult widest;                       // a slit scan: the run of the whole mesh (its mesh, inputs, beam)
    std::vector<ScanWarning> warnings;      // in the order first given
};

// The warnings of a table as the front ends give them, one line each, the
// points counted from 1 with their values:
//   "scan point 3 of 5 (Z = 30): the mesh holds 6.29 % of ..."
//   "scan points 1-3, 5 of 5 (Z = 20, 25, 30, 40): the mesh holds ..."
std::vector<std::string> scanWarningLines(const ScanRequest& scan, const ScanTable& table);

// Called after each finished row with the table so far (the front end may
// keep it; over several processes once, with every row); an exception from
// it ends the scan.
using ScanRowCallback = std::function<void(const ScanTable& sofar)>;

// Validates and runs the scan. `progress` goes to every run (a new total
// per point). Errors: those of validateScan and of each point's run (the
// rows before it given to `row` already).
ScanTable runScan(const ScanRequest& scan, const ProgressCallback& progress = {}, const ScanRowCallback& row = {},
                  const RequestWords& words = commandLineWords(), const ScanWords& scanWords = scanCommandLineWords());

// The slit scan's values of one half-width from W of the whole mode mesh
// (row-major, points x points): the row of slitColumnNames(), after the
// half-width. `totalTrace` is the trace of the whole W.
std::vector<double> slitRow(const std::vector<std::complex<double>>& W, const ModeMesh& mesh, double centreX,
                            double centreY, double halfWidth, double totalTrace);

// The scan file (outputScan.txt): one header line of the column names, then
// one line per row, tab-separated, the numbers as the other result files
// write them (%g in the classic locale).
constexpr const char* kScanFile = "outputScan.txt";
void writeScanTable(const std::string& fileName, const ScanTable& table);

}  // namespace korvu

#endif
