// A game made by root under another account's base is that account's game,
// made through descriptors that no one writing the base can redirect.
#include "tools/platform/owner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <sstream>

#include "run/run_fixtures.hpp"
#include "tools/newgame.hpp"

namespace rollday::tools {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

struct stat statOf(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) throw std::runtime_error("lstat " + p.string());
    return st;
}

int makeGame(const fs::path& dir, std::string* out = nullptr) {
    std::ostringstream o, e;
    const int status = runNew(dir, NewGameOptions{1, localToday()}, o, e);
    if (out != nullptr) *out = o.str() + e.str();
    return status;
}

// Runs `body` in a child as `uid`:`gid` with the supplementary `groups`;
// the child's exit status.
template <class Body>
int runAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, Body body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 ||
            ::setuid(uid) != 0)
            _exit(122);
        _exit(body());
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
        // The account may not reach the build tree (a checkout under a 0700
        // /root): it runs a copy kept here.
        rollday = tmp / "rollday";
        fs::copy_file(ROLLDAY_BIN, rollday);
        fs::permissions(rollday, fs::perms(0755));
    }

    // The copied rollday in `dir` as the account, with no other group, as the
    // timer's service runs it.
    int runRolldayAsAccount(const fs::path& dir) const {
        return runAs(uid, gid, {}, [&] {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (::chdir(dir.c_str()) != 0) return 120;
            ::execl(rollday.c_str(), "rollday", static_cast<char*>(nullptr));
            return 121;
        });
    }

    TempDir tmp;
    fs::path base, rollday;
    uid_t uid = 0;
    gid_t gid = 0;
};

TEST_F(OwnerTest, AGameMadeByRootUnderAnAccountsBaseRunsAsThatAccount) {
    const fs::path game = base / "mygame";
    const mode_t old = ::umask(022);  // as sudo leaves it
    std::string said;
    const int status = makeGame(game, &said);
    ::umask(old);
    ASSERT_EQ(status, 0) << said;
    EXPECT_NE(said.find("(as root it runs as nobody, the game's owner)"), std::string::npos)
        << said;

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
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(base), {}), std::vector<fs::path>{game})
        << "no temporary directory left";

    EXPECT_EQ(runRolldayAsAccount(game), 0);
    ASSERT_TRUE(fs::exists(game / "rollday.lock"));
    EXPECT_EQ(statOf(game / "rollday.lock").st_uid, uid);
    EXPECT_NE(tmp.read("vantoria/mygame/news.dat").find("A New Day Dawns In The Universe!"),
              std::string::npos);
}

TEST_F(OwnerTest, AGameUnderRootsOwnBaseStaysAsMade) {
    const fs::path rootBase = tmp / "srv";
    fs::create_directory(rootBase);
    const mode_t old = ::umask(022);
    const int status = makeGame(rootBase / "mygame");
    ::umask(old);
    ASSERT_EQ(status, 0);
    const struct stat d = statOf(rootBase / "mygame");
    EXPECT_EQ(d.st_uid, 0u);
    EXPECT_EQ(d.st_mode & 07777, 0755u);
    const struct stat f = statOf(rootBase / "mygame" / "player.dat");
    EXPECT_EQ(f.st_uid, 0u);
    EXPECT_EQ(f.st_mode & 07777, 0644u);
}

// A member of the base's group, under umask 007, as the README has it: the
// game keeps the setgid bit and the base's group, so the service (the base's
// group) can write every file.
TEST_F(OwnerTest, AMemberOfASetgidBasesGroupMakesAGameOfThatGroup) {
    const gid_t group = 4000010;
    const fs::path shared = tmp / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), 0, group), 0);
    fs::permissions(shared, fs::perms(02770));
    const int status = runAs(uid, gid, {group}, [&] {
        ::umask(007);
        return makeGame(shared / "mygame");
    });
    ASSERT_EQ(status, 0);
    const struct stat d = statOf(shared / "mygame");
    EXPECT_EQ(d.st_uid, uid);
    EXPECT_EQ(d.st_gid, group);
    EXPECT_EQ(d.st_mode & 07777, 02770u);
    for (const fs::directory_entry& e : fs::directory_iterator(shared / "mygame")) {
        const struct stat f = statOf(e.path());
        EXPECT_EQ(f.st_gid, group) << e.path();
        EXPECT_EQ(f.st_mode & 07777, 0660u) << e.path();
    }
}

