/*
 * Runs the daily price change and the daily pirate and satellite step against a temporary game
 * directory, then checks the files, news and console output they leave. The price tests seed or
 * block the price file and read it back as text. The pirate tests write sector records through a
 * Universe, call piratesAndProduction with its run context and read the same records again. Where
 * the outcome hangs on chance, a scripted source supplies the draws, and an empty script at the
 * end shows that all of them were used.
 */
#include "phases/economy/economy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "records/sector.hpp"
#include "run/convert.hpp"
#include "run/error.hpp"
#include "run/random.hpp"
#include "run/run_fixtures.hpp"
#include "run/scripted_random.hpp"

namespace rollday {
namespace {

using test::crlf;
using test::TestRun;

using test::linesOf;

// A run whose draws the test scripts.
struct ScriptedRun {
    // Members are initialised in the order they are declared, so t and draws must stay above ctx,
    // whose initialiser uses both.
    TestRun t;
    test::ScriptedRandom draws;
    RunContext ctx{t.dir, t.console, t.clock, draws, *t.stop, t.news, t.diag};
};

// ---- price board ------------------------------------------------------------

// Five draws from 1 to 9, one line each, in the order drawn.
TEST(PriceBoard, ReplacesPricesWithFiveDigitsAndAnnouncesThem) {
    ScriptedRun r;
    TestRun& t = r.t;
    // The old file has seven lines and a name in capitals, so leftovers beyond the fifth line or a
    // second file in lower case would show.
    t.tmp.write("PRICES.DAT", crlf({"7", "7", "7", "7", "7", "7", "old"}));
    // Each pair is the upper limit the code must ask for, then the number it gets.
    r.draws.script = {{9, 3}, {9, 9}, {9, 1}, {9, 7}, {9, 5}};
    priceBoard(r.ctx);

    EXPECT_TRUE(r.draws.script.empty());
    EXPECT_EQ(t.tmp.read("PRICES.DAT"), "3\r\n9\r\n1\r\n7\r\n5\r\n");
    EXPECT_FALSE(t.tmp.has("prices.dat"));  // replaced under its own spelling

    const std::string line = "Getting new prices from Galactic Council for 12-22-2026";
    EXPECT_EQ(t.tmp.read("news.dat"), crlf({line}));
    EXPECT_EQ(t.console.lines, (std::vector<std::string>{"", line}));
}

TEST(PriceBoard, EveryDrawIsOneDigitFromOneToNine) {
    TestRun t;
    // Forty runs in one directory make 200 draws, and the count of five after each run shows that
    // prices are replaced, not appended.
    for (int day = 0; day < 40; ++day) {
        priceBoard(t.ctx);
        const std::vector<std::string> prices = linesOf(t.tmp.read("prices.dat"));
        ASSERT_EQ(prices.size(), 5u);
        for (const std::string& p : prices) {
            ASSERT_EQ(p.size(), 1u);
            ASSERT_TRUE(p[0] >= '1' && p[0] <= '9') << p;
        }
    }
}

TEST(PriceBoard, UnwritablePricesGoToTheTrapAndLeaveTheOldFile) {
    TestRun t;
    // A directory under the name of the price file cannot be replaced by a regular file, which
    // forces the write to fail.
    std::filesystem::create_directory(t.tmp / "prices.dat");
    EXPECT_THROW(priceBoard(t.ctx), FileError);
    EXPECT_TRUE(std::filesystem::is_directory(t.tmp / "prices.dat"));
    // No temporary file is left behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(t.tmp.path()))
        ++entries;
    EXPECT_EQ(entries, 2u);  // prices.dat and news.dat
}

// ---- pirates and production -------------------------------------------------

struct Universe {
    TestRun t;
    // Opened from t.dir, so it must be declared after t.
    RecordFile file = openUniverse(t.dir);

