#pragma once
// Conversions between numbers and the texts of files, console and records.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace rollday {

// Blanks, tabs, CR and LF are ignored anywhere; then sign, digits, decimal
// point and exponent (E or D) are read up to the first other character.
// Text without a leading number gives 0.
double textToNumber(std::string_view text);

// Rounded to the nearest integer, a half to the even neighbour; values
// outside the field's range (and NaN, as 0) saturate instead of wrapping.
std::int16_t toInt16(double value);
std::int32_t toInt32(double value);
std::int64_t roundHalfEven(double value);  // saturates at the int64 range
long toLong(double value);                 // saturates at the range of long

// " 5", "-5": a leading blank when not negative, no trailing blank.
std::string numberText(std::int64_t value);
// numberText(value) written at `at`, which holds kNumberTextMax characters,
// without a string of its own: how many.
inline constexpr std::size_t kNumberTextMax = 21;
std::size_t putNumberText(char* at, std::int64_t value);
// "5", "-5".
std::string trimmedNumberText(std::int64_t value);

// mm-dd-yyyy and hh:mm:ss.
std::string dateText(const std::tm& t);
std::string timeText(const std::tm& t);

// Trimming removes blanks (code 32) only; upper-casing changes a to z only.
std::string_view trimRight(std::string_view s);
std::string_view trimLeft(std::string_view s);
std::string_view trim(std::string_view s);
std::string upper(std::string_view s);
// upper(a) == upper(b), without making either.
bool equalUpper(std::string_view a, std::string_view b);

}  // namespace rollday
