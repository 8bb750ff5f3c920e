// The sysop's views as commands, and what they share: the wording of each trouble, one reading of a
// game directory, and the output written beside the game, never into it.
#include "tools/views.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>

#include "phases/colonise/survey.hpp"
#include "records/colonisation.hpp"
#include "records/player.hpp"
#include "run/convert.hpp"
#include "run/error.hpp"
#include "run/gamedir.hpp"
#include "tools/platform/tools_platform.hpp"
#include "tools/show.hpp"
#include "tools/snapshot.hpp"

namespace rollday::tools {

namespace fs = std::filesystem;

// Sorts an errno value into an exit status and a sentence. A path that is missing or no directory
// is a wrong argument (kUsage), while the rest mean the file itself could not be used (kCannot).
// `writing` changes the wording only in that second group.
Trouble troubleOf(const fs::path& path, int error, bool writing) {
    const std::string p = path.string();
    switch (error) {
        case ENOENT:
            return {status::kUsage, p + " does not exist"};
        case ENOTDIR:
            return {status::kUsage, p + " is not a directory"};
        case EACCES:
        case EPERM:
            return {status::kCannot, std::string(writing ? "cannot write " : "cannot read ") + p +
                                         ": permission denied"};
        default:
            return {status::kCannot, std::string(writing ? "cannot write " : "cannot read ") + p +
                                         ": " + std::strerror(error)};
    }
}

void say(std::ostream& err, const Trouble& t) {
    err << "gamedir: " << t.message << '\n';
}

// sys::listable answers with 0 or an errno value, which goes straight to troubleOf. As with the
// other checks here, nullopt means there is nothing to report.
std::optional<Trouble> checkDirectory(const fs::path& dir) {
    if (const int e = sys::listable(dir); e != 0) return troubleOf(dir, e);
    return std::nullopt;
}

// The directory is checked first, so that a mistyped path is told as missing and not as "not a
// game". One of the two files is enough, so code that runs after this check must still cope with
// the other being absent, as readGame does.
std::optional<Trouble> checkGame(const fs::path& dir) {
    if (auto t = checkDirectory(dir)) return t;
    const GameDir g(dir);
    if (g.exists(kPlayerFile) || g.exists(kUniverseFile)) return std::nullopt;
    return Trouble{status::kUsage, dir.string() + " is not a game directory: it holds neither " +
                                       kPlayerFile + " nor " + kUniverseFile};
}

namespace {

// The file's bytes; nullopt when the game holds no file of that name.
// A file the views read whole, beyond the records a view looks at, is read
// no further than this: a huge or endless file must not fill the memory.
constexpr std::size_t kTextLimit = std::size_t{64} << 20;

// The file's first `limit` bytes at most.
std::optional<std::string> readGameFile(const fs::path& dir, std::string_view name,
                                        std::size_t limit = kTextLimit) {
    // The path is built from the spelling that find returns and not from `name`, so the file is
    // opened under the name it was found by. An empty spelling is the only case that gives
    // nullopt; later failures throw.
    const std::string spelled = GameDir(dir).find(name);
    if (spelled.empty()) return std::nullopt;
    const fs::path path = dir / spelled;
    std::string problem;
    int error = 0;
    // The open can fail in two ways. With an errno value, troubleOf words it; with `error` still 0
    // there is only the text in `problem`, and the status is kCannot.
    Fd fd = openReadOnly(path, problem, &error);
    if (!fd.valid()) {
        if (error != 0) throw TroubleError{troubleOf(path, error)};
        throw TroubleError{{status::kCannot, "cannot read " + path.string() + ": " + problem}};
    }
    std::string bytes;
    char buf[1 << 16];
    while (bytes.size() < limit) {
        // Asks for no more than is still missing, so `bytes` never grows past `limit`. With a
        // limit of 100000, the first read asks for 65536 bytes and, if it gets them all, the next
        // asks for 34464. A read broken off by a signal is repeated, and 0 is the end of the file.
        const long long n = sys::readSome(fd, buf, std::min(sizeof buf, limit - bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw TroubleError{troubleOf(path, errno)};
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return bytes;
}

// Splits at LF and drops one CR before it. Blank lines are kept, because the callers count on
// positions: "a\r\n\r\nb" gives "a", "" and "b". A last line without LF still counts, and a
// closing LF adds no empty line after it.
std::vector<std::string> textLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A Ctrl-Z the game leaves at the end is no line.
        if (!(end == bytes.size() && line == "\x1a")) lines.push_back(std::move(line));
        // When no LF was found, `end` is the size, so this steps past it and ends the loop.
        at = end + 1;
    }
    return lines;
}

// Cuts the bytes into records of R::kSize, at most `limit` of them. A short tail still makes a
// record: with a size of 10, 25 bytes give three, the last with 5 bytes copied and the others as a
// new R has them.
template <class R>
std::vector<R> recordsOf(const std::string& bytes, std::size_t limit) {
    std::vector<R> out;
    for (std::size_t at = 0; at < bytes.size() && out.size() < limit; at += R::kSize) {
        R r;
        const std::size_t n = std::min(R::kSize, bytes.size() - at);
        std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, n, r.bytes.begin());
        out.push_back(r);
    }
    return out;
}

long number(const std::string& text) {
    return static_cast<long>(textToNumber(text));
}

}  // namespace

// Gives "player 7 Zorn", or just "player 7" when there is no such row or the row is empty. The
// name is the raw one, so whoever prints it must escape it for the place it goes to.
std::string Game::who(int n) const {
    std::string s = "player " + std::to_string(n);
    if (const GamePlayer* p = player(n); p != nullptr && !p->rawName.empty()) s += " " + p->rawName;
    return s;
}

// Player numbers start at 1 and the vector at 0, so player 7 is players[6]. A number out of range
// gives nullptr. The pointer leads into `players` and holds only until that vector changes.
const GamePlayer* Game::player(int n) const {
    if (n < 1 || static_cast<std::size_t>(n) > players.size()) return nullptr;
    return &players[static_cast<std::size_t>(n - 1)];
}

// Gathers what the views need in one pass, taking no lock itself. Trouble with the directory or
// with a file that exists is thrown as TroubleError; a file that is absent just leaves its part of
// Game as it was constructed.
Game readGame(const fs::path& dir) {
    if (auto t = checkGame(dir)) throw TroubleError{*t};
    Game g;
    g.dir = dir;
    // The limit is the room for kMaxPlayers whole records, so anything the file holds beyond them
    // is not even read.
    if (auto bytes = readGameFile(dir, kPlayerFile, kMaxPlayers * kPlayerSize)) {
        int n = 0;
        for (const Player& p : recordsOf<Player>(*bytes, kMaxPlayers)) {
            GamePlayer row;
            // The number is the position in the file. Empty records get a row too, since skipping
            // one would shift the later rows and break the lookup by n - 1 in Game::player.
            row.number = ++n;
            const std::string raw = p.name();
            row.rawName = std::string(trimRight(raw));
            row.name = escapeBytes(row.rawName);
            // Only the first 60 bytes are looked at, so a record with something left behind them
            // still counts as zero.
            const bool zero = std::all_of(p.bytes.begin(), p.bytes.begin() + 60,
                                          [](std::uint8_t b) { return b == 0; });
            // Any one of three signs makes a row empty: the zero start, the test the probes use,
            // or a name of nothing but blanks.
            row.empty = zero || isEmptyForProbes(p) || trimRight(raw).empty();
            // An empty record may still carry an old name. Clearing both forms keeps it out of the
            // views, and Game::who then gives the number alone.
            if (row.empty) row.rawName.clear(), row.name.clear();
            const long at = readLocation(p);
            // Sector 0 stands for nowhere: an empty row or a location outside 1 to kSectorCount. A
            // reader of `sector` must test for 0 before using it as a place.
            row.sector = (!row.empty && at >= 1 && at <= kSectorCount) ? at : 0;
            row.shipLost = p.destroyed() == 1;
            row.colonies = p.colonies();
            row.credits = p.credits();
            g.players.push_back(std::move(row));
        }
    }
    if (auto bytes = readGameFile(dir, kUniverseFile, kSectorCount * kSectorSize)) {
        // Set even when the file has no bytes, so that an empty universe can be told from a
        // missing one, where `sectors` is empty as well.
        g.hasUniverse = true;
        g.sectors = recordsOf<Sector>(*bytes, static_cast<std::size_t>(kSectorCount));
    }
    if (auto bytes = readGameFile(dir, kColonyFile, kMaxPlayers * kColonySize))
        g.leaders = areaLeaders(recordsOf<Colony>(*bytes, kMaxPlayers));
    // This file has no fixed number of records. The byte count serves as a record limit that
    // cannot cut anything off, as each record takes at least one byte; the real bound is
    // kTextLimit in readGameFile.
    if (auto bytes = readGameFile(dir, kColShipFile))
        for (const ColShip& c : recordsOf<ColShip>(*bytes, bytes->size())) {
            const std::string owner = c.owner();
            g.colonyOwners.push_back(std::string(trimRight(owner)));
            // Both vectors get one entry for each record, so the same index in them means the same
            // colony ship. A record with planet 0 is given sector 0 whatever its sector field
            // holds, but keeps its place in the lists.
            g.colonySectors.push_back(c.planet() == 0 ? 0 : c.sector());
        }
    if (auto bytes = readGameFile(dir, "WINNER.DAT")) g.winner = textLines(*bytes);
    if (auto bytes = readGameFile(dir, kNewsFile)) g.news = textLines(*bytes);
    if (auto bytes = readGameFile(dir, "war.dat")) {
        const std::vector<std::string> lines = textLines(*bytes);
        // A war takes seven lines, of which the second and the fourth are not used. Lines that do
        // not fill a group of seven are left out: 16 lines give two wars, and the last two lines
        // are ignored. This is where textLines must keep blank lines, or every later group would
        // shift.
        for (std::size_t i = 0; i + 7 <= lines.size(); i += 7)
            g.wars.push_back({static_cast<int>(number(lines[i])),
                              static_cast<int>(number(lines[i + 2])), number(lines[i + 4]),
                              number(lines[i + 5]), number(lines[i + 6])});
    }
    return g;
}

// Picks the newest night out of the news: from the last heading to the closing NIGHTMARE line or
// the end of the file. The texts must match what the news holds letter for letter, including the
// blank that ends the heading.
NightNews lastNight(const std::vector<std::string>& news) {
    constexpr std::string_view kHeading = "*-=< Vantoria Rollday Program Running >=-* ";
    constexpr std::string_view kDawn = "A New Day Dawns In The Universe!";
    constexpr std::string_view kOldNews = "Old news has been added to old news file.";
    constexpr std::string_view kNightmare =
        "What NIGHTMARE has been spawned this day into The Universe?";
    NightNews night;
    std::size_t from = news.size();
    // Searches backwards, since the news may hold several nights and the last heading is the one
    // wanted. The decrement inside the condition lets the unsigned index reach 0 without wrapping
    // into the body.
    for (std::size_t i = news.size(); i-- > 0;)
        if (news[i].starts_with(kHeading)) {
            from = i;
            break;
        }
    // `from` still at the size means no heading was found, and the night comes back without date,
    // lines or completion.
    if (from == news.size()) return night;
    const std::string stamp = news[from].substr(kHeading.size());
    // The stamp is split at its first slash: "X/Y" gives date X and time Y. Without a slash, find
    // returns npos, the whole stamp becomes the date and the time is left unset.
    night.date = stamp.substr(0, stamp.find('/'));
    if (stamp.find('/') != std::string::npos) night.time = stamp.substr(stamp.find('/') + 1);
    std::size_t i = from + 1;
    // These two lines are routine and not news. They are skipped only right after the heading and
    // only in this order; anywhere else they would stay among the night's lines.
    if (i < news.size() && news[i] == kDawn) ++i;
    if (i < news.size() && news[i] == kOldNews) ++i;
    for (; i < news.size(); ++i) {
        // Only this line marks a night as completed. If the news ends before it, the lines
        // gathered so far are still returned, with `completed` left as it was.
        if (news[i] == kNightmare) {
            night.completed = true;
            break;
        }
        night.lines.push_back(news[i]);
    }
    return night;
}

// Takes an area as a digit or a letter. The digits '1' to '6' become 'A' to 'F', so '3' turns into
// 'A' + 2 = 'C'; any other character goes to areaName unchanged, and one it does not know gives
// "no area".
std::string areaTitle(char area) {
    if (area >= '1' && area <= '6') area = static_cast<char>('A' + (area - '1'));
    if (auto name = areaName(area)) return std::string(*name);
    return "no area";
}

// ---- writing an output --------------------------------------------------------

namespace {

// The path with every link resolved as far as it exists; the missing rest as
// given.
fs::path resolved(const fs::path& p) {
    // The error_code forms keep a path that cannot be resolved from throwing. The fallback only
    // makes it absolute and tidies it as text, without following links.
    std::error_code ec;
    fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? fs::absolute(p, ec).lexically_normal() : r;
}

// Compares whole path components and not characters, so /games/a2 does not lie within /games/a. A
// path lies within itself. Both sides should come from resolved(), as links and ".." are not
// understood here.
bool within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// True when the inode `st` is a file of `dir` or of a directory below it.
bool heldBy(const fs::path& dir, const sys::Identity& file) {
    std::error_code ec;
    // Directories turn up in this walk as well as files, which lets writeOutput ask whether its
    // target directory lies somewhere below a game. The top directory itself is not among the
    // entries, so the caller compares that one separately.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::optional<sys::Identity> s = sys::identityOf(it->path(), false);
        if (s && s->sameFile(file)) return true;
    }
    return false;
}

}  // namespace

