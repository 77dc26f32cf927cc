#include "io/ResultFiles.h"

#include <algorithm>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "common/ParallelFor.h"
#include "io/TextFile.h"

namespace korvu {

const char* const kCoherence1DFile = "outputCoherence1D.txt";
const char* const kCoherence2DFile = "outputCoherence2D.txt";

void writeCoherence1D(const std::string& fileName, int count, const std::function<double(int)>& position,
                      const std::function<double(int)>& value, const std::function<double(int)>& extra) {
    TextFile file = openTextFile(fileName);
    for (int i = 0; i < count; ++i) {
        file << position(i) << "\t" << value(i);
        if (extra) file << "\t" << extra(i);
        file << std::endl;
    }
    closeTextFile(file);
}

void writeCoherence2D(const std::string& fileName, int size, const std::function<double(int, int)>& x,
                      const std::function<double(int, int)>& y, const std::function<double(int, int)>& value) {
    writeCoherence2D(fileName, size, size, x, y, value);
}

void writeCoherence2D(const std::string& fileName, int size, int columns, const std::function<double(int, int)>& x,
                      const std::function<double(int, int)>& y, const std::function<double(int, int)>& value) {
    TextFile file = openTextFile(fileName);
    // The lines of fixed blocks of rows i are formed side by side, each block
    // in its own classic-locale stream with the file's number format, and
    // joined in order: the same bytes as one stream line after line.
    constexpr int kRowsPerBlock = 8;
    const int blocks = (size + kRowsPerBlock - 1) / kRowsPerBlock;
    std::vector<std::string> text(static_cast<std::size_t>(blocks));
    parallelFor(0, blocks, 1, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t b = first; b < last; ++b) {
            std::ostringstream lines;
            lines.imbue(std::locale::classic());
            const int i1 = std::min(size, static_cast<int>(b + 1) * kRowsPerBlock);
            for (int i = static_cast<int>(b) * kRowsPerBlock; i < i1; ++i)
                for (int j = 0; j < columns; ++j) lines << x(i, j) << "\t" << y(i, j) << "\t" << value(i, j) << "\n";
            text[static_cast<std::size_t>(b)] = lines.str();
        }
    });
    for (const std::string& block : text) file << block;
    closeTextFile(file);
}

}  // namespace korvu
