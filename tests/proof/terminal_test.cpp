// The run under a real terminal (tmux): Escape stops it and the terminal's
// settings come back; SIGTERM without a terminal does the same; a run started
// as a background job of an interactive shell is not stopped by the terminal.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <chrono>
#include <thread>

#include "proof_fixtures.hpp"
#include "run/run_fixtures.hpp"

namespace rollday::proof {
namespace {

using namespace std::chrono_literals;

// The Escape and the SIGTERM test both look for this line, which is how they show that the two
// stops take the same way out.
constexpr std::string_view kEscapeLine =
    "[ESC] Key detected.....Closing files and ending program operation.";
// The stopped runs are checked for the absence of this text, so a changed spelling here would let
// those checks pass without proving anything.
constexpr std::string_view kCompleted = "ROLLDAY.EXE has completed it's daily (nightly) run.";
constexpr std::string_view kNewsCompleted = "*-=< Vantoria Rollday program Complete >=-*";

// The news log ends with a night's completion lines, and not those of a night
// before this one: it changed.
bool completedTonight(const std::string& before, const std::string& after) {
    // The tail is the marker, CR LF, 58 equals signs and CR LF, and it must be the very end: one
    // more byte after it makes the answer false.
    return after != before &&
           after.ends_with(std::string(kNewsCompleted) + "\r\n" + std::string(58, '=') + "\r\n");
}

// A tmux server of our own (its own socket), killed with the object.
class Tmux {
  public:
    // The socket lies in the test's directory, so declare the TempDir before the Tmux: locals are
    // destroyed in reverse order, and the server is then killed while its directory still exists.
    explicit Tmux(const fs::path& dir) : socket_((dir / "tmux.sock").string()) {}
    ~Tmux() { tmux({"kill-server"}); }

    Ran tmux(std::vector<std::string> args) const {
        // Reading /dev/null as the configuration keeps a user's own tmux settings from changing
        // what the tests see.
        args.insert(args.begin(), {tmux_, "-S", socket_, "-f", "/dev/null"});
        return runProgram(args, fs::current_path(), {}, 20);
    }
    bool start(const fs::path& cwd, const std::string& command) const {
        // The session starts detached, so the test itself needs no terminal. At 120 columns the 66
        // characters of kEscapeLine stay on one row; a wrapped line would be captured in two
        // pieces and not be found.
        return tmux({"new-session", "-d", "-x", "120", "-y", "40", "-c", cwd.string(), command})
                   .status == 0;
    }
    // The capture begins 200 lines back in the history, so text that has scrolled off the 40 rows
    // is still found.
    std::string screen() const { return tmux({"capture-pane", "-p", "-S", "-200"}).out; }
    void keys(std::vector<std::string> keys) const {
        keys.insert(keys.begin(), {"send-keys", "-t", "0"});
        tmux(keys);
    }
    bool available() const { return !tmux_.empty(); }

