/*
 * Feeds arbitrary bytes to the input readers and aborts the process when a reader breaks one of
 * its rules. The two file harnesses write the bytes into the working directory and rely on a live
 * Sandbox, which provides that directory and the hook that turns a fatal exit into a FatalExit
 * they catch. Both record the fields that reading must not touch before the run and compare them
 * after it. The set-value harness works in memory alone: it compares all inputs before and after,
 * and takes the stream extraction as its reference for numbers.
 */
#include "FuzzHarness.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>
#include <vector>

#include "simulation/Fatal.h"
#include "KORVU_Class.h"
#include "common/Error.h"
#include "io/ConfigFiles.h"
#include "io/NumberScanner.h"
#include "model/InputRegistry.h"

namespace korvu::fuzz {

namespace {

// Thrown by the fatal-exit hook; caught by the harness that started the run.
struct FatalExit {
    // Exit status the reader asked for; the harnesses accept no value but 1.
    int code;
};

// Throwing carries the code to the harness that started the run, so one process can go on to the
// next input after a fatal error.
[[noreturn]] void unwindOnFatal(int code) { throw FatalExit{code}; }

// Aborts instead of throwing, so that no catch block in a harness can swallow the report and
// libFuzzer records the input as a crash.
[[noreturn]] void brokenInvariant(const char* what) {
    std::fprintf(stderr, "fuzz harness: %s\n", what);
    std::abort();
}

// Truncation matters because the same names are rewritten for each input: bytes of a longer
// earlier input must not remain behind a shorter one.
void writeFile(const char* name, const char* data, std::size_t size) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    if (!out) brokenInvariant("cannot write the input file");
}

void writeFile(const char* name, const std::string& text) { writeFile(name, text.data(), text.size()); }

// The fields that no input file names: reading input must leave them alone.
struct UntouchedFields {
    double pi, speedOfLight, hbar, coherenceLength;
    // Pointers are kept as addresses only; the contents of the arrays are not compared.
    double* hostPhaseSpace[5];
    double* devicePhaseSpace[5];
    double* coherence1DValues;
    double* coherence1DPositions;
    double* coherence2DValues;
    double** coherence2DX;
    double** coherence2DY;
    std::uint32_t seed1, seed2;

    explicit UntouchedFields(const Simulation& s)
        : pi(s.pi), speedOfLight(s.speedOfLight), hbar(s.hbar), coherenceLength(s.coherenceLength),
          coherence1DValues(s.coherence1DValues), coherence1DPositions(s.coherence1DPositions),
          coherence2DValues(s.coherence2DValues), coherence2DX(s.coherence2DX), coherence2DY(s.coherence2DY),
          seed1(s.seed1), seed2(s.seed2) {
        for (int c = 0; c < 5; ++c) {
            hostPhaseSpace[c] = s.hostPhaseSpace[c];
            devicePhaseSpace[c] = s.devicePhaseSpace[c];
        }
    }

