// The text is cut into pieces at white space (white space always ends a
// number and the extraction starts afresh after it) and the pieces are
// scanned in parallel: once to count their numbers, then to store each number
// at its place in the file. The result is the same as one scan from the start.
#include "io/PhaseSpaceFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "common/Error.h"
#include "common/MemoryBudget.h"
#include "common/ParallelFor.h"
#include "common/RegularFile.h"
#include "io/NumberScanner.h"

namespace korvu {

namespace {

// Length of one piece of text scanned by one thread, before it is moved to white space.
constexpr std::size_t kPieceLength = std::size_t{1} << 20;

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// The file's content, cut into pieces that begin where an extraction begins
// (at the start, or just after white space), with the numbers of each piece
// and whether its scan stopped at one the extraction cannot read.
struct PhaseSpaceFile::Text {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::vector<std::size_t> start;  // piece k is [start[k], start[k + 1])
    std::vector<std::int64_t> numbers;
    std::vector<char> invalid;

    std::size_t pieces() const { return start.size() - 1; }
};

PhaseSpaceFile::PhaseSpaceFile(const std::string& fileName) : fileName_(fileName), text_(new Text) {
    Text& t = *text_;
    // Before the open: a FIFO blocks it, a device is read without end; the
    // whole text must fit in memory.
    requireRegularFile(fileName);
    struct stat before;
    if (::stat(fileName.c_str(), &before) == 0)
        requireMemory(bytesFor(static_cast<double>(before.st_size), 1.0), "phase space file memory");
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    struct stat status;
    if (file != nullptr && (fstat(fileno(file), &status) != 0 || S_ISDIR(status.st_mode))) {
        std::fclose(file);
        file = nullptr;
    }
    if (file == nullptr) throw Error("Unable to open " + fileName);
    // A regular file is read in one round (one byte more, so that its end is
    // seen); anything else, or a file that grows meanwhile, in doubling rounds.
    std::size_t capacity = 65536;
    if (S_ISREG(status.st_mode) && status.st_size > 0) capacity = static_cast<std::size_t>(status.st_size) + 1;
    t.data.reset(new (std::nothrow) char[capacity]);
    bool failed = t.data == nullptr;
    while (!failed) {
        if (t.size == capacity) {
            std::unique_ptr<char[]> larger(new (std::nothrow) char[2 * capacity]);
            if (larger == nullptr) {
                failed = true;
                break;
            }
            std::copy(t.data.get(), t.data.get() + t.size, larger.get());
            t.data = std::move(larger);
            capacity *= 2;
        }
        const std::size_t got = std::fread(t.data.get() + t.size, 1, capacity - t.size, file);
        if (got == 0) break;
        t.size += got;
    }
    failed = failed || std::ferror(file) != 0;
    std::fclose(file);
    if (failed) throw Error("Unable to read " + fileName);

    t.start.push_back(0);
    for (std::size_t cut = kPieceLength; cut < t.size; cut += kPieceLength) {
        std::size_t p = std::max(cut, t.start.back());
        while (p < t.size && !isSpace(t.data[p - 1])) ++p;
        if (p >= t.size) break;
        if (p > t.start.back()) t.start.push_back(p);
    }
    t.start.push_back(t.size);

    t.numbers.assign(t.pieces(), 0);
    t.invalid.assign(t.pieces(), 0);
    parallelFor(0, static_cast<std::int64_t>(t.pieces()), 1, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t k = first; k < last; ++k) {
            NumberScanner scanner(t.data.get() + t.start[k], t.data.get() + t.start[k + 1]);
            double value;
            NumberScanner::Result result;
            std::int64_t numbers = 0;  // counted locally: neighbouring pieces share cache lines
            while ((result = scanner.next(value)) == NumberScanner::Result::Number) ++numbers;
            t.numbers[k] = numbers;
            t.invalid[k] = result == NumberScanner::Result::Invalid;
        }
    });
}

PhaseSpaceFile::~PhaseSpaceFile() = default;

std::int64_t PhaseSpaceFile::records() const {
    std::int64_t numbers = 0;
    for (std::size_t k = 0; k < text_->pieces(); ++k) {
        if (text_->invalid[k]) throw Error("Invalid phase space file " + fileName_);
        numbers += text_->numbers[k];
    }
    if (numbers % 5 != 0) throw Error("Invalid phase space file " + fileName_);
    const std::int64_t records = numbers / 5;
    checkParticleCount(records);
    return records;
}

void PhaseSpaceFile::readRange(double* const columns[kComponents], std::int64_t firstRecord,
                               std::int64_t lastRecord) const {
    const Text& t = *text_;
    // Where each piece's numbers go, and how many numbers a scan from the start
    // reads before it stops.
    const std::int64_t skipped = std::int64_t{5} * firstRecord;
    const std::int64_t wanted = lastRecord > 0 ? std::int64_t{5} * lastRecord : 0;
    std::vector<std::int64_t> offset(t.pieces() + 1, 0);
    std::int64_t readable = 0;
    bool stopped = false;
    for (std::size_t k = 0; k < t.pieces(); ++k) {
        offset[k + 1] = offset[k] + t.numbers[k];
        if (!stopped) readable += t.numbers[k];
        stopped = stopped || t.invalid[k];
    }
    if (readable < wanted) throw Error("Unable to read " + fileName_);
    parallelFor(0, static_cast<std::int64_t>(t.pieces()), 1, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t k = first; k < last && offset[k] < wanted; ++k) {
            if (offset[k + 1] <= skipped) continue;
            NumberScanner scanner(t.data.get() + t.start[k], t.data.get() + t.start[k + 1]);
            const std::int64_t end = std::min(offset[k + 1], wanted);
            double unused;
            for (std::int64_t j = offset[k]; j < end; ++j) {
                if (j < skipped)
                    scanner.next(unused);
                else
                    scanner.next(columns[j % 5][j / 5 - firstRecord]);
            }
        }
    });
}

void toReducedUnits(double* const columns[kComponents], int count, const DerivedParameters& d) {
    for (int i = 0; i < count; ++i) {
        columns[0][i] = (columns[0][i] * 1000000.0) / d.scalingTransverse;
        columns[1][i] = (columns[1][i] * 1000000.0) / d.scalingAngular;
        columns[2][i] = (columns[2][i] * 1000000.0) / d.scalingTransverse;
        columns[3][i] = (columns[3][i] * 1000000.0) / d.scalingAngular;
        columns[4][i] = columns[4][i] * d.scalingEnergy;
    }
}

PhaseSpace loadPhaseSpace(const std::string& fileName, const DerivedParameters& derived) {
    const PhaseSpaceFile file(fileName);
    PhaseSpace phaseSpace(static_cast<int>(file.records()));
    file.read(phaseSpace.columns(), phaseSpace.count());
    toReducedUnits(phaseSpace.columns(), phaseSpace.count(), derived);
    return phaseSpace;
}

}  // namespace korvu
