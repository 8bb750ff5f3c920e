#include "run/gamedir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <vector>

#include "fake_game.hpp"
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

// A match that cannot go (here a directory, refused with 75 as every open
// refuses one) stops none of the others; its failure comes after them.
TEST(GameDir, DeletesByNameOrPatternAndReports53WhenNothingMatches) {
    TempDir d;
    for (const char* n : {"PROBE1.dat", "probe22.DAT", "keep.dat", "x.olp", "PROBE99.DAT"})
        d.write(n, "");
    std::filesystem::create_directory(d / "PROBE5.DAT");
    GameDir g(d.path());
    EXPECT_EQ(errorOf([&] { g.remove("PROBE*.DAT"); }), 75);
    EXPECT_FALSE(d.has("PROBE1.dat"));
    EXPECT_FALSE(d.has("probe22.DAT"));
    EXPECT_FALSE(d.has("PROBE99.DAT"));
    EXPECT_TRUE(std::filesystem::is_directory(d / "PROBE5.DAT"));
    EXPECT_EQ(errorOf([&] { g.remove("probe5.dat"); }), 75);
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

// The fast layer writes a replacement into a file without a name, the plain
// layer into a named temporary file: either way the same outcome.
TEST(GameDir, ReplaceSwapsInTheNewFileUnderItsSpelling) {
    for (const FileLayer layer : {FileLayer::Fast, FileLayer::Plain}) {
        SCOPED_TRACE(layer == FileLayer::Fast ? "fast layer" : "plain layer");
        TempDir d;
        d.write("CoPilotX.dat", "999\r\n");
        GameDir g(d.path(), nullptr, layer);
        g.replaceLines("COPILOTX.DAT", {"100"});
        g.replace("oldnews.dat", std::string(100000, 'n'));  // beyond the buffer
        EXPECT_EQ(d.read("CoPilotX.dat"), "100\r\n");
        EXPECT_EQ(d.read("oldnews.dat"), std::string(100000, 'n'));
        EXPECT_FALSE(d.has("COPILOTX.DAT"));
        size_t entries = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(d.path())) ++entries;
        EXPECT_EQ(entries, 2U) << "no temporary file is left behind";
    }
}

