#include "run/clock.hpp"

#include <cerrno>
#include <ctime>

#include "run/convert.hpp"

namespace rollday {

std::string Clock::dateText() {
    return rollday::dateText(now());
}
std::string Clock::timeText() {
    return rollday::timeText(now());
}

std::tm SystemClock::now() {
    std::time_t t = std::time(nullptr);
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

void SystemClock::sleepSeconds(int seconds) {
    if (seconds <= 0) return;
    timespec ts{seconds, 0};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

FixedClock::FixedClock(int year, int month, int day, int hour, int minute, int second) : t_{} {
    t_.tm_year = year - 1900;
    t_.tm_mon = month - 1;
    t_.tm_mday = day;
    t_.tm_hour = hour;
    t_.tm_min = minute;
    t_.tm_sec = second;
}

}  // namespace rollday
