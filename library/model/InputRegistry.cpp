#include "model/InputRegistry.h"

#include <locale>
#include <sstream>
#include <type_traits>

namespace korvu {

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

// The words: each enum's text and its reading (model/Inputs.h).
const char* wordOf(Plane p) { return planeName(p); }
const char* wordOf(ReferencePoint p) { return referencePointName(p); }
void readWord(const char* text, Plane& p) { p = planeFromWord(text); }
void readWord(const char* text, ReferencePoint& p) { p = referencePointFromWord(text); }

// One entry, its accesses formed from `Slot`, the input's place in Inputs.
template <typename T, T& (*Slot)(Inputs&)>
InputKey entry(const char* key, InputFile file, const char* unit, const char* logLabel,
               double DerivedParameters::*logged, const char* attribute, const char* doc) {
    InputKey k{key, InputType::Word, file, 0, unit, logLabel, logged, attribute, doc,
               nullptr, nullptr, nullptr, nullptr};
    if constexpr (std::is_same_v<T, double>) {
        k.type = InputType::Real;
        k.real = [](Inputs& in) { return &Slot(in); };
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        k.type = InputType::Integer;
        k.integer = [](Inputs& in) { return &Slot(in); };
    } else {
        k.word = [](const Inputs& in) { return wordOf(Slot(const_cast<Inputs&>(in))); };
        k.setWord = [](Inputs& in, const char* text) { readWord(text, Slot(in)); };
    }
    return k;
}

constexpr InputFile kFileOf_undulator = InputFile::Undulator;
constexpr InputFile kFileOf_beam = InputFile::ElectronBeam;
constexpr InputFile kFileOf_observer = InputFile::Observer;

#define KORVU_INPUT_SLOT(GROUP, KEY, TYPE, MEMBER, ...) \
    TYPE& slot_##KEY(Inputs& in) { return in.GROUP.MEMBER; }
KORVU_UNDULATOR_INPUTS(KORVU_INPUT_SLOT)
KORVU_ELECTRON_BEAM_INPUTS(KORVU_INPUT_SLOT)
KORVU_OBSERVER_INPUTS(KORVU_INPUT_SLOT)
KORVU_ELECTRON_BEAM_TRAILING_INPUTS(KORVU_INPUT_SLOT)
KORVU_OBSERVER_TRAILING_INPUTS(KORVU_INPUT_SLOT)
#undef KORVU_INPUT_SLOT

#define KORVU_INPUT_ENTRY(GROUP, KEY, TYPE, MEMBER, DEFAULT, UNIT, LOG_LABEL, LOGGED, ATTRIBUTE, DOC) \
    entry<TYPE, &slot_##KEY>(#KEY, kFileOf_##GROUP, UNIT, LOG_LABEL, LOGGED, ATTRIBUTE, DOC),

std::vector<InputKey> trailing(std::vector<InputKey> keys) {
    for (InputKey& k : keys) k.trailing = true;
    return keys;
}

// Each file's fixed pairs, then its trailing ones.
std::vector<InputKey> makeKeys() {
    std::vector<InputKey> keys = {
        KORVU_UNDULATOR_INPUTS(KORVU_INPUT_ENTRY)
        KORVU_ELECTRON_BEAM_INPUTS(KORVU_INPUT_ENTRY)
    };
    for (const InputKey& k : trailing({KORVU_ELECTRON_BEAM_TRAILING_INPUTS(KORVU_INPUT_ENTRY)})) keys.push_back(k);
    for (const InputKey& k : std::vector<InputKey>{KORVU_OBSERVER_INPUTS(KORVU_INPUT_ENTRY)}) keys.push_back(k);
    for (const InputKey& k : trailing({KORVU_OBSERVER_TRAILING_INPUTS(KORVU_INPUT_ENTRY)})) keys.push_back(k);
    int position = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0 && keys[i].file != keys[i - 1].file) position = 0;
        keys[i].position = position++;
    }
    return keys;
}
#undef KORVU_INPUT_ENTRY

}  // namespace

const std::vector<InputKey>& inputKeys() {
    static const std::vector<InputKey> keys = makeKeys();
    return keys;
}

const InputKey* findInputKey(const std::string& key) {
    for (const InputKey& k : inputKeys())
        if (key == k.key) return &k;
    return nullptr;
}

double realValue(const InputKey& key, const Inputs& inputs) { return *key.real(const_cast<Inputs&>(inputs)); }

std::int32_t integerValue(const InputKey& key, const Inputs& inputs) {
    return *key.integer(const_cast<Inputs&>(inputs));
}

bool setFromText(const InputKey& key, Inputs& inputs, const std::string& text) {
    switch (key.type) {
        case InputType::Real:
            if (!parseWhole(text, *key.real(inputs))) return false;
            if (key.real(inputs) == &inputs.observer.lambdaObs) inputs.observer.photonEnergy = -1.0;
            return true;
        case InputType::Integer: return parseWhole(text, *key.integer(inputs));
        case InputType::Word: key.setWord(inputs, text.c_str()); return true;
    }
    return false;
}

}  // namespace korvu
