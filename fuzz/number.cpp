// Text to number and number to field on any text: no crash, no undefined
// behaviour, and the integer fields always hold a value in their range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "run/convert.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const double v = rollday::textToNumber(text);
    const std::int16_t a = rollday::toInt16(v);
    const std::int32_t b = rollday::toInt32(v);
    const std::int64_t c = rollday::roundHalfEven(v);
    // Saturation keeps the order of the values.
    if (std::isfinite(v) && std::fabs(v) < 30000 && a != c) __builtin_trap();
    if (std::isfinite(v) && std::fabs(v) < 2e9 && b != c) __builtin_trap();
    // Blanks anywhere are ignored.
    std::string spaced;
    for (char ch : text) {
        spaced += ' ';
        spaced += ch;
    }
    const double w = rollday::textToNumber(spaced);
    if (!(w == v || (std::isnan(w) && std::isnan(v)))) __builtin_trap();
    (void)rollday::numberText(c);
    (void)rollday::trimmedNumberText(c);
    return 0;
}
