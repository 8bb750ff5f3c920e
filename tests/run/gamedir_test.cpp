#include "run/gamedir.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <vector>

#include "run/error.hpp"
#include "run_fixtures.hpp"

namespace rollday {
namespace {

using test::TempDir;

int errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const FileError& e) {
        return e.number();
    }
    return 0;
}

TEST(GameDir, NamesMatchWithoutRegardToCase) {
    TempDir d;
    d.write("Player.Dat", "x");
    GameDir g(d.path());
    EXPECT_EQ(g.find("PLAYER.DAT"), "Player.Dat");
    EXPECT_EQ(g.find("player.dat"), "Player.Dat");
    EXPECT_EQ(g.find("news.dat"), "");

    // A missing file is created under the caller's spelling, an existing one
    // is reused under its own.
    g.openAppend("NEWS.DAT").writeLine("a");
    g.openAppend("news.dat").writeLine("b");
    EXPECT_TRUE(d.has("NEWS.DAT"));
    EXPECT_FALSE(d.has("news.dat"));
    EXPECT_EQ(d.read("NEWS.DAT"), "a\r\nb\r\n");
}

TEST(GameDir, PatternsMatchNameAndExtensionSeparately) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"TIME*.DAT", "TIME12.DAT", true},
        {"TIME*.DAT", "time.dat", true},
        {"TIME*.DAT", "TIME12.DATX", false},
        {"TIME*.DAT", "XTIME1.DAT", false},
        {"*.OLP", "carrier.olp", true},
        {"*.OLP", "a.b.OLP", true},
        {"*.OLP", "OLP", false},
        {"PROBE*.DAT", "PROBE1.dat", true},
        {"PROBE?.DAT", "PROBE12.DAT", false},
        {"PROBE??.DAT", "probe12.dat", true},
        {"*.*", "NOEXT", true},
        {"A*", "A.B", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchesPattern(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST(GameDir, DeletesByNameOrPatternAndReports53WhenNothingMatches) {
    TempDir d;
    for (const char* n : {"PROBE1.dat", "probe22.DAT", "keep.dat", "x.olp"}) d.write(n, "");
    std::filesystem::create_directory(d / "PROBE9.DAT");  // never a directory
    GameDir g(d.path());
    g.remove("PROBE*.DAT");
    EXPECT_FALSE(d.has("PROBE1.dat"));
    EXPECT_FALSE(d.has("probe22.DAT"));
    EXPECT_TRUE(d.has("PROBE9.DAT"));
    EXPECT_TRUE(d.has("keep.dat"));
    g.remove("KEEP.DAT");
    EXPECT_FALSE(d.has("keep.dat"));
    EXPECT_EQ(errorOf([&] { g.remove("*.OLX"); }), 53);
    EXPECT_EQ(errorOf([&] { g.remove("gone.dat"); }), 53);
}

TEST(GameDir, NamesNeverLeaveTheDirectory) {
    TempDir outside;
    outside.write("victim.dat", "keep");
    TempDir d;
    GameDir g(d.path());
    std::string escape = "../" + outside.path().filename().string() + "/victim.dat";
    for (const std::string& bad : {escape, std::string("/etc/passwd"), std::string(".."),
                                   std::string(""), std::string("a/*.dat")}) {
        EXPECT_EQ(errorOf([&] { g.remove(bad); }), 64) << bad;
        EXPECT_EQ(errorOf([&] { g.openInput(bad); }), 64) << bad;
        EXPECT_EQ(errorOf([&] { g.openRecord(bad, 10); }), 64) << bad;
    }
    EXPECT_EQ(outside.read("victim.dat"), "keep");
}

TEST(GameDir, OpeningModes) {
    TempDir d;
    GameDir g(d.path());
    EXPECT_EQ(errorOf([&] { g.openInput("GRID.DAT"); }), 53);
    d.write("grid.dat", "old content\r\n");
    TextWriter w = g.openOutput("GRID.DAT");
    w.writeLine("new");
    w.close();
    EXPECT_EQ(d.read("grid.dat"), "new\r\n");
    // Record mode creates a missing file empty.
    RecordFile r = g.openRecord("sat.dat", 64);
    EXPECT_TRUE(d.has("sat.dat"));
    EXPECT_EQ(r.count(), 0);
}

TEST(RecordFile, ReadsBeyondTheEndAsZerosAndWritesExtend) {
    TempDir d;
    d.write("x.dat", std::string("ABCDEFGH") + "IJ");  // two records of 4, then half of one
    GameDir g(d.path());
    RecordFile f = g.openRecord("x.dat", 4);
    std::vector<std::uint8_t> buf(4, 0xff);

    f.read(2, buf);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), "EFGH");
    EXPECT_FALSE(f.eof());
    f.read(3, buf);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string("IJ\0\0", 4));
    EXPECT_TRUE(f.eof());
    f.read(1, buf);
    EXPECT_FALSE(f.eof());
    f.read(1000000000000L, buf);
    EXPECT_EQ(buf, std::vector<std::uint8_t>(4, 0));
    EXPECT_TRUE(f.eof());

    EXPECT_EQ(errorOf([&] { f.read(0, buf); }), 63);
    EXPECT_EQ(errorOf([&] { f.write(-1, buf); }), 63);

    const std::uint8_t rec[4] = {'W', 'X', 'Y', 'Z'};
    f.write(5, rec);
    EXPECT_EQ(f.count(), 5);
    EXPECT_EQ(d.read("x.dat"), std::string("ABCDEFGHIJ\0\0\0\0\0\0WXYZ", 20));
}

