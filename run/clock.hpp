#pragma once
// Today's date and time, and pauses of whole seconds.

#include <ctime>
#include <string>

namespace rollday {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::tm now() = 0;
    virtual void sleepSeconds(int seconds) = 0;
    std::string dateText();  // mm-dd-yyyy
    std::string timeText();  // hh:mm:ss
};

class SystemClock : public Clock {
  public:
    std::tm now() override;
    void sleepSeconds(int seconds) override;
};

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
