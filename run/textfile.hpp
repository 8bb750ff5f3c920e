#pragma once
// Text files: lines end with CR LF; reading stops at the physical end or at
// the first Ctrl-Z; items are split at commas and line ends.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/fd.hpp"

namespace rollday {

class Journal;
class Stop;

// Reads a text that was loaded whole when the file was opened. Every read
// and the close are steps: `stop`, when given, is tested before each.
class TextReader {
  public:
    TextReader() = default;
    // `data` is the file's content; anything from the first byte 26 on is dropped.
    TextReader(std::string data, std::string name, Stop* stop = nullptr);

    // The next line without its CR LF; a last line without CR LF is still a
    // line. Raises 62 when no text is left.
    std::string readLine();
    // The next comma-separated item (quoted items keep their commas).
    // Raises 62 when no text is left.
    std::string readItem();
    // An item blank-padded or cut to a fixed field's width.
    std::string readItem(std::size_t width);
    // True once no text is left to read.
    bool eof() const;
    // Lets go of the text; reading afterwards finds none left.
    void close();
    const std::string& name() const { return name_; }

  private:
    void checkpoint() const;

    std::string data_;
    std::size_t pos_ = 0;
    std::string name_;
    Stop* stop_ = nullptr;
};

// Builds one line from items: a text item is written unchanged, a number
// item as its number text followed by one blank.
class Line {
  public:
    Line() = default;
    Line& text(std::string_view s);
    Line& number(std::int64_t n);
    const std::string& str() const { return s_; }
    operator std::string_view() const { return s_; }  // NOLINT: a line is a text

  private:
    std::string s_;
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
    void close();
    bool isOpen() const { return fd_.valid(); }
    const std::string& name() const { return name_; }

    // Bytes this writer has put into the file.
    std::uint64_t written() const { return written_; }
    // Takes back everything written after `mark` (a value of written()), for
    // lines that must land together or not at all, while those bytes are the
    // writer's own and still the file's tail. Used while a failure unwinds:
    // it never throws, and false says the file was left as it stands.
    bool takeBack(std::uint64_t mark) noexcept;

  private:
    // One write of `text`, taken back whole when it fails.
    void writeWhole(std::string_view text);

    Fd fd_;
    std::string name_;
    Stop* stop_ = nullptr;
    Journal* journal_ = nullptr;
    std::uint64_t written_ = 0;
    // The file offset after the last write, and the value of written_ from
    // which the writer's bytes stand together at the file's end.
    std::uint64_t end_ = 0;
    std::uint64_t ownFrom_ = 0;
};

}  // namespace rollday
