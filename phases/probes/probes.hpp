#pragma once
// Robot transports and the death probes' grid search.

#include "run/context.hpp"

namespace rollday {

// Phase step 8 (phase marker 1).
void robotTransports(RunContext& ctx);
// Phase step 9 (phase marker 2, recovery point R1), ending with the
// death-probe completion step.
void deathProbes(RunContext& ctx);

}  // namespace rollday
