#pragma once
// Area control: who leads each of the six areas, and the winner.

#include <array>

#include "run/context.hpp"
#include "run/recordfile.hpp"

namespace rollday {

struct AreaLead {
    int leader = 0;  // record number; 0 = nobody
    int best = 0;    // the leader's colonies in the area
};
// Areas A to F, in that order.
using AreaLeaders = std::array<AreaLead, 6>;

// The leaders from COLONY.DAT's records 1 to 99, as area control counts
// them; the one place this rule lives (the sysop's map uses it too).
AreaLeaders areaLeaders(RecordFile& colonies);

// Phase step 11.
void areaControl(RunContext& ctx);

}  // namespace rollday
