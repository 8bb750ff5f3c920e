// The undo journal: every kind of change a night makes is taken back byte
// for byte, by the run on an early end and by the next start after a kill.
#include "run/journal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "phases/probes/world_fixture.hpp"
#include "phases/war/war.hpp"
#include "records/colonisation.hpp"
#include "records/sector.hpp"
#include "run/driver.hpp"
#include "run_fixtures.hpp"
#include "small_disk.hpp"
#include "tools/newgame.hpp"
#include "tools/snapshot.hpp"

extern char** environ;

namespace rollday {
namespace {

using test::crlf;
using test::filesOf;
using test::TempDir;
using test::TestRun;
namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Files withoutLock(Files f) {
    f.erase("rollday.lock");
    return f;
}

std::vector<std::uint8_t> bytes(std::size_t n, char c) {
    return std::vector<std::uint8_t>(n, static_cast<std::uint8_t>(c));
}

using test::SmallDisk;

// The game files a night of every kind of change meets.
void smallGame(const TempDir& d) {
    d.write("rec.dat", std::string(40, 'a'));  // four records of 10
    d.write("news.dat", crlf({"old news"}) + "\x1a\x1a");
    d.write("keep.dat", crlf({"to be replaced"}));
    d.write("gone.dat", crlf({"to be deleted"}));
    d.write("emptied.dat", crlf({"to be emptied", "whole"}));
    d.write("TIME3.DAT", "x");
}

// Every kind of change, some of them twice.
void everyChange(GameDir& dir) {
    {
        RecordFile f = dir.openRecord("rec.dat", 10);
        f.write(2, bytes(10, 'b'));
        f.write(2, bytes(10, 'c'));  // the old bytes are kept once, the first
        f.write(6, bytes(10, 'd'));  // beyond the end
        RecordFile g = dir.openRecord("new.dat", 10);
        g.write(1, bytes(10, 'e'));
    }
    {
        TextWriter w = dir.openAppend("news.dat");
        w.writeLine("tonight's news");
    }
    dir.replaceLines("keep.dat", {"replaced"});
    dir.replaceLines("keep.dat", {"replaced again"});
    dir.replaceLines("fresh.dat", {"made tonight"});
    dir.remove("gone.dat");
    dir.remove("TIME*.DAT");
    {
        TextWriter w = dir.openOutput("emptied.dat");
        w.writeLine("short");
    }
    {
        TextWriter w = dir.openAppend("gone.dat");  // the same name again
        w.writeLine("new content");
    }
}

TEST(Journal, RollbackPutsBackEveryKindOfChangeByteForByte) {
    TestRun t;
    smallGame(t.tmp);
    const Files before = filesOf(t.tmp.path());
    {
        Journal j(t.tmp.path(), "12-22-2026", "04:05:06");
        t.dir.journalTo(&j);
        everyChange(t.dir);
        t.dir.journalTo(nullptr);
    }
    ASSERT_NE(filesOf(t.tmp.path()), before);
    EXPECT_TRUE(t.tmp.has("rollday.journal"));

    const RollbackReport r = rollback(t.tmp.path());

    EXPECT_TRUE(r.found);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.date, "12-22-2026");
    EXPECT_EQ(r.time, "04:05:06");
    EXPECT_EQ(filesOf(t.tmp.path()), before) << "no journal and nothing kept beside it";
    for (const char* name : {"rec.dat", "new.dat", "news.dat", "keep.dat", "fresh.dat", "gone.dat",
                             "TIME3.DAT", "emptied.dat"})
        EXPECT_NE(std::find(r.restored.begin(), r.restored.end(), name), r.restored.end()) << name;

