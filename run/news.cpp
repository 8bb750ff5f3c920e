#include "run/news.hpp"

#include <string>

#include "run/platform/platform.hpp"

namespace rollday {

// news.dat as this log left it after its last line, and the directory then.
struct NewsLog::Open {
    TextWriter out;
    std::optional<platform::Stamp> dir;
    std::uint64_t dev = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;  // after this log's last line; -1 before it is known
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
        const std::optional<platform::Stamp> d = platform::stampOf(dir_.root());
        const std::optional<platform::Stamp> f = platform::stampOf(dir_.root() / open_->out.name());
        if (!d || !open_->dir || !(*d == *open_->dir) || !f || f->device != open_->dev ||
            f->id != open_->inode || static_cast<std::int64_t>(f->size) != open_->size)
            open_.reset();
        else
            dir_.checkpoint();
    }
    if (!open_) {
        auto o = std::make_unique<Open>();
        // The directory first: a change after this look is seen next time.
        o->dir = platform::stampOf(dir_.root());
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
    if (open_->size >= 0) {
        open_->size += static_cast<std::int64_t>(w.written() - mark);
    } else if (const auto f = platform::stampOf(dir_.root() / w.name())) {
        open_->dev = f->device;
        open_->inode = f->id;
        open_->size = static_cast<std::int64_t>(f->size);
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