    // The bitwise comparison also tells 0.0 from -0.0, and takes a field that holds the same NaN
    // before and after as unchanged.
    bool sameAs(const Simulation& s) const {
        for (int c = 0; c < 5; ++c)
            if (hostPhaseSpace[c] != s.hostPhaseSpace[c] || devicePhaseSpace[c] != s.devicePhaseSpace[c]) return false;
        // Compared bitwise: a NaN written over a constant must not slip through.
        return std::memcmp(&pi, &s.pi, sizeof pi) == 0 && std::memcmp(&speedOfLight, &s.speedOfLight, sizeof pi) == 0 &&
               std::memcmp(&hbar, &s.hbar, sizeof pi) == 0 &&
               std::memcmp(&coherenceLength, &s.coherenceLength, sizeof pi) == 0 &&
               coherence1DValues == s.coherence1DValues && coherence1DPositions == s.coherence1DPositions &&
               coherence2DValues == s.coherence2DValues && coherence2DX == s.coherence2DX &&
               coherence2DY == s.coherence2DY && seed1 == s.seed1 && seed2 == s.seed2;
    }
};

// The search is bounded by the capacity, so it stays inside the array even when the terminator is
// absent, where strlen would run on.
bool terminated(const char* text, std::size_t capacity) { return std::memchr(text, '\0', capacity) != nullptr; }

// The match is exact and case-sensitive. The text must be NUL-terminated, so fixed-size fields go
// through terminated() first.
bool oneOf(const char* text, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (std::strcmp(text, w) == 0) return true;
    return false;
}

// Names and default texts share one index, which the first input byte selects. Reordering them
// would send existing corpus inputs to another file.
const char* const kConfigNames[3] = {"__configUndulator.txt", "__configElectronBeam.txt", "__configObserver.txt"};
const char* const kDefaultConfigs[3] = {
    "GAMMA 5831.714527050142\nK 1.5589204391640006\nPERIOD_NUM 92\nPERIOD_LEN 21.6\nHARMONIC 7\n",
    "SIGMAX 130.0\nSIGMAXP 48.0\nSIGMAY 6.0\nSIGMAYP 5.0\nENERGY_SPREAD 0.00105\nNMC 1000\n",
    "MESH_SIZE 16\nPIXEL_SIZE 1.0\nZ 33.0\nLAMBDA_OBS -1\nPLANE VER\nREFERENCE_POINT MID_POINT\nX0 0\nY0 0\n",
};
const char kPhaseSpaceName[] = "phase_space.txt";

// The numbers of `text` as the classic-locale extraction `stream >> value`
// reads them, up to its first failure or the end; `invalid` tells which.
std::vector<double> extractedNumbers(const std::string& text, bool& invalid) {
    // For "1 2 x" this returns 1 and 2 with invalid set; for "1 2 " it returns the same values
    // with invalid clear. An empty text gives no values and is not invalid.
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    std::vector<double> values;
    for (;;) {
        // Blanks are skipped before the end test, so trailing white space counts as a normal end
        // and not as a failed extraction.
        stream >> std::ws;
        if (stream.eof()) {
            invalid = false;
            return values;
        }
        double v;
        if (!(stream >> v)) {
            invalid = true;
            return values;
        }
        values.push_back(v);
    }
}

// The phase-space reader scans numbers with its own scanner, which must read
// exactly what the stream extraction reads: the same values, bit for bit, and
// the same place and kind of stop.
void checkScannerAgainstExtraction(const char* data, std::size_t size) {
    bool streamInvalid = false;
    const std::vector<double> expected = extractedNumbers(std::string(data, size), streamInvalid);
    korvu::NumberScanner scanner(data, data + size);
    std::size_t k = 0;
    for (;;) {
        double v;
        const korvu::NumberScanner::Result r = scanner.next(v);
        // At the scanner's stop both sides must have produced the same number of values, and both
        // must agree on whether bad text or the end of the data caused it.
        if (r != korvu::NumberScanner::Result::Number) {
            if (k != expected.size()) brokenInvariant("the number scanner stops before the stream extraction");
            if ((r == korvu::NumberScanner::Result::Invalid) != streamInvalid)
                brokenInvariant("the number scanner and the stream extraction stop differently");
            return;
        }
        // Has to precede the comparison below, which would otherwise index past the end of the
        // expected values.
        if (k == expected.size()) brokenInvariant("the number scanner reads a number the stream extraction rejects");
        if (std::memcmp(&v, &expected[k], sizeof v) != 0)
            brokenInvariant("the number scanner and the stream extraction read different values");
        ++k;
    }
}

// The whole text as one value of type T by the classic-locale extraction:
// false unless it reads without failure and leaves nothing behind.
template <typename T>
bool streamReadsWhole(const std::string& text, T& value) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> value;
    // The end is reached only if the number runs up to the last character: " 1.5" passes, "1.5 "
    // and "1.5x" do not. Empty text fails, as does an integer outside the range of T, such as
    // 3000000000 for 32 bits.
    return !in.fail() && in.eof();
}

// Every input's value as bytes (a real's bits, an integer, a word's text).
std::vector<std::string> snapshot(const korvu::Inputs& inputs) {
    // Entries follow the order of inputKeys(), so entry k belongs to key k; runSetValueInput
    // relies on this to find which input changed.
    std::vector<std::string> values;
    for (const korvu::InputKey& k : korvu::inputKeys()) {
        switch (k.type) {
            case korvu::InputType::Real: {
                const double v = korvu::realValue(k, inputs);
                // The explicit length keeps zero bytes of the real inside the string, so comparing
                // two snapshots compares reals bit for bit.
                values.emplace_back(reinterpret_cast<const char*>(&v), sizeof v);
                break;
            }
            case korvu::InputType::Integer: values.push_back(std::to_string(korvu::integerValue(k, inputs))); break;
            case korvu::InputType::Word: values.emplace_back(k.word(inputs)); break;
        }
    }
    return values;
}

}  // namespace

