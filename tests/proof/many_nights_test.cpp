// Sixty-one nights of one game through the built binary, each under its own
// date (New Year's Eve to a February 29), as the scheduler runs them: stdin
// no terminal. After every night the files hold what a finished night leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "proof_fixtures.hpp"
#include "records/player.hpp"
#include "records/sector.hpp"
#include "records/whoshere.hpp"
#include "run/convert.hpp"
#include "run/run_fixtures.hpp"
#include "tools/check.hpp"
#include "tools/newgame.hpp"

namespace rollday::proof {
namespace {

using tools::CivilDate;

// Ends in a space, so the text right after this prefix in a heading line is the date. The
// completion line differs from it after "Rollday", so counting lines by this prefix counts
// headings alone.
constexpr std::string_view kHeading = "*-=< Vantoria Rollday Program Running >=-* ";
const std::vector<std::string> kCompletion = {
    "What NIGHTMARE has been spawned this day into The Universe?",
    "*-=< Vantoria Rollday program Complete >=-*",
    std::string(58, '='),
};
// Kept in upper case because isComputer() upper-cases the record's name before it looks here; a
// name in mixed case would match nothing.
constexpr std::array<std::string_view, 5> kRoster = {"NIGHT STALKER", "EMERALD ENCHANTRESS",
                                                     "DUKE GROUNDWALKER", "PODFIN BOFLY",
                                                     "ZERILLIN STARGAZER"};

// Reads a file of fixed-size records by copying raw bytes, so index i holds record i + 1. A
// missing file gives an empty vector, and the division drops a partial record at the end.
template <class Record>
std::vector<Record> records(const fs::path& dir, std::string_view name) {
    const std::string bytes = gameFile(dir, name).value_or("");
    std::vector<Record> out(bytes.size() / Record::kSize);
    for (std::size_t i = 0; i < out.size(); ++i)
        std::copy_n(bytes.data() + i * Record::kSize, Record::kSize,
                    reinterpret_cast<char*>(out[i].bytes.data()));
    return out;
}

bool isComputer(const Player& p) {
    return std::find(kRoster.begin(), kRoster.end(), upper(trimRight(p.name()))) != kRoster.end();
}

// What the night is compared against: the computer players by record
// number, and how many sectors each holds occupied.
struct Computers {
    std::map<long, Player> players;
    // A player who holds no sector has no entry here, so readers must call count() before at().
    std::map<long, long> occupied;
};

// Players are gathered first, because a sector is counted only when its number belongs to a
// computer player already found: status O with number 4 adds to occupied[4] only if player record
// 4 is on the roster.
Computers computersOf(const fs::path& dir) {
    Computers c;
    const auto players = records<Player>(dir, kPlayerFile);
    for (std::size_t i = 0; i < players.size(); ++i)
        if (isComputer(players[i])) c.players[static_cast<long>(i + 1)] = players[i];
    for (const Sector& s : records<Sector>(dir, kUniverseFile)) {
        const SectorCode code = s.code();
        if (code.statusLetter() == 'O' && c.players.count(code.statusNumber()))
            ++c.occupied[code.statusNumber()];
    }
    return c;
}

// The players other than the computer players, by record number.
std::map<long, Player> others(const fs::path& dir) {
    std::map<long, Player> out;
    const auto players = records<Player>(dir, kPlayerFile);
    for (std::size_t i = 0; i < players.size(); ++i)
        if (trimRight(players[i].name()) != kEmptySlotName && !isComputer(players[i]))
            out[static_cast<long>(i + 1)] = players[i];
    return out;
}

long count(const std::vector<std::string>& lines, std::string_view prefix) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.starts_with(prefix); });
}

