// Phase-space file input: counting the records, reading and converting them,
// and the files that end the run.
#include <cstdio>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "KORVU_Class.h"
#include "support/QuietSimulation.h"
#include "support/TestSupport.h"

using korvu::test::QuietSimulation;
using korvu::test::ScopedWorkDir;
using korvu::test::writeFile;

namespace {

// Five numbers make a record: 0 and 2 are read as metres, 1 and 3 as radians, 4 is the energy.
// Both lines end in a newline, which the cases below cut off or append to, so it has to stay.
const std::string kTwoRecords =
    "1.5e-05 -2.0e-06 3.0e-06 1.0e-07 0.0011\n"
    "-8.0e-06 4.5e-06 -1.2e-06 -3.0e-07 -0.0004\n";

// Three different values, so a column converted with the wrong scaling gives a different number.
void setScalings(Simulation& s) {
    s.scalingTransverse = 30.0;
    s.scalingAngular = 7.0;
    s.scalingEnergy = 110.0;
}

// Counts, allocates and reads `name`; returns the console output of the read.
std::string countAndRead(Simulation& s, const std::string& name) {
    // The count comes first because it sets the size of the arrays. The allocation's own line is
    // captured and dropped, so the returned text holds the output of the read alone.
    s.setNmcFromFile(name.c_str());
    testing::internal::CaptureStdout();
    s.allocatePhaseSpace();
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    s.fillPhaseSpaceFromFile(name.c_str());
    return testing::internal::GetCapturedStdout();
}

// The file's numbers as stream extraction reads them.
std::vector<double> streamNumbers(const std::string& text) {
    // Extraction stops at the first token that is not a number, so for a text with a word in it
    // the result is the numbers before that word.
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    std::vector<double> numbers;
    double v;
    while (in >> v) numbers.push_back(v);
    return numbers;
}

}  // namespace

TEST(PhaseSpaceFile, CountsCompleteRecordsWhateverTheLayout) {
    struct Case {
        const char* what;
        std::string content;
        int records;
    };
    // Numbers need no white space between them where a sign starts the next one: "1.5-2+3.e1-.5
    // 5e-3" gives 1.5, -2, 30, -0.5 and 0.005, one record.
    const Case cases[] = {
        {"one record per line", kTwoRecords, 2},
        {"no final end of line", kTwoRecords.substr(0, kTwoRecords.size() - 1), 2},
        {"white space after the last record", kTwoRecords + " \t\n\n  \r\n", 2},
        {"record across lines", "1.5e-05 -2.0e-06\n3.0e-06\n1.0e-07 0.0011\n", 1},
        {"records on one line", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n", 3},
        {"numbers without separators", "1.5-2+3.e1-.5 5e-3\n", 1},
        {"empty file", "", 0},
        {"white space only", " \n\t \n", 0},
    };
    ScopedWorkDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("beam.txt", c.content);
        QuietSimulation s;
        // A value that no case expects, so a count of 0 has to come from the file and cannot be
        // left over.
        s->setNmc(12345);
        testing::internal::CaptureStdout();
        s->setNmcFromFile("beam.txt");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(s->nmc, c.records);
    }
}

TEST(PhaseSpaceFile, FileThatWouldDropDataIsInvalid) {
    struct Case {
        const char* what;
        std::string content;
    };
    // A count that is not a multiple of five is refused, not rounded down: the first case has 13
    // numbers, two records and three left over. In the others a token fails to convert, or 1e400
    // exceeds the range of a double.
    const Case cases[] = {
        {"last line of three numbers", kTwoRecords + "1.0e-06 2.0e-06 3.0e-06\n"},
        {"one number after the records", kTwoRecords + "7"},
        {"word among the numbers", "1 2 3 4 5\n6 7 x 9 10\n"},
        {"word after complete records", kTwoRecords + "end\n"},
        {"overflowing number", "1 2 3 4 1e400\n"},
        {"exponent without digits", "1 2 3 4 5e\n"},
        {"comma as decimal separator", "1,5 2 3 4 5\n"},
    };
    ScopedWorkDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("beam.txt", c.content);
        QuietSimulation s;
        EXPECT_FATAL(s->setNmcFromFile("beam.txt"), " Invalid phase space file beam.txt\n");
    }
}

