#include "run/gamedir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "run/error.hpp"
#include "run/journal.hpp"
#include "run/stop.hpp"

namespace rollday {

namespace {

char upperChar(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upperChar(a[i]) != upperChar(b[i])) return false;
    return true;
}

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
    DIR* d = ::opendir(root.c_str());
    if (d == nullptr) throwErrno(errno, root.string());
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        names.emplace_back(n);
    }
    ::closedir(d);
    return names;
}

bool isDirectory(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int openRaw(const std::filesystem::path& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The file a link leads to is an entry of the game directory itself.
bool leadsIntoRoot(const std::filesystem::path& link, const struct stat& target,
                   const struct stat& root) {
    char* real = ::realpath(link.c_str(), nullptr);
    if (real == nullptr) return false;
    const std::filesystem::path resolved(real);
    std::free(real);
    struct stat parent {};
    struct stat at {};
    return ::stat(resolved.parent_path().c_str(), &parent) == 0 && parent.st_dev == root.st_dev &&
           parent.st_ino == root.st_ino && ::stat(resolved.c_str(), &at) == 0 &&
           at.st_dev == target.st_dev && at.st_ino == target.st_ino;
}

Fd regularFile(int fd, const std::string& name) {
    if (fd < 0) throwErrno(errno, name);
    Fd owned(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) throwErrno(errno, name);
    if (!S_ISREG(st.st_mode)) throw FileError(err::kPathAccess, name);
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) throwErrno(errno, name);
    return owned;
}

// Takes the advisory lock without waiting; false when another process
// holds a lock that excludes this one.
bool lockNow(const Fd& fd, int lockOp, const std::string& name) {
    int r;
    do {
        r = ::flock(fd.get(), lockOp | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    throwErrno(errno, name);
}

// The game holds an exclusive lock only while it appends a line (or while
// the run's own take-over holds one); a run waits that long, but never for
// ever: a lock held longer is "permission denied".
constexpr auto kTakeOverWait = std::chrono::seconds(3);
constexpr auto kTakeOverPoll = std::chrono::milliseconds(10);

Fd lockedWaiting(Fd fd, int lockOp, const std::string& name) {
    const auto until = std::chrono::steady_clock::now() + kTakeOverWait;
    while (!lockNow(fd, lockOp, name)) {
        if (std::chrono::steady_clock::now() >= until)
            throw FileError(err::kPermissionDenied, name);
        std::this_thread::sleep_for(kTakeOverPoll);
    }
    return fd;
}

Fd lockedWaiting(Fd fd, const std::string& name) {
    return lockedWaiting(std::move(fd), LOCK_EX, name);
}

// A shared open waits out a game's append; an exclusive one (MESSAGE.DAT
// during the expiry) never waits: a file another process holds is
// "permission denied" at once.
Fd locked(Fd fd, int lockOp, const std::string& name) {
    if (lockOp == LOCK_SH) return lockedWaiting(std::move(fd), LOCK_SH, name);
    if (!lockNow(fd, lockOp, name)) throw FileError(err::kPermissionDenied, name);
    return fd;
}

// A DOS editor ends a text with Ctrl-Z, and every reader stops there: lines
// appended behind it would never be read, so they go in its place.
void dropTrailingCtrlZ(const Fd& fd, const std::string& name, Journal* journal) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throwErrno(errno, name);
    off_t end = st.st_size;
    char buf[512];
    while (end > 0) {
        const off_t from =
            end > static_cast<off_t>(sizeof buf) ? end - static_cast<off_t>(sizeof buf) : 0;
        const auto want = static_cast<std::size_t>(end - from);
        ssize_t r;
        do {
            r = ::pread(fd.get(), buf, want, from);
        } while (r < 0 && errno == EINTR);
        if (r < 0) throwErrno(errno, name);
        if (static_cast<std::size_t>(r) != want) break;  // the file shrank meanwhile
        std::size_t keep = want;
        while (keep > 0 && buf[keep - 1] == 26) --keep;
        end = from + static_cast<off_t>(keep);
        if (keep > 0) break;
    }
    if (end == st.st_size) return;
    if (journal != nullptr)
        journal->beforeTruncate(name, fd.get(), static_cast<std::uint64_t>(end));
    if (::ftruncate(fd.get(), end) != 0) throwErrno(errno, name);
}

// The temporary files of replace(): "." + the name replaced + the marker +
// six letters or digits. Nothing else the sysop or the game keeps matches.
constexpr std::string_view kReplaceMarker = ".rollday-new.";
constexpr std::size_t kUniqueLength = 6;

bool isReplaceLeftover(std::string_view n) {
    if (n.size() < 2 + kReplaceMarker.size() + kUniqueLength || n.front() != '.') return false;
    const std::string_view unique = n.substr(n.size() - kUniqueLength);
    const std::string_view rest = n.substr(0, n.size() - kUniqueLength);
    if (!rest.ends_with(kReplaceMarker)) return false;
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

GameDir::GameDir(std::filesystem::path root, Stop* stop, FileLayer layer)
    : root_(std::move(root)), stop_(stop), layer_(layer) {}

void GameDir::checkpoint() const {
    if (stop_ != nullptr) stop_->checkpoint();
}

// A name is one entry of the game directory: no path, no way out of it.
void GameDir::checkName(std::string_view name) const {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        throw FileError(err::kBadFileName, std::string(name));
}

// The listing is read again when the directory has changed since (its
// mtime or inode), or when `fresh` asks for it: a name looked up in vain may
// have been created by the game within the mtime's granularity.
const std::vector<std::string>& GameDir::listing(bool fresh) const {
    struct stat st {};
    if (::stat(root_.c_str(), &st) != 0) throwErrno(errno, root_.string());
    if (fresh || !listed_ || st.st_ino != listedIno_ || st.st_mtim.tv_sec != listedMtime_.tv_sec ||
        st.st_mtim.tv_nsec != listedMtime_.tv_nsec) {
        names_ = listEntries(root_);
        ++listings_;
        listed_ = true;
        listedMtime_ = st.st_mtim;
        listedIno_ = st.st_ino;
    }
    return names_;
}

bool GameDir::listingCurrent() const {
    struct stat st {};
    return listed_ && ::stat(root_.c_str(), &st) == 0 && st.st_ino == listedIno_ &&
           st.st_mtim.tv_sec == listedMtime_.tv_sec && st.st_mtim.tv_nsec == listedMtime_.tv_nsec;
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
    struct stat st {};
    if (!wasCurrent || ::stat(root_.c_str(), &st) != 0) {
        forget();
        return;
    }
    for (const std::string& r : removed) std::erase(names_, r);
    if (!added.empty() && !listed(added)) names_.emplace_back(added);
    listedMtime_ = st.st_mtim;
    listedIno_ = st.st_ino;
}

// When several entries differ only in case, the same one always wins,
// whatever the directory order: a spelling the run uses before any other,
// and among equals the first in byte order.
std::string GameDir::find(std::string_view name) const {
    checkName(name);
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

// Opens an entry without ever waiting (O_NONBLOCK keeps a FIFO or a device
// from blocking the open) and without following a link where the open would
// create a file. A link is followed only where the rule of the header allows
// it; a dangling one is refused. -1 with errno when the open fails.
int GameDir::openEntry(const std::string& actual, int flags) const {
    const std::filesystem::path path = root_ / actual;
    const bool mayCreate = (flags & O_CREAT) != 0 && !listed(actual);
    const bool wasCurrent = mayCreate && listingCurrent();
    int fd = openRaw(path, flags | O_NOFOLLOW);
    if (fd >= 0 || (errno != ELOOP && errno != EMLINK)) {
        if (fd >= 0 && mayCreate) adopt(wasCurrent, actual);
        return fd;
    }
    struct stat link {};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        throw FileError(err::kPathAccess, actual);
    fd = openRaw(path, flags & ~(O_CREAT | O_EXCL | O_TRUNC));
    if (fd < 0) {
        if (errno == ENOENT || errno == ELOOP) throw FileError(err::kPathAccess, actual);
        return fd;
    }
    Fd owned(fd);
    struct stat target {};
    struct stat root {};
    if (::fstat(fd, &target) != 0 || ::stat(root_.c_str(), &root) != 0) throwErrno(errno, actual);
    const bool ownersLink = link.st_uid == root.st_uid && target.st_uid == root.st_uid;
    if (!ownersLink && !leadsIntoRoot(path, target, root))
        throw FileError(err::kPathAccess, actual);
    return owned.release();
}

Fd GameDir::openRegular(const std::string& actual, int flags) const {
    return regularFile(openEntry(actual, flags), actual);
}

TextReader GameDir::openInput(std::string_view name) {
    checkpoint();
    std::string actual = find(name);
    if (actual.empty()) throw FileError(err::kFileNotFound, std::string(name));
    Fd fd = locked(openRegular(actual, O_RDONLY), LOCK_SH, actual);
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
    Fd fd = locked(regularFile(openRaw(root_ / actual, O_WRONLY | O_CREAT | O_NOFOLLOW), actual),
                   LOCK_SH, actual);
    if (mayCreate) adopt(wasCurrent, actual);
    if (journal_ != nullptr) journal_->beforeTruncate(actual, fd.get(), 0);
    if (::ftruncate(fd.get(), 0) != 0) throwErrno(errno, actual);
    return TextWriter(std::move(fd), actual, stop_, journal_);
}

TextWriter GameDir::openAppend(std::string_view name) {
    checkpoint();
    std::string actual = spelling(name);
    // Read access only to look for a closing Ctrl-Z; a file the run may
    // write but not read is appended to as it is.
    if (journal_ != nullptr) journal_->beforeCreate(actual);
    int raw = openEntry(actual, O_RDWR | O_CREAT | O_APPEND);
    const bool readable = raw >= 0 || errno != EACCES;
    if (!readable) raw = openEntry(actual, O_WRONLY | O_CREAT | O_APPEND);
    Fd fd = locked(regularFile(raw, actual), LOCK_SH, actual);
    if (readable) dropTrailingCtrlZ(fd, actual, journal_);
    return TextWriter(std::move(fd), actual, stop_, journal_);
}

RecordFile GameDir::openRecord(std::string_view name, std::size_t recordSize, Share share) {
    checkpoint();
    return openRecordAs(spelling(name), recordSize, share);
}

RecordFile GameDir::openRecord(AsSpelled name, std::size_t recordSize, Share share) {
    checkpoint();
    checkName(name.name);
    return openRecordAs(std::string(name.name), recordSize, share);
}

RecordFile GameDir::openRecordAs(const std::string& actual, std::size_t recordSize, Share share) {
    if (journal_ != nullptr) journal_->beforeCreate(actual);
    Fd fd = locked(openRegular(actual, O_RDWR | O_CREAT),
                   share == Share::Exclusive ? LOCK_EX : LOCK_SH, actual);
    return RecordFile(std::move(fd), recordSize, actual, stop_, layer_, journal_);
}

TakenText GameDir::takeText(std::string_view name, bool create) {
    checkpoint();
    std::string actual = find(name);
    if (actual.empty() && !create) throw FileError(err::kFileNotFound, std::string(name));
    if (actual.empty()) actual = name;
    if (journal_ != nullptr && create) journal_->beforeCreate(actual);
    Fd fd = lockedWaiting(openRegular(actual, O_RDWR | O_APPEND | (create ? O_CREAT : 0)), actual);
    if (create) dropTrailingCtrlZ(fd, actual, journal_);
    return TakenText(std::move(fd), actual, stop_, journal_);
}

TextReader GameDir::keepAside(TakenText& text, std::uint64_t end) {
    checkpoint();
    // Named as replace() names its files, so a kill before the unlink leaves
    // nothing that the start-up sweep does not remove.
    std::string tmpl = (root_ / ("." + text.name() + std::string(kReplaceMarker) +
                                 std::string(kUniqueLength, 'X')))
                           .string();
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) throwErrno(errno, text.name());
    Fd aside(fd);
    ::unlink(tmpl.c_str());
    char buf[65536];
    for (std::uint64_t at = 0; at < end;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, end - at));
        const std::size_t got = text.readAt(at, buf, want);
        if (got == 0) break;
        for (std::size_t put = 0; put < got;) {
            const ssize_t w = ::write(fd, buf + put, got - put);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) throwErrno(errno, text.name());
            put += static_cast<std::size_t>(w);
        }
        at += got;
    }
    return TextReader(std::move(aside), text.name(), stop_, end);
}

