#pragma once
// Today's date and time, and pauses of whole seconds.

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace rollday {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::tm now() = 0;
    virtual void sleepSeconds(int seconds) = 0;
    std::string dateText();  // mm-dd-yyyy
    std::string timeText();  // hh:mm:ss
};

// The system's clock in its time zone; or, given a moment, a clock that
// stands at it (ROLLDAY_NOW) and still pauses for real.
class SystemClock : public Clock {
  public:
    SystemClock() = default;
    explicit SystemClock(std::optional<std::tm> pinned) : pinned_(pinned) {}
    std::tm now() override;
    void sleepSeconds(int seconds) override;

  private:
    std::optional<std::tm> pinned_;
};

// "mm-dd-yyyy hh:mm:ss" as a moment: a month 1 to 12, a day the month has,
// a year 1900 to 9999, hours 0 to 23, minutes and seconds 0 to 59.
std::optional<std::tm> parseMoment(std::string_view text);
// The moment ROLLDAY_NOW names, or nullopt when it is unset; a value that is
// no moment is ignored with one line on `err`.
std::optional<std::tm> pinnedMoment(const char* env, std::FILE* err);

// A clock that stands still; pauses are counted, not slept.
class FixedClock : public Clock {
  public:
    explicit FixedClock(std::tm t) : t_(t) {}
    // year, month 1-12, day, hour, minute, second
    FixedClock(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
    std::tm now() override { return t_; }
    void sleepSeconds(int seconds) override { slept += seconds; }
    int slept = 0;

  private:
    std::tm t_;
};

}  // namespace rollday