// Refuses any place that belongs to one of `games`, then writes a temporary file beside the target
// and renames it into place. Until the rename an existing output stays untouched, so a failed
// write leaves the old file whole. nullopt means written.
std::optional<Trouble> writeOutput(const std::string& output, std::string_view bytes,
                                   const std::vector<fs::path>& games) {
    const fs::path out(output);
    // A bare name such as map.svg has no parent path and belongs to the current directory.
    const fs::path parent = out.has_parent_path() ? out.parent_path() : fs::path(".");
    const std::string name = out.filename().string();
    // The name is used as a single entry of the opened directory, so it must be a real one. A path
    // ending in a slash has an empty filename and is refused here too.
    if (name.empty() || name == "." || name == "..")
        return Trouble{status::kUsage, output + " is a directory"};
    // Everything below works in the directory this descriptor holds, so that
    // a path swapped meanwhile cannot lead the file into a game.
    const sys::Dir dir = sys::openDirectory(parent);
    if (!dir.valid()) return troubleOf(parent, errno, true);
    // Asked of the open descriptor and not of the path, so the checks below judge the very
    // directory that will be written in.
    const std::optional<sys::Identity> place = sys::identityOf(dir);
    if (!place) return troubleOf(parent, errno, true);
    const std::optional<sys::Identity> found = sys::identityAt(dir, name, true);
    const bool exists = found.has_value();
    const sys::Identity existing = found.value_or(sys::Identity{});
    for (const fs::path& game : games) {
        const std::optional<sys::Identity> g = sys::identityOf(game, true);
        // The output directory may be the game directory itself or one below it, whatever path was
        // used to reach it. The comparison of resolved names is made as well, and either finding
        // is enough to refuse.
        const bool inGame = (g && g->sameFile(*place)) || heldBy(game, *place);
        if (inGame || within(resolved(out), resolved(game)))
            return Trouble{status::kUsage, output + " lies in the game directory " + game.string() +
                                               ", which gamedir never writes"};
        // The name may lie outside the game and still lead to one of its files, which a comparison
        // of paths alone would not show.
        if (exists && heldBy(game, existing))
            return Trouble{status::kUsage, output + " is a link to a file of the game directory " +
                                               game.string() + ", which gamedir never writes"};
    }
    // Comes after the loop, so that a directory inside a game is told as lying in the game. It
    // must come before the temporary file is made, as a file cannot be renamed over a directory.
    if (exists && existing.directory) return Trouble{status::kUsage, output + " is a directory"};

    // Used to give the new file the permissions an ordinary new file would get: with a umask of
    // 022, 0666 becomes 0644.
    const unsigned mask = sys::umaskNow();
    std::string temp;
    Fd file;
    // The process id keeps two running commands apart, and the counter steps past a file left from
    // before: for map.svg, process 123 tries .map.svg.gamedir-123-0, then -1. Only a name already
    // taken leads to another try; any other error ends at once, and so does a taken name once
    // `attempt` is above 100.
    for (unsigned attempt = 0; !file.valid(); ++attempt) {
        temp = "." + name + ".gamedir-" + std::to_string(rollday::platform::processId()) + "-" +
               std::to_string(attempt);
        file = sys::createFileAt(dir, temp, 0666 & ~mask);
        if (!file.valid() && (errno != EEXIST || attempt > 100)) return troubleOf(out, errno, true);
    }
    try {
        writeAll(file.get(), bytes, output);
        // The bytes are forced out before the rename, so that after a crash the final name does
        // not stand for a file whose content never reached the disk. A failed sync is thrown in
        // order to share the clean-up below with a failed write.
        if (!sys::syncFile(file)) throwErrno(errno, output);
    } catch (const FileError& e) {
        sys::removeAt(dir, temp, false);
        return Trouble{status::kCannot,
                       "cannot write " + output + ": " + std::string(errorMeaning(e.number()))};
    }
    // Lets go of the descriptor before the file gets its final name.
    file = Fd();
    if (!sys::renameAt(dir, temp, dir, name, true)) {
        // Kept aside because removing the temporary file may overwrite errno, and the message must
        // tell why the rename failed.
        const int e = errno;
        sys::removeAt(dir, temp, false);
        return troubleOf(out, e, true);
    }
    return std::nullopt;
}

