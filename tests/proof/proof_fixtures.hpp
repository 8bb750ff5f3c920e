#pragma once
// The built programs run as a sysop or a scheduler runs them, and the files
// they leave read back whole.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run/gamedir.hpp"

namespace rollday::proof {

namespace fs = std::filesystem;

struct Ran {
    int status = -1;        // exit status, or -1 when killed by a signal
    int signal = 0;         // the signal that ended it
    bool timedOut = false;  // killed after the time allowed
    std::string out;
    std::string err;
};

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A program found on PATH, or "".
inline std::string onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string d; std::getline(dirs, d, ':');)
        if (!d.empty() && ::access((fs::path(d) / name).c_str(), X_OK) == 0)
            return (fs::path(d) / name).string();
    return "";
}

// Runs argv in `cwd` with stdin from /dev/null (no terminal), stdout and
// stderr kept; `env` entries (NAME=value) are added. Killed after `seconds`.
inline Ran runProgram(const std::vector<std::string>& args, const fs::path& cwd,
                      const std::vector<std::string>& env = {}, int seconds = 60) {
    char outName[] = "/tmp/proof-out-XXXXXX";
    char errName[] = "/tmp/proof-err-XXXXXX";
    const int out = ::mkstemp(outName), err = ::mkstemp(errName);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        if (::chdir(cwd.c_str()) != 0) _exit(120);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        _exit(121);
    }
    Ran r;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            r.timedOut = true;
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    ::close(out);
    ::close(err);
    r.out = slurp(outName);
    r.err = slurp(errName);
    ::unlink(outName);
    ::unlink(errName);
    return r;
}

// A file of a game directory, found without regard to case; nullopt when
// there is none.
inline std::optional<std::string> gameFile(const fs::path& dir, std::string_view name) {
    const std::string found = GameDir(dir).find(name);
    if (found.empty()) return std::nullopt;
    return slurp(dir / found);
}

// Every regular file of a game directory with its bytes, but the lock.
inline std::vector<std::pair<std::string, std::string>> gameFiles(const fs::path& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename() != "rollday.lock")
            files.emplace_back(e.path().filename().string(), slurp(e.path()));
    std::sort(files.begin(), files.end());
    return files;
}

// The undo journal takes a night back whole when it ends early; the
// assertions that rely on it are active once it is part of the tree.
#if __has_include("run/journal.hpp")
inline constexpr bool kNightsAreUndone = true;
#else
inline constexpr bool kNightsAreUndone = false;
#endif

// Every file but the lock as it was: the night left no trace.
inline std::string differences(const std::vector<std::pair<std::string, std::string>>& before,
                               const std::vector<std::pair<std::string, std::string>>& after) {
    std::string d;
    std::map<std::string, std::string> a(after.begin(), after.end());
    for (const auto& [name, bytes] : before) {
        if (!a.count(name))
            d += name + " is gone\n";
        else if (a[name] != bytes)
            d += name + " differs\n";
        a.erase(name);
    }
    for (const auto& [name, bytes] : a) d += name + " is new\n";
    return d;
}

// A fresh game made by the built gamedir.
inline void newGame(const fs::path& dir, int seed, const std::string& date) {
    Ran r = runProgram(
        {GAMEDIR_BIN, "new", dir.string(), "--seed", std::to_string(seed), "--date", date},
        dir.parent_path());
    if (r.status != 0) throw std::runtime_error("gamedir new failed: " + r.err);
}

// The sanitizer runtime must come first among the libraries; faketime
// preloads its own ahead of it, which ASan accepts only when told.
inline std::string asanOptionsForPreload() {
    const char* have = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (have && *have ? std::string(have) + ":" : "") +
           "verify_asan_link_order=0";
}

}  // namespace rollday::proof
