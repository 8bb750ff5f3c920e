#pragma once
// The five built-in opponents, in roster order (position 1 to 5).

#include <array>
#include <string_view>

namespace rollday {

inline constexpr std::array<std::string_view, 5> kRoster{
    "Night Stalker", "Emerald Enchantress", "Duke GroundWalker",
    "Podfin Bofly",  "Zerillin Stargazer",
};

// The roster position (1 to 5) of a name compared with the roster names,
// both without trailing blanks and in upper case; 0 when it is none of them.
// The roster is read from the top each time.
int rosterPosition(std::string_view name);

}  // namespace rollday