Sandbox::Sandbox() {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) brokenInvariant("getcwd failed");
    previous_ = cwd;
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one; otherwise the directory would be created
    // directly under the root.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/korvu-fuzz-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated copy of
    // the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) brokenInvariant("mkdtemp failed");
    path_ = buffer.data();
    // The harnesses and the readers open their files by relative name, so the change of directory
    // is what keeps them in here.
    if (chdir(path_.c_str()) != 0) brokenInvariant("chdir failed");

    // Output still buffered at this point belongs to the real standard output and must leave
    // before the descriptor is redirected.
    std::cout.flush();
    std::fflush(stdout);
    savedStdout_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (savedStdout_ < 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0) brokenInvariant("cannot silence stdout");
    close(null);
    korvu::setFatalExitHook(unwindOnFatal);
}

Sandbox::~Sandbox() {
    // Teardown starts with the hook. The buffers are then flushed while the descriptor still
    // points to /dev/null, so silenced text does not appear once standard output is restored.
    korvu::setFatalExitHook(nullptr);
    std::cout.flush();
    std::fflush(stdout);
    dup2(savedStdout_, STDOUT_FILENO);
    close(savedStdout_);
    // rmdir removes only an empty directory, so each file a harness may have written goes first; a
    // name that was never written makes unlink fail harmlessly. A new input file name has to be
    // added here too.
    for (const char* name : kConfigNames) unlink((path_ + "/" + name).c_str());
    unlink((path_ + "/" + kPhaseSpaceName).c_str());
    if (chdir(previous_.c_str()) == 0) rmdir(path_.c_str());
}

bool runConfigInput(const std::uint8_t* data, std::size_t size) {
    // Without a first byte there is no file to select, so nothing is run.
    if (size == 0) return false;
    // A first byte of 97 gives 97 % 3 = 1, the electron beam file. An input of one byte leaves the
    // selected file empty.
    const int selected = data[0] % 3;
    for (int f = 0; f < 3; ++f) {
        if (f == selected)
            writeFile(kConfigNames[f], reinterpret_cast<const char*>(data + 1), size - 1);
        else
            writeFile(kConfigNames[f], kDefaultConfigs[f]);
    }

    Simulation* simulation = new Simulation();
    // Taken after construction and before configure, so it holds the values the constructor left.
    const UntouchedFields before(*simulation);
    bool fatal = false;
    try {
        simulation->configure();
    } catch (const FatalExit& exit) {
        if (exit.code != 1) brokenInvariant("fatal exit with a code other than 1");
        fatal = true;
    }
    if (!before.sameAs(*simulation)) brokenInvariant("configure changed a field no configuration file names");
    // Checked after a fatal exit as well, since the reader may have stopped partway. The checks on
    // accepted values below apply only when configure returned.
    if (!terminated(simulation->plane, sizeof simulation->plane) ||
        !terminated(simulation->referencePoint, sizeof simulation->referencePoint))
        brokenInvariant("a text field holds no terminating NUL within its capacity");
    if (!fatal) {
        if (!oneOf(simulation->plane, {"HOR", "VER", "2D"})) brokenInvariant("configure accepted an invalid plane");
        if (!oneOf(simulation->referencePoint, {"MID_POINT", "OBS_POINT"}))
            brokenInvariant("configure accepted an invalid reference point");
        // Zero counts as even and is rejected. A negative odd value such as -3 leaves remainder -1
        // and passes this check.
        if (simulation->harmonic % 2 == 0) brokenInvariant("configure accepted an even harmonic");
    }
    delete simulation;
    return fatal;
}

bool runPhaseSpaceInput(const std::uint8_t* data, std::size_t size) {
    checkScannerAgainstExtraction(reinterpret_cast<const char*>(data), size);
    writeFile(kPhaseSpaceName, reinterpret_cast<const char*>(data), size);

    Simulation* simulation = new Simulation();
    const UntouchedFields before(*simulation);
    bool fatal = false;
    try {
        // Counting comes first, so an impossible count is caught before anything is allocated from
        // it. With five numbers to a record, a file of 23 bytes may claim at most 4 records.
        simulation->setNmcFromFile(kPhaseSpaceName);
        // Every number of a record takes at least one byte of the file.
        if (simulation->nmc < 0 || static_cast<std::size_t>(simulation->nmc) > size / 5)
            brokenInvariant("the record count does not fit the file size");
        simulation->allocatePhaseSpace();
        simulation->fillPhaseSpaceFromFile(kPhaseSpaceName);
    } catch (const FatalExit& exit) {
        if (exit.code != 1) brokenInvariant("fatal exit with a code other than 1");
        fatal = true;
    }
    // A fatal exit can come before or after the allocation, and a non-null first pointer tells
    // which. The release must precede the comparison, because the host pointers have to be back at
    // their values from construction.
    if (simulation->hostPhaseSpace[0] != nullptr) simulation->freePhaseSpace();
    if (!before.sameAs(*simulation)) brokenInvariant("reading the phase space changed an unrelated field");
    delete simulation;
    return fatal;
}