std::optional<Fd> GameDir::tryLockExclusive(std::string_view name) {
    std::string actual = spelling(name);
    Fd fd = openRegular(actual, O_RDWR | O_CREAT);
    if (!lockNow(fd, LOCK_EX, actual)) return std::nullopt;
    return fd;
}

std::vector<std::string> GameDir::removeReplaceLeftovers() {
    std::vector<std::string> removed;
    for (const std::string& n : listEntries(root_)) {
        if (!isReplaceLeftover(n)) continue;
        struct stat st {};
        const std::filesystem::path p = root_ / n;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(p.c_str()) == 0) removed.push_back(n);
    }
    forget();
    return removed;
}

void GameDir::remove(std::string_view nameOrPattern) {
    checkpoint();
    checkName(nameOrPattern);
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
    const bool wasCurrent = listingCurrent();
    std::optional<FileError> first;
    for (const std::string& v : victims) {
        const std::filesystem::path p = root_ / v;
        if (isDirectory(p)) {
            if (!first) first.emplace(err::kPathAccess, v);
            continue;
        }
        if (journal_ != nullptr) journal_->beforeRemove(v);
        if (::unlink(p.c_str()) == 0 || errno == ENOENT) continue;
        if (!first) first.emplace(errorFromErrno(errno), v);
    }
    // Only what is gone leaves the listing.
    std::vector<std::string> gone;
    for (const std::string& v : victims) {
        struct stat st {};
        if (::lstat((root_ / v).c_str(), &st) != 0) gone.push_back(v);
    }
    adopt(wasCurrent, "", gone);
    if (first) throw *first;
}

