#include "io/ResultFiles.h"

#include <fstream>
#include <locale>

#include "common/Error.h"

namespace korvu {

const char* const kCoherence1DFile = "outputCoherence1D.txt";
const char* const kCoherence2DFile = "outputCoherence2D.txt";

namespace {

std::ofstream openResultFile(const std::string& fileName) {
    // Plain C-locale numbers whatever the program's global locale is.
    std::ofstream file;
    file.imbue(std::locale::classic());
    file.open(fileName);
    if (!file.is_open()) throw Error("Unable to open " + fileName);
    return file;
}

// Every line was flushed on its own; a failure anywhere shows in the stream
// state once the file is closed.
void closeResultFile(std::ofstream& file, const std::string& fileName) {
    file.close();
    if (file.fail()) throw Error("Unable to write " + fileName);
}

}  // namespace

void writeCoherence1D(const std::string& fileName, int count, const std::function<double(int)>& position,
                      const std::function<double(int)>& value, const std::function<double(int)>& extra) {
    std::ofstream file = openResultFile(fileName);
    for (int i = 0; i < count; ++i) {
        file << position(i) << "\t" << value(i);
        if (extra) file << "\t" << extra(i);
        file << std::endl;
    }
    closeResultFile(file, fileName);
}

void writeCoherence2D(const std::string& fileName, int size, const std::function<double(int, int)>& x,
                      const std::function<double(int, int)>& y, const std::function<double(int, int)>& value) {
    std::ofstream file = openResultFile(fileName);
    for (int i = 0; i < size; ++i)
        for (int j = 0; j < size; ++j) file << x(i, j) << "\t" << y(i, j) << "\t" << value(i, j) << std::endl;
    closeResultFile(file, fileName);
}

}  // namespace korvu
