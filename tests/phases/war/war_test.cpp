/*
 * Runs warRoutine() on small war.dat files and checks the sectors, the owners' records, the news,
 * the console and the war.dat written for the next day. WarDay bundles a run, its World and the
 * colony files: a test places fleets, colonies and planets, calls save(), writes war.dat and then
 * starts the routine. The tests follow a fleet from its parking sector through the sweep to its
 * new place or its loss, and then take up several wars at once, malformed records and file errors.
 * The last ones cover taking back news lines and an owner without a player record.
 */
#include "phases/war/war.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../run/scripted_random.hpp"
#include "../probes/world_fixture.hpp"
#include "run/journal.hpp"
#include "run/stop.hpp"

namespace rollday {
namespace {

using test::crlf;
using test::TestRun;
using world_test::countOf;
using world_test::linesOf;
using world_test::World;

const std::string kChecking = "Checking for war in the Universe.";
const std::string kPeace = "The Universe is at peace.";

// Builds one war.dat record of seven lines. The sixth, the strength, is " 0" throughout: the
// fleet's strength comes from the warfleet field of the parking sector, so a test sets it there.
std::string war(std::string_view home, std::string_view target, std::string_view day,
                std::string_view parking) {
    return crlf({home, "Home", target, "Target", day, " 0", parking});
}

// t stands before w because w is built from it, and members are constructed in the order they are
// declared.
struct WarDay {
    TestRun t;
    World w{t};
    // The first letter of a code is its area, and area number 2 is B. With A as the default, the
    // thousands of sectors a test doesn't set lie outside the target area.
    WarDay() { w.defaultCode = "AG0T00F"; }
    std::vector<std::string> news() const { return linesOf(t.tmp.read("news.dat")); }
    std::vector<std::string> warLines() const { return linesOf(t.tmp.read("war.dat")); }
    // A colony of Zorn (player 2) on planet 1, with its col.dat record.
    void colony(long s, std::string_view code) {
        w.sector(s, code);
        // Records go into col.dat in the order of these calls, so a test with one colony finds it
        // as record 1.
        colShips.push_back(makeColShip("Zorn", s, 1, 3));
    }
    void save() {
        // Sets player 2 anew on each call, with 5 colonies, while the second Colony record gets 3
        // for area B. One destroyed colony should therefore leave 4 and 2.
        w.player(2, "Zorn").setColonies(5);
        w.save();
        t.tmp.write(kColShipFile, world_test::recordBytes(colShips));
        Colony c;
        c.setNumber(colony::countb, 3);
        t.tmp.write(kColonyFile, world_test::recordBytes(std::vector<Colony>{Colony{}, c}));
    }
    std::vector<ColShip> colShips;
};

TEST(WarRoutine, NoWarDatOrAnEmptyOneIsPeace) {
    // The null pointer stands for no file at all. It needs the cast because the elements of a
    // braced list in a range-for must agree in type.
    for (const char* content : {static_cast<const char*>(nullptr), "", "\r\n\r\n"}) {
        SCOPED_TRACE(content ? content : "(none)");
        TestRun t;
        if (content) t.tmp.write("war.dat", content);
        warRoutine(t.ctx);
        EXPECT_EQ(t.console.lines, (std::vector<std::string>{kChecking, kPeace}));
        EXPECT_EQ(t.tmp.read("news.dat"), crlf({kChecking, kPeace}));
        // The routine doesn't create war.dat when there was none; one that holds nothing but line
        // ends is emptied.
        EXPECT_EQ(t.tmp.has("war.dat"), content != nullptr);
        if (content) {
            EXPECT_EQ(t.tmp.read("war.dat"), "");
        }
        EXPECT_TRUE(t.diag.lines().empty());
        // Peace is settled without the universe file, which this test doesn't provide.
        EXPECT_FALSE(t.tmp.has(kUniverseFile));
    }
}

TEST(WarRoutine, FirstDayTakesTheFleetFromTheHomeSectorAndParksItAfterTheSweep) {
    WarDay d;
    Sector& home = d.w.sector(4759, "AG1X00FQ5");
    home.setWarfleet(100000);
    d.colony(5000, "BG1T00FN3A029");
    d.save();
    d.t.tmp.write("war.dat", war("1", "2", "1", "4759"));

    warRoutine(d.t.ctx);

    // The whole fleet leaves its home sector on day 1, so its strength isn't counted both here and
    // at the new parking place.
    EXPECT_EQ(d.w.at(4759).warfleet(), 0);
    EXPECT_EQ(d.w.at(4759).wararea(), 'Z');
    EXPECT_EQ(d.w.codeAt(4759), "AG1X00FQ5");  // not the target area
    EXPECT_EQ(d.w.codeAt(5000), "BG1T00FN3");
    // The sweep takes 3001 sectors from 4759 on, up to 7759, and the fleet parks in the next one:
    // 4759 + 3001 = 7760.
    const Sector parked = d.w.at(7760);
    EXPECT_EQ(parked.wararea(), 'B');
    // One colony lies on the way, so one loss of 20000 to 60000 is taken from 100000, which leaves
    // 40000 to 80000. The draw is random here, so the test can only give the range.
    EXPECT_GE(parked.warfleet(), 100000 - 60000);
    EXPECT_LE(parked.warfleet(), 100000 - 20000);
    // The record comes back with the day raised to 2, the strength the sector really holds and the
    // new parking sector. The numbers have a leading blank, the copied lines don't.
    EXPECT_EQ(d.warLines(),
              (std::vector<std::string>{"1", "Home", "2", "Target", " 2",
                                        " " + std::to_string(parked.warfleet()), " 7760"}));
    EXPECT_EQ(d.w.playerAt(2).colonies(), 4);
    EXPECT_EQ(d.w.read<Colony>(kColonyFile, 2).areaCount('B'), 2);
    // The record stays in col.dat; its owner is overwritten instead.
    EXPECT_EQ(trimRight(d.w.read<ColShip>(kColShipFile, 1).owner()), "DESTROYED");

    const std::string report = "War report for the Poulan Federation area.";
    const std::string dayLine = "This is day number 1 of this war.";
    const std::string end = "End of War report for the Poulan Federation area. 12-22-2026";
    // News and console differ in their wording ("trashed" and "Destroyed"), and the totals and the
    // rules go to the news alone. The opening rule has 75 signs and the closing one 76, and the
    // colony lines end in a blank. The comparison is exact, so these details count.
    EXPECT_EQ(
        d.news(),
        (std::vector<std::string>{
            kChecking, std::string(75, '='), report, dayLine,
            "War Fleet trashed Colonies on planet 1 of sector 5000 in the Poulan Federation ", end,
            "With a total of 0 level 5 planets destroyed and 1 Colonies!", std::string(76, '=')}));
    EXPECT_EQ(d.t.console.lines,
              (std::vector<std::string>{
                  kChecking, report, dayLine,
                  "War Fleet Destroyed Colonies on planet 1 of Sector 5000  Poulan Federation ",
                  end, "War routine has been completed"}));
}

TEST(WarRoutine, SweepCovers3001SectorsWrappingFrom9999To1) {
    struct Sweep {
        std::string parking;
        long next;
        std::vector<long> hit, missed;
    };
    // From 7000 the sweep takes 3000 sectors up to 9999 and then sector 1, so the fleet parks in
    // 2. From 6999 the 3001 sectors end exactly at 9999, and the parking place itself is what
    // wraps round to 1.
    for (const Sweep& s : {Sweep{"7000", 2, {7000, 9999, 1}, {6999, 2}},
                           Sweep{"6999", 1, {6999, 9999}, {1, 6998}}}) {
        SCOPED_TRACE(s.parking);
        WarDay d;
        for (long x : {1L, 2L, 6998L, 6999L, 7000L, 9999L}) d.colony(x, "BG1T00FN4A029");
        // Goes through the map and not through sector(), which would replace the record and lose
        // the colony just placed in the parking sector.
        d.w.sectors[std::stol(s.parking)].setWarfleet(10000000);
        d.save();
        d.t.tmp.write("war.dat", war("1", "2", "5", s.parking));

        warRoutine(d.t.ctx);

        for (long x : s.hit) EXPECT_EQ(d.w.codeAt(x), "BG1T00FN4") << x;
        for (long x : s.missed) EXPECT_EQ(d.w.codeAt(x), "BG1T00FN4A029") << x;
        EXPECT_EQ(d.w.at(s.next).wararea(), 'B');
        // Each sweep meets three of the six colonies, so at most 180000 is lost. The fleet is
        // large enough to get through, and the bound holds whatever is drawn.
        EXPECT_GT(d.w.at(s.next).warfleet(), 10000000 - 4 * 60000);
        ASSERT_EQ(d.warLines().size(), 7u);
        EXPECT_EQ(d.warLines()[4], " 6");
        EXPECT_EQ(d.warLines()[6], " " + std::to_string(s.next));
        // The sweep has to wrap before it writes; a record 10000 would lengthen the file.
        EXPECT_EQ(std::filesystem::file_size(d.t.tmp / kUniverseFile), 9999u * kSectorSize);
    }
}

TEST(WarRoutine, FleetWithoutStrengthDestroysOneColonyAndIsLost) {
    WarDay d;
    d.w.sector(100, "AG0T00F").setWarfleet(0);
    d.colony(200, "BG2T00FNN44A029B029");
    d.save();
    d.t.tmp.write("war.dat", war("1", "2", "2", "100"));

    warRoutine(d.t.ctx);

    // The first colony, A029, goes and B029 stays: a fleet of strength 0 still makes one strike,
    // and the loss that follows ends it.
    EXPECT_EQ(d.w.codeAt(200), "BG2T00FNN44B029");
    const std::vector<std::string> news = d.news();
    // Has to hold before end() - 5 is formed, which would otherwise point before the first line.
    ASSERT_GE(news.size(), 5u);
    const std::vector<std::string> tail(news.end() - 5, news.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{std::string(76, '*'),
                                        "This War Fleet has been destroyed!  The War is over.",
                                        "The Fleet wasted a total of 0 planets and 1 colonies!",
                                        std::string(76, '*'), kPeace}));
    // With no war left over, the run closes with the peace line and not with "War routine has been
    // completed".
    EXPECT_EQ(d.t.console.lines.back(), kPeace);
    EXPECT_EQ(countOf(d.t.console.lines, "This War Fleet has been destroyed!  The War is over."),
              1);
    EXPECT_EQ(d.t.tmp.read("war.dat"), "");
    // Looks at sectors 1, 98, 195 and so on, as each at() opens the universe file again.
    for (long s = 1; s <= kSectorCount; s += 97) EXPECT_EQ(d.w.at(s).warfleet(), 0) << s;
}

// A reduction that takes the strength below zero destroys the fleet though
// no colony comes after it.
TEST(WarRoutine, FleetSpentOnALevelFivePlanetIsDestroyed) {
    WarDay d;
    d.w.sector(100, "AG0T00F").setWarfleet(19999);  // every loss is at least 20000
    d.w.sector(200, "BG1T00FN5");
    d.save();
    d.t.tmp.write("war.dat", war("1", "2", "2", "100"));

    warRoutine(d.t.ctx);

    // Level 5 drops to 1 even though the same strike costs the fleet its last strength.
    EXPECT_EQ(d.w.codeAt(200), "BG1T00FN1");
    EXPECT_EQ(countOf(d.news(), "This War Fleet has been destroyed!  The War is over."), 1);
    EXPECT_EQ(countOf(d.news(), "The Fleet wasted a total of 1 planets and 0 colonies!"), 1);
    EXPECT_EQ(d.t.tmp.read("war.dat"), "");
}

// A loss is drawn from 1 to 60000 and drawn again while below 20000: the
// first draw of at least 20000 is the one subtracted.
TEST(WarRoutine, StrengthLossRedrawsBelowTwentyThousand) {
    WarDay d;
    d.w.sector(100, "AG0T00F").setWarfleet(100000);
    d.w.sector(200, "BG1T00FN5");
    d.save();
    d.t.tmp.write("war.dat", war("1", "2", "2", "100"));
    test::ScriptedRandom draws;
    // Each pair is the upper limit expected in the call and the value to hand out. 1 and 19999 are
    // rejected and 20000 is taken, which also fixes the lower limit as inclusive.
    draws.script = {{60000, 1}, {60000, 19999}, {60000, 20000}};
    // Built from the parts of the run, in the order RunContext declares them, with the scripted
    // draws in place of the run's own random source.
    RunContext ctx{d.t.dir, d.t.console, d.t.clock, draws, *d.t.stop, d.t.news, d.t.diag};

    warRoutine(ctx);

    // Shows that the routine drew all three times and didn't settle for an earlier value.
    EXPECT_TRUE(draws.script.empty());
    EXPECT_EQ(d.w.codeAt(200), "BG1T00FN1");
    // 100000 - 20000. Adding up the rejected draws as well would give 60000.
    EXPECT_EQ(d.warLines().at(5), " 80000");
}

// The owner's colonies and area count stop at 0.
TEST(WarRoutine, ColonyCountsNeverGoBelowZero) {
    WarDay d;
    d.w.sector(100, "AG0T00F").setWarfleet(0);
    d.colony(200, "BG2T00FNN44A029");
    d.save();
    // Has to come after d.save(), which sets the count to 5, and is written with d.w.save()
    // because another d.save() would put the 5 back.
    d.w.player(2, "Zorn").setColonies(0);
    d.w.save();
    // Replaces the count of 3 for area B with a blank record, so that both counters start at 0
    // when the colony is destroyed.
    d.t.tmp.write(kColonyFile, world_test::recordBytes(std::vector<Colony>{Colony{}, Colony{}}));
    d.t.tmp.write("war.dat", war("1", "2", "2", "100"));

    warRoutine(d.t.ctx);

    EXPECT_EQ(d.w.codeAt(200), "BG2T00FNN44");
    EXPECT_EQ(d.w.playerAt(2).colonies(), 0);
    EXPECT_EQ(d.w.read<Colony>(kColonyFile, 2).areaCount('B'), 0);
}

// The second case has three planets of level 5: Q5 in sector 300 and the first and third digits of
// 545 in sector 301, whose 4 stays. The "has found" line appears at the second reduction and isn't
// repeated at the third; a single planet doesn't bring it out. A Q planet turns into R as it falls
// to level 1, while N keeps its letter.
TEST(WarRoutine, LevelFivePlanetsAreReducedAndTheNewsLineComesWithTheSecond) {
    struct Case {
        std::vector<std::pair<long, std::string>> sectors;
        std::vector<std::pair<long, std::string>> after;
        long reductions;
        long foundLines;
    };
    const std::vector<Case> cases = {
        {{{300, "BG1X00FQ5"}}, {{300, "BG1X00FR1"}}, 1, 0},
        {{{300, "BG1X00FQ5"}, {301, "BG3T00FNNN545"}},
         {{300, "BG1X00FR1"}, {301, "BG3T00FNNN141"}},
         3,
         1},
    };
    for (const Case& c : cases) {
        WarDay d;
        // Three losses take at most 180000, so the fleet survives and the report ends with the
        // totals line checked below.
        d.w.sector(100, "AG0T00F").setWarfleet(10000000);
        for (const auto& [s, code] : c.sectors) d.w.sector(s, code);
        d.save();
        d.t.tmp.write("war.dat", war("1", "2", "2", "100"));

        warRoutine(d.t.ctx);

        for (const auto& [s, code] : c.after) EXPECT_EQ(d.w.codeAt(s), code);
        EXPECT_EQ(countOf(d.news(), "War Fleet has found level 5 planets to attack!"),
                  c.foundLines);
        EXPECT_EQ(
            countOf(d.t.console.lines, "War Fleet reduced level 5 planet in sector 300 to dust!"),
            1);
        EXPECT_EQ(countOf(d.news(), "With a total of " + std::to_string(c.reductions) +
                                        " level 5 planets destroyed and 0 Colonies!"),
                  1);
    }
}

// The first and third wars find nothing in their target areas and go on. The second starts with
// strength 0 and is lost at the colony in sector 3300, which lies within its sweep from 3200.
TEST(WarRoutine, SeveralWarsInFileOrderAndOnlyTheContinuingOnesWrittenBack) {
    WarDay d;
    d.w.sector(100, "AG0T00F").setWarfleet(5000000);
    d.w.sector(3200, "AG0T00F").setWarfleet(0);
    d.w.sector(5000, "AG0T00F").setWarfleet(7000000);
    d.colony(3300, "BG1T00FN4A029");
    d.save();
    d.t.tmp.write("war.dat", war("1", "4", "2", "100") + war("1", "2", "3", "3200") +
                                 war("6", "5", "9", "5000"));

    warRoutine(d.t.ctx);

    std::vector<std::string> headings;
    // Picks the heading and the loss line of each war by their beginnings, which shows the order
    // of the reports without fixing the lines between them.
    for (const std::string& l : d.news())
        if (l.rfind("War report for the", 0) == 0 || l.rfind("This War Fleet", 0) == 0)
            headings.push_back(l);
    EXPECT_EQ(headings,
              (std::vector<std::string>{"War report for the Trazwok Empire area.",
                                        "War report for the Poulan Federation area.",
                                        "This War Fleet has been destroyed!  The War is over.",
                                        "War report for the Ditken League area."}));
    const std::vector<std::string> lines = d.warLines();
    // Two records of seven lines; the lost war leaves no gap. The first starts at index 0 and the
    // second at 7, which puts their parking sectors at 6 and 13.
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              (std::vector<std::string>{"1", "Home", "4", "Target", " 3"}));
    // 100 + 3001, and for the other war 5000 + 3001 = 8001.
    EXPECT_EQ(lines[6], " 3101");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 7, lines.begin() + 12),
              (std::vector<std::string>{"6", "Home", "5", "Target", " 10"}));
    EXPECT_EQ(lines[13], " 8001");
    EXPECT_EQ(d.w.at(3101).wararea(), 'D');
    EXPECT_EQ(d.w.at(8001).wararea(), 'E');
    // One war was lost, but others go on, so the closing line isn't the peace line.
    EXPECT_EQ(d.t.console.lines.back(), "War routine has been completed");
}

