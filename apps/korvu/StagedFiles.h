// Result files that appear whole or not at all. Each file is written under a
// temporary name in its own directory (".<name>.korvu-<pid>-<n>.tmp"); when
// every file of the run has been written completely, commit() renames them
// into place, each replacing a file of that name from an earlier run. A run
// that fails before commit() removes its temporary files and leaves the
// directory as it was.
#ifndef KORVU_APPS_STAGED_FILES_H
#define KORVU_APPS_STAGED_FILES_H

#include <functional>
#include <string>
#include <vector>

namespace korvu::cli {

class StagedFiles {
public:
    StagedFiles() = default;
    ~StagedFiles();  // removes the temporary files not committed
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;

    // Writes `name` through `write`, which is given the temporary name. Its
    // korvu::Error speaks of `name`, not of the temporary file; a temporary
    // file that cannot be made is Error("Unable to open <name>").
    void stage(const std::string& name, const std::function<void(const std::string& path)>& write);

    // Renames every staged file into place, in the order staged. First checks
    // that none of the names is taken by a directory (Error("Unable to open
    // <name>"), nothing renamed). The renames are made under an exclusive
    // lock on the directory (flock on the directory itself), so that two
    // runs in one directory never mix their files: the later commit waits and
    // then replaces the whole set. A rename that fails after that is
    // Error("Unable to write <name>"), and the files renamed before it are
    // put back as they were (the earlier files restored, new names removed).
    void commit();

private:
    struct Entry {
        std::string name;
        std::string temporary;
    };
    void discard();
    std::vector<Entry> entries_;
};

}  // namespace korvu::cli

#endif
