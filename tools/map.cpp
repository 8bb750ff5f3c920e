/*
 * Draws a game's sectors as one SVG picture, a coloured grid with marks on it and a legend beside
 * it. runMap checks the request, reads the game and writes the finished text; mapSvg does the
 * drawing and can also yield a picture to set inside a page, which then takes its rules from
 * mapStyle. A Picture is first fed each sector once, in rising order, gathering text for cells,
 * pirates and marks together with the legend's counts. Only then may its svg method be called,
 * since it joins those texts as they stand.
 */
#include "tools/map.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string_view>
#include <vector>

#include "phases/areas/areas.hpp"
#include "phases/colonise/survey.hpp"
#include "phases/computer/roster.hpp"
#include "records/colonisation.hpp"
#include "records/player.hpp"
#include "records/sector.hpp"
#include "run/convert.hpp"
#include "run/error.hpp"
#include "run/gamedir.hpp"
#include "tools/show.hpp"
#include "tools/views.hpp"

namespace rollday::tools {

namespace fs = std::filesystem;

namespace {

// One cell is a unit square in the grid's own coordinates, drawn this many
// pixels wide.
constexpr int kCell = 10;
constexpr int kColumns = 100;
// Sector numbers start at 1 and are used as they are, so cell 0 stays blank and the last sector
// needs one row more than the plain quotient. Were the last sector 2000, it would stand in row 20,
// the 21st.
constexpr int kRows = static_cast<int>(kSectorCount / kColumns) + 1;
constexpr int kLeft = 50, kTop = 60;
// The legend starts 30 pixels right of the grid: 50 + 100 * 10 + 30 = 1080, which makes the whole
// picture 1550 wide.
constexpr int kLegendX = kLeft + kColumns * kCell + 30;
constexpr int kWidth = kLegendX + 470;
constexpr int kHeight = kTop + kRows * kCell + 30;
// Player numbers from 1 up to the roster's size count as computer players; higher ones are drawn
// with the other players' marks.
constexpr int kComputerPlayers = static_cast<int>(kRoster.size());

// Widths here are in grid units for whatever is drawn inside a scaled group: a stroke of .16 comes
// out 1.6 pixels wide. Keep each rule a plain selector with one pair of braces, because mapStyle
// cuts this text at every closing brace and prefixes only the start of each piece.
constexpr const char* kStyle =
    ".a{fill:#a6cee3}.b{fill:#b2df8a}.c{fill:#fdbf6f}.d{fill:#cab2d6}.e{fill:#fb9a99}"
    ".f{fill:#ffff99}.u{fill:#d9d9d9}"
    ".ho{fill:none;stroke:#000;stroke-width:.16}.ba{fill:#737373;fill-opacity:.55}"
    ".wf{fill:#ff7f00}.pi{fill:none;stroke:#e31a1c;stroke-width:.2}"
    ".cs{fill:#6a3d9a}.hs{fill:#000}.cc{fill:#6a3d9a}.hc{fill:#006d2c}"
    ".sa{fill:#fff;stroke:#1f78b4;stroke-width:.12}"
    ".cl{fill:none;stroke:#6a3d9a;stroke-width:.1;stroke-dasharray:.2 .1}"
    ".hi{fill:none;stroke:#000;stroke-width:.28}"
    ".ax{font-size:10px;fill:#444}.h1{font-size:18px;font-weight:bold}.h2{font-weight:bold}";

std::string xml(std::string_view raw) {
    return markup(raw);
}

// v followed by a fraction written as text (".25"), so coordinates stay exact.
std::string at(int v, const char* fraction = "") {
    // The fraction is simply appended, so 37 and ".25" give 37.25. That holds only for v of zero
    // or more; -1 would become -1.25.
    return std::to_string(v) + fraction;
}

// The marks, each drawn in the unit square whose top left corner is x, y.
std::string homeMark(int x, int y) {
    return "<rect class=\"ho\" x=\"" + at(x) + "\" y=\"" + at(y) + "\" width=\"1\" height=\"1\"/>";
}
std::string barrenMark(int x, int y) {
    return "<rect class=\"ba\" x=\"" + at(x) + "\" y=\"" + at(y) + "\" width=\"1\" height=\"1\"/>";
}
std::string warMark(int x, int y) {
    // A diamond: from the top point at (.5, .05) the relative steps lead to (.95, .5), (.5, .95)
    // and (.05, .5), and z closes it.
    return "<path class=\"wf\" d=\"M" + at(x, ".5") + ' ' + at(y, ".05") +
           "l.45 .45-.45 .45-.45-.45z\"/>";
}
std::string pirateMark(int x, int y) {
    // Two strokes: (.2, .2) to (.8, .8), then a move up to (.8, .2) and a line to (.2, .8).
    return "<path class=\"pi\" d=\"M" + at(x, ".2") + ' ' + at(y, ".2") + "l.6 .6m0-.6l-.6 .6\"/>";
}
std::string computerShipMark(int x, int y) {
    return "<rect class=\"cs\" x=\"" + at(x, ".25") + "\" y=\"" + at(y, ".25") +
           "\" width=\".5\" height=\".5\"/>";
}
std::string shipMark(int x, int y) {
    return "<path class=\"hs\" d=\"M" + at(x, ".5") + ' ' + at(y, ".15") + "l.35 .7h-.7z\"/>";
}
// A frame: the sector's "O" mark, which stays where the ship has been.
std::string claimedMark(int x, int y) {
    return "<rect class=\"cl\" x=\"" + at(x, ".08") + "\" y=\"" + at(y, ".08") +
           "\" width=\".84\" height=\".84\"/>";
}
std::string computerColonyMark(int x, int y) {
    return "<circle class=\"cc\" cx=\"" + at(x, ".28") + "\" cy=\"" + at(y, ".72") +
           "\" r=\".2\"/>";
}
std::string colonyMark(int x, int y) {
    return "<circle class=\"hc\" cx=\"" + at(x, ".72") + "\" cy=\"" + at(y, ".72") +
           "\" r=\".2\"/>";
}
std::string satelliteMark(int x, int y) {
    return "<circle class=\"sa\" cx=\"" + at(x, ".72") + "\" cy=\"" + at(y, ".28") +
           "\" r=\".18\"/>";
}
std::string highlightMark(int x, int y) {
    return "<rect class=\"hi\" x=\"" + at(x, ".14") + "\" y=\"" + at(y, ".14") +
           "\" width=\".72\" height=\".72\"/>";
}

// The style class is the area letter in lower case, so 'C' gives 'c'. Anything outside A to F, a
// lower case letter included, gets the grey class 'u'.
char areaClass(char area) {
    return (area >= 'A' && area <= 'F') ? static_cast<char>(area - 'A' + 'a') : 'u';
}

// These count sectors that carry a mark, not the things in them: two computer ships in one sector
// add one to computerShips, and a sector with three colonies of other players adds one to
// colonies.
struct Counts {
    long pirates = 0, computerShips = 0, ships = 0, claimed = 0, computerColonies = 0, colonies = 0,
         satellites = 0, fleets = 0, homes = 0, barren = 0, highlighted = 0;
};

// Holds a reference to the game, which must outlive it. Ships are sorted by sector once in the
// constructor, so that drawing a sector need not search all players; a player at sector 0 or with
// a lost ship is left out.
class Picture {
  public:
    Picture(const Game& game, const MapOptions& options)
        : game_(game), player_(options.player), hidePirates_(options.hidePirates) {
        for (const GamePlayer& p : game.players)
            if (p.sector != 0 && !p.shipLost)
                ships_[static_cast<std::size_t>(p.sector)].push_back(p.number);
    }