TEST(PhaseSpaceFile, MissingFileOrDirectoryCannotBeOpened) {
    ScopedWorkDir dir;
    QuietSimulation s;
    EXPECT_FATAL(s->setNmcFromFile("missing.txt"), " Unable to open missing.txt\n");
    // On Linux a directory can be opened for reading and fail only at the first read; it must
    // still be reported as a file that cannot be opened.
    EXPECT_FATAL(s->setNmcFromFile("."), " Unable to open .\n");
    // With a count of 0 there is nothing to read or store, yet the missing file must still end the
    // run.
    s->setNmc(0);
    EXPECT_FATAL(s->fillPhaseSpaceFromFile("missing.txt"),
                 " Filling phase space (from file missing.txt) ...  Unable to open missing.txt\n");
}

TEST(PhaseSpaceFile, ReadConvertsMetresAndRadiansToReducedUnits) {
    ScopedWorkDir dir;
    writeFile("beam.txt", kTwoRecords);
    QuietSimulation s;
    setScalings(*s);
    EXPECT_EQ(countAndRead(*s, "beam.txt"), " Filling phase space (from file beam.txt) ... done\n");
    ASSERT_EQ(s->nmc, 2);
    // 1.5e-05 m is 15 micrometres, and 15 / 30 = 0.5.
    EXPECT_EQ(s->hostPhaseSpace[0][0], 0.5);
    // The comparisons are exact, so the expected values multiply by 1e6 first and divide
    // afterwards; one combined factor could round differently in the last bit.
    EXPECT_EQ(s->hostPhaseSpace[1][0], (-2.0e-06 * 1000000.0) / 7.0);
    EXPECT_EQ(s->hostPhaseSpace[2][0], (3.0e-06 * 1000000.0) / 30.0);
    EXPECT_EQ(s->hostPhaseSpace[3][0], (1.0e-07 * 1000000.0) / 7.0);
    EXPECT_EQ(s->hostPhaseSpace[4][0], 0.0011 * 110.0);
    EXPECT_EQ(s->hostPhaseSpace[0][1], (-8.0e-06 * 1000000.0) / 30.0);
    EXPECT_EQ(s->hostPhaseSpace[4][1], -0.0004 * 110.0);
}

namespace {

// `records` records in mixed notations, layouts and separators (about 75
// bytes a record, so large files are scanned in several pieces).
std::string generatedBeam(int records) {
    std::string text;
    std::uint32_t state = 2024u;
    const char* formats[] = {"%.17g", "%.6e", "%+.3E", "%.9f", "%g"};
    for (int k = 0; k < records * 5; ++k) {
        // Unsigned arithmetic wraps modulo 2^32, so each run generates the same text.
        state = 1664525u * state + 1013904223u;
        // The quotient lies in 0 to 1, which gives values within 5e-5 for the first four
        // components and within 1e-3 for the fifth.
        const double v = (static_cast<double>(state) / 4294967295.0 - 0.5) * (k % 5 == 4 ? 2e-3 : 1e-4);
        char number[64];
        // The notation changes after seven numbers and the record after five, so records mix
        // notations: the second has two numbers in %.17g and three in %.6e. Some formats drop
        // digits, so the reference values are parsed back from the text and not taken from v.
        std::snprintf(number, sizeof number, formats[(k / 7) % 5], v);
        text += number;
        // Line breaks follow every eleventh number, out of step with the records, so the reader
        // cannot rely on one record per line.
        text += (k % 11 == 0) ? "\n" : (k % 3 == 0 ? "\t" : " ");
    }
    return text;
}

// Component c of record i is numbers[5 * i + c], so callers first check that five numbers per
// record are there. A failed ASSERT leaves only this function; the caller goes on with its
// remaining steps.
void expectReducedBeam(const Simulation& s, const std::vector<double>& numbers) {
    const double scale[4] = {30.0, 7.0, 30.0, 7.0};
    for (int i = 0; i < s.nmc; ++i) {
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(s.hostPhaseSpace[c][i], (numbers[5 * i + c] * 1000000.0) / scale[c]) << i << " " << c;
        ASSERT_EQ(s.hostPhaseSpace[4][i], numbers[5 * i + 4] * 110.0) << i;
    }
}

}  // namespace