// Blanks and line ends after the last record are the end of war.dat, with
// lines ended by CR LF or by LF alone: the war moves.
TEST(WarRoutine, TrailingBlanksAndLineEndsAreNoRecord) {
    const std::string good = war("1", "4", "2", "100");
    std::string lf = good;
    // Each replacement removes one CR, so the search runs out of matches and the loop ends.
    for (std::size_t p; (p = lf.find("\r\n")) != std::string::npos;) lf.replace(p, 2, "\n");
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a trailing empty line", good + "\r\n"},
        {"LF-only lines and a trailing empty line", lf + "\n"},
        {"trailing blanks", good + "   "},
        {"blank lines and blanks", good + "\r\n  \r\n\n  "},
    };
    for (const auto& [name, content] : files) {
        SCOPED_TRACE(name);
        WarDay d;
        d.w.sector(100, "AG0T00F").setWarfleet(5000000);
        d.save();
        d.t.tmp.write("war.dat", content);

        warRoutine(d.t.ctx);

        EXPECT_EQ(countOf(d.news(), "War report for the Trazwok Empire area."), 1);
        // No sector lies in area D, the target here, so the strength of 5000000 comes through
        // whole.
        EXPECT_EQ(d.warLines(), (std::vector<std::string>{"1", "Home", "4", "Target", " 3",
                                                          " 5000000", " 3101"}));
        EXPECT_EQ(d.t.console.lines.back(), "War routine has been completed");
        EXPECT_TRUE(d.t.diag.lines().empty());
    }
}

