/*
 * Checks the colony ship, colony and protector records by writing them to files in a temporary
 * game directory and reading them back, as records or as raw bytes. Colony ships are looked up by
 * sector and planet, and marking one destroyed moves it to planet 0, so it drops out of its old
 * key. Protectors are looked up by sector alone and keep it when marked, so there the owner text
 * decides what is passed over. Many tests start from random records, to show that bytes outside
 * the changed fields survive.
 */
#include "records/colonisation.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "records/record_fixtures.hpp"

namespace rollday {
namespace {

using records_test::padded;

TEST(ColonisationRecords, LayoutsRoundTrip) {
    records_test::expectLayoutRoundTrips<ColShip>(kColShipFields, kColShipFile);
    records_test::expectLayoutRoundTrips<Colony>(kColonyFields, kColonyFile);
    records_test::expectLayoutRoundTrips<Protector>(kProtectorFields, kProtectorFile);
}

TEST(ColShipFile, AppendsFromRecordOneInConsecutiveNumbers) {
    records_test::TempGameDir dir;
    RecordFile f = dir.open(kColShipFile, kColShipSize);
    EXPECT_EQ(f.nextRecord(), 1);
    EXPECT_EQ(appendColShip(f, "night stalker                 ", 4759, 3, 5), 1);
    EXPECT_EQ(appendColShip(f, "Zorn", 12, 1, 1), 2);

    // nextRecord reserves nothing: it tells where the file ends now. A caller that writes several
    // records counts on from it, here 3 and then 4, after which the next is 5.
    const long end = f.nextRecord();
    EXPECT_EQ(end, 3);
    writeColShip(f, end, "Vex", 100, 9, 2);
    writeColShip(f, end + 1, "Vex", 100, 8, 2);
    EXPECT_EQ(f.nextRecord(), 5);

    ColShip c = f.get<ColShip>(1);
    EXPECT_EQ(c.owner(), padded("NIGHT STALKER", 30));
    EXPECT_EQ(c.sector(), 4759);
    EXPECT_EQ(c.planet(), 3);
    EXPECT_EQ(c.grade(), 5);
    // The remaining bytes of an appended record must be zeros, not leftovers from memory.
    for (std::size_t i = 34; i < 64; ++i) EXPECT_EQ(c.bytes[i], 0) << i;
    EXPECT_EQ(f.get<ColShip>(4).planet(), 8);
    EXPECT_EQ(dir.bytes(kColShipFile).size(), 4 * kColShipSize);
}

TEST(ColShipFile, MarkDestroyedTakesTheFirstMatchOnly) {
    records_test::TempGameDir dir;
    RecordFile f = dir.open(kColShipFile, kColShipSize);
    std::mt19937 rng(11);
    // Random bytes fill the rest of the record, so the comparison with `expected` also shows that
    // marking leaves them alone.
    ColShip first = records_test::randomRecord<ColShip>(rng);
    first.setOwner("ZORN");
    first.setSector(250);
    first.setPlanet(2);
    first.setGrade(4);
    f.put(1, first);
    appendColShip(f, "Vex", 250, 3, 1);  // same sector, other planet
    appendColShip(f, "Vex", 250, 2, 3);  // same sector and planet

    // Records 1 and 3 both match sector 250, planet 2, and the lower number wins. Its owner,
    // planet and grade change while its sector stays 250.
    EXPECT_TRUE(markColonyDestroyed(f, 250, 2));
    ColShip expected = first;
    expected.setOwner("DESTROYED");
    expected.setPlanet(0);
    expected.setGrade(1);
    EXPECT_EQ(f.get<ColShip>(1), expected);
    EXPECT_EQ(f.get<ColShip>(3).owner(), padded("VEX", 30));

    // The destroyed record no longer matches; the next one does.
    EXPECT_TRUE(markColonyDestroyed(f, 250, 2));
    EXPECT_EQ(f.get<ColShip>(3).owner(), padded("DESTROYED", 30));
    EXPECT_EQ(f.get<ColShip>(2).planet(), 3);

    // By now records 1 and 3 are on planet 0 and record 2 is on planet 3, so neither search below
    // finds anything, and a search that fails must not write.
    const auto bytes = dir.bytes(kColShipFile);
    EXPECT_FALSE(markColonyDestroyed(f, 250, 2));
    EXPECT_FALSE(markColonyDestroyed(f, 251, 3));
    EXPECT_EQ(dir.bytes(kColShipFile), bytes);
}

// Records of planet 0 (every destroyed colony's) are found by a scan from
// record 1, as any other key is found by the index.
TEST(ColShipFile, PlanetZeroIsFoundAsTheOtherPlanetsAre) {
    records_test::TempGameDir dir;
    RecordFile f = dir.open(kColShipFile, kColShipSize);
    appendColShip(f, "Vex", 250, 2, 3);
    appendColShip(f, "Zorn", 250, 0, 4);  // planet 0 and still owned
    appendColShip(f, "Kor", 250, 2, 2);
    EXPECT_TRUE(markColonyDestroyed(f, 250, 2));  // builds the index: record 1
    EXPECT_EQ(f.get<ColShip>(1).planet(), 0);

    // Record 1 is now the first of planet 0, ahead of Zorn's.
    const auto zorn = f.get<ColShip>(2);
    // The owner is not looked at: record 1, already destroyed, matches sector 250, planet 0 and is
    // marked once more. The call returns true although Zorn's record stays as it was.
    EXPECT_TRUE(markColonyDestroyed(f, 250, 0));
    EXPECT_EQ(f.get<ColShip>(2), zorn);
    // This record is added after the index was built, and the lookup must still find it.
    appendColShip(f, "Qel", 251, 0, 5);
    EXPECT_TRUE(markColonyDestroyed(f, 251, 0));
    EXPECT_EQ(f.get<ColShip>(4).owner(), padded("DESTROYED", 30));
    EXPECT_EQ(f.get<ColShip>(4).grade(), 1);

    EXPECT_TRUE(markColonyDestroyed(f, 250, 2));  // the index still answers: record 3
    EXPECT_EQ(f.get<ColShip>(3).owner(), padded("DESTROYED", 30));
    EXPECT_FALSE(markColonyDestroyed(f, 250, 2));
    EXPECT_FALSE(markColonyDestroyed(f, 252, 0));
}

// An open takes up the index memory of the file's last open, never what
// that index knew: the file may have changed between the two.
TEST(ColShipFile, AFileOpenedAgainIsLookedUpAsItIsNow) {
    records_test::TempGameDir dir;
    {
        RecordFile f = dir.open(kColShipFile, kColShipSize);
        appendColShip(f, "Vex", 250, 2, 3);
        appendColShip(f, "Zorn", 300, 1, 1);
        // Marking record 2 moves it to planet 0, so on closing the file holds no record for sector
        // 300, planet 1.
        EXPECT_TRUE(markColonyDestroyed(f, 300, 1));  // record 2, through the index
    }
    // Record 1 becomes a colony in sector 300, planet 1, in place.
    ColShip c = makeColShip("Kor", 300, 1, 2);
    {
        // Opening for both input and output keeps the existing contents, where output alone would
        // truncate the file. The write lands at offset 0, which is record 1, and bypasses
        // RecordFile, so no index can have learnt of it.
        std::fstream out(dir.root() / kColShipFile,
                         std::ios::in | std::ios::out | std::ios::binary);
        out.write(reinterpret_cast<const char*>(c.bytes.data()), kColShipSize);
    }
    RecordFile f = dir.open(kColShipFile, kColShipSize);
    // What the first open knew would lead to record 2 or to nothing; the file as it now stands
    // gives record 1.
    EXPECT_TRUE(markColonyDestroyed(f, 300, 1));
    EXPECT_EQ(f.get<ColShip>(1).owner(), padded("DESTROYED", 30));
    EXPECT_FALSE(markColonyDestroyed(f, 300, 1));
}

TEST(ColonyFile, AreaLettersSelectTheirCounts) {
    const char* names[] = {"colony.counta", "colony.countb", "colony.countc",
                           "colony.countd", "colony.counte", "colony.countf"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(areaCountField(static_cast<char>('A' + i)), findField(kColonyFields, names[i]));
    // '@' and 'G' are the neighbours of 'A' and 'F' in ASCII, so they test both ends of the range;
    // 'a' shows that lower case is not accepted.
    for (char c : {'G', 'a', ' ', '\0', '@'}) EXPECT_EQ(areaCountField(c), nullptr) << int(c);
}

TEST(ColonyFile, AddToCountBeyondTheEndStartsFromZeros) {
    records_test::TempGameDir dir;
    RecordFile f = dir.open(kColonyFile, kColonySize);
    EXPECT_TRUE(addToAreaCount(f, 7, 'C', +1));
    // Writing record 7 of an empty file makes it seven records long, and the count starts from 0,
    // so adding 1 gives 1.
    EXPECT_EQ(dir.bytes(kColonyFile).size(), 7 * kColonySize);
    Colony c = f.get<Colony>(7);
    EXPECT_EQ(c.used(), 0);
    EXPECT_EQ(c.areaCount('C'), 1);
    for (char a : {'A', 'B', 'D', 'E', 'F'}) EXPECT_EQ(c.areaCount(a), 0);
}

TEST(ColonyFile, AddChangesOneCountAndLeavesTheRest) {
    struct Case {
        int start;
        int delta;
        CountFloor floor;
        int result;
    };
    // CountFloor::Zero lifts any negative result to 0, even from a negative start: -2 - 1 gives 0,
    // not -3. Without a floor 0 - 1 is stored as -1. At the top, 32767 + 1 stays 32767, the
    // largest signed 16-bit value, and does not wrap round.
    const Case cases[] = {
        {3, +1, CountFloor::None, 4},         {3, -1, CountFloor::None, 2},
        {0, -1, CountFloor::None, -1},        {0, -1, CountFloor::Zero, 0},
        {1, -1, CountFloor::Zero, 0},         {-2, -1, CountFloor::Zero, 0},
        {32767, +1, CountFloor::None, 32767},
    };
    std::mt19937 rng(13);
    for (const Case& c : cases) {
        records_test::TempGameDir dir;
        RecordFile f = dir.open(kColonyFile, kColonySize);
        Colony before = records_test::randomRecord<Colony>(rng);
        before.setNumber(colony::counte, c.start);
        f.put(2, before);
        ASSERT_TRUE(addToAreaCount(f, 2, 'E', c.delta, c.floor));
        Colony after = f.get<Colony>(2);
        EXPECT_EQ(after.areaCount('E'), c.result) << c.start << " " << c.delta;
        records_test::expectOnlyFieldChanged(before, after, colony::counte);
    }
}

TEST(ColonyFile, LetterOutsideTheAreasChangesNothing) {
    records_test::TempGameDir dir;
    RecordFile f = dir.open(kColonyFile, kColonySize);
    // The letter is turned down before anything is written, so the file stays empty and is not
    // extended to record 3.
    EXPECT_FALSE(addToAreaCount(f, 3, 'G', +1));
    EXPECT_TRUE(dir.bytes(kColonyFile).empty());
}

TEST(ProtectorFile, AppendKeepsAllThirtyCharactersUpperCased) {
    records_test::TempGameDir dir;
    RecordFile f = dir.open(kProtectorFile, kProtectorSize);
    EXPECT_EQ(appendProtector(f, "night stalker                 ", 900), 1);
    EXPECT_EQ(appendProtector(f, "Zorn", 901), 2);
    Protector p = f.get<Protector>(1);
    EXPECT_EQ(p.owner(), padded("NIGHT STALKER", 30));
    EXPECT_EQ(p.sector(), 900);
    EXPECT_EQ(f.get<Protector>(2).owner(), padded("ZORN", 30));
}

TEST(ProtectorFile, MarkDestroyedPassesRecordsAlreadyMarked) {
    records_test::TempGameDir dir;
    RecordFile f = dir.open(kProtectorFile, kProtectorSize);
    appendProtector(f, "Vex", 900);
    appendProtector(f, "Zorn", 900);
    appendProtector(f, "Ann", 900);

    // A marked protector keeps sector 900, so record 1 still matches by sector. The second call
    // must pass it by its owner text, or record 2 would never be reached.
    EXPECT_TRUE(markProtectorDestroyed(f, 900));
    EXPECT_EQ(f.get<Protector>(1).owner(), padded("DESTROYED", 30));
    EXPECT_EQ(f.get<Protector>(1).sector(), 900);
    EXPECT_EQ(f.get<Protector>(2).owner(), padded("ZORN", 30));

    // A protector dropped where one was destroyed before is the one hit.
    EXPECT_TRUE(markProtectorDestroyed(f, 900));
    EXPECT_EQ(f.get<Protector>(2).owner(), padded("DESTROYED", 30));
    EXPECT_EQ(f.get<Protector>(3).owner(), padded("ANN", 30));

    EXPECT_FALSE(markProtectorDestroyed(f, 901));
}

}  // namespace
}  // namespace rollday
