#pragma once
// `gamedir diff OLD NEW`: what differs between two game directories, file by
// file: record files field by field through their layouts, sector codes item
// by item, text files as a unified line diff.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/sector.hpp"
#include "run/fd.hpp"

namespace rollday::tools {

// ---- reading a game directory without ever writing it ----------------------

struct FileBytes {
    std::string bytes;
    std::string problem;  // empty when read
};
FileBytes readReadOnly(const std::filesystem::path& path);

// The names of the regular files of `dir` (symbolic links to them included),
// sorted without regard to case. Directories and other entries are left out:
// the game keeps every file at the top.
std::vector<std::string> regularFiles(const std::filesystem::path& dir);

// ---- the comparison ---------------------------------------------------------

struct DiffRequest {
    std::string oldDir;
    std::string newDir;
    bool json = false;     // one JSON object per change, one per line
    bool summary = false;  // one line per file that differs
    // How the two sides are named in the output; the paths when empty.
    std::string oldLabel;
    std::string newLabel;
    std::optional<int> player;  // only the records of this player
    std::string file;           // only this file (any case); empty: every file
};

// What changed in each file, as --summary counts it; files on one side only
// too. Throws TroubleError (tools/views.hpp) for a file that cannot be read.
struct FileSummary {
    std::string name;
    bool records = true;                    // a record file; else lines
    long changed = 0, added = 0, gone = 0;  // for lines: added and removed
    bool onlyOld = false, onlyNew = false;
};
std::vector<FileSummary> summarize(const std::filesystem::path& oldDir,
                                   const std::filesystem::path& newDir);

// 0 when the directories hold the same files with the same bytes, 1 when
// they differ; otherwise the status of the trouble (tools/views.hpp), and the
// comparison of the other files still goes on. Messages go to `err`.
int runDiff(const DiffRequest& req, std::ostream& out, std::ostream& err);

}  // namespace rollday::tools
