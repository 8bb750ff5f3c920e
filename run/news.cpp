#include "run/news.hpp"

#include <sys/stat.h>

#include <string>

namespace rollday {

namespace {

bool sameStat(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

// news.dat as this log left it after its last line, and the directory then.
struct NewsLog::Open {
    TextWriter out;
    struct stat dir {};
    dev_t dev = 0;
    ino_t inode = 0;
    off_t size = -1;  // after this log's last line; -1 before it is known
};

NewsLog::NewsLog(GameDir& dir) : dir_(dir) {}
NewsLog::~NewsLog() = default;

void NewsLog::append(std::string_view line) {
    append(std::vector<std::string_view>{line});
}

void NewsLog::append(const std::vector<std::string_view>& lines) {
    const bool keep = dir_.layer() == FileLayer::Fast;
    if (open_) {
        try {
            open_->out.takeLockAgain();
        } catch (...) {
            open_.reset();
            throw;
        }
        struct stat d {
        }, f{};
        if (::stat(dir_.root().c_str(), &d) != 0 || !sameStat(d, open_->dir) ||
            ::stat((dir_.root() / open_->out.name()).c_str(), &f) != 0 || f.st_dev != open_->dev ||
            f.st_ino != open_->inode || f.st_size != open_->size)
            open_.reset();
        else
            dir_.checkpoint();
    }
    if (!open_) {
        auto o = std::make_unique<Open>();
        // The directory first: a change after this look is seen next time.
        if (::stat(dir_.root().c_str(), &o->dir) != 0) o->dir = {};
        o->out = dir_.openAppend(kNewsFile);
        open_ = std::move(o);
    }
    TextWriter& w = open_->out;
    const std::uint64_t mark = w.written();
    try {
        // One write for the group: a group cut short would read as news of
        // its own, and a line the game appends meanwhile never falls inside it.
        w.writeLines(std::vector<std::string>(lines.begin(), lines.end()));
    } catch (...) {
        open_.reset();
        throw;
    }
    // Nobody else has written to the file while it is where this log left
    // it, at the size its own lines gave it: no Ctrl-Z can have come behind
    // them, and the next lines go to the end as a fresh open would put them.
    struct stat f {};
    if (open_->size >= 0) {
        open_->size += static_cast<off_t>(w.written() - mark);
    } else if (::stat((dir_.root() / w.name()).c_str(), &f) == 0) {
        open_->dev = f.st_dev;
        open_->inode = f.st_ino;
        open_->size = f.st_size;
    }
    if (!keep || open_->size < 0) {
        std::unique_ptr<Open> done = std::move(open_);
        done->out.close();
        return;
    }
    open_->out.letGoOfLock();
    dir_.checkpoint();  // where the close would be
}

}  // namespace rollday
