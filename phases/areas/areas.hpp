#pragma once
// Area control: who leads each of the six areas, and the winner.

#include <array>
#include <span>
#include <string>
#include <vector>

#include "records/colonisation.hpp"
#include "run/context.hpp"
#include "run/recordfile.hpp"

namespace rollday {

struct AreaLead {
    int leader = 0;  // record number; 0 = nobody
    int best = 0;    // the leader's colonies in the area
};
// Areas A to F, in that order.
using AreaLeaders = std::array<AreaLead, 6>;

// The leaders from colony records 1 to 99 (records[0] is record 1): the one
// place this rule lives (`gamedir new` and the sysop's map use it too).
AreaLeaders areaLeaders(std::span<const Colony> records);
// The same from COLONY.DAT, read as area control reads it.
AreaLeaders areaLeaders(RecordFile& colonies);
// The twelve lines of areas.dat: best count and leader of each area.
std::vector<std::string> areasLines(const AreaLeaders& leaders);

// Phase step 11.
void areaControl(RunContext& ctx);

}  // namespace rollday
