// NumberScanner against the classic-locale stream extraction it stands in
// for: the same numbers accepted, with the same bits, and the same place of
// failure, for a table of number forms, for texts of several numbers and for
// the seed corpus of the phase-space fuzz target.
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "io/NumberScanner.h"
#include "support/TestSupport.h"

namespace {

// What repeated extraction finds in a text: the numbers, then "end" when only
// white space was left or "invalid" when an extraction failed.
struct Outcome {
    std::vector<std::string> values;  // bit patterns, as hex
    std::string last;
    bool operator==(const Outcome& o) const { return values == o.values && last == o.last; }
};

std::string bits(double v) {
    unsigned long long u;
    std::memcpy(&u, &v, sizeof u);
    std::ostringstream s;
    s << std::hex << u;
    return s.str();
}

Outcome byStream(const std::string& text) {
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    Outcome o;
    for (;;) {
        stream >> std::ws;
        if (stream.eof()) {
            o.last = "end";
            return o;
        }
        double v;
        if (!(stream >> v)) {
            o.last = "invalid";
            return o;
        }
        o.values.push_back(bits(v));
    }
}

Outcome byScanner(const std::string& text) {
    korvu::NumberScanner scanner(text.data(), text.data() + text.size());
    Outcome o;
    for (;;) {
        double v;
        switch (scanner.next(v)) {
            case korvu::NumberScanner::Result::Number: o.values.push_back(bits(v)); break;
            case korvu::NumberScanner::Result::End: o.last = "end"; return o;
            case korvu::NumberScanner::Result::Invalid: o.last = "invalid"; return o;
        }
    }
}

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    for (const std::string& v : o.values) out << v << " ";
    return out << o.last;
}

const std::vector<std::string>& numberForms() {
    static const std::vector<std::string> forms = {
        // plain forms
        "0", "-0", "+0", "1", "+1.5", "-2.25", ".5", "5.", "-.5", "+.5e1", "007", "00.50", "0.000",
        "1e5", "1E5", "1e+5", "1e-5", "1.e5", "1.5e-05", "-8.0e-06", "0.0011", "0.1", "3.0e-06",
        // rounding: beyond the exact fast path, halfway cases, many digits
        "9007199254740992", "9007199254740993", "9007199254740995", "1e22", "1e23", "123456789e-22",
        "1234567890123456789", "12345678901234567890", "7226161561168608e23", "4253608691488932e24",
        "0.30000000000000004", "2.5e-300",
        "3.14159265358979323846264338327950288419716939937510582097494459",
        "0.000000000000000000000000000000000000000000000000000000000000000000001",
        "1.00000000000000011102230246251565404236316680908203125",
        "1.000000000000000111022302462515654042363166809082031250000000001",
        // range: largest and smallest doubles, underflow (accepted), overflow (fails)
        "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308", "2.2250738585072014e-308",
        "4.9406564584124654e-324", "2.4703282292062328e-324", "2.4703282292062327e-324", "2e-324", "1e-400",
        "-1e-400", "0e999999", "0e-9999999999", "1e400", "-1e400", "1e999999999999",
        // not numbers, or numbers the extraction cannot finish
        "", " ", "1e", "1e+", "1e-", "E5", "e5", "+", "-", ".", "+.", "-.e1", ".e1", "inf", "-inf", "nan",
        "infinity", "abc", "--1", "+-1", "1e++5", "x", "#1",
        // numbers that need no separator, and what follows them
        "0x1p3", "1.5-2", "1e5.5", "1.2.3", "1e5e3", "1,5", "1-", "2+3", "5e-3e", "-1.5e-5+2.5E+5-.25",
    };
    return forms;
}

}  // namespace

TEST(NumberScanner, AcceptsAndConvertsExactlyAsStreamExtraction) {
    for (const std::string& form : numberForms()) {
        for (const std::string& text : {form, " \t" + form + "\n", form + " 7", "\n\r\v\f" + form + "\t-3.5e2 "}) {
            EXPECT_EQ(byScanner(text), byStream(text)) << "text [" << text << "]";
        }
    }
}

TEST(NumberScanner, TextOfManyNumbersReadsAsStreamExtraction) {
    std::string all;
    for (const std::string& form : numberForms()) {
        const Outcome single = byStream(form);
        if (single.last == "end") all += form + (all.size() % 3 == 0 ? "\n" : " \t ");
    }
    const Outcome expected = byStream(all);
    EXPECT_GT(expected.values.size(), 50u);
    EXPECT_EQ(byScanner(all), expected);
}

TEST(NumberScanner, RandomTextsOfNumberCharactersReadAsStreamExtraction) {
    // Short texts over the characters that matter to the extraction, so that
    // every order of sign, digits, point, exponent and separator turns up.
    const char alphabet[] = "0123456789000..eE+-- \n\t9x";
    std::uint32_t state = 7u;
    for (int t = 0; t < 20000; ++t) {
        std::string text;
        state = 1664525u * state + 1013904223u;
        const int length = 1 + static_cast<int>(state >> 28);
        for (int k = 0; k < length; ++k) {
            state = 1664525u * state + 1013904223u;
            text += alphabet[(state >> 16) % (sizeof alphabet - 1)];
        }
        ASSERT_EQ(byScanner(text), byStream(text)) << "text [" << text << "]";
    }
}

TEST(NumberScanner, PhaseSpaceFuzzCorpusReadsAsStreamExtraction) {
    const std::string dir = std::string(KORVU_SOURCE_DIR) + "/tests/fuzz_corpus/phase_space";
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d))
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 8u);
    std::size_t numbers = 0;
    for (const std::string& name : names) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // The whole file, and each line on its own (every number then also
        // meets the end of the text).
        std::vector<std::string> texts{text.str()};
        std::istringstream lines(text.str());
        for (std::string line; std::getline(lines, line);) texts.push_back(line);
        for (const std::string& t : texts) {
            const Outcome expected = byStream(t);
            EXPECT_EQ(byScanner(t), expected) << name << " [" << t << "]";
            numbers += expected.values.size();
        }
    }
    EXPECT_GT(numbers, 60u);
}
