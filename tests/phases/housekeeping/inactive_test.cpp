/*
 * Checks how inactivePlayers removes players who have not played for too long. The tests write
 * player, universe and bank files as whole records, run the step once at a fixed date and compare
 * the files afterwards. A removal touches three files that are tied together by the player's
 * record number: the sector named in the player's location is freed, the player record is blanked,
 * and the bank record with the same number is emptied. Record numbers count from 1 while the
 * vectors count from 0, so player 3 is players[2] and sector 4759 is universe[4758].
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "housekeeping_fixtures.hpp"
#include "phases/housekeeping/housekeeping.hpp"
#include "records/bank.hpp"
#include "records/player.hpp"
#include "records/sector.hpp"

namespace rollday {
namespace {

using housekeeping_test::readRecords;
using housekeeping_test::writeRecords;
using test::crlf;
using test::TestRun;

Player human(std::string_view name, std::string_view lastPlayed, long sector) {
    Player p;
    // Fills the record with a varied byte pattern before the fields are set, so that a change to
    // bytes no setter covers shows up when whole records are compared.
    for (std::size_t i = 0; i < p.bytes.size(); ++i) p.bytes[i] = static_cast<std::uint8_t>(i * 7);
    p.setUserName("caller");
    p.setName(name);
    p.setLastPlayed(lastPlayed);
    p.setCredits(123456);
    p.setColonies(4);
    storeLocation(p, sector);
    return p;
}

// An unused slot, made with the same applyBlank that gives the expected result of a removal.
Player empty() {
    Player p;
    applyBlank(p, "12-01-2026");
    return p;
}

// A sector held by the given player number. The code starts out free, with F as its seventh
// character, and setFree must bring that text back.
Sector occupied(char area, int player) {
    Sector s;
    s.setFighters(77);
    SectorCode c("AG2T00FQQ31B079");
    // Positions in a code count from 1, so this replaces the leading A.
    c.set(1, area);
    c.setOccupied(player);
    s.setCode(c);
    return s;
}

Bank account(int amount) {
    Bank b;
    b.setText(bank::mark, "CASH ");
    b.setNumber(bank::amount, amount);
    return b;
}

// What a bank record must look like after a removal: the mark changes from "CASH " to "KUDOS" and
// the amount is 0.
Bank emptied() {
    Bank b;
    b.setText(bank::mark, "KUDOS");
    b.setNumber(bank::amount, 0);
    return b;
}

// Month and day only, months of 31 days: the game's own rule.
TEST(InactivePlayers, InactivityTable) {
    struct Case {
        const char* lastPlayed;
        int month, day;  // of the run
        bool removed;
    };
    const std::vector<Case> cases = {
        {"03-01-2026", 3, 30, true},
        {"03-02-2026", 3, 30, false},
        {"03-10-2026", 4, 8, true},
        {"03-10-2026", 4, 7, false},
        {"01-10-2026", 6, 5, false},
        {"03-14-2025", 3, 20, false},
        {"", 1, 1, true},
        {"xx-yy-zzzz", 7, 1, true},
        {"12-31-2025", 1, 28, false},
        {"12-31-2025", 1, 29, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lastPlayed) + " on " + std::to_string(c.month) + "-" +
                     std::to_string(c.day));
        TestRun t;
        t.clock = FixedClock(2026, c.month, c.day);
        const Player p = human("Zorn", c.lastPlayed, 12);
        writeRecords(t.dir, kPlayerFile, std::vector<Player>{p});
        inactivePlayers(t.ctx);
        const Player after = readRecords<Player>(t.dir, kPlayerFile).at(0);
        // Blanking replaces the name, so a name that is still the same means the player was kept.
        EXPECT_EQ(after.name() == p.name(), !c.removed);
        // No bank file is written beforehand, so its presence shows that an account was emptied.
        EXPECT_EQ(t.tmp.has("banking.dat"), c.removed);
    }
}

TEST(InactivePlayers, RemovalFreesSectorBlanksRecordAndEmptiesAccount) {
    TestRun t;  // 12-22-2026
    // The two spaces inside the name must survive in the console and news lines, while the padding
    // after it is cut off.
    const Player gone = human("Zorn  the Bold", "10-01-2026", 4759);
    const Player active = human("Podfin", "12-20-2026", 4760);
    writeRecords(t.dir, kPlayerFile, std::vector<Player>{empty(), active, gone});
    std::vector<Sector> universe(4760);
    universe[4758] = occupied('A', 3);
    // The neighbouring sector belongs to the active player and must not change.
    universe[4759] = occupied('A', 2);
    writeRecords(t.dir, kUniverseFile, universe);
    writeRecords(t.dir, kBankFile,
                 std::vector<Bank>{account(1), account(2), account(3), account(4)});

    inactivePlayers(t.ctx);

    const std::vector<Player> players = readRecords<Player>(t.dir, kPlayerFile);
    ASSERT_EQ(players.size(), 3U);
    // Starts from the old record, since applyBlank may leave bytes alone that must then survive
    // the removal too.
    Player blanked = gone;
    applyBlank(blanked, "12-22-2026");
    EXPECT_EQ(players[2], blanked);
    EXPECT_EQ(players[1], active);
    EXPECT_EQ(players[0], empty());

    const std::vector<Sector> sectors = readRecords<Sector>(t.dir, kUniverseFile);
    ASSERT_EQ(sectors.size(), 4760U);
    // Built from the sector as written, so its 77 fighters and the rest of the record must stay;
    // freeing alters the code and nothing else.
    Sector freed = universe[4758];
    SectorCode code = freed.code();
    code.setFree();
    freed.setCode(code);
    EXPECT_EQ(sectors[4758], freed);
    EXPECT_EQ(sectors[4758].code().text().substr(0, 15), "AG2T00FQQ31B079");
    EXPECT_EQ(sectors[4759], universe[4759]);

    EXPECT_EQ(readRecords<Bank>(t.dir, kBankFile),
              (std::vector<Bank>{account(1), account(2), emptied(), account(4)}));

    // The events fix the order of output and the screen clear between the check and the deletion.
    // The rule of 37 dashes is as long as the line above it.
    EXPECT_EQ(t.console.events,
              (std::vector<std::string>{
                  "", "Checking for inactive players. (no play for 30 Days)", "clear", "",
                  "Deleting Player Zorn  the Bold No activity in over 30 days!", "",
                  "Now deleting Players Bank Account....", std::string(37, '-')}));
    EXPECT_EQ(t.tmp.read("news.dat"),
              crlf({"Checking for inactive players. (No play for 30 days)",
                    "Deleted Player Zorn  the Bold No activity in over 30 days!",
                    "Deleted bank account for Zorn  the Bold"}));
    EXPECT_TRUE(t.diag.lines().empty());
}

// Two players go in one run, each with its own sector, lines and account; a
// short banking.dat grows to the account; a lower-case "nothing" is a name
// like any other; the scan ends with player.dat, well before record 99.
TEST(InactivePlayers, TwoRemovalsInOneRun) {
    TestRun t;
    Player lowerNothing = human("nothing", "01-01-2026", 5);
    // This date is well past the limit, but a slot named "NOTHING" in capitals is skipped, so its
    // record and its sector 7 stay as they are.
    Player keptSlot = human("NOTHING", "01-01-2026", 7);
    writeRecords(t.dir, kPlayerFile,
                 std::vector<Player>{keptSlot, human("Vex", "", 123), lowerNothing});
    std::vector<Sector> universe(200);
    universe[4] = occupied('B', 3);
    universe[6] = occupied('B', 1);
    universe[122] = occupied('C', 2);
    writeRecords(t.dir, kUniverseFile, universe);
    // The file has one account, so emptying accounts 2 and 3 has to add records while account 1
    // keeps its 9.
    writeRecords(t.dir, kBankFile, std::vector<Bank>{account(9)});

    inactivePlayers(t.ctx);

    const std::vector<Player> players = readRecords<Player>(t.dir, kPlayerFile);
    ASSERT_EQ(players.size(), 3U);
    EXPECT_EQ(players[0], keptSlot);
    // Names come back padded with spaces to 30 characters, so the expected text is padded as well.
    EXPECT_EQ(players[1].name(), std::string(30, ' ').replace(0, 7, "NOTHING"));
    // A blanked record carries the date of the run as its last play.
    EXPECT_EQ(players[2].lastPlayed(), "12-22-2026");

    const std::vector<Sector> sectors = readRecords<Sector>(t.dir, kUniverseFile);
    EXPECT_EQ(sectors[122].code().text().substr(0, 7), "CG2T00F");
    EXPECT_EQ(sectors[4].code().text().substr(0, 7), "BG2T00F");
    EXPECT_EQ(sectors[6], universe[6]);

    EXPECT_EQ(readRecords<Bank>(t.dir, kBankFile),
              (std::vector<Bank>{account(9), emptied(), emptied()}));
    EXPECT_EQ(t.tmp.read("news.dat"), crlf({"Checking for inactive players. (No play for 30 days)",
                                            "Deleted Player Vex No activity in over 30 days!",
                                            "Deleted bank account for Vex",
                                            "Deleted Player nothing No activity in over 30 days!",
                                            "Deleted bank account for nothing"}));
    // The screen is cleared once per removal, not once per run.
    EXPECT_EQ(std::count(t.console.events.begin(), t.console.events.end(), "clear"), 2);
}

// A location that names no sector 1 to 9999 leaves the universe alone, with
// one diagnostic; the record is blanked and the account emptied all the same.
TEST(InactivePlayers, LocationNamingNoSectorIsSkippedWithDiagnostic) {
    // The two halves of the location as stored in the player record. Joined they give texts such
    // as "0 0 ", "-1  " or "abcd". "1E" and "9 " make "1E9 ", which must not be taken for sector 1
    // because of its first digit.
    struct Case {
        std::string high, low;
    };
    const std::vector<Case> cases = {
        {"  ", "  "}, {"0 ", "0 "}, {"-1", "  "}, {"1E", "9 "}, {"ab", "cd"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.high + c.low + "\"");
        TestRun t;
        // The valid location set here is overwritten by the two halves below.
        Player p = human("Zorn", "01-01-2026", 1);
        p.setText(player::sector_high, c.high);
        p.setText(player::sector_low, c.low);
        writeRecords(t.dir, kPlayerFile, std::vector<Player>{p});
        // Sector 1 is held by player 1, so a location misread as 1 would free it and change the
        // bytes compared later.
        writeRecords(t.dir, kUniverseFile, std::vector<Sector>{occupied('A', 1)});
        const std::string universe = t.tmp.read(kUniverseFile);

        inactivePlayers(t.ctx);

        EXPECT_EQ(t.tmp.read(kUniverseFile), universe);
        EXPECT_TRUE(isEmptyForRemoval(readRecords<Player>(t.dir, kPlayerFile).at(0)));
        EXPECT_EQ(readRecords<Bank>(t.dir, kBankFile), std::vector<Bank>{emptied()});
        ASSERT_EQ(t.diag.lines().size(), 1U);
        // Only the step's name and the player number are looked for, so the rest of the wording
        // can change.
        EXPECT_NE(t.diag.lines()[0].find("inactive players"), std::string::npos);
        EXPECT_NE(t.diag.lines()[0].find("player 1"), std::string::npos);
    }
}

// With no players there is nothing to free: the player file is created empty, the universe file is
// not created at all, and the news still gets its opening line.
TEST(InactivePlayers, MissingPlayerFileIsCreatedEmpty) {
    TestRun t;
    inactivePlayers(t.ctx);
    EXPECT_EQ(t.tmp.read(kPlayerFile), "");
    EXPECT_FALSE(t.tmp.has(kUniverseFile));
    EXPECT_EQ(t.tmp.read("news.dat"),
              crlf({"Checking for inactive players. (No play for 30 days)"}));
}

}  // namespace
}  // namespace rollday
