#pragma once
// File names are matched by their upper-case forms, and upper-casing
// changes the letters a to z only: one rule for the game directory and for
// every platform's lookup.

#include <cstddef>
#include <string_view>

namespace rollday {

inline char upperChar(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upperChar(a[i]) != upperChar(b[i])) return false;
    return true;
}

}  // namespace rollday
