/*
 * Checks the conversions between text, numbers and dates by comparing exact results for fixed
 * inputs. Text is read as a double, and a double is rounded half to even and held within an
 * integer field's range, so the reading and rounding tests cover two steps of one path. The rest
 * covers the way back to text, with padding, blanks and upper case. The tests share constants but
 * no changing state, so their order does not matter.
 */
#include "run/convert.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace rollday {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Used only as an input: NaN is unequal even to itself, so it could not stand as an expected value
// in EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(TextToNumber, ReadsTheLeadingNumberAndIgnoresWhitespaceAnywhere) {
    struct Case {
        std::string text;
        double want;
    };
    // Whitespace drops out before the number is read, so "1 E 2" is 100, and reading stops at the
    // first character that cannot continue it. An exponent mark without digits is ignored: "1E+"
    // is 1. Digits and exponent must be weighed together, since 400 zeros and a 1 after the point,
    // times ten to the 405, is 1E4 although either part alone leaves the range of a double.
    const std::vector<Case> cases = {
        {"0 5 ", 5},
        {" 12", 12},
        {"NONE", 0},
        {"", 0},
        {"   ", 0},
        {"1\t2\r\n3", 123},
        {"- 5", -5},
        {"+7", 7},
        {"-0", 0},
        {"3.25", 3.25},
        {".5", 0.5},
        {"5.", 5},
        {"-.", 0},
        {".", 0},
        {"1.5E2", 150},
        {"1.5e+2", 150},
        {"25D-1", 2.5},
        {"2d1", 20},
        {"1E", 1},
        {"1E+", 1},
        {"1E-x", 1},
        {"1 E 2", 100},
        {"12abc", 12},
        {"12,34", 12},
        {"1.2.3", 1.2},
        {"--5", 0},
        {"$5", 0},
        {"007", 7},
        {"00000000000000000012", 12},
        {"999999999999999", 999999999999999.0},
        {"-123456789012345", -123456789012345.0},
        {"1234567890123456", 1234567890123456.0},
        {"9007199254740993", 9007199254740992.0},  // the nearest double, ties to even
        {"0.000", 0},
        {"1E400", kInf},
        {"-1E400", -kInf},
        {"1E-400", 0},
        {"1E99999999999999999999999", kInf},
        {"0.0001E-99999999999999999", 0},
        {std::string(400, '9'), kInf},
        {"0." + std::string(400, '0') + "1", 0},
        {"0." + std::string(400, '0') + "1E405", 1E4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(textToNumber(c.text), c.want) << '"' << c.text << '"';
    }
}

TEST(TextToNumber, SurvivesGarbageBytes) {
    std::string junk;
    for (int i = 0; i < 256; ++i) junk += static_cast<char>(i);
    EXPECT_EQ(textToNumber(junk), 0);
    // The length of 3 keeps the NUL inside the string, and the split literal stops \0 and 2 from
    // merging into one octal escape. A NUL ends the number; if it were skipped like whitespace,
    // the result would be 42.
    EXPECT_EQ(textToNumber(std::string("4\0"
                                       "2",
                                       3)),
              4);
    EXPECT_EQ(textToNumber("\xff\x80"
                           "9"),
              0);
    const std::string longDigits(100000, '1');
    EXPECT_EQ(textToNumber(longDigits), kInf);
    // Digits far beyond a double's precision must not change the result, however many follow the
    // point.
    EXPECT_EQ(textToNumber("1." + longDigits), textToNumber("1.1111111111111111111"));
}

