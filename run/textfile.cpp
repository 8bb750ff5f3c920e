#include "run/textfile.hpp"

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
}  // namespace

TextReader::TextReader(std::string data, std::string name, Stop* stop)
    : data_(std::move(data)), name_(std::move(name)), stop_(stop) {
    if (const auto z = data_.find(kCtrlZ); z != std::string::npos) data_.resize(z);
}

namespace {
// Steps over one line end at `pos`, if there is one: CR LF, CR or LF.
std::size_t skipLineEnd(const std::string& s, std::size_t pos) {
    if (pos < s.size() && s[pos] == '\r')
        ++pos;
    else if (pos < s.size() && s[pos] == '\n')
        return pos + 1;
    else
        return pos;
    if (pos < s.size() && s[pos] == '\n') ++pos;
    return pos;
}

std::size_t findOrEnd(const std::string& s, std::string_view chars, std::size_t from) {
    const auto p = s.find_first_of(chars, from);
    return p == std::string::npos ? s.size() : p;
}
}  // namespace

void TextReader::checkpoint() const {
    if (stop_ != nullptr) stop_->checkpoint();
}

std::string TextReader::readLine() {
    checkpoint();
    if (eof()) throw FileError(err::kPastEnd, name_);
    const std::size_t end = findOrEnd(data_, kLineEnds, pos_);
    std::string line = data_.substr(pos_, end - pos_);
    pos_ = skipLineEnd(data_, end);
    return line;
}

std::string TextReader::readItem() {
    checkpoint();
    while (pos_ < data_.size() && (data_[pos_] == ' ' || data_[pos_] == '\n')) ++pos_;
    if (eof()) throw FileError(err::kPastEnd, name_);

    std::string item;
    if (data_[pos_] == '"') {
        // A quote left open ends with its line, so one stray quote cannot
        // swallow the rest of the file.
        const std::size_t start = pos_ + 1;
        const std::size_t close = findOrEnd(data_, "\"\r\n", start);
        item = data_.substr(start, close - start);
        pos_ = close;
        if (pos_ < data_.size() && data_[pos_] == '"') ++pos_;
        // Text right after the closing quote is the next item, not junk.
        std::size_t after = pos_;
        while (after < data_.size() && data_[after] == ' ') ++after;
        if (after < data_.size() && data_[after] != ',' && data_[after] != '\r' &&
            data_[after] != '\n')
            return item;
        pos_ = after;
    } else {
        const std::size_t end = findOrEnd(data_, kItemEnds, pos_);
        item = std::string(trimRight(std::string_view(data_).substr(pos_, end - pos_)));
        pos_ = end;
    }

    if (pos_ < data_.size() && data_[pos_] == ',')
        ++pos_;
    else
        pos_ = skipLineEnd(data_, pos_);
    return item;
}

std::string TextReader::readItem(std::size_t width) {
    std::string item = readItem();
    item.resize(width, ' ');
    return item;
}

bool TextReader::eof() const {
    return pos_ >= data_.size();
}

void TextReader::close() {
    checkpoint();
    data_.clear();
    data_.shrink_to_fit();
    pos_ = 0;
}

Line& Line::text(std::string_view s) {
    s_ += s;
    return *this;
}

Line& Line::number(std::int64_t n) {
    s_ += numberText(n);
    s_ += ' ';
    return *this;
}

}  // namespace rollday
