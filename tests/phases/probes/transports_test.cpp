/*
 * Runs robotTransports() over small ROBOTS.DAT files and checks what it leaves in the universe
 * file, on the console, in the news and among the diagnostics. A test fills a World, saves it,
 * writes the input files into the same temporary directory, calls the routine and reads the
 * sectors back from disk. The order matters: a change made to the World after save() does not
 * reach the routine, and what the routine did shows through at(), not in the World's own maps. The
 * later tests turn from plain deliveries to damaged entries, entries appended by the computer
 * players, garbage and missing files.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "phases/computer/turn.hpp"
#include "phases/probes/probes.hpp"
#include "run/error.hpp"
#include "world_fixture.hpp"

namespace rollday {
namespace {

using test::crlf;
using test::TestRun;
using world_test::World;

// The console line ends in eight dots and the news line in four. The tests compare whole lines, so
// one constant can't serve for both.
const std::string kEfficiency = "Robot Transports report 100% efficiency........";
const std::string kNewsEfficiency = "Robot Transports report 100% efficiency....";

// Builds one entry of five items, each on its own line with CR LF, so entries can be joined by
// plain concatenation. Amount and sector are text rather than numbers, which lets a test pass
// spellings such as " 4759", "4759.4" or "NONE".
std::string entry(std::string_view field, std::string_view amount, std::string_view sector) {
    return crlf({"CARGO", field, amount, sector, "1000"});
}

// before changes the sector ahead of saving, robots is the whole text of ROBOTS.DAT, and expect
// gets the sector as read back from disk, so a check in it covers the written record and not the
// one in memory.
struct Case {
    std::string name;
    std::function<void(Sector&)> before;
    std::string robots;
    std::function<void(const Sector&)> expect;
};

// The robot limit has two parts. An amount is added while the sector holds fewer than 500: 480 +
// 100 = 580 is cut to 500, and 499 - 100 gives 399. From 500 on the amount is passed over whatever
// its sign, so 500 with -100 stays 500, not 400.
TEST(RobotTransports, AddsEachEntryToItsFieldAndHoldsTheRobotLimit) {
    const std::int32_t maxI32 = std::numeric_limits<std::int32_t>::max();
    const std::vector<Case> cases = {
        {"one entry", [](Sector&) {}, entry("sector.fighters", "25000", "4759"),
         [](const Sector& s) { EXPECT_EQ(s.fighters(), 25000); }},
        {"two entries add up", [](Sector& s) { s.setTorps(7); },
         entry("sector.torps", "100", "4759") + entry("sector.torps", "-30", " 4759"),
         [](const Sector& s) { EXPECT_EQ(s.torps(), 77); }},
        {"480 robots and 100 more", [](Sector& s) { s.setRobots(480); },
         entry("sector.robots", "100", "4759"),
         [](const Sector& s) { EXPECT_EQ(s.robots(), 500); }},
        {"500 robots take none, not even a negative amount", [](Sector& s) { s.setRobots(500); },
         entry("sector.robots", "-100", "4759"),
         [](const Sector& s) { EXPECT_EQ(s.robots(), 500); }},
        {"499 robots take a negative amount", [](Sector& s) { s.setRobots(499); },
         entry("sector.robots", "-100", "4759"),
         [](const Sector& s) { EXPECT_EQ(s.robots(), 399); }},
        {"600 robots take none and are cut", [](Sector& s) { s.setRobots(600); },
         entry("sector.robots", "100", "4759"),
         [](const Sector& s) { EXPECT_EQ(s.robots(), 500); }},
        {"600 robots cut by a fighter delivery", [](Sector& s) { s.setRobots(600); },
         entry("sector.fighters", "5", "4759"),
         [](const Sector& s) {
             // The entry is for fighters, yet the robots fall from 600 to 500: the cut goes with
             // the sector an entry names, not with the robots field.
             EXPECT_EQ(s.robots(), 500);
             EXPECT_EQ(s.fighters(), 5);
         }},
        {"a field name outside the table", [](Sector& s) { s.setRobots(501); },
         entry("Sector.fighters", "5", "4759") + entry("sector.satally", "5", "4759"),
         [](const Sector& s) {
             // Field names are matched with their case, so the capital S in "Sector.fighters" is
             // enough to miss. Both entries add nothing, but the 501 robots still become 500: an
             // unknown field doesn't keep the sector from being cut.
             EXPECT_EQ(s.fighters(), 0);
             EXPECT_EQ(s.satally(), 0);
             EXPECT_EQ(s.robots(), 500);
         }},
        {"halves go to the even neighbour", [](Sector&) {},
         entry("sector.metals", "12.5", "4759") + entry("sector.fuels", "13.5", "4759"),
         [](const Sector& s) {
             // Rounding half up would give 13 for 12.5, while 13.5 gives 14 either way, so it
             // takes the first of the two to tell the rules apart.
             EXPECT_EQ(s.metals(), 12);
             EXPECT_EQ(s.fuels(), 14);
         }},
        {"sums saturate at the field width",
         [maxI32](Sector& s) {
             // The start values lie close to the limits: 32000 + 1000 = 33000 passes the 32767 of
             // a 16-bit field, and maxI32 - 1 + 10 passes the 32-bit maximum. The scouts get an
             // amount that no 32-bit integer can hold.
             s.setDeath(32000);
             s.setProber(maxI32 - 1);
             s.setScouts(-5);
         },
         entry("sector.death", "1000", "4759") + entry("sector.prober", "10", "4759") +
             entry("sector.scouts", "-1E30", "4759"),
         [maxI32](const Sector& s) {
             // A 16-bit sum that wrapped would read 33000 - 65536 = -32536 here.
             EXPECT_EQ(s.death(), 32767);
             EXPECT_EQ(s.prober(), maxI32);
             EXPECT_EQ(s.scouts(), std::numeric_limits<std::int32_t>::min());
         }},
        {"a target of 4759.4 rounds to 4759", [](Sector&) {},
         entry("sector.mercers", "3", "4759.4"),
         [](const Sector& s) { EXPECT_EQ(s.mercers(), 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new run for each case gives it its own files, console and diagnostics; with a shared
        // one the exact comparisons below would also see the lines of earlier cases.
        TestRun t;
        World w(t);
        // s refers to the entry inside w.sectors, so what c.before(s) changes is what save()
        // writes.
        Sector& s = w.sector(4759, "AG1X00FQ5");
        c.before(s);
        // Keeps the code field as it was saved, to show below that a delivery leaves it alone.
        const Sector before = s;
        w.save();
        t.tmp.write("ROBOTS.DAT", c.robots);
        // Written in lower case here and as CHECK.DAT in the next test; the routine has to find it
        // under both spellings.
        t.tmp.write("check.dat", crlf({"4759"}));

        robotTransports(t.ctx);

        const Sector after = w.at(4759);
        c.expect(after);
        EXPECT_EQ(after.text(sector_field::code), before.text(sector_field::code));
        EXPECT_FALSE(t.tmp.has("ROBOTS.DAT"));
        EXPECT_FALSE(t.tmp.has("check.dat"));
        EXPECT_EQ(t.console.lines, (std::vector<std::string>{"", kEfficiency}));
        EXPECT_EQ(t.tmp.read("news.dat"), crlf({kNewsEfficiency}));
        // Holds for the unknown field names and the saturated sums too: they pass without a
        // diagnostic, unlike the bad target sectors of the next test.
        EXPECT_TRUE(t.diag.lines().empty());
    }
}

// Each of these would, as the files stand, apply something twice or end the
// run with ROBOTS.DAT left to be applied again tomorrow.
TEST(RobotTransports, NothingAppliedTwiceAndNoBadEntryStopsTheRest) {
    struct Ruling {
        std::string name;
        std::string robots;
        std::int32_t fighters;  // in sector 10 afterwards
        std::size_t diagnostics;
    };
    // In the last ruling six targets are refused, the empty one among them, and each gives one
    // diagnostic. Those entries bring 1 fighter apiece, so one that landed in sector 10 would make
    // the sum 6, and stopping at the first bad one would leave 0.
    const std::vector<Ruling> rulings = {
        {"a trailing empty line", entry("sector.fighters", "5", "10") + "\r\n", 5, 0},
        {"a partial last entry",
         entry("sector.fighters", "5", "10") + crlf({"X", "sector.fighters", "7"}), 5, 1},
        {"bad target sectors",
         entry("sector.fighters", "1", "0") + entry("sector.fighters", "1", "") +
             entry("sector.fighters", "1", "NONE") + entry("sector.fighters", "1", "10000") +
             entry("sector.fighters", "1", "-3") + entry("sector.fighters", "1", "1E99") +
             entry("sector.fighters", "5", "10"),
         5, 6},
    };
    for (const Ruling& r : rulings) {
        SCOPED_TRACE(r.name);
        TestRun t;
        World w(t);
        w.save();
        t.tmp.write("ROBOTS.DAT", r.robots);
        t.tmp.write("CHECK.DAT", crlf({"10"}));

        robotTransports(t.ctx);

        EXPECT_EQ(w.at(10).fighters(), r.fighters);
        EXPECT_EQ(t.diag.lines().size(), r.diagnostics);
        // rfind with position 0 matches at the start of the string or not at all, so this is a
        // test for the prefix.
        for (const std::string& d : t.diag.lines())
            EXPECT_EQ(d.rfind("rollday: robot transports: ROBOTS.DAT: entry ", 0), 0u) << d;
        EXPECT_FALSE(t.tmp.has("ROBOTS.DAT"));
        EXPECT_EQ(t.tmp.read("news.dat"), crlf({kNewsEfficiency}));
        // Writing a record 10000 would make the file longer, so the unchanged size shows that the
        // target just past the end was not written.
        EXPECT_EQ(std::filesystem::file_size(t.tmp / kUniverseFile), 9999u * kSectorSize);
    }
}

// The computer players append their transports after whatever the game left
// in ROBOTS.DAT; a defect in the game's part costs them nothing, and the
// game's entry cut short is passed by with one diagnostic naming it.
TEST(RobotTransports, GameDefectsNeverCostTheComputerPlayersTheirDeliveries) {
    const std::string good = entry("sector.fighters", "5", "10");
    // Hides the Case of the enclosing namespace within this test.
    struct Case {
        std::string name;
        std::string game;       // ROBOTS.DAT as the game left it
        std::int32_t fighters;  // in sector 10 afterwards
        std::string diagnostic;
    };
    // The good entry counts as entry 1, so the one cut short after it is entry 2 in the message.
    const std::string cut3 = "entry 2 holds only 3 of its 5 items; not applied";
    const std::string cut4 = "entry 2 holds only 4 of its 5 items; not applied";
    // The cut entries carry 7 fighters, so a 12 would show that one was applied. With 4 items the
    // target sector 10 is already known, and the entry is still passed by. The last case holds its
    // 3 items on a single line: commas part items just as line ends do.
    const std::vector<Case> cases = {
        {"no file", "", 0, ""},
        {"a whole entry", good, 5, ""},
        {"an extra CR LF", good + "\r\n", 5, ""},
        {"two extra LF", good + "\n\n", 5, ""},
        {"blank lines between", good + "\r\n  \r\n\r\n" + good, 10, ""},
        {"blanks without a line end", good + "   ", 5, ""},
        {"a last line without its line end", good.substr(0, good.size() - 2), 5, ""},
        {"LF-only lines", "X\nsector.fighters\n5\n10\n1000\n\n", 5, ""},
        {"an entry cut after 3 items", good + crlf({"X", "sector.fighters", "7"}), 5, cut3},
        {"an entry cut after 4 items", good + crlf({"X", "sector.fighters", "7", "10"}), 5, cut4},
        {"cut after 4, no line end", good + "X\r\nsector.fighters\r\n7\r\n10", 5, cut4},
        {"cut after 3 on one line", good + "X,sector.fighters,7\r\n", 5, cut3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRun t;
        World w(t);
        w.save();
        // The names must equal those given to the two players below, and 700 and 812 are the
        // sectors where their deliveries are expected.
        test::writeRecords(t.dir, kSatFile,
                           std::vector<Satellite>{makeSatellite("NIGHT STALKER", 700),
                                                  makeSatellite("DUKE GROUNDWALKER", 812)});
        // The case is picked by its name. Under another name its empty text would be written as an
        // empty ROBOTS.DAT, which is a different start from no file.
        if (c.name != "no file") t.tmp.write("ROBOTS.DAT", c.game);
        for (std::string_view name : {"NIGHT STALKER", "DUKE GROUNDWALKER"}) {
            Player computer;
            computer.setName(name);
            // This test writes no CHECK.DAT itself. Without one robotTransports ends in error 53,
            // as the last test shows, so the supply runs have to leave it.
            computer::supplyRun(t.ctx, computer);
        }

        robotTransports(t.ctx);

        // If the cut entry took its missing items from the lines after it, the first player's
        // entry would be misread. The full 25000 in both sectors shows that reading starts afresh
        // at the appended part.
        EXPECT_EQ(w.at(700).fighters(), 25000);
        EXPECT_EQ(w.at(812).fighters(), 25000);
        EXPECT_EQ(w.at(10).fighters(), c.fighters);
        const std::vector<std::string> diag =
            c.diagnostic.empty() ? std::vector<std::string>{}
                                 : std::vector<std::string>{
                                       "rollday: robot transports: ROBOTS.DAT: " + c.diagnostic};
        EXPECT_EQ(t.diag.lines(), diag);
        EXPECT_EQ(t.console.lines, (std::vector<std::string>{"", kEfficiency}));
        EXPECT_FALSE(t.tmp.has("ROBOTS.DAT"));
    }
}

TEST(RobotTransports, GarbageNeitherCrashesNorWritesBeyondTheUniverse) {
    TestRun t;
    World w(t);
    w.save();
    const std::string longLine(5000, '7');
    t.tmp.write("ROBOTS.DAT", "\"sector.fighters,\",\"x\"y,,\r\n" + longLine + "\r\n" +
                                  "sector.robots, 99999999999999999999, 9999" + "\r\n\x01\x02\r\n" +
                                  crlf({"A", "sector.fighters", longLine, "9999", "B"}) +
                                  "\"unclosed\r\n,,,,,,,\r\n");
    // An empty file will do: it has to exist, but nothing in it is needed.
    t.tmp.write("CHECK.DAT", "");

    robotTransports(t.ctx);

    EXPECT_EQ(std::filesystem::file_size(t.tmp / kUniverseFile), 9999u * kSectorSize);
    // The amount of 5000 digits is not refused; it stops at the largest value the field holds.
    // Sector 9999 is the last record, so a target off by one would show in the file size.
    EXPECT_EQ(w.at(9999).fighters(), std::numeric_limits<std::int32_t>::max());
    EXPECT_LE(w.at(9999).robots(), 500);
    // The input has items of 5000 characters, so a message that quoted one in full would break
    // this limit.
    for (const std::string& d : t.diag.lines()) EXPECT_LT(d.size(), 200u) << d;
    EXPECT_FALSE(t.tmp.has("ROBOTS.DAT"));
}

TEST(RobotTransports, MissingFilesGoToTheTrap) {
    {
        TestRun t;
        // Writes the universe file alone, so ROBOTS.DAT is the file found missing.
        World(t).save();
        EXPECT_EQ(test::errorOf([&] { robotTransports(t.ctx); }), 53);
        // The error comes before the first console line, so a run without transports announces
        // nothing.
        EXPECT_TRUE(t.console.lines.empty());
    }
    {
        // The deliveries are made and ROBOTS.DAT goes before CHECK.DAT is missed.
        TestRun t;
        World w(t);
        w.save();
        t.tmp.write("ROBOTS.DAT", entry("sector.fighters", "5", "10"));
        EXPECT_EQ(test::errorOf([&] { robotTransports(t.ctx); }), 53);
        EXPECT_EQ(w.at(10).fighters(), 5);
        EXPECT_FALSE(t.tmp.has("ROBOTS.DAT"));
        // The news line is written after CHECK.DAT has been dealt with, so this error leaves none.
        EXPECT_FALSE(t.tmp.has("news.dat"));
    }
}

}  // namespace
}  // namespace rollday
