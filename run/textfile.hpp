#pragma once
// Text files: lines end with CR LF; reading stops at the physical end or at
// the first Ctrl-Z; items are split at commas and line ends.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/fd.hpp"

namespace rollday {

class Journal;
class Stop;

// Reads a text through a buffer of bounded size, whatever the size of the
// file: a long news log or order list never sits in memory whole. Every read
// and the close are steps: `stop`, when given, is tested before each.
class TextReader {
  public:
    // The size of one read from the file.
    static constexpr std::size_t kChunk = std::size_t{64} * 1024;

    TextReader() = default;
    // Reads the open file `fd` from its start.
    TextReader(Fd fd, std::string name, Stop* stop = nullptr);
    // Reads only the first `end` bytes of it.
    TextReader(Fd fd, std::string name, Stop* stop, std::uint64_t end);
    // Reads `data` as if it were a file's content.
    TextReader(std::string data, std::string name, Stop* stop = nullptr);

    // The next line without its CR LF; a last line without CR LF is still a
    // line. Raises 62 when no text is left.
    std::string readLine();
    // The next comma-separated item (quoted items keep their commas).
    // Raises 62 when no text is left.
    std::string readItem();
    // An item blank-padded or cut to a fixed field's width.
    std::string readItem(std::size_t width);
    // Steps over the next item as readItem() reads it, keeping none of it.
    void skipItem();
    // True once no text is left to read.
    bool eof();
    // True when nothing but blanks and line ends is left. Lists of items and
    // groups of records stop here: such a tail (one more line end, blanks a
    // Linux editor left) is the end of the file, never an item cut short.
    bool atEndOfItems();
    // Steps over the lines that hold nothing but blanks, so that a blank
    // line between two entries of a list is no item.
    void skipBlankLines();
    // True when the text is empty or its last byte is a line end, so that
    // lines appended to the file start a line of their own.
    bool endsWithLineEnd();
    // Lets go of the text; reading afterwards finds none left.
    void close();
    const std::string& name() const { return name_; }

  private:
    void checkpoint() const;
    // Makes sure a byte is in hand at pos_, reading the next chunk when the
    // buffer is used up; false at the end of the text.
    bool fill();
    // The byte at pos_, or -1 at the end of the text.
    int peek();
    // Looks ahead, without moving on, for the first byte that is not one of
    // `chars`: its offset in the file and the byte, or the byte -1 when only
    // such bytes are left.
    std::pair<std::uint64_t, int> firstOtherThan(const std::array<bool, 256>& chars);
    // Moves on to the byte at `offset`, at or after the current one.
    void moveTo(std::uint64_t offset);
    // Moves on to the first of `stops` (or the end); the text passed over
    // is appended to `out` unless that is null.
    void takeUntil(const std::array<bool, 256>& stops, std::string* out);
    // readItem() and skipItem(): the item goes to `item` unless that is null.
    void takeItem(std::string* item);
    void skipLineEnd();
    // Reads at most kChunk bytes at `offset` into `into`; cut at a Ctrl-Z,
    // which then ends the text. Zero bytes at the end of the text.
    std::size_t readChunk(std::uint64_t offset, std::string& into);

    Fd fd_;
    std::string buf_;        // the bytes from offset at_ on
    std::size_t pos_ = 0;    // the next byte, within buf_
    std::uint64_t at_ = 0;   // the file offset of buf_[0]
    std::uint64_t end_ = 0;  // the end of the text, once known
    bool endKnown_ = false;
    std::string name_;
    Stop* stop_ = nullptr;
};

// The next entry of a list whose entries are groups of `group.size()` items:
// blank lines before it are no item, and it ends early only where nothing but
// blanks and line ends is left. The number of items read, 0 at the end.
std::size_t readGroup(TextReader& in, std::span<std::string> group);
// The same entry stepped over: the number of items it holds (at most `size`).
std::size_t skipGroup(TextReader& in, std::size_t size);

// Builds one line from items: a text item is written unchanged, a number
// item as its number text followed by one blank.
class Line {
  public:
    // Its buffer is left unset: `Line()` would otherwise zero all of it
    // first, for every line of the night, where only `size_` bytes are read.
    Line() noexcept {}  // NOLINT(modernize-use-equals-default): = default zeroes
    Line& text(std::string_view s) {
        put(s.data(), s.size());
        return *this;
    }
    Line& number(std::int64_t n);
    std::string str() const { return std::string(view()); }
    operator std::string_view() const { return view(); }  // NOLINT: a line is a text

  private:
    std::string_view view() const {
        return spilt_ ? std::string_view(long_) : std::string_view(short_.data(), size_);
    }
    void put(const char* p, std::size_t n);

    // A night builds some 15 000 lines, nearly all shorter than a screen's
    // row: they are built here, without an allocation each.
    std::array<char, 128> short_;
    std::size_t size_ = 0;
    bool spilt_ = false;  // longer: in long_
    std::string long_;
};

// Writes lines, each followed by CR LF. Every call is one write on an
// O_APPEND descriptor (for appends), so a line another process appends at
// the same moment never falls inside it. Every call and the close are steps
// (`stop`, when given, is tested first); a close by the destructor is not,
// and never throws.
class TextWriter {
  public:
    TextWriter() = default;
    // `journal`, when given, is told before every write.
    TextWriter(Fd fd, std::string name, Stop* stop = nullptr, Journal* journal = nullptr);
    // A line that fails (a full disk) is taken back whole while it is still
    // the file's tail, so the file never ends in a torn line of the run's.
    void writeLine(std::string_view content);
    // Several lines in one write, so that a line another program appends
    // at the same moment never falls between them; taken back whole when
    // the write fails.
    void writeLines(const std::vector<std::string>& lines);
    // Lines already joined, each with its CR LF, in one write.
    void writeText(std::string_view text) { writeWhole(text); }
    void close();
    bool isOpen() const { return fd_.valid(); }
    const std::string& name() const { return name_; }
    // A writer kept open between appends holds its shared lock only while it
    // writes, so a game that takes the lock to append never waits for the
    // whole run: let go after a write, take it again (waiting out the game's
    // append, 70 past that) before the next.
    void letGoOfLock() noexcept;
    void takeLockAgain();

    // Bytes this writer has put into the file.
    std::uint64_t written() const { return written_; }
    // Takes back everything written after `mark` (a value of written()), for
    // lines that must land together or not at all, while those bytes are the
    // writer's own and still the file's tail (where another process's bytes
    // fell among the writer's, only the last write can go). Used while a
    // failure unwinds: it never throws, and false says the file was left as
    // it stands.
    bool takeBack(std::uint64_t mark) noexcept;

  private:
    // One write of `text`, taken back whole when it fails.
    void writeWhole(std::string_view text);

    Fd fd_;
    std::string name_;
    Stop* stop_ = nullptr;
    Journal* journal_ = nullptr;
    std::uint64_t written_ = 0;
    // Where the first write landed, and the value of written_ before the
    // last write (after a failed one: written_ itself).
    std::uint64_t base_ = 0;
    std::uint64_t lastMark_ = 0;
};

}  // namespace rollday
