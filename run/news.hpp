#pragma once
// The news log news.dat, the day's chronicle that the game shows.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/gamedir.hpp"

namespace rollday {

inline constexpr const char* kNewsFile = "news.dat";

class NewsLog {
  public:
    explicit NewsLog(GameDir& dir);
    ~NewsLog();
    // Appends the lines to news.dat as an append of its own would: the fast
    // layer keeps the file open between calls for as long as neither the
    // directory nor the file has changed since its last line (otherwise it
    // opens it afresh, under its spelling of the moment and behind a Ctrl-Z
    // the game may have added); the plain layer opens and closes it for
    // every call. The lines of one call are one write and one step: they
    // land whole or not at all.
    //
    // While lines are held (the fast layer, from hold() to the next flush())
    // a call only adds its lines to the held text, still one step; they go
    // to the file in one write at the flush, or once they pass 64 KiB, as
    // one group would.
    void append(std::string_view line);
    void append(const std::vector<std::string_view>& lines);
    void append(std::span<const std::string_view> lines);

    // The driver holds each phase's lines and lets them go when the phase
    // ends: the file gets them in the same order, in a write or two
    // instead of one per group. No-op on the plain layer.
    void hold();
    // Writes what is held and holds no more; raises what an append would.
    void flush();
    // The same at an early end, which no pending stop may keep from the
    // file; a failure loses the held lines (the night is undone anyway).
    void flushAtEnd() noexcept;

    // Everything appended so far, held or written: a place to go back to.
    std::uint64_t mark() const { return appended_; }
    // Forgets what is held of the lines appended after `m`, for a savepoint
    // rollback, which takes back those already written.
    void dropSince(std::uint64_t m);

  private:
    struct Open;
    void write(std::string_view text, GameDir& dir);
    std::string takeHeld();

    GameDir& dir_;
    std::unique_ptr<Open> open_;
    bool holding_ = false;
    bool heldAny_ = false;  // an append is held, if only of no lines
    std::string held_;
    std::uint64_t appended_ = 0;  // bytes appended, held ones included
};

}  // namespace rollday
