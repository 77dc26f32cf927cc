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
        // Mantissa: integer digits, then "." and fraction digits. Its value as
        // an integer is kept while it has at most 19 significant digits (the
        // general conversion takes over beyond that).
        std::uint64_t mantissa = 0;
        const char* const integerStart = p;
        while (p != end_ && *p == '0') ++p;
        const char* significantStart = p;
        while (p != end_ && isDigit(*p)) mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p++ - '0');
        std::ptrdiff_t significantDigits = p - significantStart;
        bool mantissaDigit = p != integerStart;
        std::ptrdiff_t fractionDigits = 0;
        if (p != end_ && *p == '.') {
            ++p;
            const char* const fractionStart = p;
            if (significantDigits == 0)
                while (p != end_ && *p == '0') ++p;
            significantStart = p;
            while (p != end_ && isDigit(*p)) mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p++ - '0');
            significantDigits += p - significantStart;
            fractionDigits = p - fractionStart;
            mantissaDigit = mantissaDigit || fractionDigits > 0;
        }
        // Exponent, only after a mantissa digit; its value is capped (any
        // exponent that large goes to the general conversion anyway).
        int exponentValue = 0;
        bool exponentNegative = false;
        if (mantissaDigit && p != end_ && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p != end_ && (*p == '+' || *p == '-')) exponentNegative = *p++ == '-';
            const char* const exponentStart = p;
            while (p != end_ && isDigit(*p)) {
                if (exponentValue < 100000) exponentValue = exponentValue * 10 + (*p - '0');
                ++p;
            }
            if (p == exponentStart) {
                position_ = p;
                return Result::Invalid;
            }
        }
        position_ = p;
        if (!mantissaDigit) return Result::Invalid;
        // Exact fast path: an integer below 2^53 times or divided by an exact
        // power of ten is one correctly rounded operation, as strtod rounds.
        const std::ptrdiff_t power = (exponentNegative ? -exponentValue : exponentValue) - fractionDigits;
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

private:
    // The classic locale's white space.
    static bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    static bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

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
