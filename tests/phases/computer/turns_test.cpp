#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "phases/computer/computer.hpp"
#include "phases/computer/computer_fixtures.hpp"
#include "run/error.hpp"

namespace rollday {
namespace {

using computer_test::blankSector;
using computer_test::computerPlayer;
using computer_test::Game;
using computer_test::humanPlayer;
using computer_test::padded;

using Lines = std::vector<std::string>;

// Every sector is held by player 1, so only the sectors a test frees can be
// claimed.
constexpr std::string_view kHeld = "AG2O01FNN12";
constexpr std::string_view kFree = "AG2T00FNN12";
constexpr std::string_view kToday = "12-22-2026";

const Lines kNews = {"Computer is now setting up to play it's turns",
                     "Computer has completed playing it's turns......"};
const Lines kNoTurnConsole = {"", "Computer has completed playing it's turns"};

std::string location(const Player& p) {
    return p.text(player::sector_high) + "/" + p.text(player::sector_low);
}

// Duke GroundWalker in record 3, its satellite in sector 812, sector 250 free.
TEST(ComputerTurn, FullTurn) {
    Game g;
    Player duke = computerPlayer(3);
    duke.setName("DUKE GROUNDWALKER");  // the name test ignores case and trailing blanks
    duke.setStockA(98);
    duke.setCredits(990000);
    duke.setStockC(1000);
    duke.setStockE(9800);
    duke.setSectorProtectors(480);
    duke.setStockG(5);
    duke.setColonies(4);
    g.players({{3, duke}, {12, humanPlayer("Zorn")}}, 20);
    Sector depot = blankSector("BG3O03FNNN123");
    depot.setRobots(17);
    depot.setFighters(999);
    g.universe(kHeld, {{250, blankSector(kFree)}, {812, depot}});
    g.satellites({makeSatellite("NIGHT STALKER", 700), makeSatellite("DUKE GROUNDWALKER", 812)});
    g.grid({13});
    g.tmp.write("COPILOTX.DAT", "100\r\n");
    g.tmp.write("COPILOT.DAT", "START\r\n");
    // Growth draws 2; the order has 3 sectors, 13 being gridded and the
    // second 12 a repeat; the claim turns down 251, which is held.
    g.draws.script = {{3, 2},       {5, 3},      {9999, 13},  {9999, 12}, {9999, 12},
                      {9999, 4759}, {9999, 300}, {9999, 251}, {9999, 250}};

    computerTurns(g.c);

    EXPECT_TRUE(g.draws.script.empty());
    Player after = g.player(3);
    EXPECT_EQ(after.stockA(), 99);
    EXPECT_EQ(after.credits(), 1000000);
    EXPECT_EQ(after.stockC(), 3300);
    EXPECT_EQ(after.stockE(), 9900);
    EXPECT_EQ(after.sectorProtectors(), 500);
    EXPECT_EQ(after.stockG(), 6);
    EXPECT_EQ(after.colonies(), 4);
    EXPECT_EQ(after.lastPlayed(), kToday);
    EXPECT_EQ(after.name(), padded("DUKE GROUNDWALKER", 30));
    EXPECT_EQ(location(after), "2 /50");
    // Nothing else of the record moved.
    Player expected = duke;
    expected.setStockA(99);
    expected.setCredits(1000000);
    expected.setStockC(3300);
    expected.setStockE(9900);
    expected.setSectorProtectors(500);
    expected.setStockG(6);
    expected.setLastPlayed(kToday);
    storeLocation(expected, 250);
    EXPECT_EQ(after, expected);

    EXPECT_EQ(g.lines("COPILOT.DAT"), (Lines{"START", "NEW", " 3", " 3", " 12", " 4759", " 300"}));
    EXPECT_EQ(g.lines("COPILOTX.DAT"), (Lines{"100", " 3"}));

    Sector restocked = g.sector(812);
    EXPECT_EQ(restocked.electronics(), 200);
    EXPECT_EQ(restocked.metals(), 200);
    EXPECT_EQ(restocked.robots(), 500);
    Sector untouched = depot;
    untouched.setElectronics(200);
    untouched.setMetals(200);
    untouched.setRobots(500);
    EXPECT_EQ(restocked, untouched);
    EXPECT_EQ(g.lines("ROBOTS.DAT"),
              (Lines{"FIGHTERS", "sector.fighters", "25000", "812", "1000"}));
    EXPECT_EQ(g.lines("check.dat"), (Lines{"812"}));

    EXPECT_EQ(g.sector(250).code().text(), padded("AG2O03FNN12", 61));
    EXPECT_EQ(g.sector(251).code().text(), padded(kHeld, 61));

    EXPECT_EQ(g.console.lines, (Lines{"", "DUKE GROUNDWALKER's ship can colonize 3 Sectors", "",
                                      "Computer has completed playing it's turns"}));
    EXPECT_EQ(g.lines("news.dat"), kNews);
    EXPECT_EQ(g.player(12), humanPlayer("Zorn"));
}

// Two records named Podfin Bofly, in 7 and 9, beyond the satellite records
// 1 to 5: both play, each under its own number; neither has a satellite,
// so no transport is sent. Also the caps of growth.
TEST(ComputerTurn, EveryRecordOfTheNamePlaysAndWithoutSatelliteNoTransport) {
    Game g;
    Player rich = computerPlayer(4);
    rich.setStockA(99);
    rich.setCredits(1200000);
    rich.setStockC(98000);
    Player poor = computerPlayer(4);
    poor.setName("podfin bofly     ");
    poor.setStockA(10);
    poor.setCredits(-100);
    g.players({{7, rich}, {9, poor}}, 20);
    g.universe(kFree);
    g.grid({42});
    g.tmp.write("COPILOTX.DAT", "100\r\n");
    g.draws.script = {{3, 2},
                      {5, 1},
                      {9999, 500},
                      {9999, 600},
                      /* record 9 */ {3, 1},
                      {5, 2},
                      {9999, 700},
                      {9999, 701},
                      {9999, 800}};

    computerTurns(g.c);

    EXPECT_TRUE(g.draws.script.empty());
    EXPECT_EQ(g.player(7).stockA(), 99);
    EXPECT_EQ(g.player(7).credits(), 1000000);
    EXPECT_EQ(g.player(7).stockC(), 99000);
    EXPECT_EQ(location(g.player(7)), "6 /00");
    EXPECT_EQ(g.player(9).stockA(), 10);
    EXPECT_EQ(g.player(9).credits(), 49900);
    EXPECT_EQ(g.player(9).stockC(), 12300);
    EXPECT_EQ(location(g.player(9)), "8 /00");
    EXPECT_EQ(g.sector(600).code().text(), padded("AG2O07FNN12", 61));
    EXPECT_EQ(g.sector(800).code().text(), padded("AG2O09FNN12", 61));
    EXPECT_EQ(g.lines("COPILOT.DAT"),
              (Lines{"NEW", " 7", " 1", " 500", "NEW", " 9", " 2", " 700", " 701"}));
    EXPECT_EQ(g.lines("COPILOTX.DAT"), (Lines{"100", " 7", " 9"}));
    EXPECT_FALSE(g.tmp.has("ROBOTS.DAT"));
    EXPECT_FALSE(g.tmp.has("check.dat"));
}

struct Recreation {
    const char* what;
    std::string_view destroyedBy;
    bool strikes;
};

// A destroyed Night Stalker comes back with the default values and plays
// nothing else; it strikes back at whoever destroyed it.
TEST(ComputerTurn, ReCreation) {
    const Recreation cases[] = {
        {"destroyed by Zorn", "Zorn", true},
        {"by nobody", "NOTHING   ", false},
        {"by a death probe", "A Death Probe", true},
        {"by somebody called nothing", "nothing", true},
    };
    for (const Recreation& c : cases) {
        SCOPED_TRACE(c.what);
        Game g;
        Player wreck = computerPlayer(1);
        wreck.setName("NIGHT STALKER");
        wreck.setUserName("somebody");
        applyShipLost(wreck);
        wreck.setDestroyedBy(c.destroyedBy);
        wreck.setAttackedBy("Kira");
        wreck.setColonies(7);
        wreck.setStockO(3);
        storeLocation(wreck, 1234);
        g.players({{1, wreck}, {12, humanPlayer("Zorn")}, {14, humanPlayer("Kira")}}, 20);
        g.universe(kFree);
        g.draws.script = {{100, 42}};

        computerTurns(g.c);

        Player expected = wreck;
        applyComputerPlayer(expected, 1, "Night Stalker", kToday);
        expected.setDestroyedBy("NOTHING");
        if (!c.strikes) expected.setAttackedBy("NOTHING");
        const Player back = g.player(1);
        EXPECT_EQ(back, expected);
        EXPECT_EQ(back.userName(), padded("Computer Player 1", 30));
        EXPECT_EQ(back.name(), padded("Night Stalker", 30));
        EXPECT_EQ(back.colonies(), 7);
        EXPECT_EQ(back.stockO(), 3);
        EXPECT_EQ(location(back), "47/59");
        // No order, no supply run, no claim.
        EXPECT_FALSE(g.tmp.has("COPILOT.DAT"));
        EXPECT_FALSE(g.tmp.has("ROBOTS.DAT"));
        EXPECT_EQ(g.console.lines, kNoTurnConsole);

        Player zorn = g.player(12);
        if (c.strikes) {
            const std::string news =
                "Night Stalker Attacked " + std::string(c.destroyedBy) + " in retribution!";
            EXPECT_EQ(g.lines("news.dat"), (Lines{kNews[0], news, kNews[1]}));
            const std::vector<Message> mail = g.mail();
            ASSERT_EQ(mail.size(), 1u);
            EXPECT_EQ(mail[0].to(), padded(c.destroyedBy, 30));
            EXPECT_EQ(mail[0].from(), padded("Night Stalker", 30));
        } else {
            EXPECT_EQ(g.lines("news.dat"), kNews);
            EXPECT_TRUE(g.mail().empty());
        }
        const bool zornPays = std::string_view(c.what) == "destroyed by Zorn";
        EXPECT_EQ(zorn.destroyedBy(), padded(zornPays ? "Night Stalker" : "NOTHING", 30));
        EXPECT_EQ(zorn.stockC(), zornPays ? 42 : 5000);
        EXPECT_EQ(g.player(14), humanPlayer("Kira"));
    }
}

// Emerald Enchantress was attacked by "zorn": the first Zorn pays, the
// message takes the first free slot, then the turn goes on with growth.
TEST(ComputerTurn, StrikeBackAtAnAttacker) {
    Game g;
    Player emerald = computerPlayer(2);
    emerald.setAttackedBy("zorn");
    Player zorn = humanPlayer("Zorn  ");
    zorn.setAttackedBy("Kira");
    g.players({{2, emerald}, {12, zorn}, {14, humanPlayer("ZORN")}}, 20);
    g.universe(kFree);
    g.grid({42});
    g.tmp.write("COPILOTX.DAT", "100\r\n");
    Message freeSlot = computer_test::message(0, "", "");
    markFree(freeSlot);
    g.mail({computer_test::message(2, "Kira", "Rook"), freeSlot,
            computer_test::message(1, "Rook", "Kira")});
    g.draws.script = {{100, 57}, {3, 1}, {5, 1}, {9999, 900}, {9999, 1000}};

    computerTurns(g.c);

    EXPECT_TRUE(g.draws.script.empty());
    const Player punished = g.player(12);
    EXPECT_EQ(punished.destroyedBy(), padded("Emerald Enchantress", 30));
    EXPECT_EQ(punished.attackedBy(), padded("Emerald Enchantress", 30));
    EXPECT_EQ(punished.stockC(), 57);
    EXPECT_EQ(punished.destroyed(), 0);
    EXPECT_EQ(g.player(14), humanPlayer("ZORN"));

    EXPECT_EQ(g.lines("news.dat"),
              (Lines{kNews[0], "Emerald Enchantress Attacked zorn in retribution!", kNews[1]}));
    const std::vector<Message> mail = g.mail();
    ASSERT_EQ(mail.size(), 3u);
    const Message expected =
        newMessage("zorn", "I can't believe you would hurt me like that? I haven't ever done",
                   "what you did to anyone. You are a hateful person and I will never",
                   "send you another message as long as I live! So There", "Emerald Enchantress");
    EXPECT_EQ(mail[1], expected);
    EXPECT_EQ(mail[1].status(), 1);

    const Player after = g.player(2);
    EXPECT_EQ(after.attackedBy(), padded("NOTHING", 30));
    EXPECT_EQ(after.credits(), 100000);
    EXPECT_EQ(location(after), "10/00");
    EXPECT_EQ(g.lines("COPILOTX.DAT"), (Lines{"100", " 2"}));
}

// The order list already names the record: no order, two tampering lines,
// and the supply run and claim still happen.
TEST(ComputerTurn, TamperedOrderList) {
    Game g;
    g.players({{1, computerPlayer(1)}}, 5);
    g.universe(kFree);
    g.satellites({makeSatellite("Night Stalker", 4242)});
    g.grid({42});
    g.tmp.write("COPILOTX.DAT", "100\r\n 7,  1\r\n");
    g.draws.script = {{3, 1}, {9999, 333}};

    computerTurns(g.c);

    EXPECT_TRUE(g.draws.script.empty());
    EXPECT_FALSE(g.tmp.has("COPILOT.DAT"));
    EXPECT_EQ(g.lines("COPILOTX.DAT"), (Lines{"100", " 7,  1"}));
    EXPECT_EQ(g.console.lines, (Lines{"", "This Computer Player has been tampered with today?", "",
                                      "Computer has completed playing it's turns"}));
    EXPECT_EQ(g.lines("news.dat"),
              (Lines{kNews[0], "This Computer Player has been tamperred with today?", kNews[1]}));
    EXPECT_EQ(g.lines("check.dat"), (Lines{"4242"}));
    EXPECT_EQ(location(g.player(1)), "3 /33");
}

// A missing or empty order list is a file error for the trap; the turn
// has grown and written its record by then.
TEST(ComputerTurn, DamagedOrderListGoesToTheTrap) {
    struct Case {
        const char* what;
        bool present;
        int error;
    };
    for (const Case& c :
         {Case{"missing", false, err::kFileNotFound}, Case{"empty", true, err::kPastEnd}}) {
        SCOPED_TRACE(c.what);
        Game g;
        g.players({{1, computerPlayer(1)}}, 5);
        g.universe(kFree);
        if (c.present) g.tmp.write("COPILOTX.DAT", "");
        EXPECT_EQ(test::errorOf([&] { computerTurns(g.c); }), c.error);
        EXPECT_EQ(g.player(1).credits(), 100000);
        EXPECT_FALSE(g.tmp.has("COPILOT.DAT"));
    }
}

// A satellite record naming no sector of the universe: no supply run, a
// diagnostic, and the claim still happens.
TEST(ComputerTurn, SatelliteOutsideTheUniverseIsSkipped) {
    for (long s : {0L, -5L, 10000L, 32767L}) {
        SCOPED_TRACE(s);
        Game g;
        g.players({{1, computerPlayer(1)}}, 5);
        g.universe(kFree);
        Satellite odd = makeSatellite("NIGHT STALKER", 1);
        odd.setSector(s);
        g.satellites({odd, makeSatellite("NIGHT STALKER", 812)});
        g.grid({42});
        g.tmp.write("COPILOTX.DAT", "100\r\n");
        g.draws.script = {{3, 1}, {5, 1}, {9999, 5}, {9999, 1234}};

        computerTurns(g.c);

        EXPECT_FALSE(g.tmp.has("ROBOTS.DAT"));
        EXPECT_FALSE(g.tmp.has("check.dat"));
        EXPECT_EQ(g.sector(812).robots(), 0);
        EXPECT_EQ(std::filesystem::file_size(g.tmp / kUniverseFile), 9999u * kSectorSize);
        EXPECT_EQ(g.diag.lines(),
                  (Lines{"rollday: computer players: sat.dat: record 1 of Night "
                         "Stalker stands in sector " +
                         std::to_string(s) + ", outside 1 to 9999; no supply run"}));
        EXPECT_EQ(location(g.player(1)), "12/34");
    }
}

// No free sector is left: the claim is given up with a line, and the phase ends.
TEST(ComputerTurn, NoFreeSectorForTheShip) {
    Game g;
    Player stalker = computerPlayer(1);
    storeLocation(stalker, 77);
    g.players({{1, stalker}}, 5);
    g.universe(kHeld, {{300, blankSector("AK2T00FNN12")},
                       {301, blankSector("AG2T01FNN12")},
                       {302, blankSector("AG2P00FNN12")}});
    g.grid({42});
    g.tmp.write("COPILOTX.DAT", "100\r\n");
    g.draws.script = {{3, 1}, {5, 1}, {9999, 5}};

    computerTurns(g.c);

    EXPECT_EQ(g.console.lines, (Lines{"", "Night Stalker's ship can colonize 1 Sectors",
                                      "No free sector left for Night Stalker's ship", "",
                                      "Computer has completed playing it's turns"}));
    EXPECT_EQ(location(g.player(1)), "0 /77");
    EXPECT_EQ(g.sector(300).code().text(), padded("AK2T00FNN12", 61));
}

// A last record cut short still bears its name: it plays, and the record
// is written whole in its own place.
TEST(ComputerTurn, PlayerRecordCutShort) {
    Game g;
    Player emerald = computerPlayer(2);
    std::string bytes(kPlayerSize, '\0');
    bytes.append(reinterpret_cast<const char*>(emerald.bytes.data()), 300);
    g.tmp.write(kPlayerFile, bytes);
    g.universe(kFree);
    g.grid({42});
    g.tmp.write("COPILOTX.DAT", "100\r\n");
    g.draws.script = {{3, 1}, {5, 1}, {9999, 7}, {9999, 4321}};

    computerTurns(g.c);

    EXPECT_EQ(std::filesystem::file_size(g.tmp / kPlayerFile), 2 * kPlayerSize);
    EXPECT_EQ(location(g.player(2)), "43/21");
    EXPECT_EQ(g.player(2).credits(), 100000);
    EXPECT_EQ(g.player(2).antiProbes(), 0);  // cut off, so read as zero bytes
    EXPECT_EQ(g.lines("COPILOTX.DAT"), (Lines{"100", " 2"}));
}

// An attacker field of NUL bytes names nobody a read beyond the end of
// player.dat could stand for: the strike back adds no record to the file.
TEST(ComputerTurn, StrikeBackAddsNoPlayerRecord) {
    Game g;
    Player stalker = computerPlayer(1);
    std::fill_n(stalker.bytes.begin() + player::attacked_by.offset, player::attacked_by.width,
                std::uint8_t{0});
    g.players({{1, stalker}});
    g.universe(kFree);
    g.grid({42});
    g.tmp.write("COPILOTX.DAT", "100\r\n");
    g.draws.script = {{3, 1}, {5, 1}, {9999, 7}, {9999, 4321}};

    computerTurns(g.c);

    EXPECT_TRUE(g.draws.script.empty());
    EXPECT_EQ(std::filesystem::file_size(g.tmp / kPlayerFile), kPlayerSize);
    EXPECT_EQ(location(g.player(1)), "43/21");
}

// The claim turns down, in the order drawn: a free sector that a grid
// protects, a neutron star, a black hole, a nova, a sector held by player 1
// and a pirate sector; a free barren sector (class N) is claimed.
TEST(ComputerTurn, ClaimTurnsDownGridsDeadStarsAndSectorsNotFree) {
    Game g;
    g.players({{1, computerPlayer(1)}}, 5);
    const std::map<long, Sector> refused = {
        {300, blankSector("AG2T00FNN12")}, {301, blankSector("AK2T00FNN12")},
        {302, blankSector("AL2T00FNN12")}, {303, blankSector("AM2T00FNN12")},
        {304, blankSector("AG2T01FNN12")}, {305, blankSector("AG2P00FNN12")}};
    std::map<long, Sector> own = refused;
    own[306] = blankSector("AN0T00F");
    g.universe(kHeld, own);
    g.grid({300});
    g.tmp.write("COPILOTX.DAT", "100\r\n");
    g.draws.script = {{3, 1},      {5, 1},      {9999, 5},   {9999, 300}, {9999, 301},
                      {9999, 302}, {9999, 303}, {9999, 304}, {9999, 305}, {9999, 306}};

    computerTurns(g.c);

    EXPECT_TRUE(g.draws.script.empty());
    EXPECT_EQ(g.sector(306).code().text(), padded("AN0O01F", 61));
    for (const auto& [s, sector] : refused) EXPECT_EQ(g.sector(s), sector) << s;
}

}  // namespace
}  // namespace rollday
