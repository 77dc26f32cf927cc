#include "io/ConfigFiles.h"

#include <fstream>
#include <locale>
#include <utility>

#include "common/Error.h"
#include "common/RegularFile.h"
#include "model/InputRegistry.h"

namespace korvu {

const char* const kUndulatorConfigFile = "__configUndulator.txt";
const char* const kElectronBeamConfigFile = "__configElectronBeam.txt";
const char* const kObserverConfigFile = "__configObserver.txt";

namespace {

// Reads the label/value pairs of one configuration file, in order.
class PairReader {
public:
    explicit PairReader(const std::string& fileName) : fileName_(fileName) {
        in_.imbue(std::locale::classic());
        // A directory opens as a stream on this platform but holds no text: it
        // counts as a file that cannot be opened; a device or FIFO would be
        // read without end.
        requireRegularFile(fileName);
        in_.open(fileName);
        if (!in_.is_open()) throw Error("Unable to open " + fileName_);
    }

    // Numeric pair: the input keeps its value when the file has ended.
    void number(const InputKey& key, Inputs& inputs) {
        std::string token;
        if (!nextValue(token)) return;
        if (!setFromText(key, inputs, token)) throw Error(std::string("Invalid value for ") + key.key + " in " + fileName_);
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

const char* fileName(InputFile file) {
    switch (file) {
        case InputFile::Undulator: return kUndulatorConfigFile;
        case InputFile::ElectronBeam: return kElectronBeamConfigFile;
        case InputFile::Observer: return kObserverConfigFile;
    }
    return "";
}

// The values of one file in its order. The words are checked only after all
// the file's values are read, in the file's order (the plane first); a word
// missing because the file ended is refused as a wrong one. The trailing
// pairs (model/InputKeys.h) only with `trailing`.
void readFile(Inputs& inputs, const std::string& directory, InputFile file, bool trailing = false) {
    PairReader reader(pathIn(directory, fileName(file)));
    std::vector<std::pair<const InputKey*, std::string>> words;
    for (const InputKey& key : inputKeys()) {
        if (key.file != file || (key.trailing && !trailing)) continue;
        if (key.type == InputType::Word)
            words.emplace_back(&key, reader.text());
        else
            reader.number(key, inputs);
    }
    for (const auto& [key, text] : words) key->setWord(inputs, text.c_str());
}

}  // namespace

void readUndulatorConfig(Inputs& inputs, const std::string& directory) {
    readFile(inputs, directory, InputFile::Undulator);
}

void readElectronBeamConfig(Inputs& inputs, const std::string& directory) {
    readFile(inputs, directory, InputFile::ElectronBeam);
}

void readObserverConfig(Inputs& inputs, const std::string& directory) {
    readFile(inputs, directory, InputFile::Observer);
}

void readConfiguration(Inputs& inputs, const std::string& directory) {
    readFile(inputs, directory, InputFile::Undulator, true);
    readFile(inputs, directory, InputFile::ElectronBeam, true);
    readFile(inputs, directory, InputFile::Observer, true);
}

const std::vector<std::string>& configKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const InputKey& key : inputKeys()) k.push_back(key.key);
        return k;
    }();
    return keys;
}

void setConfigValue(Inputs& inputs, const std::string& key, const std::string& value, const std::string& source) {
    const InputKey* found = findInputKey(key);
    if (found == nullptr) throw Error("Unknown configuration key " + key);
    if (!setFromText(*found, inputs, value)) throw Error("Invalid value for " + key + " in " + source);
}

}  // namespace korvu