    // Adds one sector to the picture: its coloured cell always, then whatever marks it earns. The
    // text in `about` grows along with the marks and becomes the hover title, and `mine` records
    // whether the chosen player has anything here.
    void sector(long s, const Sector& sec, bool absent) {
        const SectorCode code = sec.code();
        // Sector 237 lands in column 37 of row 2, and sector 100 in column 0 of row 1.
        const int x = static_cast<int>(s % kColumns), y = static_cast<int>(s / kColumns);
        cells_ += "<rect class=\"";
        cells_ += absent ? 'u' : areaClass(code.areaLetter());
        cells_ += "\" x=\"" + at(x) + "\" y=\"" + at(y) + "\" width=\"1\" height=\"1\"/>\n";

        std::string marks, about;
        auto note = [&](const std::string& what) { about += "; " + what; };
        bool mine = false;

        // A ship stands where its record's location says, whatever the
        // sector code holds there.
        bool computerShip = false, ship = false;
        for (int n : ships_[static_cast<std::size_t>(s)]) {
            // The conditional below yields one of the two flags itself, not its value, so a sector
            // holding both kinds of ship ends with both set and gets both marks.
            const bool computer = n <= kComputerPlayers;
            (computer ? computerShip : ship) = true;
            note("ship of " + game_.who(n));
            // Comparing with an empty optional is false for every number, so without a chosen
            // player nothing is ever highlighted.
            mine = mine || n == player_;
        }
        if (computerShip) {
            marks += computerShipMark(x, y);
            ++counts_.computerShips;
        }
        if (ship) {
            marks += shipMark(x, y);
            ++counts_.ships;
        }
        // A sector beyond the end of the file may still hold ships, as those come from the player
        // records. It leaves here, before its status, colonies and satellite would be looked at.
        if (absent) {
            flush(s, code, marks, about, mine);
            return;
        }

        const char status = code.statusLetter();
        const int number = code.statusNumber();
        // The status letter is a single one, so home, barren, pirate and claimed exclude each
        // other. Fleets, ships, colonies and satellites are tested apart and may join any of them.
        if (status == 'X') {
            marks += homeMark(x, y);
            note("home sector");
            ++counts_.homes;
        } else if (status == 'Y') {
            marks += barrenMark(x, y);
            note("barren sector");
            ++counts_.barren;
        }
        if (sec.warfleet() != 0) {
            marks += warMark(x, y);
            const char target = sec.wararea();
            note("war fleet of " + std::to_string(sec.warfleet()) + " against " +
                 areaTitle(target));
            ++counts_.fleets;
        }
        // Pirates go to a text of their own with their own title, not into `marks`, so that the
        // whole layer can be faint and lie under the others. When hidden they are not counted
        // either.
        if ((status == 'P' || status == 'Z') && !hidePirates_) {
            pirates_ += "<g><title>" +
                        xml("Sector " + std::to_string(s) + ": pirate group " +
                            std::string(1, status) + twoDigits(number)) +
                        "</title>" + pirateMark(x, y) + "</g>\n";
            ++counts_.pirates;
        }
        // The "O" mark stays on every sector a player ever claimed; the ship
        // itself is where player.dat puts it.
        if (status == 'O') {
            marks += claimedMark(x, y);
            note("claimed by " + game_.who(number));
            ++counts_.claimed;
            mine = mine || number == player_;
        }
        bool computerColony = false, colony = false;
        std::string owners;
        for (int p : code.colonyEntryPositions()) {
            // Only an entry that names a planet is a colony to the run.
            if (code.at(p) < 'A' || code.at(p) > 'I') continue;
            // An owner number below 1 falls to the other players' side; the lower bound keeps it
            // from being taken for a computer player.
            const int owner = code.colonyOwner(p);
            (owner >= 1 && owner <= kComputerPlayers ? computerColony : colony) = true;
            owners += (owners.empty() ? "" : ", ") + game_.who(owner) + " on planet " +
                      std::string(1, code.at(p));
            mine = mine || owner == player_;
        }
        if (computerColony) {
            marks += computerColonyMark(x, y);
            ++counts_.computerColonies;
        }
        if (colony) {
            marks += colonyMark(x, y);
            ++counts_.colonies;
        }
        if (!owners.empty()) note("colonies of " + owners);
        // The mark is trimmed first, so padding at its end does not make an empty field look like
        // a satellite.
        if (trimRight(sec.satmark()) != kNoSatelliteMark) {
            const int owner = static_cast<int>(textToNumber(sec.satowner()));
            marks += satelliteMark(x, y);
            note("satellite of " + game_.who(owner));
            ++counts_.satellites;
            mine = mine || owner == player_;
        }
        // A protector has no mark of its own and shows only as the chosen player's highlight and a
        // note. The record holds the owner's name rather than a number, so names are compared,
        // without regard to case. An empty player name is refused, as it would equal a blank owner
        // field.
        if (player_ && sec.protflag() == 1) {
            const GamePlayer* p = game_.player(*player_);
            if (p != nullptr && !p->rawName.empty() &&
                upper(trimRight(sec.protowner())) == upper(p->rawName)) {
                note("sector protector of " + game_.who(*player_));
                mine = true;
            }
        }
        flush(s, code, marks, about, mine);
    }

