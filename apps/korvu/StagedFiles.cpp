#include "StagedFiles.h"

#include "mpi/MpiRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/Error.h"

namespace korvu::cli {

namespace {

// A new empty file beside `name`, with the permissions a result file gets
// (0666 less the umask); "" when none can be made.
std::string makeTemporary(const std::string& name) {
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

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::string::size_type at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool isDirectory(const std::string& name) {
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

StagedFiles::~StagedFiles() { discard(); }

void StagedFiles::discard() {
    for (const Entry& e : entries_) std::remove(e.temporary.c_str());
    entries_.clear();
}

void StagedFiles::stage(const std::string& name, const std::function<void(const std::string& path)>& write) {
    if (!mpi::isRoot()) return;  // in a run over several processes, rank 0 writes the files
    const std::string temporary = makeTemporary(name);
    if (temporary.empty()) throw Error("Unable to open " + name);
    entries_.push_back(Entry{name, temporary});
    try {
        write(temporary);
    } catch (const Error& error) {
        std::string message = error.what();
        replaceAll(message, temporary, name);
        throw Error(message);
    }
}

void StagedFiles::commit() {
    for (const Entry& e : entries_)
        if (isDirectory(e.name)) throw Error("Unable to open " + e.name);
    while (!entries_.empty()) {
        const Entry& e = entries_.front();
        if (std::rename(e.temporary.c_str(), e.name.c_str()) != 0) throw Error("Unable to write " + e.name);
        entries_.erase(entries_.begin());
    }
}

}  // namespace korvu::cli
