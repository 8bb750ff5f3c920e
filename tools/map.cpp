#include "tools/map.hpp"

#include <fcntl.h>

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
#include "tools/diff.hpp"
#include "tools/show.hpp"

namespace rollday::tools {

namespace fs = std::filesystem;

namespace {

// One cell is a unit square in the grid's own coordinates, drawn this many
// pixels wide.
constexpr int kCell = 10;
constexpr int kColumns = 100;
constexpr int kRows = static_cast<int>(kSectorCount / kColumns) + 1;
constexpr int kLeft = 50, kTop = 60;
constexpr int kLegendX = kLeft + kColumns * kCell + 30;
constexpr int kWidth = kLegendX + 470;
constexpr int kHeight = kTop + kRows * kCell + 30;
constexpr int kComputerPlayers = static_cast<int>(kRoster.size());

constexpr const char* kStyle =
    ".a{fill:#a6cee3}.b{fill:#b2df8a}.c{fill:#fdbf6f}.d{fill:#cab2d6}.e{fill:#fb9a99}"
    ".f{fill:#ffff99}.u{fill:#d9d9d9}"
    ".ho{fill:none;stroke:#000;stroke-width:.16}.ba{fill:#737373;fill-opacity:.55}"
    ".wf{fill:#ff7f00}.pi{fill:none;stroke:#e31a1c;stroke-width:.2}"
    ".cs{fill:#6a3d9a}.hs{fill:#000}.cc{fill:#6a3d9a}.hc{fill:#006d2c}"
    ".sa{fill:#fff;stroke:#1f78b4;stroke-width:.12}"
    ".hi{fill:none;stroke:#000;stroke-width:.28}"
    ".ax{font-size:10px;fill:#444}.h1{font-size:18px;font-weight:bold}.h2{font-weight:bold}";

// Safe in text and in attributes; bytes outside printable ASCII as \xNN.
std::string xml(std::string_view raw) {
    std::string s;
    for (char c : escapeBytes(raw)) {
        switch (c) {
            case '&':
                s += "&amp;";
                break;
            case '<':
                s += "&lt;";
                break;
            case '>':
                s += "&gt;";
                break;
            case '"':
                s += "&quot;";
                break;
            case '\'':
                s += "&apos;";
                break;
            default:
                s += c;
        }
    }
    return s;
}

// v followed by a fraction written as text (".25"), so coordinates stay exact.
std::string at(int v, const char* fraction = "") {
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
    return "<path class=\"wf\" d=\"M" + at(x, ".5") + ' ' + at(y, ".05") +
           "l.45 .45-.45 .45-.45-.45z\"/>";
}
std::string pirateMark(int x, int y) {
    return "<path class=\"pi\" d=\"M" + at(x, ".2") + ' ' + at(y, ".2") + "l.6 .6m0-.6l-.6 .6\"/>";
}
std::string computerShipMark(int x, int y) {
    return "<rect class=\"cs\" x=\"" + at(x, ".25") + "\" y=\"" + at(y, ".25") +
           "\" width=\".5\" height=\".5\"/>";
}
std::string shipMark(int x, int y) {
    return "<path class=\"hs\" d=\"M" + at(x, ".5") + ' ' + at(y, ".15") + "l.35 .7h-.7z\"/>";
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

char areaClass(char area) {
    return (area >= 'A' && area <= 'F') ? static_cast<char>(area - 'A' + 'a') : 'u';
}

std::string areaTitle(char area) {
    if (auto name = areaName(area)) return std::string(*name);
    return "no area";
}

struct Players {
    std::array<std::string, kMaxPlayers + 1> names;  // trimmed; empty when unknown

    std::string who(int n) const {
        std::string s = "player " + std::to_string(n);
        if (n >= 1 && n <= kMaxPlayers && !names[static_cast<std::size_t>(n)].empty())
            s += " " + names[static_cast<std::size_t>(n)];
        return s;
    }
};

struct Counts {
    long pirates = 0, computerShips = 0, ships = 0, computerColonies = 0, colonies = 0,
         satellites = 0, fleets = 0, homes = 0, barren = 0, highlighted = 0;
};

class Picture {
  public:
    Picture(const Players& players, std::optional<int> player)
        : players_(players), player_(player) {}

    void sector(long s, const Sector& sec, bool absent) {
        const SectorCode code = sec.code();
        const int x = static_cast<int>(s % kColumns), y = static_cast<int>(s / kColumns);
        cells_ += "<rect class=\"";
        cells_ += absent ? 'u' : areaClass(code.areaLetter());
        cells_ += "\" x=\"" + at(x) + "\" y=\"" + at(y) + "\" width=\"1\" height=\"1\"/>\n";
        if (absent) return;

        std::string marks, about;
        auto note = [&](const std::string& what) { about += "; " + what; };
        bool mine = false;

        const char status = code.statusLetter();
        const int number = code.statusNumber();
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
        if (status == 'P' || status == 'Z') {
            marks += pirateMark(x, y);
            note("pirate group " + std::string(1, status) + twoDigits(number));
            ++counts_.pirates;
        }
        if (status == 'O') {
            const bool computer = number >= 1 && number <= kComputerPlayers;
            marks += computer ? computerShipMark(x, y) : shipMark(x, y);
            note("ship of " + players_.who(number));
            ++(computer ? counts_.computerShips : counts_.ships);
            mine = mine || number == player_;
        }
        bool computerColony = false, colony = false;
        std::string owners;
        for (int p : code.colonyEntryPositions()) {
            // Only an entry that names a planet is a colony to the run.
            if (code.at(p) < 'A' || code.at(p) > 'I') continue;
            const int owner = code.colonyOwner(p);
            (owner >= 1 && owner <= kComputerPlayers ? computerColony : colony) = true;
            owners += (owners.empty() ? "" : ", ") + players_.who(owner) + " on planet " +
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
        if (trimRight(sec.satmark()) != kNoSatelliteMark) {
            const int owner = static_cast<int>(textToNumber(sec.satowner()));
            marks += satelliteMark(x, y);
            note("satellite of " + players_.who(owner));
            ++counts_.satellites;
            mine = mine || owner == player_;
        }
        if (player_ && sec.protflag() == 1) {
            const std::string& name = players_.names[static_cast<std::size_t>(*player_)];
            if (!name.empty() && upper(trimRight(sec.protowner())) == upper(name)) {
                note("sector protector of " + players_.who(*player_));
                mine = true;
            }
        }
        if (mine) {
            marks += highlightMark(x, y);
            ++counts_.highlighted;
        }
        if (marks.empty()) return;
        marks_ +=
            "<g><title>" +
            xml("Sector " + std::to_string(s) + " (" + areaTitle(code.areaLetter()) + ")" + about) +
            "</title>" + marks + "</g>\n";
    }

    std::string svg(const std::string& heading, const AreaLeaders& leaders) const {
        const std::string grid =
            "translate(" + at(kLeft) + ' ' + at(kTop) + ") scale(" + at(kCell) + ")";
        std::string s;
        s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + at(kWidth) + "\" height=\"" +
             at(kHeight) + "\" viewBox=\"0 0 " + at(kWidth) + ' ' + at(kHeight) +
             "\" font-family=\"sans-serif\" font-size=\"13px\">\n";
        s += "<title>" + xml(heading) + "</title>\n";
        s += "<style>" + std::string(kStyle) + "</style>\n";
        s += "<rect width=\"" + at(kWidth) + "\" height=\"" + at(kHeight) + "\" fill=\"#fff\"/>\n";
        s += "<text class=\"h1\" x=\"" + at(kLeft) + "\" y=\"30\">" + xml(heading) + "</text>\n";
        s += axes();
        s += "<g id=\"cells\" transform=\"" + grid + "\">\n" + cells_ + "</g>\n";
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
        for (int r = 0; r < kRows; r += 10)
            s += "<text x=\"" + at(kLeft - 4) + "\" y=\"" + at(kTop + r * kCell + 9) +
                 "\" text-anchor=\"end\">" + at(r * kColumns) + "</text>\n";
        return s + "</g>\n";
    }

    std::string legend(const AreaLeaders& leaders) const {
        std::string s = "<g id=\"legend\">\n";
        int y = kTop;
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
            text += lead.leader == 0 ? std::string("nobody")
                                     : players_.who(lead.leader) + ", " +
                                           std::to_string(lead.best) + " colonies";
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
        const std::pair<std::string, std::string> marks[] = {
            {homeMark(0, 0), "home sector (" + std::to_string(counts_.homes) + ")"},
            {barrenMark(0, 0), "barren sector (" + std::to_string(counts_.barren) + ")"},
            {pirateMark(0, 0), "pirate group (" + std::to_string(counts_.pirates) + ")"},
            {computerShipMark(0, 0),
             "computer player's ship (" + std::to_string(counts_.computerShips) + ")"},
            {shipMark(0, 0), "other player's ship (" + std::to_string(counts_.ships) + ")"},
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
        if (player_) {
            swatch("<rect class=\"u\" width=\"1\" height=\"1\"/>" + highlightMark(0, 0));
            line("",
                 players_.who(*player_) + ": ship, colonies, satellites, protectors (" +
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

    const Players& players_;
    std::optional<int> player_;
    std::string cells_;
    std::string marks_;
    Counts counts_;
};

// The file of that name in `dir`, opened read-only; a missing one leaves
// `name` empty.
RecordFile openRecords(const fs::path& dir, std::string_view canonical, std::size_t size,
                       std::string& name) {
    name = GameDir(dir).find(canonical);
    if (name.empty()) return {};
    std::string problem;
    Fd fd = openReadOnly(dir / name, problem);
    if (!fd.valid())
        throw std::runtime_error("cannot read " + (dir / name).string() + ": " + problem);
    return RecordFile(std::move(fd), size, name);
}

}  // namespace

int runMap(const MapRequest& req, std::ostream& out, std::ostream& err) {
    const fs::path dir(req.dir);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        err << "gamedir: " << req.dir << " is not a directory\n";
        return 2;
    }
    if (req.player && (*req.player < 1 || *req.player > kMaxPlayers)) {
        err << "gamedir: --player " << *req.player << " is not a player number from 1 to "
            << kMaxPlayers << '\n';
        return 2;
    }
    const bool toFile = !req.output.empty() && req.output != "-";
    if (toFile) {
        const fs::path o(req.output);
        const fs::path parent = o.has_parent_path() ? o.parent_path() : fs::path(".");
        if (fs::equivalent(parent, dir, ec)) {
            err << "gamedir: " << req.output << " lies in the game directory, which map never "
                << "writes; write it elsewhere\n";
            return 2;
        }
    }

    std::string svg;
    try {
        std::string name, universeName;
        RecordFile universe = openRecords(dir, kUniverseFile, kSectorSize, universeName);
        if (!universe.isOpen()) {
            err << "gamedir: " << req.dir << " holds no " << kUniverseFile << '\n';
            return 2;
        }
        Players players;
        RecordFile playerFile = openRecords(dir, kPlayerFile, kPlayerSize, name);
        if (playerFile.isOpen())
            for (long n = 1; n <= kMaxPlayers; ++n) {
                const Player p = playerFile.get<Player>(n);
                if (playerFile.eof()) break;
                const std::string raw = p.name();
                players.names[static_cast<std::size_t>(n)] = std::string(trimRight(raw));
            }
        // Without COLONY.DAT area control finds no leader: it would create the
        // file empty.
        AreaLeaders leaders{};
        RecordFile colonies = openRecords(dir, kColonyFile, kColonySize, name);
        if (colonies.isOpen()) leaders = areaLeaders(colonies);

        Picture picture(players, req.player);
        // Sectors past the end of the file are cells without an area, and
        // nothing is read from their zero bytes; a last one cut short is held.
        const long held = recordCount(*findLayout(kUniverseFile),
                                      static_cast<std::size_t>(fs::file_size(dir / universeName)));
        for (long s = 1; s <= kSectorCount; ++s)
            picture.sector(s, readSector(universe, s), s > held);
        fs::path full = fs::absolute(dir).lexically_normal();
        if (full.filename().empty()) full = full.parent_path();
        const std::string base = full.filename().string();
        svg = picture.svg("Vantoria universe" + (base.empty() ? "" : ": " + base), leaders);
    } catch (const FileError& e) {
        err << "gamedir: cannot read " << (dir / e.file()).string() << ": "
            << errorMeaning(e.number()) << '\n';
        return 2;
    } catch (const std::runtime_error& e) {
        err << "gamedir: " << e.what() << '\n';
        return 2;
    }

    if (!toFile) {
        out << svg;
        out.flush();
        if (!out) {
            err << "gamedir: cannot write the output\n";
            return 2;
        }
        return 0;
    }
    Fd fd(::open(req.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        err << "gamedir: cannot write " << req.output << ": " << std::strerror(errno) << '\n';
        return 2;
    }
    try {
        writeAll(fd.get(), svg, req.output);
    } catch (const FileError& e) {
        err << "gamedir: cannot write " << req.output << ": " << errorMeaning(e.number()) << '\n';
        return 2;
    }
    return 0;
}

}  // namespace rollday::tools
