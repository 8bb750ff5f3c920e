// A whole file's replacement whose fsync is left to a thread beside the
// run: the old file stands until something needs the name, every need sees
// the new file, and a savepoint or a night undone drops what still waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "run/gamedir.hpp"
#include "run/journal.hpp"
#include "run/platform/platform.hpp"
#include "run_fixtures.hpp"

namespace rollday {
namespace {

using test::TestRun;

constexpr std::string_view kOld = "old\r\n";
constexpr std::string_view kNew = "new\r\n";

// Whether an fsync can be left to the thread beside the run here: without
// it every replacement is whole at once, as the tests of replace() show.
bool syncsBeside() {
    test::TempDir tmp;
    tmp.write("probe", "");
    Fd f = platform::open(tmp / "probe", platform::Open{}, "probe");
    platform::SyncQueue q;
    const std::uint64_t t = q.start(f);
    if (t != 0) q.wait(t, "probe");
    return t != 0;
}

// A night's directory: journaled, replacements left to wait.
struct Night {
    Night() : journal(t.tmp.path(), "12-22-2026", "04:05:06") {
        t.dir.journalTo(&journal);
        t.dir.deferSyncs(true);
    }
    ~Night() { t.dir.journalTo(nullptr); }
    TestRun t;
    Journal journal;
};

TEST(DeferredReplace, TheOldFileStandsUntilSomethingNeedsTheName) {
    if (!syncsBeside()) GTEST_SKIP() << "no asynchronous fsync here: nothing waits";
    constexpr std::string_view kGone = "";  // no prices.dat
    constexpr std::string_view kAgain = "again\r\n";
    struct Case {
        const char* what;
        std::function<void(GameDir&)> step;
        std::string_view after;    // prices.dat just after the step
        std::string_view settled;  // and once nothing waits
    };
    const Case cases[] = {
        {"reading it, in another case", [](GameDir& d) { (void)d.openInput("PRICES.DAT"); }, kNew,
         kNew},
        {"asking whether it exists", [](GameDir& d) { (void)d.exists("prices.dat"); }, kNew, kNew},
        {"appending to it", [](GameDir& d) { (void)d.openAppend("prices.dat"); }, kNew, kNew},
        {"a removal that matches it", [](GameDir& d) { d.remove("PRICES.*"); }, kGone, kGone},
        {"its records opened as spelled",
         [](GameDir& d) { (void)d.openRecord(AsSpelled{"prices.dat"}, 5); }, kNew, kNew},
        // The second replacement waits in its turn, behind the first.
        {"replacing it again", [&](GameDir& d) { d.replace("prices.dat", kAgain); }, kNew, kAgain},
        {"the night's end", [](GameDir& d) { d.syncEntries(); }, kNew, kNew},
        {"another file read", [](GameDir& d) { (void)d.openInput("other.dat"); }, kOld, kNew},
        {"a removal that matches another", [](GameDir& d) { d.remove("TIME*.DAT"); }, kOld, kNew},
        {"another file replaced", [](GameDir& d) { d.replace("other.dat", "x\r\n"); }, kOld, kNew},
    };
    auto prices = [kGone](const Night& n) {
        return n.t.tmp.has("prices.dat") ? n.t.tmp.read("prices.dat") : std::string(kGone);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Night n;
        n.t.tmp.write("prices.dat", kOld);
        n.t.tmp.write("other.dat", "other\r\n");
        n.t.tmp.write("TIME12.DAT", "Hi\r\n");
        n.t.dir.replaceLines("prices.dat", {"new"});
        EXPECT_EQ(prices(n), kOld) << "not renamed before it is needed";
        c.step(n.t.dir);
        EXPECT_EQ(prices(n), c.after);
        n.t.dir.settle();
        EXPECT_EQ(prices(n), c.settled);
    }
}

TEST(DeferredReplace, WhatTheRunReadsAfterIsTheNewFile) {
    if (!syncsBeside()) GTEST_SKIP() << "no asynchronous fsync here: nothing waits";
    Night n;
    n.t.tmp.write("prices.dat", kOld);
    n.t.dir.replaceLines("prices.dat", {"new"});
    n.t.dir.replaceLines("areas.dat", {"made"});  // no such file before
    EXPECT_FALSE(n.t.tmp.has("areas.dat"));
    EXPECT_EQ(n.t.dir.find("AREAS.DAT"), "areas.dat");
    TextReader in = n.t.dir.openInput("prices.dat");
    EXPECT_EQ(in.readLine(), "new");
    EXPECT_EQ(n.t.tmp.read("areas.dat"), "made\r\n");
}

// The journal hears of a replacement when it is made, in its place among
// the night's changes, so an undo puts the old file back whenever the
// rename came; a replacement still waiting when the night is undone never
// comes.
TEST(DeferredReplace, AnUndoneNightHasItsOldFilesWhenTheRenameCameOrNot) {
    if (!syncsBeside()) GTEST_SKIP() << "no asynchronous fsync here: nothing waits";
    for (bool renamed : {true, false}) {
        SCOPED_TRACE(renamed ? "renamed before the undo" : "still waiting at the undo");
        TestRun t;
        t.tmp.write("prices.dat", kOld);
        {
            Journal j(t.tmp.path(), "12-22-2026", "04:05:06");
            t.dir.journalTo(&j);
            t.dir.deferSyncs(true);
            t.dir.replaceLines("prices.dat", {"new"});
            t.dir.replaceLines("areas.dat", {"made"});
            if (renamed)
                t.dir.settle();
            else
                t.dir.dropPending();
            t.dir.journalTo(nullptr);
        }
        EXPECT_EQ(t.tmp.read("prices.dat"), renamed ? kNew : kOld);
        EXPECT_TRUE(rollback(t.tmp.path()).complete);
        EXPECT_EQ(t.tmp.read("prices.dat"), kOld);
        EXPECT_FALSE(t.tmp.has("areas.dat"));
        t.dir.settle();  // nothing left to come
        EXPECT_EQ(t.tmp.read("prices.dat"), kOld);
    }
}

TEST(DeferredReplace, ASavepointRolledBackDropsOnlyWhatCameAfterIt) {
    if (!syncsBeside()) GTEST_SKIP() << "no asynchronous fsync here: nothing waits";
    Night n;
    n.t.tmp.write("newsdate.dat", "1\r\n");
    n.t.tmp.write("war.dat", "war\r\n");
    n.t.dir.replaceLines("newsdate.dat", {"2"});
    {
        JournalSavepoint sp(n.t.dir);
        n.t.dir.replaceLines("war.dat", {"peace"});
        sp.rollback();
    }
    n.t.dir.settle();
    EXPECT_EQ(n.t.tmp.read("newsdate.dat"), "2\r\n") << "made before the savepoint: kept";
    EXPECT_EQ(n.t.tmp.read("war.dat"), "war\r\n") << "made inside it: gone with it";
    {
        JournalSavepoint kept(n.t.dir);  // let go: what came after it stands
        n.t.dir.replaceLines("war.dat", {"peace"});
    }
    n.t.dir.settle();
    EXPECT_EQ(n.t.tmp.read("war.dat"), "peace\r\n");
}

// Without a journal, or on the plain layer, a replacement is whole when
// replace() returns.
TEST(DeferredReplace, OnlyAJournaledFastNightWaits) {
    {
        TestRun t;
        t.tmp.write("prices.dat", kOld);
        t.dir.deferSyncs(true);
        t.dir.replaceLines("prices.dat", {"new"});
        EXPECT_EQ(t.tmp.read("prices.dat"), kNew);
    }
    {
        test::TempDir tmp;
        tmp.write("prices.dat", kOld);
        GameDir dir(tmp.path(), nullptr, FileLayer::Plain);
        Journal j(tmp.path(), "12-22-2026", "04:05:06");
        dir.journalTo(&j);
        dir.deferSyncs(true);
        dir.replaceLines("prices.dat", {"new"});
        EXPECT_EQ(tmp.read("prices.dat"), kNew);
        dir.journalTo(nullptr);
    }
}

// A sync that fails reaches the one who waits for it, with the file's name;
// the others are waited for in any order. Where no thread can be had,
// start() says so and there is nothing to wait for.
TEST(SyncQueue, AFailedSyncIsRaisedToItsWaiterAndTheOthersStillComplete) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);  // a pipe cannot be synced
    Fd reader(ends[0]), writer(ends[1]);
    test::TempDir tmp;
    tmp.write("a.dat", "a");
    tmp.write("b.dat", "b");
    Fd a = platform::open(tmp / "a.dat", platform::Open{}, "a.dat");
    Fd b = platform::open(tmp / "b.dat", platform::Open{}, "b.dat");
    platform::SyncQueue syncs;
    const std::uint64_t first = syncs.start(a);
    if (first == 0) GTEST_SKIP() << "no asynchronous fsync here";
    const std::uint64_t bad = syncs.start(writer);
    const std::uint64_t last = syncs.start(b);
    ASSERT_NE(bad, 0U);
    ASSERT_NE(last, 0U);
    syncs.wait(last, "b.dat");
    try {
        syncs.wait(bad, "pipe");
        ADD_FAILURE() << "no failure raised";
    } catch (const FileError& e) {
        EXPECT_EQ(e.file(), "pipe");
    }
    syncs.wait(first, "a.dat");
}

