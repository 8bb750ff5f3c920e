#include "run/console.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "run/keyboard.hpp"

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

TEST(Console, AnsiOnlyOnAColourTerminal) {
    struct Case {
        bool tty;
        const char* noColor;
        const char* term;
        bool ansi;
    };
    const Case cases[] = {
        {true, nullptr, "xterm", true},   {true, "", "xterm", true},
        {true, "1", "xterm", false},      {true, nullptr, "dumb", false},
        {false, nullptr, "xterm", false}, {true, nullptr, nullptr, true},
    };
    for (const Case& c : cases) EXPECT_EQ(wantAnsi(c.tty, c.noColor, c.term), c.ansi);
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
        std::raise(SIGTERM);
        std::_Exit(stop.pending() && TerminalStop::caughtSignal() == SIGTERM ? 0 : 2);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace rollday
