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
    // `endsLine` false: on the console the message stays on its line (the one
    // message that does so is the plane check of a cut).
    explicit Error(const std::string& message, bool endsLine = true)
        : std::runtime_error(message), endsLine_(endsLine) {}
    bool endsLine() const { return endsLine_; }

private:
    bool endsLine_;
};

}  // namespace korvu

#endif
