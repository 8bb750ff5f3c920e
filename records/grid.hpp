#pragma once
// GRID.DAT, the game's list of sectors under a defensive grid: pairs of
// lines, the second of each pair holding a protected sector's number.

#include "run/gamedir.hpp"

namespace rollday {

inline constexpr const char* kGridFile = "GRID.DAT";

// True when GRID.DAT lists sector s, as reading the file afresh from the top
// and stopping at the first match would tell: the game may change it at any
// time. A missing file raises 53; an empty file, or a pair cut short before
// the match, raises 62. The fast layer keeps the list parsed and reloads it
// whenever the directory entry or the file changes (size, times to the
// nanosecond, inode); the plain layer reads the file for every test.
bool gridProtected(GameDir& dir, long sector);

}  // namespace rollday
