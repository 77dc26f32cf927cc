// Phase-space file input: records of five numbers (x [m], x' [rad], y [m],
// y' [rad], relative energy deviation) separated by any white space; line
// structure carries no meaning. The file is read into memory in one piece and
// scanned with NumberScanner, which accepts exactly what formatted stream
// extraction accepts.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "Fatal.h"
#include "KORVU_Class.h"
#include "NumberScanner.h"

namespace {

// Largest macro-particle count the kernels' 32-bit index arithmetic handles.
constexpr std::int64_t kMaxNmc = std::int64_t{1} << 30;

// The whole content of `fileName`; fatal when it cannot be opened or read.
std::vector<char> readWholeFile(const char* fileName) {
    std::FILE* file = std::fopen(fileName, "rb");
    if (file == nullptr) korvu::fatalError(std::string(" Unable to open ") + fileName + "\n");
    // Sized from the file, one byte more so that the end is seen in the first
    // round; read to the end whatever the size said (a pipe, a growing file).
    long size = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        size = std::ftell(file);
        std::rewind(file);
    }
    std::vector<char> content(size > 0 ? static_cast<std::size_t>(size) + 1 : 65536);
    std::size_t used = 0;
    for (;;) {
        if (used == content.size()) content.resize(2 * content.size());
        const std::size_t got = std::fread(content.data() + used, 1, content.size() - used, file);
        if (got == 0) break;
        used += got;
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) korvu::fatalError(std::string(" Unable to read ") + fileName + "\n");
    content.resize(used);
    return content;
}

}  // namespace

void Simulation::setNmcFromFile(const char* fileName) {
    const std::vector<char> content = readWholeFile(fileName);
    korvu::NumberScanner scanner(content.data(), content.data() + content.size());
    std::int64_t numbers = 0;
    double value;
    korvu::NumberScanner::Result result;
    while ((result = scanner.next(value)) == korvu::NumberScanner::Result::Number) ++numbers;
    if (result == korvu::NumberScanner::Result::Invalid || numbers % 5 != 0)
        korvu::fatalError(std::string(" Invalid phase space file ") + fileName + "\n");
    const std::int64_t records = numbers / 5;
    if (records > kMaxNmc) korvu::fatalError(" Invalid variable NMC\n");
    nmc = static_cast<std::int32_t>(records);
}

void Simulation::fillPhaseSpaceFromFile(const char* fileName) {
    std::cout << " Filling phase space (from file " << fileName << ") ... " << std::flush;
    const std::vector<char> content = readWholeFile(fileName);
    korvu::NumberScanner scanner(content.data(), content.data() + content.size());
    for (std::int32_t i = 0; i < nmc; ++i) {
        for (int c = 0; c < 5; ++c) {
            if (scanner.next(hostPhaseSpace[c][i]) != korvu::NumberScanner::Result::Number)
                korvu::fatalError(std::string(" Unable to read ") + fileName + "\n");
        }
    }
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
