// The three configuration files of a run: __configUndulator.txt,
// __configElectronBeam.txt and __configObserver.txt in the working directory.
//
// Each file is a sequence of white-space separated tokens, read as pairs of a
// label (free text, skipped) and a value, in a fixed order. A value is one
// token that the standard formatted extraction of its type, in the classic C
// locale, must consume entirely; an integer must also fit in 32 bits. Any
// other token ends the run with " Invalid value for NAME in FILE". A file
// that ends early leaves the remaining numeric fields as they were and the
// remaining text fields empty; tokens after the last pair are ignored.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>

#include "Fatal.h"
#include "KORVU_Class.h"

namespace {

static_assert(sizeof(int) == 4, "integer fields are read as 32-bit int");

const char* const kUndulatorFile = "__configUndulator.txt";
const char* const kElectronBeamFile = "__configElectronBeam.txt";
const char* const kObserverFile = "__configObserver.txt";

// True when `token` is exactly one value of type T as the classic-locale
// stream extraction reads it (no characters left over, no range error).
template <typename T>
bool parseWhole(const std::string& token, T& value) {
    std::istringstream in(token);
    in.imbue(std::locale::classic());
    T parsed{};
    in >> parsed;
    if (in.fail() || !in.eof()) return false;
    value = parsed;
    return true;
}

// Reads the label/value pairs of one configuration file, in order.
class PairReader {
public:
    explicit PairReader(const char* fileName) : fileName_(fileName) {
        in_.imbue(std::locale::classic());
        // A directory opens as a stream on this platform but holds no text: it
        // counts as a file that cannot be opened.
        struct stat status;
        if (::stat(fileName, &status) != 0 || !S_ISDIR(status.st_mode)) in_.open(fileName);
        if (!in_.is_open()) korvu::fatalError(std::string(" Unable to open ") + fileName_ + "\n");
    }

    // Numeric pair: the field keeps its value when the file has ended.
    template <typename T>
    void number(const char* name, T& field) {
        std::string token;
        if (!nextValue(token)) return;
        if (!parseWhole(token, field))
            korvu::fatalError(std::string(" Invalid value for ") + name + " in " + fileName_ + "\n");
    }

    // Text pair: empty when the file has ended.
    std::string text() {
        std::string token;
        nextValue(token);
        return token;
    }

    void close() { in_.close(); }

private:
    // Skips the label and reads the value token; false once the file has ended.
    bool nextValue(std::string& token) { return skipLabel() && (in_ >> token); }

    // Skips one token of any length without storing it.
    bool skipLabel() {
        const std::istream::sentry ready(in_);  // skips the white space before it
        if (!ready) return false;
        const auto& ctype = std::use_facet<std::ctype<char>>(in_.getloc());
        std::streambuf* buffer = in_.rdbuf();
        for (int c = buffer->sgetc();
             c != std::char_traits<char>::eof() && !ctype.is(std::ctype_base::space, static_cast<char>(c));
             c = buffer->snextc()) {
        }
        return true;
    }

    const char* fileName_;
    std::ifstream in_;
};

bool isOneOf(const std::string& text, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (text == w) return true;
    return false;
}

// Copies an accepted word (it always fits) into its character field.
template <std::size_t N>
void storeWord(char (&field)[N], const std::string& word) {
    static_assert(N > 0, "character field");
    const std::size_t n = word.size() < N - 1 ? word.size() : N - 1;
    std::memcpy(field, word.data(), n);
    field[n] = '\0';
}

}  // namespace

void Simulation::configure() {
    std::cout << " Configuring KORVU ... " << std::flush;
    readUndulatorConfig();
    readElectronBeamConfig();
    readObserverConfig();
    computeDerivedParameters();
    std::cout << "done" << std::endl;
}

void Simulation::readUndulatorConfig() {
    PairReader file(kUndulatorFile);
    file.number("GAMMA", gamma);
    file.number("K", K);
    file.number("PERIOD_NUM", periodNum);
    file.number("PERIOD_LEN", periodLen);
    file.number("HARMONIC", harmonic);
    file.close();
}

void Simulation::readElectronBeamConfig() {
    PairReader file(kElectronBeamFile);
    file.number("SIGMAX", sigmaX);
    file.number("SIGMAXP", sigmaXp);
    file.number("SIGMAY", sigmaY);
    file.number("SIGMAYP", sigmaYp);
    file.number("ENERGY_SPREAD", energySpread);
    file.number("NMC", nmc);
    file.close();
}

void Simulation::readObserverConfig() {
    PairReader file(kObserverFile);
    file.number("MESH_SIZE", meshSize);
    file.number("PIXEL_SIZE", pixelSize);
    file.number("Z", z);
    file.number("LAMBDA_OBS", lambdaObs);
    const std::string planeText = file.text();
    const std::string referencePointText = file.text();
    file.number("X0", x0);
    file.number("Y0", y0);
    file.close();

    // Both words are checked only after all eight values are read, the plane
    // first; a token too long for its field is never a valid word, so only
    // words that fit are ever stored.
    if (!isOneOf(planeText, {"HOR", "VER", "2D"})) korvu::fatalError(" Invalid variable PLANE\n");
    if (!isOneOf(referencePointText, {"MID_POINT", "OBS_POINT"}))
        korvu::fatalError(" Invalid variable REFERENCE POINT\n");
    storeWord(plane, planeText);
    storeWord(referencePoint, referencePointText);
}
