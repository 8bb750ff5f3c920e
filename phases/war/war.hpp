#pragma once
// The war fleets' campaign, run from start-up step 9 under its own trap.

#include "run/context.hpp"

namespace rollday {

// Never lets a file error out: every failure ends in the peace report.
void warRoutine(RunContext& ctx);

}  // namespace rollday
