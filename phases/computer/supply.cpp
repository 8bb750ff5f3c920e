// The computer player's supply run and sector claim, the last steps of its
// turn.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "phases/computer/draw.hpp"
#include "phases/computer/turn.hpp"
#include "records/grid.hpp"
#include "records/satellite.hpp"
#include "records/sector.hpp"
#include "run/convert.hpp"
#include "run/textfile.hpp"

namespace rollday::computer {

namespace {

constexpr std::int32_t kSupplyElectronics = 200;
constexpr std::int32_t kSupplyMetals = 200;
constexpr std::int32_t kSupplyRobots = 500;

constexpr std::string_view kTransportFile = "ROBOTS.DAT";
constexpr std::string_view kCheckFile = "check.dat";
constexpr std::string_view kTransportGoods = "FIGHTERS";
constexpr std::string_view kTransportField = "sector.fighters";
constexpr std::string_view kTransportAmount = "25000";
constexpr std::string_view kTransportLast = "1000";

constexpr std::string_view kNoFreeSector = "No free sector left for ";
constexpr std::string_view kShip = "'s ship";

// The sector of the computer player's first satellite record, whatever its
// state; nullopt without one (a record beyond 5 has none: a transport to
// sector 0 could not be delivered) or when it names no sector of the
// universe.
std::optional<long> satelliteSector(RunContext& ctx, const Player& computer) {
    RecordFile sats = ctx.dir.openRecord(kSatFile, kSatSize);
    const std::optional<SatelliteAt> sat = findPlayerSatelliteFirst(sats, computer.name());
    if (!sat) return std::nullopt;
    const long s = sat->record.sector();
    if (s < 1 || s > kSectorCount) {
        ctx.diag.skipped(kTurnsPhase, sats.name(),
                         "record " + trimmedNumberText(sat->number) + " of " +
                             std::string(trimRight(computer.name())) + " stands in sector " +
                             trimmedNumberText(s) + ", outside 1 to 9999; no supply run");
        return std::nullopt;
    }
    return s;
}

void restock(RunContext& ctx, long s) {
    RecordFile universe = openUniverse(ctx.dir);
    Sector sector = readSector(universe, s);
    sector.setElectronics(kSupplyElectronics);
    sector.setMetals(kSupplyMetals);
    sector.setRobots(kSupplyRobots);
    writeSector(universe, s, sector);
}

constexpr std::size_t kItemsPerTransport = 5;

// The game appends its entries to ROBOTS.DAT as well, and may leave the last
// one cut short or its last line without a line end. The lines that end
// such an entry with blank items (the transport phase passes an entry with
// blank items at its end by), so that the computer player's entry starts a
// group of five of its own instead of being read into the game's.
std::vector<std::string> endOfGameEntry(RunContext& ctx) {
    if (!ctx.dir.exists(kTransportFile)) return {};
    TextReader robots = ctx.dir.openInput(kTransportFile);
    std::size_t last = 0;
    while (const std::size_t read = skipGroup(robots, kItemsPerTransport))
        last = read % kItemsPerTransport;
    std::vector<std::string> lines;
    if (!robots.endsWithLineEnd()) lines.emplace_back();  // ends the game's last line
    if (last > 0) lines.resize(lines.size() + kItemsPerTransport - last);
    return lines;
}

void sendTransport(RunContext& ctx, long s) {
    const std::string target = trimmedNumberText(s);
    std::vector<std::string> lines = endOfGameEntry(ctx);
    for (std::string_view item : {kTransportGoods, kTransportField, kTransportAmount,
                                  std::string_view(target), kTransportLast})
        lines.emplace_back(item);
    appendEntry(ctx, kTransportFile, lines);
    appendEntry(ctx, kCheckFile, {target});
}

// Free territory ("T00") around any star but a neutron star, a black hole
// or a nova, outside every defensive grid.
bool claimable(RunContext& ctx, RecordFile& universe, long s) {
    if (gridProtected(ctx.dir, s)) return false;
    const SectorCode code = readSector(universe, s).code();
    const char star = code.starClass();
    if (star == 'K' || star == 'L' || star == 'M') return false;
    return code.at(4) == 'T' && code.at(5) == '0' && code.at(6) == '0';
}

void markOccupied(RecordFile& universe, long s, long r) {
    Sector sector = readSector(universe, s);
    SectorCode code = sector.code();
    code.setOccupied(static_cast<int>(r));
    sector.setCode(code);
    writeSector(universe, s, sector);
}

// The sector the ship left keeps its occupied mark.
void moveShip(RecordFile& players, long r, long s) {
    Player p = players.get<Player>(r);
    storeLocation(p, s);
    players.put(r, p);
}

}  // namespace

void supplyRun(RunContext& ctx, const Player& computer) {
    const std::optional<long> s = satelliteSector(ctx, computer);
    if (!s) return;
    restock(ctx, *s);
    sendTransport(ctx, *s);
}

void claimSector(RunContext& ctx, RecordFile& players, const Turn& turn, const Player& computer) {
    RecordFile universe = openUniverse(ctx.dir);
    const std::optional<long> s =
        drawSector(ctx.random, [&](long x) { return claimable(ctx, universe, x); });
    if (!s) {
        ctx.console.line(std::string(kNoFreeSector) + std::string(trimRight(computer.name())) +
                         std::string(kShip));
        return;
    }
    markOccupied(universe, *s, turn.record);
    moveShip(players, turn.record, *s);
}

}  // namespace rollday::computer
