// The one exception type of the library. Its text is the system's message as
// users see it, without the leading blank and the end of line of the console
// (for example "Invalid variable NMC" or "Unable to open phaseSpace.txt").
#ifndef KORVU_COMMON_ERROR_H
#define KORVU_COMMON_ERROR_H

#include <stdexcept>
#include <string>

namespace korvu {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace korvu

#endif
