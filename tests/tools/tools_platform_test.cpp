// gamedir's own platform layer, on every platform: creates that never land
// on something there, renames that replace only when asked, identities that
// tell files apart, and the reasons a directory cannot be listed.
#include "tools/platform/tools_platform.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "run/fd.hpp"
#include "run/run_fixtures.hpp"

namespace rollday::tools {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A symbolic link, where this system and account may make one.
bool linked(const fs::path& target, const fs::path& link) {
    // The error_code overload reports failure instead of throwing, so where links cannot be made a
    // test skips its link part and still passes.
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    return !ec;
}

TEST(ToolsPlatform, ACreateNeverLandsOnAnythingThere) {
    TempDir d;
    const sys::Dir dir = sys::openDirectory(d.path());
    ASSERT_TRUE(dir.valid());
    {
        // The handle lives only in this block, so it is gone before the file is read back below.
        const sys::File made = sys::createFileAt(dir, "new.dat", 0600);
        ASSERT_TRUE(made.valid());
        writeAll(made, "made", "new.dat");
    }
    EXPECT_EQ(d.read("new.dat"), "made");

    d.write("old.dat", "old");
    // Cleared before each refused call, so that the EEXIST checked afterwards cannot be left over
    // from an earlier one.
    errno = 0;
    EXPECT_FALSE(sys::createFileAt(dir, "old.dat", 0600).valid());
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    // The same refusal is asked of the create that takes a whole path, not a name within an open
    // directory.
    EXPECT_FALSE(sys::createFile(d / "old.dat", 0600).valid());
    EXPECT_EQ(errno, EEXIST);
    // A refused create must not have truncated the file on its way to failing.
    EXPECT_EQ(d.read("old.dat"), "old");

    // A dangling link is something there too: nothing is made through it.
    if (linked(d / "elsewhere.dat", d / "link.dat")) {
        // The name link.dat exists while its target does not. A create that followed the link
        // would succeed and leave elsewhere.dat behind, which the second check would find.
        EXPECT_FALSE(sys::createFileAt(dir, "link.dat", 0600).valid());
        EXPECT_FALSE(fs::exists(d / "elsewhere.dat"));
    }
}

TEST(ToolsPlatform, ARenameReplacesOnlyWhenAsked) {
    TempDir d;
    const sys::Dir dir = sys::openDirectory(d.path());
    d.write("a.dat", "a");
    d.write("b.dat", "b");
    errno = 0;
    // The last argument says whether a target may be replaced. The same rename is tried with
    // false, where both files must keep their contents, and then with true, where b.dat takes over
    // the "a" of a.dat.
    EXPECT_FALSE(sys::renameAt(dir, "a.dat", dir, "b.dat", false));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(d.read("a.dat"), "a");
    EXPECT_EQ(d.read("b.dat"), "b");
    EXPECT_TRUE(sys::renameAt(dir, "a.dat", dir, "b.dat", true));
    EXPECT_FALSE(fs::exists(d / "a.dat"));
    EXPECT_EQ(d.read("b.dat"), "a");

    // A directory never goes over one that holds files, asked to replace or not.
    fs::create_directory(d / "x");
    // x stays empty and y gets a file, because POSIX lets a directory be renamed over an empty
    // one; only the file inside y makes the replacing rename fail as well.
    fs::create_directory(d / "y");
    d.write("y/keep.dat", "keep");
    for (const bool replace : {false, true}) {
        errno = 0;
        EXPECT_FALSE(sys::renameAt(dir, "x", dir, "y", replace)) << replace;
        // POSIX allows either error for a target directory that is not empty, so both are
        // accepted.
        EXPECT_TRUE(errno == EEXIST || errno == ENOTEMPTY) << errno;
    }
    EXPECT_EQ(d.read("y/keep.dat"), "keep");
    const sys::Dir y = sys::openDirectoryAt(dir, "y");
    ASSERT_TRUE(y.valid());
    // Source and target each have their own directory handle, so this move crosses directories.
    // b.dat still holds "a" from the replacing rename above, and y has no b.dat yet, so false is
    // enough.
    EXPECT_TRUE(sys::renameAt(dir, "b.dat", y, "b.dat", false));
    EXPECT_EQ(d.read("y/b.dat"), "a");
}

TEST(ToolsPlatform, AnIdentityNamesOneFileHoweverItIsReached) {
    TempDir d;
    d.write("one.dat", "12345");
    d.write("two.dat", "");
    fs::create_directory(d / "sub");
    const sys::Dir dir = sys::openDirectory(d.path());
    const auto byPath = sys::identityOf(d / "one.dat", false);
    const auto byName = sys::identityAt(dir, "one.dat", false);
    const sys::File opened = sys::openForReading(d / "one.dat");
    // The identities are dereferenced from here on, so an empty one has to stop the test first.
    ASSERT_TRUE(byPath && byName && opened.valid());
    const auto byHandle = sys::identityOf(opened);
    ASSERT_TRUE(byHandle);
    EXPECT_TRUE(byPath->sameFile(*byName));
    EXPECT_TRUE(byPath->sameFile(*byHandle));
    EXPECT_TRUE(byHandle->regular);
    EXPECT_FALSE(byHandle->directory);
    EXPECT_EQ(byHandle->size, 5u);
    // A second file in the same directory must differ, or a sameFile that says yes to everything
    // would pass the checks above.
    EXPECT_FALSE(byPath->sameFile(*sys::identityAt(dir, "two.dat", false)));

    const auto sub = sys::identityAt(dir, "sub", false);
    ASSERT_TRUE(sub);
    EXPECT_TRUE(sub->directory);
    EXPECT_FALSE(sub->regular);
    // A directory's open handle and its name must lead to the same identity, as they do for a
    // file.
    EXPECT_TRUE(sub->sameFile(*sys::identityOf(sys::openDirectoryAt(dir, "sub"))));
    errno = 0;
    EXPECT_FALSE(sys::identityAt(dir, "none.dat", false));
    EXPECT_EQ(errno, ENOENT);

    // A directory opened by name is never reached through a link.
    if (linked(d / "sub", d / "to-sub")) {
        EXPECT_FALSE(sys::openDirectoryAt(dir, "to-sub").valid());
        // The last argument chooses between the link and what it points to: with false to-sub is
        // no directory, with true it is the same file as sub.
        const auto link = sys::identityAt(dir, "to-sub", false);
        ASSERT_TRUE(link);
        EXPECT_FALSE(link->directory);
        EXPECT_TRUE(sys::identityAt(dir, "to-sub", true)->sameFile(*sub));
    }
}

TEST(ToolsPlatform, ADirectoryMadeNowIsFreshAndPrivate) {
    TempDir d;
    const sys::Dir base = sys::openDirectory(d.path());
    ASSERT_TRUE(sys::makeDirectoryAt(base, "made"));
    errno = 0;
    EXPECT_FALSE(sys::makeDirectoryAt(base, "made"));
    EXPECT_EQ(errno, EEXIST);
    const sys::Dir made = sys::openDirectoryAt(base, "made");
    // The handle of the directory just made yields an identity, which must be the one its name in
    // base leads to.
    const auto fresh = sys::freshPrivateDirectory(made);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->sameFile(*sys::identityAt(base, "made", false)));
    // A default-made Dir has no directory behind it, so there is no identity to return.
    EXPECT_FALSE(sys::freshPrivateDirectory(sys::Dir()));
}

