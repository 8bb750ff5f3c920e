/*
 * Checks how satellite records are searched, launched and destroyed in a record file on disk. One
 * group of tests shares a fixture of five records whose order decides the answers, because a
 * search runs from record 1 and stops at the first match. Others build their own file, empty, long
 * or ending in a fragment, to pin where the scan stops and where the next launch goes. Changes are
 * judged by reading back records and, where nothing else may move, the bytes of the whole file.
 */
#include "records/satellite.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "records/record_fixtures.hpp"

namespace rollday {
namespace {

using records_test::padded;

TEST(SatelliteRecord, LayoutRoundTrips) {
    records_test::expectLayoutRoundTrips<Satellite>(kSatFields, kSatFile);
}

// Bytes outside the three fields keep their default. Tests compare such a record as a whole with
// one that appendSatellite wrote, so those bytes have to agree as well.
Satellite sat(std::string_view owner, long sector, long status) {
    Satellite s;
    s.setOwner(owner);
    s.setSector(sector);
    s.setStatus(status);
    return s;
}

class SatelliteFile : public ::testing::Test {
  protected:
    // 1: Zorn's old satellite, gone; 2: a destroyed one; 3: Zorn's in 812;
    // 4: Night Stalker's in 812 as well; 5: Zorn's second, in 300.
    void SetUp() override {
        // The order matters: a search for ZORN that ignores the status stops at record 1, while
        // one for a satellite in service has to pass it and reach 3. Records 3 and 4 share sector
        // 812 to show that the lower number wins.
        const Satellite records[] = {
            sat("ZORN", 0, 0),   sat("NOTHING", 0, 0),
            sat("ZORN", 812, 1), sat("NIGHT STALKER", 812, 1),
            sat("ZORN", 300, 1),
        };
        long n = 1;
        for (const Satellite& s : records) f.put(n++, s);
    }
    // Must be declared before f, whose initializer opens the file through it; members are
    // initialized in order of declaration.
    records_test::TempGameDir dir;
    RecordFile f = dir.open(kSatFile, kSatSize);
};

TEST_F(SatelliteFile, FindsThePlayersSatelliteByNameAndService) {
    // Case and trailing blanks do not count in a match, so a blank-padded lower-case name finds
    // ZORN. A leading blank does count, as the last check shows.
    auto inService = findPlayerSatelliteInService(f, "zorn                          ");
    ASSERT_TRUE(inService);
    EXPECT_EQ(inService->number, 3);
    EXPECT_EQ(inService->record.sector(), 812);

    auto first = findPlayerSatelliteFirst(f, "Zorn");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->number, 1);