    Sector put(long s, std::string_view code) {
        Sector sec;
        sec.setCode(SectorCode(code));
        sec.setProtowner("NOTHING");
        sec.setSatmark("NONE");
        writeSector(file, s, sec);
        return sec;
    }
    void put(long s, const Sector& sec) { writeSector(file, s, sec); }
    Sector get(long s) { return readSector(file, s); }
    // Trailing padding is cut off, so tests can compare with short literals.
    std::string code(long s) { return std::string(trimRight(get(s).code().text())); }
};

// Builds a sector that produces when satmark is a number and robots, metals and electronics are
// not 0. The fixed 100 fighters and 3 torps are the base for the expected sums.
Sector satelliteSector(std::int64_t robots, std::int64_t metals, std::int64_t electronics,
                       std::string_view satmark = "1234") {
    Sector sec;
    sec.setCode(SectorCode("AG1O07FN1"));
    sec.setSatmark(satmark);
    sec.setSatowner("7 ");
    sec.setFighters(100);
    sec.setTorps(3);
    sec.setRobots(robots);
    sec.setMetals(metals);
    sec.setElectronics(electronics);
    return sec;
}

// A producing day adds 10 fighters and 1 torp per robot and uses 10 metals and 10 electronics
// whatever the robot count. Sector 10 with 500 robots goes from 100 to 5100 fighters, from 3 to
// 503 torps and from 15 to 5 metals. Sectors 11, 13 and 14 stay idle because of the "NONE" mark,
// electronics at 0 and robots at 0.
TEST(Pirates, SatelliteProductionOverDays) {
    Universe u;
    u.put(10, satelliteSector(500, 15, 200));
    u.put(11, satelliteSector(500, 15, 200, "NONE"));
    u.put(12, satelliteSector(40, -30, 50));
    u.put(13, satelliteSector(40, 30, 0));
    u.put(14, satelliteSector(0, 30, 30));
    u.put(15, satelliteSector(-5, 30, 30));

    piratesAndProduction(u.t.ctx);
    Sector s = u.get(10);
    EXPECT_EQ(s.fighters(), 5100);
    EXPECT_EQ(s.torps(), 503);
    EXPECT_EQ(s.metals(), 5);
    EXPECT_EQ(s.electronics(), 190);
    EXPECT_EQ(s.robots(), 500);
    // A negative stock still produces, and is then held at 0.
    EXPECT_EQ(u.get(12).fighters(), 500);
    EXPECT_EQ(u.get(12).metals(), 0);
    // Robots below 0 are not 0: they produce (negative amounts), then are held at 0.
    EXPECT_EQ(u.get(15).fighters(), 50);
    EXPECT_EQ(u.get(15).torps(), -2);
    EXPECT_EQ(u.get(15).robots(), 0);
    EXPECT_EQ(u.get(15).metals(), 20);
    EXPECT_EQ(u.get(15).electronics(), 20);
    for (long idle : {11, 13, 14}) {
        SCOPED_TRACE(idle);
        EXPECT_EQ(u.get(idle).fighters(), 100);
        EXPECT_EQ(u.get(idle).torps(), 3);
    }

    // On the second day 5 metals are enough to start production, and 5 - 10 is held at 0.
    piratesAndProduction(u.t.ctx);
    s = u.get(10);
    EXPECT_EQ(s.fighters(), 10100);
    EXPECT_EQ(s.torps(), 1003);
    EXPECT_EQ(s.metals(), 0);
    EXPECT_EQ(s.electronics(), 180);

    // With metals at 0 the third day changes nothing in the record.
    piratesAndProduction(u.t.ctx);
    EXPECT_EQ(u.get(10), s);
}

TEST(Pirates, FightersSaturateRatherThanWrap) {
    Universe u;
    Sector sec = satelliteSector(1000, 50, 50);
    // Room for 5 more fighters is left while 1000 robots make 10000, so the sum must stop at the
    // largest 32-bit value.
    sec.setFighters(std::numeric_limits<std::int32_t>::max() - 5);
    u.put(10, sec);
    piratesAndProduction(u.t.ctx);
    EXPECT_EQ(u.get(10).fighters(), std::numeric_limits<std::int32_t>::max());
}

// The count of free sectors starts again after each group and at a sector that is not free. Draws
// are taken in sector order, so 107 gets P07, 2101 gets Z99 and 2108 gets P01.
TEST(Pirates, EverySeventhFreeSectorInARowBecomesAPirateSector) {
    Universe u;
    test::ScriptedRandom draws;
    RunContext ctx{u.t.dir, u.t.console, u.t.clock, draws, *u.t.stop, u.t.news, u.t.diag};
    // Kind from 1 to 10 (1 to 5 "P", 6 to 10 "Z"), then the number from 1 to 99.
    draws.script = {{10, 5}, {99, 7}, {10, 6}, {99, 99}, {10, 1}, {99, 1}};
    for (long s = 101; s <= 107; ++s) u.put(s, "BH2T00FNN12");
    // Six free, a home sector (restored to "X" before the walk, though it
    // reads as free now), six free: no group.
    for (long s = 1510; s <= 1522; ++s) u.put(s, "FG1T00FN1");
    // Fourteen in a row across a row boundary: the 7th and the 14th.
    for (long s = 2095; s <= 2108; ++s) u.put(s, "CG0T00F");

    piratesAndProduction(ctx);

    EXPECT_TRUE(draws.script.empty());
    for (long s = 101; s <= 106; ++s) EXPECT_EQ(u.code(s), "BH2T00FNN12") << s;
    EXPECT_EQ(u.code(107), "BH2P07FNN12");
    for (long s = 1510; s <= 1522; ++s)
        if (s != 1516) {
            EXPECT_EQ(u.code(s), "FG1T00FN1") << s;
        }
    EXPECT_EQ(u.code(1516), "FG1X00FQ5");
    EXPECT_EQ(u.code(2101), "CG0Z99F");
    EXPECT_EQ(u.code(2108), "CG0P01F");
    EXPECT_EQ(u.code(2100), "CG0T00F");

    // Guards the unsigned size() - 3 below, which would wrap to a huge index on a shorter list.
    ASSERT_GE(u.t.console.lines.size(), 3u);
    EXPECT_EQ(u.t.console.lines[u.t.console.lines.size() - 3],
              "Added 3  group(s) of Bad guys to the Universe!");
    // The news wording differs from the console's: one space after the number and a capital in
    // "Guys".
    EXPECT_EQ(u.t.tmp.read("news.dat"), crlf({"Added 3 group(s) of Bad Guys to the Universe!",
                                              "Increased production on all Satellites."}));
}

TEST(Pirates, FixedSectorsGetTheirCodesBackAndKeepTheRest) {
    Universe u;
    // With robots at 0 the satellite makes nothing, so the 4242 fighters set below must come
    // through unchanged.
    Sector home = satelliteSector(0, 0, 0);
    home.setCode(SectorCode("DG3O05FRNN511A059B059"));
    home.setFighters(4242);
    u.put(8065, home);
    u.put(3787, "EJ4T00FNNNN1111A019");

    piratesAndProduction(u.t.ctx);

    Sector expected = home;
    // The whole code is replaced, including the longer tail, while the other fields must equal
    // those of home.
    expected.setCode(SectorCode("DG1X00FQ5"));
    EXPECT_EQ(u.get(8065), expected);
    EXPECT_EQ(u.code(3787), "EN0Y00F");
}

TEST(Pirates, EmptyUniverseGetsOnlyItsFixedSectorsWritten) {
    Universe u;
    piratesAndProduction(u.t.ctx);

    // The last fixed sector is 8065; nothing beyond it is written.
    EXPECT_EQ(std::filesystem::file_size(u.t.tmp / kUniverseFile), 8065u * kSectorSize);
    // The first character is left out of the comparison; the fixed part of the code starts at the
    // second.
    EXPECT_EQ(u.get(7514).code().text().substr(1, 8), "G1X00FQ5");
    // A sector in the gap reads as zero bytes, which does not count as free, so no group is
    // placed.
    EXPECT_EQ(u.get(100).code().text(), std::string(kSectorCodeSize, '\0'));
    EXPECT_EQ(u.t.tmp.read("news.dat"), crlf({"Added 0 group(s) of Bad Guys to the Universe!",
                                              "Increased production on all Satellites."}));
}

TEST(Pirates, PauseAndProgressStarsOnlyOnATerminal) {
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal);
        Universe u;
        u.t.console.terminal = terminal;
        piratesAndProduction(u.t.ctx);

