#include "records/grid.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/sector_fixtures.hpp"
#include "run/error.hpp"

namespace rollday {
namespace {

// The outcome of one grid test: 1 protected, 0 not, or the error number.
int outcome(GameDir& dir, long sector) {
    try {
        return gridProtected(dir, sector) ? 1 : 0;
    } catch (const FileError& e) {
        return -e.number();
    }
}

TEST(GridProtected, Cases) {
    struct Case {
        const char* what;
        std::string content;
        long sector;
        int expected;  // 1, 0, or minus the error number
    };
    const std::vector<Case> cases = {
        {"listed", "grid one\r\n1234\r\n", 1234, 1},
        {"not listed", "grid one\r\n1234\r\ngrid two\r\n77\r\n", 42, 0},
        {"leading zeros", "g\r\n0042\r\n", 42, 1},
        {"leading blanks", "g\r\n   0042\r\n", 42, 1},
        {"blanks inside the number", "g\r\n 4 2 \r\n", 42, 1},
        {"a later pair", "g\r\n5\r\ng\r\n42\r\ng\r\n6\r\n", 42, 1},
        {"last line without CR LF", "g\r\n5\r\ng\r\n42", 42, 1},
        {"first line of a pair is not looked at", "42\r\n5\r\n", 42, 0},
        {"text reads as 0", "g\r\nNONE\r\n", 0, 1},
        {"a fraction names no sector", "g\r\n42.5\r\n", 42, 0},
        {"a whole number with a point", "g\r\n42.0\r\n", 42, 1},
        {"a number beyond the universe", "g\r\n70000\r\n", 70000, 1},
        {"a negative number", "g\r\n-3\r\ng\r\n3\r\n", -3, 1},
        // The first match ends the test: the cut-short pair after it is never read.
        {"match stops early", "g\r\n42\r\ng\r\n", 42, 1},
        {"cut-short pair", "g\r\n5\r\ng\r\n", 42, -err::kPastEnd},
        {"one line only", "g\r\n", 42, -err::kPastEnd},
        {"empty file", "", 42, -err::kPastEnd},
        {"text ends at Ctrl-Z", "g\r\n5\r\n\x1ag\r\n42\r\n", 42, 0},
        // Blanks and line ends after the last pair are the end of the file.
        {"trailing empty line", "g\r\n5\r\n\r\n", 42, 0},
        {"LF-only lines and an empty one", "g\n5\n\n", 42, 0},
        {"trailing blanks", "g\r\n5\r\n   ", 42, 0},
        {"trailing blank lines", "g\r\n5\r\n  \r\n\n \r\n", 42, 0},
        {"a pair cut short after blank lines", "g\r\n5\r\n\r\n\r\ng\r\n", 42, -err::kPastEnd},
    };
    for (const Case& c : cases) {
        fixture::ScratchDir scratch;
        scratch.write("grid.dat", c.content);
        EXPECT_EQ(outcome(scratch.dir(), c.sector), c.expected) << c.what;
        GameDir plain(scratch.root(), nullptr, FileLayer::Plain);
        EXPECT_EQ(outcome(plain, c.sector), c.expected) << c.what << " (plain file layer)";
    }
}

TEST(GridProtected, MissingFileRaises53) {
    fixture::ScratchDir scratch;
    EXPECT_EQ(outcome(scratch.dir(), 42), -err::kFileNotFound);
}

// The game may change the list between two tests of the same run.
TEST(GridProtected, ReadsTheListAfreshEachTime) {
    fixture::ScratchDir scratch;
    scratch.write("GRID.DAT", "g\r\n42\r\n");
    EXPECT_EQ(outcome(scratch.dir(), 42), 1);
    scratch.write("GRID.DAT", "g\r\n43\r\n");
    EXPECT_EQ(outcome(scratch.dir(), 42), 0);
    EXPECT_EQ(outcome(scratch.dir(), 43), 1);
}

}  // namespace
}  // namespace rollday
