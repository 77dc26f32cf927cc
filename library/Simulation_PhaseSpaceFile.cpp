// Phase-space file input: records of five numbers (x [m], x' [rad], y [m],
// y' [rad], relative energy deviation) separated by any white space; line
// structure carries no meaning.
//
// The file is read into memory in one piece and scanned with NumberScanner,
// which accepts exactly what formatted stream extraction accepts. White space
// always ends a number and the extraction starts afresh after it, so the text
// is cut into pieces at white space and the pieces are scanned in parallel:
// first to count their numbers, then (for the read) to store each number at
// its place in the file. The result is the same as one scan from the start.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Fatal.h"
#include "KORVU_Class.h"
#include "NumberScanner.h"
#include "host/ParallelFor.h"

namespace {

// Largest macro-particle count the kernels' 32-bit index arithmetic handles.
constexpr std::int64_t kMaxNmc = std::int64_t{1} << 30;

// Length of one piece of text scanned by one thread, before it is moved to white space.
constexpr std::size_t kPieceLength = std::size_t{1} << 20;

struct FileText {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
};

// The whole content of `fileName`; fatal when it cannot be opened (a
// directory counts as such) or read.
FileText readWholeFile(const char* fileName) {
    std::FILE* file = std::fopen(fileName, "rb");
    struct stat status;
    if (file != nullptr && (fstat(fileno(file), &status) != 0 || S_ISDIR(status.st_mode))) {
        std::fclose(file);
        file = nullptr;
    }
    if (file == nullptr) korvu::fatalError(std::string(" Unable to open ") + fileName + "\n");
    // A regular file is read in one round (one byte more, so that its end is
    // seen); anything else, or a file that grows meanwhile, in doubling rounds.
    std::size_t capacity = 65536;
    if (S_ISREG(status.st_mode) && status.st_size > 0) capacity = static_cast<std::size_t>(status.st_size) + 1;
    FileText text;
    text.data.reset(new (std::nothrow) char[capacity]);
    bool failed = text.data == nullptr;
    while (!failed) {
        if (text.size == capacity) {
            std::unique_ptr<char[]> larger(new (std::nothrow) char[2 * capacity]);
            if (larger == nullptr) {
                failed = true;
                break;
            }
            std::copy(text.data.get(), text.data.get() + text.size, larger.get());
            text.data = std::move(larger);
            capacity *= 2;
        }
        const std::size_t got = std::fread(text.data.get() + text.size, 1, capacity - text.size, file);
        if (got == 0) break;
        text.size += got;
    }
    failed = failed || std::ferror(file) != 0;
    std::fclose(file);
    if (failed) korvu::fatalError(std::string(" Unable to read ") + fileName + "\n");
    return text;
}

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text cut into pieces that begin where an extraction begins: at the
// start, or just after white space.
struct Pieces {
    std::vector<std::size_t> start;  // piece k is [start[k], start[k + 1])
    std::size_t count() const { return start.size() - 1; }
};

Pieces cutAtWhiteSpace(const FileText& text) {
    Pieces pieces;
    pieces.start.push_back(0);
    for (std::size_t cut = kPieceLength; cut < text.size; cut += kPieceLength) {
        std::size_t p = std::max(cut, pieces.start.back());
        while (p < text.size && !isSpace(text.data[p - 1])) ++p;
        if (p >= text.size) break;
        if (p > pieces.start.back()) pieces.start.push_back(p);
    }
    pieces.start.push_back(text.size);
    return pieces;
}

// How far a scan of each piece gets: its numbers, and whether it stopped at
// one the extraction cannot read.
struct PieceCount {
    std::int64_t numbers = 0;
    bool invalid = false;
};

std::vector<PieceCount> countNumbers(const FileText& text, const Pieces& pieces) {
    std::vector<PieceCount> counts(pieces.count());
    const std::int64_t pieceCount = static_cast<std::int64_t>(pieces.count());
    korvu::host::parallelFor(0, pieceCount, 1, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t k = first; k < last; ++k) {
            korvu::NumberScanner scanner(text.data.get() + pieces.start[k], text.data.get() + pieces.start[k + 1]);
            double value;
            korvu::NumberScanner::Result result;
            std::int64_t numbers = 0;  // counted locally: neighbouring pieces share cache lines
            while ((result = scanner.next(value)) == korvu::NumberScanner::Result::Number) ++numbers;
            counts[k].numbers = numbers;
            counts[k].invalid = result == korvu::NumberScanner::Result::Invalid;
        }
    });
    return counts;
}

}  // namespace

void Simulation::setNmcFromFile(const char* fileName) {
    const FileText text = readWholeFile(fileName);
    const Pieces pieces = cutAtWhiteSpace(text);
    std::int64_t numbers = 0;
    for (const PieceCount& c : countNumbers(text, pieces)) {
        if (c.invalid) korvu::fatalError(std::string(" Invalid phase space file ") + fileName + "\n");
        numbers += c.numbers;
    }
    if (numbers % 5 != 0) korvu::fatalError(std::string(" Invalid phase space file ") + fileName + "\n");
    const std::int64_t records = numbers / 5;
    if (records > kMaxNmc) korvu::fatalError(" Invalid variable NMC\n");
    nmc = static_cast<std::int32_t>(records);
}

void Simulation::fillPhaseSpaceFromFile(const char* fileName) {
    std::cout << " Filling phase space (from file " << fileName << ") ... " << std::flush;
    const FileText text = readWholeFile(fileName);
    const Pieces pieces = cutAtWhiteSpace(text);
    const std::vector<PieceCount> counts = countNumbers(text, pieces);

    // Where each piece's numbers go, and how many numbers a scan from the start
    // reads before it stops.
    const std::int64_t wanted = nmc > 0 ? std::int64_t{5} * nmc : 0;
    std::vector<std::int64_t> offset(pieces.count() + 1, 0);
    std::int64_t readable = 0;
    bool stopped = false;
    for (std::size_t k = 0; k < pieces.count(); ++k) {
        offset[k + 1] = offset[k] + counts[k].numbers;
        if (!stopped) readable += counts[k].numbers;
        stopped = stopped || counts[k].invalid;
    }
    if (readable < wanted) korvu::fatalError(std::string(" Unable to read ") + fileName + "\n");

    double* const* const columns = hostPhaseSpace;
    const std::int64_t pieceCount = static_cast<std::int64_t>(pieces.count());
    korvu::host::parallelFor(0, pieceCount, 1, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t k = first; k < last && offset[k] < wanted; ++k) {
            korvu::NumberScanner scanner(text.data.get() + pieces.start[k], text.data.get() + pieces.start[k + 1]);
            const std::int64_t end = std::min(offset[k + 1], wanted);
            for (std::int64_t j = offset[k]; j < end; ++j) scanner.next(columns[j % 5][j / 5]);
        }
    });

    // Metres and radians to micrometres and microradians, then to reduced units.
    for (std::int32_t i = 0; i < nmc; ++i) {
        hostPhaseSpace[0][i] = (hostPhaseSpace[0][i] * 1000000.0) / scalingTransverse;
        hostPhaseSpace[1][i] = (hostPhaseSpace[1][i] * 1000000.0) / scalingAngular;
        hostPhaseSpace[2][i] = (hostPhaseSpace[2][i] * 1000000.0) / scalingTransverse;
        hostPhaseSpace[3][i] = (hostPhaseSpace[3][i] * 1000000.0) / scalingAngular;
        hostPhaseSpace[4][i] = hostPhaseSpace[4][i] * scalingEnergy;
    }
    std::cout << "done" << std::endl;
}
