#include "run/gamedir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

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

// Names of the entries of a directory that are not themselves directories.
template <class F>
void forEachFile(const std::filesystem::path& root, F&& f) {
    DIR* d = ::opendir(root.c_str());
    if (d == nullptr) throwErrno(errno, root.string());
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        if (e->d_type == DT_DIR) continue;
        if (!f(n)) break;
    }
    ::closedir(d);
}

// Opens an entry of the game directory without ever waiting: O_NONBLOCK
// keeps a FIFO or a device from blocking the open for ever, and anything
// but a regular file is refused (75). -1 with errno when the open fails.
int openEntry(const std::filesystem::path& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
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

// Never waits for another process: a held lock is "permission denied".
Fd locked(Fd fd, int lockOp, const std::string& name) {
    if (!lockNow(fd, lockOp, name)) throw FileError(err::kPermissionDenied, name);
    return fd;
}

Fd openLocked(const std::filesystem::path& path, int flags, int lockOp, const std::string& name) {
    return locked(regularFile(openEntry(path, flags), name), lockOp, name);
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

// The temporary files of replace(): "." + name + "." + six letters or digits.
bool isReplaceLeftover(std::string_view n) {
    constexpr std::size_t kSuffix = 7;  // ".XXXXXX"
    if (n.size() < 1 + 1 + kSuffix || n.front() != '.' || n[n.size() - kSuffix] != '.')
        return false;
    for (char c : n.substr(n.size() - kSuffix + 1))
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

GameDir::GameDir(std::filesystem::path root, Stop* stop) : root_(std::move(root)), stop_(stop) {}

void GameDir::checkpoint() const {
    if (stop_ != nullptr) stop_->checkpoint();
}

// A name is one entry of the game directory: no path, no way out of it.
void GameDir::checkName(std::string_view name) const {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        throw FileError(err::kBadFileName, std::string(name));
}

// When several entries differ only in case, the same one always wins,
// whatever the directory order: a spelling the run uses before any other,
// and among equals the first in byte order.
std::string GameDir::find(std::string_view name) const {
    checkName(name);
    std::string best;
    bool bestIsRuns = false;
    forEachFile(root_, [&](std::string_view n) {
        if (!sameName(n, name)) return true;
        const bool runs = isRunSpelling(n, name);
        if (best.empty() || (runs && !bestIsRuns) || (runs == bestIsRuns && n < best)) {
            best = n;
            bestIsRuns = runs;
        }
        return true;
    });
    return best;
}

std::string GameDir::spelling(std::string_view name) const {
    std::string found = find(name);
    return found.empty() ? std::string(name) : found;
}

std::filesystem::path GameDir::pathOf(std::string_view name) const {
    return root_ / spelling(name);
}

TextReader GameDir::openInput(std::string_view name) {
    checkpoint();
    std::string actual = find(name);
    if (actual.empty()) throw FileError(err::kFileNotFound, std::string(name));
    Fd fd = openLocked(root_ / actual, O_RDONLY, LOCK_SH, actual);
    std::string data = readAll(fd.get(), actual);
    return TextReader(std::move(data), actual, stop_);
}

TextWriter GameDir::openOutput(std::string_view name) {
    checkpoint();
    std::string actual = spelling(name);
    // Emptying a file through a symlink would empty whatever it points at,
    // outside the game directory too.
    if (journal_ != nullptr) journal_->beforeCreate(actual);
    Fd fd = openLocked(root_ / actual, O_WRONLY | O_CREAT | O_NOFOLLOW, LOCK_SH, actual);
    if (journal_ != nullptr) journal_->beforeTruncate(actual, fd.get(), 0);
    if (::ftruncate(fd.get(), 0) != 0) throwErrno(errno, actual);
    return TextWriter(std::move(fd), actual, stop_);
}

TextWriter GameDir::openAppend(std::string_view name) {
    checkpoint();
    std::string actual = spelling(name);
    const std::filesystem::path path = root_ / actual;
    // Read access only to look for a closing Ctrl-Z; a file the run may
    // write but not read is appended to as it is.
    if (journal_ != nullptr) journal_->beforeCreate(actual);
    int raw = openEntry(path, O_RDWR | O_CREAT | O_APPEND);
    const bool readable = raw >= 0 || errno != EACCES;
    if (!readable) raw = openEntry(path, O_WRONLY | O_CREAT | O_APPEND);
    Fd fd = locked(regularFile(raw, actual), LOCK_SH, actual);
    if (journal_ != nullptr) journal_->beforeAppend(actual, fd.get());
    if (readable) dropTrailingCtrlZ(fd, actual, journal_);
    return TextWriter(std::move(fd), actual, stop_);
}

RecordFile GameDir::openRecord(std::string_view name, std::size_t recordSize, Share share) {
    checkpoint();
    std::string actual = spelling(name);
    if (journal_ != nullptr) journal_->beforeCreate(actual);
    Fd fd = openLocked(root_ / actual, O_RDWR | O_CREAT,
                       share == Share::Exclusive ? LOCK_EX : LOCK_SH, actual);
    return RecordFile(std::move(fd), recordSize, actual, stop_, journal_);
}

std::optional<Fd> GameDir::tryLockExclusive(std::string_view name) {
    std::string actual = spelling(name);
    Fd fd = regularFile(openEntry(root_ / actual, O_RDWR | O_CREAT), actual);
    if (!lockNow(fd, LOCK_EX, actual)) return std::nullopt;
    return fd;
}

std::vector<std::string> GameDir::removeReplaceLeftovers() {
    std::vector<std::string> found;
    forEachFile(root_, [&](std::string_view n) {
        if (isReplaceLeftover(n)) found.emplace_back(n);
        return true;
    });
    std::vector<std::string> removed;
    for (const std::string& n : found) {
        struct stat st {};
        const std::filesystem::path p = root_ / n;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(p.c_str()) == 0) removed.push_back(n);
    }
    return removed;
}

void GameDir::remove(std::string_view nameOrPattern) {
    checkpoint();
    checkName(nameOrPattern);
    std::vector<std::string> victims;
    if (hasWildcard(nameOrPattern)) {
        forEachFile(root_, [&](std::string_view n) {
            if (matchesPattern(nameOrPattern, n)) victims.emplace_back(n);
            return true;
        });
    } else if (std::string actual = find(nameOrPattern); !actual.empty()) {
        victims.push_back(actual);
    }
    if (victims.empty()) throw FileError(err::kFileNotFound, std::string(nameOrPattern));
    for (const std::string& v : victims) {
        if (journal_ != nullptr) journal_->beforeRemove(v);
        if (::unlink((root_ / v).c_str()) != 0 && errno != ENOENT) throwErrno(errno, v);
    }
}

void GameDir::replace(std::string_view name, std::string_view content) {
    checkpoint();
    std::string actual = spelling(name);
    std::filesystem::path target = root_ / actual;
    std::string tmpl = (root_ / ("." + actual + ".XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) throwErrno(errno, actual);
    Fd owned(fd);
    try {
        // Keep the permissions of the file being replaced, so the game can
        // still read and write it; a new file gets the usual 0666 & ~umask.
        struct stat st {};
        mode_t mode;
        if (::stat(target.c_str(), &st) == 0) {
            mode = st.st_mode & 07777;
        } else {
            mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        if (::fchmod(fd, mode) != 0) throwErrno(errno, actual);
        writeAll(fd, content, actual);
        if (::fsync(fd) != 0) throwErrno(errno, actual);
        owned.reset();
        if (journal_ != nullptr) journal_->beforeReplace(actual);
        if (::rename(tmpl.c_str(), target.c_str()) != 0) throwErrno(errno, actual);
    } catch (...) {
        owned.reset();
        ::unlink(tmpl.c_str());
        throw;
    }
    // Make the rename itself durable; a failure here loses nothing.
    int dfd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

void GameDir::replaceLines(std::string_view name, const std::vector<std::string>& lines) {
    std::string content;
    for (const std::string& l : lines) {
        content += l;
        content += "\r\n";
    }
    replace(name, content);
}

}  // namespace rollday
