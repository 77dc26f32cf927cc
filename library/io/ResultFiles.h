// The coherence result files: one tab-separated line per observation pair,
// coordinates in micrometres, then the values, in the stream's default
// number format (%g, six significant digits), every line ended by std::endl;
// the whole file goes to disk in one write once complete (io/TextFile.h).
#ifndef KORVU_IO_RESULT_FILES_H
#define KORVU_IO_RESULT_FILES_H

#include <functional>
#include <string>

namespace korvu {

extern const char* const kCoherence1DFile;  // "outputCoherence1D.txt"
extern const char* const kCoherence2DFile;  // "outputCoherence2D.txt"

// Line i: position(i), then value(i) (and, with a third column, extra(i)).
void writeCoherence1D(const std::string& fileName, int count, const std::function<double(int)>& position,
                      const std::function<double(int)>& value, const std::function<double(int)>& extra = {});

// Line (i, j), i outer: x(i, j), y(i, j), value(i, j); size x size lines,
// or rows x columns.
void writeCoherence2D(const std::string& fileName, int size, const std::function<double(int, int)>& x,
                      const std::function<double(int, int)>& y, const std::function<double(int, int)>& value);
void writeCoherence2D(const std::string& fileName, int rows, int columns, const std::function<double(int, int)>& x,
                      const std::function<double(int, int)>& y, const std::function<double(int, int)>& value);

// Both throw Error("Unable to open <file>") or Error("Unable to write <file>").

}  // namespace korvu

#endif
