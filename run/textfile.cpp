#include "run/textfile.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "run/convert.hpp"
#include "run/error.hpp"
#include "run/stop.hpp"

// The game writes CR LF. A lone LF or a lone CR is taken as a line end as
// well, so a file touched by a Unix (or old Mac) editor still reads line by
// line instead of running into one long line; none of them is ever data.

namespace rollday {

namespace {
constexpr char kCtrlZ = 26;
constexpr std::string_view kLineEnds = "\r\n";
constexpr std::string_view kItemEnds = ",\r\n";
constexpr std::string_view kBlank = " ";
constexpr std::string_view kBlankOrLineEnd = " \r\n";
constexpr int kEnd = -1;

// find_first_of and find_first_not_of without a call per character, through
// a table made once for each set of characters.
struct StopTable {
    std::array<bool, 256> stop{};
    constexpr explicit StopTable(std::string_view stops) {
        for (const char s : stops) stop[static_cast<unsigned char>(s)] = true;
    }
};
constexpr StopTable kLineEndStops(kLineEnds);
constexpr StopTable kItemEndStops(kItemEnds);
constexpr StopTable kQuotedEndStops("\"\r\n");
constexpr StopTable kBlanks(kBlank);
constexpr StopTable kBlanksOrLineEnds(kBlankOrLineEnd);

// The first character of `text` from `from` that is (`in` true) or is not
// (`in` false) in the table; npos when there is none.
std::size_t firstWhere(std::string_view text, std::size_t from, const std::array<bool, 256>& table,
                       bool in) {
    for (std::size_t i = from; i < text.size(); ++i)
        if (table[static_cast<unsigned char>(text[i])] == in) return i;
    return std::string::npos;
}
}  // namespace

TextReader::TextReader(Fd fd, std::string name, Stop* stop)
    : fd_(std::move(fd)), name_(std::move(name)), stop_(stop) {}

TextReader::TextReader(Fd fd, std::string name, Stop* stop, std::uint64_t end)
    : fd_(std::move(fd)), end_(end), endKnown_(true), name_(std::move(name)), stop_(stop) {}

TextReader::TextReader(std::string data, std::string name, Stop* stop)
    : buf_(std::move(data)), name_(std::move(name)), stop_(stop) {
    if (const auto z = buf_.find(kCtrlZ); z != std::string::npos) buf_.resize(z);
    end_ = buf_.size();
    endKnown_ = true;
}

void TextReader::checkpoint() const {
    if (stop_ != nullptr) stop_->checkpoint();
}

std::size_t TextReader::readChunk(std::uint64_t offset, std::string& into) {
    into.clear();
    if ((endKnown_ && offset >= end_) || !fd_.valid()) return 0;
    const std::size_t want =
        endKnown_ ? static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, end_ - offset))
                  : kChunk;
    // Read where nothing is zeroed first: a string made this long would
    // zero all of it, though most files the night reads are far shorter.
    thread_local std::unique_ptr<char[]> raw(new char[kChunk]);
    const std::size_t r = platform::readAt(fd_, raw.get(), want, offset, name_);
    const void* const z = std::memchr(raw.get(), kCtrlZ, r);
    into.assign(raw.get(), z != nullptr
                               ? static_cast<std::size_t>(static_cast<const char*>(z) - raw.get())
                               : r);
    if (into.size() < r || r == 0) {
        end_ = offset + into.size();
        endKnown_ = true;
    }
    return into.size();
}

bool TextReader::fill() {
    if (pos_ < buf_.size()) return true;
    const std::uint64_t next = at_ + buf_.size();
    if (endKnown_ && next >= end_) return false;
    at_ = next;
    pos_ = 0;
    return readChunk(next, buf_) > 0;
}

int TextReader::peek() {
    return fill() ? static_cast<unsigned char>(buf_[pos_]) : kEnd;
}

std::pair<std::uint64_t, int> TextReader::firstOtherThan(const std::array<bool, 256>& chars) {
    if (const auto p = firstWhere(buf_, pos_, chars, false); p != std::string::npos)
        return {at_ + p, static_cast<unsigned char>(buf_[p])};
    // Past the buffer the look goes through a chunk of its own, so that a
    // long run of blanks never grows the buffer.
    std::uint64_t next = at_ + buf_.size();
    std::string ahead;
    while (readChunk(next, ahead) > 0) {
        if (const auto p = firstWhere(ahead, 0, chars, false); p != std::string::npos)
            return {next + p, static_cast<unsigned char>(ahead[p])};
        next += ahead.size();
    }
    return {next, kEnd};
}

