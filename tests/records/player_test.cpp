/*
 * Checks the player record at three levels: single fields, the rules built on them, and the file
 * that holds them. The field tests change one value in a random record and require the other bytes
 * to stay. The rule tests cover the sector stored as two pieces of text, name comparison and the
 * two different tests for an empty slot. The value set tests compare three bulk updates with one
 * table, through a shared helper that also checks the bytes a set must leave alone. The last tests
 * read records beyond or across the end of the file, where missing bytes come back as zeros.
 */
#include "records/player.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "records/record_fixtures.hpp"
#include "run/error.hpp"

namespace rollday {
namespace {

using records_test::padded;

TEST(PlayerRecord, LayoutRoundTrips) {
    records_test::expectLayoutRoundTrips<Player>(kPlayerFields, kPlayerFile);
}

// Each typed accessor reaches the field of its name and nothing else.
TEST(PlayerRecord, AccessorsReachTheirFields) {
    // The set and check functions use the typed accessors, while the name is looked up in the
    // field table, so an accessor tied to the wrong field shows up as a change outside the named
    // one.
    struct Case {
        const char* field;
        std::function<void(Player&)> set;
        std::function<bool(const Player&)> check;
    };
    // Several numbers, such as 77777 and 100000, do not fit in 16 bits, so a field read or written
    // too narrowly would fail its check.
    const Case cases[] = {
        {"player.user_name", [](Player& p) { p.setUserName("Ann"); },
         [](const Player& p) { return p.userName() == padded("Ann", 30); }},
        {"player.name", [](Player& p) { p.setName("Zorn"); },
         [](const Player& p) { return p.name() == padded("Zorn", 30); }},
        {"player.credits", [](Player& p) { p.setCredits(123456789); },
         [](const Player& p) { return p.credits() == 123456789; }},
        {"player.colonies", [](Player& p) { p.setColonies(77777); },
         [](const Player& p) { return p.colonies() == 77777; }},
        {"player.sector_protectors", [](Player& p) { p.setSectorProtectors(-3); },
         [](const Player& p) { return p.sectorProtectors() == -3; }},
        {"player.death_probes", [](Player& p) { p.setDeathProbes(4); },
         [](const Player& p) { return p.deathProbes() == 4; }},
        {"player.anti_probes", [](Player& p) { p.setAntiProbes(5); },
         [](const Player& p) { return p.antiProbes() == 5; }},
        {"player.destroyed", [](Player& p) { p.setDestroyed(1); },
         [](const Player& p) { return p.destroyed() == 1; }},
        {"player.destroyed_by", [](Player& p) { p.setDestroyedBy("A Death Probe"); },
         [](const Player& p) { return p.destroyedBy() == padded("A Death Probe", 30); }},
        {"player.attacked_by", [](Player& p) { p.setAttackedBy("Vex"); },
         [](const Player& p) { return p.attackedBy() == padded("Vex", 30); }},
        {"player.last_played", [](Player& p) { p.setLastPlayed("01-02-2024"); },
         [](const Player& p) { return p.lastPlayed() == "01-02-2024"; }},
        {"player.text_b", [](Player& p) { p.setTextB("NOTHING"); },
         [](const Player& p) { return p.textB() == padded("NOTHING", 10); }},
        {"player.stock_a", [](Player& p) { p.setStockA(99); },
         [](const Player& p) { return p.stockA() == 99; }},
        {"player.stock_c", [](Player& p) { p.setStockC(100000); },
         [](const Player& p) { return p.stockC() == 100000; }},
        {"player.stock_e", [](Player& p) { p.setStockE(100001); },
         [](const Player& p) { return p.stockE() == 100001; }},
        {"player.stock_g", [](Player& p) { p.setStockG(100002); },
         [](const Player& p) { return p.stockG() == 100002; }},
        {"player.stock_o", [](Player& p) { p.setStockO(31); },
         [](const Player& p) { return p.stockO() == 31; }},
    };
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        const Player before = records_test::randomRecord<Player>(rng);
        Player after = before;
        c.set(after);
        EXPECT_TRUE(c.check(after)) << c.field;
        const Field* f = findField(kPlayerFields, c.field);
        ASSERT_NE(f, nullptr) << c.field;
        records_test::expectOnlyFieldChanged(before, after, *f);
    }
}

TEST(PlayerLocation, StoresAndReadsBack) {
    struct Case {
        long sector;
        const char* high;
        const char* low;
    };
    // The sector is split into hundreds and the rest, each as two characters. 123 gives "1 " and
    // "23", and below 100 the high part is "0 ". The low part keeps its leading zero once there
    // are hundreds, as in 1005 with "10" and "05", but a sector below 10 stands alone, as 5 does
    // with "5 ".
    const Case cases[] = {
        {4759, "47", "59"}, {123, "1 ", "23"},  {12, "0 ", "12"},
        {5, "0 ", "5 "},    {9999, "99", "99"}, {100, "1 ", "00"},
        {10, "0 ", "10"},   {1, "0 ", "1 "},    {1005, "10", "05"},
    };
    for (const Case& c : cases) {
        Player p;
        storeLocation(p, c.sector);
        EXPECT_EQ(p.text(player::sector_high), c.high) << c.sector;
        EXPECT_EQ(p.text(player::sector_low), c.low) << c.sector;
        EXPECT_EQ(readLocation(p), c.sector);
    }
}

TEST(PlayerLocation, ReadIgnoresBlanksWhereverTheyStand) {
    struct Case {
        const char* high;
        const char* low;
        long sector;
    };
    // The two parts are joined and their blanks dropped before the number is read: " 1" and "23"
    // give 123, "0 " and " 5" give 05, which is 5. Blanks alone, or letters such as NONE, read as
    // 0.
    const Case cases[] = {
        {" 1", "23", 123},  {"0 ", " 5", 5}, {"  ", " 7", 7},
        {"47", "59", 4759}, {"  ", "  ", 0}, {"NO", "NE", 0},
    };
    for (const Case& c : cases) {
        Player p;
        p.setText(player::sector_high, c.high);
        p.setText(player::sector_low, c.low);
        EXPECT_EQ(readLocation(p), c.sector) << '"' << c.high << c.low << '"';
    }
    Player zero;  // as read beyond the end of the file
    EXPECT_EQ(readLocation(zero), 0);
}

TEST(PlayerLocation, ArbitraryBytesReadWithoutFault) {
    // The fixed seed makes the 500 records the same in each run, so a failure can be repeated.
    std::mt19937 rng(4);
    for (int i = 0; i < 500; ++i) {
        Player p = records_test::randomRecord<Player>(rng);
        (void)readLocation(p);
        (void)isEmptyForProbes(p);
        (void)isEmptyForRemoval(p);
        EXPECT_FALSE(playerHasName(p, "Zorn"));
    }
    Player p;
    // Joined, the parts read 9E99, a number no long can hold. The test asks for a positive result,
    // so the conversion must not wrap to a negative one or fall to 0.
    p.setText(player::sector_high, "9E");
    p.setText(player::sector_low, "99");  // an exponent far out of range
    EXPECT_GT(readLocation(p), 0);
}

TEST(PlayerName, ComparesWithoutTrailingBlanksIgnoringCase) {
    Player p;
    p.setName("night stalker");
    EXPECT_TRUE(playerHasName(p, "Night Stalker"));
    EXPECT_TRUE(playerHasName(p, "NIGHT STALKER   "));
    // A leading blank counts, unlike trailing ones, so this is a different name.
    EXPECT_FALSE(playerHasName(p, " Night Stalker"));
    EXPECT_FALSE(playerHasName(p, "Night"));

    Player zero;  // NULs are not blanks
    EXPECT_FALSE(playerHasName(zero, ""));
    EXPECT_FALSE(playerHasName(zero, "NOTHING"));
    EXPECT_FALSE(playerHasName(zero, std::string(30, '\0')))
        << "a record beyond the end matches no name, not even one of NULs";
}

TEST(PlayerName, EmptySlotTests) {
    struct Case {
        const char* userName;
        const char* name;
        bool forProbes;
        bool forRemoval;
    };
    // The probe test takes NOTHING in either name field and ignores case. The removal test looks
    // at the player name alone and wants capitals: a user name of NOTHING with a player called
    // Zorn is empty for probes but not for removal. A leading blank defeats both.
    const Case cases[] = {
        {"NOTHING", "NOTHING", true, true}, {"NOTHING", "Zorn", true, false},
        {"zorn", "nothing", true, false},   {"zorn", "NOTHING", true, true},
        {"zorn", " NOTHING", false, false}, {"zorn", "Zorn", false, false},
    };
    for (const Case& c : cases) {
        Player p;
        p.setUserName(c.userName);
        p.setName(c.name);
        EXPECT_EQ(isEmptyForProbes(p), c.forProbes) << c.userName << "/" << c.name;
        EXPECT_EQ(isEmptyForRemoval(p), c.forRemoval) << c.userName << "/" << c.name;
    }
    // Zero bytes are not the text NOTHING, so a loop over slots must find the end of the file by
    // other means than these tests.
    Player zero;  // a record past the end is no empty slot
    EXPECT_FALSE(isEmptyForProbes(zero));
    EXPECT_FALSE(isEmptyForRemoval(zero));
}

// The three value sets, column by column; nullptr leaves the field as it was.
struct ValueRow {
    const char* field;
    const char* computer;
    const char* blank;
    const char* lost;
};
// The values are text for both kinds of field; numbers are converted when compared. Some depend on
// the arguments the tests pass: roster number 3, the name Zorn the Wise and the date 03-14-2024
// must agree with the calls below. The location 47 and 59 is sector 4759.
const ValueRow kValueSets[] = {
    {"player.user_name", "Computer Player 3", "NOTHING", nullptr},
    {"player.name", "Zorn the Wise", "NOTHING", nullptr},
    {"player.stock_a", "1", "1", "0"},
    {"player.credits", "50000", "100", "0"},
    {"player.stock_b", "1000", "100", nullptr},
    {"player.flag_a", "N", "N", nullptr},
    {"player.stock_c", "10000", "100", "0"},
    {"player.stock_d", "10", "10", "0"},
    {"player.stock_e", "1000", "0", "0"},
    {"player.stock_f", "3000", "0", "0"},
    {"player.sector_high", "47", "47", nullptr},
    {"player.sector_low", "59", "59", nullptr},
    {"player.destroyed", "0", "0", "1"},
    {"player.destroyed_by", nullptr, "NOTHING", "A Death Probe"},
    {"player.flag_b", "N", "N", nullptr},
    {"player.last_played", "03-14-2024", "03-14-2024", nullptr},
    {"player.attacked_by", nullptr, "NOTHING", nullptr},
    {"player.stock_g", "20", "1", "0"},
    {"player.stock_h", "0", "0", nullptr},
    {"player.stock_i", "2000", "0", nullptr},
    {"player.colonies", nullptr, "0", nullptr},
    {"player.stock_j", "10", "0", nullptr},
    {"player.text_a", "-", "-", nullptr},
    {"player.stock_k", "100", "0", "0"},
    {"player.sector_protectors", "10", "0", "0"},
    {"player.stock_l", "1", "0", "0"},
    {"player.stock_m", "10", "0", "0"},
    {"player.text_b", "NOTHING", "NOTHING", "NOTHING"},
    {"player.death_probes", "1", "0", "0"},
    {"player.stock_n", "1", "0", "0"},
    {"player.anti_probes", "10", "0", "0"},
    {"player.stock_o", nullptr, "0", "0"},
};

// The pointer to member picks the column, so one helper serves the three sets. It first checks the
// listed fields and notes the bytes they cover, then requires each byte not covered to be as
// before.
void expectValueSet(const Player& before, const Player& after, const char* ValueRow::*column) {
    std::vector<bool> listed(kPlayerSize, false);
    for (const ValueRow& row : kValueSets) {
        const char* want = row.*column;
        const Field* f = findField(kPlayerFields, row.field);
        // The name is looked up before the nullptr test, so a misspelt field fails even in a
        // column that leaves it alone.
        ASSERT_NE(f, nullptr) << row.field;
        if (!want) continue;
        for (std::size_t i = 0; i < f->width; ++i) listed[f->offset + i] = true;
        if (f->kind == Kind::Text) {
            EXPECT_EQ(after.text(*f), padded(want, f->width)) << row.field;
        } else {
            EXPECT_EQ(after.number(*f), std::stol(want)) << row.field;
        }
    }
    // This catches writes to fields marked nullptr in the chosen column, and to bytes that no row
    // of the table covers.
    for (std::size_t i = 0; i < kPlayerSize; ++i) {
        if (!listed[i]) {
            EXPECT_EQ(before.bytes[i], after.bytes[i]) << "byte " << i;
        }
    }
}

TEST(PlayerValueSets, ComputerPlayer) {
    std::mt19937 rng(1);
    // Several random starting records make it unlikely that an unwanted write goes unseen because
    // the old byte happened to hold the same value.
    for (int i = 0; i < 5; ++i) {
        const Player before = records_test::randomRecord<Player>(rng);
        Player p = before;
        applyComputerPlayer(p, 3, "Zorn the Wise", "03-14-2024");
        expectValueSet(before, p, &ValueRow::computer);
    }
}

TEST(PlayerValueSets, Blank) {
    std::mt19937 rng(2);
    for (int i = 0; i < 5; ++i) {
        const Player before = records_test::randomRecord<Player>(rng);
        Player p = before;
        applyBlank(p, "03-14-2024");
        expectValueSet(before, p, &ValueRow::blank);
        // A blanked record has NOTHING in both name fields, so both tests for an empty slot must
        // accept it, and its stored location must read back as 4759.
        EXPECT_TRUE(isEmptyForProbes(p));
        EXPECT_TRUE(isEmptyForRemoval(p));
        EXPECT_EQ(readLocation(p), 4759);
    }
}

TEST(PlayerValueSets, ShipLost) {
    std::mt19937 rng(3);
    for (int i = 0; i < 5; ++i) {
        const Player before = records_test::randomRecord<Player>(rng);
        Player p = before;
        // Losing the ship keeps the player's names and location. It clears stocks, sets the
        // destroyed flag and names the probe as the destroyer.
        applyShipLost(p);
        expectValueSet(before, p, &ValueRow::lost);
    }
}

TEST(PlayerValueSets, RosterNumberTextHasItsBlank) {
    for (int pos = 1; pos <= 5; ++pos) {
        Player p;
        applyComputerPlayer(p, pos, "X", "01-01-2024");
        // Exactly one blank stands between the words and the number, which matters because user
        // names are compared as text.
        EXPECT_EQ(p.userName(), padded("Computer Player " + std::to_string(pos), 30));
    }
}

TEST(PlayerFile, ReadsBeyondTheEndAsZerosAndRejectsRecordZero) {
    records_test::TempGameDir dir;
    RecordFile f = dir.open("PLAYER.DAT", kPlayerSize);
    Player p;
    applyBlank(p, "03-14-2024");
    // Writing record 2 of an empty file makes record 3 the first one beyond the end.
    f.put(2, p);
    EXPECT_EQ(f.get<Player>(2), p);
    EXPECT_EQ(f.get<Player>(3), Player{});
    EXPECT_TRUE(f.eof());
    // Record numbers start at 1. Zero must raise an error and not read as an empty record; if no
    // exception comes, FAIL ends the test.
    try {
        f.get<Player>(0);
        FAIL() << "record 0 was read";
    } catch (const FileError& e) {
        EXPECT_EQ(e.number(), err::kBadRecordNumber);
    }
}

TEST(PlayerFile, RecordCutShortReadsWithZerosAndNoNameMatches) {
    records_test::TempGameDir dir;
    // One full record and the first 40 bytes of a second. The name starts at byte 30 of a record,
    // so ten of its 30 characters are in the file.
    std::vector<std::uint8_t> bytes(kPlayerSize + 40, ' ');
    const std::string name = "Zorn";
    std::copy(name.begin(), name.end(), bytes.begin() + kPlayerSize + 30);
    dir.writeBytes("player.dat", bytes);
    RecordFile f = dir.open("player.dat", kPlayerSize);
    Player p = f.get<Player>(2);
    EXPECT_TRUE(f.eof());
    // The name reads as "Zorn", six blanks and then 20 zero bytes. Those zeros are not trailing
    // blanks, so it does not equal "Zorn", and a half-written record is not taken for that
    // player's.
    EXPECT_EQ(p.text(player::name), padded("Zorn", 30).substr(0, 10) + std::string(20, '\0'));
    EXPECT_FALSE(playerHasName(p, "Zorn"));
    EXPECT_EQ(p.credits(), 0);
}

}  // namespace
}  // namespace rollday
