#include "run/gamedir.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <vector>

#include "run/error.hpp"
#include "run/news.hpp"
#include "run/stop.hpp"
#include "run_fixtures.hpp"

namespace rollday {
namespace {

using test::TempDir;

using test::errorOf;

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

// Each row does one file operation with a stop already pending; it must
// throw before touching anything.
TEST(GameDir, EveryOperationIsAStep) {
    struct Row {
        const char* name;
        std::function<void(GameDir&, ManualStop&)> op;
    };
    const std::uint8_t rec[2] = {1, 2};
    std::uint8_t buf[2];
    const Row rows[] = {
        {"open input", [](GameDir& g, ManualStop& s) { s.request(), g.openInput("a.dat"); }},
        {"open output", [](GameDir& g, ManualStop& s) { s.request(), g.openOutput("a.dat"); }},
        {"open append", [](GameDir& g, ManualStop& s) { s.request(), g.openAppend("a.dat"); }},
        {"open record", [](GameDir& g, ManualStop& s) { s.request(), g.openRecord("r.dat", 2); }},
        {"delete", [](GameDir& g, ManualStop& s) { s.request(), g.remove("a.dat"); }},
        {"replace", [](GameDir& g, ManualStop& s) { s.request(), g.replace("a.dat", ""); }},
        {"read line",
         [](GameDir& g, ManualStop& s) {
             TextReader r = g.openInput("a.dat");
             s.request();
             r.readLine();
         }},
        {"read item",
         [](GameDir& g, ManualStop& s) {
             TextReader r = g.openInput("a.dat");
             s.request();
             r.readItem();
         }},
        {"close input",
         [](GameDir& g, ManualStop& s) {
             TextReader r = g.openInput("a.dat");
             s.request();
             r.close();
         }},
        {"write line",
         [](GameDir& g, ManualStop& s) {
             TextWriter w = g.openAppend("a.dat");
             s.request();
             w.writeLine("more");
         }},
        {"close output",
         [](GameDir& g, ManualStop& s) {
             TextWriter w = g.openAppend("a.dat");
             s.request();
             w.close();
         }},
        {"record read",
         [&](GameDir& g, ManualStop& s) {
             RecordFile f = g.openRecord("r.dat", 2);
             s.request();
             f.read(1, buf);
         }},
        {"record write",
         [&](GameDir& g, ManualStop& s) {
             RecordFile f = g.openRecord("r.dat", 2);
             s.request();
             f.write(2, rec);
         }},
        {"record close",
         [](GameDir& g, ManualStop& s) {
             RecordFile f = g.openRecord("r.dat", 2);
             s.request();
             f.close();
         }},
    };
    for (const Row& row : rows) {
        TempDir d;
        d.write("a.dat", "x\r\n");
        d.write("r.dat", "ab");
        ManualStop stop;
        GameDir g(d.path(), &stop);
        EXPECT_THROW(row.op(g, stop), StopRequested) << row.name;
        EXPECT_EQ(d.read("a.dat"), "x\r\n") << row.name;
        EXPECT_EQ(d.read("r.dat"), "ab") << row.name;
    }
}

TEST(GameDir, AStopDuringOneAppendKeepsOnlyTheLinesBeforeIt) {
    TempDir d;
    ManualStop stop(2);  // the open and the first line pass
    GameDir g(d.path(), &stop);
    NewsLog news(g);
    EXPECT_THROW(news.append({"one", "two", "three"}), StopRequested);
    EXPECT_EQ(d.read("news.dat"), "one\r\n");
}

TEST(GameDir, ADestructorsCloseIsNoStep) {
    TempDir d;
    ManualStop stop;
    GameDir g(d.path(), &stop);
    {
        TextWriter w = g.openAppend("a.dat");
        RecordFile f = g.openRecord("r.dat", 2);
        TextReader r = g.openInput("a.dat");
        stop.request();
    }  // three closes while the stop is pending: none may throw
    SUCCEED();
}

// Runs `body` in a child with an alarm, so a hang fails the test instead of
// blocking the suite; the child's exit status is what `body` returns.
template <class F>
void inChild(F body, int want = 0) {
    auto child = [&] {
        ::alarm(10);
        std::_Exit(body());
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(want), "");
}

TEST(GameDir, ASpecialFileIsRefusedWithoutWaiting) {
    TempDir d;
    for (const char* n : {"news.dat", "TIME12.DAT", "GRID.DAT", "sat.dat", "rollday.lock"})
        ASSERT_EQ(::mkfifo((d / n).c_str(), 0666), 0);
    std::filesystem::create_symlink("/dev/zero", d / "player.dat");
    inChild([&] {
        GameDir g(d.path());
        NewsLog news(g);
        const int got[] = {
            errorOf([&] { news.append("x"); }),
            errorOf([&] { g.openOutput("TIME12.DAT"); }),
            errorOf([&] { g.openInput("GRID.DAT"); }),
            errorOf([&] { g.openRecord("sat.dat", 64); }),
            errorOf([&] { g.openRecord("player.dat", 430); }),
            errorOf([&] { g.tryLockExclusive("rollday.lock"); }),
        };
        for (int n : got)
            if (n != 75) return 1;
        return 0;
    });
}

TEST(GameDir, OutputNeverFollowsASymlinkButAppendsAndRecordsDo) {
    TempDir outside;
    outside.write("target.txt", "keep\r\n");
    TempDir d;
    std::filesystem::create_symlink(outside / "target.txt", d / "TIME12.DAT");
    std::filesystem::create_symlink(outside / "target.txt", d / "news.dat");
    GameDir g(d.path());
    EXPECT_EQ(errorOf([&] { g.openOutput("TIME12.DAT"); }), 75);
    EXPECT_EQ(outside.read("target.txt"), "keep\r\n");

    // A sysop may link news.dat elsewhere on purpose.
    g.openAppend("NEWS.DAT").writeLine("more");
    EXPECT_EQ(outside.read("target.txt"), "keep\r\nmore\r\n");
    // A whole-file replace puts a file where the link was.
    g.replaceLines("TIME12.DAT", {"new"});
    EXPECT_FALSE(std::filesystem::is_symlink(d / "TIME12.DAT"));
    EXPECT_EQ(outside.read("target.txt"), "keep\r\nmore\r\n");
}

TEST(GameDir, AFailedAppendIsTakenBackWhole) {
    struct Case {
        const char* name;
        std::vector<std::string_view> lines;
    };
    // The file-size limit lets the first 20 bytes in: "old" and 15 more.
    const Case cases[] = {
        {"the first line tears", {"a line far too long for the limit"}},
        {"a later line tears", {"1234567", "second line tears"}},
        {"a later line finds no room", {"123456789012", "x"}},
    };
    for (const Case& c : cases) {
        TempDir d;
        d.write("news.dat", "old\r\n");
        auto append = [&] {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit lim{20, 20};
            setrlimit(RLIMIT_FSIZE, &lim);
            GameDir g(d.path());
            NewsLog news(g);
            return errorOf([&] { news.append(c.lines); }) != 0 ? 0 : 99;
        };
        inChild(append);
        EXPECT_EQ(d.read("news.dat"), "old\r\n") << c.name;
    }
}

TEST(GameDir, AppendWritesOverAClosingCtrlZ) {
    const std::pair<std::string, std::string> cases[] = {
        {"old\r\n\x1a", "old\r\nnew\r\n"},
        {"old\r\n\x1a\x1a\x1a", "old\r\nnew\r\n"},
        {"\x1a", "new\r\n"},
        {std::string(700, '\x1a'), "new\r\n"},
        {"old\x1a\r\n", "old\x1a\r\nnew\r\n"},  // only a Ctrl-Z that ends the file
        {"old\r\n", "old\r\nnew\r\n"},
    };
    for (const auto& [before, after] : cases) {
        TempDir d;
        d.write("news.dat", before);
        GameDir g(d.path());
        NewsLog(g).append("new");
        EXPECT_EQ(d.read("news.dat"), after) << before.size();
    }
}

TEST(GameDir, OneSpellingWinsWhateverTheDirectoryOrder) {
    struct Case {
        std::vector<const char*> present;
        const char* asked;
        const char* found;
    };
    const Case cases[] = {
        {{"News.Dat", "NEWS.DAT"}, "news.dat", "NEWS.DAT"},
        {{"News.Dat", "news.dat"}, "NEWS.DAT", "news.dat"},
        {{"news.dat", "NEWS.DAT", "News.Dat"}, "news.dat", "NEWS.DAT"},
        {{"news.dat", "NEWS.DAT", "News.Dat"}, "NEWS.DAT", "NEWS.DAT"},
        {{"check.dat", "Check.dat"}, "CHECK.DAT", "check.dat"},
        {{"grid.DAT", "Grid.dat", "gRID.DAT"}, "GRID.DAT", "Grid.dat"},
        {{"grid.DAT", "GRID.DAT"}, "GRID.DAT", "GRID.DAT"},
    };
    for (const Case& c : cases) {
        TempDir d;
        for (const char* n : c.present) d.write(n, n);
        GameDir g(d.path());
        EXPECT_EQ(g.find(c.asked), c.found) << c.asked << " among " << c.present.size();
        EXPECT_EQ(g.openInput(c.asked).readLine(), c.found);
    }
}

}  // namespace
}  // namespace rollday
