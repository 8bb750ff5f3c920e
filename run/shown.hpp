#pragma once
// A text from a file as a diagnostic line shows it: cut short, control
// bytes replaced, so that a garbage line cannot flood or garble stderr.

#include <cstddef>
#include <string>
#include <string_view>

namespace rollday {

inline std::string shown(std::string_view text) {
    constexpr std::size_t kMax = 40;
    std::string out;
    for (char c : text.substr(0, kMax)) {
        const auto u = static_cast<unsigned char>(c);
        out += u >= 32 && u < 127 ? c : '?';
    }
    if (text.size() > kMax) out += "...";
    return out;
}

}  // namespace rollday
