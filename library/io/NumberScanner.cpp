/*
 * Converts number text through a classic-locale stream extraction; value is assigned only on
 * success, so a failed conversion leaves it untouched.
 */
#include "io/NumberScanner.h"

#include <locale>
#include <sstream>
#include <string>

namespace korvu {

bool NumberScanner::convertOutOfRange(const char* first, const char* last, double& value) {
    std::istringstream stream(std::string(first, last));
    stream.imbue(std::locale::classic());
    double converted = 0.0;
    stream >> converted;
    if (stream.fail()) return false;
    value = converted;
    return true;
}

}  // namespace korvu