TEST(PhaseSpaceFile, LargeFileReadsAsStreamExtraction) {
    const int records = 40000;  // about 3 MB
    const std::string text = generatedBeam(records);
    const std::vector<double> numbers = streamNumbers(text);
    ASSERT_EQ(numbers.size(), 5u * records);

    ScopedWorkDir dir;
    writeFile("beam.txt", text);
    QuietSimulation s;
    setScalings(*s);
    countAndRead(*s, "beam.txt");
    ASSERT_EQ(s->nmc, records);
    expectReducedBeam(*s, numbers);
}

TEST(PhaseSpaceFile, LargeFileWithAWordReadsOnlyTheRecordsBeforeIt) {
    const int before = 30000;  // the word sits in a later piece of the text
    std::string text = generatedBeam(before);
    // Valid records follow the word, so a reader that skipped it would find enough numbers for the
    // larger count below.
    text += "\nmissing\n" + generatedBeam(100);
    const std::vector<double> numbers = streamNumbers(text);
    ASSERT_EQ(numbers.size(), 5u * before);

    ScopedWorkDir dir;
    writeFile("beam.txt", text);
    QuietSimulation s;
    setScalings(*s);
    EXPECT_FATAL(s->setNmcFromFile("beam.txt"), " Invalid phase space file beam.txt\n");
    // The refused count gives no usable number, so it is set by hand: one record more than precede
    // the word, which forces the read to run into it.
    s->setNmc(before + 1);
    testing::internal::CaptureStdout();
    s->allocatePhaseSpace();
    testing::internal::GetCapturedStdout();
    EXPECT_FATAL(s->fillPhaseSpaceFromFile("beam.txt"),
                 " Filling phase space (from file beam.txt) ...  Unable to read beam.txt\n");
    // Now exactly the records before the word are asked for, and the read must succeed without
    // looking at what follows. The arrays have room for one more.
    s->setNmc(before);
    testing::internal::CaptureStdout();
    s->fillPhaseSpaceFromFile("beam.txt");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " Filling phase space (from file beam.txt) ... done\n");
    expectReducedBeam(*s, numbers);
    s->setNmc(before + 1);  // the size the arrays were allocated with, for their release
}

TEST(PhaseSpaceFile, EmptyFileReadsNothing) {
    ScopedWorkDir dir;
    writeFile("beam.txt", "\n");
    QuietSimulation s;
    EXPECT_EQ(countAndRead(*s, "beam.txt"), " Filling phase space (from file beam.txt) ... done\n");
    EXPECT_EQ(s->nmc, 0);
}

TEST(PhaseSpaceFile, FileShorterAtTheReadThanAtTheCountCannotBeRead) {
    ScopedWorkDir dir;
    writeFile("beam.txt", kTwoRecords);
    QuietSimulation s;
    setScalings(*s);
    // The count stays at 2 while the file is replaced below, so each read asks for ten numbers.
    s->setNmcFromFile("beam.txt");
    ASSERT_EQ(s->nmc, 2);
    testing::internal::CaptureStdout();
    s->allocatePhaseSpace();
    testing::internal::GetCapturedStdout();
    // None of these supplies ten numbers: five, nine, eight before the word, and none.
    const std::string shorter[] = {kTwoRecords.substr(0, kTwoRecords.find('\n') + 1), "1 2 3 4 5 6 7 8 9\n",
                                   "1 2 3 4 5 6 7 8 x 10\n", ""};
    for (const std::string& content : shorter) {
        SCOPED_TRACE(content);
        writeFile("beam.txt", content);
        EXPECT_FATAL(s->fillPhaseSpaceFromFile("beam.txt"),
                     " Filling phase space (from file beam.txt) ...  Unable to read beam.txt\n");
    }
}

TEST(PhaseSpaceFile, MissingFileStopsTheProgramBeforeAnyAllocation) {
    ScopedWorkDir dir;
    korvu::test::writeDefaultConfigs();
    const korvu::test::ProcessResult run =
        korvu::test::runProgram(korvu::test::examplePath("KORVU_Example02"), {"missing.txt"}, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.output, testing::EndsWith("done\n Unable to open missing.txt\n"));
    // allocatePhaseSpace starts its output with this word, so its absence shows that the run ended
    // at the count.
    EXPECT_THAT(run.output, testing::Not(testing::HasSubstr("Allocating")));
}
