// korvu: the command line of KORVU (docs/cli.md). Subcommands cut, map,
// length, modes and scan on the core; every failure is "korvu: <message>" on
// standard error and exit code 1.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <exception>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "Commands.h"
#include "mpi/MpiRun.h"
#include "common/Error.h"
#include "common/SingleThreadedBlas.h"
#include "io/ConfigFiles.h"

namespace {

// A --set argument: KEY=VALUE with a key before the '='.
std::string checkSetting(const std::string& text) {
    const std::string::size_type eq = text.find('=');
    // An empty value such as "KEY=" passes; only a missing '=' or an empty key is refused. As in
    // the other checks, an empty result means the text is accepted.
    if (eq == std::string::npos || eq == 0) return "expected KEY=VALUE, got '" + text + "'";
    return "";
}

// Plain decimal digits for a value from `low` to `high`.
CLI::Validator wholeNumber(unsigned long long low, unsigned long long high) {
    // The bounds are captured by value because the validator is called during parsing, long after
    // this function has returned.
    return CLI::Validator(
        [low, high](std::string& text) {
            const std::string error = "expected a whole number from " + std::to_string(low) + " to " +
                                      std::to_string(high) + ", got '" + text + "'";
            // Allowing digits only refuses signs, spaces and forms like "0x10" or "1e3". At most
            // 19 digits keeps the value below 2^64 (about 1.8e19), so stoull below cannot
            // overflow.
            if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
                return error;
            const unsigned long long value = std::stoull(text);
            // Both ends are included: with a range from 1, "0" is refused and "1" accepted.
            return value < low || value > high ? error : std::string();
        },
        "");
}

std::string keyList() {
    std::string out;
    // The separator goes before each key but the first, so the list has no blank at its ends.
    for (const std::string& key : korvu::configKeys()) out += (out.empty() ? "" : " ") + key;
    return out;
}

// The options every subcommand takes.
void addRunOptions(CLI::App& command, std::vector<std::string>& settings, std::string& beamFile,
                   std::string& seedText, int& threads) {
    // The options are bound to the caller's variables, which must therefore live until parsing is
    // over. Without allow_extra_args(false) one --set would also take the words after it; with it,
    // each value needs its own --set, and the values collect in order.
    command
        .add_option("--set", settings,
                    "Override a configuration value after the files are read (repeatable, applied in order)")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false)
        ->check(checkSetting);
    CLI::Option* beam =
        command.add_option("--beam", beamFile, "Read the beam from a phase-space file instead of sampling it")
            ->type_name("FILE")
            ->check([](const std::string& text) {
                // An empty name must be refused here, because main() takes an empty beamFile to
                // mean that the option was not given.
                return text.empty() ? std::string("expected a file name") : std::string();
            });
    // Kept as text so that an empty string can mean "not given", which leaves 0 usable as a seed.
    // The upper limit is 2^32 - 1, so the later cast to 32 bits loses nothing.
    CLI::Option* seed =
        command
            .add_option("--seed", seedText,
                        "Seed the sampled beam as a run started at calendar second N (default: the clock)")
            ->type_name("N")
            ->check(wholeNumber(0, 4294967295ull));
    // At most one beam source can thus be set, and the order in which main() tests them does not
    // matter.
    beam->excludes(seed);
    // The lowest value is 1, which leaves 0 free to mean that no number was asked for.
    command.add_option("--threads", threads, "Number of OpenMP threads, N >= 1 (results do not depend on it)")
        ->type_name("N")
        ->check(wholeNumber(1, 1 << 20));
}

// What the command line of this process asks for.
enum CommandLine { kRun = 0, kHelp = 1, kUsageError = 2 };

