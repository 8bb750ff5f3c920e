/*
 * Runs one day of the universe economy on the sector file: satellite production and new pirate
 * groups. The fixed sectors get their codes back first, then a single pass over the sectors reads
 * each one, lets it produce and may put pirates in it. A small walk state travels through that
 * pass, carrying the current run of free sectors, the groups placed and the progress stars. The
 * group total goes to the console and the news once the file is closed.
 */
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "phases/economy/economy.hpp"
#include "records/sector.hpp"
#include "run/textfile.hpp"

namespace rollday {

namespace {

constexpr std::string_view kUniverseSpelling = "universe.dat";

constexpr std::int64_t kFightersPerRobot = 10;
constexpr std::int64_t kTorpsPerRobot = 1;
constexpr std::int64_t kMetalsUsed = 10;
constexpr std::int64_t kElectronicsUsed = 10;

constexpr char kFree = 'T';
// The seventh free sector in a row takes the group and the count restarts, so 14 free sectors in a
// row get groups at the 7th and the 14th.
constexpr int kFreeRunForPirates = 7;
constexpr long kKindDraw = 10;
constexpr long kLastPDraw = 5;
constexpr long kGroupNumbers = 99;

constexpr long kBarEvery = 1000;
constexpr int kBarRow = 2;
// Column 1 holds the opening bracket of the bar, so the nine stars for sectors 1000 to 9000 land
// on the digits in columns 2 to 10.
constexpr int kBarFirstColumn = 2;

// ---- step 1 ---------------------------------------------------------------

constexpr std::string_view kOpening = "Now opening Universe Files........";
constexpr int kPauseSeconds = 2;

void announce(RunContext& ctx) {
    ctx.console.blank();
    ctx.console.line(kOpening);
    // Only an operator watching needs the time to read it; a scheduled run
    // writing to a log does not wait.
    if (ctx.console.isTerminal()) ctx.clock.sleepSeconds(kPauseSeconds);
}

// ---- step 3 ---------------------------------------------------------------

void restoreFixedSectors(RecordFile& universe) {
    for (const FixedSector& f : fixedSectors()) {
        Sector sector = readSector(universe, f.sector);
        SectorCode code = sector.code();
        code.resetFixed(f.code);
        sector.setCode(code);
        writeSector(universe, f.sector, sector);
    }
}

// ---- step 4 ---------------------------------------------------------------

constexpr std::string_view kIncreasing =
    "Increasing Pirates and Satellite Inventories: Please Stand By......";
constexpr std::string_view kProgressBar = "[987654321]";

void showProgressBar(RunContext& ctx) {
    ctx.console.colour(colour::kBrightWhite);
    ctx.console.clear();
    ctx.console.line(kIncreasing);
    ctx.console.line(kProgressBar);
}

// ---- step 5 ---------------------------------------------------------------

struct Walk {
    // Free sectors in a row up to the latest one; between sectors it stays within 0 to 6.
    int freeRun = 0;
    int groups = 0;
    int stars = 0;
};

// Step 5.1: the stars are drawn into the bar by cursor position, which only
// a terminal shows; elsewhere they would be lines of stray asterisks.
void advanceProgressBar(RunContext& ctx, Walk& walk) {
    if (ctx.console.isTerminal()) {
        ctx.console.colour(colour::kYellow);
        ctx.console.locate(kBarRow, kBarFirstColumn + walk.stars);
        ctx.console.line("*");
        ctx.console.colour(colour::kCyan);
    }
    ++walk.stars;
}

// Step 5.3: robots are not used up; metals and electronics are.
void produce(RecordFile& universe, long s, Sector& sector) {
    if (sector.satmark() == kNoSatelliteMark) return;
    // All three stocks must be present; a sector lacking one is left unwritten.
    if (sector.robots() == 0 || sector.electronics() == 0 || sector.metals() == 0) return;
    const std::int64_t r = sector.robots();
    sector.setFighters(sector.fighters() + kFightersPerRobot * r);
    sector.setTorps(sector.torps() + kTorpsPerRobot * r);
    // A stock below 10 still gives full production and ends at 0. With 500 robots and 200 metals,
    // a run adds 5000 fighters and 500 torps and leaves 190 metals.
    sector.setElectronics(std::max<std::int64_t>(sector.electronics() - kElectronicsUsed, 0));
    sector.setMetals(std::max<std::int64_t>(sector.metals() - kMetalsUsed, 0));
    sector.setRobots(std::max<std::int64_t>(r, 0));
    writeSector(universe, s, sector);
}

// Steps 5.4 and 5.5.
void placePirates(RunContext& ctx, RecordFile& universe, long s, Sector& sector, Walk& walk) {
    SectorCode code = sector.code();
    walk.freeRun = code.statusLetter() == kFree ? walk.freeRun + 1 : 0;
    // Testing for equality is enough because the count goes back to 0 as soon as it reaches 7.
    if (walk.freeRun != kFreeRunForPirates) return;
    walk.freeRun = 0;
    ++walk.groups;
    const char kind = ctx.random.draw(kKindDraw) <= kLastPDraw ? 'P' : 'Z';
    const int number = static_cast<int>(ctx.random.draw(kGroupNumbers));
    code.setPirateGroup(kind, number);
    sector.setCode(code);
    // Writes the same sector object that produce may have changed, so the day's production is
    // kept; a copy read before production would undo it.
    writeSector(universe, s, sector);
}

int walkUniverse(RunContext& ctx, RecordFile& universe) {
    Walk walk;
    for (long s = 1; s <= kSectorCount; ++s) {
        if (s % kBarEvery == 0) advanceProgressBar(ctx, walk);
        Sector sector = readSector(universe, s);
        produce(universe, s, sector);
        placePirates(ctx, universe, s, sector, walk);
    }
    return walk.groups;
}

// ---- steps 7 and 8 --------------------------------------------------------

constexpr std::string_view kAdded = "Added";
constexpr std::string_view kBadGuys = " group(s) of Bad guys to the Universe!";
constexpr std::string_view kNewsBadGuys = "group(s) of Bad Guys to the Universe!";
constexpr std::string_view kIncreased = "Increased production on all Satellites.";

void report(RunContext& ctx, int groups) {
    ctx.console.colour(colour::kCyan);
    ctx.console.line(Line().text(kAdded).number(groups).text(kBadGuys));
    ctx.console.blank();
    ctx.console.line(kIncreased);
    const Line added = Line().text(kAdded).number(groups).text(kNewsBadGuys);
    ctx.news.append({added, kIncreased});
}

}  // namespace

void piratesAndProduction(RunContext& ctx) {
    announce(ctx);
    RecordFile universe = openUniverse(ctx.dir, kUniverseSpelling);
    // Must come before the walk, which reads the codes from the file and counts free runs by them.
    restoreFixedSectors(universe);
    showProgressBar(ctx);
    const int groups = walkUniverse(ctx, universe);
    universe.close();
    report(ctx, groups);
}

}  // namespace rollday