TEST(ToolsPlatform, ListableSaysWhyADirectoryCannotBeListed) {
    TempDir d;
    d.write("file.dat", "");
    fs::create_directory(d / "empty");
    const struct {
        const char* path;
        int error;
    } cases[] = {
        {"", 0},
        {"empty", 0},
        {"missing", ENOENT},
        {"missing/below", ENOENT},
        {"file.dat", ENOTDIR},
        {"file.dat/below", ENOENT},
    };
    // Appending the empty path gives the test directory itself, which holds entries, so both a
    // filled and an empty directory are listed. A plain file gives ENOTDIR, but a path below that
    // file counts as missing and gives ENOENT.
    for (const auto& c : cases) EXPECT_EQ(sys::listable(d / c.path), c.error) << c.path;
}

TEST(ToolsPlatform, ACopyHasTheBytesAndTimeOfItsOriginalAndNeverOverwrites) {
    TempDir d;
    // Long enough that a copy ending after one small block would show up in the comparison.
    const std::string bytes(100000, 'x');
    d.write("from.dat", bytes);
    // Thirty hours back, so a copy that merely kept the time of its own making would not match.
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(30);
    fs::last_write_time(d / "from.dat", when);
    std::string problem;
    ASSERT_TRUE(sys::copyFile(d / "from.dat", d / "to.dat", problem)) << problem;
    EXPECT_EQ(d.read("to.dat"), bytes);
    EXPECT_EQ(fs::last_write_time(d / "to.dat"), fs::last_write_time(d / "from.dat"));

    d.write("taken.dat", "mine");
    EXPECT_FALSE(sys::copyFile(d / "from.dat", d / "taken.dat", problem));
    // The message names the file at fault: the target when it is taken, the source when it is
    // missing.
    EXPECT_NE(problem.find("taken.dat"), std::string::npos) << problem;
    EXPECT_EQ(d.read("taken.dat"), "mine");
    EXPECT_FALSE(sys::copyFile(d / "none.dat", d / "new.dat", problem));
    EXPECT_NE(problem.find("none.dat"), std::string::npos) << problem;
    // A source that cannot be opened must not leave an empty target behind.
    EXPECT_FALSE(fs::exists(d / "new.dat"));
}

}  // namespace
}  // namespace rollday::tools
