// ROLLDAY_NOW and ROLLDAY_SEED: one night repeated byte for byte.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "run/clock.hpp"
#include "run/random.hpp"

namespace rollday {
namespace {

// What a function wrote on its stream.
template <class F>
std::string written(F&& f) {
    // A temporary file open for both writing and reading, so that f can write to it as it would to
    // stderr and the text can be read back here.
    std::FILE* err = std::tmpfile();
    f(err);
    // Turning from writing to reading on one stream needs a repositioning in between; this one
    // also goes back to the first byte.
    std::rewind(err);
    std::string out;
    // An int, since EOF has to stay distinct from a byte 0xFF.
    for (int c; (c = std::fgetc(err)) != EOF;) out += static_cast<char>(c);
    std::fclose(err);
    return out;
}

TEST(RollDayNow, AMomentIsTheDateTextAndTheTimeText) {
    struct Case {
        const char* text;
        bool valid;
    };
    // 1900 divides by 100 but not by 400, so it has no 02-29, while 2024 has one. 01-01-1900 is
    // taken and 12-24-1899 refused, which puts the lower bound at the year 1900.
    const Case cases[] = {
        {"12-24-2026 04:00:00", true},
        {"02-29-2024 23:59:59", true},
        {"01-01-1900 00:00:00", true},
        {"02-29-2026 04:00:00", false},  // not a leap year
        {"02-29-1900 04:00:00", false},
        {"13-01-2026 04:00:00", false},
        {"00-10-2026 04:00:00", false},
        {"04-31-2026 04:00:00", false},
        {"12-24-2026 24:00:00", false},
        {"12-24-2026 04:60:00", false},
        {"12-24-2026 04:00:60", false},
        {"12-24-1899 04:00:00", false},
        {"12-24-2026", false},
        {"12/24/2026 04:00:00", false},
        {"12-24-2026 04:00:00 ", false},
        {" 2-24-2026 04:00:00", false},
        {"", false},
    };
    for (const Case& c : cases) {
        std::optional<std::tm> t = parseMoment(c.text);
        ASSERT_EQ(t.has_value(), c.valid) << c.text;
        if (!t) continue;
        SystemClock clock(t);
        // The text has to come back character for character, leading zeros included.
        EXPECT_EQ(clock.dateText() + " " + clock.timeText(), c.text);
        EXPECT_EQ(clock.dateText() + " " + clock.timeText(), c.text);  // it stands still
    }
}

TEST(RollDayNow, UnsetIsTheSystemClockAndABadValueSaysSo) {
    EXPECT_EQ(written([](std::FILE* err) { EXPECT_FALSE(pinnedMoment(nullptr, err)); }), "");
    EXPECT_EQ(
        written([](std::FILE* err) { EXPECT_TRUE(pinnedMoment("12-24-2026 04:00:00", err)); }), "");
    EXPECT_EQ(written([](std::FILE* err) { EXPECT_FALSE(pinnedMoment("tomorrow", err)); }),
              "rollday: ignoring ROLLDAY_NOW=tomorrow: not a moment mm-dd-yyyy hh:mm:ss; the "
              "run uses the system clock\n");
}

TEST(RollDaySeed, ANumberFixesEveryDraw) {
    EXPECT_EQ(written([](std::FILE* err) { EXPECT_EQ(runSeed("42", err), 42u); }), "");
    EXPECT_EQ(written([](std::FILE* err) {
                  // This is 2^64 - 1, the largest 64-bit value; one more, 18446744073709551616, is
                  // among the refused texts below.
                  EXPECT_EQ(runSeed("18446744073709551615", err), 18446744073709551615u);
              }),
              "");
    for (const char* bad : {"", "-1", "4x", " 4", "18446744073709551616"}) {
        EXPECT_EQ(written([&](std::FILE* err) { runSeed(bad, err); }),
                  std::string("rollday: ignoring ROLLDAY_SEED=") + bad +
                      ": not a number; the run draws afresh\n");
    }
    // The same seed, the same draws.
    SeededRandom a(runSeed("7", stderr)), b(runSeed("7", stderr));
    // Both generators take one draw per round, so they have to stay in step over all the rounds.
    for (long n : {1L, 6L, 100L, 9999L}) EXPECT_EQ(a.draw(n), b.draw(n));
}

}  // namespace
}  // namespace rollday