    const RollbackReport again = rollback(t.tmp.path());
    EXPECT_FALSE(again.found);
    EXPECT_EQ(filesOf(t.tmp.path()), before);
}

TEST(Journal, ACommittedNightKeepsItsChangesAndLeavesNothingBehind) {
    TestRun t;
    smallGame(t.tmp);
    TestRun plain;
    smallGame(plain.tmp);
    {
        Journal j(t.tmp.path(), "12-22-2026", "04:05:06");
        t.dir.journalTo(&j);
        everyChange(t.dir);
        t.dir.journalTo(nullptr);
        j.commit();
    }
    everyChange(plain.dir);
    EXPECT_EQ(filesOf(t.tmp.path()), filesOf(plain.tmp.path()))
        << "the journal changes nothing in what the files receive";
}

// A night killed at any write: the journal then ends in a whole entry whose
// change may not have happened, or inside an entry whose change did not.
TEST(Journal, AJournalCutAnywhereUndoesWhatHappened) {
    TestRun t;
    smallGame(t.tmp);
    const Files before = filesOf(t.tmp.path());
    std::uintmax_t whole = 0;
    {
        Journal j(t.tmp.path(), "12-22-2026", "04:05:06");
        t.dir.journalTo(&j);
        everyChange(t.dir);
        whole = fs::file_size(t.tmp / "rollday.journal");
        // The next change's entry, cut inside it; the change itself never came.
        RecordFile f = t.dir.openRecord("rec.dat", 10);
        EXPECT_THROW(j.beforeRecordWrite("rec.dat", Fd(), 0, 10), FileError)
            << "an entry that cannot be made stops the change";
    }
    EXPECT_EQ(fs::file_size(t.tmp / "rollday.journal"), whole);
    {
        std::ofstream torn(t.tmp / "rollday.journal", std::ios::binary | std::ios::app);
        torn << std::string("\x30\x00\x00\x00\x12\x34", 6);
    }
    EXPECT_TRUE(rollback(t.tmp.path()).complete);
    EXPECT_EQ(filesOf(t.tmp.path()), before);
}

// Another process may cut a file during the night; a rollback then puts
// back nothing past what the file still holds, so it leaves no hole.
TEST(Journal, AFileCutShortMeanwhileGetsNoTailBackAcrossAHole) {
    TestRun t;
    smallGame(t.tmp);
    {
        Journal j(t.tmp.path(), "12-22-2026", "04:05:06");
        t.dir.journalTo(&j);
        {
            TextWriter w = t.dir.openAppend("news.dat");  // the Ctrl-Z end goes first
            w.writeLine("tonight's news");
        }
        t.dir.journalTo(nullptr);
    }
    fs::resize_file(t.tmp / "news.dat", 4);

    EXPECT_TRUE(rollback(t.tmp.path()).complete);
    EXPECT_EQ(t.tmp.read("news.dat"), "old ");
}

// Writes that change different bytes of one record, before and after a
// savepoint: the journal keeps only bytes that change, and every undo still
// ends with the record as it was at its point.
TEST(Journal, WritesToPartsOfARecordAreUndoneToTheByte) {
    TestRun t;
    t.tmp.write("rec.dat", "0123456789abcdefghij");  // two records of 10
    auto put = [&](RecordFile& f, long n, std::string_view text) {
        f.write(n, std::vector<std::uint8_t>(text.begin(), text.end()));
    };
    {
        Journal j(t.tmp.path(), "12-22-2026", "04:05:06");
        t.dir.journalTo(&j);
        RecordFile f = t.dir.openRecord("rec.dat", 10);
        put(f, 1, "01x3456789");  // one byte
        put(f, 1, "01y34567zz");  // that byte again, and two further on
        put(f, 1, "q1y34567zz");  // one before them all
        {
            JournalSavepoint sp(t.dir);
            put(f, 1, "q1y3KK67zz");  // inside the bytes kept before the mark
            put(f, 2, "abcdefghiX");
            put(f, 3, "appended..");
            sp.rollback();
        }
        EXPECT_EQ(t.tmp.read("rec.dat"), "q1y34567zzabcdefghij") << "as at the savepoint";
        put(f, 2, "Xbcdefghij");
        put(f, 1, "q1y3456Mzz");
        {
            JournalSavepoint kept(t.dir);  // let go: what came after it stands
            put(f, 2, "XbcdefghiY");
        }
        put(f, 2, "XbcdeQghiY");        // between the bytes kept before and after the mark
        put(f, 3000000, "far away..");  // a sparse file of 30 MB, for the record
        put(f, 3000000, "far off...");
        t.dir.journalTo(nullptr);
    }
    EXPECT_TRUE(rollback(t.tmp.path()).complete);
    EXPECT_EQ(t.tmp.read("rec.dat"), "0123456789abcdefghij");
}

// The old bytes kept run from the first byte a write changes to its last,
// wherever those lie among the record's blocks of 32, words of eight and its
// tail.
TEST(Journal, EveryByteAWriteChangesComesBack) {
    TestRun t;
    constexpr std::size_t kSize = 77;
    std::string old(kSize, '\0');
    for (std::size_t i = 0; i < kSize; ++i) old[i] = static_cast<char>('!' + i);
    const std::size_t at[] = {0,  1,  6,  7,  8,  9,  15, 16, 17, 23, 24, 28, 29, 30, 31,
                              32, 33, 35, 36, 39, 40, 44, 45, 63, 64, 65, 68, 69, 75, 76};
    for (std::size_t first : at)
        for (std::size_t last : at) {
            if (last < first) continue;
            t.tmp.write("rec.dat", old + old);
            {
                Journal j(t.tmp.path(), "12-22-2026", "04:05:06");
                t.dir.journalTo(&j);
                RecordFile f = t.dir.openRecord("rec.dat", kSize);
                std::vector<std::uint8_t> rec(old.begin(), old.end());
                rec[first] = rec[last] = '*';
                f.write(2, rec);
                t.dir.journalTo(nullptr);
            }
            ASSERT_TRUE(rollback(t.tmp.path()).complete);
            ASSERT_EQ(t.tmp.read("rec.dat"), old + old) << first << ".." << last;
        }
}

// The journal takes its space ahead of the entries by writing it: on a disk
// that fills meanwhile, the entry that finds no room is error 61 before the
// change it would cover, never a fault at a store into the journal, and the
// entries before it still undo every record written.
TEST(Journal, AFullDiskStopsTheWriteWhoseEntryFindsNoRoom) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const SmallDisk mnt("size=4m");
    if (!mnt.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const fs::path game = mnt / "game";
    fs::create_directory(game);
    constexpr std::size_t kSize = 4000;
    constexpr long kRecords = 400;  // 1.6 MB, more than the room left
    std::string old;
    for (long n = 0; n < kRecords; ++n) old += std::string(kSize, static_cast<char>('A' + n % 26));
    std::ofstream(game / "rec.dat", std::ios::binary) << old;
    // About 300 KB left: the journal's steps ahead outgrow it before the
    // records run out, and then the single step an entry needs.
    mnt.fillLeaving(300'000);
    GameDir dir(game);
    long written = 0;
    int error = 0;
    {
        Journal j(game, "12-22-2026", "04:05:06");
        dir.journalTo(&j);
        RecordFile f = dir.openRecord("rec.dat", kSize);
        try {
            for (long n = 1; n <= kRecords; ++n) {
                f.write(n, bytes(kSize, '*'));
                written = n;
            }
        } catch (const FileError& e) {
            error = e.number();
        }
        dir.journalTo(nullptr);
    }
    EXPECT_EQ(error, err::kDiskFull);
    ASSERT_GT(written, 10);
    ASSERT_LT(written, kRecords);
    // The record whose entry found no room, and every one after it, are as
    // they were.
    const auto from = static_cast<std::size_t>(written) * kSize;
    EXPECT_EQ(readText(game / "rec.dat").substr(from), old.substr(from));
    mnt.unfill();
    EXPECT_TRUE(rollback(game).complete);
    EXPECT_EQ(readText(game / "rec.dat"), old);
}

// An entry too large for the journal's window goes in by a write of its own,
// past the blocks reserved so far; the blocks taken after it must not be
// laid over it.
TEST(Journal, AnEntryLargerThanTheWindowSurvivesTheBlocksReservedAfterIt) {
    TestRun t;
    constexpr std::size_t kLarge = 700'000;
    t.tmp.write("big.dat", std::string(2 * kLarge, 'a'));
    t.tmp.write("rec.dat", std::string(10 * 4000, 'r'));
    const Files before = filesOf(t.tmp.path());
    {
        Journal j(t.tmp.path(), "12-22-2026", "04:05:06");
        t.dir.journalTo(&j);
        RecordFile small = t.dir.openRecord("rec.dat", 10);
        RecordFile big = t.dir.openRecord("big.dat", kLarge);
        small.write(1, bytes(10, 's'));
        std::vector<std::uint8_t> record = bytes(kLarge, 'a');
        record.front() = record.back() = 'B';  // every byte between is kept
        big.write(2, record);
        // Enough small entries to take blocks beyond the large one.
        for (long n = 2; n <= 4000; ++n) small.write(n, bytes(10, 's'));
        t.dir.journalTo(nullptr);
    }
    const RollbackReport r = rollback(t.tmp.path());
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(filesOf(t.tmp.path()), before);
}

TEST(Journal, ASavepointUndoesWhatCameAfterItAndTheNightGoesOn) {
    TestRun t;
    smallGame(t.tmp);
    const Files before = filesOf(t.tmp.path());
    Journal j(t.tmp.path(), "12-22-2026", "04:05:06");
    t.dir.journalTo(&j);
    {
        RecordFile f = t.dir.openRecord("rec.dat", 10);
        f.write(1, bytes(10, 'b'));
    }
    auto gameFiles = [&t] {
        Files f = filesOf(t.tmp.path());
        f.erase("rollday.journal");
        return f;
    };
    const Files atMark = gameFiles();
    {
        JournalSavepoint sp(t.dir);
        everyChange(t.dir);
        // Enough old bytes that the journal runs past its first window.
        RecordFile big = t.dir.openRecord("rec.dat", 10);
        for (long n = 1; n <= 60000; ++n) big.write(n, bytes(10, 'w'));
        sp.rollback();
    }
    EXPECT_EQ(gameFiles(), atMark);
    // The records undone are journaled anew when written again.
    everyChange(t.dir);
    t.dir.journalTo(nullptr);
    j.close();
    EXPECT_TRUE(rollback(t.tmp.path()).complete);
    EXPECT_EQ(filesOf(t.tmp.path()), before);
}

// ---- through the driver --------------------------------------------------------

// Start-up and a phase that changes a record, the news and a whole file,
// then ends as `end` says.
RunPlan changingPlan(std::function<void(RunContext&)> end) {
    RunPlan plan;
    plan.phases.push_back({step::kSatelliteUpkeep, "changes", 0, [end](RunContext& c) {
                               RecordFile f = c.dir.openRecord("rec.dat", 10);
                               f.write(1, bytes(10, 'z'));
                               c.news.append("a line of tonight");
                               c.dir.replaceLines("keep.dat", {"new"});
                               end(c);
                           }});
    plan.phases.push_back({step::kCompletion, "completion lines", 2, completionLines});
    return plan;
}

TEST(JournalDriver, EveryEarlyEndLeavesEveryFileAsBeforeAndNoJournal) {
    struct Case {
        std::string name;
        std::function<void(RunContext&)> end;
        std::string usual;  // the end's own line
    };
    const std::vector<Case> cases = {
        {"disk full", [](RunContext&) { throw FileError(err::kDiskFull, "rec.dat"); },
         "Unanticipated ERROR  61 has occurred, Please notify SysOp"},
        {"held file", [](RunContext&) { throw FileError(err::kPermissionDenied, "MESSAGE.DAT"); },
         "Unanticipated ERROR  70 has occurred, Please notify SysOp"},
        {"stop", [](RunContext&) { throw StopRequested{}; }, std::string(text::kEscape)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRun t;
        smallGame(t.tmp);
        const Files before = filesOf(t.tmp.path());
        EXPECT_EQ(runMain(t.ctx, changingPlan(c.end)), 0);
        EXPECT_EQ(withoutLock(filesOf(t.tmp.path())), before);
        ASSERT_GE(t.console.lines.size(), 2u);
        EXPECT_EQ(t.console.lines[t.console.lines.size() - 2], c.usual);
        EXPECT_EQ(t.console.lines.back(), text::kNightUndone);
        EXPECT_EQ(t.dir.journal(), nullptr);
    }
}

TEST(JournalDriver, ANightThatEndsRemovesItsJournalAndKeepsItsChanges) {
    TestRun t;
    smallGame(t.tmp);
    EXPECT_EQ(runMain(t.ctx, changingPlan([](RunContext&) {})), 0);
    EXPECT_FALSE(t.tmp.has("rollday.journal"));
    EXPECT_EQ(t.tmp.read("rec.dat").substr(0, 10), std::string(10, 'z'));
    EXPECT_EQ(t.tmp.read("keep.dat"), crlf({"new"}));
    EXPECT_EQ(t.console.lines.back(), text::kCompleted);
}

TEST(JournalDriver, TheNextStartUndoesANightCutOffFirst) {
    TestRun t;
    smallGame(t.tmp);
    const Files before = filesOf(t.tmp.path());
    {
        // A night killed after these changes: its journal stays.
        Journal j(t.tmp.path(), "12-21-2026", "03:00:00");
        t.dir.journalTo(&j);
        everyChange(t.dir);
        t.dir.journalTo(nullptr);
    }
    std::vector<Files> seen;
    RunPlan plan;
    plan.phases.push_back({step::kSatelliteUpkeep, "looks", 0,
                           [&](RunContext& c) { seen.push_back(filesOf(c.dir.root())); }});
    EXPECT_EQ(runMain(t.ctx, plan), 0);

    ASSERT_EQ(seen.size(), 1u);
    Files atNight = withoutLock(seen[0]);
    ASSERT_TRUE(atNight.contains("rollday.journal")) << "tonight's own journal";
    atNight.erase("rollday.journal");
    // The start-up of tonight has run by then (TIME*.DAT, colgone, news).
    for (const char* n : {"rec.dat", "keep.dat", "gone.dat", "emptied.dat"})
        EXPECT_EQ(atNight[n], before.at(n)) << n;
    EXPECT_FALSE(atNight.contains("new.dat"));
    EXPECT_FALSE(atNight.contains("fresh.dat"));
    EXPECT_EQ(t.console.lines.front(),
              std::string(text::kCutOffUndone) +
                  "the night of 12-21-2026 03:00:00, every file is as before it.");
    ASSERT_FALSE(t.diag.lines().empty());
    EXPECT_NE(t.diag.lines()[0].find("undid the night of 12-21-2026 03:00:00"), std::string::npos)
        << t.diag.lines()[0];
}

// ---- the real night ---------------------------------------------------------------

struct RealGame {
    TestRun t;
    RealGame() {
        std::ostringstream out, err;
        tools::NewGameOptions o;
        o.seed = 5;
        o.today = {2026, 12, 20};
        EXPECT_EQ(tools::runNew(t.tmp.path(), o, out, err), 0) << err.str();
    }
};

TEST(JournalNight, AHeldMessageFileEndsTheNightWithEveryFileAsBefore) {
    RealGame g;
    const Files before = filesOf(g.t.tmp.path());
    const int held = ::open((g.t.tmp / "MESSAGE.DAT").c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    runMain(g.t.ctx, dailyPlan());
    ::close(held);
    EXPECT_NE(std::find(g.t.console.lines.begin(), g.t.console.lines.end(),
                        "Unanticipated ERROR  70 has occurred, Please notify SysOp"),
              g.t.console.lines.end());
    EXPECT_EQ(g.t.console.lines.back(), text::kNightUndone);
    EXPECT_EQ(withoutLock(filesOf(g.t.tmp.path())), before);
}

TEST(JournalNight, EscapeAtAnyStepLeavesEveryFileAsBefore) {
    // Stops after 1, 50, 400, ... checkpoints: in the start-up, the war, the phases.
    for (long after : {1L, 50L, 400L, 3000L, 20000L}) {
        SCOPED_TRACE(after);
        ManualStop stop(after);
        TestRun t(&stop);
        std::ostringstream out, err;
        tools::NewGameOptions o;
        o.seed = 6;
        o.today = {2026, 12, 20};
        ASSERT_EQ(tools::runNew(t.tmp.path(), o, out, err), 0);
        const Files before = filesOf(t.tmp.path());
        runMain(t.ctx, dailyPlan());
        if (t.console.lines.back() == text::kCompleted) continue;  // a night shorter than that
        EXPECT_EQ(t.console.lines[t.console.lines.size() - 2], text::kEscape);
        EXPECT_EQ(t.console.lines.back(), text::kNightUndone);
        EXPECT_EQ(withoutLock(filesOf(t.tmp.path())), before);
    }
}

TEST(JournalNight, AFailureInsideTheWarRoutineLeavesTheFleetsWhereTheyWere) {
    // A fleet taken from its parking sector destroys a colony; col.dat is a
    // directory, so marking the colony ship fails (75) after the fleet has
    // left its sector and the colony its sector code.
    auto prepare = [](TestRun& t) {
        world_test::World w{t};
        w.defaultCode = "AG0T00F";
        w.sector(100, "AG0T00F").setWarfleet(5000000);
        w.sector(200, "BG2T00FNN44A029B029");
        w.player(2, "Zorn").setColonies(5);
        w.save();
        fs::create_directory(t.tmp / kColShipFile);
        Colony c;
        c.setNumber(colony::countb, 3);
        t.tmp.write(kColonyFile, world_test::recordBytes(std::vector<Colony>{Colony{}, c}));
        t.tmp.write("war.dat", crlf({"1", "Home", "2", "Target", "2", " 0", "100"}));
    };
    {
        TestRun plain;
        prepare(plain);
        const std::string universe = plain.tmp.read(kUniverseFile);
        warRoutine(plain.ctx);
        ASSERT_NE(plain.tmp.read(kUniverseFile), universe)
            << "without the journal the fleet is gone for good"
            << (plain.diag.lines().empty() ? "" : plain.diag.lines()[0]);
    }
    TestRun t;
    prepare(t);
    const Files before = filesOf(t.tmp.path());
    Journal j(t.tmp.path(), "12-22-2026", "04:05:06");
    t.dir.journalTo(&j);
    // The news heading comes before the war, and the log stays open.
    t.news.append("heading");
    warRoutine(t.ctx);
    t.dir.journalTo(nullptr);
    j.close();

    Files after = filesOf(t.tmp.path());
    after.erase("rollday.journal");
    Files want = before;
    want["news.dat"] = crlf({"heading", "The Universe is at peace."});
    EXPECT_EQ(after, want);
    EXPECT_EQ(t.console.lines.back(), "The Universe is at peace.");
    ASSERT_FALSE(t.diag.lines().empty());
    EXPECT_NE(t.diag.lines().back().find("col.dat"), std::string::npos) << t.diag.lines().back();
    // The night's journal still undoes the whole night.
    EXPECT_TRUE(rollback(t.tmp.path()).complete);
    EXPECT_EQ(filesOf(t.tmp.path()), before);
}

// ---- the built program, stopped by a signal ------------------------------------------

pid_t startRollday(const fs::path& dir, const fs::path& out) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    char name[] = "rollday";
    char* argv[] = {name, nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, ROLLDAY_BIN, &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

TEST(JournalBinary, SigtermAtRandomMomentsLeavesEveryFileAsBefore) {
    TempDir work;
    std::ostringstream out, err;
    tools::NewGameOptions o;
    o.seed = 9;
    o.today = {2026, 12, 20};
    ASSERT_EQ(tools::runNew(work / "game", o, out, err), 0);
    int stopped = 0;
    for (int delayMs : {5, 20, 40, 60, 80, 100, 130, 160}) {
        SCOPED_TRACE(delayMs);
        const Files before = withoutLock(filesOf(work / "game"));
        const pid_t pid = startRollday(work / "game", work / "out.txt");
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFSIGNALED(status)) {
            // Stopped before it could set its handler: it had not begun.
            EXPECT_EQ(WTERMSIG(status), SIGTERM);
            EXPECT_EQ(withoutLock(filesOf(work / "game")), before);
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::string console = work.read("out.txt");
        EXPECT_FALSE(fs::exists(work / "game" / "rollday.journal"));
        if (console.find(std::string(text::kNightUndone)) == std::string::npos) continue;
        ++stopped;
        EXPECT_NE(console.find(std::string(text::kEscape)), std::string::npos);
        EXPECT_EQ(withoutLock(filesOf(work / "game")), before);
    }
    EXPECT_GT(stopped, 0);
}

// A full disk at any moment: a small file system filled but for `room` bytes.
TEST(JournalBinary, AFullDiskEndsTheNightWithEveryFileAsBefore) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const SmallDisk mnt("size=16m");
    if (!mnt.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const fs::path game = mnt / "game";
    std::ostringstream out, err;
    tools::NewGameOptions o;
    o.seed = 9;
    o.today = {2026, 12, 20};
    ASSERT_EQ(tools::runNew(game, o, out, err), 0);
    int full = 0;
    for (std::uintmax_t room : {0, 4096, 16384, 65536, 200000, 500000}) {
        SCOPED_TRACE(room);
        const Files before = withoutLock(filesOf(game));
        mnt.fillLeaving(room);
        const pid_t pid = startRollday(game, mnt / "out.txt");
        int status = 0;
        ::waitpid(pid, &status, 0);
        const std::string console = readText(mnt / "out.txt");
        mnt.unfill();
        fs::remove(mnt / "out.txt");
        if (console.find("Unanticipated ERROR  61") == std::string::npos) continue;
        ++full;
        // Either the night is undone, or it could not even begin its journal.
        EXPECT_TRUE(console.find(std::string(text::kNightUndone)) != std::string::npos ||
                    console.find(std::string(text::kBannerName)) == std::string::npos)
            << console;
        EXPECT_FALSE(fs::exists(game / "rollday.journal"));
        EXPECT_EQ(withoutLock(filesOf(game)), before);
    }
    EXPECT_GT(full, 0);
}

}  // namespace
}  // namespace rollday
