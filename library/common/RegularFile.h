// What an input file must be before it is opened: a regular file (or a link
// to one). A directory is a file that cannot be opened; a character or block
// device, a FIFO or a socket has no end to read to (or blocks the open).
#ifndef KORVU_COMMON_REGULAR_FILE_H
#define KORVU_COMMON_REGULAR_FILE_H

#include <sys/stat.h>

#include <string>

#include "common/Error.h"

namespace korvu {

// Throws Error("Unable to open <name>") for a directory and Error("Unable to
// open <name> (not a regular file)") for any other kind of file that is not
// regular; a name that does not exist is left to the open that follows.
inline void requireRegularFile(const std::string& name) {
    struct stat status;
    if (::stat(name.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return;
    if (S_ISDIR(status.st_mode)) throw Error("Unable to open " + name);
    throw Error("Unable to open " + name + " (not a regular file)");
}

}  // namespace korvu

#endif
