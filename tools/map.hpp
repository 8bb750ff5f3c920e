#pragma once
// `gamedir map DIR`: the 9999 sectors as an SVG picture, one cell per sector,
// coloured by area and marked where pirates, ships, claimed sectors,
// colonies, satellites and war fleets stand, with the area leaders of the day.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace rollday::tools {

struct Game;

struct MapRequest {
    std::string dir;
    std::string output;             // a file to write; empty or "-": `out`
    std::optional<int> player;      // highlights this player's sectors
    std::vector<std::string> hide;  // layers left out: "pirates"
};

struct MapOptions {
    std::optional<int> player;
    bool hidePirates = false;
    bool inlined = false;  // for a web page: no XML declaration, scales to its box
};

// The picture of a game read by readGame().
std::string mapSvg(const Game& game, const MapOptions& options);
// The picture's style sheet, each rule under `scope` ("#map"), for a page
// that inlines it.
std::string mapStyle(const std::string& scope);

// 0 when the picture is written; otherwise the status and message of the
// trouble (tools/views.hpp). Messages go to `err`.
int runMap(const MapRequest& req, std::ostream& out, std::ostream& err);

}  // namespace rollday::tools
