#include "records/grid.hpp"

#if defined(__linux__)
#include <sys/inotify.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "run/convert.hpp"
#include "run/error.hpp"
#include "run/textfile.hpp"

namespace rollday {

namespace {

// The list as a read from the top would find it: the numbers of the
// complete pairs, and whether the last pair is cut short (or the file
// holds none), so that a test that reaches the end raises 62.
struct ParsedGrid {
    std::unordered_set<double> listed;
    bool cutShort = false;
    std::string name;
};

ParsedGrid parse(TextReader& grid) {
    ParsedGrid g;
    g.name = grid.name();
    for (;;) {
        if (grid.eof()) {
            g.cutShort = true;
            break;
        }
        grid.readLine();
        if (grid.eof()) {
            g.cutShort = true;
            break;
        }
        g.listed.insert(textToNumber(grid.readLine()));
        if (grid.atEndOfItems()) break;  // blank lines at the end are no pair
    }
    return g;
}

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

struct Seen {
    dev_t dev = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const struct stat& st) const {
        return dev == st.st_dev && inode == st.st_ino && size == st.st_size &&
               sameTime(mtime, st.st_mtim) && sameTime(ctime, st.st_ctim);
    }
    void operator=(const struct stat& st) {
        dev = st.st_dev;
        inode = st.st_ino;
        size = st.st_size;
        mtime = st.st_mtim;
        ctime = st.st_ctim;
    }
};

bool isGridName(const char* name) {
    std::string_view n = name, g = kGridFile;
    if (n.size() != g.size()) return false;
    for (std::size_t i = 0; i < n.size(); ++i) {
        const char c = (n[i] >= 'a' && n[i] <= 'z') ? static_cast<char>(n[i] - 'a' + 'A') : n[i];
        if (c != g[i]) return false;
    }
    return true;
}

#if defined(__linux__)
// Tells, without a system call while nothing happens, that a GRID.DAT may
// have changed: an entry of that name created, removed or renamed in the
// directory, or the file written. The kernel queues the event before the
// other process's write returns, so a test after it always sees it.
class GridWatch {
  public:
    ~GridWatch() { stop(); }
    bool start(const std::filesystem::path& root) {
        stop();
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) return false;
        constexpr std::uint32_t kEntries = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB;
        if (::inotify_add_watch(fd_, root.c_str(), kEntries | IN_ONLYDIR) < 0) {
            stop();
            return false;
        }
        return true;
    }
    void stop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        file_ = -1;
    }
    bool running() const { return fd_ >= 0; }
    // Watches the file too; false when it cannot.
    bool watchFile(const std::filesystem::path& file) {
        file_ = ::inotify_add_watch(
            fd_, file.c_str(),
            IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF);
        return file_ >= 0;
    }
    // True when something that concerns GRID.DAT happened since the last call.
    bool changed() {
        bool any = false;
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t r = ::read(fd_, buf, sizeof buf);
            if (r <= 0) return any || (r < 0 && errno != EAGAIN && errno != EINTR);
            for (ssize_t at = 0; at < r;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->wd == file_ || (e->mask & (IN_Q_OVERFLOW | IN_IGNORED)) != 0 ||
                    (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0 || e->len == 0 ||
                    isGridName(e->name))
                    any = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

  private:
    int fd_ = -1;
    int file_ = -1;
};

#else
// Without inotify the directory and the file are looked at for every test.
class GridWatch {
  public:
    bool start(const std::filesystem::path&) { return false; }
    bool running() const { return false; }
    bool watchFile(const std::filesystem::path&) { return false; }
    bool changed() { return true; }
};
#endif

// The last list parsed, with what tells that the directory (a GRID.DAT
// created, renamed or removed) or the file itself has changed since.
struct GridCache {
    std::filesystem::path root;
    bool dirKnown = false;
    Seen dir;
    std::string spelling;
    bool haveFile = false;
    Seen file;
    ParsedGrid grid;
    GridWatch watch;
    bool watched = false;  // the watch alone vouches for the list
};

bool plainTest(GameDir& dir, long sector) {
    TextReader grid = dir.openInput(kGridFile);
    const auto wanted = static_cast<double>(sector);
    for (;;) {
        grid.readLine();  // the game's own line, of no use here
        if (textToNumber(grid.readLine()) == wanted) return true;
        if (grid.atEndOfItems()) return false;  // blank lines at the end are no pair
    }
}

bool answer(const ParsedGrid& grid, long sector) {
    if (grid.listed.contains(static_cast<double>(sector))) return true;
    if (grid.cutShort) throw FileError(err::kPastEnd, grid.name);
    return false;
}

}  // namespace

bool gridProtected(GameDir& dir, long sector) {
    if (dir.layer() == FileLayer::Plain) return plainTest(dir, sector);
    // One run, one thread: the list of the directory last asked about is
    // kept, and checked against the file before every test.
    static GridCache cache;
    dir.checkpoint();
    if (cache.root != dir.root()) {
        cache.root = dir.root();
        cache.dirKnown = false;
        cache.haveFile = false;
        cache.watched = false;
        cache.watch.start(cache.root);
    }
    if (cache.watched && !cache.watch.changed()) {
        if (cache.spelling.empty()) throw FileError(err::kFileNotFound, kGridFile);
        return answer(cache.grid, sector);
    }
    // After an event, or without a watch: the directory and the file are
    // looked at, and the file read again only when it has changed.
    cache.watched = false;
    struct stat st {};
    if (::stat(dir.root().c_str(), &st) != 0) return plainTest(dir, sector);
    if (cache.watch.running() || !cache.dirKnown || !(cache.dir == st)) {
        cache.spelling = dir.find(kGridFile);
        cache.dir = st;
        cache.dirKnown = true;
    }
    if (cache.spelling.empty()) {
        cache.haveFile = false;
        cache.watched = cache.watch.running();
        throw FileError(err::kFileNotFound, kGridFile);
    }
    const std::filesystem::path file = dir.root() / cache.spelling;
    const bool fileWatched = cache.watch.running() && cache.watch.watchFile(file);
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        cache.dirKnown = false;
        cache.haveFile = false;
        return plainTest(dir, sector);
    }
    if (!cache.haveFile || !(cache.file == st)) {
        TextReader grid = dir.openInput(cache.spelling);
        cache.grid = parse(grid);
        cache.file = st;
        cache.haveFile = true;
    }
    cache.watched = fileWatched;
    return answer(cache.grid, sector);
}

}  // namespace rollday
