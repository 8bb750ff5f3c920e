#include "tools/snapshot.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <ostream>
#include <system_error>
#include <vector>

#include "run/driver.hpp"
#include "run/error.hpp"
#include "run/fd.hpp"
#include "run/gamedir.hpp"
#include "run/journal.hpp"
#include "tools/platform/tools_platform.hpp"
#include "tools/views.hpp"

namespace rollday::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBeforeRestore = "before-restore-";

// A run holds the lock, or a rollback could not finish: the same command,
// run again later, may succeed.
constexpr int kHeld = 1;

// The files of a game: every regular file at the top of the directory, but
// not the run's journal and what it keeps beside it, nor hidden files (the
// snapshots, the temporary files of a rewrite). The lock (empty) is copied,
// so that a diff with the snapshot shows only what a night changed, but
// never restored: a run may be waiting on the one in place.
bool isGameFile(std::string_view n) {
    return !n.starts_with('.') && n != kJournalFile &&
           !n.starts_with(std::string(kJournalFile) + ".");
}

std::vector<std::string> gameFiles(const fs::path& dir) {
    std::vector<std::string> names;
    std::vector<std::string> entries;
    try {
        entries = rollday::platform::listEntries(dir);
    } catch (const FileError&) {
        return names;
    }
    for (const std::string& e : entries)
        if (isGameFile(e) && rollday::platform::isRegularFile(dir / e)) names.push_back(e);
    std::sort(names.begin(), names.end());
    return names;
}

// A snapshot that `gamedir snapshot` took: yyyymmdd-hhmmss, perhaps -N.
bool isTaken(std::string_view n) {
    if (n.size() < 15 || n[8] != '-') return false;
    for (std::size_t i = 0; i < 15; ++i)
        if (i != 8 && (n[i] < '0' || n[i] > '9')) return false;
    if (n.size() == 15) return true;
    if (n[15] != '-' || n.size() == 16) return false;
    return n.substr(16).find_first_not_of("0123456789") == std::string_view::npos;
}

// Oldest first: the date-time sorts as text, and a -N taken in the same
// second after the plain name.
bool olderTaken(const std::string& a, const std::string& b) {
    const std::string_view sa(a), sb(b);
    if (sa.substr(0, 15) != sb.substr(0, 15)) return sa.substr(0, 15) < sb.substr(0, 15);
    auto n = [](std::string_view s) {
        return s.size() > 16 ? std::stol(std::string(s.substr(16))) : 0L;
    };
    return n(sa) < n(sb);
}

std::vector<std::string> takenSnapshots(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / kNightsDir, ec)) {
        const std::string n = e.path().filename().string();
        if (isTaken(n) && e.is_directory(ec) && !e.is_symlink(ec)) names.push_back(n);
    }
    std::sort(names.begin(), names.end(), olderTaken);
    return names;
}

std::string nowName() {
    const std::tm t = rollday::platform::localNow();
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &t);
    return buf;
}

// Copies the game files of `dir` into a new directory under .nights/ named
// `name` (or name-2, name-3, ... when taken); written beside it first, so
// that a snapshot cut short is never found under a snapshot's name.
std::optional<std::string> takeSnapshot(const fs::path& dir, const std::string& name,
                                        std::ostream& err) {
    const fs::path nights = dir / kNightsDir;
    if (!sys::makeDirectory(nights, 0777) && errno != EEXIST) {
        err << "gamedir: cannot create " << nights.string() << ": " << std::strerror(errno) << '\n';
        return std::nullopt;
    }
    const std::optional<fs::path> made = sys::makeTemporaryDirectory(nights, ".partial-");
    if (!made) {
        err << "gamedir: cannot create a directory in " << nights.string() << ": "
            << std::strerror(errno) << '\n';
        return std::nullopt;
    }
    const fs::path partial = *made;
    std::error_code ec;
    sys::openToUmask(partial);
    for (const std::string& f : gameFiles(dir)) {
        std::string problem;
        if (!sys::copyFile(dir / f, partial / f, problem)) {
            err << "gamedir: cannot copy " << problem << "; no snapshot taken\n";
            fs::remove_all(partial, ec);
            return std::nullopt;
        }
    }
    for (int n = 1; n < 1000; ++n) {
        const std::string taken = n == 1 ? name : name + "-" + std::to_string(n);
        if (sys::renamePath(partial, nights / taken)) return taken;
        if (errno != EEXIST && errno != ENOTEMPTY) break;
    }
    err << "gamedir: cannot name the snapshot in " << nights.string() << ": "
        << std::strerror(errno) << '\n';
    fs::remove_all(partial, ec);
    return std::nullopt;
}

