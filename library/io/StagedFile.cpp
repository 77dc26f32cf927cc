#include "io/StagedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/Error.h"

namespace korvu {

std::string makeTemporaryBeside(const std::string& name) {
    const std::string::size_type slash = name.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    for (int n = 0; n < 100; ++n) {
        const std::string path =
            dir + "." + base + ".korvu-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) break;
    }
    return "";
}

void replaceAllOf(std::string& text, const std::string& from, const std::string& to) {
    for (std::string::size_type at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}


void writeStaged(const std::string& name, const std::function<void(const std::string& path)>& write) {
    struct stat st;
    const bool exists = ::lstat(name.c_str(), &st) == 0;
    // What could not be opened for writing in place is still refused so.
    if (exists && (S_ISDIR(st.st_mode) || ::access(name.c_str(), W_OK) != 0)) throw Error("Unable to open " + name);
    // Only a regular file is replaced: a link, a device (/dev/null, /dev/full)
    // or a pipe is written in place, as before.
    if (exists && !S_ISREG(st.st_mode)) return write(name);
    const std::string temporary = makeTemporaryBeside(name);
    if (temporary.empty()) return write(name);
    try {
        write(temporary);
    } catch (const Error& error) {
        std::remove(temporary.c_str());
        std::string message = error.what();
        replaceAllOf(message, temporary, name);
        throw Error(message);
    }
    if (exists && S_ISREG(st.st_mode)) ::chmod(temporary.c_str(), st.st_mode & 07777);
    if (std::rename(temporary.c_str(), name.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw Error("Unable to write " + name);
    }
}

}  // namespace korvu
