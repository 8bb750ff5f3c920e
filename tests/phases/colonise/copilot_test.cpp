/*
 * Runs the co-pilot phase on a prepared game directory and compares everything it touches: sector
 * codes, player records, colony ships, protectors, area counts, news, console, diagnostics and the
 * order file itself. A test lays out sectors and writes COPILOT.DAT, calls coPilots() once for
 * each fixture, then reads the results back through the fixture's record files or as raw bytes.
 * The cases cover planets that are refused, malformed orders, numbers at their limits, and an
 * order that arrives while the phase is at work.
 */
#include "phases/colonise/copilot.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "records/colonisation.hpp"
#include "records/player.hpp"
#include "records/sector.hpp"
#include "run/convert.hpp"
#include "run/error.hpp"
#include "run/random.hpp"
#include "run/run_fixtures.hpp"
#include "run/stop.hpp"

namespace rollday {
namespace {

using test::crlf;
using test::TestRun;

// A game directory with players 1 to 9, a grid over sector 500 and the
// sectors a test lays out.
struct Game {
    // Declared first because both record files below are opened through its directory.
    TestRun t;
    RecordFile universe = openUniverse(t.dir);
    RecordFile players = t.dir.openRecord(kPlayerFile, kPlayerSize);

    // `stop` goes on to the run, which lets a test act in the middle of the phase. Player records
    // end at 9, which the tests of missing players rely on, and sector 500 is the protected one.
    explicit Game(Stop* stop = nullptr) : t(stop) {
        for (int p = 1; p <= 9; ++p) putPlayer(p, "Player " + std::to_string(p), 5);
        t.tmp.write("GRID.DAT", crlf({"Vex", " 500"}));
    }
    // Hands back the record as written, so that a test can change just the fields it expects to
    // move and compare the whole record. The 1000 credits and 2 colonies are the starting values
    // behind the sums in the tests.
    Player putPlayer(int p, std::string_view name, int protectors) {
        Player pl;
        pl.setUserName("caller");
        pl.setName(name);
        pl.setCredits(1000);
        pl.setColonies(2);
        pl.setSectorProtectors(protectors);
        players.put(p, pl);
        return pl;
    }
    Sector putSector(long s, std::string_view code) {
        Sector sec;
        sec.setCode(SectorCode(code));
        sec.setProtowner(kEmptySlotName);
        sec.setSatmark("NONE");
        // A value the phase has no reason to touch: finding 77 afterwards shows that the sector
        // was updated and not built anew.
        sec.setFighters(77);
        writeSector(universe, s, sec);
        return sec;
    }
    // Trailing blanks are cut, so expected codes can be written without padding. Zero bytes stay,
    // which matters for a sector that was never written.
    std::string code(long s) {
        return std::string(trimRight(readSector(universe, s).code().text()));
    }
    Player player(int p) { return players.get<Player>(p); }
    void orders(std::initializer_list<std::string_view> lines) {
        t.tmp.write("COPILOT.DAT", crlf(lines));
    }
    std::vector<std::string> news() { return test::linesOf(t.tmp.read("news.dat")); }
};

// The three news lines an order gives, even when it places nothing. Orders that are skipped whole
// give none of them.
std::vector<std::string> orderLines(std::string_view name, int credits, int colonies,
                                    int protectors) {
    const std::string n(name);
    return {
        n + "'s Co-Pilot earned " + std::to_string(credits) + " Credits!",
        n + "'s Co-Pilot transported " + std::to_string(colonies) + " new Colonies!",
        n + "'s Co-Pilot dropped a total of " + std::to_string(protectors) + " Sector Protectors!"};
}

std::string totalLine(int total) {
    return "Added a total of " + std::to_string(total) + " new Colonies to the Universe!";
}

template <class R>
std::string bytesOf(const R& r) {
    return std::string(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
}

// Sector 120 has three planets and sector 4321 two, giving five colonies. An entry such as A039 is
// the planet's letter, the player as two digits and a status digit. Each colony earns 7000
// credits, 35000 in all. Player 3 starts with two protectors, so sector 120 gets one and sector
// 4321 none, as the last one is kept.
TEST(CoPilots, OrderColonisesPlanetsOfTwoSectorsWithEveryTrace) {
    Game g;
    const Player before = g.putPlayer(3, "Zorn", 2);
    g.putSector(120, "AG3T00FNNN123");
    g.putSector(4321, "BH2T00FNN31");
    // Filler records already in both files show that new records are added behind the old ones and
    // leave them unchanged.
    g.t.tmp.write(kColShipFile, std::string(2 * kColShipSize, 'x'));
    g.t.tmp.write(kProtectorFile, std::string(kProtectorSize, 'y'));
    RecordFile colonies = g.t.dir.openRecord(kColonyFile, kColonySize);
    Colony counts;
    counts.setNumber(colony::used, 1);
    counts.setNumber(colony::counta, 4);
    colonies.put(3, counts);
    g.orders({"START", "NEW", " 3", " 2", " 120", " 4321"});

    coPilots(g.t.ctx);

    // Every colony adds its entry; only the first colony of a sector drops
    // a protector, and only while the player has more than one.
    EXPECT_EQ(g.code(120), "AG3T00FNNN123A039B039C039");
    EXPECT_EQ(g.code(4321), "BH2T00FNN31A039B039");
    const Sector s120 = readSector(g.universe, 120);
    EXPECT_EQ(s120.protowner(), before.name());
    EXPECT_EQ(s120.protflag(), 1);
    EXPECT_EQ(s120.fighters(), 77);
    EXPECT_EQ(readSector(g.universe, 4321).protflag(), 0);

    Player expected = before;
    expected.setCredits(1000 + 5 * 7000);
    expected.setColonies(2 + 5);
    expected.setSectorProtectors(1);
    EXPECT_EQ(g.player(3), expected);

    // Player 3 gets random grades, drawn once per colony in order.
    SeededRandom draws(12345);
    // The grades must be drawn in the same order as the phase places colonies, sector by sector
    // and planet by planet, or the bytes would differ even with the same seed.
    std::string cols = std::string(2 * kColShipSize, 'x');
    for (auto [s, i] :
         std::vector<std::pair<long, int>>{{120, 1}, {120, 2}, {120, 3}, {4321, 1}, {4321, 2}})
        cols += bytesOf(makeColShip("Zorn", s, i, static_cast<int>(draws.draw(5))));
    EXPECT_EQ(g.t.tmp.read(kColShipFile), cols);
    EXPECT_EQ(g.t.tmp.read(kProtectorFile),
              std::string(kProtectorSize, 'y') + bytesOf(makeProtector(before.name(), 120)));

    Colony after = colonies.get<Colony>(3);
    EXPECT_EQ(after.used(), 1);
    // The first letter of a sector's code names the area: the 4 already counted in A grow by the
    // three planets of sector 120, and B goes from 0 to 2.
    EXPECT_EQ(after.areaCount('A'), 7);
    EXPECT_EQ(after.areaCount('B'), 2);

    std::vector<std::string> lines = orderLines("Zorn", 35000, 5, 1);
    lines.push_back(totalLine(5));
    EXPECT_EQ(g.news(), lines);
    std::vector<std::string> console = {
        "Co-Pilots are now colonizing planets please stand by......"};
    console.insert(console.end(), lines.begin(), lines.end());
    EXPECT_EQ(g.t.console.lines, console);
    EXPECT_EQ(g.t.console.events.front(), "colour 5");
    EXPECT_EQ(g.t.tmp.read("COPILOT.DAT"), crlf({"START"}));
    EXPECT_TRUE(g.t.diag.lines().empty());
}

TEST(CoPilots, PlanetsThatAreNeverColonised) {
    struct Case {
        const char* what;
        long sector;
        const char* code;
        const char* after;  // "" when the sector must stay as it was
    };
    // A planet counts as taken when it bears another player's entry of either status tried here,
    // or the player's own entry with status 9. The player's own entry with status 5 does not block
    // it: A079 is added behind A075. Sector 500 is refused only because the fixture's GRID.DAT
    // lists it, as its code would otherwise do.
    const std::vector<Case> cases = {
        {"life 4", 10, "AG1T00FN4", ""},
        {"life 5", 10, "AG1T00FN5", ""},
        {"life not a digit", 10, "AG1T00FNX", ""},
        {"flag R", 10, "AG1T00FR1", ""},
        {"another player's entry", 10, "AG1T00FN1A129", ""},
        {"another player's entry of another status", 10, "AG1T00FN1A125", ""},
        {"own co-pilot entry", 10, "AG1T00FN1A079", ""},
        {"own entry of another status", 10, "AG1T00FN1A075", "AG1T00FN1A075A079"},
        {"class K", 10, "AK1T00FN1", ""},
        {"class L", 10, "AL1T00FN1", ""},
        {"class M", 10, "AM1T00FN1", ""},
        {"class N", 10, "AN1T00FN1", ""},
        {"no planets", 10, "AG0T00F", ""},
        {"grid-protected", 500, "AG1T00FN1", ""},
        {"beyond the end of the universe", 9000, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Game g;
        if (*c.code) g.putSector(c.sector, c.code);
        // Sector 9000 is never written, so the file ends before it. An order for it must not make
        // the file grow, hence the size compared before and after.
        const std::uint64_t before = std::filesystem::file_size(g.t.tmp / kUniverseFile);
        g.orders({"START", "NEW", "7", "1", std::to_string(c.sector)});
        coPilots(g.t.ctx);

        const bool placed = *c.after != 0;
        // A sector past the end of the file reads back as zero bytes, which code() does not trim;
        // an empty `code` therefore expects a full field of them.
        const std::string unchanged = *c.code ? c.code : std::string(kSectorCodeSize, '\0');
        EXPECT_EQ(g.code(c.sector), placed ? c.after : unchanged);
        EXPECT_EQ(g.player(7).colonies(), placed ? 3 : 2);
        EXPECT_EQ(g.t.tmp.read(kColShipFile).size(), placed ? kColShipSize : 0u);
        EXPECT_EQ(std::filesystem::file_size(g.t.tmp / kUniverseFile), before);
        EXPECT_EQ(g.news().back(), totalLine(placed ? 1 : 0));
    }
}

TEST(CoPilots, ColonyEntryThatWouldNotFitIsRefused) {
    Game g;
    // Twelve entries for other planets leave 2 characters free.
    std::string code = "AG2T00FNN11";
    // The entries name planet C, which a sector of two planets lacks, so they use up room without
    // marking A or B as taken. A further entry needs four characters.
    for (int i = 0; i < 12; ++i) code += "C129";
    g.putSector(42, code);
    g.orders({"START", "NEW", "7", "1", "42"});
    coPilots(g.t.ctx);

    EXPECT_EQ(g.code(42), code);
    // A refusal has to come before any other trace is left: no protector is dropped, no colony
    // counted and no colony ship written.
    EXPECT_EQ(readSector(g.universe, 42).protflag(), 0);
    EXPECT_EQ(g.player(7).colonies(), 2);
    EXPECT_EQ(g.player(7).sectorProtectors(), 5);
    EXPECT_EQ(g.t.tmp.read(kColShipFile), "");
    EXPECT_EQ(g.news().back(), totalLine(0));
    ASSERT_EQ(g.t.diag.lines().size(), 2u);  // planets A and B
    EXPECT_NE(g.t.diag.lines()[0].find("sector 42 planet A"), std::string::npos);
}

TEST(CoPilots, FilesWithoutOrders) {
    struct Case {
        const char* what;
        const char* content;  // nullptr: no COPILOT.DAT at all
        std::size_t diagnostics;
    };
    // The first item is passed over whatever it says, so orders begin at item 2. With the blank
    // line, item 2 is empty, which is no "NEW" and ends the orders. In every case, a missing file
    // included, the phase leaves a COPILOT.DAT holding just "START".
    const std::vector<Case> cases = {
        {"only START", "START\r\n", 0},
        {"missing file", nullptr, 0},
        // That "NEW" is item 1, never looked at; the player number ends the orders.
        {"first line an order", "NEW\r\n 7\r\n 1\r\n 10\r\n", 1},
        {"a blank line before the order", "START\r\n\r\nNEW\r\n7\r\n1\r\n10\r\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Game g;
        g.putSector(10, "AG1T00FN1");
        if (c.content) g.t.tmp.write("COPILOT.DAT", c.content);
        coPilots(g.t.ctx);
        EXPECT_EQ(g.news(), std::vector<std::string>{totalLine(0)});
        EXPECT_EQ(g.code(10), "AG1T00FN1");
        EXPECT_EQ(g.t.tmp.read("COPILOT.DAT"), crlf({"START"}));
        EXPECT_EQ(g.t.diag.lines().size(), c.diagnostics);
    }
}

// LF-only lines, blanks and a last line without its line end in the game's
// part cost its last order nothing. (A CR LF blank line before the "END" is
// an item where an order should begin, which ends the orders as ruled.)
TEST(CoPilots, LineEndsAndBlanksAfterTheLastOrderAreNothing) {
    // The last variant drops the final CR LF, so the file ends right after "10". The "END" the run
    // adds must still become an item of its own, or the sector number would run into it.
    const std::string order = "START\r\nNEW\r\n7\r\n1\r\n10\r\n";
    for (const std::string& content :
         {order + "\n\n", order + "   ", order + "\n  \n", std::string("START\nNEW\n7\n1\n10\n\n"),
          order.substr(0, order.size() - 2)}) {
        SCOPED_TRACE(testing::PrintToString(content));
        Game g;
        g.putSector(10, "AG1T00FN1");
        g.t.tmp.write("COPILOT.DAT", content);
        coPilots(g.t.ctx);
        EXPECT_EQ(g.code(10), "AG1T00FN1A079");
        EXPECT_EQ(g.news().back(), totalLine(1));
        EXPECT_EQ(g.t.tmp.read("COPILOT.DAT"), crlf({"START"}));
        EXPECT_EQ(g.t.diag.lines(), std::vector<std::string>{});
    }
}

// None of these ends the run or costs another order its colonies.
TEST(CoPilots, BadOrdersAreSkippedAndTheRestCarriedOut) {
    Game g;
    for (long s : {10, 11, 12, 13, 14, 15}) g.putSector(s, "CG1T00FN1");
    // clang-format off
    g.orders({
        "START",
        "NEW", "0", "1", "10",           // no player 0: skipped whole
        "NEW", "50", "1", "11",          // player.dat ends at record 9: skipped whole
        "NEW", "-3", "1", "11",          // skipped whole
        "NEW", "8", "3", "12",           // lists 3, the next order's NEW cuts it at 1
        "NEW", "8", "2", "1E5", "13",    // above 9999: nothing there, 13 settled
        "NEW", "9", "2", "xyz", "0",     // no sector numbers: nothing placed, the next order runs
        "NEW", "9", "0",                 // no sectors: three lines of zeros
        "NEW", "9", "-2",                // read as no sectors
        "NEW", "6", "4", "14", "15",     // the END cuts it at 2
    });
    // clang-format on
    coPilots(g.t.ctx);

    EXPECT_EQ(g.code(10), "CG1T00FN1");
    EXPECT_EQ(g.code(11), "CG1T00FN1");
    EXPECT_EQ(g.code(12), "CG1T00FN1A089");
    EXPECT_EQ(g.code(13), "CG1T00FN1A089");
    EXPECT_EQ(g.code(14), "CG1T00FN1A069");
    EXPECT_EQ(g.code(15), "CG1T00FN1A069");
    // The order for player 50 must not extend the player file: it still holds nine records.
    EXPECT_EQ(g.t.tmp.read(kPlayerFile).size(), 9 * kPlayerSize);

    std::vector<std::string> lines;
    // The three orders skipped whole are absent here. Player 8 has two orders of one colony each,
    // player 9 three orders that place nothing, and player 6 one order with two colonies, which
    // adds up to the total of 4.
    for (auto v : {orderLines("Player 8", 7000, 1, 1), orderLines("Player 8", 7000, 1, 1),
                   orderLines("Player 9", 0, 0, 0), orderLines("Player 9", 0, 0, 0),
                   orderLines("Player 9", 0, 0, 0), orderLines("Player 6", 14000, 2, 2)})
        lines.insert(lines.end(), v.begin(), v.end());
    lines.push_back(totalLine(4));
    EXPECT_EQ(g.news(), lines);

    // Players from 6 on get grade 1.
    RecordFile cols = g.t.dir.openRecord(kColShipFile, kColShipSize);
    ASSERT_EQ(cols.count(), 4);
    for (long n = 1; n <= 4; ++n) EXPECT_EQ(cols.get<ColShip>(n).grade(), 1);

    const auto& d = g.t.diag.lines();
    // Three skipped orders, two lists cut short, one sector out of range, two items that are no
    // sector number and one negative count make nine. A count of exactly 0 is accepted without a
    // diagnostic.
    ASSERT_EQ(d.size(), 9u);
    EXPECT_EQ(d[0],
              "rollday: co-pilots: COPILOT.DAT: order at item 2: player number 0 names "
              "no player record 1 to 99; order skipped");
    EXPECT_NE(d[1].find("player.dat holds no record 50"), std::string::npos);
    EXPECT_NE(d[2].find("player number -3"), std::string::npos);
    EXPECT_NE(d[3].find("lists 3 sectors, but item \"NEW\""), std::string::npos);
    EXPECT_NE(d[4].find("sector 100000 is beyond sector 9999"), std::string::npos);
    EXPECT_NE(d[5].find("item \"xyz\" is no sector number; nothing placed"), std::string::npos);
    EXPECT_NE(d[6].find("item \"0\" is no sector number; nothing placed"), std::string::npos);
    EXPECT_NE(d[7].find("sector count below 0"), std::string::npos);
    EXPECT_NE(d[8].find("lists 4 sectors, but item \"END\""), std::string::npos);
}

// 10 sectors an order and 1189 items a file were buffer sizes, not rules.
TEST(CoPilots, EveryItemAndEverySectorIsCarriedOut) {
    Game g;
    std::string file = crlf({"START", "NEW", "6", "12"});
    // The first 12 sectors belong to the single order opened above; from 13 on, each sector has an
    // order of its own, shared out among players 6 to 9. That makes 4 + 12 + 297 * 4 = 1204 items.
    for (long s = 1; s <= 309; ++s) {
        g.putSector(s, "FI1T00FN3");
        if (s > 12) file += crlf({"NEW", std::to_string(6 + s % 4), "1"});
        file += crlf({std::to_string(s)});
    }
    g.t.tmp.write("COPILOT.DAT", file);
    coPilots(g.t.ctx);

    for (long s = 1; s <= 309; ++s) ASSERT_NE(g.code(s), "FI1T00FN3") << s;
    // Two colonies to begin with, 12 from the long order, and 74 from the sectors 16, 20 and so on
    // to 308, where s % 4 is 0.
    EXPECT_EQ(g.player(6).colonies(), 2 + 12 + 74);
    EXPECT_EQ(g.news().back(), totalLine(309));
    EXPECT_TRUE(g.t.diag.lines().empty());
}

// "7junk" counts as player 7, the quoted "12,5" as sector 12, 1200000 as sector 1200 and 4321xyz
// as sector 4321; "new" works in small letters too. Item 8 then stands where "NEW" should, and the
// orders end there, before the well-formed one that follows.
TEST(CoPilots, GarbageItemsCountByTheirFirstFourCharacters) {
    Game g;
    for (long s : {12, 1200, 4321}) g.putSector(s, "DG1T00FN2");
    // Commas and quotes split items; long items are cut to four characters.
    g.t.tmp.write("COPILOT.DAT",
                  "START\r\nnew , 7junk,3, \"12,5\",1200000, 4321xyz\r\n"
                  "\"unclosed NEW\r\nNEW\r\n7\r\n1\r\n12\r\n");
    coPilots(g.t.ctx);

    for (long s : {12, 1200, 4321}) EXPECT_EQ(g.code(s), "DG1T00FN2A079") << s;
    EXPECT_EQ(g.player(7).colonies(), 5);
    EXPECT_EQ(g.news().back(), totalLine(3));
    ASSERT_EQ(g.t.diag.lines().size(), 1u);
    EXPECT_NE(g.t.diag.lines()[0].find("item 8 \"uncl\" stands where an order should begin"),
              std::string::npos);
}

TEST(CoPilots, CountsSaturateAtTheirWidths) {
    Game g;
    Player rich = g.putPlayer(7, "Croesus", 5);
    // Two colonies earn 14000, far more than the 100 left below the limit. The sums must stop at
    // the largest value, since a wrapped one would turn negative, yet both colonies are still
    // placed and reported.
    rich.setCredits(std::numeric_limits<std::int32_t>::max() - 100);
    rich.setColonies(std::numeric_limits<std::int32_t>::max());
    g.players.put(7, rich);
    RecordFile colonies = g.t.dir.openRecord(kColonyFile, kColonySize);
    Colony full;
    full.setNumber(colony::counte, std::numeric_limits<std::int16_t>::max());
    colonies.put(7, full);
    g.putSector(10, "EG2T00FNN11");
    g.orders({"START", "NEW", "7", "1", "10"});
    coPilots(g.t.ctx);

    EXPECT_EQ(g.player(7).credits(), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(g.player(7).colonies(), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(colonies.get<Colony>(7).areaCount('E'), std::numeric_limits<std::int16_t>::max());
    EXPECT_EQ(g.news().back(), totalLine(2));
}

TEST(CoPilots, MissingGridEndsThePhaseWithTheOrdersGone) {
    Game g;
    std::filesystem::remove(g.t.tmp / "GRID.DAT");
    g.putSector(10, "AG1T00FN1");
    g.orders({"START", "NEW", "7", "1", "10"});
    // By the time the grid is found missing, the order file has already been reset to "START". The
    // order is therefore lost rather than kept for another night, and its sector is unchanged.
    EXPECT_EQ(test::errorOf([&] { coPilots(g.t.ctx); }), err::kFileNotFound);
    EXPECT_EQ(g.t.tmp.read("COPILOT.DAT"), crlf({"START"}));
    EXPECT_EQ(g.code(10), "AG1T00FN1");
}

// Stands in for a game that appends an order without taking the lock at
// the one awkward moment: just after the run's "END", before the read.
class AppendBehindTheEnd : public Stop {
  public:
    explicit AppendBehindTheEnd(std::string order) : order_(std::move(order)) {}
    const test::TempDir* dir = nullptr;
    // Called when the run tests its stop, so it can act between two steps. It always answers false
    // and thus never ends the run; `done_` limits the append to one time, and until `dir` is set
    // it does nothing.
    bool pending() override {
        if (dir != nullptr && !done_ && dir->has("COPILOT.DAT") &&
            dir->read("COPILOT.DAT").ends_with("END\r\n")) {
            done_ = true;
            dir->write("COPILOT.DAT", dir->read("COPILOT.DAT") + order_);
        }
        return false;
    }

  private:
    std::string order_;
    bool done_ = false;
};

// An order behind the run's own "END" is no order of tonight's: it waits
// behind the "START" for the next night instead of being dropped, and the
// file keeps its inode.
TEST(CoPilots, AnOrderBehindTheEndWaitsForTheNextNight) {
    // The hook is built before the game, which takes its address, and so also outlives it. Its
    // directory can be set only afterwards, once the game has made one.
    AppendBehindTheEnd hook(crlf({"NEW", "1", "1", "10"}));
    Game g(&hook);
    hook.dir = &g.t.tmp;
    g.putSector(10, "AG1T00FN1");
    g.orders({"START", "NEW", "2", "1", "10"});
    struct stat before {};
    ASSERT_EQ(::stat((g.t.tmp / "COPILOT.DAT").c_str(), &before), 0);
    coPilots(g.t.ctx);
    EXPECT_EQ(g.t.tmp.read("COPILOT.DAT"), crlf({"START", "NEW", "1", "1", "10"}));
    EXPECT_EQ(g.player(1).credits(), 1000) << "player 1's order waits";
    EXPECT_NE(g.player(2).credits(), 1000) << "player 2's order was carried out";
    struct stat after {};
    ASSERT_EQ(::stat((g.t.tmp / "COPILOT.DAT").c_str(), &after), 0);
    // An equal inode shows that the file was changed in place. Had a new file been renamed over
    // it, a program holding the old one open would go on writing to a file no longer in the
    // directory.
    EXPECT_EQ(after.st_ino, before.st_ino);
}

}  // namespace
}  // namespace rollday
