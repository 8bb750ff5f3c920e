#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "housekeeping_fixtures.hpp"
#include "phases/housekeeping/housekeeping.hpp"
#include "records/whoshere.hpp"

namespace rollday {
namespace {

using housekeeping_test::writeRecords;
using test::crlf;
using test::TestRun;

const std::string kSeed = "Zeko Marlund                  0000";
const std::vector<std::string> kConsole = {"", "Checking for old Probe data files", "",
                                           "Checking for dropped carrier files......"};
const std::string kNews =
    crlf({"Checking for old Probe Data files....", "Checking for dropped carrier files......"});

std::set<std::string> filesIn(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

TEST(StaleSweep, RemovesProbeAndCarrierFilesInAnyCaseAndResetsWhosHere) {
    TestRun t;
    for (const char* stale : {"PROBE7.DAT", "CALLER3.OLP", "probe12.dat", "Caller4.olp"})
        t.tmp.write(stale, "left over\r\n");
    for (const char* kept : {"PROBE.TXT", "OLP.DAT", "player.dat", "DTHPROBE.DAT", "ZEKO.OLPX"})
        t.tmp.write(kept, "kept\r\n");
    std::vector<Who> ten(10);
    for (std::size_t i = 0; i < ten.size(); ++i) {
        ten[i].setName("Caller " + std::to_string(i));
        ten[i].setTag("0001");
    }
    writeRecords(t.dir, kWhoFile, ten);

    staleSweep(t.ctx);

    EXPECT_EQ(filesIn(t.tmp.path()),
              (std::set<std::string>{"PROBE.TXT", "OLP.DAT", "player.dat", "DTHPROBE.DAT",
                                     "ZEKO.OLPX", "WHOSHERE.DAT", "news.dat"}));
    EXPECT_EQ(t.tmp.read(kWhoFile), kSeed);
    EXPECT_EQ(t.console.lines, kConsole);
    EXPECT_EQ(t.tmp.read("news.dat"), kNews);
    EXPECT_TRUE(t.diag.lines().empty());
}

// Nothing to sweep: the lines are written all the same, the markers are
// gone, and a missing who's-here file is simply created.
TEST(StaleSweep, EmptyDirectory) {
    TestRun t;
    staleSweep(t.ctx);
    EXPECT_EQ(filesIn(t.tmp.path()), (std::set<std::string>{"WHOSHERE.DAT", "news.dat"}));
    EXPECT_EQ(t.tmp.read(kWhoFile), kSeed);
    EXPECT_EQ(t.console.lines, kConsole);
    EXPECT_EQ(t.tmp.read("news.dat"), kNews);
    EXPECT_TRUE(t.diag.lines().empty());
}

// The deletion and the fresh file keep to the one spelling the step found:
// a second spelling beside it is neither seeded nor left as the file in use.
TEST(StaleSweep, WhosHereKeepsTheSpellingItFound) {
    {
        TestRun t;
        t.tmp.write("whoshere.dat", std::string(340, 'x'));
        staleSweep(t.ctx);
        EXPECT_FALSE(t.tmp.has(kWhoFile));
        EXPECT_EQ(t.tmp.read("whoshere.dat"), kSeed);
    }
    {
        TestRun t;
        t.tmp.write(kWhoFile, std::string(340, 'x'));
        t.tmp.write("whoshere.dat", std::string(170, 'y'));
        staleSweep(t.ctx);
        EXPECT_EQ(t.tmp.read(kWhoFile), kSeed);
        EXPECT_EQ(t.tmp.read("whoshere.dat"), std::string(170, 'y'));
        EXPECT_EQ(t.ctx.dir.find(kWhoFile), kWhoFile);
    }
}

// A match the sweep cannot delete (a directory under a probe file's name)
// leaves one line to the sysop and stops none of the other deletions.
TEST(StaleSweep, AMatchThatCannotGoStopsNoOtherDeletion) {
    TestRun t;
    for (const char* stale : {"PROBE7.DAT", "PROBE99.DAT", "probe3.dat"})
        t.tmp.write(stale, "left over\r\n");
    std::filesystem::create_directory(t.tmp / "PROBE5.DAT");
    staleSweep(t.ctx);
    EXPECT_EQ(filesIn(t.tmp.path()),
              (std::set<std::string>{"PROBE5.DAT", "WHOSHERE.DAT", "news.dat"}));
    EXPECT_EQ(t.diag.lines(),
              (std::vector<std::string>{"rollday: stale file sweep: PROBE5.DAT: not deleted: error "
                                        "75 (path/file access error)"}));
    EXPECT_EQ(t.tmp.read(kWhoFile), kSeed);
}

}  // namespace
}  // namespace rollday
