// The registry of inputs against what does not come from it: the shipped
// configuration files, whose labels are the keys in the order they are read
// and whose values are the built-in defaults. Every key reaches the reader,
// --set and the parameter log exactly once; Simulation starts from the same
// defaults. (Python: python/tests/test_input_registry.py.)
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KORVU_Class.h"
#include "common/Error.h"
#include "io/ConfigFiles.h"
#include "io/ParameterLog.h"
#include "model/InputRegistry.h"
#include "simulation/FacadeSupport.h"
#include "support/SimulationHelpers.h"
#include "support/TestSupport.h"

namespace {

const char* const kFiles[] = {"__configUndulator.txt", "__configElectronBeam.txt", "__configObserver.txt"};

struct Pair {
    int file;  // index into kFiles
    std::string key;
    std::string value;
};

std::vector<std::string> tokensOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> tokens;
    for (std::string t; in >> t;) tokens.push_back(t);
    return tokens;
}

std::string shippedText(int file) {
    std::ifstream in(std::string(KORVU_SOURCE_DIR) + "/inputs/" + kFiles[file]);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The label/value pairs of the shipped files, in reading order.
std::vector<Pair> shippedPairs() {
    std::vector<Pair> pairs;
    for (int f = 0; f < 3; ++f) {
        const std::vector<std::string> t = tokensOf(shippedText(f));
        for (std::size_t i = 0; i + 1 < t.size(); i += 2) pairs.push_back({f, t[i], t[i + 1]});
    }
    return pairs;
}

// A valid value other than the shipped one: the other word, or 3.
std::string otherValue(const std::string& shipped) {
    if (shipped == "VER") return "HOR";
    if (shipped == "MID_POINT") return "OBS_POINT";
    return "3";
}

// The value of `key` in `in` as text, bit for bit for the reals.
std::string textOf(const korvu::InputKey& key, const korvu::Inputs& in) {
    switch (key.type) {
        case korvu::InputType::Real: {
            const double v = korvu::realValue(key, in);
            unsigned long long bits;
            std::memcpy(&bits, &v, sizeof bits);
            return std::to_string(bits);
        }
        case korvu::InputType::Integer: return std::to_string(korvu::integerValue(key, in));
        case korvu::InputType::Word: return key.word(in);
    }
    return "";
}

// The keys whose values differ between `a` and `b`.
std::vector<std::string> differences(const korvu::Inputs& a, const korvu::Inputs& b) {
    std::vector<std::string> keys;
    for (const korvu::InputKey& k : korvu::inputKeys())
        if (textOf(k, a) != textOf(k, b)) keys.push_back(k.key);
    return keys;
}

// The lines of the parameter log's input sections (before the derived ones).
std::vector<std::string> logInputLines(const korvu::Inputs& in) {
    korvu::test::ScopedWorkDir dir;
    korvu::writeParameterLog("log.txt", in, korvu::deriveParameters(in));
    std::istringstream text(korvu::test::readFile("log.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line) && line.find("(DERIVED)") == std::string::npos;)
        lines.push_back(line);
    return lines;
}

TEST(InputRegistry, TheKeysAreTheShippedFilesLabelsInReadingOrder) {
    const std::vector<Pair> pairs = shippedPairs();
    const std::vector<korvu::InputKey>& keys = korvu::inputKeys();
    ASSERT_EQ(keys.size(), pairs.size());
    ASSERT_EQ(korvu::configKeys().size(), pairs.size());
    int position = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        position = (i > 0 && pairs[i].file != pairs[i - 1].file) ? 0 : position;
        EXPECT_EQ(keys[i].key, pairs[i].key);
        EXPECT_EQ(korvu::configKeys()[i], pairs[i].key);
        EXPECT_EQ(static_cast<int>(keys[i].file), pairs[i].file) << pairs[i].key;
        EXPECT_EQ(keys[i].position, position++) << pairs[i].key;
        EXPECT_EQ(korvu::findInputKey(pairs[i].key), &keys[i]);
    }
    EXPECT_EQ(korvu::findInputKey("COLOUR"), nullptr);
}

TEST(InputRegistry, TheDefaultsAreTheShippedValues) {
    korvu::Inputs poisoned;
    for (const korvu::InputKey& k : korvu::inputKeys()) {
        if (k.type != korvu::InputType::Word) {
            ASSERT_TRUE(korvu::setFromText(k, poisoned, "3"));
        }
    }
    korvu::readConfiguration(poisoned, std::string(KORVU_SOURCE_DIR) + "/inputs");
    EXPECT_EQ(differences(poisoned, korvu::Inputs{}), std::vector<std::string>{});
}

TEST(InputRegistry, SimulationStartsFromTheDefaults) {
    const korvu::test::QuietSimulation s = korvu::test::quietSimulation();
    // Its observed wavelength is the resonant one, which a negative input selects.
    EXPECT_EQ(differences(korvu::facade::inputsOf(*s), korvu::Inputs{}), std::vector<std::string>{"LAMBDA_OBS"});
    EXPECT_LT(korvu::Inputs{}.observer.lambdaObs, 0.0);
    EXPECT_EQ(s->lambdaObs, s->lambdaRes);
}

// Each pair of the files changed alone: the reader changes that key only,
// --set the same, the log one line, its own; a wrong text names the key.
TEST(InputRegistry, EachKeyReachesTheReaderSetAndLogOnce) {
    const std::vector<Pair> pairs = shippedPairs();
    // The log shows the derived observed wavelength: an explicit one keeps it
    // from following the undulator's inputs.
    korvu::Inputs logBase;
    korvu::setConfigValue(logBase, "LAMBDA_OBS", "0.5", "--set");
    const std::vector<std::string> defaultLog = logInputLines(logBase);
    for (std::size_t n = 0; n < pairs.size(); ++n) {
        const Pair& changed = pairs[n];
        const std::string value = otherValue(changed.value);
        auto writeFiles = [&](const std::string& replacement) {
            for (int f = 0; f < 3; ++f) {
                std::string text;
                for (const Pair& p : pairs) {
                    if (p.file == f) text += p.key + " " + (&p == &changed ? replacement : p.value) + "\n";
                }
                korvu::test::writeFile(kFiles[f], text);
            }
        };
        korvu::test::ScopedWorkDir dir;
        writeFiles(value);
        korvu::Inputs read;
        korvu::readConfiguration(read);
        EXPECT_EQ(differences(read, korvu::Inputs{}), std::vector<std::string>{changed.key});

        korvu::Inputs set;
        korvu::setConfigValue(set, changed.key, value, "--set");
        EXPECT_EQ(differences(set, read), std::vector<std::string>{}) << changed.key;

        korvu::Inputs logged = logBase;
        korvu::setConfigValue(logged, changed.key, value, "--set");
        const std::vector<std::string> log = logInputLines(logged);
        ASSERT_EQ(log.size(), defaultLog.size());
        std::vector<std::string> changedLines;
        for (std::size_t i = 0; i < log.size(); ++i)
            if (log[i] != defaultLog[i]) changedLines.push_back(log[i]);
        if (korvu::findInputKey(changed.key)->trailing) {
            // Not in the log; a photon energy shows as the observed wavelength.
            const bool photon = changed.key == "PHOTON_ENERGY";
            ASSERT_EQ(changedLines.size(), photon ? 1u : 0u) << changed.key;
            if (photon) {
                EXPECT_EQ(changedLines[0], " LAMBDA_OBS_[nm]: 413.281");  // hc / 3 eV
            }
        } else {
            ASSERT_EQ(changedLines.size(), 1u) << changed.key;
            const std::string head = " " + changed.key;
            EXPECT_EQ(changedLines[0].substr(0, head.size()), head);
            EXPECT_NE(std::string(":_").find(changedLines[0][head.size()]), std::string::npos) << changedLines[0];
        }

        writeFiles("x");
        std::string message;
        try {
            korvu::Inputs refused;
            korvu::readConfiguration(refused);
        } catch (const korvu::Error& e) {
            message = e.what();
        }
        const std::string expected = changed.key == "PLANE"             ? "Invalid variable PLANE"
                                     : changed.key == "REFERENCE_POINT" ? "Invalid variable REFERENCE POINT"
                                                                        : "Invalid value for " + changed.key +
                                                                              " in " + kFiles[changed.file];
        EXPECT_EQ(message, expected);
    }
}

}  // namespace