// Delivers a finished view and returns the exit status. An empty name or "-" means the stream
// `out`, where `games` plays no part; any other name goes through writeOutput with its checks.
int writeView(const std::string& output, std::string_view bytes, const std::vector<fs::path>& games,
              std::ostream& out, std::ostream& err) {
    if (output.empty() || output == "-") {
        out << bytes;
        // The stream may hold the bytes back, so a full disk or a closed pipe can show only after
        // the flush. The test of `out` therefore has to follow it.
        out.flush();
        if (!out) {
            err << "gamedir: cannot write the output\n";
            return status::kCannot;
        }
        return status::kDone;
    }
    if (auto t = writeOutput(output, bytes, games)) {
        say(err, *t);
        return t->status;
    }
    return status::kDone;
}

// Sets a comma wherever the digits still to come are a multiple of three: in 1234567 that is
// before the 2 (six left) and the 5 (three left), giving 1,234,567. The test i > 0 keeps 123456
// from starting with a comma, and the sign stands outside the count.
std::string thousands(long n) {
    // The magnitude unsigned: -LONG_MIN is no long.
    const unsigned long magnitude = n < 0 ? 0UL - static_cast<unsigned long>(n) : n;
    const std::string digits = std::to_string(magnitude);
    std::string s = n < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
        s += digits[i];
    }
    return s;
}

