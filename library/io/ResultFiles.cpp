#include "io/ResultFiles.h"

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
    closeTextFile(file, fileName);
}

void writeCoherence2D(const std::string& fileName, int size, const std::function<double(int, int)>& x,
                      const std::function<double(int, int)>& y, const std::function<double(int, int)>& value) {
    TextFile file = openTextFile(fileName);
    for (int i = 0; i < size; ++i)
        for (int j = 0; j < size; ++j) file << x(i, j) << "\t" << y(i, j) << "\t" << value(i, j) << std::endl;
    closeTextFile(file, fileName);
}

}  // namespace korvu