  private:
    // Closes a sector by wrapping its marks and title in one group. The highlight is appended last
    // so that it is painted over the other marks. A sector without marks adds nothing here, and
    // its cell has no hover text.
    void flush(long s, const SectorCode& code, std::string& marks, const std::string& about,
               bool mine) {
        const int x = static_cast<int>(s % kColumns), y = static_cast<int>(s / kColumns);
        if (mine) {
            marks += highlightMark(x, y);
            ++counts_.highlighted;
        }
        if (marks.empty()) return;
        // Each note in `about` brings its own leading "; ", so the title reads like "Sector 237
        // (area); home sector" with no separator to add. The whole title passes through xml
        // because it can contain player names.
        marks_ +=
            "<g><title>" +
            xml("Sector " + std::to_string(s) + " (" + areaTitle(code.areaLetter()) + ")" + about) +
            "</title>" + marks + "</g>\n";
    }

  public:
    // Later elements are painted over earlier ones, so the order is fixed: white ground, axis
    // numbers, cells, pirates, marks, legend. An inlined picture omits the XML declaration, the
    // fixed size and the style element, and needs mapStyle's rules from its page.
    std::string svg(const std::string& heading, const AreaLeaders& leaders, bool inlined) const {
        // The scale applies before the shift, so the cell at column 37, row 2 has its corner at 50
        // + 370 = 420 and 60 + 20 = 80 pixels.
        const std::string grid =
            "translate(" + at(kLeft) + ' ' + at(kTop) + ") scale(" + at(kCell) + ")";
        std::string s;
        const std::string box = " viewBox=\"0 0 " + at(kWidth) + ' ' + at(kHeight) + "\"";
        if (!inlined) {
            s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
            s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + at(kWidth) +
                 "\" height=\"" + at(kHeight) + "\"" + box +
                 " font-family=\"sans-serif\" font-size=\"13px\">\n";
            s += "<title>" + xml(heading) + "</title>\n";
            s += "<style>" + std::string(kStyle) + "</style>\n";
        } else {
            // The page sizes it to its column and styles it from its head
            // (mapStyle()).
            s += "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"map\" role=\"img\"" + box + ">\n";
            s += "<title>" + xml(heading) + "</title>\n";
        }
        s += "<rect width=\"" + at(kWidth) + "\" height=\"" + at(kHeight) + "\" fill=\"#fff\"/>\n";
        s += "<text class=\"h1\" x=\"" + at(kLeft) + "\" y=\"30\">" + xml(heading) + "</text>\n";
        s += axes();
        s += "<g id=\"cells\" transform=\"" + grid + "\">\n" + cells_ + "</g>\n";
        // Faint and beneath the rest: from the first night they fill a lattice.
        if (!hidePirates_)
            s += "<g id=\"pirates\" opacity=\".35\" transform=\"" + grid + "\">\n" + pirates_ +
                 "</g>\n";
        s += "<g id=\"marks\" transform=\"" + grid + "\">\n" + marks_ + "</g>\n";
        s += legend(leaders);
        s += "</svg>\n";
        return s;
    }

