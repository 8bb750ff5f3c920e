// Satellite upkeep: players 1 to 5 each get a satellite in service.

#include <algorithm>
#include <optional>
#include <string>

#include "phases/computer/computer.hpp"
#include "phases/computer/draw.hpp"
#include "records/grid.hpp"
#include "records/player.hpp"
#include "records/satellite.hpp"
#include "records/sector.hpp"
#include "run/convert.hpp"

namespace rollday {

namespace {

constexpr std::string_view kPhase = "satellite upkeep";
constexpr long kUpkeptPlayers = 5;

constexpr std::string_view kLaunched = "Launched new Satellite for ";
constexpr std::string_view kNoSite = "No sector left to launch a Satellite for ";

// A sector takes a satellite unless one of these holds, tested in this
// order (the grid test reads a file, so it comes last).
bool refusesSatellite(GameDir& dir, RecordFile& universe, long s) {
    const Sector sector = readSector(universe, s);
    const SectorCode code = sector.code();
    if (code.statusLetter() == 'X' || code.statusLetter() == 'Y') return true;
    if (code.starClass() != 'G') return true;
    if (sector.satflag() != 0) return true;
    if (textToNumber(sector.satmark()) != 0) return true;
    return gridProtected(dir, s);
}

void launch(RunContext& ctx, RecordFile& universe, RecordFile& sats, long p, const Player& player,
            long s) {
    Sector sector = readSector(universe, s);
    sector.setSatally(0);
    sector.setSatmark(numberText(s));  // cut to its first four characters
    sector.setSatowner(trimmedNumberText(p));
    sector.setSatflag(1);
    writeSector(universe, s, sector);
    appendSatellite(sats, player.name(), s);
    ctx.console.line(std::string(kLaunched) + std::string(trimRight(player.name())));
}

void keepInService(RunContext& ctx, RecordFile& players, RecordFile& universe, RecordFile& sats,
                   long p) {
    const Player player = players.get<Player>(p);
    if (findPlayerSatelliteInService(sats, player.name())) return;
    // A refused draw starts the players over from the first, who all have
    // a satellite by now: in effect a new draw for this player.
    const std::optional<long> s = computer::drawSector(
        ctx.random, [&](long x) { return !refusesSatellite(ctx.dir, universe, x); });
    if (!s) {
        ctx.console.line(std::string(kNoSite) + std::string(trimRight(player.name())));
        return;
    }
    launch(ctx, universe, sats, p, player, *s);
}

// A record the file does not hold is no player: a satellite for it would
// mark a sector with the number of a player who does not exist.
void reportMissingPlayers(RunContext& ctx, const RecordFile& players, long held) {
    if (held >= kUpkeptPlayers) return;
    const std::string first = trimmedNumberText(held + 1);
    ctx.diag.skipped(kPhase, players.name(),
                     held + 1 == kUpkeptPlayers
                         ? "no player record " + first + ", no satellite launched"
                         : "no player records " + first + " to 5, no satellites launched");
}

}  // namespace

void satelliteUpkeep(RunContext& ctx) {
    RecordFile players = ctx.dir.openRecord(kPlayerFile, kPlayerSize);
    RecordFile sats = ctx.dir.openRecord(kSatFile, kSatSize);
    RecordFile universe = openUniverse(ctx.dir);
    long held = std::min(kUpkeptPlayers, players.count());
    // A last record cut short still holds a player, as it does in the turns.
    if (held < kUpkeptPlayers && players.get<Player>(held + 1) != Player{}) ++held;
    for (long p = 1; p <= held; ++p) keepInService(ctx, players, universe, sats, p);
    reportMissingPlayers(ctx, players, held);
}

}  // namespace rollday
