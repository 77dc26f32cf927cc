/*
 * Repeats one run over a list of values of an input key, or cuts a list of slit apertures out of
 * one mode computation, and gathers a table with a row per value. runScan() validates the scan and
 * then takes one of three paths: the slit path computes the matrix W once and reduces it per
 * aperture, the serial path runs the points in turn, and the path for several processes gives each
 * rank a block of points and merges the rows. The first column is the swept value, and the names
 * are pushed in the same order as the values of a row. Warnings are kept once per text with the
 * points they belong to, and are turned into printable lines at the end.
 */
#include "scan/Scan.h"

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <locale>
#include <sstream>
#include <string>
#include <utility>

#include "coherence/Coherence.h"
#include "common/Error.h"
#include "io/ConfigFiles.h"
#include "io/TextFile.h"
#include "model/InputRegistry.h"
#include "model/MeshAxes.h"
#include "mpi/MpiRun.h"
#include "run/AbsoluteFlux.h"
#include "run/RequestDigest.h"

namespace korvu {

const ScanWords& scanCommandLineWords() {
    // Filled by position, so the strings must keep the order of the fields of ScanWords.
    static const ScanWords words{"--follow-resonance", "--over K", "--of modes", "--values", "--points"};
    return words;
}

const ScanWords& scanPythonWords() {
    static const ScanWords words{"follow_resonance=True", "over='K'", "of='modes'", "values", "points"};
    return words;
}

namespace {

// For messages only: a stream prints six significant digits by default, so 1.23456789 becomes
// 1.23457. The classic locale keeps the decimal point where the global locale would write a comma.
std::string decimal(double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << value;
    return text.str();
}

double mean(const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) sum += x;
    // An empty list gives 0 in place of the NaN of 0/0.
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

// The minimum of an empty range is its end iterator, which must not be dereferenced.
double smallest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

double wavelength(const RunResult& r) { return r.derived.lambdaObs; }

bool isSlit(const ScanRequest& scan) { return scan.over == kSlitKey; }

// How far the mode mesh reaches from its centre along its axis (um): a
// line's own axis, the shorter of a 2D mesh's two; `axis` says which of the
// two is shorter when they differ (else empty).
double meshReach(const ObserverInputs& observer, std::string& axis) {
    // The division is an integer one: 100 and 101 points both have 50 pixels on the longer side of
    // the centre, so pixels of 2 um reach 100 um.
    const double x = static_cast<double>(meshPointsX(observer) / 2) * std::fabs(meshPixelX(observer));
    const double y = static_cast<double>(meshPointsY(observer) / 2) * std::fabs(meshPixelY(observer));
    axis.clear();
    if (observer.plane == Plane::Horizontal) return x;
    if (observer.plane == Plane::Vertical) return y;
    if (x != y) axis = x < y ? "x" : "y";
    // A slit on a 2D mesh cuts both axes at the same half-width, so the shorter axis sets the
    // limit.
    return std::min(x, y);
}

// The keys a mesh chosen from the beam sets at every point.
bool isMeshKey(const std::string& key) {
    for (const char* mesh : {"MESH_SIZE", "PIXEL_SIZE", "MESH_X", "MESH_Y", "PIXEL_X", "PIXEL_Y"})
        if (key == mesh) return true;
    return false;
}

// The key that sizes the mode mesh, for a message on its points.
std::string meshSizeKey(const ObserverInputs& o) {
    // A count set for the axis takes the place of MESH_SIZE, so the message has to name whichever
    // key is in force.
    switch (o.plane) {
        case Plane::Horizontal: return o.meshX != 0 ? "MESH_X" : "MESH_SIZE";
        case Plane::Vertical: return o.meshY != 0 ? "MESH_Y" : "MESH_SIZE";
        default: return o.meshX != 0 || o.meshY != 0 ? "MESH_X, MESH_Y" : "MESH_SIZE";
    }
}

// A warning of a point: a new text, or one more point of a known one.
void addWarning(ScanTable& table, std::size_t point, const std::string& text) {
    // Texts are matched exactly. Only the last point of an entry is compared, so a caller has to
    // add points in ascending order for a repeat to be dropped; point 3 reported twice in a row is
    // kept once. An entry is created with its first point, so back() has something to read.
    auto same = std::find_if(table.warnings.begin(), table.warnings.end(),
                             [&](const ScanWarning& known) { return known.text == text; });
    if (same == table.warnings.end())
        table.warnings.push_back({text, {point}});
    else if (same->points.back() != point)
        same->points.push_back(point);
}

// The warnings of a point's run beyond those of its request.
void addPointWarnings(ScanTable& table, std::size_t point, const RunRequest& request, const RunResult& result) {
    // Counts on the run listing the warnings of its request first: that many are skipped and the
    // rest belong to the point. A result with no more than those adds nothing.
    for (std::size_t w = runWarnings(request).size(); w < result.warnings.size(); ++w)
        addWarning(table, point, result.warnings[w]);
}

// Every rank's text, in rank order (over several processes).
std::vector<std::string> allTexts(const std::string& mine) {
    // The characters travel as doubles, which hold every char value exactly, and the lengths tell
    // where one rank's text ends and the next begins. Both gathers involve all ranks, so each rank
    // must make this call, with an empty text when it has nothing to say.
    const std::vector<double> characters = mpi::allDoubles(std::vector<double>(mine.begin(), mine.end()));
    const std::vector<int> lengths = mpi::allValues(static_cast<int>(mine.size()));
    std::vector<std::string> texts;
    std::size_t offset = 0;
    for (int length : lengths) {
        std::string text;
        for (int i = 0; i < length; ++i) text += static_cast<char>(characters[offset + static_cast<std::size_t>(i)]);
        texts.push_back(std::move(text));
        offset += static_cast<std::size_t>(length);
    }
    return texts;
}

}  // namespace

namespace {

// A digest of what a scan sweeps (the key, the values' bits, the resonance).
std::uint64_t sweepDigest(const ScanRequest& scan) {
    std::uint64_t h = 1469598103934665603ull;
    const auto mix = [&](const void* data, std::size_t bytes) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        // Each byte is folded in by an exclusive or and a multiplication that wraps at 64 bits, so
        // the order of the bytes counts. The values enter by their bit patterns: 0.0 and -0.0 give
        // different digests.
        for (std::size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
    };
    mix(scan.over.data(), scan.over.size());
    mix(scan.values.data(), scan.values.size() * sizeof(double));
    const char follow = scan.followResonance ? 1 : 0;
    mix(&follow, 1);
    return h;
}

// Over several processes: the points split in blocks over the ranks, each
// rank running its points alone (mpi::Alone), then every row on every rank.
// A sampled beam seeded from the clock takes rank 0's second at every point.
// A point that fails ends the scan on every rank with the message of the
// lowest rank that failed.
void sideBySide(const ScanRequest& scan, std::vector<RunRequest>& requests, const std::vector<ScanColumn>& columns,
                ScanTable& table) {
    // Compared before the points are shared out, because each rank picks its block from its own
    // copy of the scan; differing lists of values would otherwise be merged into one table.
    std::vector<mpi::RequestPart> parts = requestParts(scan.run);
    parts.push_back({"scan", sweepDigest(scan)});
    mpi::requireSameRequest(parts);
    if (scan.run.beam.kind == BeamSource::Kind::Clock) {
        // Each rank reads its own clock, but only the first gathered value, rank 0's, is used, so
        // all points sample from one seed whichever rank runs them.
        const int second = mpi::allValues(static_cast<int>(std::time(nullptr)))[0];
        for (RunRequest& request : requests) request.beam = BeamSource::fromSeed(static_cast<std::uint32_t>(second));
    }
    const int n = mpi::size(), me = mpi::rank();
    const std::size_t points = requests.size();
    // Consecutive blocks that cover every point once, since a rank's end is the next one's start.
    // With 10 points on 4 ranks the blocks begin at 0, 2, 5 and 7. With more ranks than points
    // some blocks are empty, and those ranks still take part in the gathers below.
    const std::size_t first = points * static_cast<std::size_t>(me) / static_cast<std::size_t>(n);
    const std::size_t last = points * static_cast<std::size_t>(me + 1) / static_cast<std::size_t>(n);
    std::vector<double> mine;
    ScanTable warned;  // this rank's points' warnings
    std::string failure;
    try {
        // Lives only inside the try block, so it has ended, by normal exit or by unwinding, before
        // the gathers that need all ranks.
        const mpi::Alone alone;
        for (std::size_t k = first; k < last; ++k) {
            const RunResult result = run(requests[k]);
            mine.push_back(scan.values[k]);
            for (const ScanColumn& column : columns) mine.push_back(column.value(result));
            addPointWarnings(warned, k, requests[k], result);
        }
    } catch (const Error& error) {
        // The error is kept as text and not rethrown at once: a rank that left here would leave
        // the others waiting in the next gather. Empty text means success, hence the placeholder
        // for an error without a message.
        failure = error.what();
        if (failure.empty()) failure = "Error";
    }
    // The first message of the lowest rank that failed.
    for (const std::string& message : allTexts(failure))
        if (!message.empty()) throw Error(message);
    // The warnings, a line "<point> <text>" each, joined in the order of the
    // points (the ranks hold them in blocks).
    std::string lines;
    // One line per pair of point and text. The reader below splits at line ends, so a warning must
    // not contain one.
    for (const ScanWarning& warning : warned.warnings)
        for (std::size_t k : warning.points) lines += std::to_string(k) + " " + warning.text + "\n";
    std::vector<std::pair<std::size_t, std::string>> given;
    for (const std::string& text : allTexts(lines)) {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            // Only the first blank separates, so the text may hold more: "4 beam too short" gives
            // point 4 and "beam too short".
            const std::string::size_type blank = line.find(' ');
            given.emplace_back(static_cast<std::size_t>(std::stoull(line.substr(0, blank))), line.substr(blank + 1));
        }
    }
    // The lines of a rank are grouped by text and so may be out of point order, while addWarning
    // needs ascending points. A stable sort also keeps the warnings of one point in the order they
    // had.
    std::stable_sort(given.begin(), given.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [k, text] : given) addWarning(table, k, text);
    // The blocks are consecutive and gathered in rank order, so the numbers already stand in the
    // order of the scan and no point index has to be sent.
    const std::vector<double> all = mpi::allDoubles(mine);
    // One more than the columns, for the swept value that leads each row. With three columns the
    // width is 4, and row 2 takes the numbers 8 to 11.
    const std::size_t width = columns.size() + 1;
    for (std::size_t k = 0; k < points; ++k)
        table.rows.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(k * width),
                                all.begin() + static_cast<std::ptrdiff_t>((k + 1) * width));
}

}  // namespace