// Settles the command lines of all processes before any of them computes,
// so that no process leaves while the others wait for it: every process
// runs, or every process ends here with the same exit code (-1: run). The
// text of a process's help or usage error (`out`, `err`) is printed once:
// help when every process asks for it (by rank 0), else the usage error of
// the lowest rank that has one; a help beside a run is a difference of the
// requests. In a run of one process: the process's own outcome.
int settleCommandLines(CommandLine mine, const std::string& out, const std::string& err) {
    // All ranks work from the same list, one outcome per rank, and so reach the same decision
    // without further messages.
    const std::vector<int> all = korvu::mpi::allValues(mine);
    int speaker = -1, differing = -1;
    bool allHelp = true;
    for (std::size_t r = 0; r < all.size(); ++r) {
        // Only the first usage error sets the speaker. With outcomes run, error, error for ranks 0
        // to 2, rank 1 prints its text, the others stay silent and all three return 1.
        if (all[r] == kUsageError && speaker < 0) speaker = static_cast<int>(r);
        // Compared with rank 0, so this is the lowest rank whose outcome is not that of rank 0.
        if (all[r] != all[0] && differing < 0) differing = static_cast<int>(r);
        allHelp = allHelp && all[r] == kHelp;
    }
    // No rank differs and this one wants to run, so all of them do; this is the only way on to the
    // computation.
    if (speaker < 0 && differing < 0 && mine == kRun) return -1;
    const int me = korvu::mpi::rank();
    if (allHelp) {
        if (me == 0) {
            korvu::mpi::writeConsole(out, false);
            korvu::mpi::writeConsole(err, true);
        }
        return 0;
    }
    // The text exists only in the process that failed to parse, so that process has to print it
    // itself.
    if (speaker == me) {
        korvu::mpi::writeConsole(out, false);
        korvu::mpi::writeConsole(err, true);
    } else if (speaker < 0 && me == 0) {
        // No usage error, yet some ranks ask for help and others for a run. With run on rank 0 and
        // help on rank 1, differing is 1 and rank 0 names it.
        korvu::mpi::writeConsole("korvu: " + korvu::mpi::requestsDifferMessage(differing, "--help") + "\n", true);
    }
    return 1;
}

