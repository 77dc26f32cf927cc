#include "io/ConfigFiles.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <locale>
#include <sstream>

#include "common/Error.h"

namespace korvu {

const char* const kUndulatorConfigFile = "__configUndulator.txt";
const char* const kElectronBeamConfigFile = "__configElectronBeam.txt";
const char* const kObserverConfigFile = "__configObserver.txt";

namespace {

static_assert(sizeof(int) == 4, "integer inputs are read as 32-bit int");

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

// One numeric input: its key and where it lives in the inputs.
struct NumberKey {
    const char* name;
    double* (*real)(Inputs&);
    std::int32_t* (*integer)(Inputs&);
};

#define KORVU_REAL(NAME, FIELD) NumberKey{NAME, [](Inputs& in) { return &in.FIELD; }, nullptr}
#define KORVU_INTEGER(NAME, FIELD) NumberKey{NAME, nullptr, [](Inputs& in) { return &in.FIELD; }}

const NumberKey kUndulatorKeys[] = {
    KORVU_REAL("GAMMA", undulator.gamma),         KORVU_REAL("K", undulator.K),
    KORVU_INTEGER("PERIOD_NUM", undulator.periodNum), KORVU_REAL("PERIOD_LEN", undulator.periodLen),
    KORVU_INTEGER("HARMONIC", undulator.harmonic),
};
const NumberKey kElectronBeamKeys[] = {
    KORVU_REAL("SIGMAX", beam.sigmaX),   KORVU_REAL("SIGMAXP", beam.sigmaXp),
    KORVU_REAL("SIGMAY", beam.sigmaY),   KORVU_REAL("SIGMAYP", beam.sigmaYp),
    KORVU_REAL("ENERGY_SPREAD", beam.energySpread), KORVU_INTEGER("NMC", beam.nmc),
};
// The observer file: four numbers, the two words, two numbers.
const NumberKey kObserverKeysBefore[] = {
    KORVU_INTEGER("MESH_SIZE", observer.meshSize), KORVU_REAL("PIXEL_SIZE", observer.pixelSize),
    KORVU_REAL("Z", observer.z),                   KORVU_REAL("LAMBDA_OBS", observer.lambdaObs),
};
const NumberKey kObserverKeysAfter[] = {KORVU_REAL("X0", observer.x0), KORVU_REAL("Y0", observer.y0)};

#undef KORVU_REAL
#undef KORVU_INTEGER

// Stores `token` into the input of `key`; false when it is not one number of its type.
bool storeNumber(const NumberKey& key, Inputs& inputs, const std::string& token) {
    return key.real != nullptr ? parseWhole(token, *key.real(inputs)) : parseWhole(token, *key.integer(inputs));
}

void storePlane(Inputs& inputs, const std::string& word) { inputs.observer.plane = planeFromWord(word.c_str()); }
void storeReferencePoint(Inputs& inputs, const std::string& word) {
    inputs.observer.referencePoint = referencePointFromWord(word.c_str());
}

// Reads the label/value pairs of one configuration file, in order.
class PairReader {
public:
    explicit PairReader(const std::string& fileName) : fileName_(fileName) {
        in_.imbue(std::locale::classic());
        // A directory opens as a stream on this platform but holds no text: it
        // counts as a file that cannot be opened.
        struct stat status;
        if (::stat(fileName.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) in_.open(fileName);
        if (!in_.is_open()) throw Error("Unable to open " + fileName_);
    }

    // Numeric pair: the input keeps its value when the file has ended.
    void number(const NumberKey& key, Inputs& inputs) {
        std::string token;
        if (!nextValue(token)) return;
        if (!storeNumber(key, inputs, token)) throw Error(std::string("Invalid value for ") + key.name + " in " + fileName_);
    }

    // Text pair: empty when the file has ended.
    std::string text() {
        std::string token;
        nextValue(token);
        return token;
    }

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

    std::string fileName_;
    std::ifstream in_;
};

std::string pathIn(const std::string& directory, const char* name) {
    return directory.empty() ? std::string(name) : directory + "/" + name;
}

}  // namespace

void readUndulatorConfig(Inputs& inputs, const std::string& directory) {
    PairReader file(pathIn(directory, kUndulatorConfigFile));
    for (const NumberKey& key : kUndulatorKeys) file.number(key, inputs);
}

void readElectronBeamConfig(Inputs& inputs, const std::string& directory) {
    PairReader file(pathIn(directory, kElectronBeamConfigFile));
    for (const NumberKey& key : kElectronBeamKeys) file.number(key, inputs);
}

void readObserverConfig(Inputs& inputs, const std::string& directory) {
    PairReader file(pathIn(directory, kObserverConfigFile));
    for (const NumberKey& key : kObserverKeysBefore) file.number(key, inputs);
    const std::string planeText = file.text();
    const std::string referencePointText = file.text();
    for (const NumberKey& key : kObserverKeysAfter) file.number(key, inputs);
    // Both words are checked only after all eight values are read, the plane first.
    storePlane(inputs, planeText);
    storeReferencePoint(inputs, referencePointText);
}

void readConfiguration(Inputs& inputs, const std::string& directory) {
    readUndulatorConfig(inputs, directory);
    readElectronBeamConfig(inputs, directory);
    readObserverConfig(inputs, directory);
}

const std::vector<std::string>& configKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const NumberKey& key : kUndulatorKeys) k.push_back(key.name);
        for (const NumberKey& key : kElectronBeamKeys) k.push_back(key.name);
        for (const NumberKey& key : kObserverKeysBefore) k.push_back(key.name);
        k.push_back("PLANE");
        k.push_back("REFERENCE_POINT");
        for (const NumberKey& key : kObserverKeysAfter) k.push_back(key.name);
        return k;
    }();
    return keys;
}

void setConfigValue(Inputs& inputs, const std::string& key, const std::string& value, const std::string& source) {
    if (key == "PLANE") return storePlane(inputs, value);
    if (key == "REFERENCE_POINT") return storeReferencePoint(inputs, value);
    auto find = [&](const NumberKey* first, const NumberKey* last) -> const NumberKey* {
        for (const NumberKey* k = first; k != last; ++k)
            if (key == k->name) return k;
        return nullptr;
    };
    const NumberKey* found = find(std::begin(kUndulatorKeys), std::end(kUndulatorKeys));
    if (found == nullptr) found = find(std::begin(kElectronBeamKeys), std::end(kElectronBeamKeys));
    if (found == nullptr) found = find(std::begin(kObserverKeysBefore), std::end(kObserverKeysBefore));
    if (found == nullptr) found = find(std::begin(kObserverKeysAfter), std::end(kObserverKeysAfter));
    if (found == nullptr) throw Error("Unknown configuration key " + key);
    if (!storeNumber(*found, inputs, value)) throw Error("Invalid value for " + key + " in " + source);
}

}  // namespace korvu
