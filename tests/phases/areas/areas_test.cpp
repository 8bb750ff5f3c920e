/*
 * Checks how colony counts become a leader for each of six areas, and how those leaders reach the
 * console, news.dat, areas.dat and WINNER.DAT. Two tests call areaLeaders() directly on a colony
 * file; the others run areaControl() on a whole game directory and compare the files it leaves.
 * Each test lays out its records first, since the phase takes its input from the directory behind
 * the run's context.
 */
#include "phases/areas/areas.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "records/colonisation.hpp"
#include "records/player.hpp"
#include "run/run_fixtures.hpp"

namespace rollday {
namespace {

using test::crlf;
using test::TestRun;

// The order of the members matters: `colonies` is opened through `t.dir`, so `t` has to be
// constructed before it and destroyed after it.
struct Areas {
    TestRun t;
    RecordFile colonies = t.dir.openRecord(kColonyFile, kColonySize);

    // Counts for areas A to F.
    void put(long n, std::array<int, 6> counts, int used = 1) {
        Colony c;
        c.setNumber(colony::used, used);
        for (std::size_t a = 0; a < 6; ++a) c.setNumber(*kAreaCountFields[a], counts[a]);
        colonies.put(n, c);
    }
    void putPlayer(long n, std::string_view name) {
        // The handle lives only for this call, so a test that never calls putPlayer() runs without
        // this fixture having opened the player file.
        RecordFile players = t.dir.openRecord(kPlayerFile, kPlayerSize);
        Player p;
        p.setName(name);
        players.put(n, p);
    }
};

// In area A records 4 and 9 both hold 5, and 4 keeps the lead; in B the 3 of record 9 beats the 1
// of record 4. A count must exceed 0 to lead at all, so F, with -4, 0 and 0, stays at leader 0 and
// best 0.
TEST(AreaLeaders, MostColoniesLeadTiesGoToTheLowerRecord) {
    Areas g;
    g.put(1, {0, 0, 0, 0, 0, -4});
    g.put(2, {900, 900, 900, 900, 900, 900}, 0);  // not in use: ignored
    g.put(4, {5, 1, 0, 2, 0, 0});
    g.put(9, {5, 3, 0, 2, 1, 0});
    g.put(100, {0, 0, 50, 0, 0, 0});  // beyond record 99: never examined

    const AreaLeaders l = areaLeaders(g.colonies);
    const AreaLeaders expected = {{{4, 5}, {9, 3}, {0, 0}, {4, 2}, {9, 1}, {0, 0}}};
    for (std::size_t a = 0; a < 6; ++a) {
        EXPECT_EQ(l[a].leader, expected[a].leader) << a;
        EXPECT_EQ(l[a].best, expected[a].best) << a;
    }
}

TEST(AreaLeaders, ARecordCutShortAtTheEndStillCounts) {
    Areas g;
    g.put(1, {1, 1, 1, 1, 1, 1});
    // The file is rewritten by name below, so this handle is let go first and a new one opened on
    // the longer file.
    g.colonies.close();
    // Record 2 holds used and counts A and B only.
    std::string bytes = g.t.tmp.read(kColonyFile) + std::string("\x01\x00\x07\x00\x02\x00", 6);
    g.t.tmp.write(kColonyFile, bytes);
    RecordFile f = g.t.dir.openRecord(kColonyFile, kColonySize);
    const AreaLeaders l = areaLeaders(f);
    // The six bytes are three little-endian 16-bit numbers: used 1, A 7, B 2. Record 2 therefore
    // beats the 1 of record 1 in A and B, while its absent C cannot, and C stays with record 1.
    EXPECT_EQ(l[0].leader, 2);
    EXPECT_EQ(l[0].best, 7);
    EXPECT_EQ(l[1].leader, 2);
    EXPECT_EQ(l[2].leader, 1);
}

TEST(AreaControl, ReportsLeadersAndWritesAreas) {
    Areas g;
    g.put(3, {12, 0, 0, 0, 2, 0});
    g.put(5, {0, 7, 0, 0, 3, 1});
    g.t.tmp.write("WINNER.DAT", "yesterday's winner");
    areaControl(g.t.ctx);

    EXPECT_EQ(g.t.console.lines, (std::vector<std::string>{
                                     "",
                                     "Checking to see who's who in the zoo......",
                                     "",
                                     "Players controlling the 6 Vantoria Universe areas for "
                                     "12-22-2026",
                                     "",
                                     "Sol Alliance controlled by player 3 with 12 colonies",
                                     "Poulan Federation controlled by player 5 with 7 colonies",
                                     "Neutral Zone controlled by player 0 with 0 colonies",
                                     "Trazwok Empire controlled by player 0 with 0 colonies",
                                     "Ditken League Zone controlled by player 5 with 3 colonies",
                                     "Erdan Union controlled by player 5 with 1 colonies",
                                     "",
                                 }));
    // The news differs from the console on purpose of the expectation: it has no blank lines, and
    // the fifth area is "Ditken League" here but "Ditken League Zone" there.
    EXPECT_EQ(g.t.tmp.read("news.dat"),
              crlf({"Checking to see who's who in the zoo......",
                    "Players controlling the 6 Vantoria Universe areas for 12-22-2026",
                    "Sol Alliance controlled by player 3 with 12 colonies",
                    "Poulan Federation controlled by player 5 with 7 colonies",
                    "Neutral Zone controlled by player 0 with 0 colonies",
                    "Trazwok Empire controlled by player 0 with 0 colonies",
                    "Ditken League controlled by player 5 with 3 colonies",
                    "Erdan Union controlled by player 5 with 1 colonies"}));
    // Two lines for each area from A to F, the best count and then its leader: 12 of player 3, 7
    // of player 5, and so on.
    EXPECT_EQ(g.t.tmp.read("areas.dat"),
              crlf({" 12", " 3", " 7", " 5", " 0", " 0", " 0", " 0", " 3", " 5", " 1", " 5"}));
    EXPECT_EQ(g.t.tmp.read("WINNER.DAT"), "yesterday's winner");
}

TEST(AreaControl, WinnerOnlyWhenOnePlayerLeadsEveryArea) {
    struct Case {
        const char* what;
        std::vector<std::pair<long, std::array<int, 6>>> records;
        const char* winner;  // nullptr: WINNER.DAT stays as it was
    };
    // With no colony at all, player 0 leads all six areas and still is no winner. In the second
    // case player 4 ties in A, D and F, but the lower record 3 keeps them. In the third, record 2
    // ties with 3 in F and takes it, which breaks the sweep.
    const std::vector<Case> cases = {
        {"no colony anywhere", {}, nullptr},
        {"one player everywhere", {{3, {1, 7, 1, 1, 1, 1}}, {4, {1, 6, 0, 1, 0, 1}}}, "Zorn"},
        {"a tie lost in one area", {{3, {1, 7, 1, 1, 1, 1}}, {2, {0, 0, 0, 0, 0, 1}}}, nullptr},
        {"nobody in one area", {{3, {1, 7, 1, 1, 1, 0}}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Areas g;
        g.putPlayer(3, "Zorn   ");
        for (const auto& [n, counts] : c.records) g.put(n, counts);
        g.t.tmp.write("WINNER.DAT", "old");
        // Set before the phase runs, because the winner's file carries date and time below the
        // name; the name loses the trailing blanks it was stored with.
        g.t.clock = FixedClock(2027, 1, 2, 23, 59, 58);
        areaControl(g.t.ctx);
        EXPECT_EQ(g.t.tmp.read("WINNER.DAT"),
                  c.winner ? crlf({c.winner, "01-02-2027", "23:59:58"}) : "old");
    }
}

TEST(AreaControl, MissingColonyFileLeavesEveryAreaToPlayerZero) {
    TestRun t;
    areaControl(t.ctx);
    EXPECT_EQ(t.tmp.read("areas.dat"),
              crlf({" 0", " 0", " 0", " 0", " 0", " 0", " 0", " 0", " 0", " 0", " 0", " 0"}));
    EXPECT_FALSE(t.tmp.has("WINNER.DAT"));
    EXPECT_TRUE(t.diag.lines().empty());
}

TEST(AreaControl, LeaderWithoutAPlayerRecordIsNoWinner) {
    Areas g;
    g.put(8, {1, 1, 1, 1, 1, 1});
    // Makes player.dat exist but end at record 3, so that leader 8 sweeps every area and yet has
    // no name to write. The outcome is one diagnostic and no WINNER.DAT.
    g.putPlayer(3, "Zorn");
    areaControl(g.t.ctx);
    EXPECT_FALSE(g.t.tmp.has("WINNER.DAT"));
    ASSERT_EQ(g.t.diag.lines().size(), 1u);
}

}  // namespace
}  // namespace rollday