// Everything below runs under the directory's run lock.
class Locked {
  public:
    explicit Locked(const fs::path& dir) : game_(dir) {}
    // The exit status of a refusal (kHeld, or kCannot when the lock file
    // cannot be opened), or kDone once the lock is held.
    int take(std::ostream& err, std::string_view nothingDone) {
        try {
            lock_ = game_.tryLockExclusive(kLockFile);
        } catch (const FileError& e) {
            err << "gamedir: " << (game_.root() / kLockFile).string() << ": error " << e.number()
                << " (" << errorMeaning(e.number()) << "); " << nothingDone << '\n';
            return status::kCannot;
        }
        if (lock_) return status::kDone;
        err << "gamedir: a run of rollday holds " << (game_.root() / kLockFile).string() << "; "
            << nothingDone << '\n';
        return kHeld;
    }
    GameDir& game() { return game_; }

  private:
    GameDir game_;
    std::optional<Fd> lock_;
};

// The rollback a start of rollday would make; false when it cannot finish.
bool undoCutOff(GameDir& game, std::ostream& out, std::ostream& err, bool quietWhenNone) {
    game.removeReplaceLeftovers();
    const RollbackReport r = rollback(game.root());
    if (!r.found) {
        if (!quietWhenNone) out << "Nothing to roll back in " << game.root().string() << ".\n";
        return true;
    }
    if (!r.complete) {
        err << "gamedir: the night cut off in " << game.root().string()
            << " could not be undone: " << r.file << ": error " << r.error << " ("
            << errorMeaning(r.error) << "); the journal is kept for the next try\n";
        return false;
    }
    out << "Undid the night "
        << (r.date.empty() ? "of an unknown date" : "of " + r.date + " " + r.time)
        << " that was cut off in " << game.root().string() << "; put back:";
    if (r.restored.empty()) out << " nothing (it had changed no file yet)";
    for (const std::string& f : r.restored) out << ' ' << f;
    out << '\n';
    return true;
}

// DIR's trouble, said as every gamedir command says it. A repair needs no
// whole game: a directory holding `repairs` (the journal to undo, the
// snapshots to restore) is worth the command even when its game is gone.
std::optional<int> refusedGame(const fs::path& dir, std::ostream& err,
                               const char* repairs = nullptr) {
    std::optional<Trouble> t = checkDirectory(dir);
    if (!t && (repairs == nullptr || !rollday::platform::entryExists(dir / repairs)))
        t = checkGame(dir);
    if (!t) return std::nullopt;
    say(err, *t);
    return t->status;
}

}  // namespace

std::optional<fs::path> snapshotPath(const fs::path& dir, const std::string& name,
                                     std::string& problem) {
    if (name == "last") {
        const std::vector<std::string> taken = takenSnapshots(dir);
        if (taken.empty()) {
            problem =
                "no snapshot in " + (dir / kNightsDir).string() + " (gamedir snapshot takes one)";
            return std::nullopt;
        }
        return dir / kNightsDir / taken.back();
    }
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(sys::pathSeparators()) != std::string::npos ||
        !rollday::platform::isDirectory(dir / kNightsDir / name)) {
        problem = "no snapshot " + name + " in " + (dir / kNightsDir).string();
        return std::nullopt;
    }
    return dir / kNightsDir / name;
}

int runRecover(const fs::path& dir, std::ostream& out, std::ostream& err) {
    if (const std::optional<int> refused = refusedGame(dir, err, kJournalFile)) return *refused;
    Locked l(dir);
    if (const int s = l.take(err, "nothing was rolled back"); s != status::kDone) return s;
    return undoCutOff(l.game(), out, err, false) ? status::kDone : kHeld;
}

int runSnapshot(const fs::path& dir, long keep, std::ostream& out, std::ostream& err) {
    if (const std::optional<int> refused = refusedGame(dir, err)) return *refused;
    Locked l(dir);
    if (const int s = l.take(err, "no snapshot taken"); s != status::kDone) return s;
    // Half a night is no state to go back to.
    if (!undoCutOff(l.game(), out, err, true)) return kHeld;
    const std::optional<std::string> taken = takeSnapshot(dir, nowName(), err);
    if (!taken) return status::kCannot;
    std::vector<std::string> all = takenSnapshots(dir);
    std::error_code ec;
    std::size_t dropped = 0;
    while (all.size() > static_cast<std::size_t>(keep)) {
        if (all.front() == *taken) break;
        fs::remove_all(dir / kNightsDir / all.front(), ec);
        all.erase(all.begin());
        ++dropped;
    }
    out << "Snapshot " << (fs::path(kNightsDir) / *taken).string() << " of " << dir.string() << ": "
        << gameFiles(dir / kNightsDir / *taken).size() << " files";
    if (dropped > 0) out << "; " << dropped << " older removed (keeping " << keep << ")";
    out << ".\n";
    return status::kDone;
}