        EXPECT_EQ(u.t.clock.slept, terminal ? 2 : 0);
        const auto& ev = u.t.console.events;
        // The bar is the anchor: the header is checked backwards from it and the stars forwards.
        const auto bar = std::find(ev.begin(), ev.end(), "[987654321]");
        ASSERT_NE(bar, ev.end());
        EXPECT_EQ(*(bar - 1),
                  "Increasing Pirates and Satellite Inventories: Please Stand By......");
        EXPECT_EQ(*(bar - 2), "clear");
        EXPECT_EQ(*(bar - 3), "colour 15");

        std::vector<std::string> stars;
        // On a terminal nine stars go to positions 2,2 to 2,10, one for each digit between the
        // brackets of the bar.
        for (int i = 0; i < (terminal ? 9 : 0); ++i)
            stars.insert(stars.end(),
                         {"colour 14", "locate 2," + std::to_string(2 + i), "*", "colour 3"});
        const auto added = std::find_if(
            bar, ev.end(), [](const std::string& e) { return e.starts_with("Added"); });
        ASSERT_NE(added, ev.end());
        // The range stops before the last "colour 3", which is sent with or without a terminal and
        // is checked on its own below.
        EXPECT_EQ(std::vector<std::string>(bar + 1, added - 1), stars);
        EXPECT_EQ(*(added - 1), "colour 3");

        EXPECT_EQ(
            std::vector<std::string>(u.t.console.lines.begin(), u.t.console.lines.begin() + 2),
            (std::vector<std::string>{"", "Now opening Universe Files........"}));
        EXPECT_EQ(u.t.console.lines.back(), "Increased production on all Satellites.");
    }
}

}  // namespace
}  // namespace rollday