// One bad record, wherever it stands, stops every war before any moves.
TEST(WarRoutine, BadRecordAnywhereLeavesEverythingAsItWas) {
    const std::string good = war("1", "2", "2", "100");
    const std::string longLine(5000, '1');
    struct Bad {
        std::string name;
        std::string content;
        std::string diagnostic;
    };
    // Each file also holds a good record, before or after the bad one, to show that its war
    // doesn't move either. The diagnostics are beginnings only; the garbage case stops after three
    // digits because its home area is 5000 characters long and the message is kept short.
    const std::vector<Bad> bad = {
        {"cut short", good + crlf({"1", "Home", "2", "Target"}),
         "war record 2: holds only 4 of its 7 lines"},
        {"target area 9", good + war("1", "9", "2", "100"), "war record 2: target area \"9\""},
        {"home area 0 first", war("0", "2", "2", "100") + good, "war record 1: home area \"0\""},
        {"day 1 from the Neutral Zone", good + war("3", "2", "1", "100"),
         "war record 2: starts from the Neutral Zone"},
        {"parking sector 0", good + war("1", "2", "2", "0"), "war record 2: parking sector \"0\""},
        {"parking sector 12000", good + war("1", "2", "2", "12000"),
         "war record 2: parking sector \"12000\""},
        {"garbage", good + war(longLine, "\"2,3\"", "x", "1E30"), "war record 2: home area \"111"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        WarDay d;
        d.w.sector(100, "AG0T00F").setWarfleet(5000000);
        // Lies in the target area and within the sweep of the good record from 100, so a war that
        // moved would destroy it.
        d.colony(300, "BG1T00FN4A029");
        d.save();
        d.t.tmp.write("war.dat", b.content);
        // The bytes of the whole file as saved, for comparison after the run.
        const std::string universe = d.t.tmp.read(kUniverseFile);

        warRoutine(d.t.ctx);

        EXPECT_EQ(d.t.console.lines, (std::vector<std::string>{kChecking, kPeace}));
        EXPECT_EQ(d.t.tmp.read("news.dat"), crlf({kChecking, kPeace}));
        EXPECT_EQ(d.t.tmp.read("war.dat"), b.content);
        // EXPECT_TRUE on the comparison and not EXPECT_EQ, which would print both universe files
        // on a failure.
        EXPECT_TRUE(d.t.tmp.read(kUniverseFile) == universe);
        // An assertion that leaves the test, because the next lines read element 0.
        ASSERT_EQ(d.t.diag.lines().size(), 1u);
        EXPECT_EQ(d.t.diag.lines()[0].rfind("rollday: war routine: war.dat: " + b.diagnostic, 0),
                  0u)
            << d.t.diag.lines()[0];
        EXPECT_LT(d.t.diag.lines()[0].size(), 200u);
    }
}

TEST(WarRoutine, OwnTrapEndsEveryFileErrorInPeaceButLetsAStopThrough) {
    {
        // A file error in the middle: war.dat is left for tomorrow.
        TestRun t;
        // A directory under the file's name makes opening it fail, whatever rights the test runs
        // with.
        std::filesystem::create_directory(t.tmp / "universe.dat");
        t.tmp.write("war.dat", war("1", "2", "2", "100"));
        warRoutine(t.ctx);
        EXPECT_EQ(t.console.lines, (std::vector<std::string>{kChecking, kPeace}));
        EXPECT_EQ(t.tmp.read("war.dat"), war("1", "2", "2", "100"));
        ASSERT_EQ(t.diag.lines().size(), 1u);
        EXPECT_NE(t.diag.lines()[0].find("rollday: war routine: "), std::string::npos);
    }
    {
        // No news log to write to: the peace report goes to the console once.
        TestRun t;
        std::filesystem::create_directory(t.tmp / "news.dat");
        warRoutine(t.ctx);
        EXPECT_EQ(t.console.lines, (std::vector<std::string>{kChecking, kPeace}));
        // Both the checking line and the peace line are meant for the news, and the file can't be
        // written, yet neither appears twice on the console.
        EXPECT_EQ(t.diag.lines().size(), 2u);
    }
    {
        // Declared before the run, which keeps a pointer to it, so that it is destroyed after the
        // run.
        ManualStop stop;
        TestRun t(&stop);
        t.console.setStop(&stop);
        stop.request();
        // A requested stop is no file error: it has to leave the routine so that the caller sees
        // it, and not end in a peace report.
        EXPECT_THROW(warRoutine(t.ctx), StopRequested);
    }
}

// The routine's trap takes back what the war wrote, its news lines too,
// whether the driver holds them or they went out one group at a time.
TEST(WarRoutine, ItsTrapTakesBackHeldNewsLinesAsWrittenOnes) {
    std::vector<std::string> seen;
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "written");
        TestRun t;
        Journal j(t.tmp.path(), "12-22-2026", "04:05:06");
        // From here on the journal records what the routine writes, which is what lets its trap
        // restore the earlier state.
        t.dir.journalTo(&j);
        t.tmp.write("war.dat", war("1", "2", "2", "100"));
        // Brings on the file error after the checking line has gone to the news, so there is
        // something to take back.
        std::filesystem::create_directory(t.tmp / "universe.dat");
        if (held) t.news.hold();
        // Written before the routine starts, so it lies outside what the trap may undo and has to
        // survive.
        t.news.append("heading");
        warRoutine(t.ctx);
        // Puts held lines into news.dat before it is read.
        t.news.flush();
        seen.push_back(t.tmp.read("news.dat"));
        // The directory must let go of the journal here: j ends with this pass of the loop, before
        // t does.
        t.dir.journalTo(nullptr);
        j.commit();
    }
    // The checking line is gone and the peace line stands: the trap first takes back the routine's
    // lines and then writes its own.
    EXPECT_EQ(seen[0], crlf({"heading", kPeace}));
    EXPECT_EQ(seen[1], seen[0]);
}

// The colony's owner (29) has no record in player.dat: the war destroys the
// colony all the same, and player.dat does not grow to reach the owner.
TEST(WarRoutine, AnOwnerBeyondTheEndOfPlayerDatIsNoPlayer) {
    WarDay d;
    d.w.sector(100, "AG0T00F").setWarfleet(0);
    d.colony(200, "BG2T00FNN44A409B409");
    d.save();
    d.t.tmp.write("war.dat", war("1", "2", "2", "100"));
    // Taken after d.save(), so it holds two records, an empty slot and player 2.
    const std::string players = d.t.tmp.read(kPlayerFile);
    // Guards the premise of the test: were the file long enough to hold record 29, the case would
    // no longer be the one meant.
    ASSERT_LT(players.size(), 29 * kPlayerSize);

    warRoutine(d.t.ctx);

    EXPECT_EQ(d.w.codeAt(200), "BG2T00FNN44B409");
    // Compares the contents and not just the size, so it also shows that no other player was
    // charged with the lost colony.
    EXPECT_EQ(d.t.tmp.read(kPlayerFile), players);
}

}  // namespace
}  // namespace rollday
