// gamedir snapshot, restore and recover, and the views that name a snapshot.
#include "tools/snapshot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run/journal.hpp"
#include "run/platform/platform.hpp"
#include "run/run_fixtures.hpp"
#include "tools/cli.hpp"
#include "tools/in_process.hpp"

namespace rollday {
namespace {

using test::filesOf;
using test::TempDir;
namespace fs = std::filesystem;

using test::Outcome;
// The commands run inside the test process, with the arguments as a list and the status, output
// and errors in the result.
constexpr auto& gamedir = test::gamedirInProcess;

// Directory iteration has no fixed order, so the names are sorted. Digits sort before letters,
// which puts the dated snapshots in order of time and the "before-restore-" ones after them.
std::vector<std::string> entriesOf(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Game files; the lock, the journal and the snapshots are no part of a game.
void aGame(const TempDir& d) {
    // The size of one player record; the tests that write through openRecord use the same 430.
    d.write("player.dat", std::string(430, 'p'));
    d.write("news.dat", "news\r\n");
    d.write("rollday.lock", "");
}

// Snapshots of one second apart would need a second each: these are named
// as `gamedir snapshot` names them.
void takenAt(const TempDir& d, const std::string& name, const std::string& news) {
    // Only news.dat and an empty lock file are written. A test that needs a snapshot equal to the
    // game has to add player.dat itself.
    fs::create_directories(d / ".nights" / name);
    std::ofstream(d / ".nights" / name / "news.dat", std::ios::binary) << news;
    std::ofstream(d / ".nights" / name / "rollday.lock", std::ios::binary);
}

TEST(Snapshot, CopiesTheGameFilesOnlyAndKeepsTheNewest) {
    TempDir d;
    aGame(d);
    d.write("rollday.journal.3", "kept by a run");
    for (const char* n : {"20261201-040000", "20261202-040000", "20261203-040000"})
        takenAt(d, n, n);
    // Kept by a restore, so --keep neither counts nor removes it, although its date is the oldest
    // here.
    takenAt(d, "before-restore-20261130-120000", "mine");

    Outcome o = gamedir({"snapshot", d.path().string(), "--keep", "2"});
    ASSERT_EQ(o.status, 0) << o.err;

    const std::vector<std::string> nights = entriesOf(d / ".nights");
    // Three dated snapshots and the new one make four; keeping two removes two, and the one from
    // the restore is left besides them.
    ASSERT_EQ(nights.size(), 3u) << "the two newest taken, and the one a restore kept";
    EXPECT_EQ(nights[0], "20261203-040000");
    EXPECT_EQ(nights[2], "before-restore-20261130-120000");
    const fs::path taken = d / ".nights" / nights[1];
    // The journal lying in the game directory is not copied.
    EXPECT_EQ(entriesOf(taken),
              (std::vector<std::string>{"news.dat", "player.dat", "rollday.lock"}));
    EXPECT_EQ(filesOf(taken)["player.dat"], std::string(430, 'p'));
    EXPECT_NE(o.out.find("2 older removed"), std::string::npos) << o.out;
}

TEST(Snapshot, RestoreBringsBackTheBytesAndKeepsTheFilesItReplaces) {
    TempDir d;
    aGame(d);
    ASSERT_EQ(gamedir({"snapshot", d.path().string()}).status, 0);
    // Read after the snapshot, so that this listing has the .nights entry as the later ones do.
    const auto before = filesOf(d.path());
    // Three kinds of change for the restore to undo: a file with other contents and length, a file
    // the snapshot does not have, and a file that is missing. It has to overwrite, delete and
    // create.
    d.write("player.dat", std::string(860, 'x'));
    d.write("WINNER.DAT", "someone\r\n");
    fs::remove(d / "news.dat");
    const auto changed = filesOf(d.path());

    Outcome o = gamedir({"restore", d.path().string()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(filesOf(d.path()), before);

    // The state restored over is kept, and a restore without a name does not pick it.
    std::vector<std::string> nights = entriesOf(d / ".nights");
    ASSERT_EQ(nights.size(), 2u);
    ASSERT_TRUE(nights[1].starts_with("before-restore-")) << nights[1];
    auto kept = filesOf(d / ".nights" / nights[1]);
    auto wanted = changed;
    // The kept state has no snapshots of its own inside it.
    wanted.erase(".nights");
    EXPECT_EQ(kept, wanted);
    // Taking the newest directory of any kind would pick the state just replaced and bring
    // WINNER.DAT back.
    ASSERT_EQ(gamedir({"restore", d.path().string()}).status, 0);
    EXPECT_EQ(filesOf(d.path()), before);

    // By name.
    EXPECT_EQ(gamedir({"restore", d.path().string(), nights[1]}).status, 0);
    EXPECT_EQ(d.read("WINNER.DAT"), "someone\r\n");
    EXPECT_EQ(gamedir({"restore", d.path().string(), "no-such"}).status, 2);
}

TEST(Snapshot, EveryCommandIsRefusedWhileARunHoldsTheLock) {
    TempDir d;
    aGame(d);
    takenAt(d, "20261201-040000", "old news\r\n");
    const auto before = filesOf(d.path());
    // Has to stay in scope to the end of the test. The commands run in this same process, so the
    // lock must also refuse a second holder within one process.
    const std::optional<platform::File> held =
        platform::tryLock(d / "rollday.lock", "rollday.lock");
    ASSERT_TRUE(held.has_value());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"restore", d.path().string()},
          std::vector<std::string>{"snapshot", d.path().string()},
          std::vector<std::string>{"recover", d.path().string()}}) {
        SCOPED_TRACE(args[0]);
        Outcome o = gamedir(args);
        // A held lock gives 1, apart from the 2 that a bad argument gives.
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find("holds"), std::string::npos) << o.err;
        EXPECT_EQ(filesOf(d.path()), before);
        // The refusal comes before anything is made: neither a new snapshot nor a copy of the
        // state to be replaced.
        EXPECT_EQ(entriesOf(d / ".nights"), std::vector<std::string>{"20261201-040000"});
    }
}

TEST(Snapshot, RecoverUndoesACutOffNightAndSaysSoOrThatThereWasNothing) {
    TempDir d;
    aGame(d);
    const auto before = filesOf(d.path());
    {
        // Stands for a night that was cut off: the files are changed with the journal attached,
        // and the block ends with the journal detached and no step that closes the night.
        // Attaching it has to come first, or the old contents would not be noted. The date and
        // time given here are those recover reports.
        Journal j(d.path(), "12-21-2026", "04:00:01");
        GameDir dir(d.path());
        dir.journalTo(&j);
        dir.replaceLines("news.dat", {"tonight"});
        RecordFile f = dir.openRecord("player.dat", 430);
        f.write(1, std::vector<std::uint8_t>(430, 'q'));
        dir.journalTo(nullptr);
    }
    Outcome o = gamedir({"recover", d.path().string()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("12-21-2026 04:00:01"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("news.dat"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("player.dat"), std::string::npos) << o.out;
    EXPECT_EQ(filesOf(d.path()), before);

    // The first call used the journal up, so a second one finds nothing, which counts as success.
    o = gamedir({"recover", d.path().string()});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("Nothing to roll back"), std::string::npos) << o.out;
}

// A game that lost its player.dat is no game to the other commands, but
// still one to put back: its journal or its snapshots say so.
TEST(Snapshot, RecoverAndRestoreRepairADirectoryWhoseGameIsGone) {
    TempDir d;
    aGame(d);
    ASSERT_EQ(gamedir({"snapshot", d.path().string()}).status, 0);
    const auto before = filesOf(d.path());
    {
        Journal j(d.path(), "12-21-2026", "04:00:01");
        GameDir dir(d.path());
        dir.journalTo(&j);
        dir.remove("player.dat");
        dir.journalTo(nullptr);
    }
    Outcome o = gamedir({"recover", d.path().string()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(filesOf(d.path()), before);

    // Removed without a journal this time, so only the snapshot can bring it back.
    fs::remove(d / "player.dat");
    o = gamedir({"restore", d.path().string()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(d.read("player.dat"), std::string(430, 'p'));

    // Neither a journal nor snapshots: no game, and nothing made there.
    TempDir empty;
    for (const char* command : {"recover", "restore", "snapshot"}) {
        o = gamedir({command, empty.path().string()});
        EXPECT_EQ(o.status, 2) << command;
        EXPECT_NE(o.err.find("is not a game directory"), std::string::npos) << o.err;
    }
    // The refusal leaves not even a lock file or an empty .nights behind.
    EXPECT_TRUE(entriesOf(empty.path()).empty());
}

TEST(Snapshot, TheViewsLeaveTheSnapshotsOutAndDiffSinceNamesOne) {
    TempDir d;
    aGame(d);
    takenAt(d, "20261201-040000", "news\r\n");
    // Makes this snapshot equal to the game, so that the first diff finds nothing.
    std::ofstream(d / ".nights" / "20261201-040000" / "player.dat", std::ios::binary)
        << std::string(430, 'p');
    // Made last but dated earlier: "last" has to go by the name, not by the order of creation.
    takenAt(d, "20261130-040000", "older\r\n");

    Outcome same = gamedir({"diff", d.path().string(), "--since", "last"});
    EXPECT_EQ(same.status, 0) << same.out << same.err;
    d.write("news.dat", "news\r\nmore\r\n");
    Outcome changed = gamedir({"diff", d.path().string(), "--since", "last", "--summary"});
    EXPECT_EQ(changed.status, 1);
    // Both searches must hit the same place, so the first mention of .nights has to be the
    // snapshot's own path and not an entry in the list of files.
    EXPECT_EQ(changed.out.find(".nights"), changed.out.find(".nights/20261201-040000"))
        << "only the snapshot compared with is named: " << changed.out;
    EXPECT_NE(changed.out.find("news.dat: 1 line added, 0 removed"), std::string::npos)
        << changed.out;
    EXPECT_EQ(gamedir({"diff", d.path().string(), "--since", "20261130-040000"}).status, 1);
    // A name that matches no snapshot is a bad argument and gives 2, while a found difference
    // gives 1.
    EXPECT_EQ(gamedir({"diff", d.path().string(), "--since", "nothing"}).status, 2);
    // The report names a snapshot as diff does.
    Outcome report = gamedir({"report", d.path().string(), "--since", "last"});
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_NE(report.out.find("id=\"changes\""), std::string::npos);
    EXPECT_EQ(gamedir({"report", d.path().string(), "--since", "nothing"}).status, 2);
    EXPECT_EQ(gamedir({"diff", d.path().string()}).status, 2) << "OLD and NEW, or --since";

    // Two directories that differ only in their snapshots are the same game.
    TempDir other;
    aGame(other);
    // Puts back the text aGame writes, so that the snapshots are the only thing the other
    // directory lacks.
    d.write("news.dat", "news\r\n");
    EXPECT_EQ(gamedir({"diff", d.path().string(), other.path().string()}).status, 0);
}

}  // namespace
}  // namespace rollday
