#pragma once
// The steps of one computer player's turn that live in units of their own:
// strike back (mail.cpp), the colonisation order (orders.cpp), the supply
// run and the sector claim (supply.cpp). All belong to the one phase of the
// computer players' turns.

#include <string>
#include <string_view>
#include <vector>

#include "records/player.hpp"
#include "run/context.hpp"
#include "run/recordfile.hpp"

namespace rollday::computer {

// The phase's name in the daily plan, for its diagnostics.
inline constexpr std::string_view kTurnsPhase = "computer players";

struct Turn {
    int rosterPos;  // 1 to 5
    long record;    // the computer player's record, which is also its player number
};

// Punishes the first player named `attacker` (the 30 characters as read),
// tells the news and sends the attacker the computer player's message.
// Reads other players' records; the caller reads its own record again.
void strikeBack(RunContext& ctx, RecordFile& players, const Turn& turn, const Player& computer,
                std::string_view attacker);

// Appends the day's colonisation order to COPILOT.DAT, once per record.
void placeOrder(RunContext& ctx, const Turn& turn, const Player& computer);

// Restocks the satellite's sector and sends it a robot transport.
void supplyRun(RunContext& ctx, const Player& computer);
// Claims a free sector and moves the ship there.
void claimSector(RunContext& ctx, RecordFile& players, const Turn& turn, const Player& computer);

// Appends an entry of several lines in one write (TextWriter::writeLines).
void appendEntry(RunContext& ctx, std::string_view file, const std::vector<std::string>& lines);

}  // namespace rollday::computer
