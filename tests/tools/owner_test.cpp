// A game made by root under another account's base is that account's game.
#include "tools/owner.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run/gamedir.hpp"
#include "run/run_fixtures.hpp"
#include "tools/newgame.hpp"

namespace rollday::tools {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

void buildGameIn(const fs::path& dir) {
    fs::create_directory(dir);
    GameDir game(dir);
    for (const GameFile& f : buildGame(NewGameOptions{1, localToday()})) {
        game.replace(f.name, f.content);
        fs::permissions(dir / f.name, fs::perms(0644));
    }
    // As sudo's umask 022 leaves them, whatever the umask of the test.
    fs::permissions(dir, fs::perms(0755));
}

struct stat statOf(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) throw std::runtime_error("lstat " + p.string());
    return st;
}

// Runs the built rollday in `dir` as `uid`:`gid`, with no other group, as
// the timer's service does.
int runRolldayAs(const fs::path& dir, uid_t uid, gid_t gid) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) _exit(122);
        if (::chdir(dir.c_str()) != 0) _exit(120);
        ::execl(ROLLDAY_BIN, "rollday", static_cast<char*>(nullptr));
        _exit(121);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class OwnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: the ownership change is root's only";
        const passwd* pw = ::getpwnam("nobody");
        if (pw == nullptr) GTEST_SKIP() << "no account 'nobody' to own the base";
        uid = pw->pw_uid;
        gid = pw->pw_gid;
        // mkdtemp's 0700 would keep the account out of everything below.
        fs::permissions(tmp.path(), fs::perms(0711));
        base = tmp / "vantoria";
        fs::create_directory(base);
        ASSERT_EQ(::chown(base.c_str(), uid, gid), 0);
        fs::permissions(base, fs::perms(02775));
    }

    TempDir tmp;
    fs::path base;
    uid_t uid = 0;
    gid_t gid = 0;
};

TEST_F(OwnerTest, AGameMadeByRootUnderAnAccountsBaseRunsAsThatAccount) {
    const fs::path game = base / "mygame";
    buildGameIn(game);
    // As made, the game is root's: the account's run cannot take its lock.
    EXPECT_EQ(runRolldayAs(game, uid, gid), 0);
    EXPECT_FALSE(fs::exists(game / "rollday.lock"));

    adoptParentOwner(game, base);

    const struct stat d = statOf(game);
    EXPECT_EQ(d.st_uid, uid);
    EXPECT_EQ(d.st_gid, gid);
    EXPECT_EQ(d.st_mode & 07777, 02770u);
    int files = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(game)) {
        const struct stat f = statOf(e.path());
        EXPECT_EQ(f.st_uid, uid) << e.path();
        EXPECT_EQ(f.st_gid, gid) << e.path();
        EXPECT_EQ(f.st_mode & 07777, 0660u) << e.path();
        ++files;
    }
    EXPECT_GT(files, 10);

    EXPECT_EQ(runRolldayAs(game, uid, gid), 0);
    ASSERT_TRUE(fs::exists(game / "rollday.lock"));
    EXPECT_EQ(statOf(game / "rollday.lock").st_uid, uid);
    ASSERT_TRUE(fs::exists(game / "news.dat"));
    EXPECT_NE(tmp.read("vantoria/mygame/news.dat").find("A New Day Dawns In The Universe!"),
              std::string::npos);
}

TEST_F(OwnerTest, AGameUnderRootsOwnBaseStaysAsMade) {
    const fs::path rootBase = tmp / "srv";
    fs::create_directory(rootBase);
    const fs::path game = rootBase / "mygame";
    buildGameIn(game);
    const struct stat before = statOf(game / "player.dat");

    adoptParentOwner(game, rootBase);

    const struct stat after = statOf(game / "player.dat");
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_mode, before.st_mode);
}

TEST(Owner, TheBaseOfAGameDirectory) {
    const std::pair<const char*, const char*> cases[] = {
        {"/var/lib/vantoria/mygame", "/var/lib/vantoria"},
        {"/var/lib/vantoria/mygame/", "/var/lib/vantoria"},
        {"/var/lib/vantoria/mygame//", "/var/lib/vantoria"},
        {"games/mygame", "games"},
        {"mygame", "."},
        {"mygame/", "."},
        {"/mygame", "/"},
    };
    for (const auto& [dir, base] : cases) EXPECT_EQ(baseOf(dir), fs::path(base)) << dir;
}

}  // namespace
}  // namespace rollday::tools
