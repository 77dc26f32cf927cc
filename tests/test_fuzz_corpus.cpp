// Replays the seed corpora of the two fuzz targets through the same harnesses
// (in the sanitizer build this checks every seed for memory and undefined-
// behaviour faults), and pins the outcome of the seeds whose outcome is fixed.
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzHarness.h"
#include "support/TestSupport.h"

namespace {

std::string corpusDir(const std::string& target) {
    return std::string(KORVU_SOURCE_DIR) + "/tests/fuzz_corpus/" + target;
}

std::vector<std::string> corpusFiles(const std::string& target) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(corpusDir(target).c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string corpusInput(const std::string& target, const std::string& name) {
    std::ifstream in(corpusDir(target) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

using Harness = bool (*)(const std::uint8_t*, std::size_t);

bool runInSandbox(Harness harness, const std::string& input) {
    korvu::fuzz::Sandbox sandbox;
    return harness(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

struct Seed {
    const char* target;
    const char* name;
    bool fatal;
};

}  // namespace

TEST(FuzzCorpus, EverySeedRunsToAnAllowedOutcome) {
    for (const auto& [target, harness] :
         {std::pair<std::string, Harness>{"config", korvu::fuzz::runConfigInput},
          std::pair<std::string, Harness>{"phase_space", korvu::fuzz::runPhaseSpaceInput}}) {
        const std::vector<std::string> names = corpusFiles(target);
        EXPECT_GE(names.size(), 8u) << target;
        for (const std::string& name : names) {
            SCOPED_TRACE(target + "/" + name);
            runInSandbox(harness, corpusInput(target, name));
        }
    }
}

TEST(FuzzCorpus, SeedsWithAFixedOutcome) {
    const Seed seeds[] = {
        {"config", "undulator_valid", false},
        {"config", "beam_valid", false},
        {"config", "observer_valid", false},
        {"config", "observer_2d_obs_point", false},
        {"config", "undulator_even_harmonic", true},
        {"config", "observer_lower_case", true},
        {"config", "observer_long_plane", true},
        {"config", "observer_long_reference", true},
        {"config", "observer_ends_after_plane", true},
        {"phase_space", "two_records", false},
        {"phase_space", "no_final_newline", false},
        {"phase_space", "record_across_lines", false},
    };
    for (const Seed& seed : seeds) {
        SCOPED_TRACE(std::string(seed.target) + "/" + seed.name);
        const Harness harness =
            std::string(seed.target) == "config" ? korvu::fuzz::runConfigInput : korvu::fuzz::runPhaseSpaceInput;
        const std::string input = corpusInput(seed.target, seed.name);
        ASSERT_FALSE(input.empty());
        EXPECT_EQ(runInSandbox(harness, input), seed.fatal);
    }
}
