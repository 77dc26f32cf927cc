// Reads doubles from text in memory with exactly the acceptance and the values
// of the classic-locale formatted extraction `stream >> value`, at the speed of
// std::from_chars.
//
// The extraction skips white space, then collects the longest run of the form
//   [+-] digits [. digits] [(e|E) [+-] digits]
// that its character-by-character state machine admits ("e" only after a
// mantissa digit, "." only before the exponent), and converts it with strtod in
// the C locale. The number fails when the collected text is not a complete
// number (no mantissa digit, or an exponent without digits) or when it
// overflows; an underflow is accepted with strtod's value. No white space is
// needed between numbers: "1.5-2" reads 1.5, then -2.
#ifndef KORVU_NUMBER_SCANNER_H
#define KORVU_NUMBER_SCANNER_H

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <system_error>

namespace korvu {

class NumberScanner {
public:
    enum class Result {
        Number,   // a number was read into the value
        End,      // only white space was left
        Invalid,  // the extraction fails here (not a number, or overflow)
    };

    NumberScanner(const char* begin, const char* end) : position_(begin), end_(end) {}

    Result next(double& value) {
        const char* p = position_;
        while (p != end_ && isSpace(*p)) ++p;
        if (p == end_) {
            position_ = p;
            return Result::End;
        }
        const char* const start = p;
        const bool negative = *p == '-';
        if (*p == '+' || *p == '-') ++p;
        // Mantissa digits as an integer (while it has at most 19 significant
        // digits), the digits after the point, and the exponent (capped; any
        // exponent that large goes to the general conversion anyway).
        std::uint64_t mantissa = 0;
        int significantDigits = 0;
        int fractionDigits = 0;
        int exponentValue = 0;
        bool exponentNegative = false;
        bool mantissaDigit = false;
        bool decimalPoint = false;
        bool exponent = false;
        bool exponentDigit = false;
        while (p != end_) {
            const char c = *p;
            if (c >= '0' && c <= '9') {
                const int digit = c - '0';
                if (exponent) {
                    exponentDigit = true;
                    if (exponentValue < 100000) exponentValue = exponentValue * 10 + digit;
                } else {
                    mantissaDigit = true;
                    if (significantDigits > 0 || digit != 0) ++significantDigits;
                    if (significantDigits <= 19) mantissa = mantissa * 10 + static_cast<std::uint64_t>(digit);
                    if (decimalPoint) ++fractionDigits;
                }
                ++p;
            } else if (c == '.' && !decimalPoint && !exponent) {
                decimalPoint = true;
                ++p;
            } else if ((c == 'e' || c == 'E') && !exponent && mantissaDigit) {
                exponent = true;
                ++p;
                if (p != end_ && (*p == '+' || *p == '-')) {
                    exponentNegative = *p == '-';
                    ++p;
                }
            } else {
                break;
            }
        }
        position_ = p;
        if (!mantissaDigit || (exponent && !exponentDigit)) return Result::Invalid;
        // Exact fast path: an integer below 2^53 times or divided by an exact
        // power of ten is one correctly rounded operation, as strtod rounds.
        const int power = (exponentNegative ? -exponentValue : exponentValue) - fractionDigits;
        if (significantDigits <= 19 && mantissa <= (std::uint64_t{1} << 53) && power >= -22 && power <= 22) {
            const double m = static_cast<double>(mantissa);
            const double magnitude = power >= 0 ? m * kPowersOfTen[power] : m / kPowersOfTen[-power];
            value = negative ? -magnitude : magnitude;
            return Result::Number;
        }
        // from_chars takes no '+'; the collected text is otherwise in its format.
        const char* const first = *start == '+' ? start + 1 : start;
        const std::from_chars_result r = std::from_chars(first, p, value, std::chars_format::general);
        if (r.ec == std::errc() && r.ptr == p) return Result::Number;
        return convertOutOfRange(start, p, value) ? Result::Number : Result::Invalid;
    }

    // Where the next extraction starts.
    const char* position() const { return position_; }

private:
    // The classic locale's white space.
    static bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

    // The rare numbers from_chars reports out of range: converted as the
    // extraction does, so that an underflow keeps its value and an overflow fails.
    static bool convertOutOfRange(const char* first, const char* last, double& value);

    static constexpr double kPowersOfTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

    const char* position_;
    const char* end_;
};

}  // namespace korvu

#endif