int report(const std::string& message) {
    // The other ranks may be in the middle of a computation and waiting for this one, so returning
    // an exit code alone would not end them.
    if (korvu::mpi::size() > 1) korvu::mpi::abortRun("korvu: " + message + "\n", true);  // ends every rank
    // Results already printed go out ahead of the message, so the two keep their order on a shared
    // terminal.
    std::cout.flush();
    std::cerr << "korvu: " << message << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes first because settling the command lines and reporting a failure both ask for the rank
    // or the number of processes.
    korvu::mpi::initialize("korvu");  // a run over several processes; ranks other than 0 go quiet
    // The library calls BLAS single-threaded only (its own fixed tasks around
    // the calls): OpenBLAS's spinning pool of threads would compete with them.
    korvu::stopBlasThreadPool();
    CLI::App app{
        "KORVU: transverse coherence of partially coherent undulator radiation.\n"
        "Reads __configUndulator.txt, __configElectronBeam.txt and __configObserver.txt\n"
        "from the working directory and writes the results there.",
        "korvu"};
    // Exactly one subcommand per command line. The subcommands can therefore share the variables
    // below, as only one of them fills them.
    app.require_subcommand(1);
    // Gives usage errors the same "korvu: " prefix that report() puts before failures of a run.
    app.failure_message(
        [](const CLI::App* a, const CLI::Error& e) { return "korvu: " + CLI::FailureMessage::simple(a, e); });
    app.footer("Configuration keys for --set: " + keyList());

    // The request as parsed: the kind, the method and the field, the beam
    // source and the inputs are filled in after parsing.
    korvu::RunRequest request;
    std::vector<std::string> settings;
    std::string beamFile;
    std::string seedText;
    // 0 stands for "not given" and leaves the number of threads to OpenMP.
    int threads = 0;

    CLI::App* cut = app.add_subcommand("cut", "1D cut: outputCoherence1D.txt and outputLog.txt (PLANE HOR or VER)");
    CLI::App* map = app.add_subcommand("map", "2D map: outputCoherence2D.txt, outputSummary.txt and outputLog.txt");
    CLI::App* length = app.add_subcommand(
        "length", "Transverse coherence length of the 1D cut, on standard output (PLANE HOR or VER)");
    CLI::App* modes = app.add_subcommand("modes",
                                         "Coherent modes: outputModes.txt, outputModeProfiles.txt, outputSummary.txt and outputLog.txt; "
                                         "the coherent fraction on standard output");
    CLI::App* scan = app.add_subcommand(
        "scan", "One computation over the values of a configuration key or SLIT: outputScan.txt (the rows so far "
                "in outputScan.txt.partial while it runs)");
    for (CLI::App* command : {cut, map, length, modes, scan})
        addRunOptions(*command, settings, beamFile, seedText, threads);
    // Both texts start from the request's own defaults, which capture_default_str() then shows in
    // the help, so they must be set before the options are added.
    std::string modesText = std::to_string(request.modes), solverName = korvu::modesSolverName(request.solver);
    for (CLI::App* command : {modes, scan}) {
        command
            ->add_option("--modes", modesText,
                         "Number of modes kept; auto: the fewest holding " +
                             std::to_string(static_cast<int>(100 * korvu::kAutoModesShare)) +
                             " % of the intensity on the mesh (at most " + std::to_string(korvu::kMaxAutoModes) + ")")
            ->type_name("K")
            ->check(CLI::Validator(
                [](std::string& text) -> std::string {
                    // Tests the form only: "auto" and "12" pass, "ten" does not. The count
                    // converted here is dropped; the text is converted again after parsing.
                    int count = 0;
                    if (text == "auto" || CLI::detail::lexical_cast(text, count)) return std::string();
                    return "Value " + text + " is neither a whole number nor auto";
                },
                ""))
            ->capture_default_str();
        // Limited to the listed names, so modesSolverNamed() below receives one of them.
        command
            ->add_option("--solver", solverName,
                         "The eigen-solver: automatic (dense up to " + std::to_string(korvu::kFullDensityPoints) +
                             " points, randomized beyond, krylov-schur beyond for the quadrature), dense (LAPACK), "
                             "randomized (block subspace iteration), "
                             "krylov-schur (SLEPc)")
            ->check(CLI::IsMember(korvu::modesSolverNames()))
            ->capture_default_str();
        command
            ->add_option("--residual-tolerance", request.residualTolerance,
                         "The solver stops when ||W psi - lambda psi|| <= T lambda_0 for every kept mode")
            ->type_name("T")
            ->capture_default_str();
    }
    korvu::ScanRequest scanRequest;
    std::string scanValues, scanOf = "cut";
    double scanFrom = 0.0, scanTo = 0.0;
    int scanPoints = 0;
    scan->add_option("--over", scanRequest.over, "The key swept: a configuration key, or SLIT (half-widths in um "
                                                 "of a centred aperture within the mode mesh; with --of modes)")
        ->type_name("KEY")
        ->required();
    CLI::Option* valuesOption =
        scan->add_option("--values", scanValues, "The values, comma-separated")->type_name("V1,V2,...");
    CLI::Option* fromOption = scan->add_option("--from", scanFrom, "The first value of an even range")->type_name("A");
    CLI::Option* toOption = scan->add_option("--to", scanTo, "The last value of the range (>= A)")->type_name("B");
    // This checks each number by itself; 0 is accepted and handed on to scanRange().
    CLI::Option* pointsOption =
        scan->add_option("--points", scanPoints, "Number of values of the range")->type_name("N")->check(
            wholeNumber(0, 1 << 20));
    // A list and a range are alternatives, so --values refuses each of the three range options.
    // That the range has all three is checked after parsing, since none of them can be required
    // when a list is given.
    for (CLI::Option* option : {fromOption, toOption, pointsOption}) valuesOption->excludes(option);
    scan->add_option("--of", scanOf, "The computation at every point")
        ->check(CLI::IsMember({"cut", "map", "length", "modes"}))
        ->capture_default_str();
    scan->add_flag("--follow-resonance", scanRequest.followResonance,
                   "Over K: the photon energy follows the harmonic's resonance (else it stays the configuration's)");
    std::string field = "sinc";
    for (CLI::App* command : {cut, map, length, modes, scan})
        command
            ->add_option("--field", field,
                         "The far field of one macro-particle: sinc (as the examples), or planar: sinc times the "
                         "angular dependence of the harmonic's amplitude in a planar undulator")
            ->check(CLI::IsMember(korvu::fieldModelNames()))
            ->capture_default_str();
    std::string method = "mc";
    for (CLI::App* command : {cut, map, length, modes, scan}) {
        command
            ->add_option("--method", method,
                         "mc: Monte Carlo over the macro-particles (as the examples); quadrature: the exact average "
                         "over the Gaussian beam of the configuration")
            ->check(CLI::IsMember({"mc", "quadrature"}))
            ->capture_default_str();
        command
            ->add_option("--tolerance", request.tolerance,
                         "Of the quadrature: absolute in |mu|, relative in the intensities; modes --mesh auto: "
                         "the mesh is refined until eta0 changes by less than T")
            ->type_name("T")
            ->capture_default_str();
    }
    // The default leaves request.mesh as it was constructed; only "auto" changes it.
    std::string meshChoice = "inputs";
    for (CLI::App* command : {modes, scan}) {
        command
            ->add_option("--mesh", meshChoice,
                         "inputs: the mesh of MESH_X, PIXEL_X, MESH_Y, PIXEL_Y (0: MESH_SIZE, PIXEL_SIZE); auto: a "
                         "mesh that holds +-4 rms of the beam's intensity with 4 pixels per rms coherence width, "
                         "refined until eta0 changes by less than the tolerance" +
                             std::string(command == scan ? " (at every point; not over SLIT)" : ""))
            ->check(CLI::IsMember({"inputs", "auto"}))
            ->capture_default_str();
        command->add_flag("--projected", request.projected,
                          "On PLANE HOR or VER: the modes of the density projected over the other axis (its "
                          "integral over y, or x, in units of the pixel) instead of the line through the observer; "
                          "by Monte Carlo summed over the other axis of MESH_X, PIXEL_X, MESH_Y, PIXEL_Y");
    }
    // Length, modes and scan do not have this flag, so giving it there is a usage error.
    for (CLI::App* command : {cut, map})
        command->add_flag("--errors", request.errors,
                          "Also the standard error of every Monte Carlo value (cut: a third column; map: "
                          "outputCoherence2DErrors.txt)");

    // Help is exit code 0; every usage error is 1. Over several processes
    // all of them settle it together.
    CommandLine parsed = kRun;
    // Help and error texts are collected instead of printed, because only settleCommandLines()
    // knows which process may speak.
    std::ostringstream helpText, errorText;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit() writes the text into the two streams and returns 0 for a help request, another
        // code for an error; it does not end the process.
        parsed = app.exit(e, helpText, errorText) == 0 ? kHelp : kUsageError;
    }
    // Reached after a failed parse too: a process that returned from the handler above would leave
    // the others waiting for its outcome.
    const int settled = settleCommandLines(parsed, helpText.str(), errorText.str());
    if (settled >= 0) return settled;

    try {
        request.method = method == "quadrature" ? korvu::RunMethod::Quadrature : korvu::RunMethod::MonteCarlo;
        request.field = field;
        if (meshChoice == "auto") request.mesh = korvu::RunRequest::Mesh::Auto;
        request.autoModes = modesText == "auto";
        // "auto" is no number and is skipped. Any other text has passed the option's check or is
        // the default made by to_string, so the conversion's result needs no test.
        if (!request.autoModes) CLI::detail::lexical_cast(modesText, request.modes);
        request.solver = korvu::modesSolverNamed(solverName);
        // With neither option the request keeps the beam source it was constructed with.
        if (!beamFile.empty())
            request.beam = korvu::BeamSource::fromFile(beamFile);
        else if (!seedText.empty())
            request.beam = korvu::BeamSource::fromSeed(static_cast<std::uint32_t>(std::stoull(seedText)));
        if (threads > 0) {
#ifdef _OPENMP
            omp_set_num_threads(threads);
#endif
        }
        // Cut is also what a scan gets at this point; the scan branch below sets the kind again
        // from --of.
        request.kind = map->parsed()      ? korvu::RunKind::Map
                       : length->parsed() ? korvu::RunKind::Length
                       : modes->parsed()  ? korvu::RunKind::Modes
                                          : korvu::RunKind::Cut;
        if (scan->parsed()) {
            // Asks whether the options were given instead of looking at their values, since 0, the
            // initial value of scanFrom and scanTo, is a valid end of a range.
            if (valuesOption->count() > 0) {
                scanRequest.values = korvu::scanValueList(scanValues);
            } else {
                if (fromOption->count() == 0 || toOption->count() == 0 || pointsOption->count() == 0)
                    throw korvu::Error("A scan needs --values, or --from, --to and --points");
                scanRequest.values = korvu::scanRange(scanFrom, scanTo, scanPoints);
            }
            request.kind = scanOf == "map"      ? korvu::RunKind::Map
                           : scanOf == "length" ? korvu::RunKind::Length
                           : scanOf == "modes"  ? korvu::RunKind::Modes
                                                : korvu::RunKind::Cut;
            // The request is copied, so everything set from the options, the kind included, must
            // be in place before this line.
            scanRequest.run = request;
            korvu::cli::executeScan(scanRequest, settings);
        } else {
            korvu::cli::execute(request, settings);
        }
    } catch (const korvu::Error& error) {
        std::string message = error.what();
        // rfind with position 0 matches only at the start of the text, which makes it a prefix
        // test. A mistyped --set key is thus answered with the keys that exist.
        if (message.rfind("Unknown configuration key", 0) == 0) message += " (keys: " + keyList() + ")";
        return report(message);
    } catch (const std::bad_alloc&) {
        // bad_alloc is itself a std::exception, so this handler must stand before the general one
        // to be reached.
        return report("Out of memory");
    } catch (const std::exception& error) {
        return report(error.what());
    } catch (...) {
        // Catches what is not a std::exception, so that such a failure also ends with a message
        // and exit code 1.
        return report("Unknown error");
    }
    return 0;
}
