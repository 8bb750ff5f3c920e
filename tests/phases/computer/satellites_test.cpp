/*
 * Runs the satellite upkeep on small game files and checks which players get a new satellite and
 * where it may stand. Each test first writes the players, satellites, universe and grid it needs
 * and scripts the sector draws, then calls the phase once and reads the files, console and
 * diagnostics back. The universe is barren except for the few sectors a test supplies, so a launch
 * can only land there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "phases/computer/computer.hpp"
#include "phases/computer/computer_fixtures.hpp"
#include "run/error.hpp"

namespace rollday {
namespace {

using computer_test::blankSector;
using computer_test::Game;
using computer_test::padded;

// Nowhere in this universe may a satellite stand, except where a test says.
constexpr std::string_view kBarren = "AN0T00F";
// The second letter is the star class. The refused codes in RefusalRules have H there, or X or Y
// in place of the T.
constexpr std::string_view kGoodSite = "AG2T00FNN12";

// Sector 0 stands for a destroyed satellite, so its status is cleared and its owner counts as
// having none in service.
Satellite sat(std::string_view owner, long sector) {
    Satellite s = makeSatellite(owner, sector);
    if (sector == 0) s.setStatus(0);
    return s;
}

// Players 2 to 5 have satellites in service; player 1 needs one.
void onlyPlayerOneNeedsOne(Game& g) {
    g.players({{1, computer_test::humanPlayer("Zorn")},
               {2, computer_test::humanPlayer("Kira")},
               {3, computer_test::humanPlayer("Rook")},
               {4, computer_test::humanPlayer("Vex")},
               {5, computer_test::humanPlayer("Nova")}});
    // The owners are in capitals but the players' names are not, so the match must ignore case.
    // Otherwise players 2 to 5 would be given satellites too.
    g.satellites({sat("KIRA", 9001), sat("ROOK", 9002), sat("VEX", 9003), sat("NOVA", 9004)});
}

TEST(SatelliteUpkeep, LaunchesIntoTheDrawnSector) {
    Game g;
    onlyPlayerOneNeedsOne(g);
    Sector site = blankSector(kGoodSite);
    // Old values that tell the two fields apart afterwards: the launch must reset the ally to 0
    // but leave the 123 fighters alone.
    site.setSatally(7);
    site.setFighters(123);
    g.universe(kBarren, {{4759, site}});
    // Protects a sector that plays no part here. The file itself must exist, since a launch
    // without it ends in a file error.
    g.grid({42});
    g.draws.script = {{9999, 4759}};

    satelliteUpkeep(g.c);

    const Sector s = g.sector(4759);
    EXPECT_EQ(s.satmark(), " 475");  // the number text cut to four characters
    // The owner is kept as the player's record number, padded to two characters, not as a name.
    EXPECT_EQ(s.satowner(), "1 ");
    EXPECT_EQ(s.satally(), 0);
    EXPECT_EQ(s.satflag(), 1);
    EXPECT_EQ(s.fighters(), 123);
    EXPECT_EQ(s.code().text(), padded(kGoodSite, 61));
    const std::vector<Satellite> sats = g.satellites();
    ASSERT_EQ(sats.size(), 5u);
    // The satellite record bears the name in capitals, while the console line below shows it as
    // the player wrote it.
    EXPECT_EQ(sats[4].owner(), padded("ZORN", 30));
    EXPECT_EQ(sats[4].sector(), 4759);
    EXPECT_EQ(sats[4].status(), 1);
    EXPECT_EQ(g.console.lines, (std::vector<std::string>{"Launched new Satellite for Zorn"}));
}

// Each row: one sector that the only draw lands on; a refused sector
// leaves no site at all, so the phase must end without a launch.
TEST(SatelliteUpkeep, RefusalRules) {
    struct Case {
        const char* what;
        std::string_view code;
        std::string_view satmark;
        int satflag;
        bool gridded;
        bool launched;
    };
    // The first two rows launch. The others each hit one refusal rule, and the last has a
    // perfectly good sector that only the grid rules out.
    const Case cases[] = {
        {"free class G sector", kGoodSite, "NONE", 0, false, true},
        {"a marker of zero passes", kGoodSite, "0   ", 0, false, true},
        {"home sector", "AG1X00FQ5", "NONE", 0, false, false},
        {"fixed barren sector", "AG0Y00F", "NONE", 0, false, false},
        {"class H", "AH2T00FNN12", "NONE", 0, false, false},
        {"launched into before", kGoodSite, "NONE", 1, false, false},
        {"a satellite marker", kGoodSite, " 345", 0, false, false},
        {"under a defensive grid", kGoodSite, "NONE", 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Game g;
        onlyPlayerOneNeedsOne(g);
        Sector site = blankSector(c.code);
        site.setSatmark(c.satmark);
        site.setSatflag(c.satflag);
        g.universe(kBarren, {{345, site}});
        // Sector 1 is listed in both cases so that the file is there and not empty. In the gridded
        // row 345 comes second, so the check must read past the first entry.
        g.grid(c.gridded ? std::vector<long>{1, 345} : std::vector<long>{1});
        g.draws.script = {{9999, 345}};

        satelliteUpkeep(g.c);

        EXPECT_EQ(g.satellites().size(), c.launched ? 5u : 4u);
        // A refusal must leave the flag as it was. In the row that starts with flag 1 this cannot
        // tell a launch from a refusal, so there the record count above decides.
        EXPECT_EQ(g.sector(345).satflag(), c.launched ? 1 : c.satflag);
        EXPECT_EQ(g.console.lines,
                  (std::vector<std::string>{
                      c.launched ? "Launched new Satellite for Zorn"
                                 : "No sector left to launch a Satellite for Zorn"}));
    }
}

// Player 1 has two satellites in service, player 2 only destroyed ones,
// player 3 is an empty slot, player 4 has one; player.dat ends before 5.
TEST(SatelliteUpkeep, OnlyPlayersWithoutOneInServiceGetOne) {
    Game g;
    g.players({{1, computer_test::humanPlayer("Zorn")},
               {2, computer_test::humanPlayer("Kira")},
               {3, computer_test::humanPlayer("NOTHING")},
               {4, computer_test::humanPlayer("Rook")}});
    // Zorn's two records differ in case and both count for him. Kira's only record has status 0,
    // so she is due one, and so is player 3, whose name matches just a destroyed record.
    g.satellites({sat("ZORN", 9001), sat("NOTHING", 0), sat("KIRA", 0), sat("zorn", 9002),
                  sat("ROOK", 9003)});
    Sector taken = blankSector(kGoodSite);
    taken.setSatflag(1);
    // Sector 100 is refused for its flag, so Kira's second draw gives her 200 and player 3 gets
    // 300.
    g.universe(kBarren,
               {{100, taken}, {200, blankSector(kGoodSite)}, {300, blankSector(kGoodSite)}});
    g.grid({42});
    // A refused draw only draws again for the same player.
    g.draws.script = {{9999, 100}, {9999, 200}, {9999, 300}};

    satelliteUpkeep(g.c);

    const std::vector<Satellite> sats = g.satellites();
    ASSERT_EQ(sats.size(), 7u);
    EXPECT_EQ(sats[5].owner(), padded("KIRA", 30));
    EXPECT_EQ(sats[5].sector(), 200);
    EXPECT_EQ(sats[6].owner(), padded("NOTHING", 30));
    EXPECT_EQ(sats[6].sector(), 300);
    EXPECT_EQ(g.sector(300).satowner(), "3 ");
    EXPECT_EQ(g.console.lines, (std::vector<std::string>{"Launched new Satellite for Kira",
                                                         "Launched new Satellite for NOTHING"}));
    // The missing record 5 is reported and skipped, and the launches for the players before it
    // stand.
    EXPECT_EQ(g.diag.lines(),
              (std::vector<std::string>{"rollday: satellite upkeep: player.dat: no player "
                                        "record 5, no satellite launched"}));
    // With all three draws used and two launches made, no draw went to a player who already had a
    // satellite.
    EXPECT_TRUE(g.draws.script.empty());
}

// A last record cut short still holds a player, who gets a satellite.
TEST(SatelliteUpkeep, LastPlayerRecordCutShort) {
    Game g;
    g.players({{1, computer_test::humanPlayer("Zorn")},
               {2, computer_test::humanPlayer("Kira")},
               {3, computer_test::humanPlayer("Rook")},
               {4, computer_test::humanPlayer("Vex")}});
    const Player nova = computer_test::humanPlayer("Nova");
    // Appends only the first 100 bytes of the fifth record, which is enough to hold the name the
    // launch needs.
    g.tmp.write(kPlayerFile,
                g.tmp.read(kPlayerFile) +
                    std::string(reinterpret_cast<const char*>(nova.bytes.data()), 100));
    g.satellites({sat("ZORN", 9001), sat("KIRA", 9002), sat("ROOK", 9003), sat("VEX", 9004)});
    g.universe(kBarren, {{345, blankSector(kGoodSite)}});
    g.grid({42});
    g.draws.script = {{9999, 345}};

    satelliteUpkeep(g.c);

    const std::vector<Satellite> sats = g.satellites();
    ASSERT_EQ(sats.size(), 5u);
    EXPECT_EQ(sats[4].owner(), padded("NOVA", 30));
    EXPECT_EQ(g.sector(345).satowner(), "5 ");
    // A record cut short counts as present, so the message about a missing record 5 must not
    // appear.
    EXPECT_TRUE(g.diag.lines().empty());
}

// With no players the phase must finish before it needs a grid, as none is written here. It gives
// one message for all five records instead of one for each.
TEST(SatelliteUpkeep, NoPlayerRecordsNoSatellites) {
    Game g;
    satelliteUpkeep(g.c);
    EXPECT_TRUE(g.satellites().empty());
    EXPECT_TRUE(g.console.lines.empty());
    EXPECT_EQ(g.diag.lines(), (std::vector<std::string>{
                                  "rollday: satellite upkeep: player.dat: no player records 1 "
                                  "to 5, no satellites launched"}));
}

// Everything else is ready for a launch into 345, so the absent GRID.DAT is the only thing that
// can raise the error. It must leave the phase instead of being taken for an empty grid.
TEST(SatelliteUpkeep, MissingGridFileGoesToTheTrap) {
    Game g;
    onlyPlayerOneNeedsOne(g);
    g.universe(kBarren, {{345, blankSector(kGoodSite)}});
    g.draws.script = {{9999, 345}};
    EXPECT_EQ(test::errorOf([&] { satelliteUpkeep(g.c); }), err::kFileNotFound);
}

}  // namespace
}  // namespace rollday
