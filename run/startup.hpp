#pragma once
// What the process does before the run: its standard descriptors and its
// command line.

#include <cstdio>
#include <optional>
#include <string_view>

namespace rollday {

namespace text {
inline constexpr std::string_view kUsage =
    "Usage: rollday [--help | --version]\n"
    "The nightly run of Vantoria: moves the game in the current directory on by one day.\n"
    "Start it in the game's directory (a scheduler does so once a day). It reads and\n"
    "rewrites the game's files there, appends the day's news to news.dat and exits 0.\n"
    "Escape, Ctrl-C, SIGTERM or SIGHUP ends a run early, after the step in hand.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";
}  // namespace text

// Gives each of descriptors 0, 1 and 2 that is closed /dev/null, before
// anything is opened: otherwise the first file the run opens takes the
// number, and the console text lands in it.
void reopenClosedStandardStreams();

// The run takes no arguments. --help and --version print their text on
// `out` and give the exit status (0); every other argument is ignored, with
// one line on `err`, and the run goes on (nullopt).
std::optional<int> readCommandLine(int argc, const char* const* argv, std::FILE* out,
                                   std::FILE* err);

}  // namespace rollday