TEST(ManyNights, SixtyOneNightsFromNewYearsEveToALeapDay) {
    const std::string faketime = onPath("faketime");
    if (faketime.empty()) GTEST_SKIP() << "faketime is not installed (tools/debian-packages)";
    test::TempDir base;
    const fs::path game = base / "game";
    // Night 1 is December 31, night 2 January 1, night 33 February 1, and night 61 February 29 of
    // 2028. The game itself is made one day earlier.
    const CivilDate first{2027, 12, 31};
    newGame(game, 7, tools::dateText(tools::addDays(first, -1)));

    int rollovers = 0;
    for (int night = 1; night <= 61; ++night) {
        const CivilDate day = tools::addDays(first, night - 1);
        const std::string date = tools::dateText(day);
        SCOPED_TRACE("night " + std::to_string(night) + ", " + date);
        // The counter, the heading count and the snapshots below must be read before the run,
        // which rewrites these same files.
        const std::string counter = gameFile(game, "newsdate.dat").value_or("");
        const long headingsBefore =
            count(test::linesOf(gameFile(game, "news.dat").value_or("")), kHeading);
        const Computers before = computersOf(game);
        const auto universeBefore = records<Sector>(game, kUniverseFile);
        const auto othersBefore = others(game);

        // For the first night this gives "@2027-12-31 04:00:00". The @ makes faketime start the
        // clock there and let it run on, where a plain time would stand still.
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "@%04d-%02d-%02d 04:00:00", day.year, day.month,
                      day.day);
        const Ran r =
            runProgram({faketime, "-f", stamp, ROLLDAY_BIN}, game, {asanOptionsForPreload()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_TRUE(r.out.ends_with("ROLLDAY.EXE has completed it's daily (nightly) run.\n"))
            << r.out;

        // The news: tonight's heading with tonight's date, the completion lines last.
        const auto news = test::linesOf(gameFile(game, "news.dat").value_or(""));
        // Searched from the end, since on nights without a rollover the log still holds the
        // headings of earlier nights.
        const auto heading = std::find_if(news.rbegin(), news.rend(), [](const std::string& l) {
            return l.starts_with(kHeading);
        });
        ASSERT_NE(heading, news.rend());
        // Eleven characters are the ten of a date such as 12-31-2027 and the slash after it.
        EXPECT_EQ(heading->substr(kHeading.size(), 11), date + "/");
        // Guards the news.end() - 3 below, which would be out of range on a shorter log.
        ASSERT_GE(news.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(news.end() - 3, news.end()), kCompletion);

        // The rollover on the night that finds 3, which is every third night.
        const bool rolls = textToNumber(counter) == 3;
        // Night 1 finds 3 and resets the counter to 1, night 2 finds 1, night 3 finds 2, and night
        // 4 finds 3 again.
        EXPECT_EQ(rolls, (night - 1) % 3 == 0) << "newsdate.dat held \"" << counter << "\"";
        if (rolls) {
            ++rollovers;
            EXPECT_EQ(gameFile(game, "newsdate.dat"), "1\r\n");
            EXPECT_EQ(count(news, kHeading), 1);
        } else {
            EXPECT_EQ(gameFile(game, "newsdate.dat"),
                      numberText(static_cast<long>(textToNumber(counter)) + 1) + "\r\n");
            EXPECT_EQ(count(news, kHeading), headingsBefore + 1);
        }

        // The order files are spent, the who's-here file seeded afresh.
        EXPECT_EQ(gameFile(game, "COPILOT.DAT"), "START\r\n");
        for (const char* gone : {"ROBOTS.DAT", "CHECK.DAT", "DTHPROBE.DAT"})
            EXPECT_FALSE(gameFile(game, gone)) << gone;
        const Who seed = whoSeedRecord();
        // Compares the whole file, so it must hold the seed record and nothing after it.
        EXPECT_EQ(gameFile(game, kWhoFile),
                  std::string(reinterpret_cast<const char*>(seed.bytes.data()), seed.kSize));

        const tools::CheckReport check = tools::auditGame(game);
        for (const tools::CheckProblem& p : check.problems)
            ADD_FAILURE() << p.file << " #" << p.record << ": " << p.what;

        // A player removed for inactivity (nobody else plays here: a record
        // that took tonight's date was removed) frees the sector his ship
        // stood in, after the computer players' turns: also a sector that a
        // computer player held, or claimed tonight.
        std::set<long> freed;
        // Unlike othersBefore this holds all the player records, unfiltered, so record n is at
        // index n - 1.
        const auto othersAfter = records<Player>(game, kPlayerFile);
        for (const auto& [n, was] : othersBefore) {
            const Player& now = othersAfter.at(static_cast<std::size_t>(n - 1));
            if (trimRight(was.lastPlayed()) != date && trimRight(now.lastPlayed()) == date) {
                // The location comes from the record as it was before the night. A set keeps a
                // sector shared by two removed players from being counted twice.
                freed.insert(readLocation(was));
                EXPECT_NE(std::find(news.begin(), news.end(),
                                    "Deleted Player " + std::string(trimRight(was.name())) +
                                        " No activity in over 30 days!"),
                          news.end());
            }
        }
        const auto universe = records<Sector>(game, kUniverseFile);
        for (const long at : freed) {
            if (at < 1 || at > kSectorCount) continue;
            EXPECT_EQ(universe[static_cast<std::size_t>(at - 1)].code().text().substr(3, 3), "T00")
                << "freed sector " << at;
        }

        // Every computer player played tonight; one that was not re-created
        // grew and claimed one more sector, where its ship now stands.
        const Computers after = computersOf(game);
        ASSERT_EQ(after.players.size(), 5u);
        for (const auto& [n, p] : after.players) {
            SCOPED_TRACE("player " + std::to_string(n));
            EXPECT_EQ(trimRight(p.lastPlayed()), date);
            EXPECT_EQ(p.destroyed(), 0);
            // A player who was missing or destroyed before the night has no earlier state to grow
            // from, so the comparisons below don't apply.
            if (!before.players.count(n) || before.players.at(n).destroyed() != 0) continue;
            const Player& was = before.players.at(n);
            // The expected gain stops at a million: 200000 must become at least 250000, but 970000
            // only 1000000.
            EXPECT_GE(p.credits(), std::min<std::int64_t>(was.credits() + 50000, 1000000));
            EXPECT_EQ(p.number(player::stock_g), std::min(was.number(player::stock_g) + 1, 99));
            const long at = readLocation(p);
            ASSERT_TRUE(at >= 1 && at <= kSectorCount) << at;
            // Counts the freed sectors that would otherwise be in this player's total: the one
            // claimed tonight, or one held before. Ownership is read from universeBefore, because
            // the freed sector's code has since been reset.
            const long lost = std::count_if(freed.begin(), freed.end(), [&](long s) {
                if (s == at) return true;
                if (s < 1 || s > kSectorCount) return false;
                const SectorCode held = universeBefore[static_cast<std::size_t>(s - 1)].code();
                return held.statusLetter() == 'O' && held.statusNumber() == n;
            });
            const long oldCount = before.occupied.count(n) ? before.occupied.at(n) : 0;
            // With 12 sectors before, one claimed and one freed, the total stays 12 + 1 - 1 = 12.
            EXPECT_EQ(after.occupied.count(n) ? after.occupied.at(n) : 0, oldCount + 1 - lost);
            const SectorCode code = universe[static_cast<std::size_t>(at - 1)].code();
            // If the ship's own sector was freed after the claim, its code no longer names the
            // player.
            if (!freed.count(at)) {
                EXPECT_EQ(code.statusLetter(), 'O');
                EXPECT_EQ(code.statusNumber(), n);
            }
            EXPECT_NE(at, readLocation(was)) << "the ship moved to the newly claimed sector";
        }
        // EXPECT failures don't end the test, so the loop stops here; later nights would build on
        // a game already wrong.
        if (HasFatalFailure() || ::testing::Test::HasFailure()) break;
    }
    // Nights 1, 4, 7 and so on to 61 make 21. A loop that stopped before the last night falls
    // short here too.
    EXPECT_EQ(rollovers, 21);
}

}  // namespace
}  // namespace rollday::proof
