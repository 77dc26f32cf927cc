// Result text files: formatted in the classic locale (plain C-locale numbers
// whatever the program's global locale is), held in memory line by line and
// written with one write() when closed, with a check, so that a file is never
// reported as written when a write failed. The lines' end-of-line flushes
// (std::endl) only end the line in memory: the bytes on disk are the same,
// and so are the failure messages.
#ifndef KORVU_IO_TEXT_FILE_H
#define KORVU_IO_TEXT_FILE_H

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>

#include "common/Error.h"

namespace korvu {

class TextFile : public std::ostream {
public:
    // Creates or truncates the file, as an output file stream would:
    // Error("Unable to open <file>") when it cannot be opened for writing.
    explicit TextFile(const std::string& fileName) : std::ostream(nullptr), fileName_(fileName) {
        rdbuf(&text_);
        imbue(std::locale::classic());
        descriptor_ = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (descriptor_ < 0) throw Error("Unable to open " + fileName);
    }
    ~TextFile() override {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // Writes the text and closes the file: Error("Unable to write <file>")
    // when a line could not be formed, written or closed.
    void close() {
        const std::string text = text_.str();
        bool ok = !fail();
        for (std::size_t done = 0; ok && done < text.size();) {
            const ssize_t written = ::write(descriptor_, text.data() + done, text.size() - done);
            if (written < 0 && errno == EINTR) continue;
            ok = written > 0;
            if (ok) done += static_cast<std::size_t>(written);
        }
        const int descriptor = descriptor_;
        descriptor_ = -1;
        if (::close(descriptor) != 0) ok = false;
        if (!ok) throw Error("Unable to write " + fileName_);
    }

private:
    std::stringbuf text_;
    std::string fileName_;
    int descriptor_ = -1;
};

// Error("Unable to open <file>") when it cannot be opened for writing.
inline TextFile openTextFile(const std::string& fileName) { return TextFile(fileName); }

// Error("Unable to write <file>") when any line failed.
inline void closeTextFile(TextFile& file) { file.close(); }

}  // namespace korvu

#endif
