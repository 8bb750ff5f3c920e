/*
 * Checks how TextReader cuts a text into items and lines, and how Line puts texts and numbers
 * together for output. Most tests run a table of texts through a loop that reads until eof() and
 * compare the strings collected with those wanted. The same kinds of read then run over a file
 * read in chunks and are held against a reader in memory, so the tables for memory back the file
 * tests too. List tests stop on atEndOfItems() in place of eof(); the two differ when only blanks
 * and line ends are left. Failing reads go through pastEndError, which expects the reader to be
 * named T.DAT.
 */
#include "run/textfile.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "run/convert.hpp"
#include "run/error.hpp"
#include "run/platform/platform.hpp"
#include "run_fixtures.hpp"

namespace rollday {
namespace {

using Texts = std::vector<std::string>;

// Reads in the test-first shape: while not at the end, read.
template <typename Read>
Texts testFirst(TextReader& in, Read read) {
    // A FileError from read is not caught here and fails the test, so for the texts passed in,
    // eof() being false has to mean that one more read succeeds.
    Texts out;
    while (!in.eof()) out.push_back(read(in));
    return out;
}

Texts allItems(const std::string& data) {
    TextReader in(data, "T.DAT");
    return testFirst(in, [](TextReader& r) { return r.readItem(); });
}

Texts allLines(const std::string& data) {
    TextReader in(data, "T.DAT");
    return testFirst(in, [](TextReader& r) { return r.readLine(); });
}

// Turns the FileError that read throws into its number. 0 means that nothing was thrown, so a read
// that wrongly succeeds fails the comparison with err::kPastEnd. Exceptions of other types pass
// through to the test.
int pastEndError(const std::function<void()>& read) {
    try {
        read();
    } catch (const FileError& e) {
        EXPECT_EQ(e.file(), "T.DAT");
        return e.number();
    }
    return 0;
}

TEST(ReadItem, SplitsAtCommasAndLineEnds) {
    struct Case {
        std::string data;
        Texts want;
    };
    // A line end right after an item is taken with it: "x\r\n" is one item, "x\r\n\r\n" is two,
    // the second empty. A comma before the line end leaves an empty item, so "a,\r\n" gives "a"
    // and "". Lone LFs ahead of an item are skipped like blanks, while a lone CR LF counts as an
    // empty item. Blanks around an item go, tabs stay, and byte 0x1A ends the text whatever
    // follows it.
    const std::vector<Case> cases = {
        {"alpha, beta\r\n", {"alpha", "beta"}},
        {"a,,b\r\n", {"a", "", "b"}},
        {"  sector.fighters  \r\n", {"sector.fighters"}},
        {"x", {"x"}},
        {"x\r\n", {"x"}},
        {"x\r\n\r\n", {"x", ""}},
        {"\r\n", {""}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"a,\r\n", {"a", ""}},
        {"1\r\n2\r\n3\r\n", {"1", "2", "3"}},
        {"\n\n  a\r\n", {"a"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb", {"a", "b"}},
        {"\ta\t,b", {"\ta\t", "b"}},
        {"END\r\n\x1a garbage, more\r\n", {"END"}},
        {"a,b\x1a", {"a", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(allItems(c.data), c.want) << c.data;
}

TEST(ReadItem, QuotedItemsKeepCommasAndBlanks) {
    struct Case {
        std::string data;
        Texts want;
    };
    // Blanks after a closing quote are dropped together with one comma or line end behind them, so
    // "\"a\"  ,b" has no empty item in the middle. When text follows instead, the next item starts
    // there without any separator.
    const std::vector<Case> cases = {
        {"\"Zorn, the Red\",5\r\n", {"Zorn, the Red", "5"}},
        {"\"  padded  \"\r\n", {"  padded  "}},
        {"\"a\"  ,b\r\n", {"a", "b"}},
        // Text after the closing quote is the next item.
        {"\"abc\"def,x\r\n", {"abc", "def", "x"}},
        {"\"Hello\" said Zorn\r\n", {"Hello", "said Zorn"}},
        {"\"a\",b\r\n", {"a", "b"}},
        {"\"\",x\r\n", {"", "x"}},
        {"  \"q\"\r\nnext\r\n", {"q", "next"}},
        // An open quote ends with its line.
        {"\"open, item\r\nnext\r\n", {"open, item", "next"}},
        {"\"open", {"open"}},
    };
    for (const auto& c : cases) EXPECT_EQ(allItems(c.data), c.want) << c.data;
}

// The width changes the result, not how much is read: the second read drops "fgh" instead of
// leaving it to the third. The third read meets the empty item between the last comma and the line
// end and pads it to three blanks.
TEST(ReadItem, FixedWidthPadsOrCuts) {
    TextReader in("ab,abcdefgh,\r\n", "T.DAT");
    EXPECT_EQ(in.readItem(5), "ab   ");
    EXPECT_EQ(in.readItem(5), "abcde");
    EXPECT_EQ(in.readItem(3), "   ");
    EXPECT_TRUE(in.eof());
}

TEST(ReadItem, NothingLeftIsError62) {
    // The last literal is in two pieces because a hex escape takes as many hex digits as follow,
    // and a, b and c are hex digits.
    for (const std::string data : {"", "   ", "\n\n", " \n ",
                                   "\x1a"
                                   "abc"}) {
        TextReader in(data, "T.DAT");
        EXPECT_EQ(pastEndError([&] { in.readItem(); }), err::kPastEnd) << '"' << data << '"';
    }
    // The line end went with "x", so eof() holds at once and a further read throws instead of
    // giving an empty item.
    TextReader in("x\r\n", "T.DAT");
    EXPECT_EQ(in.readItem(), "x");
    EXPECT_TRUE(in.eof());
    EXPECT_EQ(pastEndError([&] { in.readItem(); }), err::kPastEnd);
}

TEST(ReadLine, ReturnsLinesWithoutTheirEnds) {
    struct Case {
        std::string data;
        Texts want;
    };
    // Only the line end is taken off; blanks, commas and quotes stay. CR LF counts as one end, a
    // lone CR or LF as one each. The last case gives its lengths, 10 with CR LF and 8 without,
    // because a string built from the bare literal would stop at the NUL.
    const std::vector<Case> cases = {
        {"alpha, beta\r\n", {"alpha, beta"}},
        {"one\r\ntwo", {"one", "two"}},
        {"one\r\n\r\ntwo\r\n", {"one", "", "two"}},
        {"x\r\n\r\n", {"x", ""}},
        {"\r\n", {""}},
        {"  lead and trail  \r\n", {"  lead and trail  "}},
        {"\"quoted, kept\"\r\n", {"\"quoted, kept\""}},
        {"unix\nlines\n", {"unix", "lines"}},
        {"a\n\nb", {"a", "", "b"}},
        {"old\rmac", {"old", "mac"}},
        {"last\r\n\x1a\r\nhidden\r\n", {"last"}},
        {std::string("nul\0byte\r\n", 10), {std::string("nul\0byte", 8)}},
    };
    for (const auto& c : cases) EXPECT_EQ(allLines(c.data), c.want) << c.data;
}

// An empty line reads as "", so the end of the text can't be told by the value returned and has to
// be an error.
TEST(ReadLine, NothingLeftIsError62) {
    TextReader empty("", "T.DAT");
    EXPECT_EQ(pastEndError([&] { empty.readLine(); }), err::kPastEnd);
    TextReader in("only\r\n", "T.DAT");
    EXPECT_EQ(in.readLine(), "only");
    EXPECT_EQ(pastEndError([&] { in.readLine(); }), err::kPastEnd);
}

TEST(ReadingLoops, TestFirstAndReadFirstShapes) {
    // Test first: an empty file yields nothing.
    EXPECT_EQ(allItems(""), Texts{});
    EXPECT_EQ(allLines(""), Texts{});

    // Read first: an empty file fails on the first read.
    const auto readFirst = [](const std::string& data) {
        TextReader in(data, "T.DAT");
        Texts out;
        // eof() is asked only after a read. In "a,b\r\nEND\r\n" the read of END takes the last
        // line end too, so the loop stops at three items and no fourth read throws.
        for (;;) {
            out.push_back(in.readItem());
            if (in.eof()) break;
        }
        return out;
    };
    EXPECT_EQ(pastEndError([&] { readFirst(""); }), err::kPastEnd);
    EXPECT_EQ(readFirst("START\r\n"), Texts{"START"});
    // The extra parentheses keep the commas within the braces from splitting the macro's argument.
    EXPECT_EQ(readFirst("a,b\r\nEND\r\n"), (Texts{"a", "b", "END"}));
}

TEST(ReadingLoops, ItemsAndLinesMix) {
    // Both kinds of read move one shared position. readItem takes the line end after 3, so
    // readLine starts on the next line; the comma goes with the 7, so the last readLine gives just
    // "8".
    TextReader in("3\r\nThe whole line, with a comma\r\n7,8\r\n", "T.DAT");
    EXPECT_EQ(in.readItem(), "3");
    EXPECT_EQ(in.readLine(), "The whole line, with a comma");
    EXPECT_EQ(in.readItem(), "7");
    EXPECT_EQ(in.readLine(), "8");
    EXPECT_TRUE(in.eof());
}

TEST(ReadingLoops, GarbageNeverOverruns) {
    std::string junk;
    // 131 is odd, so each run of 256 steps gives every byte value once, line ends, quotes and
    // commas among them: i = 2 gives 269 % 256 = 13, a CR. The 26-byte piece below stops before
    // the first 0x1A, at i = 49, so the quote added to it is read.
    for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 131 + 7) % 256);
    for (const std::string& data :
         {junk, junk.substr(0, 26) + "\"", std::string(5000, '"'), std::string(3000, ',')}) {
        TextReader items(data, "T.DAT");
        std::size_t n = 0;
        // The texts have at most 5000 bytes, so a reader that moves on with each read stays far
        // under the cap. One that stands still runs into it and fails the test instead of hanging
        // it.
        while (!items.eof() && n < 100000) {
            try {
                items.readItem();
            } catch (const FileError& e) {
                // eof() may be false while only blanks are left, with no item to find; that read
                // may throw, but with no other number than this one. The loop over lines needs no
                // such catch, since blanks are a line.
                EXPECT_EQ(e.number(), err::kPastEnd);
                break;
            }
            ++n;
        }
        EXPECT_LT(n, 100000u);
        TextReader lines(data, "T.DAT");
        n = 0;
        while (!lines.eof() && n < 100000) {
            lines.readLine();
            ++n;
        }
        EXPECT_LT(n, 100000u);
    }
}

// Lists stop where nothing but blanks and line ends is left; a blank line
// between two entries is no item.
TEST(ItemLists, BlanksAndLineEndsToTheEndAreTheEnd) {
    struct Case {
        std::string data;
        Texts want;  // items, each read after skipBlankLines while not atEndOfItems
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"\r\n", {}},
        {"a\r\n\r\n", {"a"}},
        {"a\n\n", {"a"}},
        {"a\r\n   ", {"a"}},
        {"a   ", {"a"}},
        {"a\r\n \r\n\r \n  \r\n", {"a"}},
        {"a\r\n\r\nb\r\n", {"a", "b"}},
        {"a\r\n  \r\n\nb", {"a", "b"}},
        {"a\r\n\x1a\r\nb\r\n", {"a"}},
        {"\t\r\n", {"\t"}},  // a tab is no blank
    };
    for (const auto& c : cases) {
        TextReader in(c.data, "T.DAT");
        Texts got;
        // The skip has to come before each end test and read, or a blank line would be read as an
        // empty item: "a\r\n\r\nb" would give a, "", b instead of a, b.
        for (in.skipBlankLines(); !in.atEndOfItems(); in.skipBlankLines())
            got.push_back(in.readItem());
        EXPECT_EQ(got, c.want) << c.data;
    }
}

TEST(ItemLists, TheEndTestLeavesEmptyItemsWithinALineInPlace) {
    TextReader in("a\r\n\r\nb\r\n", "T.DAT");
    EXPECT_EQ(in.readItem(), "a");
    // Looks ahead without moving: b is still to come, so this is false, and the blank line is left
    // in place for the next read to give as "".
    EXPECT_FALSE(in.atEndOfItems());
    EXPECT_EQ(in.readItem(), "");
    EXPECT_EQ(in.readItem(), "b");
    EXPECT_TRUE(in.atEndOfItems());
    EXPECT_TRUE(in.eof());
}

// Stepping over groups of items counts each group as reading it does, and
// leaves the text where reading it would: quoted commas, text right after
// a closing quote, blank lines between groups, a last group cut short.
TEST(ItemLists, AGroupSteppedOverCountsTheItemsReadingGives) {
    struct Case {
        std::string data;
        std::vector<std::size_t> counts;  // of each group of 3, in order
        std::string next;                 // the item read after the first group
    };
    // In the fourth text the first line end goes with "a" and the two blank lines are empty items,
    // which fills the group of three; b and c are left for a group of two.
    const std::vector<Case> cases = {
        {"a,b,c\r\nd,e,f\r\n", {3, 3}, "d"},
        {"\"a,1\",b\r\nc\r\n\r\nd\r\ne", {3, 2}, "d"},
        {"\"q\"x,b\r\nc\r\nlast\r\n  \r\n", {3, 2}, "c"},  // q, x, b
        {"  a  \r\n\r\n\r\nb\r\nc\r\n", {3, 2}, "b"},      // a and two empty items
        {"a\r\n", {1}, ""},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        TextReader in(c.data, "T.DAT");
        // A count of 0 means that no item was left. It ends the loop and isn't recorded, so an
        // empty text gives no counts at all.
        std::vector<std::size_t> counts;
        while (const std::size_t n = skipGroup(in, 3)) counts.push_back(n);
        EXPECT_EQ(counts, c.counts);
        // A second reader checks the position instead of the count: after one group the next read
        // has to give the item named in the table. At the end of the list a read would throw, so
        // an empty string takes its place.
        TextReader again(c.data, "T.DAT");
        skipGroup(again, 3);
        again.skipBlankLines();
        EXPECT_EQ(again.atEndOfItems() ? std::string() : again.readItem(), c.next);
    }
}

// The file is read in chunks: whatever falls on the edge between two chunks
// reads as it does from a text in memory.
class FileText {
  public:
    // Every call writes over the same T.DAT, so be done with a reader opened earlier before
    // opening another text.
    TextReader open(const std::string& data) {
        dir_.write("T.DAT", data);
        return TextReader(platform::open(dir_ / "T.DAT", platform::Open{}, "T.DAT"), "T.DAT");
    }

    // Only the first `end` bytes.
    TextReader open(const std::string& data, std::uint64_t end) {
        dir_.write("T.DAT", data);
        return TextReader(platform::open(dir_ / "T.DAT", platform::Open{}, "T.DAT"), "T.DAT",
                          nullptr, end);
    }

  private:
    test::TempDir dir_;
};

template <typename Read>
Texts readAll(TextReader& in, Read read) {
    Texts out;
    while (!in.eof()) out.push_back(read(in));
    return out;
}

TEST(ReadFromFile, ChunkEdgesChangeNothing) {
    const Texts cases = {
        "alpha, beta\r\n",
        "a,,b\r\n",
        "x\r\n\r\n",
        "\"Zorn, the Red\",5\r\n",
        "\"a\"  ,b\r\n",
        "\"abc\"def",
        "\"open, item\r\nn",
        "one\r\ntwo\r\n",
        "a\rb\n\nc",
        "END\x1a,x",
        "  \n  sector.fighters  ,1\r\n",
    };
    const auto item = [](TextReader& r) { return r.readItem(); };
    const auto line = [](TextReader& r) { return r.readLine(); };
    FileText file;
    for (const std::string& data : cases) {
        // The filler and its CR LF take kChunk - shift bytes, so the case begins that far into the
        // file. With shift 0 its first byte opens the second chunk; with shift data.size() its
        // last byte closes the first. In between, each inner boundary falls on the edge once.
        for (std::size_t shift = 0; shift <= data.size(); ++shift) {
            // The case starts `shift` bytes before the edge, after one long line.
            const std::string text =
                std::string(TextReader::kChunk - shift - 2, 'p') + "\r\n" + data;
            // Each reader is used up by one pass, so items and lines need a fresh pair. The reader
            // in memory supplies the wanted result.
            TextReader memItems(text, "T.DAT");
            TextReader fileItems = file.open(text);
            EXPECT_EQ(readAll(fileItems, item), readAll(memItems, item)) << data << shift;
            TextReader memLines(text, "T.DAT");
            TextReader fileLines = file.open(text);
            EXPECT_EQ(readAll(fileLines, line), readAll(memLines, line)) << data << shift;
        }
    }
}

TEST(ReadFromFile, LongRunsOfBlanksAndLongLines) {
    FileText file;
    // At this length the run covers at least two whole chunks wherever it starts, so a look ahead
    // has to go through chunks that hold nothing but blanks.
    const std::string blanks(3 * TextReader::kChunk + 5, ' ');
    const std::string longLine(2 * TextReader::kChunk + 7, 'L');

    TextReader tail = file.open("a\r\n" + blanks + "\r\n\n" + blanks);
    EXPECT_EQ(tail.readItem(), "a");
    EXPECT_TRUE(tail.atEndOfItems());
    // The end test has looked past several chunks but taken nothing, so the blanks are still there
    // and eof() is false.
    EXPECT_FALSE(tail.eof());

    TextReader more = file.open("a\r\n" + blanks + "\r\n" + blanks + "b\r\n");
    EXPECT_EQ(more.readItem(), "a");
    EXPECT_FALSE(more.atEndOfItems());
    more.skipBlankLines();
    EXPECT_EQ(more.readItem(), "b");
    EXPECT_TRUE(more.eof());

    TextReader quoted = file.open("\"q\"" + blanks + "rest\r\n");
    EXPECT_EQ(quoted.readItem(), "q");
    // After the closing quote the reader has to look past the blanks for a comma or line end. It
    // finds text, so the blanks must all still be there for readLine, though they span more than
    // three chunks.
    EXPECT_EQ(quoted.readLine(), blanks + "rest");

    TextReader lines = file.open(longLine + "\r\n" + longLine + "," + longLine);
    EXPECT_EQ(lines.readLine(), longLine);
    EXPECT_EQ(lines.readItem(), longLine);
    EXPECT_EQ(lines.readItem(), longLine);
    EXPECT_TRUE(lines.eof());

    TextReader cut = file.open(longLine + "\r\n" + "x\x1a" + longLine);
    EXPECT_EQ(cut.readLine(), longLine);
    EXPECT_EQ(cut.readLine(), "x");
    EXPECT_TRUE(cut.eof());
    EXPECT_EQ(pastEndError([&] { cut.readLine(); }), err::kPastEnd);
}

// A text that ends at a given length (an order list taken while the game
// appends behind it) ends there, also in the middle of a chunk or a line.
TEST(ReadFromFile, ATextCutAtALengthEndsThere) {
    FileText file;
    const std::string head(TextReader::kChunk + 3, 'h');
    struct Case {
        std::string data;
        std::uint64_t end;
        Texts items;
    };
    // `end` counts bytes from the start of the file: 10 is just past "END\r\n" in the first text,
    // and 100 lies beyond the third and changes nothing. With head, + 7 covers CR LF, END and CR
    // LF. - 1 cuts within the long line; as head is one letter repeated, head.substr(1) equals
    // head without its last byte.
    const std::vector<Case> cases = {
        {"a,b\r\nEND\r\nNEW\r\n", 10, {"a", "b", "END"}},
        {"a,b\r\nEND\r\nNEW\r\n", 5, {"a", "b"}},
        {"a,b\r\nEND\r\n", 100, {"a", "b", "END"}},
        {"a\x1a,b\r\n", 8, {"a"}},
        {head + "\r\nEND\r\nlater\r\n", head.size() + 7, {head, "END"}},
        {head + "\r\nEND\r\n", head.size() - 1, {head.substr(1)}},
    };
    for (const Case& c : cases) {
        TextReader in = file.open(c.data, c.end);
        Texts got;
        while (!in.atEndOfItems()) got.push_back(in.readItem());
        // A plain comparison prints only c.end on failure, not items longer than a chunk.
        EXPECT_TRUE(got == c.items) << c.end;
    }
}

TEST(Line, TextUnchangedNumberWithTrailingBlank) {
    // number() writes a sign place, blank or minus, then the digits and one blank; text() adds
    // nothing of its own. Hence "Lost" and -3 join as "Lost-3 ".
    EXPECT_EQ(Line().text("Added").number(5).text("group(s) of Bad Guys to the Universe!").str(),
              "Added 5 group(s) of Bad Guys to the Universe!");
    EXPECT_EQ(Line().text("Probing sector").number(12).str(), "Probing sector 12 ");
    EXPECT_EQ(Line().text("Lost").number(-3).str(), "Lost-3 ");
    EXPECT_EQ(Line().text("  kept  ").text("").str(), "  kept  ");
    // numberText(3) has the blank in front but none behind, so " of Sector" brings its own and
    // only one blank stands between them.
    EXPECT_EQ(Line()
                  .text("Probe Destroyed Colonies on planet")
                  .text(numberText(3))
                  .text(" of Sector")
                  .str(),
              "Probe Destroyed Colonies on planet 3 of Sector");
    Line line;
    line.text("a").number(0);
    const std::string_view view = line;
    EXPECT_EQ(view, "a 0 ");
}

// A text item goes in as it stands, a number as its text and one blank,
// however long the line grows (past a screen's row, a news item's bytes).
TEST(LineBuilder, TextsAndNumbersInOrderAtAnyLength) {
    // The view is taken from a temporary Line, which lives until the whole comparison is done.
    // Keep a Line in a variable if its view is needed longer.
    EXPECT_EQ(std::string_view(Line().text("Sector").number(42).text("taken")), "Sector 42 taken");
    EXPECT_EQ(std::string_view(Line().number(-7).number(0)), "-7  0 ");
    EXPECT_EQ(std::string_view(Line()), "");
    // The smallest value has no positive counterpart in 64 bits, so its digits can't be had by
    // just changing the sign.
    EXPECT_EQ(Line()
                  .number(std::numeric_limits<std::int64_t>::max())
                  .number(std::numeric_limits<std::int64_t>::min())
                  .str(),
              " 9223372036854775807 -9223372036854775808 ");
    // The lengths lie around 128. " 123456 " has 8 characters, so after 120 it ends exactly there;
    // after 126 or 127 it runs across, and after 128 it starts there. The view and str() are both
    // checked, since each has to give the whole text.
    for (std::size_t before : {100u, 120u, 126u, 127u, 128u, 129u, 300u}) {
        const std::string head(before, 'x');
        const std::string tail(200, 'y');
        std::string want = head + " 123456 " + tail + "-1 ";
        EXPECT_EQ(std::string_view(Line().text(head).number(123456).text(tail).number(-1)), want)
            << before;
        EXPECT_EQ(Line().text(head).number(123456).text(tail).number(-1).str(), want) << before;
    }
}

}  // namespace
}  // namespace rollday