// ph/s/0.1%bw/mm^2 at the mesh point nearest the observer.
static double fluxDensityCentre(const RunResult& r) { return r.absolute.fluxDensityCentre; }

// Each column pairs a name with a function that reads its value from a finished result. The serial
// and the shared path both walk this list, so a column added here appears in the names and in the
// rows alike.
std::vector<ScanColumn> scanColumns(RunKind kind) {
    std::vector<ScanColumn> columns{{"lambda_obs_nm", wavelength}};
    switch (kind) {
        case RunKind::Cut:
        case RunKind::Length:
            columns.push_back({"coherence_length_um", [](const RunResult& r) {
                                   return coherenceLength(r.sums.mu.data(), r.mesh.size, r.inputs.observer.pixelSize);
                               }});
            columns.push_back({"mu_mean", [](const RunResult& r) { return mean(r.sums.mu); }});
            columns.push_back({"mu_min", [](const RunResult& r) { return smallest(r.sums.mu); }});
            columns.push_back({"flux_density_centre", fluxDensityCentre});
            break;
        case RunKind::Map:
            columns.push_back({"mu_mean", [](const RunResult& r) { return mean(r.sums.mu); }});
            columns.push_back({"mu_min", [](const RunResult& r) { return smallest(r.sums.mu); }});
            columns.push_back({"flux_density_centre", fluxDensityCentre});
            // The absolute flux is optional, and a result without one shows 0 in the table.
            columns.push_back({"flux", [](const RunResult& r) { return r.absolute.flux.value_or(0.0); }});
            break;
        case RunKind::Modes:
            columns.push_back({"eta0", [](const RunResult& r) { return r.modes.coherentFraction(); }});
            // With a single mode kept there is no second occupation to read, so the column shows
            // 0.
            columns.push_back({"eta1", [](const RunResult& r) {
                                   return r.modes.occupations.size() > 1 ? r.modes.occupations[1] : 0.0;
                               }});
            columns.push_back({"trace", [](const RunResult& r) { return r.modes.trace; }});
            columns.push_back({"flux", [](const RunResult& r) { return r.absolute.flux.value_or(0.0); }});
            columns.push_back(
                {"coherent_flux", [](const RunResult& r) { return r.absolute.coherentFlux.value_or(0.0); }});
            // -1: the kept modes hold less than 90 % (docs/modes.md).
            columns.push_back(
                {"modes_holding_90_percent", [](const RunResult& r) { return double(r.measures.modesHolding[1]); }});
            columns.push_back({"degree_of_coherence", [](const RunResult& r) {
                                   return r.measures.degreeOfCoherence.value_or(0.0);
                               }});
            break;
    }
    return columns;
}

