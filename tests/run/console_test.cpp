#include "run/console.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run/diagnostics.hpp"
#include "run/keyboard.hpp"
#include "run_fixtures.hpp"

namespace rollday {
namespace {

std::string drain(std::FILE* f) {
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    return s;
}

void printSome(Console& c) {
    c.clear();
    c.colour(colour::kCyan);
    c.line("Banner");
    c.locate(3, 1);
    c.blank();
    c.colour(colour::kYellow);
    c.line("Done");
}

TEST(Console, PlainWithoutATerminal) {
    std::FILE* f = std::tmpfile();
    StreamConsole c(f, false);
    printSome(c);
    EXPECT_EQ(drain(f), "Banner\n\nDone\n");
    std::fclose(f);
}

TEST(Console, AnsiOnATerminal) {
    std::FILE* f = std::tmpfile();
    StreamConsole c(f, true);
    printSome(c);
    EXPECT_EQ(drain(f), "\x1b[2J\x1b[H\x1b[0;36mBanner\n\x1b[3;1H\n\x1b[1;33mDone\n");
    std::fclose(f);
}

TEST(Console, ResetLeavesTheTerminalInItsOwnColours) {
    std::FILE* f = std::tmpfile();
    StreamConsole ansi(f, true);
    ansi.colour(colour::kYellow);
    ansi.resetAttributes();
    EXPECT_EQ(drain(f), "\x1b[1;33m\x1b[0m");
    std::fclose(f);

    f = std::tmpfile();
    StreamConsole plain(f, false);
    plain.resetAttributes();
    EXPECT_EQ(drain(f), "");
    std::fclose(f);
}

TEST(Console, PaletteMapsToAnsi) {
    EXPECT_EQ(ansiColour(3), "\x1b[0;36m");   // cyan
    EXPECT_EQ(ansiColour(5), "\x1b[0;35m");   // magenta
    EXPECT_EQ(ansiColour(14), "\x1b[1;33m");  // yellow
    EXPECT_EQ(ansiColour(15), "\x1b[1;37m");  // bright white
}

// NO_COLOR takes the colours only: the probe display and the progress bar
// still draw in place, or each probe would scroll 625 lines.
TEST(Console, CursorOnATerminalAndColoursUnlessNoColor) {
    struct Case {
        bool tty;
        const char* noColor;
        const char* term;
        bool ansi, colours;
    };
    const Case cases[] = {
        {true, nullptr, "xterm", true, true},    {true, "", "xterm", true, true},
        {true, "1", "xterm", true, false},       {true, nullptr, "dumb", false, false},
        {false, nullptr, "xterm", false, false}, {true, nullptr, nullptr, true, true},
    };
    for (const Case& c : cases) {
        std::FILE* f = std::tmpfile();
        StreamConsole console(f, wantAnsi(c.tty, c.term), c.tty, wantColour(c.noColor));
        console.colour(colour::kYellow);
        console.locate(2, 55);
        console.line("Probing sector 12 ");
        console.resetAttributes();
        std::string want;
        if (c.colours) want += "\x1b[1;33m";
        if (c.ansi) want += "\x1b[2;55H";
        want += "Probing sector 12 ";
        if (c.ansi) want += "\x1b[K";
        want += "\n";
        if (c.colours) want += "\x1b[0m";
        EXPECT_EQ(drain(f), want) << c.tty << (c.noColor ? c.noColor : "-")
                                  << (c.term ? c.term : "-");
        EXPECT_EQ(console.isTerminal(), c.tty);
        std::fclose(f);
    }
}

// The rows of the 80x25 screen on the real one: the top half from the top,
// the bottom half from the bottom; columns move only when the screen is too
// narrow for them.
TEST(Console, PlacesOfThe80x25ScreenOnAnyTerminal) {
    struct Case {
        int row, column, rows, columns;
        ScreenPlace want;
    };
    const Case cases[] = {
        {2, 55, 25, 80, {2, 55}},  {24, 1, 25, 80, {24, 1}}, {2, 55, 50, 120, {2, 55}},
        {24, 1, 50, 120, {49, 1}}, {12, 1, 50, 80, {12, 1}}, {13, 1, 50, 80, {38, 1}},
        {24, 1, 20, 80, {19, 1}},  {2, 55, 20, 60, {2, 35}}, {24, 1, 0, 0, {24, 1}},
        {2, 2, 10, 10, {2, 1}},    {25, 80, 3, 5, {3, 5}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placeOnScreen(c.row, c.column, c.rows, c.columns), c.want)
            << c.row << "," << c.column << " on " << c.rows << "x" << c.columns;
}

// A line drawn at a place clears the rest of its row (a shorter report must
// not show the end of a longer one); a single mark drawn into a row keeps it.
TEST(Console, APlacedLineOwnsTheRestOfItsRow) {
    std::FILE* f = std::tmpfile();
    StreamConsole c(f, true);
    c.locate(24, 1);
    c.line("short");
    c.line("after");
    c.locate(2, 3);
    c.line("*");
    EXPECT_EQ(drain(f), "\x1b[24;1Hshort\x1b[K\nafter\n\x1b[2;3H*\n");
    std::fclose(f);
}

std::string rightTrimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s;
}

struct Screen {
    std::vector<std::string> rows;  // as shown at the end, right-trimmed
    std::string raw;                // every byte the run wrote to the terminal
};

// The night in `game` on a `columns` x `rows` terminal of tmux, with `env`
// before the command; nullopt when tmux cannot be used here.
std::optional<Screen> nightOnTerminal(const test::TempDir& game, int columns, int rows,
                                      const std::string& env) {
    test::TempDir t;
    const std::string tmux = "tmux -S '" + (t / "socket").string() + "' ";
    const std::string raw = (t / "raw").string();
    auto sh = [](const std::string& cmd) { return std::system(cmd.c_str()) == 0; };
    if (!sh("command -v tmux >/dev/null 2>&1")) return std::nullopt;
    // The night waits until the pane's bytes are being kept, and says when it ends.
    const std::string night = "cd '" + game.path().string() + "' && " + tmux + "wait-for go && " +
                              env + " '" ROLLDAY_BIN "' 2>/dev/null; " + tmux +
                              "wait-for -S done; sleep 60";
    if (!sh(tmux + "-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " +
            std::to_string(rows) + " \"" + night + "\"") ||
        !sh(tmux + "pipe-pane -o 'cat >" + raw + "'") || !sh(tmux + "wait-for -S go") ||
        !sh("timeout 120 " + tmux + "wait-for done") ||
        !sh(tmux + "capture-pane -p >'" + (t / "screen").string() + "'")) {
        sh(tmux + "kill-server 2>/dev/null");
        return std::nullopt;
    }
    sh(tmux + "kill-server");
    Screen s;
    std::istringstream in(t.read("screen"));
    for (std::string row; std::getline(in, row);) s.rows.push_back(rightTrimmed(row));
    s.raw = t.read("raw");
    return s;
}

// The texts the run wrote, each whole, from the bytes between the controls.
std::set<std::string> textsOf(const std::string& raw) {
    static const std::regex control("\x1b\\[[0-9;]*[A-Za-z]|\r|\n");
    std::set<std::string> texts;
    for (std::sregex_token_iterator it(raw.begin(), raw.end(), control, -1), end; it != end; ++it) {
        std::string t = rightTrimmed(*it);
        if (!t.empty()) texts.insert(t);
    }
    return texts;
}

// A night with a death probe on a 50-row terminal reads as on the 80x25
// screen: every row shows whole lines only (no report ending in the rest of
// a longer one), the running sector number sits at column 55, and the last
// lines end at the bottom. NO_COLOR keeps all of that and drops the colours.
TEST(ConsoleOnATerminal, AProbeNightOnFiftyRowsReadsCleanly) {
    for (const std::string env : {"TERM=xterm", "TERM=xterm NO_COLOR=1"}) {
        SCOPED_TRACE(env);
        test::TempDir game;
        ASSERT_EQ(std::system((std::string(GAMEDIR_BIN) + " new '" + game.path().string() +
                               "' --seed 3 >/dev/null")
                                  .c_str()),
                  0);
        ASSERT_NE(game.read("DTHPROBE.DAT"), "") << "the new game launches a probe";
        const std::optional<Screen> screen = nightOnTerminal(game, 120, 50, env);
        if (!screen) GTEST_SKIP() << "tmux cannot run here";
        ASSERT_EQ(screen->rows.size(), 50U);
        const std::set<std::string> texts = textsOf(screen->raw);
        ASSERT_TRUE(texts.contains("ROLLDAY.EXE has completed it's daily (nightly) run."));
        int last = 0;
        for (std::size_t i = 0; i < screen->rows.size(); ++i) {
            std::string row = screen->rows[i];
            if (row.empty()) continue;
            last = static_cast<int>(i) + 1;
            if (row.size() > 54 && row.compare(54, 14, "Probing sector") == 0) {
                EXPECT_TRUE(texts.contains(row.substr(54))) << "row " << i + 1 << ": " << row;
                // The number is drawn over whatever scrolled up there, as on
                // the 80x25 screen: the line left of it may be cut short.
                const std::string left = rightTrimmed(row.substr(0, 54));
                EXPECT_TRUE(left.empty() ||
                            std::any_of(texts.begin(), texts.end(),
                                        [&](const std::string& t) { return t.starts_with(left); }))
                    << "row " << i + 1 << ": " << row;
                continue;
            }
            EXPECT_TRUE(texts.contains(row)) << "row " << i + 1 << ": " << row;
        }
        EXPECT_GE(last, 48) << "the last lines scroll at the bottom, as on 25 rows";
        EXPECT_NE(screen->raw.find("\x1b[2;55H"), std::string::npos);
        const bool colours = screen->raw.find("\x1b[1;37m") != std::string::npos;
        EXPECT_EQ(colours, env.find("NO_COLOR") == std::string::npos);
    }
}

TEST(Console, ALineIsAStep) {
    RecordingConsole c;
    ManualStop stop;
    c.setStop(&stop);
    c.line("one");
    stop.request();
    EXPECT_THROW(c.line("two"), StopRequested);
    c.setStop(nullptr);
    c.line("closing");
    EXPECT_EQ(c.lines, (std::vector<std::string>{"one", "closing"}));
}

TEST(Keyboard, OnlyABareEscapeStops) {
    struct Case {
        std::string burst;
        bool escape;
    };
    const Case cases[] = {
        {"\x1b", true},   {"ab\x1b", true},   {"\x1b[A", false},  // cursor up
        {"\x1bx", false}, {"\x1b\x1b", true}, {"q", false},      {"", false}, {"\x1b[A\x1b", true},
    };
    for (const Case& c : cases) EXPECT_EQ(plainEscapeIn(c.burst), c.escape) << c.burst.size();
}

TEST(Keyboard, SignalsStopLikeEscapeAndStdinNeedNotBeATerminal) {
    auto body = [] {
        int fds[2];
        if (::pipe(fds) != 0) std::_Exit(3);
        TerminalStop stop(fds[0]);  // a pipe: never read, never blocks
        if (stop.pending()) std::_Exit(1);
        try {
            stop.checkpoint();
        } catch (const StopRequested&) {
            std::_Exit(1);
        }
        std::raise(SIGTERM);
        if (!stop.pending() || TerminalStop::caughtSignal() != SIGTERM) std::_Exit(2);
        // A checkpoint sees it too, as every step of the night asks.
        try {
            stop.checkpoint();
        } catch (const StopRequested&) {
            std::_Exit(0);
        }
        std::_Exit(4);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

std::chrono::steady_clock::time_point gKeysClock{};
std::chrono::steady_clock::time_point keysClock() {
    return gKeysClock;
}

// On a terminal of its own, the stop reads the keyboard at its first check
// and then no more than once in kKeysEvery, however many checks come between:
// an Escape is seen at the first check that far after the last read.
TEST(Keyboard, TheKeyboardIsReadAtMostOnceInAWhile) {
    auto body = [] {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) std::_Exit(3);
        if (::setsid() < 0) std::_Exit(3);
        const int slave = ::open(::ptsname(master), O_RDWR);  // the session's terminal now
        if (slave < 0) std::_Exit(3);
        const auto t0 = std::chrono::steady_clock::now();
        gKeysClock = t0;
        TerminalStop stop(slave, keysClock);
        if (stop.pending()) std::_Exit(1);
        if (::write(master, "\x1b", 1) != 1) std::_Exit(3);
        // The terminal holds the key before the checks below.
        for (int i = 0; i < 200; ++i) {
            int queued = 0;
            if (::ioctl(slave, FIONREAD, &queued) == 0 && queued > 0) break;
            ::usleep(5000);
        }
        for (int i = 0; i < 1000; ++i)
            if (stop.pending()) std::_Exit(4);
        gKeysClock = t0 + TerminalStop::kKeysEvery - std::chrono::microseconds(1);
        if (stop.pending()) std::_Exit(5);
        gKeysClock = t0 + TerminalStop::kKeysEvery;
        if (!stop.pending()) std::_Exit(6);
        gKeysClock = t0;  // once seen, the Escape stays
        std::_Exit(stop.pending() ? 0 : 7);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace rollday

namespace rollday {
namespace {

// A log takes the console's lines in blocks, yet every diagnostic line and
// every stop finds the lines printed before it already there, so stdout and
// stderr sharing one log keep their order. A terminal gets each line at once.
TEST(Console, ALogTakesLinesInBlocksAndKeepsTheirOrderWithStderr) {
    test::TempDir d;
    const std::filesystem::path log = d / "log";
    std::FILE* out = std::fopen(log.c_str(), "a");
    std::FILE* err = std::fopen(log.c_str(), "a");
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    StreamConsole c(out, false);
    Diagnostics diag(err);
    c.line("one");
    c.line("two");
    EXPECT_EQ(d.read("log"), "") << "held back";
    diag.skipped("war", "war.dat", "bad line");
    EXPECT_EQ(d.read("log"), "one\ntwo\nrollday: war: war.dat: bad line\n");

    ManualStop stop;
    c.setStop(&stop);
    c.line("three");
    stop.request();
    EXPECT_THROW(c.line("four"), StopRequested);
    EXPECT_EQ(d.read("log"), "one\ntwo\nrollday: war: war.dat: bad line\nthree\n")
        << "out before the stop is acted on";
    c.setStop(nullptr);
    c.line("closing");
    c.flush();
    EXPECT_TRUE(d.read("log").ends_with("three\nclosing\n"));
    std::fclose(out);
    std::fclose(err);

    std::FILE* screen = std::fopen(log.c_str(), "w");
    StreamConsole terminal(screen, false, true);
    terminal.line("at once");
    EXPECT_EQ(d.read("log"), "at once\n");
    std::fclose(screen);
}

// The real program with stdout and stderr on one log: the night's summary
// comes after the console's last line, as it was written.
TEST(Console, TheProgramsLogEndsWithTheSummaryAfterTheLastLine) {
    test::TempDir d;
    d.write("newsdate.dat", "1\r\n");
    d.write("GRID.DAT", "Grid\r\n42\r\n");
    d.write("COPILOT.DAT", "START\r\n");
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(d.path().c_str()) != 0) ::_exit(120);
        const int in = ::open("/dev/null", O_RDONLY);
        const int log = ::open(".log", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::unsetenv("JOURNAL_STREAM");
        ::alarm(60);
        ::execl(ROLLDAY_BIN, "rollday", static_cast<char*>(nullptr));
        ::_exit(121);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string log = d.read(".log");
    const std::string last = "\n\nROLLDAY.EXE has completed it's daily (nightly) run.\n";
    const auto at = log.find(last);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string after = log.substr(at + last.size());
    EXPECT_TRUE(after.starts_with("rollday: ") && after.ends_with(": night complete\n") &&
                std::count(after.begin(), after.end(), '\n') == 1)
        << after;
}

}  // namespace
}  // namespace rollday
