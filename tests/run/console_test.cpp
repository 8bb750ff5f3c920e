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
