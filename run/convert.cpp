#include "run/convert.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

namespace rollday {

namespace {

bool isIgnored(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Walks a text while skipping the characters that numbers ignore.
class Scanner {
  public:
    explicit Scanner(std::string_view s) : s_(s) { skip(); }
    bool atEnd() const { return pos_ >= s_.size(); }
    char peek() const { return atEnd() ? '\0' : s_[pos_]; }
    void advance() {
        ++pos_;
        skip();
    }

  private:
    void skip() {
        while (pos_ < s_.size() && isIgnored(s_[pos_])) ++pos_;
    }
    std::string_view s_;
    std::size_t pos_ = 0;
};

// Far beyond any exponent a double can express, so saturating here changes nothing.
constexpr long kExponentCap = 1'000'000;

// The value of up to 15 digits, which a double holds exactly.
double wholeOf(std::string_view digits) {
    std::int64_t whole = 0;
    for (const char c : digits) whole = whole * 10 + (c - '0');
    return static_cast<double>(whole);
}

}  // namespace

double textToNumber(std::string_view text) {
    // Digits alone, as most items of the game's files and a sector code's
    // fields are: no scanner.
    if (!text.empty() && text.size() <= 15 && std::all_of(text.begin(), text.end(), isDigit))
        return wholeOf(text);
    Scanner in(text);
    bool negative = false;
    if (in.peek() == '+' || in.peek() == '-') {
        negative = in.peek() == '-';
        in.advance();
    }

    std::string digits;  // the mantissa, without sign, as from_chars wants it
    std::size_t intDigits = 0;
    while (isDigit(in.peek())) {
        // Leading zeros carry nothing and would only make a long text longer.
        if (!(digits.empty() && in.peek() == '0')) digits += in.peek();
        ++intDigits;
        in.advance();
    }
    const std::size_t significantIntDigits = digits.size();
    // A whole number of up to 15 digits is exact in a double: no parse of
    // the digits again.
    if (const char next = in.peek(); significantIntDigits <= 15 && next != '.' && next != 'E' &&
                                     next != 'e' && next != 'D' && next != 'd') {
        const double value = wholeOf(digits);
        return negative && value != 0.0 ? -value : value;
    }
    if (digits.empty()) digits = "0";

    std::size_t fracDigits = 0;
    std::size_t fracLeadingZeros = 0;
    bool fracNonZeroSeen = false;
    if (in.peek() == '.') {
        in.advance();
        digits += '.';
        while (isDigit(in.peek())) {
            if (in.peek() != '0') fracNonZeroSeen = true;
            if (!fracNonZeroSeen) ++fracLeadingZeros;
            digits += in.peek();
            ++fracDigits;
            in.advance();
        }
    }
    if (intDigits == 0 && fracDigits == 0) return 0.0;

    // An exponent letter counts only when digits follow it: "1E" and "1E+" are 1.
    long exponent = 0;
    const char e = in.peek();
    if (e == 'E' || e == 'e' || e == 'D' || e == 'd') {
        Scanner look = in;
        look.advance();
        bool expNegative = false;
        if (look.peek() == '+' || look.peek() == '-') {
            expNegative = look.peek() == '-';
            look.advance();
        }
        if (isDigit(look.peek())) {
            while (isDigit(look.peek())) {
                exponent = std::min(exponent * 10 + (look.peek() - '0'), kExponentCap);
                look.advance();
            }
            if (expNegative) exponent = -exponent;
        }
    }
    if (exponent != 0) digits += "e" + std::to_string(exponent);

    double value = 0.0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
        // Decimal magnitude of the value tells overflow from underflow.
        const long magnitude =
            (significantIntDigits > 0 ? static_cast<long>(significantIntDigits) - 1
                                      : -static_cast<long>(fracLeadingZeros) - 1) +
            exponent;
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc()) {
        value = 0.0;
    }
    return negative && value != 0.0 ? -value : value;
}

std::int64_t roundHalfEven(double value) {
    if (std::isnan(value)) return 0;
    // -2^63 is exact in a double; 2^63 is the first value past the range.
    constexpr double kTop = 9223372036854775808.0;
    if (value >= kTop) return std::numeric_limits<std::int64_t>::max();
    if (value < -kTop) return std::numeric_limits<std::int64_t>::min();
    // Done by hand rather than by nearbyint so the rounding mode cannot change it.
    const double low = std::floor(value);
    const double frac = value - low;  // exact for doubles
    double r = low;
    if (frac > 0.5) {
        r = low + 1.0;
    } else if (frac == 0.5) {
        r = std::fmod(low, 2.0) == 0.0 ? low : low + 1.0;
    }
    if (r >= kTop) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(r);
}

namespace {
template <typename Int>
Int saturate(double value) {
    const std::int64_t r = roundHalfEven(value);
    if (r > std::numeric_limits<Int>::max()) return std::numeric_limits<Int>::max();
    if (r < std::numeric_limits<Int>::min()) return std::numeric_limits<Int>::min();
    return static_cast<Int>(r);
}
}  // namespace

std::int16_t toInt16(double value) {
    return saturate<std::int16_t>(value);
}
std::int32_t toInt32(double value) {
    return saturate<std::int32_t>(value);
}
// long has 64 bits on Linux and 32 on Windows: a number beyond it stops at
// the edge on both, instead of wrapping on one.
long toLong(double value) {
    return saturate<long>(value);
}

std::string numberText(std::int64_t value) {
    char buf[kNumberTextMax];
    return std::string(buf, putNumberText(buf, value));
}

std::size_t putNumberText(char* at, std::int64_t value) {
    char* p = at;
    if (value >= 0) *p++ = ' ';
    p = std::to_chars(p, at + kNumberTextMax, value).ptr;
    return static_cast<std::size_t>(p - at);
}

std::string trimmedNumberText(std::int64_t value) {
    return std::to_string(value);
}

namespace {
std::string threeParts(const char* format, long long a, long long b, long long c) {
    char buf[80];
    std::snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}
}  // namespace

std::string dateText(const std::tm& t) {
    return threeParts("%02lld-%02lld-%04lld", t.tm_mon + 1LL, t.tm_mday, t.tm_year + 1900LL);
}

std::string timeText(const std::tm& t) {
    return threeParts("%02lld:%02lld:%02lld", t.tm_hour, t.tm_min, t.tm_sec);
}

std::string_view trimRight(std::string_view s) {
    // Fields are padded with long runs of blanks: eight at a time, and in
    // the last word that is not all blanks, its last other byte found at once.
    constexpr std::uint64_t kBlanks = 0x2020202020202020u;
    std::size_t n = s.size();
    for (std::uint64_t w = 0; n >= 8; n -= 8) {
        std::memcpy(&w, s.data() + n - 8, 8);
        if (w == kBlanks) continue;
        if constexpr (std::endian::native == std::endian::little)
            return s.substr(0, n - static_cast<std::size_t>(std::countl_zero(w ^ kBlanks)) / 8);
        break;
    }
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}

std::string_view trimLeft(std::string_view s) {
    const auto first = s.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string_view{} : s.substr(first);
}

std::string_view trim(std::string_view s) {
    return trimLeft(trimRight(s));
}

namespace {

// Only a to z: the game's own upper-casing leaves every other byte alone.
char upperOf(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool equalUpper(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upperOf(a[i]) != upperOf(b[i])) return false;
    return true;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upperOf(c);
    return out;
}

}  // namespace rollday