    EXPECT_EQ(findPlayerSatelliteInService(f, "Night Stalker")->number, 4);
    EXPECT_FALSE(findPlayerSatelliteInService(f, "Vex"));
    EXPECT_FALSE(findPlayerSatelliteFirst(f, "Vex"));
    EXPECT_FALSE(findPlayerSatelliteFirst(f, " Zorn"));
}

TEST_F(SatelliteFile, EmptySlotMatchesDestroyedRecordsButHasNoneInService) {
    // A destroyed record holds NOTHING as its owner, so a plain name search can find it; its
    // status 0 keeps it out of the search for satellites in service.
    EXPECT_EQ(findPlayerSatelliteFirst(f, "NOTHING")->number, 2);
    EXPECT_FALSE(findPlayerSatelliteInService(f, "NOTHING"));
}

TEST_F(SatelliteFile, FindsTheFirstSatelliteOfASector) {
    EXPECT_EQ(findSatelliteInSector(f, 812)->number, 3);
    EXPECT_EQ(findSatelliteInSector(f, 300)->number, 5);
    EXPECT_FALSE(findSatelliteInSector(f, 301));
}

TEST_F(SatelliteFile, DestroyMarksTheFirstOfTheSectorAndKeepsReservedBytes) {
    std::mt19937 rng(5);
    // Random bytes behind the named fields would expose a destroy that rebuilt the record instead
    // of editing it. Owner and sector are set so that record 3 is still the first in 812.
    Satellite withReserved = records_test::randomRecord<Satellite>(rng);
    withReserved.setOwner("ZORN");
    withReserved.setSector(812);
    f.put(3, withReserved);

    EXPECT_TRUE(destroySatelliteInSector(f, 812));
    Satellite after = f.get<Satellite>(3);
    EXPECT_EQ(after.owner(), padded("NOTHING", 30));
    EXPECT_EQ(after.sector(), 0);
    EXPECT_EQ(after.status(), 0);
    for (std::size_t i = 34; i < kSatSize; ++i) EXPECT_EQ(after.bytes[i], withReserved.bytes[i]);
    EXPECT_EQ(f.get<Satellite>(4), sat("NIGHT STALKER", 812, 1));

    // Zorn's next satellite in service is the one in 300.
    EXPECT_EQ(findPlayerSatelliteInService(f, "ZORN")->number, 5);

    // When no satellite is in the sector, the call returns false and the file has to stay the same
    // byte for byte.
    const auto bytes = dir.bytes(kSatFile);
    EXPECT_FALSE(destroySatelliteInSector(f, 999));
    EXPECT_EQ(dir.bytes(kSatFile), bytes);
}

TEST_F(SatelliteFile, AppendWritesOnePastTheLast) {
    // The fixture holds five records, so the launch becomes number 6. The name is stored in upper
    // case and the status is 1, which makes it findable as in service at once.
    EXPECT_EQ(appendSatellite(f, "Vex the Bold                  ", 4000), 6);
    Satellite s = f.get<Satellite>(6);
    EXPECT_EQ(s.owner(), "VEX THE BOLD                  ");
    EXPECT_EQ(s.sector(), 4000);
    EXPECT_EQ(s.status(), 1);
    for (std::size_t i = 34; i < kSatSize; ++i) EXPECT_EQ(s.bytes[i], 0);
    EXPECT_EQ(dir.bytes(kSatFile).size(), 6 * kSatSize);
    EXPECT_EQ(findPlayerSatelliteInService(f, "vex the bold")->number, 6);
}

TEST(SatelliteScan, EmptyFileHasNoSatelliteAndTheFirstLaunchIsRecordOne) {
    records_test::TempGameDir dir;
    RecordFile f = dir.open(kSatFile, kSatSize);
    EXPECT_FALSE(findPlayerSatelliteInService(f, "Zorn"));
    EXPECT_FALSE(findPlayerSatelliteFirst(f, ""));
    // A destroyed record holds sector 0, so this also shows that a read past the end is not taken
    // for a match.
    EXPECT_FALSE(findSatelliteInSector(f, 0));
    EXPECT_EQ(appendSatellite(f, "Zorn", 17), 1);
    EXPECT_EQ(findSatelliteInSector(f, 17)->number, 1);
}

// A record cut short at the end of the file counts as past the end: the
// scan does not look at it, and the next launch completes it.
TEST(SatelliteScan, RecordCutShortAtTheEndIsPastTheEnd) {
    records_test::TempGameDir dir;
    {
        RecordFile f = dir.open(kSatFile, kSatSize);
        f.put(1, sat("VEX", 10, 1));
    }
    auto bytes = dir.bytes(kSatFile);
    const Satellite tail = sat("ZORN", 812, 1);
    // The named fields lie below byte 34, so 33 bytes carry nearly all of them, and a scan that
    // read the fragment could match the searches below.
    bytes.insert(bytes.end(), tail.bytes.begin(), tail.bytes.begin() + 33);
    dir.writeBytes(kSatFile, bytes);

    RecordFile f = dir.open(kSatFile, kSatSize);
    EXPECT_FALSE(findPlayerSatelliteFirst(f, "ZORN"));
    EXPECT_FALSE(findSatelliteInSector(f, 812));
    // The number is 2, not 3: the launch overwrites the fragment, and the file ends at exactly two
    // records.
    EXPECT_EQ(appendSatellite(f, "Zorn", 5), 2);
    EXPECT_EQ(dir.bytes(kSatFile).size(), 2 * kSatSize);
    EXPECT_EQ(f.get<Satellite>(2), sat("ZORN", 5, 1));
}

// However long the file, the first record that matches from record 1 is
// found, wherever it lies, and a record cut short at the end is not looked at.
TEST(SatelliteScan, ALongFileIsScannedFromRecordOneToItsEnd) {
    records_test::TempGameDir dir;
    {
        RecordFile f = dir.open(kSatFile, kSatSize);
        // Record n lies in sector 1000 + n, so 200 records cover sectors 1001 to 1200 and a wrong
        // answer shows which record was hit.
        for (long n = 1; n <= 200; ++n) f.put(n, sat("VEX", 1000 + n, 1));
        f.put(150, sat("ZORN", 1070, 1));  // a second record in the sector of record 70
    }
    auto bytes = dir.bytes(kSatFile);
    const Satellite tail = sat("ZORN", 812, 1);
    bytes.insert(bytes.end(), tail.bytes.begin(), tail.bytes.begin() + 40);
    dir.writeBytes(kSatFile, bytes);

    RecordFile f = dir.open(kSatFile, kSatSize);
    // The numbers sit at both ends and around multiples of 64, where a scan that works in blocks
    // could skip a record. Record 150 is left out because its sector was changed to 1070.
    for (long n : {1L, 2L, 63L, 64L, 65L, 127L, 128L, 129L, 149L, 151L, 192L, 193L, 200L})
        EXPECT_EQ(findSatelliteInSector(f, 1000 + n)->number, n) << n;
    EXPECT_EQ(findSatelliteInSector(f, 1070)->number, 70);
    EXPECT_FALSE(findSatelliteInSector(f, 1150));
    EXPECT_EQ(findPlayerSatelliteFirst(f, "zorn")->number, 150);
    EXPECT_FALSE(findSatelliteInSector(f, 812));
    EXPECT_FALSE(findSatelliteInSector(f, 1201));
}

TEST(SatelliteScan, DestroyByNumberKeepsTheRest) {
    records_test::TempGameDir dir;
    RecordFile f = dir.open(kSatFile, kSatSize);
    std::mt19937 rng(9);
    const Satellite before = records_test::randomRecord<Satellite>(rng);
    f.put(1, before);
    // Takes the record number directly, with no search. Comparing whole records then proves that
    // the random reserved bytes survive.
    destroySatellite(f, 1);
    Satellite after = f.get<Satellite>(1);
    Satellite expected = before;
    expected.setOwner("NOTHING");
    expected.setSector(0);
    expected.setStatus(0);
    EXPECT_EQ(after, expected);
}

}  // namespace
}  // namespace rollday
