#pragma once
// Housekeeping: news rollover, message expiry, inactive players, stale files.

#include "run/context.hpp"

namespace rollday {

// Start-up step 3.
void newsRollover(RunContext& ctx);
// Phase step 6.
void messageExpiry(RunContext& ctx);
// Phase step 7.
void inactivePlayers(RunContext& ctx);
// Phase step 10 (recovery point R3).
void staleSweep(RunContext& ctx);

}  // namespace rollday