const std::vector<std::string>& slitColumnNames() {
    // The first five follow the order in which slitRow() returns its values, the two fluxes the
    // order in which runScan() appends them. A change to one place needs the same change in the
    // others.
    static const std::vector<std::string> names{"points", "transmitted", "eta0", "eta1", "degree_of_coherence",
                                                "flux", "coherent_flux"};
    return names;
}

std::vector<double> scanRange(double from, double to, int points, const ScanWords& words) {
    // Tested first because a NaN end would slip through the comparison for a reversed range.
    if (!std::isfinite(from) || !std::isfinite(to)) throw Error("Invalid scan range (the ends must be finite)");
    if (points < 1) throw Error("Invalid scan range (no points: " + words.points + " must be at least 1)");
    if (from > to) throw Error("Invalid scan range (from " + decimal(from) + " to " + decimal(to) + " is reversed)");
    std::vector<double> values(static_cast<std::size_t>(points));
    // A single point takes the lower end and avoids dividing by points - 1 = 0. The last point is
    // set to the upper end itself, so rounding cannot move it. From 1 to 3 in 5 points gives 1,
    // 1.5, 2, 2.5, 3.
    for (int k = 0; k < points; ++k)
        values[static_cast<std::size_t>(k)] =
            points == 1 ? from : k == points - 1 ? to : from + (to - from) * (static_cast<double>(k) / (points - 1));
    return values;
}

