#pragma once
// The sysop's views of a game directory (diff, map, preview, report,
// bulletin) as commands of gamedir, and what they share: one wording and one
// exit status for each trouble, one read-only reading of a game, and one way
// to write an output beside, never into, the game.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "phases/areas/areas.hpp"
#include "records/sector.hpp"
#include "tools/bulletin.hpp"
#include "tools/diff.hpp"
#include "tools/map.hpp"
#include "tools/preview.hpp"
#include "tools/report.hpp"

namespace CLI {
class App;
}

namespace rollday::tools {

// The exit statuses of every gamedir command.
namespace status {
inline constexpr int kDone = 0;
inline constexpr int kDiffer = 1;  // diff only: the directories differ
// A bad argument: a wrong option, or a path that is missing, is no directory
// or is no game.
inline constexpr int kUsage = 2;
// A path that is there but cannot be read or written: permission denied, an
// input/output error, a full disk; also a preview's run that failed.
inline constexpr int kCannot = 3;
}  // namespace status

// What went wrong, worded once per cause; `message` has neither the
// "gamedir: " prefix nor a line end.
struct Trouble {
    int status = status::kCannot;
    std::string message;
};

// Thrown by the readings below; the commands turn it into their message.
struct TroubleError {
    Trouble trouble;
};

// The wording for `path` after an open or stat failed with `error`:
// "PATH does not exist", "cannot read PATH: permission denied", ...
Trouble troubleOf(const std::filesystem::path& path, int error, bool writing = false);
void say(std::ostream& err, const Trouble& t);

// Nothing when `dir` is a directory this process may list.
std::optional<Trouble> checkDirectory(const std::filesystem::path& dir);
// The same, and it holds player.dat or UNIVERSE.DAT (without regard to case).
std::optional<Trouble> checkGame(const std::filesystem::path& dir);

// ---- a game, read once ------------------------------------------------------

struct GamePlayer {
    int number = 0;
    std::string name;     // trailing blanks dropped, other bytes than printable ASCII as \xNN
    std::string rawName;  // trailing blanks dropped, as stored
    bool empty = true;    // an empty slot, or a record of zero bytes
    long sector = 0;      // the ship's, from its location; 0 when none
    bool shipLost = false;
    long colonies = 0;
    long credits = 0;
};

struct GameWar {
    int home = 0;  // area numbers 1 to 6
    int target = 0;
    long day = 0;
    long strength = 0;  // line 6: at the end of the last night
    long parking = 0;
};

// The files a view needs, read without a lock and never written. A missing
// file reads as an empty one, as the run would create it.
struct Game {
    std::filesystem::path dir;
    std::vector<GamePlayer> players;  // records 1 to 99 as held
    std::vector<Sector> sectors;      // records 1 to 9999 as held (a last one cut short padded)
    bool hasUniverse = false;
    AreaLeaders leaders{};
    std::vector<std::string> winner;  // WINNER.DAT's lines
    std::vector<std::string> news;    // news.dat's lines, without their ends
    std::vector<GameWar> wars;
    std::vector<std::string>
        colonyOwners;                 // col.dat: colship.owner of each record, trimmed, as stored
    std::vector<long> colonySectors;  // and its colship.sector; 0 once destroyed

    // "player 7 Zorn" (the name as stored), or "player 7" when the slot holds
    // no name.
    std::string who(int n) const;
    const GamePlayer* player(int n) const;
};

// Throws TroubleError.
Game readGame(const std::filesystem::path& dir);

// The news of the last night: the lines between its heading and its
// completion lines (to the end when it did not complete).
struct NightNews {
    std::string date;  // mm-dd-yyyy from the heading, empty when there is none
    std::string time;
    std::vector<std::string> lines;
    bool completed = false;
};
NightNews lastNight(const std::vector<std::string>& news);

// "A Sol Alliance", from the area's letter or number.
std::string areaTitle(char area);

// ---- writing an output --------------------------------------------------------

// Writes `bytes` to a temporary file beside `output` and renames it over
// `output`. Refuses an output whose resolved path lies in one of `games`, or
// that is already, through a link, one of their files.
std::optional<Trouble> writeOutput(const std::string& output, std::string_view bytes,
                                   const std::vector<std::filesystem::path>& games);

// `bytes` to `out` when `output` is empty or "-", else writeOutput(); the
// exit status, with the message of a trouble on `err`.
int writeView(const std::string& output, std::string_view bytes,
              const std::vector<std::filesystem::path>& games, std::ostream& out,
              std::ostream& err);

// 1234567 as "1,234,567": easier to read across a table.
std::string thousands(long n);

// Safe in HTML and XML text and attributes; bytes outside printable ASCII as
// \xNN.
std::string markup(std::string_view raw);

// ---- the commands -----------------------------------------------------------

// What the command line fills in; lives as long as the CLI::App it is added to.
struct ViewArgs {
    CLI::App* diffCmd = nullptr;
    CLI::App* mapCmd = nullptr;
    CLI::App* previewCmd = nullptr;
    CLI::App* reportCmd = nullptr;
    CLI::App* bulletinCmd = nullptr;
    DiffRequest diff;
    MapRequest map;
    PreviewRequest preview;
    std::string diffSince;        // diff DIR --since SNAPSHOT
    std::string previewSnapshot;  // preview DIR --snapshot SNAPSHOT
    ReportRequest report;
    BulletinRequest bulletin;
};

void addViewCommands(CLI::App& app, ViewArgs& args);

// The exit status of the view that was chosen; nullopt when none of them was.
std::optional<int> runViewCommand(const ViewArgs& args, std::ostream& out, std::ostream& err);

}  // namespace rollday::tools