TEST(RecordFile, ExclusiveOpenFailsWhileTheFileIsHeld) {
    TempDir d;
    GameDir g(d.path());
    {
        RecordFile shared = g.openRecord("MESSAGE.DAT", 287);
        EXPECT_EQ(errorOf([&] { g.openRecord("message.dat", 287, Share::Exclusive); }), 70);
        // Shared users do not exclude one another.
        RecordFile other = g.openRecord("MESSAGE.DAT", 287);
    }
    RecordFile mine = g.openRecord("MESSAGE.DAT", 287, Share::Exclusive);
    EXPECT_EQ(errorOf([&] { g.openRecord("MESSAGE.DAT", 287); }), 70);
    EXPECT_EQ(errorOf([&] { g.openInput("MESSAGE.DAT"); }), 70);
}

TEST(GameDir, ReplaceSwapsInTheNewFileUnderItsSpelling) {
    TempDir d;
    d.write("CoPilotX.dat", "999\r\n");
    GameDir g(d.path());
    g.replaceLines("COPILOTX.DAT", {"100"});
    EXPECT_EQ(d.read("CoPilotX.dat"), "100\r\n");
    EXPECT_FALSE(d.has("COPILOTX.DAT"));
    size_t entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(d.path())) ++entries;
    EXPECT_EQ(entries, 1U) << "no temporary file is left behind";
}

TEST(GameDir, ReplaceThatFailsLeavesTheOldFileIntact) {
    TempDir d;
    const std::string old = "10000\r\n10\r\n60\r\n";
    d.write("colgone.dat", old);
    // A file-size limit makes the write fail as a full disk would.
    auto failingReplace = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{8, 8};
        setrlimit(RLIMIT_FSIZE, &lim);
        GameDir g(d.path());
        int n = errorOf([&] { g.replace("colgone.dat", std::string(4096, 'x')); });
        std::_Exit(n == 0 ? 99 : 0);
    };
    EXPECT_EXIT(failingReplace(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(d.read("colgone.dat"), old);
    size_t entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(d.path())) ++entries;
    EXPECT_EQ(entries, 1U);
}

TEST(GameDir, EveryOperationIsAStep) {
    TempDir d;
    d.write("a.dat", "x\r\n");
    ManualStop stop;
    GameDir g(d.path(), &stop);
    stop.request();
    EXPECT_THROW(g.openInput("a.dat"), StopRequested);
    EXPECT_THROW(g.remove("a.dat"), StopRequested);
    EXPECT_THROW(g.replace("a.dat", ""), StopRequested);
    EXPECT_EQ(d.read("a.dat"), "x\r\n");

    ManualStop later;
    GameDir h(d.path(), &later);
    RecordFile f = h.openRecord("r.dat", 2);
    const std::uint8_t rec[2] = {1, 2};
    f.write(1, rec);
    later.request();
    EXPECT_THROW(f.write(2, rec), StopRequested);
    EXPECT_EQ(f.count(), 1);
}

}  // namespace
}  // namespace rollday
