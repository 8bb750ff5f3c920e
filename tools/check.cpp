/*
 * Audits the record files of a game directory and prints the result as text or as one line of
 * JSON. runCheck first lets checkGame turn away a directory that is no game; auditGame then reads
 * the files through a Reader, whose report gathers file sizes, problems and colony counts. Sector
 * codes, colony ships, COLONY.DAT and the player records each supply one of the four counts per
 * player. Differing counts are shown but do not count as problems. A file that cannot be read sets
 * a flag of its own, which changes the exit status.
 */
#include "tools/check.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>

#include "records/colonisation.hpp"
#include "records/player.hpp"
#include "records/sector.hpp"
#include "run/convert.hpp"
#include "run/error.hpp"
#include "run/gamedir.hpp"
#include "tools/catalog.hpp"
#include "tools/platform/tools_platform.hpp"
#include "tools/show.hpp"
#include "tools/views.hpp"

namespace rollday::tools {

namespace fs = std::filesystem;

namespace {

// The two files a game cannot do without; the run creates the others empty.
constexpr std::string_view kRequired[] = {kPlayerFile, kUniverseFile};

// A damaged record can hold any byte, so file text goes through escapeBytes before it enters a
// message.
std::string quoted(std::string_view s) {
    return "\"" + escapeBytes(s) + "\"";
}

// Plain comparisons give a defined answer for every byte, whereas std::isdigit has none for the
// negative values that a signed char can hold.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Two digits at p, p + 1 (1-based), or -1 when they are not both digits.
int twoDigitsAt(const SectorCode& code, int p) {
    // "07" gives 7 and "7 " gives -1, so a caller can tell a malformed number from a zero.
    const char a = code.at(p), b = code.at(p + 1);
    if (!isDigit(a) || !isDigit(b)) return -1;
    return (a - '0') * 10 + (b - '0');
}

// Every fault of one sector code, worded for the sysop.
std::vector<std::string> sectorCodeFaults(const SectorCode& code) {
    std::vector<std::string> faults;
    const std::string_view t = code.text();
    // Messages quote single characters by the 1-based positions used by SectorCode, while string
    // views count from 0.
    auto at = [&](int p) { return std::string_view(t).substr(static_cast<std::size_t>(p - 1), 1); };
    const char area = code.areaLetter();
    if (area < 'A' || area > 'F')
        faults.push_back("area letter " + quoted(at(1)) + " is not A to F");
    const char star = code.starClass();
    if (star < 'G' || star > 'N')
        faults.push_back("star class " + quoted(at(2)) + " is not G to N");
    if (!isDigit(code.at(3))) faults.push_back("planet count " + quoted(at(3)) + " is no digit");
    // The count decides where everything after the status is found. With n = 3 the life levels
    // stand at positions 11 to 13 and the colony entries start at 14, 18, 22 and so on.
    const int n = code.planetCount();

    const char status = code.statusLetter();
    const int number = twoDigitsAt(code, 5);
    // Offset 3 is position 4, so the quoted text is the status letter with its two digits.
    const std::string statusText = quoted(std::string_view(t).substr(3, 3));
    // The chain gives at most one status fault, and the number is judged by its letter: T00 and
    // O07 pass, while T05 and O00 are faults.
    if (std::string_view("TOPZXY").find(status) == std::string_view::npos) {
        faults.push_back("status " + statusText + ": the letter is not T, O, P, Z, X or Y");
    } else if (number < 0) {
        faults.push_back("status " + statusText + ": the number is not two digits");
    } else if ((status == 'O' || status == 'P' || status == 'Z') && number == 0) {
        faults.push_back("status " + statusText + ": the number is not 01 to 99");
    } else if ((status == 'T' || status == 'X' || status == 'Y') && number != 0) {
        faults.push_back("status " + statusText + ": the number is not 00");
    }

    for (int i = 1; i <= n; ++i) {
        const char level = code.at(7 + n + i);
        if (level < '1' || level > '5')
            faults.push_back("planet " + std::string(1, *planetLetter(i)) + ": life level " +
                             quoted(at(7 + n + i)) + " is not 1 to 5");
    }

    // The last position that is not blank. Stopping there keeps the padding behind the final entry
    // from being read as more entries.
    const auto end = static_cast<int>(trimRight(t).size());
    for (int p = 8 + 2 * n; p <= end; p += 4) {
        const std::string entry = quoted(std::string_view(t).substr(
            static_cast<std::size_t>(p - 1), std::min<std::size_t>(4, t.size() - (p - 1))));
        // An entry takes four positions. One that starts too near the end of the code is reported
        // and ends the loop, before the reads below could go past the last position.
        if (p + 3 > static_cast<int>(kSectorCodeSize)) {
            faults.push_back("colony entry " + entry + " at position " + std::to_string(p) +
                             " is cut short");
            break;
        }
        const char letter = code.at(p);
        // Both 00 and two characters that are not digits (-1) fall under the owner test below.
        // Each entry gets one fault, the first that applies.
        const int owner = twoDigitsAt(code, p + 1);
        // The letters allowed run from A up to the planet count: A to C for three planets, and
        // none for a count of 0.
        if (letter < 'A' || letter >= 'A' + n)
            faults.push_back("colony entry " + entry + ": planet letter is not A to " +
                             (n > 0 ? std::string(1, *planetLetter(n)) : std::string("(none)")));
        else if (owner < 1)
            faults.push_back("colony entry " + entry + ": owner is not 01 to 99");
        else if (code.at(p + 3) == ' ')
            faults.push_back("colony entry " + entry + ": no status character");
    }
    return faults;
}

struct Reader {
    fs::path dir;
    GameDir game;
    CheckReport report;

