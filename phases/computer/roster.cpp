// The computer players' turns: the roster, re-creation, strike back and
// growth; the order, supply run and claim follow in their own units.

#include "phases/computer/roster.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "phases/computer/computer.hpp"
#include "phases/computer/turn.hpp"
#include "records/player.hpp"
#include "run/convert.hpp"

namespace rollday {

// The roster's names end in no blank, so only the name asked about is trimmed.
static_assert([] {
    for (std::string_view r : kRoster)
        if (r.empty() || r.back() == ' ') return false;
    return true;
}());

int rosterPosition(std::string_view name) {
    const std::string_view wanted = trimRight(name);
    for (std::size_t k = 0; k < kRoster.size(); ++k)
        if (equalUpper(kRoster[k], wanted)) return static_cast<int>(k) + 1;
    return 0;
}

namespace {

using computer::Turn;

constexpr std::string_view kNewsSettingUp = "Computer is now setting up to play it's turns";
constexpr std::string_view kCompleted = "Computer has completed playing it's turns";
constexpr std::string_view kNewsCompleted = "Computer has completed playing it's turns......";

// A name field that names someone: anything but "NOTHING" once blanks are
// trimmed from both ends, case included ("nothing" is somebody).
bool namesSomeone(std::string_view field) {
    return trim(field) != kEmptySlotName;
}

// Raised, then cut down to the cap.
void raise(Player& p, const Field& f, std::int64_t by, std::int64_t cap) {
    p.setNumber(f, std::min<std::int64_t>(std::int64_t{p.number(f)} + by, cap));
}

void grow(RunContext& ctx, Player& p, std::string_view today) {
    const bool extraShip = ctx.random.draw(3) == 2;
    raise(p, player::stock_a, extraShip ? 1 : 0, 99);
    raise(p, player::credits, 50000, 1000000);
    raise(p, player::stock_c, 2300, 99000);
    raise(p, player::stock_e, 300, 9900);
    raise(p, player::sector_protectors, 50, 500);
    p.setLastPlayed(today);
    raise(p, player::stock_g, 1, 99);
}

// A destroyed computer player comes back with the default values and
// strikes back at whoever destroyed it; it plays nothing else today.
void recreate(RunContext& ctx, RecordFile& players, const Turn& turn, Player& p,
              std::string_view today) {
    applyComputerPlayer(p, turn.rosterPos, kRoster[static_cast<std::size_t>(turn.rosterPos - 1)],
                        today);
    if (namesSomeone(p.destroyedBy())) {
        const std::string attacker = p.destroyedBy();
        p.setDestroyedBy(kEmptySlotName);
        players.put(turn.record, p);
        computer::strikeBack(ctx, players, turn, p, attacker);
        return;
    }
    p.setDestroyedBy(kEmptySlotName);
    p.setAttackedBy(kEmptySlotName);
    players.put(turn.record, p);
}

void playTurn(RunContext& ctx, RecordFile& players, const Turn& turn, Player p) {
    const std::string today = ctx.clock.dateText();
    p.setLastPlayed(today);
    if (p.destroyed() == 1) {
        recreate(ctx, players, turn, p, today);
        return;
    }
    if (namesSomeone(p.attackedBy())) {
        const std::string attacker = p.attackedBy();
        p.setAttackedBy(kEmptySlotName);
        players.put(turn.record, p);
        computer::strikeBack(ctx, players, turn, p, attacker);
        p = players.get<Player>(turn.record);
    }
    grow(ctx, p, today);
    players.put(turn.record, p);
    computer::placeOrder(ctx, turn, p);
    computer::supplyRun(ctx, p);
    computer::claimSector(ctx, players, turn, p);
}

}  // namespace

void computerTurns(RunContext& ctx) {
    ctx.news.append(kNewsSettingUp);
    RecordFile players = ctx.dir.openRecord(kPlayerFile, kPlayerSize);
    for (std::size_t k = 0; k < kRoster.size(); ++k) {
        // Every record that bears the name plays, not only the first.
        for (long r = 1; r <= kMaxPlayers; ++r) {
            const Player p = players.get<Player>(r);
            if (!playerHasName(p, kRoster[k])) continue;
            playTurn(ctx, players, Turn{static_cast<int>(k) + 1, r}, p);
        }
    }
    players.close();
    ctx.console.blank();
    ctx.console.line(kCompleted);
    ctx.news.append(kNewsCompleted);
}

}  // namespace rollday
