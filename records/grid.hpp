#pragma once
// GRID.DAT, the game's list of sectors under a defensive grid: pairs of
// lines, the second of each pair holding a protected sector's number.

#include "run/gamedir.hpp"

namespace rollday {

inline constexpr const char* kGridFile = "GRID.DAT";

// True when GRID.DAT lists sector s. The file is read afresh from the top
// for every test, as the game may change it at any time, and reading stops
// at the first match. A missing file raises 53; an empty file, or a pair cut
// short before the match, raises 62.
bool gridProtected(GameDir& dir, long sector);

}  // namespace rollday