TEST(GameDir, ReplaceThatFailsLeavesTheOldFileIntact) {
    for (const FileLayer layer : {FileLayer::Fast, FileLayer::Plain}) {
        SCOPED_TRACE(layer == FileLayer::Fast ? "fast layer" : "plain layer");
        TempDir d;
        const std::string old = "10000\r\n10\r\n60\r\n";
        d.write("colgone.dat", old);
        // A file-size limit makes the write fail as a full disk would.
        auto failingReplace = [&] {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit lim{8, 8};
            setrlimit(RLIMIT_FSIZE, &lim);
            GameDir g(d.path(), nullptr, layer);
            int n = errorOf([&] { g.replace("colgone.dat", std::string(4096, 'x')); });
            std::_Exit(n == 0 ? 99 : 0);
        };
        EXPECT_EXIT(failingReplace(), ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(d.read("colgone.dat"), old);
        size_t entries = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(d.path())) ++entries;
        EXPECT_EQ(entries, 1U);
    }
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

// A group of lines is one write and one step: a stop falls before it or
// after it, never inside.
TEST(GameDir, AStopNeverSplitsAGroupOfLines) {
    TempDir d;
    {
        ManualStop stop(1);  // the open passes, the group's write does not
        GameDir g(d.path(), &stop);
        EXPECT_THROW(NewsLog(g).append({"one", "two", "three"}), StopRequested);
        EXPECT_EQ(d.read("news.dat"), "");
    }
    {
        ManualStop stop(2);  // the open and the write pass, the close does not
        GameDir g(d.path(), &stop);
        EXPECT_THROW(NewsLog(g).append({"one", "two", "three"}), StopRequested);
        EXPECT_EQ(d.read("news.dat"), "one\r\ntwo\r\nthree\r\n");
    }
}

// A phase's held lines reach the file at its end, in order, and also at an
// early end that a pending stop brought about; a savepoint rollback forgets
// the held ones it covers.
TEST(GameDir, HeldNewsLinesGoOutAtTheEndOfTheirPhase) {
    TempDir d;
    ManualStop stop;
    GameDir g(d.path(), &stop);
    NewsLog news(g);
    news.append("before");
    news.hold();
    news.append(std::vector<std::string_view>{"one", "two"});
    news.append("three");
    EXPECT_EQ(d.read("news.dat"), test::crlf({"before"}));
    news.flush();
    EXPECT_EQ(d.read("news.dat"), test::crlf({"before", "one", "two", "three"}));
    news.append("after");  // no longer held
    EXPECT_EQ(d.read("news.dat"), test::crlf({"before", "one", "two", "three", "after"}));

    news.hold();
    news.append("kept");
    const std::uint64_t m = news.mark();
    news.append(std::vector<std::string_view>{"undone", "too"});
    news.dropSince(m);
    news.append("last");
    stop.request();
    EXPECT_THROW(news.append("refused"), StopRequested);
    news.flushAtEnd();
    EXPECT_EQ(d.read("news.dat"),
              test::crlf({"before", "one", "two", "three", "after", "kept", "last"}));

    // However much a phase writes, what is held stays small.
    TempDir big;
    GameDir bg(big.path());
    NewsLog many(bg);
    many.hold();
    const std::string line(78, 'x');
    for (int i = 0; i < 2000; ++i) many.append(line);
    EXPECT_GT(big.read("news.dat").size(), std::size_t{64} << 10);
    many.flush();
    EXPECT_EQ(big.read("news.dat").size(), std::size_t{2000 * 80});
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

// The permission bits a replaced file keeps: read and write only, taken
// from the entry itself; a link's target gives nothing.
TEST(GameDir, ReplaceKeepsOnlyTheReadAndWriteBitsOfTheFileItReplaces) {
    const mode_t old = ::umask(022);
    const std::pair<mode_t, mode_t> cases[] = {
        {04755, 0644}, {02775, 0664}, {01777, 0666}, {0660, 0660}, {0600, 0600}, {0711, 0600},
    };
    for (const auto& [planted, kept] : cases) {
        TempDir d;
        d.write("oldnews.dat", "planted");
        ASSERT_EQ(::chmod((d / "oldnews.dat").c_str(), planted), 0);
        GameDir(d.path()).replaceLines("oldnews.dat", {"news"});
        struct stat st {};
        ASSERT_EQ(::lstat((d / "oldnews.dat").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, kept) << std::oct << planted;
    }
    {
        TempDir outside;
        outside.write("setid", "x");
        ASSERT_EQ(::chmod((outside / "setid").c_str(), 04755), 0);
        TempDir d;
        std::filesystem::create_symlink(outside / "setid", d / "oldnews.dat");
        GameDir(d.path()).replaceLines("oldnews.dat", {"news"});
        struct stat st {};
        ASSERT_EQ(::lstat((d / "oldnews.dat").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0644U) << "the usual mode, not the link target's";
        EXPECT_EQ(outside.read("setid"), "x");
    }
    ::umask(old);
}

// A file that already holds the new content, as a replacement would leave
// it (a regular file of the run's own, one name, read and write bits only),
// is left as it is; any other is replaced.
TEST(GameDir, AReplacementTheFileAlreadyHoldsLeavesItAsItIs) {
    const mode_t old = ::umask(022);
    struct Row {
        const char* what;
        std::string before;
        mode_t mode;
        bool secondName;
        bool link;
        bool kept;
    };
    const std::string same = "10000\r\n10\r\n60\r\n";
    const Row rows[] = {
        {"the same bytes", same, 0644, false, false, true},
        {"the same bytes, mode 0600", same, 0600, false, false, true},
        {"other bytes of the same length", "10000\r\n10\r\n61\r\n", 0644, false, false, false},
        {"the same bytes and more", same + "\r\n", 0644, false, false, false},
        {"the same bytes, set-id", same, 04644, false, false, false},
        {"the same bytes, executable", same, 0755, false, false, false},
        {"the same bytes under a second name", same, 0644, true, false, false},
        {"the same bytes through a link", same, 0644, false, true, false},
    };
    for (const Row& r : rows) {
        TempDir d;
        const std::string file = r.link ? "target.dat" : "colgone.dat";
        d.write(file, r.before);
        ASSERT_EQ(::chmod((d / file).c_str(), r.mode), 0);
        if (r.secondName) std::filesystem::create_hard_link(d / file, d / "other.dat");
        if (r.link) std::filesystem::create_symlink(file, d / "colgone.dat");
        struct stat was {};
        ASSERT_EQ(::lstat((d / "colgone.dat").c_str(), &was), 0);
        GameDir(d.path()).replaceLines("colgone.dat", {"10000", "10", "60"});
        struct stat now {};
        ASSERT_EQ(::lstat((d / "colgone.dat").c_str(), &now), 0);
        EXPECT_EQ(d.read("colgone.dat"), same) << r.what;
        EXPECT_EQ(now.st_ino == was.st_ino, r.kept) << r.what;
        EXPECT_TRUE(S_ISREG(now.st_mode)) << r.what;
        EXPECT_EQ(now.st_mode & 07777, r.kept ? r.mode : (r.mode & 0666)) << r.what;
        if (r.secondName) {
            EXPECT_EQ(d.read("other.dat"), same) << r.what;
        }
        size_t entries = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(d.path())) ++entries;
        EXPECT_EQ(entries, 1U + (r.secondName || r.link ? 1U : 0U)) << r.what;
    }
    ::umask(old);
}

// A missing file is created without following a link: a dangling link in
// its place is refused with 75 and its target is not made.
TEST(GameDir, ADanglingLinkIsRefusedAndItsTargetNeverMade) {
    TempDir outside;
    TempDir d;
    for (const char* n : {"news.dat", "sat.dat", "rollday.lock", "GRID.DAT"})
        std::filesystem::create_symlink(outside / n, d / n);
    GameDir g(d.path());
    EXPECT_EQ(errorOf([&] { NewsLog(g).append("x"); }), 75);
    EXPECT_EQ(errorOf([&] { g.openRecord("sat.dat", 64); }), 75);
    EXPECT_EQ(errorOf([&] { g.tryLockExclusive("rollday.lock"); }), 75);
    EXPECT_EQ(errorOf([&] { g.openInput("GRID.DAT"); }), 75);
    EXPECT_EQ(errorOf([&] { g.takeText("news.dat", true); }), 75);
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
}

// A link is followed to a file of the game directory itself, or to a file
// of the directory's owner through a link of that owner; to nothing else.
TEST(GameDir, ALinkLeadsOnlyIntoTheDirectoryOrBetweenItsOwnersFiles) {
    TempDir d;
    d.write("NEWS.TXT", "old\r\n");
    std::filesystem::create_symlink("NEWS.TXT", d / "news.dat");
    GameDir g(d.path());
    NewsLog(g).append("new");
    EXPECT_EQ(d.read("NEWS.TXT"), "old\r\nnew\r\n");

    // A file of another account outside the directory: /etc/passwd (root's)
    // for an ordinary user; as root, the directory is given to nobody.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(d.path().c_str(), 65534, 65534), 0);
    }
    std::filesystem::create_symlink("/etc/passwd", d / "GRID.DAT");
    EXPECT_EQ(errorOf([&] { g.openInput("GRID.DAT"); }), 75);
    // Inside the directory the owner does not matter.
    EXPECT_EQ(g.openInput("news.dat").readLine(), "old");
}

// A directory under a game file's name is refused like any other
// non-file: no file is made beside it, and a read does not pass it by.
TEST(GameDir, ADirectoryUnderAFilesNameIsRefused) {
    TempDir d;
    for (const char* n : {"player.dat", "GRID.DAT", "newsdate.dat", "news.dat", "oldnews.dat"})
        std::filesystem::create_directory(d / n);
    GameDir g(d.path());
    EXPECT_EQ(errorOf([&] { g.openRecord("PLAYER.DAT", 430); }), 75);
    EXPECT_EQ(errorOf([&] { g.openInput("grid.dat"); }), 75);
    EXPECT_EQ(errorOf([&] { g.openInput("newsdate.dat"); }), 75);
    EXPECT_EQ(errorOf([&] { NewsLog(g).append("x"); }), 75);
    EXPECT_EQ(errorOf([&] { g.takeText("news.dat", false); }), 75);
    EXPECT_EQ(errorOf([&] { g.replaceLines("oldnews.dat", {"x"}); }), 75);
    EXPECT_EQ(errorOf([&] { g.remove("player.dat"); }), 75);
    std::size_t entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(d.path())) ++entries;
    EXPECT_EQ(entries, 5U) << "no file beside the directories, no temporary file left";
}

// Names come from one listing, kept in step with the run's own changes; a
// file another program creates is found at once (a name looked up in vain
// reads the directory again), and one it deletes or renames is seen once
// the directory's mtime has moved on (the pause steps past its granularity).
TEST(GameDir, TheListingFollowsTheRunsAndOtherProgramsChanges) {
    TempDir d;
    d.write("a.dat", "");
    GameDir g(d.path());
    EXPECT_EQ(g.find("A.DAT"), "a.dat");
    d.write("B.dat", "");
    EXPECT_EQ(g.find("b.dat"), "B.dat");

    g.openAppend("new.dat").writeLine("x");
    g.replaceLines("Rep.dat", {"x"});
    EXPECT_EQ(g.find("NEW.DAT"), "new.dat");
    EXPECT_EQ(g.find("rep.dat"), "Rep.dat");
    g.remove("New.Dat");
    EXPECT_EQ(g.find("new.dat"), "");
    g.remove("*.DAT");
    EXPECT_EQ(g.find("a.dat"), "");
    EXPECT_EQ(g.find("rep.dat"), "");

    d.write("c.dat", "");
    EXPECT_EQ(g.find("C.DAT"), "c.dat");
    ::usleep(50 * 1000);
    std::filesystem::rename(d / "c.dat", d / "C.Dat");
    EXPECT_EQ(g.find("c.dat"), "C.Dat");
}

// The take-back removes only the writer's own bytes, and only while they
// are still the file's tail: a line the game appended in between stays.
TEST(GameDir, TakeBackKeepsAnotherProcesssLine) {
    TempDir d;
    d.write("news.dat", "old\r\n");
    GameDir g(d.path());
    TextWriter w = g.openAppend("news.dat");
    w.writeLine("one");
    const std::uint64_t mark = w.written();
    {
        const int game = ::open((d / "news.dat").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(game, 0);
        ASSERT_EQ(::write(game, "game\r\n", 6), 6);
        ::close(game);
    }
    w.writeLine("two");
    EXPECT_FALSE(w.takeBack(0)) << "the game's line stands between";
    EXPECT_EQ(d.read("news.dat"), "old\r\none\r\ngame\r\ntwo\r\n");
    EXPECT_TRUE(w.takeBack(mark));
    EXPECT_EQ(d.read("news.dat"), "old\r\none\r\ngame\r\n");

    // A short write (the disk full) leaves the game's earlier line whole.
    inChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{40, 40};
        setrlimit(RLIMIT_FSIZE, &lim);
        GameDir g2(d.path());
        return errorOf([&] {
                   NewsLog(g2).append(
                       std::vector<std::string_view>{"a line far too long", "for the limit"});
               }) == 61
                   ? 0
                   : 1;
    });
    EXPECT_EQ(d.read("news.dat"), "old\r\none\r\ngame\r\n");
}

