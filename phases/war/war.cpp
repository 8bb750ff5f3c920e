// The war fleets' campaign: every war of war.dat moves one day on. Each
// fleet sweeps the next 3001 sectors, destroys the colonies and reduces the
// level-5 planets of its target area, and parks where it stopped, unless
// its strength runs out first.

#include "phases/war/war.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/colonisation.hpp"
#include "records/player.hpp"
#include "records/sector.hpp"
#include "run/convert.hpp"
#include "run/error.hpp"
#include "run/journal.hpp"
#include "run/lazyrecord.hpp"
#include "run/shown.hpp"

namespace rollday {

namespace {

constexpr std::string_view kWhere = "war routine";
constexpr const char* kWarFile = "war.dat";
constexpr std::size_t kLinesPerWar = 7;

constexpr std::string_view kChecking = "Checking for war in the Universe.";
constexpr std::string_view kPeace = "The Universe is at peace.";
constexpr std::string_view kCompleted = "War routine has been completed";

struct Area {
    char letter;
    std::string_view name;  // with a blank on each side
};
constexpr std::array<Area, 6> kAreas{{
    {'A', " Sol Alliance "},
    {'B', " Poulan Federation "},
    {'C', " Neutral Zone "},
    {'D', " Trazwok Empire "},
    {'E', " Ditken League "},
    {'F', " Erden Union "},
}};
constexpr int kNeutralZone = 3;

// The lines of a war record, as read; the numbers are checked before any
// war moves.
struct War {
    std::array<std::string, kLinesPerWar> lines;
    long number = 0;  // its place in war.dat, for diagnostics
    int home = 0;
    int target = 0;
    std::int32_t day = 0;
    long parking = 0;

    const Area& targetArea() const { return kAreas[static_cast<std::size_t>(target - 1)]; }
};

// Working state of one war's day.
struct Day {
    std::int32_t strength = 0;
    long reduced = 0;   // level-5 planets
    long colonies = 0;  // colonies destroyed
    bool destroyed = false;
    long next = 0;  // the next parking sector
};

void both(RunContext& ctx, std::string_view line) {
    ctx.console.line(line);
    ctx.news.append(line);
}

// The end of every failure, and of a day without war. A news log that
// cannot take the line leaves it on the console only.
void peaceReport(RunContext& ctx) {
    try {
        ctx.news.append(kPeace);
    } catch (const FileError& e) {
        ctx.diag.error(kWhere, e.file(), e.number());
    }
    ctx.console.line(kPeace);
}

std::int32_t wholeNumber(std::string_view text) {
    return toInt32(textToNumber(text));
}

// ---- reading war.dat --------------------------------------------------------

bool allBlank(const War& w, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!trim(w.lines[i]).empty()) return false;
    return true;
}

// What is wrong with a complete record, or nothing.
std::optional<std::string> fault(War& w) {
    w.home = wholeNumber(w.lines[0]);
    w.target = wholeNumber(w.lines[2]);
    w.day = wholeNumber(w.lines[4]);
    w.parking = wholeNumber(w.lines[6]);
    if (w.home < 1 || w.home > 6) return "home area \"" + shown(w.lines[0]) + "\" is not 1 to 6";
    if (w.target < 1 || w.target > 6)
        return "target area \"" + shown(w.lines[2]) + "\" is not 1 to 6";
    if (w.day == 1 && w.home == kNeutralZone)
        return std::string("starts from the Neutral Zone, which has no home sector");
    if (w.parking < 1 || w.parking > kSectorCount)
        return "parking sector \"" + shown(w.lines[6]) + "\" is not 1 to 9999";
    return std::nullopt;
}

// Step 2, done for the whole file before any war moves, so that one bad
// record cannot leave the fleets before it taken out of their sectors
// while war.dat still points at the old ones. Nothing when a record is bad.
std::optional<std::vector<War>> readWars(RunContext& ctx, TextReader& in) {
    std::vector<War> wars;
    while (!in.atEndOfItems()) {
        War w;
        w.number = static_cast<long>(wars.size()) + 1;
        std::size_t got = 0;
        while (got < kLinesPerWar && !in.atEndOfItems()) w.lines[got++] = in.readItem();
        const std::string which = "war record " + std::to_string(w.number) + ": ";
        if (got < kLinesPerWar) {
            if (allBlank(w, got)) break;  // empty lines at the end are no record
            ctx.diag.skipped(kWhere, kWarFile,
                             which + "holds only " + std::to_string(got) +
                                 " of its 7 lines; no war moves today");
            return std::nullopt;
        }
        if (std::optional<std::string> bad = fault(w)) {
            ctx.diag.skipped(kWhere, kWarFile, which + *bad + "; no war moves today");
            return std::nullopt;
        }
        wars.push_back(std::move(w));
    }
    return wars;
}

// ---- one war's day ------------------------------------------------------------

class Campaign {
  public:
    explicit Campaign(RunContext& ctx)
        : ctx_(ctx),
          universe_(openUniverse(ctx.dir, "universe.dat")),
          players_(ctx.dir, "PLAYER.DAT", kPlayerSize),
          colonyCounts_(ctx.dir, kColonyFile, kColonySize),
          colShips_(ctx.dir, kColShipFile, kColShipSize) {}

