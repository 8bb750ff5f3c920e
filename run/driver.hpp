#pragma once
// The daily run: start-up, the phases in their fixed order, the completion
// lines, and the one error trap with its recovery points.

#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "run/context.hpp"

namespace rollday {

using PhaseFn = std::function<void(RunContext&)>;

// One row of the phase list. `step` is the place in the daily order; the
// recovery points are steps, so the trap finds them even when the phase at
// that step is not present. `marker` is the phase marker while it runs.
struct PhaseEntry {
    int step;
    std::string_view name;
    int marker;
    PhaseFn run;
};

// The start-up calls these as subroutines when they are present.
struct StartupHooks {
    PhaseFn newsRollover;
    PhaseFn warRoutine;
};

struct RunPlan {
    StartupHooks startup;
    std::vector<PhaseEntry> phases;  // in step order
};

namespace step {
inline constexpr int kSatelliteUpkeep = 1;
inline constexpr int kComputerTurns = 2;
inline constexpr int kCoPilots = 3;
inline constexpr int kPriceBoard = 4;
inline constexpr int kPirates = 5;
inline constexpr int kMessageExpiry = 6;
inline constexpr int kInactivePlayers = 7;
inline constexpr int kRobotTransports = 8;
inline constexpr int kDeathProbes = 9;  // recovery point R1
inline constexpr int kStaleSweep = 10;  // recovery point R3
inline constexpr int kAreaControl = 11;
inline constexpr int kCompletion = 12;
inline constexpr int kMailReplies = 13;
}  // namespace step

namespace text {
inline constexpr std::string_view kBannerTitle = "ROLLDAY 8.37 - the nightly run of VANTORIA";
inline constexpr std::string_view kBannerName = "VANTORIA Daily Rollday Program";
inline constexpr std::string_view kBannerCredit1 = "Moves the Universe of Vantoria on by one day.";
inline constexpr std::string_view kBannerCredit2 =
    "Plays the Computer Players and carries out every Co-Pilot order.";
inline constexpr std::string_view kBannerCredit3 =
    "Start it in the game directory.  PRESS [ESC] to end program operation.";
inline constexpr std::string_view kBannerOncePerDay =
    "This Program must be run once per day to ensure Vantoria runs properly!";
inline constexpr std::string_view kNewsRunning = "*-=< Vantoria Rollday Program Running >=-* ";
inline constexpr std::string_view kNewsDawn = "A New Day Dawns In The Universe!";
inline constexpr std::string_view kNewsOldNews = "Old news has been added to old news file.";
inline constexpr std::string_view kComputerPlaying =
    "Computer is playing it's turns, Standby........";
inline constexpr std::string_view kCompleted =
    "ROLLDAY.EXE has completed it's daily (nightly) run.";
inline constexpr std::string_view kNewsNightmare =
    "What NIGHTMARE has been spawned this day into The Universe?";
inline constexpr std::string_view kNewsComplete = "*-=< Vantoria Rollday program Complete >=-*";
inline constexpr std::string_view kEscape =
    "[ESC] Key detected.....Closing files and ending program operation.";
inline constexpr std::string_view kNoTransports = "No Robot transports have been programmed!";
inline constexpr std::string_view kNewsNoTransports =
    "All Robot Transports are Docked/Non programmed.....";
inline constexpr std::string_view kNoProbes = "No Death Probes are moving about the Universe!";
inline constexpr std::string_view kNewsNoProbes =
    "All Death Probes are in storage/Non programmed.....";
inline constexpr std::string_view kProbesComplete =
    "Death Probe 25 X 25 sector Grid Search Complete.......";
inline constexpr std::string_view kNewsProbesComplete =
    "Death Probe 25 X 25 sector Grid Search Complete........";
inline constexpr std::string_view kUnanticipated = "Unanticipated ERROR ";
inline constexpr std::string_view kPleaseNotify = " has occurred, Please notify SysOp";
inline constexpr std::string_view kNightUndone =
    "The night has been undone: every file is as it was before this run.";
inline constexpr std::string_view kNightNotUndone =
    "The night could not be undone now; the next run undoes it before anything else.";
inline constexpr std::string_view kCutOffUndone = "A night cut off before its end was undone: ";
inline constexpr std::string_view kAlreadyRunning =
    "ROLLDAY is already running in this directory; this run ends without touching a file.";
}  // namespace text

inline constexpr const char* kLockFile = "rollday.lock";
inline constexpr const char* kDeathProbeFile = "DTHPROBE.DAT";

// The phase list of the daily run, in order.
RunPlan dailyPlan();

// Phase step 12.
void completionLines(RunContext& ctx);
// The step that ends the death-probe search, also reached by the trap.
void deathProbeCompletion(RunContext& ctx);

// How a night ended. The exit status and the summary line both come from it.
struct NightEnd {
    enum class Kind {
        Complete,  // ran to its end, through the trap's recovery rows if need be
        Error,     // the unanticipated-error row, or a failure before the first step
        Stopped,   // Escape or a signal
        NotAGame,  // no player.dat and no UNIVERSE.DAT: nothing was touched
        Busy,      // another run holds the lock: nothing was touched
    };
    Kind kind = Kind::Complete;
    int error = 0;           // Error: the error number
    std::string_view phase;  // Error, Stopped: the phase it happened in
    // Error, Stopped: whether the night was taken back (nullopt: there was
    // nothing to take back, or no journal).
    std::optional<bool> undone;
};

// Runs one day under the error trap and the stop trap. Never throws; every
// trapped error leaves one line on `ctx.diag`.
NightEnd runDay(RunContext& ctx, const RunPlan& plan);

// The exit statuses that ROLLDAY_EXIT_STATUS=1 asks for; without it every
// night exits 0, as the boards' schedulers expect.
namespace exit_status {
inline constexpr int kComplete = 0;
inline constexpr int kError = 1;
inline constexpr int kNotAGame = 2;
inline constexpr int kStopped = 3;
inline constexpr int kUsage = 2;  // an unknown option: no night at all
}  // namespace exit_status

// True when `value` (the environment's ROLLDAY_EXIT_STATUS, may be null)
// asks for the exit statuses.
bool wantExitStatus(const char* value);

// The status a night that ended so exits with; 0 without `reported`.
int exitStatusOf(const NightEnd& end, bool reported);

// Takes the directory's run lock, then runs the day, and ends it with the one
// summary line on `ctx.diag`. With `reported` (ROLLDAY_EXIT_STATUS=1) a
// directory holding no game is refused before anything is opened, and the
// result is the night's exit status; without it the result is always 0.
int runMain(RunContext& ctx, const RunPlan& plan, bool reported = false);

}  // namespace rollday
