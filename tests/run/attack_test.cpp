// Scripted attacks by a writer of the game directory on a night run as
// root. They need root to set up the two accounts, so they skip otherwise;
// CI runs the suite as root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "phases/housekeeping/housekeeping.hpp"
#include "run_fixtures.hpp"

namespace rollday {
namespace {

using test::crlf;
using test::TempDir;
using test::TestRun;

constexpr uid_t kAttacker = 65534;  // nobody

// Runs `plant` over and over as the attacker until the returned pid is
// killed.
template <class F>
pid_t attacker(F plant) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::setgid(kAttacker) != 0 || ::setuid(kAttacker) != 0) std::_Exit(2);
    for (unsigned i = 0;; ++i) plant(i);
}

void stop(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// The attacker plants oldnews.dat as a set-id file of its own, or as a link
// to a set-id file of root's, while root rolls the news over and over: no
// file the run makes is set-id or executable, and the link's target keeps
// its bytes and mode. The same attacker points news.dat at a file only
// root may read: its text never reaches oldnews.dat.
TEST(Attack, SetIdPlantsAndLinksGainNothingFromARootNight) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    TempDir outside;
    outside.write("setid-tool", "binary");
    ASSERT_EQ(::chmod((outside / "setid-tool").c_str(), 04755), 0);
    outside.write("secret", "root's secret\r\n");
    ASSERT_EQ(::chmod((outside / "secret").c_str(), 0600), 0);
    ASSERT_EQ(::chmod(outside.path().c_str(), 0755), 0);

    TestRun t;
    ASSERT_EQ(::chown(t.tmp.path().c_str(), kAttacker, kAttacker), 0);
    ASSERT_EQ(::chmod(t.tmp.path().c_str(), 0755), 0);
    const std::string oldnews = (t.tmp / "oldnews.dat").string();
    const std::string news = (t.tmp / "news.dat").string();
    const std::string tool = (outside / "setid-tool").string();
    const std::string secret = (outside / "secret").string();

    const pid_t pid = attacker([&](unsigned i) {
        ::unlink(oldnews.c_str());
        if (i % 2 == 0) {
            const int fd = ::open(oldnews.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd >= 0) {
                ::fchmod(fd, 04755);
                ::close(fd);
            }
        } else {
            ::symlink(tool.c_str(), oldnews.c_str());
        }
        if (i % 8 == 0) {
            ::unlink(news.c_str());
            ::symlink(secret.c_str(), news.c_str());
        } else if (i % 8 == 4) {
            ::unlink(news.c_str());
            const int fd = ::open(news.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd >= 0) ::close(fd);
        }
        ::usleep(100);
    });

    int nights = 0;
    int refused = 0;
    int rolled = 0;
    for (; nights < 300; ++nights) {
        t.tmp.write("newsdate.dat", crlf({"3"}));
        try {
            newsRollover(t.ctx);
        } catch (const FileError& e) {
            // A planted link refused (75), or a file gone under the run (53).
            if (e.number() != 75 && e.number() != 53) {
                ADD_FAILURE() << "error " << e.number();
            }
            ++refused;
        }
        struct stat st {};
        if (::lstat(oldnews.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0) {
            ++rolled;
            EXPECT_EQ(st.st_mode & 07111, 0U) << std::oct << st.st_mode;
            EXPECT_EQ(t.tmp.read("oldnews.dat").find("secret"), std::string::npos);
        }
    }
    stop(pid);
    EXPECT_GT(rolled, 0) << "the attack never met a rollover";

    struct stat st {};
    ASSERT_EQ(::stat(tool.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04755U);
    EXPECT_EQ(outside.read("setid-tool"), "binary");
    for (const auto& e : std::filesystem::directory_iterator(t.tmp.path())) {
        struct stat f {};
        ASSERT_EQ(::lstat(e.path().c_str(), &f), 0);
        if (f.st_uid == 0 && S_ISREG(f.st_mode)) {
            EXPECT_EQ(f.st_mode & 07111, 0U) << e.path().filename();
        }
    }
    RecordProperty("nights", nights);
    RecordProperty("refused", refused);
    RecordProperty("rolled", rolled);
}

}  // namespace
}  // namespace rollday
