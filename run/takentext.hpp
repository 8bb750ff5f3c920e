#pragma once
// A text file that the run takes over whole while the game may append to it
// (news.dat at a rollover, COPILOT.DAT): read under an exclusive lock, then
// emptied in place, so the file keeps its inode and a game that holds it open
// keeps writing into the file the run goes on using. Whatever was appended
// after the part the run took moves into the new content.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "run/fd.hpp"
#include "run/textfile.hpp"

namespace rollday {

class Journal;
class Stop;

class TakenText {
  public:
    TakenText() = default;
    // `fd` is open for reading and appending and holds the exclusive lock.
    TakenText(Fd fd, std::string name, Stop* stop = nullptr, Journal* journal = nullptr);

    const std::string& name() const { return name_; }

    // Appends `text` in one write; the file's length just after it.
    std::uint64_t append(std::string_view text);
    // Up to `n` bytes from offset `at`; fewer only at the end of the file.
    std::size_t readAt(std::uint64_t at, char* buf, std::size_t n);
    // The text from the start up to `end`, for reading item by item.
    TextReader reader(std::uint64_t end);
    // Empties the file in place and writes `head` followed by every byte from
    // offset `keepFrom` on, all in one write. Each call is a step.
    void reset(std::string_view head, std::uint64_t keepFrom);

  private:
    void checkpoint() const;

    Fd fd_;
    std::string name_;
    Stop* stop_ = nullptr;
    Journal* journal_ = nullptr;
};

}  // namespace rollday
