#include "records/grid.hpp"

#include <sys/stat.h>

#include <cerrno>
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
        if (grid.eof()) break;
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

// The last list parsed, with what tells that the directory (a GRID.DAT
// created, renamed or removed) or the file itself has changed since.
struct GridCache {
    std::filesystem::path root;
    Seen dir;
    std::string spelling;
    bool haveFile = false;
    Seen file;
    ParsedGrid grid;
};

bool plainTest(GameDir& dir, long sector) {
    TextReader grid = dir.openInput(kGridFile);
    const auto wanted = static_cast<double>(sector);
    for (;;) {
        grid.readLine();  // the game's own line, of no use here
        if (textToNumber(grid.readLine()) == wanted) return true;
        if (grid.eof()) return false;
    }
}

}  // namespace

bool gridProtected(GameDir& dir, long sector) {
    if (dir.layer() == FileLayer::Plain) return plainTest(dir, sector);
    // One run, one thread: the list of the directory last asked about is
    // kept, and checked against the file before every test.
    static GridCache cache;
    dir.checkpoint();
    struct stat st {};
    if (::stat(dir.root().c_str(), &st) != 0) return plainTest(dir, sector);
    if (cache.root != dir.root() || !(cache.dir == st)) {
        cache.haveFile = false;
        cache.root = dir.root();
        cache.spelling = dir.find(kGridFile);
        cache.dir = st;
    }
    if (cache.spelling.empty()) throw FileError(err::kFileNotFound, kGridFile);
    if (::stat((dir.root() / cache.spelling).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        cache.root.clear();
        return plainTest(dir, sector);
    }
    if (!cache.haveFile || !(cache.file == st)) {
        TextReader grid = dir.openInput(cache.spelling);
        cache.grid = parse(grid);
        cache.file = st;
        cache.haveFile = true;
    }
    if (cache.grid.listed.contains(static_cast<double>(sector))) return true;
    if (cache.grid.cutShort) throw FileError(err::kPastEnd, cache.grid.name);
    return false;
}

}  // namespace rollday
