// Replays the seed corpora of the fuzz targets through the same harnesses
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
          std::pair<std::string, Harness>{"phase_space", korvu::fuzz::runPhaseSpaceInput},
          std::pair<std::string, Harness>{"set_value", korvu::fuzz::runSetValueInput}}) {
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
        {"set_value", "gamma_valid", false},
        {"set_value", "z_subnormal", false},
        {"set_value", "x0_negative_zero", false},
        {"set_value", "y0_leading_space", false},
        {"set_value", "nmc_lowest", false},
        {"set_value", "mesh_size_plus", false},
        {"set_value", "period_num_long_digits", false},
        {"set_value", "plane_2d", false},
        {"set_value", "value_with_equals", true},
        {"set_value", "z_out_of_range", true},
        {"set_value", "y0_trailing_space", true},
        {"set_value", "sigmaxp_nan", true},
        {"set_value", "energy_spread_empty", true},
        {"set_value", "lambda_obs_nul", true},
        {"set_value", "nmc_overflow", true},
        {"set_value", "nmc_fraction", true},
        {"set_value", "period_len_comma", true},
        {"set_value", "plane_lower_case", true},
        {"set_value", "reference_space", true},
        {"set_value", "unknown_key", true},
        {"set_value", "no_equals", true},
    };
    for (const Seed& seed : seeds) {
        SCOPED_TRACE(std::string(seed.target) + "/" + seed.name);
        const std::string target = seed.target;
        const Harness harness = target == "config"        ? korvu::fuzz::runConfigInput
                                : target == "phase_space" ? korvu::fuzz::runPhaseSpaceInput
                                                          : korvu::fuzz::runSetValueInput;
        const std::string input = corpusInput(seed.target, seed.name);
        ASSERT_FALSE(input.empty());
        EXPECT_EQ(runInSandbox(harness, input), seed.fatal);
    }
}