int runRestore(const fs::path& dir, const std::string& name, std::ostream& out, std::ostream& err) {
    if (const std::optional<int> refused = refusedGame(dir, err, kNightsDir)) return *refused;
    std::string problem;
    const std::optional<fs::path> from = snapshotPath(dir, name.empty() ? "last" : name, problem);
    if (!from) {
        err << "gamedir: " << problem << "; nothing restored\n";
        return status::kUsage;
    }
    Locked l(dir);
    if (const int s = l.take(err, "nothing restored"); s != status::kDone) return s;
    // A journal left behind would be undone over the restored files.
    if (!undoCutOff(l.game(), out, err, true)) return kHeld;
    const std::optional<std::string> kept =
        takeSnapshot(dir, std::string(kBeforeRestore) + nowName(), err);
    if (!kept) {
        err << "gamedir: nothing restored\n";
        return status::kCannot;
    }
    std::vector<std::string> wanted = gameFiles(*from);
    std::erase(wanted, std::string(kLockFile));
    for (const std::string& f : wanted) {
        // Beside it first, then over it: no file is ever half restored.
        const fs::path tmp = dir / ("." + f + ".restore");
        sys::removeFile(tmp);
        if (!sys::copyFile(*from / f, tmp, problem) || !sys::renamePath(tmp, dir / f)) {
            if (problem.empty()) problem = (dir / f).string() + ": " + std::strerror(errno);
            sys::removeFile(tmp);
            err << "gamedir: cannot restore " << problem << "; the files as they were are in "
                << (fs::path(kNightsDir) / *kept).string() << '\n';
            return status::kCannot;
        }
    }
    for (const std::string& f : gameFiles(dir))
        if (f != kLockFile && std::find(wanted.begin(), wanted.end(), f) == wanted.end())
            sys::removeFile(dir / f);
    out << "Restored " << wanted.size() << " files of " << dir.string() << " from "
        << (fs::path(kNightsDir) / from->filename()).string() << "; the files as they were are in "
        << (fs::path(kNightsDir) / *kept).string() << ".\n";
    return status::kDone;
}

void addSnapshotCommands(CLI::App& app, SnapshotArgs& a) {
    a.recoverCmd = app.add_subcommand("recover", "Undoes a night of rollday that was cut off");
    a.recoverCmd->footer(
        "Does what the next start of rollday does first: when DIR holds the journal of a night "
        "that did not reach its end (rollday.journal), every file that night changed is put "
        "back as it was before it, byte for byte, and the journal is removed. No night is run. "
        "Refused while a run holds DIR/rollday.lock.\n\n"
        "Exit status: 0 undone or nothing to undo, 1 a run holds the lock or the rollback could "
        "not finish (run it again), 2 DIR does not exist, is not a directory or holds neither a "
        "game nor a journal, 3 a file cannot be read or written.\n");
    a.recoverCmd->add_option("DIR", a.dir, "The game directory")->required();

    a.snapshotCmd = app.add_subcommand("snapshot", "Keeps a copy of the game in DIR/.nights/");
    a.snapshotCmd->footer(
        "Copies the game's files (not the run's journal, not earlier snapshots) to "
        "DIR/.nights/<yyyymmdd-hhmmss>/, cloning them where the file system can, and removes "
        "the oldest of those snapshots beyond --keep. A night cut off is undone first, as "
        "rollday's start would. Refused while a run holds DIR/rollday.lock.\n\n"
        "Exit status: 0 taken, 1 a run holds the lock or a night cut off could not be undone, "
        "2 a bad argument, or DIR does not exist, is not a directory or is not a game, 3 a "
        "file cannot be read or written (no snapshot is left half taken).\n");
    a.snapshotCmd->add_option("DIR", a.dir, "The game directory")->required();
    a.snapshotCmd->add_option("--keep", a.keep, "How many snapshots to keep")
        ->check(CLI::Range(1L, 100000L))
        ->capture_default_str();

    a.restoreCmd = app.add_subcommand("restore", "Puts a snapshot of DIR/.nights/ back");
    a.restoreCmd->footer(
        "Puts the files of SNAPSHOT (a name under DIR/.nights/; default: the newest that "
        "gamedir snapshot took) back into DIR and removes the game files that it does not "
        "hold. The files as they were are kept first, in DIR/.nights/before-restore-<date-time>/, "
        "which a later restore without a name does not pick. Refused while a run holds "
        "DIR/rollday.lock.\n\n"
        "Exit status: 0 restored, 1 a run holds the lock or a night cut off could not be undone, "
        "2 no such snapshot, or DIR does not exist, is not a directory or holds neither a game "
        "nor DIR/.nights/, 3 a file cannot be read or written.\n");
    a.restoreCmd->add_option("DIR", a.dir, "The game directory")->required();
    a.restoreCmd->add_option("SNAPSHOT", a.snapshot, "The snapshot to put back");
}

std::optional<int> runSnapshotCommand(const SnapshotArgs& a, std::ostream& out, std::ostream& err) {
    if (a.recoverCmd != nullptr && a.recoverCmd->parsed()) return runRecover(a.dir, out, err);
    if (a.snapshotCmd != nullptr && a.snapshotCmd->parsed())
        return runSnapshot(a.dir, a.keep, out, err);
    if (a.restoreCmd != nullptr && a.restoreCmd->parsed())
        return runRestore(a.dir, a.snapshot, out, err);
    return std::nullopt;
}

}  // namespace rollday::tools