    // Steps 3 to 9; the lines to write back for a war that goes on.
    void fight(const War& w, std::vector<std::string>& out) {
        Day day;
        day.strength = pickUp(w);
        heading(w);
        sweep(w, day);
        endOfDay(w, day, out);
    }

  private:
    // Step 3.
    std::int32_t pickUp(const War& w) {
        std::int32_t strength = 0;
        if (w.day == 1) {
            const long home = *homeSector(kAreas[static_cast<std::size_t>(w.home - 1)].letter);
            strength = takeFleet(home);
        }
        const std::int32_t parked = takeFleet(w.parking);
        return w.day == 1 ? strength : parked;
    }

    std::int32_t takeFleet(long s) {
        Sector sector = readSector(universe_, s);
        const std::int32_t strength = sector.warfleet();
        sector.setWarfleet(0);
        sector.setWararea('Z');
        writeSector(universe_, s, sector);
        return strength;
    }

    // Step 4.
    static constexpr std::string_view kWarReport = "War report for the";
    static constexpr std::string_view kArea = "area.";
    static constexpr std::string_view kDayNumber = "This is day number ";
    static constexpr std::string_view kOfThisWar = " of this war.";

    void heading(const War& w) {
        const std::string report =
            std::string(kWarReport) + std::string(w.targetArea().name) + std::string(kArea);
        const std::string dayLine =
            std::string(kDayNumber) + std::string(trimLeft(w.lines[4])) + std::string(kOfThisWar);
        ctx_.news.append({std::string(75, '='), report, dayLine});
        ctx_.console.line(report);
        ctx_.console.line(dayLine);
    }

    // Step 5: 3001 sectors from the parking sector, with 1 after 9999.
    static constexpr long kSweepCount = 3000;  // swept while the count is at most this
    static constexpr long kAhead = 4;

    void sweep(const War& w, Day& day) {
        const Area& target = w.targetArea();
        long s = w.parking;
        for (long count = 0; count <= kSweepCount; ++count, ++s) {
            if (s > kSectorCount) s = 1;
            // The records a few sectors on come into the cache meanwhile: the
            // processor's own fetching ahead stops at each page's end.
            universe_.prefetch(s + kAhead > kSectorCount ? s + kAhead - kSectorCount : s + kAhead);
            Sector sector = readSector(universe_, s);
            if (sector.code().areaLetter() == target.letter && sector.code().planetCount() != 0) {
                if (!colonyStep(target, s, sector, day)) {
                    writeSector(universe_, s, sector);
                    day.destroyed = true;
                    return;
                }
                planetStep(s, sector, day);
            }
            writeSector(universe_, s, sector);
        }
        day.next = s > kSectorCount ? 1 : s;
    }