// The attack on `gamedir new` run by root: the base's owner swaps the new
// directory for a link to a place of root's, again and again, while root
// makes games: at first sight of it, or once it is handed to the account
// (when root is about to walk it). Root's files stay as they were and
// nothing is written there.
TEST_F(OwnerTest, SwappingTheNewDirectoryForALinkGainsTheBaseOwnerNothing) {
    const fs::path secret = tmp / "secret";
    fs::create_directory(secret);
    fs::permissions(secret, fs::perms(0700));
    // Root's files under the names of the game's, which a walk of the
    // swapped path would reach.
    std::vector<fs::path> secrets;
    for (const GameFile& f : buildGame(NewGameOptions{1, localToday()})) {
        tmp.write("secret/" + f.name, "root's\n");
        fs::permissions(secret / f.name, fs::perms(0600));
        secrets.push_back(secret / f.name);
    }
    std::sort(secrets.begin(), secrets.end());

    pid_t attacker = ::fork();
    if (attacker == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) _exit(122);
        std::set<std::string> seen;
        for (long n = 0;; ++n) {
            DIR* d = ::opendir(base.c_str());
            if (d == nullptr) _exit(123);
            while (const dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name.find(".new.") == std::string::npos) continue;
                const fs::path p = base / name;
                struct stat st {};
                if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
                seen.insert(name);
                const bool waitForHandOver = seen.size() % 2 == 0;
                if (waitForHandOver && st.st_uid != uid) continue;
                // The link takes the directory's place in one step.
                const fs::path away = base / ("away-" + std::to_string(n));
                if (::symlink((n % 4 == 3 ? secrets.front() : secret).c_str(), away.c_str()) != 0)
                    continue;
                if (::renameat2(AT_FDCWD, away.c_str(), AT_FDCWD, p.c_str(), RENAME_EXCHANGE) != 0)
                    ::unlink(away.c_str());
            }
            ::closedir(d);
        }
    }

    int made = 0;
    for (int i = 0; i < 30; ++i) {
        std::string said;
        if (makeGame(base / ("game" + std::to_string(i)), &said) == 0) {
            ++made;
            const struct stat d = statOf(base / ("game" + std::to_string(i)));
            EXPECT_TRUE(S_ISDIR(d.st_mode)) << i;
            EXPECT_EQ(d.st_uid, uid) << i;
        } else {
            EXPECT_TRUE(said.starts_with("gamedir: ")) << said;
        }
    }
    ::kill(attacker, SIGKILL);
    ::waitpid(attacker, nullptr, 0);

    const struct stat s = statOf(secret);
    EXPECT_EQ(s.st_uid, 0u);
    EXPECT_EQ(s.st_mode & 07777, 0700u);
    std::vector<fs::path> left(fs::directory_iterator(secret), {});
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, secrets) << "no game file was written into root's directory";
    for (const fs::path& p : secrets) {
        const struct stat f = statOf(p);
        EXPECT_EQ(f.st_uid, 0u) << p;
        EXPECT_EQ(f.st_gid, 0u) << p;
        EXPECT_EQ(f.st_mode & 07777, 0600u) << p;
        EXPECT_EQ(tmp.read(p.lexically_relative(tmp.path()).string()), "root's\n") << p;
    }
    int swapped = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(base))
        swapped += e.path().filename().string().starts_with("away-") && e.is_directory();
    RecordProperty("games_made", made);
    RecordProperty("directories_swapped", swapped);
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

// Who gets a new game, by the base and the process: only root adopts, and
// only a base that is not root's; a setgid base passes its bit on.
TEST(Owner, OwnershipByTheBaseAndTheProcess) {
    struct Case {
        uid_t euid, baseUid;
        gid_t baseGid;
        mode_t baseMode, umask;
        bool adopt;
        mode_t dirMode, fileMode;
    };
    const Case cases[] = {
        {0, 999, 999, 02775, 022, true, 02770, 0660},
        {0, 0, 999, 0775, 022, true, 02770, 0660},
        {0, 0, 0, 0755, 022, false, 0755, 0644},
        {0, 0, 0, 02755, 027, false, 02750, 0640},
        {1000, 999, 999, 02775, 007, false, 02770, 0660},
        {1000, 1000, 1000, 0755, 022, false, 0755, 0644},
    };
    for (const Case& c : cases) {
        struct stat base {};
        base.st_uid = c.baseUid;
        base.st_gid = c.baseGid;
        base.st_mode = S_IFDIR | c.baseMode;
        const Ownership o = ownershipFor(base, c.euid, c.umask);
        EXPECT_EQ(o.adopt, c.adopt) << c.euid << " " << c.baseUid;
        if (c.adopt) {
            EXPECT_EQ(o.uid, c.baseUid);
            EXPECT_EQ(o.gid, c.baseGid);
        }
        EXPECT_EQ(o.directoryMode, c.dirMode) << std::oct << c.baseMode << " " << c.umask;
        EXPECT_EQ(o.fileMode, c.fileMode) << std::oct << c.baseMode << " " << c.umask;
    }
}

}  // namespace
}  // namespace rollday::tools
