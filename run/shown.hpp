#pragma once
// A text from a file as a diagnostic line shows it: cut short, and every
// byte that is not printable ASCII (and the backslash) written as \xNN, so
// that a garbage line or a crafted file name can neither flood stderr nor
// forge a line of the journal ("\n<0>..." reads as text, not as an entry).

#include <cstddef>
#include <string>
#include <string_view>

namespace rollday {

inline std::string shown(std::string_view text, std::size_t max = 40) {
    constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (char c : text.substr(0, max)) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 32 && u < 127 && c != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    if (text.size() > max) out += "...";
    return out;
}

// A file name as a diagnostic shows it: escaped like a text, never cut
// short by a name's usual length.
inline std::string shownName(std::string_view name) {
    constexpr std::size_t kNameMax = 255;
    return shown(name, kNameMax);
}

}  // namespace rollday
