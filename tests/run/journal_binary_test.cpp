// The built program marks its diagnostics for the journal only when stderr is it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "run/run_fixtures.hpp"

namespace rollday {
namespace {

// stderr of a run in `d` whose lock is held, with JOURNAL_STREAM naming
// stderr's file (`matching`) or another file.
std::string lockedRunStderr(const test::TempDir& d, bool matching) {
    int lock = ::open((d / "rollday.lock").c_str(), O_RDWR | O_CREAT, 0666);
    ::flock(lock, LOCK_EX);
    int err = ::open((d / ".stderr").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    struct stat st {};
    ::fstat(matching ? err : lock, &st);
    const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("JOURNAL_STREAM", stream.c_str(), 1);
        if (::chdir(d.path().c_str()) != 0) _exit(120);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err, 2);
        ::execl(ROLLDAY_BIN, "rollday", static_cast<char*>(nullptr));
        _exit(121);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(err);
    ::close(lock);
    return d.read(".stderr");
}

TEST(RollDayBinary, DiagnosticsCarryTheirPriorityOnlyInTheJournal) {
    test::TempDir d;
    const std::string journal = lockedRunStderr(d, true);
    EXPECT_TRUE(journal.starts_with("<4>rollday: ")) << journal;
    const std::string file = lockedRunStderr(d, false);
    EXPECT_TRUE(file.starts_with("rollday: ")) << file;
}

}  // namespace
}  // namespace rollday