void TextReader::moveTo(std::uint64_t offset) {
    if (offset <= at_ + buf_.size()) {
        pos_ = static_cast<std::size_t>(offset - at_);
        return;
    }
    buf_.clear();
    at_ = offset;
    pos_ = 0;
}

void TextReader::takeUntil(const std::array<bool, 256>& stops, std::string* out) {
    while (fill()) {
        const auto p = firstWhere(buf_, pos_, stops, true);
        const std::size_t upTo = p == std::string::npos ? buf_.size() : p;
        if (out != nullptr) out->append(buf_, pos_, upTo - pos_);
        pos_ = upTo;
        if (p != std::string::npos) return;
    }
}

// Steps over one line end, if there is one: CR LF, CR or LF.
void TextReader::skipLineEnd() {
    const int c = peek();
    if (c == '\n') {
        ++pos_;
    } else if (c == '\r') {
        ++pos_;
        if (peek() == '\n') ++pos_;
    }
}

std::string TextReader::readLine() {
    checkpoint();
    if (eof()) throw FileError(err::kPastEnd, name_);
    std::string line;
    takeUntil(kLineEndStops.stop, &line);
    skipLineEnd();
    return line;
}

std::string TextReader::readItem() {
    std::string item;
    takeItem(&item);
    return item;
}

void TextReader::skipItem() {
    takeItem(nullptr);
}

void TextReader::takeItem(std::string* item) {
    checkpoint();
    for (int c = peek(); c == ' ' || c == '\n'; c = peek()) ++pos_;
    if (eof()) throw FileError(err::kPastEnd, name_);

    if (peek() == '"') {
        // A quote left open ends with its line, so one stray quote cannot
        // swallow the rest of the file.
        ++pos_;
        takeUntil(kQuotedEndStops.stop, item);
        if (peek() == '"') ++pos_;
        // Text right after the closing quote is the next item, not junk.
        const auto [after, c] = firstOtherThan(kBlanks.stop);
        if (c != kEnd && c != ',' && c != '\r' && c != '\n') return;
        moveTo(after);
    } else {
        takeUntil(kItemEndStops.stop, item);
        if (item != nullptr) item->resize(trimRight(*item).size());
    }

    if (peek() == ',')
        ++pos_;
    else
        skipLineEnd();
}

std::string TextReader::readItem(std::size_t width) {
    std::string item = readItem();
    item.resize(width, ' ');
    return item;
}

bool TextReader::eof() {
    return !fill();
}

bool TextReader::atEndOfItems() {
    return firstOtherThan(kBlanksOrLineEnds.stop).second == kEnd;
}

void TextReader::skipBlankLines() {
    for (;;) {
        const auto [at, c] = firstOtherThan(kBlanks.stop);
        if (c != '\r' && c != '\n') {
            if (c == kEnd) moveTo(at);
            return;
        }
        moveTo(at);
        skipLineEnd();
    }
}

bool TextReader::endsWithLineEnd() {
    if (!endKnown_) {
        std::uint64_t next = at_ + buf_.size();
        std::string ahead;
        while (readChunk(next, ahead) > 0) next += ahead.size();
    }
    if (end_ == 0) return true;
    const std::uint64_t last = end_ - 1;
    char c = 0;
    if (last >= at_ && last < at_ + buf_.size()) {
        c = buf_[static_cast<std::size_t>(last - at_)];
    } else {
        std::string tail;
        readChunk(last, tail);
        if (!tail.empty()) c = tail[0];
    }
    return c == '\r' || c == '\n';
}

std::size_t readGroup(TextReader& in, std::span<std::string> group) {
    in.skipBlankLines();
    std::size_t n = 0;
    while (n < group.size() && !in.atEndOfItems()) group[n++] = in.readItem();
    return n;
}

std::size_t skipGroup(TextReader& in, std::size_t size) {
    in.skipBlankLines();
    std::size_t n = 0;
    for (; n < size && !in.atEndOfItems(); ++n) in.skipItem();
    return n;
}

void TextReader::close() {
    checkpoint();
    fd_.reset();
    buf_.clear();
    buf_.shrink_to_fit();
    pos_ = 0;
    at_ = 0;
    end_ = 0;
    endKnown_ = true;
}

void Line::put(const char* p, std::size_t n) {
    if (!spilt_ && n <= short_.size() - size_) {
        std::copy_n(p, n, short_.data() + size_);
        size_ += n;
        return;
    }
    if (!spilt_) {
        long_.assign(short_.data(), size_);
        spilt_ = true;
    }
    long_.append(p, n);
}

Line& Line::number(std::int64_t n) {
    char buf[kNumberTextMax + 1];
    const std::size_t len = putNumberText(buf, n);
    buf[len] = ' ';
    put(buf, len + 1);
    return *this;
}

}  // namespace rollday