  private:
    static std::string axes() {
        std::string s = "<g class=\"ax\">\n";
        for (int c = 0; c < kColumns; c += 10)
            s += "<text x=\"" + at(kLeft + c * kCell) + "\" y=\"" + at(kTop - 4) + "\">" + at(c) +
                 "</text>\n";
        // Every tenth row is labelled with its first sector number: 0, 1000, 2000 and so on. The
        // text ends 4 pixels left of the grid, so longer numbers grow away from it.
        for (int r = 0; r < kRows; r += 10)
            s += "<text x=\"" + at(kLeft - 4) + "\" y=\"" + at(kTop + r * kCell + 9) +
                 "\" text-anchor=\"end\">" + at(r * kColumns) + "</text>\n";
        return s + "</g>\n";
    }

    std::string legend(const AreaLeaders& leaders) const {
        std::string s = "<g id=\"legend\">\n";
        int y = kTop;
        // This and swatch both draw at the current y, captured by reference, and neither moves it.
        // Advance y only after both halves of an entry are written. `attrs` goes in unescaped, so
        // pass only text built here, never names from the game.
        auto line = [&](const std::string& cls, const std::string& text, const std::string& attrs) {
            s += "<text" + (cls.empty() ? "" : " class=\"" + cls + "\"") + " x=\"" +
                 at(kLegendX + 18) + "\" y=\"" + at(y + 9) + "\"" + attrs + ">" + xml(text) +
                 "</text>\n";
        };
        // A mark in a unit square beside its line, drawn at the grid's scale.
        auto swatch = [&](const std::string& mark) {
            s += "<g transform=\"translate(" + at(kLegendX) + ' ' + at(y) + ") scale(" + at(kCell) +
                 ")\">" + mark + "</g>\n";
        };

        line("h2", "Area leaders", "");
        y += 20;
        for (std::size_t i = 0; i < leaders.size(); ++i) {
            const char area = static_cast<char>('A' + i);
            std::string cls(1, areaClass(area));
            swatch("<rect class=\"" + cls + "\" width=\"1\" height=\"1\"/>");
            const AreaLead& lead = leaders[i];
            std::string text = std::string(1, area) + " " + areaTitle(area) + ": ";
            text += lead.leader == 0
                        ? std::string("nobody")
                        : game_.who(lead.leader) + ", " + std::to_string(lead.best) + " colonies";
            line("", text,
                 " id=\"leader-" + std::string(1, area) + "\" data-area=\"" + std::string(1, area) +
                     "\" data-leader=\"" + std::to_string(lead.leader) + "\" data-colonies=\"" +
                     std::to_string(lead.best) + "\"");
            y += 18;
        }
        swatch("<rect class=\"u\" width=\"1\" height=\"1\"/>");
        line("", "no area (a sector code without A to F)", "");
        y += 30;

        line("h2", "Marks (sectors)", "");
        y += 20;
        // The marks are drawn at 0, 0 because swatch moves them into place. The counts are read
        // now, which is another reason all sectors must have been fed in first.
        const std::pair<std::string, std::string> marks[] = {
            {homeMark(0, 0), "home sector (" + std::to_string(counts_.homes) + ")"},
            {barrenMark(0, 0), "barren sector (" + std::to_string(counts_.barren) + ")"},
            {computerShipMark(0, 0),
             "computer player's ship (" + std::to_string(counts_.computerShips) + ")"},
            {shipMark(0, 0), "other player's ship (" + std::to_string(counts_.ships) + ")"},
            {claimedMark(0, 0), "claimed sector (" + std::to_string(counts_.claimed) + ")"},
            {computerColonyMark(0, 0),
             "computer players' colonies (" + std::to_string(counts_.computerColonies) + ")"},
            {colonyMark(0, 0),
             "other players' colonies (" + std::to_string(counts_.colonies) + ")"},
            {satelliteMark(0, 0), "satellite (" + std::to_string(counts_.satellites) + ")"},
            {warMark(0, 0), "war fleet (" + std::to_string(counts_.fleets) + ")"},
        };
        for (const auto& [mark, text] : marks) {
            swatch("<rect class=\"u\" width=\"1\" height=\"1\"/>" + mark);
            line("", text, "");
            y += 18;
        }
        if (!hidePirates_) {
            s += "<g id=\"pirates-key\">\n";
            swatch("<rect class=\"u\" width=\"1\" height=\"1\"/><g opacity=\".35\">" +
                   pirateMark(0, 0) + "</g>");
            line("", "pirate group, faint (" + std::to_string(counts_.pirates) + ")", "");
            s += "</g>\n";
            y += 18;
        }
        if (player_) {
            swatch("<rect class=\"u\" width=\"1\" height=\"1\"/>" + highlightMark(0, 0));
            line("",
                 game_.who(*player_) + ": ship, colonies, satellites, protectors (" +
                     std::to_string(counts_.highlighted) + ")",
                 "");
            y += 18;
        }
        y += 12;
        line("", "100 sectors to a row; at the left the number of its first.", "");
        y += 18;
        line("", "Hover over a marked sector to see what stands there.", "");
        return s + "</g>\n";
    }

