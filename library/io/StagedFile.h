// One result file that appears whole or not at all, for the example
// programs: the file is written under a temporary name in its own directory
// (".<name>.korvu-<pid>-<n>.tmp") and renamed over `name` once complete, so
// that a failed write (a full disk) leaves the file of an earlier run as it
// was and no partial file.
#ifndef KORVU_IO_STAGED_FILE_H
#define KORVU_IO_STAGED_FILE_H

#include <functional>
#include <string>

namespace korvu {

// Calls `write` with the path to write (the temporary name), then renames it
// over `name` (keeping the mode of a file it replaces). The errors are those
// of writing `name` in place: Error("Unable to open <name>") when `name` is a
// directory or a file that cannot be written, or the error of `write` with the temporary name replaced by
// `name`; Error("Unable to write <name>") when the rename fails. On any error
// the temporary file is removed. Only a regular file (or a free name) is
// replaced so: a symbolic link, a device such as /dev/full, a pipe, or a name
// in a directory in which no new file can be made is written in place as
// before (the link followed).
void writeStaged(const std::string& name, const std::function<void(const std::string& path)>& write);

// A new empty file beside `name`, ".<name>.korvu-<pid>-<n>.tmp" in the same
// directory, with the permissions a result file gets (0666 less the umask);
// "" when none can be made.
std::string makeTemporaryBeside(const std::string& name);

// Every `from` in `text` replaced by `to` (a temporary name in a message).
void replaceAllOf(std::string& text, const std::string& from, const std::string& to);

}  // namespace korvu

#endif
