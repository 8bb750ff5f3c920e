#include <string>
#include <string_view>

#include "phases/housekeeping/housekeeping.hpp"
#include "records/bank.hpp"
#include "records/player.hpp"
#include "records/sector.hpp"
#include "run/convert.hpp"

// Frees the records of players who have not played for about a month: their
// ship's sector becomes free territory, the record is blanked and the bank
// account emptied.

namespace rollday {

namespace {

constexpr std::string_view kWhere = "inactive players";
// The phase opens the universe under this spelling; the file is the same.
constexpr std::string_view kUniverseSpelling = "universe.dat";

constexpr std::string_view kChecking = "Checking for inactive players. (no play for 30 Days)";
constexpr std::string_view kNewsChecking = "Checking for inactive players. (No play for 30 days)";
constexpr std::string_view kDeletingPlayer = "Deleting Player ";
constexpr std::string_view kNewsDeletedPlayer = "Deleted Player ";
constexpr std::string_view kNoActivity = " No activity in over 30 days!";
constexpr std::string_view kDeletingAccount = "Now deleting Players Bank Account....";
constexpr std::string_view kNewsDeletedAccount = "Deleted bank account for ";
constexpr std::size_t kRuleWidth = 37;
// The game's rule: a player is gone once more than 28 days have passed,
// counting months as 31 days and looking at the month and the day only.
constexpr double kDaysAllowed = 28;
constexpr double kMonthDays = 31;

void announce(RunContext& ctx) {
    ctx.console.blank();
    ctx.console.line(kChecking);
    ctx.news.append(kNewsChecking);
}

struct MonthDay {
    double month;
    double day;
};

// Characters 1 to 2 and 4 to 5 of a date text, each by the text-to-number
// rule, so a blank or garbled date reads as month 0, day 0.
MonthDay monthDay(std::string_view date) {
    auto part = [&](std::size_t at) {
        return at < date.size() ? textToNumber(date.substr(at, 2)) : 0.0;
    };
    return {part(0), part(3)};
}

bool isInactive(std::string_view lastPlayed, std::string_view today) {
    const MonthDay was = monthDay(lastPlayed);
    const MonthDay now = monthDay(today);
    if (was.month == now.month) return now.day > was.day + kDaysAllowed;
    return (kMonthDays - was.day) + now.day > kDaysAllowed;
}

// A location that names no sector is passed by with a diagnostic rather
// than ending the run (sector 0) or writing far beyond the universe.
void freeShipSector(RunContext& ctx, const Player& p, long n) {
    const long s = readLocation(p);
    if (s < 1 || s > kSectorCount) {
        ctx.diag.skipped(kWhere, kPlayerFile,
                         "player " + trimmedNumberText(n) + ": location reads " +
                             trimmedNumberText(s) +
                             ", no sector 1 to 9999; no sector freed, record blanked");
        return;
    }
    RecordFile universe = openUniverse(ctx.dir, kUniverseSpelling);
    Sector sector = readSector(universe, s);
    SectorCode code = sector.code();
    code.setFree();
    sector.setCode(code);
    writeSector(universe, s, sector);
    universe.close();
}

void reportPlayer(RunContext& ctx, std::string_view name) {
    ctx.console.clear();
    ctx.console.blank();
    ctx.console.line(Line().text(kDeletingPlayer).text(name).text(kNoActivity));
    ctx.news.append(Line().text(kNewsDeletedPlayer).text(name).text(kNoActivity));
}

void blankPlayer(RunContext& ctx, RecordFile& players, Player& p, long n) {
    applyBlank(p, ctx.clock.dateText());
    players.put(n, p);
}

void emptyBankAccount(RunContext& ctx, std::string_view name, long n) {
    ctx.console.blank();
    ctx.console.line(kDeletingAccount);
    ctx.news.append(Line().text(kNewsDeletedAccount).text(name));
    ctx.console.line(std::string(kRuleWidth, '-'));
    RecordFile bank = ctx.dir.openRecord(kBankFile, kBankSize);
    emptyAccount(bank, n);
    bank.close();
}

void removePlayer(RunContext& ctx, RecordFile& players, Player& p, long n) {
    const std::string name(trimRight(p.name()));
    freeShipSector(ctx, p, n);
    reportPlayer(ctx, name);
    blankPlayer(ctx, players, p, n);
    emptyBankAccount(ctx, name, n);
}

}  // namespace

void inactivePlayers(RunContext& ctx) {
    announce(ctx);
    RecordFile players = ctx.dir.openRecord(kPlayerFile, kPlayerSize);
    const std::string today = ctx.clock.dateText();
    for (long n = 1; n <= kMaxPlayers; ++n) {
        Player p = players.get<Player>(n);
        // Past the end of the file there are no players, only zero bytes.
        if (players.eof()) break;
        if (isEmptyForRemoval(p)) continue;
        if (!isInactive(p.lastPlayed(), today)) continue;
        removePlayer(ctx, players, p, n);
    }
    players.close();
}

}  // namespace rollday