std::vector<double> scanValueList(const std::string& text, const ScanWords&) {
    std::vector<double> values;
    std::string::size_type start = 0;
    if (text.find_first_not_of(" \t") == std::string::npos) throw Error("Invalid scan values (none given)");
    // The comparison includes the end of the text so that a trailing comma is noticed: in "1,2,"
    // the last item starts at position 4, the text's length, is empty, and is refused below.
    while (start <= text.size()) {
        const std::string::size_type comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::istringstream in(item);
        in.imbue(std::locale::classic());
        double value = 0.0;
        char rest = 0;
        // After the number a further character is asked for, and finding one is an error. Blanks
        // are skipped by the stream, so "2.5 " passes while "2.5x" and "1 2" do not.
        if (!(in >> value) || (in >> rest) || !std::isfinite(value)) throw Error("Invalid scan value '" + item + "'");
        values.push_back(value);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return values;
}

// The rules of the scan come first and those of the run last, so a mistake in the scan is reported
// in its own terms.
void validateScan(const ScanRequest& scan, const RequestWords& words, const ScanWords& scanWords) {
    if (!isSlit(scan) && findInputKey(scan.over) == nullptr)
        throw Error("Unknown scan key " + scan.over + " (a configuration key or SLIT)");
    if (scan.values.empty()) throw Error("Invalid scan values (none given)");
    if (scan.followResonance && scan.over != "K")
        throw Error(scanWords.followResonance + " needs " + scanWords.overK);
    if (isSlit(scan) && scan.run.kind != RunKind::Modes)
        throw Error("A scan over SLIT is a mode computation (" + scanWords.ofModes + ")");
    if (scan.run.mesh == RunRequest::Mesh::Auto && scan.run.kind == RunKind::Modes) {
        if (isSlit(scan))
            throw Error(words.meshAuto + " chooses the mesh of every mode computation; a slit scan cuts its "
                                         "apertures from one W of the inputs' mesh");
        if (isMeshKey(scan.over))
            throw Error(words.meshAuto + " chooses the mesh at every point; a scan over " + scan.over +
                        " needs the inputs' mesh");
    }
    if (isSlit(scan)) {
        std::string axis;
        const double reach = meshReach(scan.run.inputs.observer, axis);
        // Zero is allowed and keeps the mesh points at the centre; the negated test also refuses
        // NaN.
        for (double h : scan.values)
            if (!(h >= 0.0) || h > reach)
                throw Error("Invalid slit half-width " + decimal(h) + " um (the mesh reaches " + decimal(reach) +
                            " um from its centre" + (axis.empty() ? "" : " along " + axis) + ")");
    }
    // The request is checked as given, before any value is put in, so its own value of the swept
    // key must be valid too.
    scan.run.validate(words);
}

RunRequest scanPointRequest(const ScanRequest& scan, double value) {
    RunRequest request = scan.run;
    // K moves the resonance, so the wavelength has to be settled before K is changed. Without
    // following, it is derived from the inputs of the scan, still at their own K, and held at
    // every point; with following, -1 leaves it to be worked out from the new K.
    if (scan.over == "K") {
        // The photon energy: the resonance of each K (neither LAMBDA_OBS nor
        // PHOTON_ENERGY given), or the observed one of the inputs.
        request.inputs.observer.lambdaObs =
            scan.followResonance ? -1.0 : deriveParameters(scan.run.inputs).lambdaObs;
        // Cleared so that a photon energy from the inputs does not compete with the wavelength
        // just set.
        request.inputs.observer.photonEnergy = -1.0;
    }
    char text[32];
    // Seventeen significant digits bring a double back exactly when the text is read. The longest
    // such number has 24 characters, so 32 are enough.
    std::snprintf(text, sizeof text, "%.17g", value);
    setConfigValue(request.inputs, scan.over, text, "the scan");
    return request;
}

// Keeps the rows and columns of W whose points lie in the aperture and takes the eigenvalues of
// that smaller matrix. W itself is left alone, so any number of apertures can be cut from it in
// any order.
std::vector<double> slitRow(const std::vector<std::complex<double>>& W, const ModeMesh& mesh, double centreX,
                            double centreY, double halfWidth, double totalTrace) {
    const int n = mesh.points();
    // Lets a point on the edge count as inside despite rounding: three steps of 0.1 sum to
    // slightly more than 0.3 and would otherwise miss a half-width of 0.3. The margin is relative
    // above 1 um and fixed at 1e-9 below.
    const double margin = 1e-9 * std::max(1.0, halfWidth);
    // A line is cut along its own axis only, while a 2D mesh is cut along both, which makes the
    // aperture square.
    const bool alongX = mesh.plane != Plane::Vertical;
    const bool alongY = mesh.plane != Plane::Horizontal;
    std::vector<int> inside;
    for (int p = 0; p < n; ++p) {
        const std::size_t i = static_cast<std::size_t>(p);
        if ((!alongX || std::fabs(mesh.x[i] - centreX) <= halfWidth + margin) &&
            (!alongY || std::fabs(mesh.y[i] - centreY) <= halfWidth + margin))
            inside.push_back(p);
    }
    const int m = static_cast<int>(inside.size());
    std::vector<std::complex<double>> A(static_cast<std::size_t>(m) * m);
    double trace = 0.0;
    for (int a = 0; a < m; ++a) {
        // The same list picks rows and columns, so the smaller matrix stays Hermitian, as the
        // solver below requires.
        for (int b = 0; b < m; ++b)
            A[static_cast<std::size_t>(a) * m + b] =
                W[static_cast<std::size_t>(inside[static_cast<std::size_t>(a)]) * n + inside[static_cast<std::size_t>(b)]];
        trace += A[static_cast<std::size_t>(a) * m + a].real();
    }
    std::vector<double> w(static_cast<std::size_t>(m));
    // Asks for eigenvalues alone and reads the lower triangle. The call overwrites A, so the trace
    // has to be summed before it.
    if (LAPACKE_zheevd(LAPACK_ROW_MAJOR, 'N', 'L', m, reinterpret_cast<lapack_complex_double*>(A.data()), m,
                       w.data()) != 0)
        throw Error("Unable to compute the coherent modes");
    // LAPACK returns the eigenvalues in ascending order; the largest must come first for eta0 and
    // eta1.
    std::sort(w.begin(), w.end(), [](double a, double b) { return a > b; });
    double squares = 0.0;
    for (double v : w) squares += v * v;
    // The test on the trace prevents a division by zero and, when no point is inside, a read of
    // the empty list w.
    const double eta0 = trace > 0.0 ? w[0] / trace : 0.0;
    const double eta1 = trace > 0.0 && m > 1 ? w[1] / trace : 0.0;
    // Eigenvalues 3 and 1 give a trace of 4, so eta0 is 0.75, eta1 is 0.25 and the last value is
    // (9 + 1) / 16 = 0.625. It would be 1 for a single mode.
    return {static_cast<double>(m), totalTrace > 0.0 ? trace / totalTrace : 0.0, eta0, eta1,
            trace > 0.0 ? squares / (trace * trace) : 0.0};
}

ScanTable runScan(const ScanRequest& scan, const ProgressCallback& progress, const ScanRowCallback& row,
                  const RequestWords& words, const ScanWords& scanWords) {
    validateScan(scan, words, scanWords);
    ScanTable table;
    table.names.push_back(scan.over);
    if (isSlit(scan)) {
        // W has the square of the number of points as entries, at 16 bytes each, so the mesh is
        // limited before anything is allocated.
        if (modeMeshPoints(scan.run.inputs.observer) > kFullDensityPoints)
            throw Error("Invalid variable " + meshSizeKey(scan.run.inputs.observer) +
                        " (a slit scan forms W of the whole mode mesh: at most " +
                        std::to_string(kFullDensityPoints) + " points)");
        for (const std::string& name : slitColumnNames()) table.names.push_back(name);
        // The only costly step of a slit scan, done once for all half-widths. It also fills
        // table.widest, from which the mesh, the observer and the flux inputs are read below.
        const std::vector<std::complex<double>> W = runCrossSpectralDensity(scan.run, table.widest, progress, words);
        const ModeMesh& mesh = *table.widest.modeMesh;
        double totalTrace = 0.0;
        // Sums the diagonal of the whole mesh, the reference for the transmitted share of each
        // aperture.
        for (int p = 0; p < mesh.points(); ++p) totalTrace += W[static_cast<std::size_t>(p) * mesh.points() + p].real();
        for (double h : scan.values) {
            std::vector<double> values{h};
            const std::vector<double> rest = slitRow(W, mesh, table.widest.inputs.observer.x0,
                                                     table.widest.inputs.observer.y0, h, totalTrace);
            values.insert(values.end(), rest.begin(), rest.end());
            // The flux through the slit: its share of the mesh's trace, in the
            // units of the mode computation of the widest aperture.
            const AbsoluteFlux flux = modesFlux(table.widest.inputs, table.widest.particles, 0.0,
                                                rest[1] * totalTrace, rest[2]);
            // The share rest[1] was multiplied by the full trace to get back the trace inside the
            // slit, and rest[2] is its eta0. A flux that cannot be given is entered as 0.
            values.push_back(flux.flux.value_or(0.0));
            values.push_back(flux.coherentFlux.value_or(0.0));
            table.rows.push_back(std::move(values));
            // Called after each row with the table so far, so the newest row is the last one.
            if (row) row(table);
        }
        return table;
    }
    const std::vector<ScanColumn> columns = scanColumns(scan.run.kind);
    for (const ScanColumn& column : columns) table.names.push_back(column.name);
    // Every point's request first, so that a value the key refuses ends the
    // scan before any run.
    std::vector<RunRequest> requests;
    for (double value : scan.values) {
        requests.push_back(scanPointRequest(scan, value));
        requests.back().validate(words);
    }
    if (mpi::size() > 1) {
        // On this path `progress` is not used, `row` is called once with the finished table, and
        // table.results is not filled.
        sideBySide(scan, requests, columns, table);
        if (row) row(table);
        return table;
    }
    for (std::size_t k = 0; k < requests.size(); ++k) {
        RunResult result = run(requests[k], progress, words);
        std::vector<double> values{scan.values[k]};
        for (const ScanColumn& column : columns) values.push_back(column.value(result));
        table.rows.push_back(std::move(values));
        // Has to stay ahead of the move below, which may leave the result without its warnings.
        addPointWarnings(table, k, requests[k], result);
        if (scan.keepResults) table.results.push_back(std::move(result));
        if (row) row(table);
    }
    return table;
}

// Needs the scan that produced the table, because the stored points are indices into its values.
std::vector<std::string> scanWarningLines(const ScanRequest& scan, const ScanTable& table) {
    std::vector<std::string> lines;
    const std::string of = " of " + std::to_string(scan.values.size());
    for (const ScanWarning& warning : table.warnings) {
        const std::vector<std::size_t>& p = warning.points;
        std::string points, values;
        // Runs of consecutive points as ranges: "1-3, 5".
        for (std::size_t i = 0; i < p.size();) {
            // Grows j while the next point follows directly. Points are stored from 0 and printed
            // from 1, so 0, 1, 2 and 4 become "1-3, 5".
            std::size_t j = i;
            while (j + 1 < p.size() && p[j + 1] == p[j] + 1) ++j;
            points += (i ? ", " : "") + std::to_string(p[i] + 1) + (j > i ? "-" + std::to_string(p[j] + 1) : "");
            i = j + 1;
        }
        // The values are written out one by one even where the points form a range, as
        // neighbouring values need not be evenly spaced.
        for (std::size_t i = 0; i < p.size(); ++i) values += (i ? ", " : "") + decimal(scan.values[p[i]]);
        lines.push_back("scan point" + std::string(p.size() > 1 ? "s " : " ") + points + of + " (" + scan.over +
                        " = " + values + "): " + warning.text);
    }
    return lines;
}

// Writes tab-separated text, the names first and then one line per row. Rows are not compared with
// the names, so whoever fills the table must push values in the order of the names.
void writeScanTable(const std::string& fileName, const ScanTable& table) {
    TextFile file(fileName);
    for (std::size_t c = 0; c < table.names.size(); ++c) file << (c ? "\t" : "") << table.names[c];
    file << "\n";
    for (const std::vector<double>& row : table.rows) {
        for (std::size_t c = 0; c < row.size(); ++c) file << (c ? "\t" : "") << row[c];
        file << "\n";
    }
    file.close();
}

}  // namespace korvu
