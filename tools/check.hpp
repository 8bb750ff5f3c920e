#pragma once
// `gamedir check DIR`: an integrity audit of a game directory, for a sysop
// before and after a night. It only reads: no file is written, no lock taken.

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace rollday::tools {

// One structural fault; `record` is 0 for the file as a whole.
struct CheckProblem {
    std::string file;
    long record = 0;
    std::string what;
};

struct CheckedFile {
    std::string file;              // the spelling found in the directory
    long records = 0;              // whole records
    std::size_t partialBytes = 0;  // bytes of a last record cut short
};

// The colonies of one player, counted four ways.
struct ColonyCounts {
    long player = 0;
    std::string name;        // trailing blanks dropped, escaped
    long sectorEntries = 0;  // colony entries in sector codes with this owner
    long colShips = 0;       // col.dat records of this owner not marked destroyed
    long colonyDat = 0;      // the sum of the player's COLONY.DAT counts
    long playerDat = 0;      // player.colonies
    bool agree() const {
        return sectorEntries == colShips && colShips == colonyDat && colonyDat == playerDat;
    }
};

struct CheckReport {
    std::vector<CheckedFile> files;
    std::vector<CheckProblem> problems;
    bool unreadable = false;             // a file could not be read: its problem says why
    std::vector<ColonyCounts> colonies;  // players with a record or any count
    bool sound() const { return problems.empty(); }
};

CheckReport auditGame(const std::filesystem::path& dir);

// The command's --help footer.
extern const char* const kCheckFooter;

struct CheckRequest {
    std::string dir;
    bool json = false;
};

// 0 when the structure is sound (the colony counts may still differ: they
// are shown, not judged), 1 with the list of problems; 2 when DIR is missing,
// no directory or no game, 3 when a file of it cannot be read (the statuses
// and wordings of every gamedir command). Messages go to `err`.
int runCheck(const CheckRequest& req, std::ostream& out, std::ostream& err);

}  // namespace rollday::tools