    // game is built from the member dir, not from d, which has been moved from by then. This
    // relies on dir being declared before game, as members are initialised in that order.
    explicit Reader(fs::path d) : dir(std::move(d)), game(dir) {}

    // The whole records that the file holds by its size, which can be more than were read. The
    // answer is 0 until records() has listed the file, and stays 0 for a missing one.
    long count(std::string_view name) const {
        for (const CheckedFile& f : report.files)
            if (upper(f.file) == upper(name)) return f.records;
        return 0;
    }

    // Records are numbered from 1; record 0 makes it a problem of the file as a whole, and the
    // text output then leaves out the "#".
    void problem(std::string file, long record, std::string what) {
        report.problems.push_back({std::move(file), record, std::move(what)});
    }

    // The whole records of a record file (a last one cut short is named and
    // left out); empty when the file is missing or unreadable.
    // At most `limit` records are read; `count` is what the file holds.
    std::string records(std::string_view name, std::size_t recordSize, std::size_t limit,
                        long& count) {
        count = 0;
        const std::string found = game.find(name);
        if (found.empty()) {
            // Absence is a problem for the two required files alone. Any other missing file gives
            // an empty result, and its name does not enter report.files.
            if (std::find(std::begin(kRequired), std::end(kRequired), name) != std::end(kRequired))
                problem(std::string(name), 0, "missing");
            return {};
        }
        // Only the records a check looks at are read, whatever the file's size.
        const fs::path path = dir / found;
        std::string why;
        int error = 0;
        Fd fd = openReadOnly(path, why, &error);
        std::optional<sys::Identity> st;
        // The size is asked of the open handle, so it belongs to the very file that is read below.
        // errno is saved at once, before another call can change it.
        if (fd.valid() && !(st = sys::identityOf(fd))) error = errno;
        if (!fd.valid() || error != 0) {
            // The flag turns the exit status into the one for unreadable files, whatever else is
            // found. An error number gets the wording shared with the other commands; without one,
            // the reason from openReadOnly is shown.
            report.unreadable = true;
            problem(found, 0,
                    error != 0 ? troubleOf(path, error).message
                               : "cannot read " + path.string() + ": " + why);
            return {};
        }
        const auto size = static_cast<std::size_t>(st->size);
        // A file of 250 bytes with records of 100 has 2 whole records and a rest of 50, which is
        // reported as record 3.
        count = static_cast<long>(size / recordSize);
        const std::size_t rest = size % recordSize;
        report.files.push_back({found, count, rest});
        if (rest != 0)
            problem(found, count + 1,
                    "cut short: " + std::to_string(rest) + " of " + std::to_string(recordSize) +
                        " bytes (the file is not a whole number of records)");
        // Limits the read to whole records and to the caller's limit. A limit of 0 reads nothing,
        // so such a file is only measured.
        const std::size_t wanted =
            std::min(static_cast<std::size_t>(count) * recordSize, limit * recordSize);
        std::string bytes(wanted, '\0');
        // One read may return less than was asked for, so at moves on through both the buffer and
        // the file until everything wanted is there.
        for (std::size_t at = 0; at < wanted;) {
            const long long n = sys::readSomeAt(fd, bytes.data() + at, wanted - at, at);
            // A read interrupted by a signal has failed without harm and is tried again at the
            // same place.
            if (n < 0 && errno == EINTR) continue;
            // Zero bytes before the wanted end mean that the file became shorter after its size
            // was taken. The partly filled buffer is dropped, so no record of zero bytes is judged
            // as if it came from the file.
            if (n <= 0) {
                report.unreadable = true;
                problem(found, 0,
                        n < 0 ? troubleOf(path, errno).message
                              : "cannot read " + path.string() + ": it shrank");
                return {};
            }
            at += static_cast<std::size_t>(n);
        }
        return bytes;
    }
};

// The records a check reads: the universe and the players as far as the run
// goes, every colony ship within what a view reads of any file.
std::size_t readLimit(std::string_view file, std::size_t recordSize) {
    // Exact comparison is enough here, because the names come from the catalog, which uses these
    // same constants. Files that match none of them get 0: their size is checked, their fields are
    // not.
    if (file == kUniverseFile) return kSectorCount;
    if (file == kPlayerFile || file == kColonyFile) return kMaxPlayers;
    if (file == kColShipFile) return (std::size_t{64} << 20) / recordSize;
    return 0;
}

// Copies record n, counted from 1, out of the bytes: record 3 starts at 2 * kSize. The range is
// not checked here, so callers keep n between 1 and bytes.size() / kSize.
template <class Record>
Record recordAt(const std::string& bytes, long n) {
    Record r;
    const std::size_t at = static_cast<std::size_t>(n - 1) * Record::kSize;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, Record::kSize,
                r.bytes.begin());
    return r;
}

// A name a player can be found by: not blank, no control bytes.
std::string nameFault(std::string_view name) {
    // An empty result means no fault. Bytes above 0x7F are accepted, and the cast below keeps them
    // from counting as control bytes where char is signed.
    if (trim(name).empty()) return "is blank";
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "holds a control byte";
    return {};
}

}  // namespace

