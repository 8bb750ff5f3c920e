#pragma once
// The five built-in opponents, in roster order (position 1 to 5).

#include <array>
#include <string_view>

namespace rollday {

inline constexpr std::array<std::string_view, 5> kRoster{
    "Night Stalker", "Emerald Enchantress", "Duke GroundWalker",
    "Podfin Bofly",  "Zerillin Stargazer",
};

}  // namespace rollday