  private:
    std::string tmux_ = onPath("tmux");
    std::string socket_;
};

// Polls until `done` holds or `seconds` pass.
template <class Pred>
bool waitFor(Pred done, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look after the deadline counts a condition that came true during the final sleep.
    return done();
}

TEST(RealTerminal, EscapeDuringThePauseStopsTheRunAndRestoresTheTerminal) {
    test::TempDir base;
    Tmux t(base.path());
    if (!t.available()) GTEST_SKIP() << "tmux is not installed (tools/debian-packages)";
    const fs::path game = base / "game";
    newGame(game, 3, "06-01-2027");
    const fs::path before = base / "stty.before", after = base / "stty.after",
                   status = base / "status";
    // The shell writes the settings before, the exit status and the settings after, in that order,
    // so a filled `after` means that `status` is complete. The sleep keeps the pane alive; without
    // it the session would end with the script and there would be no screen to capture.
    const std::string script = "stty -g > " + before.string() + "; " + std::string(ROLLDAY_BIN) +
                               "; echo $? > " + status.string() + "; stty -g > " + after.string() +
                               "; sleep 60";
    const auto files = gameFiles(game);
    const std::string newsBefore = gameFile(game, "news.dat").value_or("");
    ASSERT_TRUE(t.start(game, "sh -c '" + script + "'"));

    ASSERT_TRUE(waitFor([&] {
        return t.screen().find("Now opening Universe Files........") != std::string::npos;
    })) << t.screen();
    t.keys({"Escape"});
    // The shell creates the file before stty writes to it, so its existence alone is not enough.
    ASSERT_TRUE(waitFor([&] { return fs::exists(after) && !slurp(after).empty(); })) << t.screen();

    const std::string screen = t.screen();
    EXPECT_NE(screen.find(kEscapeLine), std::string::npos) << screen;
    EXPECT_EQ(screen.find(kCompleted), std::string::npos) << screen;
    EXPECT_EQ(slurp(status), "0\n");
    EXPECT_EQ(slurp(after), slurp(before)) << "stty -g before and after";
    EXPECT_FALSE(slurp(before).empty());
    EXPECT_FALSE(completedTonight(newsBefore, gameFile(game, "news.dat").value_or("")));
    if (kNightsAreUndone) {
        EXPECT_NE(screen.find("The night has been undone"), std::string::npos) << screen;
        EXPECT_EQ(differences(files, gameFiles(game)), "");
    }
}

TEST(RealTerminal, SigtermWithoutATerminalStopsTheRunTheSameWay) {
    test::TempDir base;
    const fs::path game = base / "game";
    newGame(game, 3, "06-01-2027");
    // Its console goes into a pipe of one page that nobody reads yet: the run
    // blocks in the middle of its night, and the signal surely falls there.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // With room for 4096 bytes the run's output soon fills the pipe, and its next write blocks
    // until the test reads.
    ASSERT_GE(::fcntl(pipeFds[1], F_SETPIPE_SZ, 4096), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The codes 120 and 121 tell a failed chdir or exec from the run's own exit status. _exit
        // leaves without running the test program's exit handlers in the child.
        if (::chdir(game.c_str()) != 0) _exit(120);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        ::execl(ROLLDAY_BIN, "rollday", nullptr);
        _exit(121);
    }
    ::close(pipeFds[1]);
    const auto files = gameFiles(game);
    const std::string newsBefore = gameFile(game, "news.dat").value_or("");
    const bool blocked = waitFor([&] {
        int queued = 0;
        // FIONREAD gives the bytes waiting unread; more than 3500 of 4096 means the pipe is nearly
        // full.
        return ::ioctl(pipeFds[0], FIONREAD, &queued) == 0 && queued > 3500;
    });
    std::this_thread::sleep_for(100ms);
    const bool early = !completedTonight(newsBefore, gameFile(game, "news.dat").value_or(""));
    ::kill(pid, SIGTERM);
    std::string text;
    char buf[4096];
    // Reading starts after the signal, because draining the pipe is what lets the blocked run go
    // on. The loop ends when the child's copies of the write end close, which needs the parent's
    // own copy closed beforehand.
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The preconditions are asserted after waitpid, so a failure here leaves no child behind.
    ASSERT_TRUE(blocked && early) << text;
    // A process ended by SIGTERM's default action has not exited in this sense, so this shows that
    // the signal was handled.
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(text.find(kEscapeLine), std::string::npos) << text;
    EXPECT_EQ(text.find(kCompleted), std::string::npos) << text;
    EXPECT_FALSE(completedTonight(newsBefore, gameFile(game, "news.dat").value_or("")));
    if (kNightsAreUndone) {
        EXPECT_NE(text.find("The night has been undone"), std::string::npos) << text;
        EXPECT_EQ(differences(files, gameFiles(game)), "");
    }
}

// An interactive shell gives a job started with & its own process group. The terminal stops such a
// group with SIGTTIN when it reads and with SIGTTOU when it changes the settings.
TEST(RealTerminal, ABackgroundJobOfAnInteractiveShellIsNotStopped) {
    test::TempDir base;
    Tmux t(base.path());
    if (!t.available()) GTEST_SKIP() << "tmux is not installed (tools/debian-packages)";
    const fs::path game = base / "game";
    newGame(game, 3, "06-01-2027");
    const std::string newsBefore = gameFile(game, "news.dat").value_or("");
    ASSERT_TRUE(t.start(game, "env PS1='$ ' bash --norc --noprofile -i"));
    // With -tostop a background job may write to the terminal; the run must
    // neither change the terminal's settings nor read it from the background.
    t.keys({"stty -tostop; " + std::string(ROLLDAY_BIN) +
                " & echo $! > .pid; wait $!; echo $? > .status",
            "Enter"});
    ASSERT_TRUE(waitFor([&] { return fs::exists(game / ".pid") && !slurp(game / ".pid").empty(); }))
        << t.screen();
    const std::string pid = std::string(test::linesOf(slurp(game / ".pid")).at(0));
    bool stopped = false;
    const bool ended = waitFor([&] {
        const std::string stat = slurp("/proc/" + pid + "/stat");
        const auto close = stat.rfind(')');
        // The state letter stands two characters after the closing parenthesis of the program
        // name, as in "12 (rollday) T", where T means stopped. Searching for the last parenthesis
        // copes with names that contain one. A process already gone gives no text to look at.
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T')
            stopped = true;
        return stopped || fs::exists(game / ".status");
    });
    // SIGKILL ends even a stopped process, so the failing test leaves none behind.
    if (stopped) ::kill(std::stoi(pid), SIGKILL);
    ASSERT_FALSE(stopped) << "the background run was stopped (SIGTTOU or SIGTTIN)\n" << t.screen();
    ASSERT_TRUE(ended) << t.screen();
    ASSERT_TRUE(waitFor([&] { return !slurp(game / ".status").empty(); }, 5));
    EXPECT_EQ(slurp(game / ".status"), "0\n");
    EXPECT_TRUE(completedTonight(newsBefore, gameFile(game, "news.dat").value_or("")));
}

}  // namespace
}  // namespace rollday::proof
