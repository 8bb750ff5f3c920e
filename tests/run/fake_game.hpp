#pragma once
// A small stand-in for the game writing beside the run: a child process that
// appends numbered lines to one file through one descriptor it keeps open,
// each line in one write under an exclusive lock, as the README asks.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace rollday::test {

class FakeGame {
  public:
    FakeGame(const std::filesystem::path& file, std::string prefix, int lines, int gapMicros) {
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ > 0) return;
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) std::_Exit(2);
        for (int i = 0; i < lines; ++i) {
            const std::string line = prefix + std::to_string(i) + "\r\n";
            ::flock(fd, LOCK_EX);
            const bool whole =
                ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
            ::flock(fd, LOCK_UN);
            if (!whole) std::_Exit(3);
            ::usleep(static_cast<useconds_t>(gapMicros));
        }
        std::_Exit(0);
    }
    FakeGame(const FakeGame&) = delete;
    FakeGame& operator=(const FakeGame&) = delete;
    ~FakeGame() {
        if (pid_ > 0 && !done_) wait();
    }

    bool running() {
        if (done_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) finish(status);
        return !done_;
    }
    // The child's exit status: 0 when every line went in whole.
    int wait() {
        if (!done_) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            finish(status);
        }
        return status_;
    }

  private:
    void finish(int status) {
        done_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 99;
    }

    pid_t pid_ = -1;
    bool done_ = false;
    int status_ = 0;
};

}  // namespace rollday::test
