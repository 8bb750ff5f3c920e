#pragma once
// The built programs run as a sysop runs them from a shell: stdin from
// /dev/null, stdout and stderr kept apart.

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../run/run_fixtures.hpp"
#include "in_process.hpp"

namespace rollday::test {

// `program` (a path, or a name looked up in PATH) with `args` in `cwd`; as
// the nobody account when `nobody` and run by root, so that a permission is
// denied even to root.
inline Outcome runProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd = std::filesystem::current_path(),
                          bool nobody = false) {
    TempDir io;
    const std::string outPath = (io / "out").string(), errPath = (io / "err").string();
    std::string name = std::filesystem::path(program).filename().string();
    std::vector<std::string> copy = args;
    std::vector<char*> argv{name.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) _exit(120);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (nobody && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            _exit(122);
        ::alarm(120);  // a hang fails the test instead of the suite
        ::execvp(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, io.read("out"), io.read("err")};
}

}  // namespace rollday::test
