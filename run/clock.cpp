/*
 * Tells the time, from the system or pinned, and turns a moment's text into a std::tm.
 * pinnedMoment() hands the environment's value to parseMoment(), which checks the layout, then the
 * digits, then the ranges, and has a FixedClock fill in the fields. The text methods format
 * whatever now() the derived clock gives.
 */
#include "run/clock.hpp"

#include <ctime>

#include "run/convert.hpp"
#include "run/platform/platform.hpp"

namespace rollday {

std::string Clock::dateText() {
    return rollday::dateText(now());
}
// Reads now() afresh, so a date and a time asked for in turn come from two readings.
std::string Clock::timeText() {
    return rollday::timeText(now());
}

std::tm SystemClock::now() {
    return pinned_ ? *pinned_ : platform::localNow();
}

void SystemClock::sleepSeconds(int seconds) {
    platform::sleepSeconds(seconds);
}

namespace {

// Exactly `width` digits at `at`.
bool digits(std::string_view text, std::size_t at, std::size_t width, int& value) {
    if (at + width > text.size()) return false;
    // Built up digit by digit, so after a false return it may hold part of a number.
    value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

bool leapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

std::optional<std::tm> parseMoment(std::string_view text) {
    // mm-dd-yyyy hh:mm:ss
    if (text.size() != 19 || text[2] != '-' || text[5] != '-' || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    int month, day, year, hour, minute, second;
    if (!digits(text, 0, 2, month) || !digits(text, 3, 2, day) || !digits(text, 6, 4, year) ||
        !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) || !digits(text, 17, 2, second))
        return std::nullopt;
    // February has 29 here and the leap year test corrects it: 02-29-2000 passes, 02-29-1900 does
    // not.
    static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes kDays; digits() takes no sign, so no value is
    // negative.
    if (month < 1 || month > 12 || year < 1900 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    if (day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leapYear(year)))
        return std::nullopt;
    return FixedClock(year, month, day, hour, minute, second).now();
}

std::optional<std::tm> pinnedMoment(const char* env, std::FILE* err) {
    if (env == nullptr) return std::nullopt;
    std::optional<std::tm> t = parseMoment(env);
    if (!t) {
        std::fprintf(err,
                     "rollday: ignoring ROLLDAY_NOW=%s: not a moment mm-dd-yyyy hh:mm:ss; the "
                     "run uses the system clock\n",
                     env);
        std::fflush(err);
    }
    return t;
}

FixedClock::FixedClock(int year, int month, int day, int hour, int minute, int second) : t_{} {
    // std::tm counts years from 1900 and months from 0: March 2024 is stored as 124 and 2. The
    // weekday, day of the year and daylight saving flag keep the 0 from t_{}.
    t_.tm_year = year - 1900;
    t_.tm_mon = month - 1;
    t_.tm_mday = day;
    t_.tm_hour = hour;
    t_.tm_min = minute;
    t_.tm_sec = second;
}

}  // namespace rollday
