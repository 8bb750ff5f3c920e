// A full disk never leaves part of a record in a record file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "records/colonisation.hpp"
#include "run/journal.hpp"
#include "run_fixtures.hpp"
#include "small_disk.hpp"

namespace rollday {
namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(RecordFile, AFullDiskMeetsARecordBeforeAnyOfItsBytesLand) {
    for (FileLayer layer : {FileLayer::Fast, FileLayer::Plain}) {
        test::SmallDisk disk("size=64k");
        if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
        GameDir dir(disk.path(), nullptr, layer);
        RecordFile f = dir.openRecord(kColShipFile, kColShipSize);
        // 62 records end 4 bytes short of the first page, so the 63rd
        // needs a page that the full disk no longer has.
        for (long n = 1; n <= 62; ++n) writeColShip(f, n, "Zorn", n, 1, 3);
        const std::string before = slurp(disk.path() / kColShipFile);
        ASSERT_EQ(before.size(), 62 * kColShipSize);
        disk.fill();

        // The fast layer took the blocks of the appends ahead with the first
        // one; whichever record first finds no blocks left fails whole.
        long n = 63;
        int error = 0;
        std::string whole;
        for (; n < 4000 && error == 0; ++n) {
            whole = slurp(disk.path() / kColShipFile);
            error = test::errorOf([&] { writeColShip(f, n, "Kira", n, 2, 1); });
        }
        EXPECT_EQ(error, err::kDiskFull);
        EXPECT_EQ(slurp(disk.path() / kColShipFile), whole);
        EXPECT_EQ(f.count(), n - 2);
        if (layer == FileLayer::Plain) {
            EXPECT_EQ(whole, before) << "no room for record 63";
        }
        EXPECT_EQ(whole.substr(0, before.size()), before);
        // A record rewritten in place needs no new space.
        EXPECT_TRUE(markColonyDestroyed(f, 62, 1));
        EXPECT_EQ(f.get<ColShip>(62).planet(), 0);
    }
}

}  // namespace
}  // namespace rollday

namespace rollday {
namespace {

// Another process cutting a mapped file short must not bring the run down:
// a record on a page the file no longer has reads as a re-read finds it.
TEST(RecordFile, ARecordOnAPageCutFromTheFileReadsAsMissing) {
    for (FileLayer layer : {FileLayer::Fast, FileLayer::Plain}) {
        test::TempDir tmp;
        GameDir dir(tmp.path(), nullptr, layer);
        RecordFile f = dir.openRecord(kColShipFile, kColShipSize);
        for (long n = 1; n <= 200; ++n) writeColShip(f, n, "Zorn", n, 1, 3);
        EXPECT_EQ(f.get<ColShip>(190).sector(), 190);
        ASSERT_EQ(::truncate((tmp / kColShipFile).c_str(), 10 * kColShipSize), 0);
        const ColShip gone = f.get<ColShip>(190);
        EXPECT_TRUE(f.eof());
        EXPECT_EQ(gone.sector(), 0);
        EXPECT_EQ(f.get<ColShip>(5).sector(), 5);
        EXPECT_FALSE(f.eof());
        // Grown again, it is read again.
        writeColShip(f, 190, "Kira", 77, 2, 1);
        EXPECT_EQ(f.get<ColShip>(190).sector(), 77);
    }
}

// Records read many at a time are the records read one by one, and stop
// where the file stops holding whole ones.
TEST(RecordFile, RecordsReadInOneGoStopAtTheLastWholeOne) {
    for (FileLayer layer : {FileLayer::Fast, FileLayer::Plain}) {
        test::TempDir tmp;
        GameDir dir(tmp.path(), nullptr, layer);
        RecordFile f = dir.openRecord(kColShipFile, kColShipSize);
        for (long n = 1; n <= 20; ++n) writeColShip(f, n, "Zorn", n, 1, 3);
        std::vector<std::uint8_t> buf(8 * kColShipSize);
        ASSERT_EQ(f.readRecords(3, buf), 8);
        ColShip c;
        std::copy_n(buf.begin() + 7 * kColShipSize, kColShipSize, c.bytes.begin());
        EXPECT_EQ(c.sector(), 10);
        EXPECT_EQ(f.readRecords(16, buf), 5) << "records 16 to 20";
        std::copy_n(buf.begin() + 4 * kColShipSize, kColShipSize, c.bytes.begin());
        EXPECT_EQ(c.sector(), 20);
        // Cut inside record 12 by another process: 11 whole ones are left.
        ASSERT_EQ(::truncate((tmp / kColShipFile).c_str(), 11 * kColShipSize + 3), 0);
        EXPECT_EQ(f.readRecords(9, buf), 3) << "records 9 to 11";
        EXPECT_EQ(f.readRecords(12, buf), 0);
        EXPECT_THROW(f.readRecords(0, buf), FileError);
    }
}

}  // namespace
}  // namespace rollday

namespace rollday {
namespace {

// The journal keeps what the file held when the night first wrote a record,
// also where another process wrote or cut the file beforehand; the fast
// layer takes those bytes from its mapping, the plain one reads them.
TEST(RecordFile, TheJournalKeepsTheBytesTheFileHeldBeforeTheFirstWrite) {
    constexpr std::size_t kSize = 10;
    constexpr long kRecords = 1000;  // three pages, so a cut takes whole pages
    auto record = [](char c) { return std::vector<std::uint8_t>(kSize, std::uint8_t(c)); };
    for (FileLayer layer : {FileLayer::Fast, FileLayer::Plain}) {
        SCOPED_TRACE(layer == FileLayer::Fast ? "fast" : "plain");
        test::TempDir tmp;
        tmp.write("rec.dat", std::string(kRecords * kSize, 'a'));
        const std::filesystem::path file = tmp / "rec.dat";
        GameDir dir(tmp.path(), nullptr, layer);
        {
            Journal journal(tmp.path(), "12-24-2026", "04:00:00");
            dir.journalTo(&journal);
            RecordFile f = dir.openRecord("rec.dat", kSize);
            std::vector<std::uint8_t> got(kSize);
            f.read(5, got);  // mapped from here on
            EXPECT_EQ(got, record('a'));
            // The game rewrites record 3 and cuts the file to 200 records.
            const int game = ::open(file.c_str(), O_WRONLY);
            ASSERT_GE(game, 0);
            ASSERT_EQ(::pwrite(game, std::string(kSize, 'x').data(), kSize, 2 * kSize),
                      static_cast<ssize_t>(kSize));
            ASSERT_EQ(::ftruncate(game, 200 * kSize), 0);
            ::close(game);
            f.write(900, record('d'));  // on a page cut away: nothing to keep
            f.write(3, record('b'));    // keeps the game's 'x'
            f.write(3, record('c'));
            f.write(100, record('e'));
            f.write(kRecords + 1, record('f'));  // beyond the end
            dir.journalTo(nullptr);
        }
        ASSERT_TRUE(rollback(tmp.path()).complete);
        std::string want(200 * kSize, 'a');
        want.replace(2 * kSize, kSize, kSize, 'x');
        EXPECT_EQ(slurp(file), want);
    }
}

}  // namespace
}  // namespace rollday