bool runSetValueInput(const std::uint8_t* data, std::size_t size) {
    const std::string setting(reinterpret_cast<const char*>(data), size);
    const std::size_t eq = setting.find('=');
    // "K=1=2" gives the name "K" and the text "1=2". Without '=', find returns npos and substr
    // takes the whole setting.
    const std::string name = setting.substr(0, eq);
    const std::string text = eq == std::string::npos ? "" : setting.substr(eq + 1);

    korvu::Inputs inputs;
    const std::vector<std::string> before = snapshot(inputs);
    bool refused = false;
    std::string message;
    try {
        korvu::setConfigValue(inputs, name, text, "--set");
    } catch (const korvu::Error& e) {
        refused = true;
        message = e.what();
    } catch (...) {
        brokenInvariant("setConfigValue let an exception other than korvu::Error escape");
    }
    const std::vector<std::string> after = snapshot(inputs);
    const std::vector<korvu::InputKey>& keys = korvu::inputKeys();
    // The size of the key list stands for "no such key" until the search finds a match.
    std::size_t selected = keys.size();
    for (std::size_t k = 0; k < keys.size(); ++k)
        if (name == keys[k].key) selected = k;
    if (selected == keys.size()) {
        // The message is read as C text (what()), up to a NUL byte of the key.
        if (!refused || message != std::string(("Unknown configuration key " + name).c_str()))
            brokenInvariant("an unknown key is not refused with its message");
        if (after != before) brokenInvariant("an unknown key changed an input");
        return true;
    }
    const korvu::InputKey& key = keys[selected];
    // Checked whether the text was accepted or refused, so a failed attempt must not spill into
    // other inputs either.
    for (std::size_t k = 0; k < keys.size(); ++k)
        if (k != selected && after[k] != before[k]) brokenInvariant("setting one input changed another");
    if (refused && after[selected] != before[selected]) brokenInvariant("a refused value changed its input");

    switch (key.type) {
        case korvu::InputType::Real: {
            double expected = 0.0;
            const bool reads = streamReadsWhole(text, expected);
            // Equality here means disagreement: either the stream reads the text and the value was
            // refused, or the stream rejects it and the value was accepted.
            if (reads == refused) brokenInvariant("a real is accepted other than the stream extraction reads it");
            if (!refused) {
                const double v = korvu::realValue(key, inputs);
                if (std::memcmp(&v, &expected, sizeof v) != 0) brokenInvariant("a real holds another value");
            }
            break;
        }
        case korvu::InputType::Integer: {
            // The width matters, because it sets which texts overflow and must therefore be
            // refused.
            std::int32_t expected = 0;
            const bool reads = streamReadsWhole(text, expected);
            if (reads == refused) brokenInvariant("an integer is accepted other than the stream extraction reads it");
            if (!refused && korvu::integerValue(key, inputs) != expected)
                brokenInvariant("an integer holds another value");
            break;
        }
        case korvu::InputType::Word: {
            // A word is read as C text, up to a NUL byte.
            const std::string word = text.c_str();
            const bool plane = std::strcmp(key.key, "PLANE") == 0;
            const bool valid = plane ? oneOf(word.c_str(), {"HOR", "VER", "2D"})
                                     : oneOf(word.c_str(), {"MID_POINT", "OBS_POINT"});
            if (valid == refused) brokenInvariant("a word is accepted that is none of its words, or refused");
            if (!refused && word != key.word(inputs)) brokenInvariant("a word holds another word");
            if (refused && message != (plane ? "Invalid variable PLANE" : "Invalid variable REFERENCE POINT"))
                brokenInvariant("a refused word has another message");
            // Returns here because refused words have messages of their own; the check after the
            // switch covers only the numeric types.
            return refused;
        }
    }
    if (refused && message != std::string("Invalid value for ") + key.key + " in --set")
        brokenInvariant("a refused number has another message");
    return refused;
}

}  // namespace korvu::fuzz