// Makes raw game text fit for SVG and HTML. escapeBytes runs first, so whatever it puts out is
// escaped for markup too. Both kinds of quote are replaced, which lets the result stand inside an
// attribute as well as in text.
std::string markup(std::string_view raw) {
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
                s += "&#39;";
                break;
            default:
                s += c;
        }
    }
    return s;
}

}  // namespace rollday::tools

// ---- the commands -----------------------------------------------------------

namespace rollday::tools {

namespace {

// Shared by map, report and bulletin, whose footers end in a blank line so that this can follow.
// diff and preview word their own, because their statuses mean more: 1 for a difference, or 3 for
// a run that did not end normally.
constexpr const char* kExitStatus =
    "Exit status: 0 done, 2 a bad argument (also a path that does not exist, is not a "
    "directory or is not a game), 3 a file that cannot be read or written.\n";

// The help promises exact output forms, option effects and exit statuses, so a change to any of
// these in the diff must be made here too.
constexpr const char* kDiffFooter =
    "Compares the files of the two directories by name, without regard to case; "
    "subdirectories are not compared. Nothing is written to either directory.\n"
    "\n"
    "Record files, one line per changed field; player numbers named:\n"
    "  player.dat #7 Zorn player.credits: 1200 -> 950\n"
    "  player.dat #7 Zorn ship 7546 -> 5892\n"
    "  UNIVERSE.DAT #107 sector.code: status T00 -> P07\n"
    "  UNIVERSE.DAT #4759 sector.code: colony entry B079 added\n"
    "  col.dat #12 added: colship.owner \"ZORN\", colship.sector 4759, ...\n"
    "Texts are quoted without their trailing blanks, other bytes than printable ASCII as "
    "\\xNN; reserved bytes in hex. A sector code is told by item: area, star class, planet "
    "count, status, position 7, planet X flag, planet X life level, colony entry. "
    "Other files: a unified diff of their lines (CR LF not shown). "
    "Files on one side only: Only in DIR: NAME.\n"
    "\n"
    "--player N keeps the records of player N: record N of player.dat, COLONY.DAT and "
    "banking.dat, the records of sat.dat, col.dat, pro.dat and MESSAGE.DAT that name the "
    "player, and the sectors where N stands in the sector code or as satellite owner. "
    "--file NAME keeps one file.\n"
    "\n"
    "--json: one object per line, with \"file\" and \"change\": \"field\" (record, field, "
    "old, new), \"ship\" (record, old, new), \"sector code\" (record, item, old, new; a "
    "colony entry added has old null, one gone new null), \"record added\" / \"record gone\" "
    "(record, fields), \"record length\", \"line added\" / \"line removed\" (line, text), "
    "\"only in old\" / \"only in new\", \"name\"; a player's name as \"player\".\n"
    "--summary: one line per file, records changed, added and gone, or lines added and "
    "removed.\n"
    "\n"
    "Exit status: 0 the same, 1 they differ, 2 a bad argument (also a path that does not "
    "exist or is not a directory), 3 a file that cannot be read.\n";

constexpr const char* kMapFooter =
    "Writes a self-contained SVG picture (no scripts, no links) of the 9999 sectors, 100 to a "
    "row as the sector numbers run: one cell per sector coloured by its area; marks for the "
    "ships where player.dat places them (computer players, records 1 to 5, and the others), "
    "the sectors a player has claimed (their \"O\" mark stays after the ship has moved on), "
    "colonies, satellites, war fleets and home sectors; pirates as a faint layer; a legend "
    "with the count of each mark; and the leader of each area with its colonies, counted "
    "from COLONY.DAT as area control counts them. Hovering a marked sector shows what stands "
    "there. --player N outlines the sectors of player N: ship, claimed sectors, colonies, "
    "satellites and protectors. --hide pirates leaves the pirates out.\n"
    "\n"
    "The picture goes to stdout unless -o names a file outside DIR; DIR is never written. "
    "The file is written beside its place and renamed into it.\n"
    "\n";

constexpr const char* kPreviewFooter =
    "Copies the files of DIR into a private temporary directory (mode 0700), runs rollday "
    "there with stdin from /dev/null, prints its console lines and diagnostics (the usual "
    "missing order file of a night without transports or probes as a notice), then what the "
    "run changed: by default one line per file (records changed, added and gone; lines "
    "added and removed), with --full every field and line as gamedir diff shows them. The "
    "copy is removed afterwards, also when interrupted. DIR is only read: a preview may run "
    "while the game uses it, and shows the files as they were when copied.\n"
    "\n"
    "Exit status: 0 shown, 2 a bad argument (also a path that does not exist, is not a "
    "directory or is not a game), 3 a file that cannot be read, or a run that could not "
    "start or did not end normally.\n";

constexpr const char* kReportFooter =
    "Writes one self-contained HTML page (no scripts, nothing loaded from elsewhere, the map "
    "inline) with the date of the last night, the area leaders and the winner, the night's "
    "news, the ten strongest players by colonies and credits, and the wars. With --since "
    "SNAPSHOT, a directory holding an earlier copy of the game, also what changed since: "
    "records and lines per file, colonies founded and lost, players removed, war fleets "
    "destroyed. DIR and SNAPSHOT are only read, without a lock; the page goes to a file "
    "outside both, written beside its place and renamed into it, or to stdout.\n"
    "\n";

constexpr const char* kBulletinFooter =
    "Writes the standings as a board bulletin: CP437 text, CR LF line ends, never wider "
    "than 80 columns, in screens of at most 23 lines; with --ansi in ANSI colour. DIR is "
    "only read; the bulletin goes to a file outside it, or to stdout.\n"
    "\n";

// The snapshot of `dir` that an option names; nullopt, said on `err`, when
// there is none.
std::optional<std::filesystem::path> namedSnapshot(const std::string& dir, const std::string& name,
                                                   std::ostream& err) {
    // Filled by snapshotPath when it finds nothing. The caller only has to turn the nullopt into a
    // status, as the message has been given by then.
    std::string problem;
    std::optional<std::filesystem::path> snap = snapshotPath(dir, name, problem);
    if (!snap) err << "gamedir: " << problem << '\n';
    return snap;
}

}  // namespace

// Declares the five commands and ties each option to a field of `a`. The parser writes through
// these references later, so `a` must stay in place until parsing is over. The command pointers
// kept in it are how runViewCommand learns which one was chosen.
void addViewCommands(CLI::App& app, ViewArgs& a) {
    a.diffCmd = app.add_subcommand("diff", "Shows what differs between two game directories");
    a.diffCmd->footer(kDiffFooter);
    a.diffCmd->add_option("OLD", a.diff.oldDir, "The directory before, e.g. a copy")->required();
    // Not marked as required, since --since can take its place. The parser accepts both or
    // neither, and runViewCommand refuses these.
    a.diffCmd->add_option("NEW", a.diff.newDir, "The directory after (not with --since)");
    a.diffCmd->add_option("--since", a.diffSince,
                          "Compares OLD with its snapshot of that name in OLD/.nights/ "
                          "(\"last\": the newest, what the last night changed)");
    CLI::Option* json = a.diffCmd->add_flag("--json", a.diff.json, "One JSON object per change");
    a.diffCmd->add_flag("--summary", a.diff.summary, "One line per file that differs")
        ->excludes(json);
    // A number outside 1 to kMaxPlayers is turned down while parsing, so the diff does not see one
    // from the command line.
    a.diffCmd->add_option("--player", a.diff.player, "Only the records of player N")
        ->option_text("N")
        ->check(CLI::Range(1L, kMaxPlayers));
    a.diffCmd->add_option("--file", a.diff.file, "Only the file NAME (any case)")
        ->option_text("NAME");

    a.mapCmd = app.add_subcommand("map", "Draws the universe as an SVG picture");
    a.mapCmd->footer(std::string(kMapFooter) + kExitStatus);
    a.mapCmd->add_option("DIR", a.map.dir, "The game directory")->required();
    a.mapCmd->add_option("-o,--output", a.map.output, "The SVG file to write (default: stdout)")
        ->option_text("FILE");
    a.mapCmd->add_option("--player", a.map.player, "Outlines the sectors of player N")
        ->option_text("N")
        ->check(CLI::Range(1L, kMaxPlayers));
    // One layer each time, so that --hide pirates DIR leaves DIR alone.
    a.mapCmd->add_option("--hide", a.map.hide, "Leaves a layer out: pirates")
        ->option_text("LAYER")
        ->allow_extra_args(false);

    a.previewCmd = app.add_subcommand("preview", "Shows what tonight's run will change");
    a.previewCmd->footer(kPreviewFooter);
    a.previewCmd->add_option("DIR", a.preview.dir, "The game directory")->required();
    a.previewCmd
        ->add_option("--rollday", a.preview.rollday,
                     "The rollday to run (default: the one beside gamedir)")
        ->option_text("PATH");
    a.previewCmd->add_flag("--full", a.preview.full, "Every changed field and line");
    a.previewCmd->add_option("--snapshot", a.previewSnapshot,
                             "Runs the night on that snapshot of DIR/.nights/ instead "
                             "(\"last\": the newest)");

    a.reportCmd = app.add_subcommand("report", "Writes the night's standings as a web page");
    a.reportCmd->footer(std::string(kReportFooter) + kExitStatus);
    a.reportCmd->add_option("DIR", a.report.dir, "The game directory")->required();
    a.reportCmd->add_option("-o,--output", a.report.output, "The HTML file to write")
        ->option_text("FILE");
    a.reportCmd
        ->add_option("--since", a.report.since,
                     "An earlier copy of the game, or a snapshot of DIR/.nights/ by its name "
                     "(\"last\": the newest), to tell what changed")
        ->option_text("SNAPSHOT");

    a.bulletinCmd = app.add_subcommand("bulletin", "Writes the standings as a board bulletin");
    a.bulletinCmd->footer(std::string(kBulletinFooter) + kExitStatus);
    a.bulletinCmd->add_option("DIR", a.bulletin.dir, "The game directory")->required();
    a.bulletinCmd->add_option("-o,--output", a.bulletin.output, "The bulletin file to write")
        ->option_text("FILE");
    a.bulletinCmd->add_flag("--ansi", a.bulletin.ansi, "In ANSI colour");
}

// Runs the command that was parsed and returns its exit status. Names of snapshots are turned into
// directories here, so the run functions get only paths. The null tests let this be called with
// arguments that were never registered.
std::optional<int> runViewCommand(const ViewArgs& a, std::ostream& out, std::ostream& err) {
    if (a.diffCmd != nullptr && a.diffCmd->parsed()) {
        // Equal emptiness means that both were given or neither was, and exactly one of them is
        // needed: "diff A" and "diff A B --since last" both end here.
        if (a.diffSince.empty() == a.diff.newDir.empty()) {
            err << "gamedir: diff takes OLD and NEW, or DIR and --since SNAPSHOT\n";
            return status::kUsage;
        }
        if (a.diffSince.empty()) return runDiff(a.diff, out, err);
        DiffRequest since = a.diff;
        const std::optional<std::filesystem::path> snap =
            namedSnapshot(a.diff.oldDir, a.diffSince, err);
        if (!snap) return status::kUsage;
        // With --since, OLD names the live game, so the two sides change places: the snapshot
        // becomes the old one and the game the new one. For "diff G --since last" this compares
        // G's newest snapshot with G, and the changes read forward in time.
        since.oldDir = snap->string();
        since.newDir = a.diff.oldDir;
        return runDiff(since, out, err);
    }
    if (a.mapCmd != nullptr && a.mapCmd->parsed()) return runMap(a.map, out, err);
    if (a.previewCmd != nullptr && a.previewCmd->parsed()) {
        if (a.previewSnapshot.empty()) return runPreview(a.preview, out, err);
        // A copy, as the arguments are const. Only the directory is replaced, so --full and
        // --rollday apply to a snapshot in the same way.
        PreviewRequest of = a.preview;
        const std::optional<std::filesystem::path> snap =
            namedSnapshot(a.preview.dir, a.previewSnapshot, err);
        if (!snap) return status::kUsage;
        of.dir = snap->string();
        return runPreview(of, out, err);
    }
    if (a.reportCmd != nullptr && a.reportCmd->parsed()) {
        // An earlier copy by its path, else a snapshot of DIR by its name.
        ReportRequest r = a.report;
        std::error_code ec;
        // A directory that exists under this path wins over a snapshot of the same name: with a
        // directory called "last" in the current one, --since last means that directory. A path
        // that cannot be examined counts as no directory and is looked up as a name.
        if (!r.since.empty() && !std::filesystem::is_directory(r.since, ec)) {
            const std::optional<std::filesystem::path> snap = namedSnapshot(r.dir, r.since, err);
            if (!snap) return status::kUsage;
            r.since = snap->string();
        }
        return runReport(r, out, err);
    }
    if (a.bulletinCmd != nullptr && a.bulletinCmd->parsed())
        return runBulletin(a.bulletin, out, err);
    // None of these commands was chosen, which is no error: the caller can go on to ask other
    // groups of commands.
    return std::nullopt;
}

}  // namespace rollday::tools