    // Step 6; false once the fleet is destroyed.
    static constexpr std::string_view kDestroyedColonies = "War Fleet Destroyed Colonies on planet";
    static constexpr std::string_view kOfSector = " of Sector";
    static constexpr std::string_view kTrashedColonies = "War Fleet trashed Colonies on planet";
    static constexpr std::string_view kNewsOfSector = " of sector";
    static constexpr std::string_view kInThe = "in the";

    bool colonyStep(const Area& target, long s, Sector& sector, Day& day) {
        SectorCode code = sector.code();
        for (int i = 1; i <= code.planetCount(); ++i) {
            const int p = code.findColonyEntry(*planetLetter(i));
            if (p != 0) {
                const int owner = code.colonyOwner(p);
                if (owner < 1) {
                    // Player 0 has no record: left in place rather than
                    // failing the routine after the fleets have moved.
                    ctx_.diag.skipped(kWhere, kUniverseFile,
                                      "sector " + std::to_string(s) + " planet " +
                                          std::to_string(i) +
                                          ": colony entry names no player; left in place");
                } else {
                    destroyColony(owner, s, i, code.areaLetter());
                    ctx_.console.line(Line()
                                          .text(kDestroyedColonies)
                                          .text(numberText(i))
                                          .text(kOfSector)
                                          .number(s)
                                          .text(target.name));
                    ctx_.news.append(Line()
                                         .text(kTrashedColonies)
                                         .text(numberText(i))
                                         .text(kNewsOfSector)
                                         .number(s)
                                         .text(kInThe)
                                         .text(target.name));
                    ++day.colonies;
                    code.removeColonyEntry(p);
                    sector.setCode(code);
                    loseStrength(day);
                }
            }
            if (day.strength < 0) return false;
        }
        return true;
    }

    // Step 7.
    static constexpr std::string_view kFoundLevel5 =
        "War Fleet has found level 5 planets to attack!";
    static constexpr std::string_view kReduced = "War Fleet reduced level 5 planet in sector";
    static constexpr std::string_view kToDust = " to dust!";

    void planetStep(long s, Sector& sector, Day& day) {
        SectorCode code = sector.code();
        for (int i = 1; i <= code.planetCount(); ++i) {
            if (code.lifeLevel(i) == 5) {
                code.setLifeLevel(i, '1');
                sector.setCode(code);
                // Said once a day, with the second reduction.
                if (day.reduced == 1) ctx_.news.append(kFoundLevel5);
                ctx_.console.line(std::string(kReduced) + numberText(s) + std::string(kToDust));
                ++day.reduced;
                loseStrength(day);
                if (day.strength < 0) day.destroyed = true;
            }
            if (code.planetFlag(i) == 'Q') {
                code.setPlanetFlag(i, 'R');
                sector.setCode(code);
                writeSector(universe_, s, sector);
            }
        }
    }

    // Drawn from 1..60000 until at least 20000, so the loss is uniform over
    // 20000..60000; the strength stops at its field's range.
    void loseStrength(Day& day) {
        long loss = ctx_.random.draw(60000);
        while (loss < 20000) loss = ctx_.random.draw(60000);
        day.strength = static_cast<std::int32_t>(std::max<std::int64_t>(
            std::int64_t{day.strength} - loss, std::numeric_limits<std::int32_t>::min()));
    }

    // Step 8: the area count is lowered whether or not col.dat holds the
    // colony.
    void destroyColony(int owner, long s, int i, char area) {
        RecordFile& players = players_.get();
        Player p = players.get<Player>(owner);
        p.setColonies(std::max<std::int64_t>(std::int64_t{p.colonies()} - 1, 0));
        putHeldPlayer(players, owner, p);
        addToAreaCount(colonyCounts_.get(), owner, area, -1, CountFloor::Zero);
        markColonyDestroyed(colShips_.get(), s, i);
    }

