#include "StagedFiles.h"

#include "mpi/MpiRun.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/Error.h"
#include "io/StagedFile.h"

namespace korvu::cli {

namespace {

bool isDirectory(const std::string& name) {
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& name) {
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0;
}

std::string directoryOf(const std::string& name) {
    const std::string::size_type slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

// An exclusive flock on the directory itself, held while the result set is
// replaced: a second run committing into the same directory waits until the
// first has put all its files in place. No lock file is made.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::string& directory)
        : descriptor_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (descriptor_ < 0) return;  // nothing to lock on: renames below report the failure
        while (::flock(descriptor_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~DirectoryLock() {
        if (descriptor_ >= 0) ::close(descriptor_);  // releases the lock
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
    int descriptor_;
};

}  // namespace

StagedFiles::~StagedFiles() { discard(); }

void StagedFiles::discard() {
    for (const Entry& e : entries_) std::remove(e.temporary.c_str());
    entries_.clear();
}

void StagedFiles::stage(const std::string& name, const std::function<void(const std::string& path)>& write) {
    if (!mpi::isRoot()) return;  // in a run over several processes, rank 0 writes the files
    const std::string temporary = makeTemporaryBeside(name);
    if (temporary.empty()) throw Error("Unable to open " + name);
    entries_.push_back(Entry{name, temporary});
    try {
        write(temporary);
    } catch (const Error& error) {
        std::string message = error.what();
        replaceAllOf(message, temporary, name);
        throw Error(message);
    }
}

void StagedFiles::commit() {
    if (entries_.empty()) return;
    for (const Entry& e : entries_)
        if (isDirectory(e.name)) throw Error("Unable to open " + e.name);
    const DirectoryLock lock(directoryOf(entries_.front().name));

    // Each file an earlier run left under a name is kept under a backup name
    // (a hard link, or a rename where links are not possible) until every
    // new file is in place; a rename that fails puts the earlier files back
    // and removes the new ones, so a failed run leaves the directory as it was.
    struct Done {
        std::string name;
        std::string backup;  // "" when the name was free
    };
    std::vector<Done> done;
    const auto rollBack = [&] {
        for (auto d = done.rbegin(); d != done.rend(); ++d) {
            if (d->backup.empty())
                std::remove(d->name.c_str());
            else
                std::rename(d->backup.c_str(), d->name.c_str());
        }
    };
    for (const Entry& e : entries_) {
        Done d{e.name, ""};
        bool ok = true;
        if (exists(e.name)) {
            d.backup = e.temporary.substr(0, e.temporary.size() - 4) + ".old";
            std::remove(d.backup.c_str());
            ok = ::link(e.name.c_str(), d.backup.c_str()) == 0 || std::rename(e.name.c_str(), d.backup.c_str()) == 0;
            if (!ok) d.backup.clear();
        }
        if (ok && std::rename(e.temporary.c_str(), e.name.c_str()) != 0) {
            ok = false;
            if (!d.backup.empty() && !exists(e.name)) std::rename(d.backup.c_str(), e.name.c_str());
            else if (!d.backup.empty()) std::remove(d.backup.c_str());
        }
        if (!ok) {
            rollBack();
            throw Error("Unable to write " + e.name);
        }
        done.push_back(d);
    }
    for (const Done& d : done)
        if (!d.backup.empty()) std::remove(d.backup.c_str());
    entries_.clear();
}

}  // namespace korvu::cli
