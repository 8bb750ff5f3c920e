#pragma once
// What the process does before the run: its standard descriptors and its
// command line.

#include <cstdio>
#include <optional>
#include <string_view>

namespace rollday {

namespace text {
inline constexpr std::string_view kUsage =
    "Usage: rollday [-h | --help | --version]\n"
    "The nightly run of Vantoria: moves the game in the current directory on by one day.\n"
    "Start it in the game's directory (a scheduler does so once a day). It reads and\n"
    "rewrites the game's files there and appends the day's news to news.dat.\n"
    "It has no dry run: `gamedir preview DIR` shows what tonight's run would change.\n"
    "Escape, Ctrl-C, SIGTERM or SIGHUP ends a run early, after the step in hand, and\n"
    "undoes its night: every file is left as it was before the run.\n"
    "Started as root in a directory of another account, it runs as that account.\n"
    "\n"
    "  -h, --help  show this text and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit status 0, whatever the night did. With ROLLDAY_EXIT_STATUS=1 in the\n"
    "environment: 0 the night ran to its end, 1 it ended early by an error,\n"
    "2 the directory holds no game (nothing was touched), 3 Escape or a signal\n"
    "stopped it. See rollday(6).\n";
}  // namespace text

// Gives each of descriptors 0, 1 and 2 that is closed /dev/null, before
// anything is opened: otherwise the first file the run opens takes the
// number, and the console text lands in it.
void reopenClosedStandardStreams();

// The run takes no arguments. -h, --help and --version print their text on
// `out` and give the exit status (0). Any other argument starting with "-"
// is a mistake that must not start a night: the usage goes to `err` and the
// status is 2. Every other argument is ignored, with one line on `err`, and
// the run goes on (nullopt).
std::optional<int> readCommandLine(int argc, const char* const* argv, std::FILE* out,
                                   std::FILE* err);

}  // namespace rollday
