#include "run/news.hpp"

#include <algorithm>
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

namespace {

// Held lines go out once they pass this, so the night's memory stays small
// whatever a phase writes.
constexpr std::size_t kHeldMost = std::size_t{64} << 10;

}  // namespace

void NewsLog::append(std::string_view line) {
    append(std::span<const std::string_view>(&line, 1));
}

void NewsLog::append(const std::vector<std::string_view>& lines) {
    append(std::span<const std::string_view>(lines));
}

void NewsLog::append(std::span<const std::string_view> lines) {
    std::size_t size = 0;
    for (std::string_view l : lines) size += l.size() + 2;
    if (!holding_) {
        std::string text;
        text.reserve(size);
        for (std::string_view l : lines) (text += l) += "\r\n";
        write(text, dir_);
        appended_ += text.size();
        return;
    }
    dir_.checkpoint();  // the step the append stands for
    for (std::string_view l : lines) (held_ += l) += "\r\n";
    heldAny_ = true;
    appended_ += size;
    if (held_.size() >= kHeldMost) write(takeHeld(), dir_);
}

void NewsLog::hold() {
    if (dir_.layer() == FileLayer::Fast) holding_ = true;
}

void NewsLog::flush() {
    holding_ = false;
    if (heldAny_) write(takeHeld(), dir_);
}

void NewsLog::flushAtEnd() noexcept {
    holding_ = false;
    if (!heldAny_) return;
    try {
        const std::string out = takeHeld();
        open_.reset();
        GameDir unstopped(dir_.root(), nullptr, dir_.layer());
        unstopped.journalTo(dir_.journal());
        write(out, unstopped);
    } catch (...) {
        open_.reset();
    }
}

std::string NewsLog::takeHeld() {
    std::string out = std::move(held_);
    held_.clear();
    heldAny_ = false;
    return out;
}

void NewsLog::dropSince(std::uint64_t m) {
    const std::uint64_t written = appended_ - held_.size();
    held_.resize(m > written ? static_cast<std::size_t>(m - written) : 0);
    heldAny_ = !held_.empty();
    appended_ = std::min(appended_, std::max(m, written));
}

void NewsLog::write(std::string_view text, GameDir& dir) {
    const bool keep = &dir == &dir_ && dir.layer() == FileLayer::Fast;
    if (open_) {
        try {
            open_->out.takeLockAgain();
        } catch (...) {
            open_.reset();
            throw;
        }
        const std::optional<platform::Stamp> d = platform::stampOf(dir.root());
        const std::optional<platform::Stamp> f = platform::stampOf(dir.root() / open_->out.name());
        if (!d || !open_->dir || !(*d == *open_->dir) || !f || f->device != open_->dev ||
            f->id != open_->inode || static_cast<std::int64_t>(f->size) != open_->size)
            open_.reset();
        else
            dir.checkpoint();
    }
    if (!open_) {
        auto o = std::make_unique<Open>();
        // The directory first: a change after this look is seen next time.
        o->dir = platform::stampOf(dir.root());
        o->out = dir.openAppend(kNewsFile);
        open_ = std::move(o);
    }
    TextWriter& w = open_->out;
    const std::uint64_t mark = w.written();
    try {
        // One write for the group: a group cut short would read as news of
        // its own, and a line the game appends meanwhile never falls inside it.
        w.writeText(text);
    } catch (...) {
        open_.reset();
        throw;
    }
    // Nobody else has written to the file while it is where this log left
    // it, at the size its own lines gave it: no Ctrl-Z can have come behind
    // them, and the next lines go to the end as a fresh open would put them.
    if (open_->size >= 0) {
        open_->size += static_cast<std::int64_t>(w.written() - mark);
    } else if (const auto f = platform::stampOf(dir.root() / w.name())) {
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
    dir.checkpoint();  // where the close would be
}

}  // namespace rollday