    const Game& game_;
    std::optional<int> player_;
    bool hidePirates_;
    std::array<std::vector<int>, kSectorCount + 1> ships_{};
    std::string cells_;
    std::string marks_;
    std::string pirates_;
    Counts counts_;
};

}  // namespace

// Puts the scope before every rule, so the map's short class names do not touch the rest of a
// page: with scope "#map", ".u{fill:#d9d9d9}" becomes "#map .u{fill:#d9d9d9}". The first rule
// gives the scope the font a stand-alone picture sets on its root element.
std::string mapStyle(const std::string& scope) {
    std::string out = scope + "{font-family:sans-serif;font-size:13px}";
    const std::string rules = kStyle;
    std::size_t at = 0;
    while (at < rules.size()) {
        // The style text must end with a closing brace. Without one, find returns npos, npos + 1
        // wraps to 0, and the loop would start again from the beginning.
        const std::size_t end = rules.find('}', at);
        out += scope + " " + rules.substr(at, end + 1 - at);
        at = end + 1;
    }
    return out;
}

std::string mapSvg(const Game& game, const MapOptions& options) {
    Picture picture(game, options);
    // Sectors past the end of the file are cells without an area, and
    // nothing is read from their zero bytes; a last one cut short is held.
    const Sector none{};
    // Sector s is stored at index s - 1. The loop runs over the full grid however many sectors
    // were read, so a short file still gives a whole picture.
    for (long s = 1; s <= kSectorCount; ++s) {
        const std::size_t i = static_cast<std::size_t>(s - 1);
        const bool held = i < game.sectors.size();
        picture.sector(s, held ? game.sectors[i] : none, !held);
    }
    // The heading shows the directory's last name, even for "." or a path with a trailing slash:
    // both normalise to a path with an empty filename, and its parent then has the name. For the
    // root directory the name stays empty and the colon is dropped.
    fs::path full = fs::absolute(game.dir).lexically_normal();
    if (full.filename().empty()) full = full.parent_path();
    const std::string base = full.filename().string();
    return picture.svg("Vantoria universe" + (base.empty() ? "" : ": " + base), game.leaders,
                       options.inlined);
}

// Both options are checked before the game is read, so a wrong one is reported even when the
// directory is bad too. Naming the same layer twice does no harm.
int runMap(const MapRequest& req, std::ostream& out, std::ostream& err) {
    if (req.player && (*req.player < 1 || *req.player > kMaxPlayers)) {
        err << "gamedir: --player " << *req.player << " is not a player number from 1 to "
            << kMaxPlayers << '\n';
        return status::kUsage;
    }
    MapOptions options{req.player, false, false};
    for (const std::string& layer : req.hide) {
        if (layer != "pirates") {
            err << "gamedir: --hide " << layer << " is not a layer the map can hide (pirates)\n";
            return status::kUsage;
        }
        options.hidePirates = true;
    }
    std::string svg;
    // The picture is built completely in memory before writeView is called, so trouble while
    // reading or drawing returns its status with no part of the map written.
    try {
        const Game game = readGame(req.dir);
        if (!game.hasUniverse) {
            err << "gamedir: " << req.dir << " holds no " << kUniverseFile << '\n';
            return status::kUsage;
        }
        svg = mapSvg(game, options);
    } catch (const TroubleError& e) {
        say(err, e.trouble);
        return e.trouble.status;
    }
    return writeView(req.output, svg, {req.dir}, out, err);
}

}  // namespace rollday::tools