// A descriptor handed over is closed on the thread, in its turn: once a
// sync started after it is done, so is its close.
TEST(SyncQueue, ADescriptorHandedOverIsClosedInItsTurn) {
    test::TempDir tmp;
    tmp.write("a.dat", "a");
    tmp.write("b.dat", "b");
    Fd a = platform::open(tmp / "a.dat", platform::Open{}, "a.dat");
    Fd b = platform::open(tmp / "b.dat", platform::Open{}, "b.dat");
    const int handed = static_cast<int>(a.native());
    platform::SyncQueue syncs;
    const std::uint64_t before = syncs.start(b);
    if (before == 0) GTEST_SKIP() << "no asynchronous fsync here";
    syncs.closeLater(std::move(a));
    const std::uint64_t after = syncs.start(b);
    syncs.wait(before, "b.dat");
    syncs.wait(after, "b.dat");
    EXPECT_EQ(::fcntl(handed, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

// Pages readied on the thread for a view's stores: the file keeps its
// bytes and its size, a view asks for one readying at a time, and a view
// that goes while one is asked for (started or not) leaves the thread
// working: the next readying and the next sync still complete.
TEST(SyncQueue, PagesReadiedBesideTheRunKeepTheFileAndAViewGoesOnlyAfterThem) {
    test::TempDir tmp;
    const std::size_t page = platform::pageSize();
    const std::string content(8 * page, 'c');
    tmp.write("col.dat", content);
    platform::Open how;
    how.write = true;
    Fd f = platform::open(tmp / "col.dat", how, "col.dat");
    auto syncs = std::make_shared<platform::SyncQueue>();
    platform::Mapping m(f, 8 * page, true);
    if (!m || !m.prepareStoresLater(page, 4 * page, syncs))
        GTEST_SKIP() << "no readying beside the run here";
    EXPECT_EQ(m.preparingLater().at, page);
    EXPECT_EQ(m.preparingLater().n, 4 * page);
    EXPECT_FALSE(m.prepareStoresLater(6 * page, page, syncs)) << "one at a time";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!m.claimLater() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(m.preparingLater().n, 0U) << "claimed within the ten seconds";
    EXPECT_EQ(tmp.read("col.dat"), content);
    ASSERT_TRUE(m.store(2 * page, "zz", 2));
    EXPECT_EQ(tmp.read("col.dat"),
              std::string(2 * page, 'c') + "zz" + std::string(6 * page - 2, 'c'));
    // Views gone while their readyings are asked for, the later ones not
    // begun (dropped), and moved first (the request goes with the view).
    {
        std::vector<platform::Mapping> views;
        for (int i = 0; i < 8; ++i) {
            views.emplace_back(f, 8 * page, true);
            ASSERT_TRUE(views.back().prepareStoresLater(0, 8 * page, syncs));
        }
    }
    m = platform::Mapping();
    platform::Mapping again(f, 8 * page, true);
    ASSERT_TRUE(again.prepareStoresLater(0, page, syncs));
    while (!again.claimLater() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_EQ(again.preparingLater().n, 0U);
    const std::uint64_t t = syncs->start(f);
    ASSERT_NE(t, 0U);
    syncs->wait(t, "col.dat");
    EXPECT_EQ(platform::size(f, "col.dat"), content.size());
}

// A night's record file stored to in order, window after window, while the
// thread readies the next: every record lands as written.
TEST(SyncQueue, ANightsRecordsStoredInOrderLandWhileTheNextPagesAreReadied) {
    if (!syncsBeside()) GTEST_SKIP() << "no thread beside the run here";
    Night n;
    constexpr std::size_t kSize = 200;
    constexpr long kRecords = 4000;  // three windows of pages and more
    n.t.tmp.write("MESSAGE.DAT", std::string(kSize * kRecords, 'a'));
    std::string want;
    {
        RecordFile f = n.t.dir.openRecord("MESSAGE.DAT", kSize);
        std::vector<std::uint8_t> rec(kSize);
        for (long r = 1; r <= kRecords; ++r) {
            std::fill(rec.begin(), rec.end(), static_cast<std::uint8_t>('A' + r % 26));
            f.write(r, rec);
            want.append(kSize, static_cast<char>('A' + r % 26));
        }
    }
    EXPECT_EQ(n.t.tmp.read("MESSAGE.DAT"), want);
}

// The night's end: the directory's fsync goes to the thread and the
// night's mappings go meanwhile; an open still reading and writing its
// file maps it again, and sees and lands the same bytes.
TEST(SyncQueue, AtTheNightsEndTheMappingsGoWhileTheDirectoryIsSynced) {
    if (!syncsBeside()) GTEST_SKIP() << "no thread beside the run here";
    Night n;
    constexpr std::size_t kSize = 66;
    n.t.tmp.write("col.dat", std::string(kSize * 100, 'a'));
    n.t.tmp.write("prices.dat", kOld);
    RecordFile f = n.t.dir.openRecord("col.dat", kSize);
    std::vector<std::uint8_t> rec(kSize, 'b');
    f.write(10, rec);
    n.t.dir.replaceLines("prices.dat", {"new"});
    n.t.dir.syncEntries();
    EXPECT_EQ(n.t.tmp.read("prices.dat"), kNew);
    std::vector<std::uint8_t> got(kSize);
    f.read(10, got);
    EXPECT_EQ(got, rec);
    std::fill(rec.begin(), rec.end(), std::uint8_t{'c'});
    f.write(11, rec);
    f.close();
    EXPECT_EQ(n.t.tmp.read("col.dat"), std::string(kSize * 9, 'a') + std::string(kSize, 'b') +
                                           std::string(kSize, 'c') + std::string(kSize * 89, 'a'));
}

}  // namespace
}  // namespace rollday
