// The daily order of the run: one row per phase.

#include "phases/areas/areas.hpp"
#include "phases/colonise/copilot.hpp"
#include "phases/computer/computer.hpp"
#include "phases/economy/economy.hpp"
#include "phases/housekeeping/housekeeping.hpp"
#include "phases/probes/probes.hpp"
#include "phases/war/war.hpp"
#include "run/driver.hpp"

namespace rollday {

// Builds the table the run is driven from and calls none of the routines it names: each row pairs
// a step constant and a label with a number and the function for that phase. Row order is the
// day's order, so moving a row moves its phase. The number never falls down the list: 0 up to
// inactive players, 1 for robot transports, 2 from death probes on. The news rollover and war
// routine sit apart, in the startup part.
RunPlan dailyPlan() {
    RunPlan plan;
    plan.startup.newsRollover = newsRollover;
    plan.startup.warRoutine = warRoutine;
    plan.phases = {
        {step::kSatelliteUpkeep, "satellite upkeep", 0, satelliteUpkeep},
        {step::kComputerTurns, "computer players", 0, computerTurns},
        {step::kCoPilots, "co-pilots", 0, coPilots},
        {step::kPriceBoard, "price board", 0, priceBoard},
        {step::kPirates, "pirates and production", 0, piratesAndProduction},
        {step::kMessageExpiry, "message expiry", 0, messageExpiry},
        {step::kInactivePlayers, "inactive players", 0, inactivePlayers},
        {step::kRobotTransports, "robot transports", 1, robotTransports},
        {step::kDeathProbes, "death probes", 2, deathProbes},
        {step::kStaleSweep, "stale file sweep", 2, staleSweep},
        {step::kAreaControl, "area control", 2, areaControl},
        {step::kCompletion, "completion lines", 2, completionLines},
        {step::kMailReplies, "mail replies", 2, mailReplies},
    };
    // Returned by value: each call builds a new plan, and no table is shared between callers here.
    return plan;
}

}  // namespace rollday
