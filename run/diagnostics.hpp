#pragma once
// The run's stderr diagnostics: one line per trapped error and per bad
// entry that a phase skips, all in one format, so a sysop can grep a log.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace rollday {

class Diagnostics {
  public:
    enum class Level { Error, Warning, Notice };

    // `out` nullptr keeps the lines in memory only. With `syslogPrefix` every
    // written line starts with its syslog priority ("<3>" error, "<4>"
    // warning, "<5>" notice), which the journal turns into the entry's
    // priority: a night exits 0 unless ROLLDAY_EXIT_STATUS=1, so this is how `journalctl -p err`
    // finds a bad night.
    explicit Diagnostics(std::FILE* out = stderr, bool syslogPrefix = false)
        : out_(out), syslogPrefix_(syslogPrefix) {}

    // Every file name is shown as shownName() shows it, so a name holding a
    // line feed cannot forge a line.
    // A trapped error: "rollday: <where>: <file>: error <n> (<meaning>)".
    void error(std::string_view where, std::string_view file, int number);
    // A trapped error that is a night's usual course, such as no robot
    // transport programmed or no death probe launched: the same line as
    // error(), at notice priority, so that it does not mark the night bad.
    void expected(std::string_view where, std::string_view file, int number);
    // A bad entry a phase passes by: "rollday: <where>: <file>: <what>".
    void skipped(std::string_view where, std::string_view file, std::string_view what);

    // The one line that ends every night: "rollday: <where>: <what>".
    void summary(Level level, std::string_view where, std::string_view what);

    // Every line written so far, without its line end and without the
    // priority prefix; for tests.
    const std::vector<std::string>& lines() const { return lines_; }

  private:
    void emit(Level level, std::string line);

    std::FILE* out_;
    bool syslogPrefix_;
    std::vector<std::string> lines_;
};

// True when `fd` is the stream systemd connected to the journal: the
// JOURNAL_STREAM value (`journalStream`, may be null) names its device and
// inode as "<st_dev>:<st_ino>". A stderr redirected elsewhere by the unit or a
// child of the service that inherited the variable does not match.
bool isJournalStream(const char* journalStream, int fd);

}  // namespace rollday
