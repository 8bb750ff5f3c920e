#pragma once
// Co-pilot colonisation of every player's orders in COPILOT.DAT.

#include "run/context.hpp"

namespace rollday {

// Phase step 3, ending with the day's colony total.
void coPilots(RunContext& ctx);

}  // namespace rollday