// The limits in this help text are written out by hand, so a change to a check in sectorCodeFaults
// or auditGame, or to an exit status in runCheck, has to be repeated here.
const char* const kCheckFooter =
    "Reads every file of DIR without writing or locking it: every record file a whole number "
    "of records (a last record cut short is named), every sector code well formed (area "
    "letter A to F, star class G to N, a planet count digit, a status letter and number, life "
    "levels 1 to 5, colony entries with planet letters within the count and owners 01 to "
    "99), nothing beyond record 9999 in UNIVERSE.DAT nor beyond record 99 in player.dat and "
    "COLONY.DAT, every player's names and ship sector in range. Then each player's colonies "
    "counted four ways side by side (entries in sector codes, live col.dat records, the "
    "COLONY.DAT sum, player.colonies) with their differences; the game and the run can let "
    "these drift, so they are shown, not judged.\n"
    "\n"
    "Exit status: 0 the structure is sound, 1 it is not (the problems are listed), 2 DIR does "
    "not exist, is no directory or no game, 3 a file of DIR cannot be read.\n";

// The files are read first and the players are looked at last, because that final loop joins the
// maps which the sector and ship loops have filled.
CheckReport auditGame(const fs::path& dir) {
    Reader r(dir);

    // Every record file whole; the ones below are also read field by field.
    std::string players, universe, ships, colonies;
    for (const RecordLayout& l : recordLayouts()) {
        long count = 0;
        std::string bytes = r.records(l.file, l.size, readLimit(l.file, l.size), count);
        if (l.file == kPlayerFile) players = std::move(bytes);
        if (l.file == kUniverseFile) universe = std::move(bytes);
        if (l.file == kColShipFile) ships = std::move(bytes);
        if (l.file == kColonyFile) colonies = std::move(bytes);
    }
    const std::string universeName = r.game.spelling(kUniverseFile);
    const std::string playerName = r.game.spelling(kPlayerFile);

    // Taken from the file's size, because universe was read only up to the limit and could not
    // show records beyond it.
    const long sectors = r.count(kUniverseFile);
    if (sectors > kSectorCount)
        r.problem(universeName, kSectorCount + 1,
                  std::to_string(sectors - kSectorCount) + " record(s) beyond record 9999");
    else if (!universe.empty() && sectors < kSectorCount)
        r.problem(universeName, 0, "holds " + std::to_string(sectors) + " of the 9999 sectors");

    std::map<long, long> entries;  // owner number -> colony entries
    // The bound comes from the bytes held in memory, so a file that could not be read simply gives
    // no rounds.
    for (long s = 1; s <= static_cast<long>(universe.size() / kSectorSize); ++s) {
        const SectorCode code = recordAt<Sector>(universe, s).code();
        for (const std::string& f : sectorCodeFaults(code))
            r.problem(universeName, s, "sector code " + quoted(trimRight(code.text())) + ": " + f);
        // Only an entry that lies whole within the code and has an owner of at least 1 is counted.
        // An owner with two entries in one sector and one in another ends up with 3.
        for (int p : code.colonyEntryPositions()) {
            const int owner = code.colonyOwner(p);
            if (p + 3 <= static_cast<int>(kSectorCodeSize) && owner >= 1) ++entries[owner];
        }
    }

    const long playerCount = static_cast<long>(players.size() / kPlayerSize);
    if (r.count(kPlayerFile) > kMaxPlayers)
        r.problem(
            playerName, kMaxPlayers + 1,
            std::to_string(r.count(kPlayerFile) - kMaxPlayers) + " record(s) beyond player 99");

    std::map<std::string, long> shipsByName;  // upper-cased owner -> live col.dat records
    for (long n = 1; n <= static_cast<long>(ships.size() / kColShipSize); ++n) {
        const ColShip c = recordAt<ColShip>(ships, n);
        // A colony ship names its owner by text, not by number. The key is trimmed and upper-cased
        // in the same way as the player names below; if one side changes, the two no longer meet.
        const std::string owner = upper(trimRight(c.owner()));
        // A record under this owner stands for a destroyed colony, so it is neither counted nor
        // checked.
        if (owner == kColonyDestroyedOwner) continue;
        ++shipsByName[owner];
        if (c.sector() < 1 || c.sector() > kSectorCount)
            r.problem(r.game.spelling(kColShipFile), n,
                      "colship.sector " + std::to_string(c.sector()) + " is not 1 to 9999");
        if (c.planet() < 1 || c.planet() > 9)
            r.problem(r.game.spelling(kColShipFile), n,
                      "colship.planet " + std::to_string(c.planet()) + " is not 1 to 9");
    }

    const long colonyCount = static_cast<long>(colonies.size() / kColonySize);
    if (r.count(kColonyFile) > kMaxPlayers)
        r.problem(
            r.game.spelling(kColonyFile), kMaxPlayers + 1,
            std::to_string(r.count(kColonyFile) - kMaxPlayers) + " record(s) beyond player 99");

    // Runs over all 99 numbers, not just the records in player.dat, so that colonies whose owner
    // has no player record still come up.
    for (long n = 1; n <= kMaxPlayers; ++n) {
        ColonyCounts c;
        c.player = n;
        // Looking before using [] keeps the map from gaining an entry for each player without
        // colonies.
        c.sectorEntries = entries.count(n) ? entries[n] : 0;
        if (n <= colonyCount) {
            // Record n of COLONY.DAT belongs to player n, and its count is the sum over the six
            // areas.
            const Colony col = recordAt<Colony>(colonies, n);
            for (char a = 'A'; a <= 'F'; ++a) c.colonyDat += col.areaCount(a);
        }
        bool empty = true;
        if (n <= playerCount) {
            const Player p = recordAt<Player>(players, n);
            c.name = escapeBytes(trimRight(p.name()));
            c.playerDat = p.colonies();
            const std::string key = upper(trimRight(p.name()));
            if (shipsByName.count(key)) c.colShips = shipsByName[key];
            // An unused record is spared the field checks, since blank names and a sector of 0
            // would be reported for it. Its colony counts are still taken.
            empty = isEmptyForProbes(p);
            if (!empty) {
                for (auto [field, text] :
                     {std::pair{"player.name", p.name()}, {"player.user_name", p.userName()}})
                    if (std::string f = nameFault(text); !f.empty())
                        r.problem(playerName, n, std::string(field) + " " + f);
                const long at = readLocation(p);
                if (at < 1 || at > kSectorCount)
                    r.problem(playerName, n,
                              "ship sector " + std::to_string(at) + " is not 1 to 9999");
                if (p.colonies() < 0)
                    r.problem(playerName, n,
                              "player.colonies " + std::to_string(p.colonies()) + " is below 0");
                if (p.deathProbes() < 0)
                    r.problem(
                        playerName, n,
                        "player.death_probes " + std::to_string(p.deathProbes()) + " is below 0");
            }
        }
        // An empty or missing player is listed only if one of the four counts is not zero, which
        // brings stray colonies to light without filling the table with unused numbers.
        if (!empty || c.sectorEntries != 0 || c.colShips != 0 || c.colonyDat != 0 ||
            c.playerDat != 0)
            r.report.colonies.push_back(std::move(c));
    }
    // A member of a local object is not moved by a plain return, so without std::move the whole
    // report would be copied.
    return std::move(r.report);
}