    // Step 9.
    static constexpr std::string_view kFleetDestroyed =
        "This War Fleet has been destroyed!  The War is over.";
    static constexpr std::string_view kWasted = "The Fleet wasted a total of";
    static constexpr std::string_view kPlanetsAnd = "planets and";
    static constexpr std::string_view kColoniesBang = "colonies!";
    static constexpr std::string_view kEndOfReport = "End of War report for the";
    static constexpr std::string_view kAreaDot = "area. ";
    static constexpr std::string_view kWithTotal = "With a total of";
    static constexpr std::string_view kLevel5And = "level 5 planets destroyed and";
    static constexpr std::string_view kColoniesEnd = "Colonies!";

    void endOfDay(const War& w, const Day& day, std::vector<std::string>& out) {
        if (day.destroyed) {
            const std::string stars(76, '*');
            ctx_.news.append({stars, kFleetDestroyed,
                              Line()
                                  .text(kWasted)
                                  .number(day.reduced)
                                  .text(kPlanetsAnd)
                                  .number(day.colonies)
                                  .text(kColoniesBang),
                              stars});
            ctx_.console.line(kFleetDestroyed);
            return;
        }
        const Area& target = w.targetArea();
        Sector sector = readSector(universe_, day.next);
        sector.setWarfleet(day.strength);
        sector.setWararea(target.letter);
        writeSector(universe_, day.next, sector);

        const std::string end = std::string(kEndOfReport) + std::string(target.name) +
                                std::string(kAreaDot) + ctx_.clock.dateText();
        ctx_.news.append({end, Line()
                                   .text(kWithTotal)
                                   .number(day.reduced)
                                   .text(kLevel5And)
                                   .number(day.colonies)
                                   .text(kColoniesEnd)});
        ctx_.console.line(end);
        ctx_.news.append(std::string(76, '='));

        for (std::size_t i = 0; i < 4; ++i) out.push_back(w.lines[i]);
        out.push_back(numberText(std::min<std::int64_t>(std::int64_t{w.day} + 1,
                                                        std::numeric_limits<std::int32_t>::max())));
        out.push_back(numberText(day.strength));
        out.push_back(numberText(day.next));
    }

    RunContext& ctx_;
    RecordFile universe_;
    LazyRecordFile players_;
    LazyRecordFile colonyCounts_;
    LazyRecordFile colShips_;
};

// Steps 1, 2 and 10.
void campaign(RunContext& ctx) {
    both(ctx, kChecking);
    // No war.dat is the usual day of peace, not a failure worth a diagnostic.
    if (!ctx.dir.exists(kWarFile)) {
        peaceReport(ctx);
        return;
    }
    std::optional<std::vector<War>> wars;
    {
        TextReader in = ctx.dir.openInput(kWarFile);
        wars = readWars(ctx, in);
    }
    if (!wars) {
        peaceReport(ctx);
        return;
    }
    std::vector<std::string> out;
    if (!wars->empty()) {
        Campaign c(ctx);
        for (const War& w : *wars) c.fight(w, out);
    }
    ctx.dir.replaceLines(kWarFile, out);
    if (out.empty())
        peaceReport(ctx);
    else
        ctx.console.line(kCompleted);
}

}  // namespace

void warRoutine(RunContext& ctx) {
    // A failure must not leave a fleet taken out of its sector while war.dat
    // still names it: the trap first undoes what the routine did.
    JournalSavepoint start(ctx.dir);
    const std::uint64_t news = ctx.news.mark();
    try {
        campaign(ctx);
    } catch (const FileError& e) {
        // The routine's own trap: a stop passes through to the driver.
        start.rollback();
        // The held lines go with the ones the rollback took back.
        if (ctx.dir.journal() != nullptr) ctx.news.dropSince(news);
        ctx.diag.error(kWhere, e.file(), e.number());
        peaceReport(ctx);
    }
}

}  // namespace rollday
