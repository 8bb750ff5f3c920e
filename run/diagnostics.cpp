/*
 * Formats the run's diagnostic lines and tells whether a descriptor is the journal's stream. The
 * public methods build their text on head() and pass it to emit(), which writes it if there is a
 * stream and then keeps it in lines_. The level changes only the priority prefix, not the wording.
 */
#include "run/diagnostics.hpp"

#include <charconv>
#include <cstdint>

#include "run/error.hpp"
#include "run/platform/platform.hpp"
#include "run/shown.hpp"

namespace rollday {

namespace {

// An empty `file` drops its part and its colon, which is how summary() gets "rollday: <where>: "
// alone.
std::string head(std::string_view where, std::string_view file) {
    std::string s = "rollday: ";
    s += shownName(where);
    s += ": ";
    if (!file.empty()) {
        s += shownName(file);
        s += ": ";
    }
    return s;
}

std::string errorLine(std::string_view where, std::string_view file, int number) {
    std::string line = head(where, file);
    line += "error " + std::to_string(number) + " (";
    line += errorMeaning(number);
    line += ")";
    return line;
}

// Whole text as one unsigned decimal number, nothing before or after it.
bool parseWhole(std::string_view text, std::uintmax_t& value) {
    if (text.empty()) return false;
    // For an unsigned type from_chars takes no sign or leading blank and reports overflow in ec.
    // It stops at the first other character, so "12x" parses as 12 and only the end check refuses
    // it.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

void Diagnostics::error(std::string_view where, std::string_view file, int number) {
    emit(Level::Error, errorLine(where, file, number));
}

void Diagnostics::expected(std::string_view where, std::string_view file, int number) {
    emit(Level::Notice, errorLine(where, file, number));
}

void Diagnostics::skipped(std::string_view where, std::string_view file, std::string_view what) {
    std::string line = head(where, file);
    line += what;
    emit(Level::Warning, std::move(line));
}

void Diagnostics::summary(Level level, std::string_view where, std::string_view what) {
    std::string line = head(where, "");
    line += what;
    emit(level, std::move(line));
}

void Diagnostics::emit(Level level, std::string line) {
    if (out_ != nullptr) {
        // The syslog priority that the journal reads off the start of a line.
        const char* prefix = "";
        if (syslogPrefix_) {
            switch (level) {
                case Level::Error:
                    prefix = "<3>";
                    break;
                case Level::Warning:
                    prefix = "<4>";
                    break;
                case Level::Notice:
                    prefix = "<5>";
                    break;
            }
        }
        // The console's lines before it go first, also where the two
        // streams share a log.
        std::fflush(nullptr);
        std::fprintf(out_, "%s%s\n", prefix, line.c_str());
        // Flushed at once, so the line also precedes any console output that follows it.
        std::fflush(out_);
    }
    // Moved last, because the write above still reads the text.
    lines_.push_back(std::move(line));
}

bool isJournalStream(const char* journalStream, int fd) {
    if (journalStream == nullptr) return false;
    std::string_view value(journalStream);
    const auto colon = value.find(':');
    if (colon == std::string_view::npos) return false;
    std::uintmax_t dev = 0;
    std::uintmax_t ino = 0;
    // "2049:77" gives device 2049 and inode 77. With a second colon, as in "1:2:3", the inode part
    // is "2:3" and fails.
    if (!parseWhole(value.substr(0, colon), dev) || !parseWhole(value.substr(colon + 1), ino)) {
        return false;
    }
    const auto id = platform::fileIdentity(fd);
    // Both numbers must match, since an inode is unique only within its device; a descriptor
    // without an identity counts as no match.
    return id && id->first == dev && id->second == ino;
}

}  // namespace rollday
