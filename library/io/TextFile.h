// Result text files: opened in the classic locale (plain C-locale numbers
// whatever the program's global locale is) and closed with a check, so that
// a file is never reported as written when a write failed.
#ifndef KORVU_IO_TEXT_FILE_H
#define KORVU_IO_TEXT_FILE_H

#include <fstream>
#include <locale>
#include <string>

#include "common/Error.h"

namespace korvu {

// Error("Unable to open <file>") when it cannot be opened for writing.
inline std::ofstream openTextFile(const std::string& fileName) {
    std::ofstream file;
    file.imbue(std::locale::classic());
    file.open(fileName);
    if (!file.is_open()) throw Error("Unable to open " + fileName);
    return file;
}

// Every line was flushed on its own; a failure anywhere shows in the stream
// state once the file is closed: Error("Unable to write <file>").
inline void closeTextFile(std::ofstream& file, const std::string& fileName) {
    file.close();
    if (file.fail()) throw Error("Unable to write " + fileName);
}

}  // namespace korvu

#endif