void GameDir::replace(std::string_view name, std::string_view content) {
    replace(name, [content](const std::function<void(std::string_view)>& out) { out(content); });
}

namespace {

// Only the read and write bits of the file replaced carry over, taken from
// the entry itself: a planted set-id file or a link to one gives its bits to
// nothing the run writes.
mode_t modeFor(const std::filesystem::path& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0666;
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void GameDir::replace(std::string_view name, const ContentSource& content) {
    checkpoint();
    std::string actual = spelling(name);
    std::filesystem::path target = root_ / actual;
    std::string tmpl =
        (root_ / ("." + actual + std::string(kReplaceMarker) + std::string(kUniqueLength, 'X')))
            .string();
    const bool wasCurrent = listingCurrent();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) throwErrno(errno, actual);
    Fd owned(fd);
    try {
        if (::fchmod(fd, modeFor(target)) != 0) throwErrno(errno, actual);
        std::string buffer;
        constexpr std::size_t kFlushAt = 1 << 16;
        content([&](std::string_view piece) {
            buffer.append(piece);
            if (buffer.size() >= kFlushAt) {
                writeAll(fd, buffer, actual);
                buffer.clear();
            }
        });
        writeAll(fd, buffer, actual);
        if (::fsync(fd) != 0) throwErrno(errno, actual);
        owned.reset();
        if (journal_ != nullptr) journal_->beforeReplace(actual);
        if (::rename(tmpl.c_str(), target.c_str()) != 0) throwErrno(errno, actual);
    } catch (...) {
        owned.reset();
        ::unlink(tmpl.c_str());
        adopt(wasCurrent, "");
        throw;
    }
    adopt(wasCurrent, actual);
    // Make the rename itself durable; a failure here loses nothing.
    int dfd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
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
