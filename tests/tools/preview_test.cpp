// `gamedir preview`: the run goes on a private copy, the game directory stays
// byte for byte as it was, and what the run changed is reported. A small
// script stands in for rollday where the exact changes matter.
#include "tools/preview.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../run/run_fixtures.hpp"
#include "records/player.hpp"
#include "run/convert.hpp"
#include "tools/diff.hpp"
#include "tools/newgame.hpp"

namespace rollday {
namespace {

using test::crlf;
using test::TempDir;
namespace fs = std::filesystem;

// TMPDIR pointed at a directory of the test's own while it lives, so that
// what the preview leaves behind can be seen.
class OwnTmp {
  public:
    // The directory member is made before this body runs, so it already exists when the variable
    // is pointed at it.
    OwnTmp() {
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        ::setenv("TMPDIR", dir.path().c_str(), 1);
    }
    // This runs before the members are destroyed, so TMPDIR no longer names the directory by the
    // time that goes away.
    ~OwnTmp() {
        if (old_)
            ::setenv("TMPDIR", old_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    bool empty() const { return fs::is_empty(dir.path()); }
    TempDir dir;

  private:
    // Empty when TMPDIR was not set at all, which the destructor answers with unsetenv; a variable
    // set to an empty string is kept as such and set again.
    std::optional<std::string> old_;
};

struct Result {
    int status;
    std::string out;
    std::string err;
};

// Calls the command's function inside the test process and catches both streams as strings. A
// signal the started program sends to its parent therefore arrives in the test itself, which the
// interrupt test relies on. With full set, the report shows single fields and lines, not just
// counts per file.
Result preview(const fs::path& game, const fs::path& rollday, bool full = false) {
    std::ostringstream out, err;
    const int status = tools::runPreview({game.string(), rollday.string(), full}, out, err);
    return {status, out.str(), err.str()};
}

// The script lies beside the game directory, not in it, so it is not among the files compared
// before and after. It needs the execute bit because the preview starts it as a program. The name
// is fixed, so a second call on the same directory replaces the first script.
fs::path script(const TempDir& t, const std::string& body) {
    t.write("fake-rollday", "#!/bin/sh\n" + body);
    fs::permissions(t / "fake-rollday", fs::perms::owner_all);
    return t / "fake-rollday";
}

// Record 7 starts after six whole records, which at 430 bytes each is offset 2580. kFakeRun writes
// its two bytes at 2610, 30 bytes into that record, where the name begins. Fewer players or
// another record size would put that write elsewhere.
void writeSmallGame(const TempDir& t) {
    fs::create_directory(t / "game");
    std::string players;
    for (int n = 1; n <= 7; ++n) {
        Player p;
        p.setName("Player " + std::to_string(n));
        players.append(reinterpret_cast<const char*>(p.bytes.data()), Player::kSize);
    }
    t.write("game/player.dat", players);
    t.write("game/news.dat", crlf({"old news"}));
}

// Tells where it ran and whether stdin was a terminal, prints a console line
// and a diagnostic, and changes the copy: a line, a field, a new file.
const std::string kFakeRun =
    "{ pwd; stat -c %a ..; if [ -t 0 ]; then echo terminal; else echo no terminal; fi; } "
    "> \"$SIDE/where\"\n"
    "echo 'Console line one'\n"
    "echo 'a diagnostic' >&2\n"
    "printf 'new news\\r\\n' >> news.dat\n"
    "printf 'Zo' | dd of=player.dat bs=1 seek=2610 conv=notrunc 2>/dev/null\n"
    "printf x > made.txt\n";

TEST(GamedirPreview, RunsOnAPrivateCopyAndReportsWhatItChanged) {
    TempDir t;
    OwnTmp tmp;
    writeSmallGame(t);
    ::setenv("SIDE", t.path().c_str(), 1);
    // The script finds the test's directory through SIDE, because its working directory is the
    // copy, which is gone when the test looks.
    const fs::path fake = script(t, kFakeRun);
    const auto before = test::filesOf(t / "game");

    const std::string game = (t / "game").string();
    Result r = preview(t / "game", fake);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The text is compared whole, so the order is fixed too: console, diagnostics, changes. What
    // the program writes to stderr becomes part of the report and leaves the command's own error
    // stream empty. The script sends dd's statistics to /dev/null, or they would turn up among the
    // diagnostics.
    EXPECT_EQ(r.out, "Console of tonight's run (rollday on a private copy of " + game +
                         "):\n"
                         "Console line one\n"
                         "\nIts diagnostics:\n"
                         "a diagnostic\n"
                         "\nWhat it changes in " +
                         game +
                         ":\n"
                         "Only in tonight: made.txt\n"
                         "news.dat: 1 line added, 0 removed\n"
                         "player.dat: 1 record changed, 0 added, 0 gone\n");
    EXPECT_EQ(test::filesOf(t / "game"), before);
    EXPECT_TRUE(tmp.empty());

    // Three lines in the order the script wrote them: its working directory, the mode of the
    // directory above it, and the answer about stdin. They are read before the second preview,
    // which writes the file anew.
    std::istringstream where(t.read("where"));
    std::string cwd, mode, terminal;
    std::getline(where, cwd);
    std::getline(where, mode);
    std::getline(where, terminal);
    // The slash at the end matters: without it, a neighbour whose name merely begins with the same
    // characters would pass.
    EXPECT_TRUE(cwd.starts_with(tmp.dir.path().string() + "/")) << cwd;
    EXPECT_EQ(mode, "700");
    EXPECT_EQ(terminal, "no terminal");

    r = preview(t / "game", fake, true);
    EXPECT_EQ(r.status, 0) << r.err;
    // Two bytes were overwritten, so "Player 7" with "Zo" over "Pl" reads "Zoayer 7". The line
    // names the record by its number and its new name.
    EXPECT_NE(r.out.find("\nplayer.dat #7 Zoayer 7 player.name: \"Player 7\" -> \"Zoayer 7\"\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n+new news\n"), std::string::npos) << r.out;
    EXPECT_EQ(test::filesOf(t / "game"), before);
    EXPECT_TRUE(tmp.empty());
    ::unsetenv("SIDE");
}

// The names of the files a summary mentions.
std::set<std::string> filesNamed(const std::string& summary) {
    std::set<std::string> names;
    std::istringstream in(summary);
    for (std::string l; std::getline(in, l);) {
        // "Only in tonight: made.txt" is cut to "made.txt", which has no colon left and is taken
        // whole; "news.dat: 1 line added, 0 removed" gives "news.dat".
        if (l.starts_with("Only in ")) l = l.substr(l.find(": ") + 2);
        names.insert(l.substr(0, l.find(':')));
    }
    return names;
}

TEST(GamedirPreview, TheRealRunLeavesTheGameAsItWasAndReportsTheFilesItChanges) {
    TempDir t;
    OwnTmp tmp;
    fs::create_directory(t / "game");
    for (const tools::GameFile& f : tools::buildGame({1, {2026, 3, 15}}))
        t.write("game/" + f.name, f.content);
    const auto before = test::filesOf(t / "game");

    const Result r = preview(t / "game", ROLLDAY_BIN);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::filesOf(t / "game"), before);
    EXPECT_TRUE(tmp.empty());
    EXPECT_NE(
        r.out.find("\nThis Program must be run once per day to ensure Vantoria runs properly!\n"),
        std::string::npos)
        << r.out;

    // The same run on a copy of our own changes the same files.
    fs::copy(t / "game", t / "copy");
    const pid_t pid = ::fork();
    // The child must not return into the test framework, so each way out is execl or _exit. The
    // codes 120 (setup failed) and 121 (exec failed) both fail the check on the exit status below.
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY), out = ::open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || ::chdir((t / "copy").c_str()) != 0) _exit(120);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execl(ROLLDAY_BIN, "rollday", static_cast<char*>(nullptr));
        _exit(121);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ostringstream ours, err;
    // Differences are expected here, so the returned status is not looked at; only the summary
    // text counts.
    tools::runDiff({(t / "game").string(), (t / "copy").string(), false, true, "game", "tonight",
                    std::nullopt, ""},
                   ours, err);
    const std::string marker = "\nWhat it changes in " + (t / "game").string() + ":\n";
    const std::size_t at = r.out.find(marker);
    ASSERT_NE(at, std::string::npos) << r.out;
    // The list of changes ends the preview's output, so all that follows the marker is summary.
    // Comparing names and not whole lines lets the two runs differ in what they wrote.
    const std::set<std::string> named = filesNamed(r.out.substr(at + marker.size()));
    EXPECT_EQ(named, filesNamed(ours.str()));
    // Without this, two empty sets would also count as equal.
    EXPECT_TRUE(named.contains("news.dat")) << r.out;
}

TEST(GamedirPreview, TheUsualMissingOrderFilesOfAQuietNightAreNotices) {
    TempDir t;
    OwnTmp tmp;
    fs::create_directory(t / "game");
    for (const tools::GameFile& f : tools::buildGame({1, {2026, 3, 15}})) {
        const std::string u = upper(f.name);
        // The names are compared in upper case, so the two files are left out however the new game
        // spells them.
        if (u == "DTHPROBE.DAT" || u == "ROBOTS.DAT") continue;
        t.write("game/" + f.name, f.content);
    }
    const Result r = preview(t / "game", ROLLDAY_BIN);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t notices = r.out.find("\nIts notices (the usual course of a quiet night):\n");
    ASSERT_NE(notices, std::string::npos) << r.out;
    // Cutting at the heading splits the output in two: the notices and all after them here, the
    // console and the other diagnostics in the part before.
    const std::string after = r.out.substr(notices);
    EXPECT_NE(after.find("DTHPROBE.DAT"), std::string::npos) << r.out;
    // Neither stands among the troubles, and no line keeps its priority.
    const std::string troubles = r.out.substr(0, notices);
    EXPECT_EQ(troubles.find("DTHPROBE.DAT: error"), std::string::npos) << r.out;
    EXPECT_EQ(troubles.find("ROBOTS.DAT: error"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("<5>"), std::string::npos) << r.out;
    EXPECT_TRUE(tmp.empty());
}

TEST(GamedirPreview, AnInterruptEndsTheRunAndRemovesTheCopy) {
    TempDir t;
    OwnTmp tmp;
    writeSmallGame(t);
    const auto before = test::filesOf(t / "game");
    // Like rollday, the stand-in stops at its next step once the signal
    // reaches it; the Ctrl-C goes to gamedir, here the test itself.
    const Result r =
        preview(t / "game", script(t,
                                   "trap 'echo stopped; exit 0' INT\n"
                                   "kill -INT $PPID\n"
                                   "i=0\n"
                                   "while [ $i -lt 300 ]; do i=$((i+1)); sleep 0.1; done\n"
                                   "echo late\n"));
    // The script itself exits with 0 from its trap; the interrupt decides the status, not the
    // program's exit code.
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\nstopped\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("late"), std::string::npos);
    EXPECT_EQ(r.out.find("What it changes"), std::string::npos);
    EXPECT_EQ(test::filesOf(t / "game"), before);
    EXPECT_TRUE(tmp.empty());
}

TEST(GamedirPreview, ABadArgumentGivesTwoAndTouchesNothing) {
    TempDir t;
    OwnTmp tmp;
    writeSmallGame(t);
    const auto before = test::filesOf(t / "game");

    Result r = preview(t / "game", t / "no-such-rollday");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // Only the beginning is fixed; the reason that follows is left open.
    EXPECT_TRUE(r.err.starts_with("gamedir: cannot run " + (t / "no-such-rollday").string()))
        << r.err;

    r = preview(t / "nowhere", ROLLDAY_BIN);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "gamedir: " + (t / "nowhere").string() + " does not exist\n");

    // A directory without player.dat and UNIVERSE.DAT is no game to preview.
    fs::create_directory(t / "notes");
    // One file of a game is put there on purpose: news.dat alone does not make the directory pass.
    t.write("notes/news.dat", crlf({"old news"}));
    r = preview(t / "notes", ROLLDAY_BIN);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "gamedir: " + (t / "notes").string() +
                         " is not a game directory: it holds neither player.dat nor "
                         "UNIVERSE.DAT\n");

    EXPECT_EQ(test::filesOf(t / "game"), before);
    EXPECT_TRUE(tmp.empty());
}

}  // namespace
}  // namespace rollday