TEST(Rounding, HalfGoesToTheEvenNeighbour) {
    struct Case {
        double value;
        std::int64_t want;
    };
    // Ties go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4. NaN becomes 0, and values
    // outside 64 bits stop at the nearer limit, because casting them directly would be undefined.
    const std::vector<Case> cases = {
        {2.5, 2},
        {3.5, 4},
        {-2.5, -2},
        {-3.5, -4},
        {0.5, 0},
        {-0.5, 0},
        {1.5, 2},
        {2.4999, 2},
        {2.5001, 3},
        {-2.6, -3},
        {7, 7},
        {0, 0},
        {kNaN, 0},
        {kInf, std::numeric_limits<std::int64_t>::max()},
        {-kInf, std::numeric_limits<std::int64_t>::min()},
        {1e300, std::numeric_limits<std::int64_t>::max()},
        {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
        {4503599627370497.0, 4503599627370497},  // above 2^52: already whole
    };
    for (const auto& c : cases) EXPECT_EQ(roundHalfEven(c.value), c.want) << c.value;
}

TEST(Rounding, FieldsSaturateAtTheirRange) {
    // Rounding comes into play at the edge too: 32766.5 is a tie and goes to the even 32766, while
    // 32768 is held at 32767.
    EXPECT_EQ(toInt16(32766.5), 32766);
    EXPECT_EQ(toInt16(32767.4), 32767);
    EXPECT_EQ(toInt16(32768), 32767);
    EXPECT_EQ(toInt16(-32768.5), -32768);
    EXPECT_EQ(toInt16(-40000), -32768);
    EXPECT_EQ(toInt16(kInf), 32767);
    EXPECT_EQ(toInt16(-kInf), -32768);
    EXPECT_EQ(toInt16(kNaN), 0);
    EXPECT_EQ(toInt16(textToNumber("1E400")), 32767);

    EXPECT_EQ(toInt32(2147483647.4), 2147483647);
    EXPECT_EQ(toInt32(3e9), 2147483647);
    EXPECT_EQ(toInt32(-3e9), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(toInt32(kNaN), 0);
    EXPECT_EQ(toInt32(-2.5), -2);
}

TEST(NumberText, LeadingBlankUnlessNegative) {
    EXPECT_EQ(numberText(5), " 5");
    EXPECT_EQ(numberText(-5), "-5");
    EXPECT_EQ(numberText(0), " 0");
    // The smallest value has no positive counterpart in 64 bits, so its digits cannot be had by
    // simply negating it.
    EXPECT_EQ(numberText(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(trimmedNumberText(5), "5");
    EXPECT_EQ(trimmedNumberText(-5), "-5");
    EXPECT_EQ(trimmedNumberText(0), "0");
}

TEST(DateTimeText, PadsEveryPart) {
    std::tm t{};
    // A std::tm counts years from 1900 and months from 0, so 95 and 0 must come out as 1995 and
    // 01.
    t.tm_year = 95;
    t.tm_mon = 0;
    t.tm_mday = 7;
    t.tm_hour = 3;
    t.tm_min = 4;
    t.tm_sec = 9;
    EXPECT_EQ(dateText(t), "01-07-1995");
    EXPECT_EQ(timeText(t), "03:04:09");
    t.tm_year = 124;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 58;
    EXPECT_EQ(dateText(t), "12-31-2024");
    EXPECT_EQ(timeText(t), "23:59:58");
}

TEST(Trim, RemovesBlanksOnly) {
    EXPECT_EQ(trimRight("  ab  "), "  ab");
    EXPECT_EQ(trimLeft("  ab  "), "ab  ");
    EXPECT_EQ(trim("  ab  "), "ab");
    EXPECT_EQ(trim("    "), "");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trimRight("ab\t"), "ab\t");
    EXPECT_EQ(trimRight(std::string_view("ab\0", 3)), std::string_view("ab\0", 3));
    EXPECT_EQ(trimLeft("\tab"), "\tab");
}

// A field's padding runs to its end from anywhere: the last byte that is not
// a blank (a tab, a NUL, a letter) is kept, wherever it lies among the
// field's words of eight.
TEST(Trim, KeepsEverythingBeforeTheTrailingBlanksOfAnyLength) {
    // Sizes up to 41 pass five words of eight by one byte, so every remainder from 0 to 7 occurs,
    // as does the empty field.
    for (std::size_t size = 0; size <= 41; ++size) {
        EXPECT_EQ(trimRight(std::string(size, ' ')), "") << size;
        for (std::size_t last = 0; last < size; ++last)
            for (char c : {'x', '\t', '\0'}) {
                std::string field(size, ' ');
                field[last] = c;
                // With a letter in front, the blanks between it and the last byte are inner ones
                // and must stay. At position 0 the byte under test would be overwritten, hence the
                // condition.
                if (last > 0) field[0] = 'a';
                EXPECT_EQ(trimRight(field), std::string_view(field).substr(0, last + 1))
                    << size << " " << last << " " << static_cast<int>(c);
            }
    }
}

TEST(Upper, ChangesAsciiLettersOnly) {
    EXPECT_EQ(upper("Zorn of the 5th fleet"), "ZORN OF THE 5TH FLEET");
    // The backquote and the opening brace sit directly before a and after z in ASCII, so a range
    // check off by one would change them.
    EXPECT_EQ(upper("\xe4\xfc{}`~"), "\xe4\xfc{}`~");
    EXPECT_EQ(upper(std::string_view("a\0b", 3)), std::string_view("A\0B", 3));
}

}  // namespace
}  // namespace rollday