// A file taken over keeps its inode; bytes appended after the part taken
// follow the new head, and a descriptor the game holds open writes into
// the same file.
TEST(GameDir, TakenTextIsResetInPlaceAndKeepsLateBytes) {
    TempDir d;
    d.write("COPILOT.DAT", "NEW,1,1,5\r\n\x1a");
    struct stat before {};
    ASSERT_EQ(::stat((d / "COPILOT.DAT").c_str(), &before), 0);
    const int game = ::open((d / "COPILOT.DAT").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(game, 0);
    GameDir g(d.path());
    {
        TakenText t = g.takeText("copilot.dat", true);
        const std::uint64_t end = t.append("END\r\n");
        ASSERT_EQ(::write(game, "NEW,2,1,6\r\n", 11), 11);  // a game that takes no lock
        TextReader in = t.reader(end);
        EXPECT_EQ(in.readLine(), "NEW,1,1,5");
        EXPECT_EQ(in.readLine(), "END");
        EXPECT_TRUE(in.eof());
        t.reset("START\r\n", end);
    }
    ASSERT_EQ(::write(game, "NEW,3,1,7\r\n", 11), 11);
    ::close(game);
    EXPECT_EQ(d.read("COPILOT.DAT"), "START\r\nNEW,2,1,6\r\nNEW,3,1,7\r\n");
    struct stat after {};
    ASSERT_EQ(::stat((d / "COPILOT.DAT").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(errorOf([&] { g.takeText("news.dat", false); }), 53);
    EXPECT_FALSE(d.has("news.dat"));
}

// What is kept aside reads as the text did before the reset, from a copy
// that leaves no entry in the directory.
TEST(GameDir, TextKeptAsideOutlivesTheResetAndLeavesNothingBehind) {
    TempDir d;
    std::string orders;
    for (int i = 0; i < 20000; ++i) orders += "NEW,7,1," + std::to_string(i % 9999 + 1) + "\r\n";
    d.write("COPILOT.DAT", orders);
    GameDir g(d.path());
    TakenText t = g.takeText("COPILOT.DAT", true);
    const std::uint64_t end = t.append("END\r\n");
    TextReader in = g.keepAside(t, end);
    t.reset("START\r\n", end);
    EXPECT_EQ(d.read("COPILOT.DAT"), "START\r\n");
    std::string again;
    while (!in.eof()) again += in.readLine() + "\r\n";
    EXPECT_EQ(again, orders + "END\r\n");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d.path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"COPILOT.DAT"});
}

// The take-over waits for a game that holds the lock while it appends,
// and its line arrives.
TEST(GameDir, TakenTextWaitsForTheGamesLock) {
    TempDir d;
    d.write("news.dat", "old\r\n");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t game = ::fork();
    ASSERT_GE(game, 0);
    if (game == 0) {
        const int fd = ::open((d / "news.dat").c_str(), O_WRONLY | O_APPEND);
        ::flock(fd, LOCK_EX);
        ::write(ready[1], "x", 1);
        ::usleep(200 * 1000);
        ::write(fd, "late\r\n", 6);
        std::_Exit(0);  // the lock goes with the process
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    GameDir g(d.path());
    TakenText t = g.takeText("news.dat", false);
    char buf[64];
    const std::size_t got = t.readAt(0, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, got), "old\r\nlate\r\n");
    int status = 0;
    ::waitpid(game, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

// The co-pilots' take-over, night after night, while a game appends orders
// under its lock: every order is read once, before the run's "END" or
// behind a later "START", in its order.
TEST(GameDir, OrdersTheGameAppendsDuringTheReadAllArrive) {
    TempDir d;
    constexpr int kOrders = 400;
    GameDir g(d.path());
    std::vector<std::string> arrived;
    auto night = [&] {
        TakenText t = g.takeText("COPILOT.DAT", true);
        const std::uint64_t end = t.append("END\r\n");
        TextReader in = t.reader(end);
        while (!in.eof()) {
            const std::string l = in.readLine();
            if (l != "START" && l != "END") arrived.push_back(l);
        }
        t.reset("START\r\n", end);
    };
    {
        test::FakeGame game(d / "COPILOT.DAT", "NEW,", kOrders, 200);
        while (game.running()) night();
        EXPECT_EQ(game.wait(), 0);
    }
    night();
    std::vector<std::string> sent;
    for (int i = 0; i < kOrders; ++i) sent.push_back("NEW," + std::to_string(i));
    EXPECT_EQ(arrived, sent);
}

}  // namespace
}  // namespace rollday
