#pragma once
// The sysop's views of a game directory (diff, map, preview) as commands of
// gamedir. All three only read the game directory.

#include <iosfwd>
#include <optional>
#include <string>

#include "tools/diff.hpp"
#include "tools/map.hpp"
#include "tools/preview.hpp"

namespace CLI {
class App;
}

namespace rollday::tools {

// What the command line fills in; lives as long as the CLI::App it is added to.
struct ViewArgs {
    CLI::App* diffCmd = nullptr;
    CLI::App* mapCmd = nullptr;
    CLI::App* previewCmd = nullptr;
    DiffRequest diff;
    MapRequest map;
    PreviewRequest preview;
    std::string diffSince;        // diff DIR --since SNAPSHOT
    std::string previewSnapshot;  // preview DIR --snapshot SNAPSHOT
};

void addViewCommands(CLI::App& app, ViewArgs& args);

// The exit status of the view that was chosen; nullopt when none of them was.
std::optional<int> runViewCommand(const ViewArgs& args, std::ostream& out, std::ostream& err);

}  // namespace rollday::tools
