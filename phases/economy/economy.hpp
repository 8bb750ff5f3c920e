#pragma once
// The universe economy: the day's prices, pirates and satellite production.

#include "run/context.hpp"

namespace rollday {

// Phase step 4.
void priceBoard(RunContext& ctx);
// Phase step 5.
void piratesAndProduction(RunContext& ctx);

}  // namespace rollday
