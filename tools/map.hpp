#pragma once
// `gamedir map DIR`: the 9999 sectors as an SVG picture, one cell per sector,
// coloured by area and marked where pirates, ships, colonies, satellites and
// war fleets stand, with the area leaders of the day.

#include <iosfwd>
#include <optional>
#include <string>

namespace rollday::tools {

struct MapRequest {
    std::string dir;
    std::string output;         // a file to write; empty or "-": `out`
    std::optional<int> player;  // highlights this player's sectors
};

// 0 when the picture is written; 2 on a bad argument, a game file that
// cannot be read or an output that cannot be written. Messages go to `err`.
int runMap(const MapRequest& req, std::ostream& out, std::ostream& err);

}  // namespace rollday::tools