int runCheck(const CheckRequest& req, std::ostream& out, std::ostream& err) {
    // Trouble with the directory itself is told on err with the shared wording and status, before
    // anything is written to out, so a JSON reader gets no partial document.
    if (const std::optional<Trouble> t = checkGame(fs::path(req.dir))) {
        say(err, *t);
        return t->status;
    }
    const CheckReport report = auditGame(req.dir);
    // An unreadable file outranks the other problems, as the audit is then incomplete. The value
    // is used only when the report is not sound.
    const int unsound = report.unreadable ? status::kCannot : 1;
    if (req.json) {
        // The ordered form prints the keys in the order they are set here, where the plain one
        // would sort them by name.
        nlohmann::ordered_json j;
        j["dir"] = req.dir;
        j["sound"] = report.sound();
        // Set to an array before the loop, so that a list without entries is printed as [] and its
        // key is not left out. The same holds for problems and colonies.
        j["files"] = nlohmann::json::array();
        for (const CheckedFile& f : report.files)
            j["files"].push_back(
                {{"file", f.file}, {"records", f.records}, {"partial_bytes", f.partialBytes}});
        j["problems"] = nlohmann::json::array();
        for (const CheckProblem& p : report.problems)
            j["problems"].push_back({{"file", p.file}, {"record", p.record}, {"problem", p.what}});
        j["colonies"] = nlohmann::json::array();
        for (const ColonyCounts& c : report.colonies)
            j["colonies"].push_back({{"player", c.player},
                                     {"name", c.name},
                                     {"sector_entries", c.sectorEntries},
                                     {"colships", c.colShips},
                                     {"colony_dat", c.colonyDat},
                                     {"player_dat", c.playerDat},
                                     {"agree", c.agree()}});
        out << j.dump() << '\n';
        return report.sound() ? status::kDone : unsound;
    }

    for (const CheckedFile& f : report.files)
        out << f.file << ": " << f.records << " records"
            << (f.partialBytes ? " and " + std::to_string(f.partialBytes) + " bytes" : "") << '\n';
    // Right-aligned columns under their headings.
    auto row = [](std::string number, std::string name, const std::vector<std::string>& counts) {
        // Text wider than its column is left whole, so a large number pushes the line out of step
        // but keeps its digits. Names are cut to 30 bytes before they get here.
        auto pad = [](std::string s, std::size_t w, bool right) {
            if (s.size() >= w) return s;
            const std::string fill(w - s.size(), ' ');
            return right ? fill + s : s + fill;
        };
        std::string line =
            "  " + pad(std::move(number), 6, true) + "  " + pad(name.substr(0, 30), 30, false);
        // One width for each of the four counts. The heading goes through row too, which keeps it
        // over its columns; a fifth count would need a fifth width.
        const std::size_t widths[] = {8, 8, 11, 11};
        for (std::size_t i = 0; i < counts.size(); ++i) line += pad(counts[i], widths[i], true);
        return line;
    };
    // to_string brings its own minus, so only the plus is added; zero becomes +0.
    auto signedText = [](long d) { return (d >= 0 ? "+" : "") + std::to_string(d); };
    out << "\nColonies of each player, counted four ways:\n"
        << row("player", "name", {"sectors", "col.dat", "COLONY.DAT", "player.dat"}) << '\n';
    long differing = 0;
    for (const ColonyCounts& c : report.colonies) {
        std::string line = row(std::to_string(c.player), c.name,
                               {std::to_string(c.sectorEntries), std::to_string(c.colShips),
                                std::to_string(c.colonyDat), std::to_string(c.playerDat)});
        // The sector entries are the measure for the other three: with 5 entries and 3 live
        // records the line says "col.dat -2". The tally is for the summary line and leaves the
        // exit status alone.
        if (!c.agree()) {
            ++differing;
            line += "  against the sectors: col.dat " + signedText(c.colShips - c.sectorEntries) +
                    ", COLONY.DAT " + signedText(c.colonyDat - c.sectorEntries) + ", player.dat " +
                    signedText(c.playerDat - c.sectorEntries);
        }
        out << line << '\n';
    }
    out << "  " << differing << " player(s) whose counts differ\n\n";
    if (report.sound()) {
        out << "The structure of " << req.dir << " is sound.\n";
        return status::kDone;
    }
    out << report.problems.size() << " problem(s) in " << req.dir << ":\n";
    for (const CheckProblem& p : report.problems) {
        out << "  " << p.file;
        if (p.record != 0) out << " #" << p.record;
        out << ": " << p.what << '\n';
    }
    // Reached only with problems listed above: 1 for a structure that is not sound, or the status
    // for files that could not be read.
    return unsound;
}

}  // namespace rollday::tools
