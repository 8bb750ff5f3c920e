#pragma once
// The computer players: satellite upkeep, their turns and their mail.

#include "run/context.hpp"

namespace rollday {

// Phase step 1: players 1 to 5 each get a satellite in service.
void satelliteUpkeep(RunContext& ctx);
// Phase step 2: every record bearing a roster name plays one turn.
void computerTurns(RunContext& ctx);
// Phase step 13: mail to the computer players is read and answered.
void mailReplies(RunContext& ctx);

}  // namespace rollday
