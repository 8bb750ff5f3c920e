// The syslog priority prefix: present exactly when stderr is the journal.
#include "run/diagnostics.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "run/shown.hpp"

namespace rollday {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File scratch() {
    File f(std::tmpfile());
    if (!f) throw std::runtime_error("tmpfile failed");
    return f;
}

// Builds the decimal device:inode pair by which isJournalStream knows a stream; device 5 and inode
// 77 give "5:77".
std::string streamId(std::FILE* f) {
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0) throw std::runtime_error("fstat failed");
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// The text is written and read through one stream, so the position must go back to the start in
// between. c stays an int until it is compared, because a char could not tell byte 0xff from EOF.
std::string contents(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    return s;
}

TEST(Diagnostics, JournalStreamMatchesOnlyTheStreamItNames) {
    File err = scratch();
    // Both files stay open together, so the second cannot be given the first one's inode, which
    // would make the two ids equal.
    File other = scratch();
    const std::string id = streamId(err.get());
    EXPECT_TRUE(isJournalStream(id.c_str(), ::fileno(err.get())));

    const std::string otherId = streamId(other.get());
    // With an id of "5:77" the derived values include "5:77x", "5" and "-1:77": the match has to
    // cover the whole value, need both parts and refuse a sign.
    const std::string cases[] = {
        otherId,                     // stderr redirected elsewhere, variable inherited
        "",                          // set but empty
        id + "x",                    // trailing garbage
        ":" + otherId,               // no device
        id.substr(0, id.find(':')),  // no inode
        "a:b",
        "-1:" + id.substr(id.find(':') + 1),
    };
    for (const std::string& value : cases) {
        EXPECT_FALSE(isJournalStream(value.c_str(), ::fileno(err.get()))) << value;
    }
    // A null value is what getenv returns for an unset variable, and descriptor -1 names no open
    // file; both must answer false.
    EXPECT_FALSE(isJournalStream(nullptr, ::fileno(err.get())));
    EXPECT_FALSE(isJournalStream(id.c_str(), -1));
}

TEST(Diagnostics, PrefixesThePriorityOnlyOnTheJournal) {
    for (bool journal : {false, true}) {
        File err = scratch();
        Diagnostics diag(err.get(), journal);
        diag.error("death probes", "DTHPROBE.DAT", 70);
        diag.skipped("start", "rollday.lock", "another run holds the lock");
        diag.expected("robot transports", "ROBOTS.DAT", 53);
        const std::string text = contents(err.get());
        // lines() keeps the messages bare in either mode, so the same strings serve both
        // comparisons below. Priorities 3, 4 and 5, for error, skipped and expected, show up only
        // in the stream.
        const std::string e = diag.lines().at(0);
        const std::string w = diag.lines().at(1);
        const std::string n = diag.lines().at(2);
        EXPECT_EQ(e.rfind("rollday: death probes: DTHPROBE.DAT: error 70 (", 0), 0u) << e;
        EXPECT_EQ(w, "rollday: start: rollday.lock: another run holds the lock");
        EXPECT_EQ(n.rfind("rollday: robot transports: ROBOTS.DAT: error 53 (", 0), 0u) << n;
        if (journal) {
            EXPECT_EQ(text, "<3>" + e + "\n<4>" + w + "\n<5>" + n + "\n");
        } else {
            EXPECT_EQ(text, e + "\n" + w + "\n" + n + "\n");
        }
    }
}

// A file name is escaped as entry texts are: a name holding a line feed and
// a priority cannot start a journal line of its own.
TEST(Diagnostics, FileNamesCannotForgeALine) {
    File f = scratch();
    Diagnostics d(f.get(), true);
    // The backslash at the end is escaped as well, to \x5c, so a name that spells out "\x0a"
    // cannot pass for one with an escaped line feed.
    const std::string name = "x.dat\n<0>rollday: forged\x01\xff\\";
    d.error("start-up", name, 75);
    d.skipped("co-pilots", name, "what");
    const std::string out = contents(f.get());
    EXPECT_EQ(out,
              "<3>rollday: start-up: x.dat\\x0a<0>rollday: forged\\x01\\xff\\x5c: error 75 "
              "(path/file access error)\n"
              "<4>rollday: co-pilots: x.dat\\x0a<0>rollday: forged\\x01\\xff\\x5c: what\n");
    // Names are never cut at a text's width.
    const std::string longName(200, 'n');
    EXPECT_EQ(shownName(longName), longName);
    EXPECT_EQ(shown(longName), std::string(40, 'n') + "...");
}

}  // namespace
}  // namespace rollday
