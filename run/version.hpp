#pragma once
// The release of rollday and of its companion tool.

#include <string_view>

namespace rollday {

inline constexpr std::string_view kVersion = "8.37";

}  // namespace rollday
