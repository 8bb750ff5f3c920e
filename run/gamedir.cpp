#include "run/gamedir.hpp"

#include <algorithm>
#include <string>

#include "run/error.hpp"
#include "run/journal.hpp"
#include "run/names.hpp"
#include "run/platform/platform.hpp"
#include "run/stop.hpp"

namespace rollday {

namespace {

// Glob with * and ?, letters compared without regard to case.
bool globMatch(std::string_view p, std::string_view s) {
    std::size_t pi = 0, si = 0, starP = std::string_view::npos, starS = 0;
    while (si < s.size()) {
        if (pi < p.size() && (p[pi] == '?' || upperChar(p[pi]) == upperChar(s[si]))) {
            ++pi;
            ++si;
        } else if (pi < p.size() && p[pi] == '*') {
            starP = pi++;
            starS = si;
        } else if (starP != std::string_view::npos) {
            pi = starP + 1;
            si = ++starS;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

std::pair<std::string_view, std::string_view> splitExtension(std::string_view s) {
    auto dot = s.rfind('.');
    if (dot == std::string_view::npos) return {s, {}};
    return {s.substr(0, dot), s.substr(dot + 1)};
}

bool hasWildcard(std::string_view s) {
    return s.find_first_of("*?") != std::string_view::npos;
}

// Every entry of a directory but "." and "..", directories included: a
// directory under a game file's name must be found, so that opening it is
// refused instead of a file being created beside it.
std::vector<std::string> listEntries(const std::filesystem::path& root) {
    return platform::listEntries(root);
}

// The game holds an exclusive lock only while it appends a line (or while
// the run's own take-over holds one); a run waits that long, but never for
// ever: a lock held longer is "permission denied".
constexpr int kTakeOverWaitMs = 3000;

// A DOS editor ends a text with Ctrl-Z, and every reader stops there: lines
// appended behind it would never be read, so they go in its place.
void dropTrailingCtrlZ(const Fd& fd, const std::string& name, Journal* journal) {
    const std::uint64_t size = platform::size(fd, name);
    std::uint64_t end = size;
    char buf[512];
    while (end > 0) {
        const std::uint64_t from = end > sizeof buf ? end - sizeof buf : 0;
        const auto want = static_cast<std::size_t>(end - from);
        if (platform::readAt(fd, buf, want, from, name) != want)
            break;  // the file shrank meanwhile
        std::size_t keep = want;
        while (keep > 0 && buf[keep - 1] == 26) --keep;
        end = from + keep;
        if (keep > 0) break;
    }
    if (end == size) return;
    if (journal != nullptr) journal->beforeTruncate(name, fd, end);
    platform::truncate(fd, end, name);
}

// The temporary files of replace(): "." + the name replaced + the marker +
// six letters or digits. Nothing else the sysop or the game keeps matches.
constexpr std::string_view kReplaceMarker = ".rollday-new.";
// The private directories through which record files are appended to.
constexpr std::string_view kUnwatchedMarker = ".rollday-own.";
constexpr std::size_t kUniqueLength = 6;

bool isReplaceLeftover(std::string_view n, std::string_view marker = kReplaceMarker) {
    if (n.size() < 2 + marker.size() + kUniqueLength || n.front() != '.') return false;
    const std::string_view unique = n.substr(n.size() - kUniqueLength);
    const std::string_view rest = n.substr(0, n.size() - kUniqueLength);
    if (!rest.ends_with(marker)) return false;
    for (char c : unique)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// The run spells these files two ways; either spelling is the run's own.
constexpr std::pair<std::string_view, std::string_view> kTwoSpellings[] = {
    {"news.dat", "NEWS.DAT"},     {"player.dat", "PLAYER.DAT"}, {"UNIVERSE.DAT", "universe.dat"},
    {"COLONY.DAT", "colony.dat"}, {"CHECK.DAT", "check.dat"},
};

bool isRunSpelling(std::string_view entry, std::string_view asked) {
    if (entry == asked) return true;
    for (auto [a, b] : kTwoSpellings)
        if (sameName(asked, a) && (entry == a || entry == b)) return true;
    return false;
}

}  // namespace

bool matchesPattern(std::string_view pattern, std::string_view name) {
    if (pattern.find('.') == std::string_view::npos) return globMatch(pattern, name);
    auto [pn, pe] = splitExtension(pattern);
    auto [nn, ne] = splitExtension(name);
    return globMatch(pn, nn) && globMatch(pe, ne);
}

// A replacement whose file's fsync is under way.
struct GameDir::Pending {
    std::string actual;
    std::string prefix;
    Fd file;
    std::uint64_t ticket;
    std::uint64_t serial;
};

GameDir::GameDir(std::filesystem::path root, Stop* stop, FileLayer layer)
    : root_(std::move(root)), stop_(stop), layer_(layer) {}

GameDir::GameDir(GameDir&&) noexcept = default;
GameDir& GameDir::operator=(GameDir&&) noexcept = default;

GameDir::~GameDir() {
    dropPending();
}

void GameDir::checkpoint() const {
    if (stop_ != nullptr) stop_->checkpoint();
}

// A name is one entry of the game directory: no path, no way out of it.
void GameDir::checkName(std::string_view name) const {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        throw FileError(err::kBadFileName, std::string(name));
}

WatchedDir& GameDir::watchHere() const {
    if (!watch_) watch_ = std::make_shared<WatchedDir>(root_);
    return *watch_;
}

std::shared_ptr<WatchedDir> GameDir::watched() const {
    if (layer_ != FileLayer::Fast) return nullptr;
    watchHere();
    return watch_;
}

// The watch counts every entry made, removed or renamed, so while it has
// told nothing but the run's own record writes the listing still holds.
bool GameDir::quietSinceListing() const {
    if (!listed_ || layer_ != FileLayer::Fast) return false;
    const WatchedDir& w = watchHere();
    return w.watching() && w.quietSince(listedEvents_);
}

void GameDir::listedNow() const {
    if (layer_ == FileLayer::Fast)
        listedEvents_ = watchHere().events();  // before the look: a change after it counts
}

// The listing is read again when the directory has changed since (its
// mtime or inode), or when `fresh` asks for it: a name looked up in vain may
// have been created by the game within the mtime's granularity.
const std::vector<std::string>& GameDir::listing(bool fresh) const {
    if (!fresh && quietSinceListing()) return names_;
    listedNow();
    const std::optional<platform::Stamp> st = platform::stampOf(root_);
    if (!st) throw FileError(err::kPathNotFound, root_.string());
    if (fresh || !listed_ || st->id != listedIno_ || st->modified != listedMtime_) {
        names_ = listEntries(root_);
        ++listings_;
        listed_ = true;
        listedMtime_ = st->modified;
        listedIno_ = st->id;
    }
    return names_;
}

bool GameDir::listingCurrent() const {
    if (!listed_) return false;
    if (quietSinceListing()) return true;
    listedNow();
    const std::optional<platform::Stamp> st = platform::stampOf(root_);
    return st && st->id == listedIno_ && st->modified == listedMtime_;
}

bool GameDir::listed(std::string_view name) const {
    return listed_ && std::find(names_.begin(), names_.end(), name) != names_.end();
}

// The run's own change goes into the listing when nothing else had changed
// the directory since it was read (`wasCurrent`, taken just before the
// change); otherwise the next lookup reads the directory anew. A change of
// the game's that falls just between is caught all the same where it
// matters: a name looked up in vain always reads the directory again.
void GameDir::adopt(bool wasCurrent, std::string_view added,
                    const std::vector<std::string>& removed) const {
    if (wasCurrent) listedNow();
    const std::optional<platform::Stamp> st = wasCurrent ? platform::stampOf(root_) : std::nullopt;
    if (!st) {
        forget();
        return;
    }
    for (const std::string& r : removed) std::erase(names_, r);
    if (!added.empty() && !listed(added)) names_.emplace_back(added);
    listedMtime_ = st->modified;
    listedIno_ = st->id;
}

// When several entries differ only in case, the same one always wins,
// whatever the directory order: a spelling the run uses before any other,
// and among equals the first in byte order.
std::string GameDir::find(std::string_view name) const {
    checkName(name);
    settleFor(name);
    const unsigned before = listings_;
    for (bool fresh : {false, true}) {
        if (fresh && listings_ != before) break;  // the first pass read it anew
        std::string best;
        bool bestIsRuns = false;
        for (const std::string& n : listing(fresh)) {
            if (!sameName(n, name)) continue;
            const bool runs = isRunSpelling(n, name);
            if (best.empty() || (runs && !bestIsRuns) || (runs == bestIsRuns && n < best)) {
                best = n;
                bestIsRuns = runs;
            }
        }
        if (!best.empty()) return best;
    }
    return {};
}

std::string GameDir::spelling(std::string_view name) const {
    std::string found = find(name);
    return found.empty() ? std::string(name) : found;
}

std::filesystem::path GameDir::pathOf(std::string_view name) const {
    return root_ / spelling(name);
}

// Opens an entry without ever waiting for it (a FIFO or a device is refused)
// and without following a link where the open would create a file. A link
// is followed only where the rule of the header allows it; a dangling one is
// refused.
Fd GameDir::openRegular(const std::string& actual, platform::Open how) const {
    how.noFollow = true;
    how.linkRoot = &root_;
    const bool mayCreate = how.create && !listed(actual);
    const bool wasCurrent = mayCreate && listingCurrent();
    Fd fd = platform::open(root_ / actual, how, actual);
    if (mayCreate) adopt(wasCurrent, actual);
    return fd;
}

TextReader GameDir::openInput(std::string_view name) {
    checkpoint();
    std::string actual = find(name);
    if (actual.empty()) throw FileError(err::kFileNotFound, std::string(name));
    platform::Open how;
    how.waitMilliseconds = kTakeOverWaitMs;
    Fd fd = openRegular(actual, how);
    return TextReader(std::move(fd), actual, stop_);
}

TextWriter GameDir::openOutput(std::string_view name) {
    checkpoint();
    std::string actual = spelling(name);
    // Emptying a file through a symlink would empty whatever it points at,
    // so output never follows one, not even one the rule would allow.
    if (journal_ != nullptr) journal_->beforeCreate(actual);
    const bool mayCreate = !listed(actual);
    const bool wasCurrent = mayCreate && listingCurrent();
    platform::Open how;
    how.read = false;
    how.write = true;
    how.create = true;
    how.noFollow = true;
    how.waitMilliseconds = kTakeOverWaitMs;
    Fd fd = platform::open(root_ / actual, how, actual);
    if (mayCreate) adopt(wasCurrent, actual);
    if (journal_ != nullptr) journal_->beforeTruncate(actual, fd, 0);
    // A file just made is not cut: ext4 takes a cut to nothing for the start
    // of a rewrite and writes the file back at its close, which a removal
    // later in the night then waits for.
    if (platform::size(fd, actual) != 0) platform::truncate(fd, 0, actual);
    return TextWriter(std::move(fd), actual, stop_, journal_);
}

TextWriter GameDir::openAppend(std::string_view name) {
    checkpoint();
    std::string actual = spelling(name);
    // Read access only to look for a closing Ctrl-Z; a file the run may
    // write but not read is appended to as it is.
    if (journal_ != nullptr) journal_->beforeCreate(actual);
    platform::Open how;
    how.read = false;
    how.readIfAllowed = true;
    how.write = true;
    how.create = true;
    how.append = true;
    how.waitMilliseconds = kTakeOverWaitMs;
    Fd fd = openRegular(actual, how);
    if (fd.readable()) dropTrailingCtrlZ(fd, actual, journal_);
    return TextWriter(std::move(fd), actual, stop_, journal_);
}

RecordFile GameDir::openRecord(std::string_view name, std::size_t recordSize, Share share) {
    checkpoint();
    return openRecordAs(spelling(name), recordSize, share);
}

RecordFile GameDir::openRecord(AsSpelled name, std::size_t recordSize, Share share) {
    checkpoint();
    settleFor(name.name);
    checkName(name.name);
    return openRecordAs(std::string(name.name), recordSize, share);
}

RecordFile GameDir::openRecordAs(const std::string& actual, std::size_t recordSize, Share share) {
    if (journal_ != nullptr) journal_->beforeCreate(actual);
    platform::Open how;
    how.write = true;
    how.create = true;
    how.share = share;
    // Only a shared open waits out the game's append; the exclusive one of
    // message expiry fails at once while the game has the file.
    if (share == Share::Shared) how.waitMilliseconds = kTakeOverWaitMs;
    Fd fd = openRegular(actual, how);
    std::shared_ptr<FileActivity> activity;
    if (layer_ == FileLayer::Fast) {
        const platform::Stamp st = platform::stamp(fd, actual);
        // Kept for the night: its mapping holds the file, so its number
        // cannot pass to another file meanwhile.
        auto& slot = activities_[{st.device, st.id}];
        if (!slot) slot = std::make_shared<FileActivity>();
        if (defer_ && !slot->readier) slot->readier = syncQueue();
        activity = slot;
    }
    RecordFile f(std::move(fd), recordSize, actual, stop_, layer_, journal_);
    if (activity) {
        std::shared_ptr<WatchedDir> w = watched();
        // Its appends go through a name in a private directory of its own,
        // which the start-up sweep removes should the run be cut off there.
        auto unwatched = [root = root_, actual](const Fd& same) {
            return platform::openUnwatched(root, actual,
                                           "." + actual + std::string(kUnwatchedMarker), same);
        };
        // A night closes that descriptor on the sync thread: the private
        // directory goes with it, and freeing its block may wait for the disk.
        RecordFile::UnwatchedClose closer;
        if (defer_) closer = [syncs = syncQueue()](Fd fd) { syncs->closeLater(std::move(fd)); };
        if (w->covers(root_ / actual))
            f.watch(std::move(w), std::move(activity), unwatched, std::move(closer));
    }
    return f;
}

TakenText GameDir::takeText(std::string_view name, bool create) {
    checkpoint();
    std::string actual = find(name);
    if (actual.empty() && !create) throw FileError(err::kFileNotFound, std::string(name));
    if (actual.empty()) actual = name;
    if (journal_ != nullptr && create) journal_->beforeCreate(actual);
    platform::Open how;
    how.write = true;
    how.append = true;
    how.create = create;
    how.share = Share::Exclusive;
    how.waitMilliseconds = kTakeOverWaitMs;
    Fd fd = openRegular(actual, how);
    if (create) dropTrailingCtrlZ(fd, actual, journal_);
    return TakenText(std::move(fd), actual, stop_, journal_);
}

TextReader GameDir::keepAside(TakenText& text, std::uint64_t end) {
    checkpoint();
    // Without a name where the system allows, else named as replace() names
    // its files, so a kill before the unlink leaves nothing that the
    // start-up sweep does not remove.
    Fd aside = platform::createScratch(root_, "." + text.name() + std::string(kReplaceMarker),
                                       text.name());
    char buf[65536];
    for (std::uint64_t at = 0; at < end;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, end - at));
        const std::size_t got = text.readAt(at, buf, want);
        if (got == 0) break;
        platform::write(aside, std::string_view(buf, got), text.name());
        at += got;
    }
    return TextReader(std::move(aside), text.name(), stop_, end);
}

std::optional<Fd> GameDir::tryLockExclusive(std::string_view name) {
    std::string actual = spelling(name);
    const bool mayCreate = !listed(actual);
    const bool wasCurrent = mayCreate && listingCurrent();
    std::optional<Fd> fd = platform::tryLock(root_ / actual, actual, &root_);
    if (mayCreate) adopt(wasCurrent, actual);
    return fd;
}

std::vector<GameDir::Leftover> GameDir::removeReplaceLeftovers() {
    settle();
    std::vector<Leftover> removed;
    for (const std::string& n : listEntries(root_)) {
        const std::filesystem::path p = root_ / n;
        try {
            if (isReplaceLeftover(n, kUnwatchedMarker)) {
                if (platform::removePrivateDirectory(p))
                    removed.push_back({n, "a private directory"});
            } else if (isReplaceLeftover(n) && platform::isRegularFile(p) &&
                       platform::removeFile(p, n)) {
                removed.push_back({n, "a temporary file"});
            }
        } catch (const FileError&) {
            // left for the next run
        }
    }
    forget();
    return removed;
}

void GameDir::remove(std::string_view nameOrPattern) {
    checkpoint();
    checkName(nameOrPattern);
    for (const Pending& p : pending_)
        if (matchesPattern(nameOrPattern, p.actual)) {
            settle();
            break;
        }
    std::vector<std::string> victims;
    if (hasWildcard(nameOrPattern)) {
        for (const std::string& n : listing(true))
            if (matchesPattern(nameOrPattern, n)) victims.push_back(n);
    } else if (std::string actual = find(nameOrPattern); !actual.empty()) {
        victims.push_back(actual);
    }
    if (victims.empty()) throw FileError(err::kFileNotFound, std::string(nameOrPattern));
    removeEntries(victims);
}

void GameDir::remove(AsSpelled name) {
    checkpoint();
    checkName(name.name);
    removeEntries({std::string(name.name)});
}

// Every victim that can go goes; the first failure is raised after them. A
// directory under a file's name (or matching a pattern) is refused, as every
// open refuses it; one already gone is no failure.
void GameDir::removeEntries(const std::vector<std::string>& victims) {
    for (const std::string& v : victims) settleFor(v);
    const bool wasCurrent = listingCurrent();
    std::optional<FileError> first;
    for (const std::string& v : victims) {
        const std::filesystem::path p = root_ / v;
        if (platform::isDirectory(p)) {
            if (!first) first.emplace(err::kPathAccess, v);
            continue;
        }
        if (journal_ != nullptr) journal_->beforeRemove(v);
        try {
            platform::removeFile(p, v);
        } catch (const FileError& e) {
            if (!first) first.emplace(e);
        }
    }
    // Only what is gone leaves the listing.
    std::vector<std::string> gone;
    for (const std::string& v : victims) {
        if (!platform::entryExists(root_ / v)) gone.push_back(v);
    }
    adopt(wasCurrent, "", gone);
    if (first) throw *first;
}

void GameDir::replace(std::string_view name, std::string_view content) {
    replace(name, [content](const std::function<void(std::string_view)>& out) { out(content); });
}

void GameDir::replace(std::string_view name, const ContentSource& content) {
    checkpoint();
    std::string actual = spelling(name);
    const std::filesystem::path target = root_ / actual;
    const bool wasCurrent = listingCurrent();
    std::string made;
    Fd owned;
    bool journaled = false;
    const std::string prefix = "." + actual + std::string(kReplaceMarker);
    // The temporary file is made once the content outgrows the buffer, or
    // at its end: a small file that already holds it is left as it is. The
    // fast layer makes it without a name, named just before the rename: its
    // fsync then waits for no directory entry (the rename's wait for the
    // directory comes once, at the end of the night's renames), and a run
    // cut off leaves no temporary file behind. Until then `made` is empty.
    auto begin = [&] {
        if (layer_ == FileLayer::Fast) owned = platform::createUnnamed(root_);
        if (!owned.valid()) owned = platform::createTemporary(root_, prefix, made, actual);
        // Only the read and write bits of the file replaced carry over, taken
        // from the entry itself: a planted set-id file or a link to one gives
        // its bits to nothing the run writes.
        platform::keepPermissions(owned, target, actual);
    };
    try {
        std::string buffer;
        constexpr std::size_t kFlushAt = 1 << 16;
        content([&](std::string_view piece) {
            buffer.append(piece);
            if (buffer.size() >= kFlushAt) {
                if (!owned.valid()) begin();
                platform::write(owned, buffer, actual);
                buffer.clear();
            }
        });
        if (!owned.valid()) {
            if (platform::holdsExactly(target, buffer)) return;
            begin();
        }
        platform::write(owned, buffer, actual);
        // Only a journaled night waits: it is told of the replacement now,
        // in its place among the night's changes, and a night undone drops
        // what still waits. Nothing changes the old file meanwhile: anything
        // that needs its name finishes the replacement first.
        if (defer_ && layer_ == FileLayer::Fast && made.empty() && journal_ != nullptr) {
            journal_->beforeReplace(actual);
            journaled = true;
            if (const std::uint64_t ticket = syncQueue()->start(owned)) {
                pending_.push_back({actual, prefix, std::move(owned), ticket, nextPending_++});
                return;
            }
        }
        platform::sync(owned, actual);
    } catch (...) {
        abandonReplace(owned, made, wasCurrent);
        throw;
    }
    finishReplace(owned, actual, prefix, made, wasCurrent, journaled);
}

// A replacement that failed: its file goes, the old one stays as it was.
void GameDir::abandonReplace(Fd& owned, const std::string& made, bool wasCurrent) const {
    owned.close();
    if (!made.empty()) {
        try {
            platform::removeFile(root_ / made, made);
        } catch (const FileError&) {
        }
    }
    adopt(wasCurrent, "");
}

// The synced file takes the name: on failure the old file is left as it was.
void GameDir::finishReplace(Fd& owned, const std::string& actual, const std::string& prefix,
                            std::string& made, bool wasCurrent, bool journaled) const {
    try {
        if (made.empty()) platform::nameUnnamed(owned, root_, prefix, made, actual);
        owned.close();
        if (journal_ != nullptr && !journaled) journal_->beforeReplace(actual);
        platform::rename(root_ / made, root_ / actual, actual);
    } catch (...) {
        abandonReplace(owned, made, wasCurrent);
        throw;
    }
    adopt(wasCurrent, actual);
    renamed_ = true;
}

const std::shared_ptr<platform::SyncQueue>& GameDir::syncQueue() const {
    if (!syncs_) syncs_ = std::make_shared<platform::SyncQueue>();
    return syncs_;
}

void GameDir::settleFor(std::string_view name) const {
    for (const Pending& p : pending_)
        if (sameName(p.actual, name)) return settle();
}

void GameDir::settle() const {
    while (!pending_.empty()) {
        Pending p = std::move(pending_.front());
        pending_.erase(pending_.begin());
        const bool wasCurrent = listingCurrent();
        std::string made;
        try {
            syncs_->wait(p.ticket, p.actual);
        } catch (...) {
            abandonReplace(p.file, made, wasCurrent);
            throw;
        }
        finishReplace(p.file, p.actual, p.prefix, made, wasCurrent, true);
    }
}

// A file dropped is closed only once its fsync is done, so the sync thread
// never syncs a descriptor that is closed or taken by another file; never
// named, the file goes with its descriptor.
void GameDir::dropPendingSince(std::uint64_t mark) const {
    std::erase_if(pending_, [&](const Pending& p) {
        if (p.serial < mark) return false;
        try {
            syncs_->wait(p.ticket, p.actual);
        } catch (const FileError&) {
        }
        return true;
    });
}

void GameDir::dropPending() const {
    dropPendingSince(0);
}

void GameDir::syncEntries() {
    settle();
    if (!renamed_) return;
    renamed_ = false;
    // A failure here loses nothing: each file is whole, under its old name or its new one.
    // Where the night had the sync thread, the directory's fsync goes there.
    if (syncs_) {
        Fd d = platform::openForDirectorySync(root_);
        if (const std::uint64_t ticket = d.valid() ? syncs_->start(d) : 0) {
            // The night's stores are done: its mappings go while the disk
            // takes the directory (an open still reading maps its file again).
            for (auto& [id, activity] : activities_) {
                activity->map = platform::Mapping();
                activity->stored.clear();
            }
            try {
                syncs_->wait(ticket, root_.string());
            } catch (const FileError&) {
            }
            return;
        }
    }
    platform::syncDirectory(root_);
}

void GameDir::replaceLines(std::string_view name, const std::vector<std::string>& lines) {
    replace(name, [&lines](const std::function<void(std::string_view)>& out) {
        for (const std::string& l : lines) {
            out(l);
            out("\r\n");
        }
    });
}

}  // namespace rollday
