#pragma once
// The names behind the letters and digits of a sector code, and the tests
// that say which stars and planets can take a colony. Letters are compared
// exactly (upper case).

#include <optional>
#include <string_view>

#include "records/sector.hpp"

namespace rollday {

// "Sol Alliance" for A through "Erden Union" for F; no name otherwise.
std::optional<std::string_view> areaName(char area);
// Always 11 characters, blank-padded; no name outside G to N.
std::optional<std::string_view> starName(char starClass);
// Levels 1 to 5; no description otherwise.
std::optional<std::string_view> lifeDescription(int level);

// planetLetter(i) of records/sector.hpp gives "A" to "I" for planets 1 to 9.

// Life levels 1 to 3 are fit for a colony.
bool lifeFitForColony(int level);
// Stars of class K, L, M and N never get a colony; every other character,
// a damaged one included, does not bar one.
bool starBarsColonies(char starClass);

}  // namespace rollday
