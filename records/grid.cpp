#include "records/grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "run/convert.hpp"
#include "run/error.hpp"
#include "run/gamedir.hpp"
#include "run/platform/platform.hpp"
#include "run/textfile.hpp"

namespace rollday {

namespace {

// The list as a read from the top would find it: the numbers of the
// complete pairs, and whether the last pair is cut short (or the file
// holds none), so that a test that reaches the end raises 62.
struct ParsedGrid {
    // A sector is a whole number: the listed whole numbers of the usual
    // range by bit, the rest in order. A number with a fraction names none.
    static constexpr std::size_t kBits = std::size_t{1} << 16;
    std::vector<bool> low = std::vector<bool>(kBits, false);
    std::vector<double> others;
    bool cutShort = false;
    std::string name;

    void add(double v) {
        if (!(v == std::floor(v))) return;
        if (v >= 0 && v < static_cast<double>(kBits))
            low[static_cast<std::size_t>(v)] = true;
        else
            others.push_back(v);
    }
    void done() { std::sort(others.begin(), others.end()); }
    bool contains(long sector) const {
        if (sector >= 0 && static_cast<std::size_t>(sector) < kBits)
            return low[static_cast<std::size_t>(sector)];
        return std::binary_search(others.begin(), others.end(), static_cast<double>(sector));
    }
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
        g.add(textToNumber(grid.readLine()));
        if (grid.atEndOfItems()) break;  // blank lines at the end are no pair
    }
    g.done();
    return g;
}

// What tells that the directory or the file changed.
using Seen = platform::Stamp;

// The last list parsed, with what tells that the directory (a GRID.DAT
// created, renamed or removed) or the file itself has changed since. The
// run's watch on the directory tells, without a system call while nothing
// happens, that either may have; where the system has none, the directory
// and the file are looked at for every test.
struct GridCache {
    std::shared_ptr<WatchedDir> watch;
    std::uint64_t seen = 0;  // the watch's count at the last look
    bool dirKnown = false;
    Seen dir;
    std::string spelling;
    bool haveFile = false;
    Seen file;
    ParsedGrid grid;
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
    if (grid.contains(sector)) return true;
    if (grid.cutShort) throw FileError(err::kPastEnd, grid.name);
    return false;
}

}  // namespace

bool gridProtected(GameDir& dir, long sector) {
    if (dir.layer() == FileLayer::Plain) return plainTest(dir, sector);
    // The directory's list is kept with it, and checked against the file
    // before every test.
    dir.checkpoint();
    std::shared_ptr<void>& slot = dir.gridSlot();
    if (!slot) {
        auto made = std::make_shared<GridCache>();
        made->watch = dir.watched();
        slot = std::move(made);
    }
    GridCache& cache = *static_cast<GridCache*>(slot.get());
    WatchedDir* watch = cache.watch.get();
    const bool running = watch != nullptr && watch->watching();
    if (cache.watched && watch->quietSince(cache.seen)) {
        if (cache.spelling.empty()) throw FileError(err::kFileNotFound, kGridFile);
        return answer(cache.grid, sector);
    }
    // After an event, or without a watch: the directory and the file are
    // looked at, and the file read again only when it has changed.
    cache.watched = false;
    if (running) cache.seen = watch->events();  // before the look: a change after it counts
    std::optional<Seen> st = platform::stampOf(dir.root());
    if (!st) return plainTest(dir, sector);
    if (running || !cache.dirKnown || !(cache.dir == *st)) {
        cache.spelling = dir.find(kGridFile);
        cache.dir = *st;
        cache.dirKnown = true;
    }
    if (cache.spelling.empty()) {
        cache.haveFile = false;
        cache.watched = running;
        throw FileError(err::kFileNotFound, kGridFile);
    }
    const std::filesystem::path file = dir.root() / cache.spelling;
    const bool fileWatched = running && watch->covers(file);
    st = platform::stampOf(file);
    if (!st || !st->regular) {
        cache.dirKnown = false;
        cache.haveFile = false;
        return plainTest(dir, sector);
    }
    if (!cache.haveFile || !(cache.file == *st)) {
        TextReader grid = dir.openInput(cache.spelling);
        cache.grid = parse(grid);
        cache.file = *st;
        cache.haveFile = true;
    }
    cache.watched = fileWatched;
    return answer(cache.grid, sector);
}

}  // namespace rollday
