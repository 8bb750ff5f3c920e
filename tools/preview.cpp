#include "tools/preview.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <vector>

#include "run/error.hpp"
#include "tools/beside.hpp"
#include "tools/diff.hpp"
#include "tools/views.hpp"

namespace rollday::tools {

namespace fs = std::filesystem;

namespace {

// The signals that end a preview early. They are passed on to the run, which
// stops at its next step, so that the copy can still be removed.
constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t gSignal = 0;
volatile std::sig_atomic_t gChild = 0;

extern "C" void onSignal(int sig) {
    gSignal = sig;
    if (gChild > 0) ::kill(-static_cast<pid_t>(gChild), sig);
}

class SignalGuard {
  public:
    SignalGuard() {
        gSignal = 0;
        gChild = 0;
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &sa, &old_[i]);
    }
    ~SignalGuard() {
        gChild = 0;
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            ::sigaction(kSignals[i], &old_[i], nullptr);
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

  private:
    std::array<struct sigaction, kSignals.size()> old_{};
};

// A private temporary directory, removed with everything in it.
class Scratch {
  public:
    Scratch() {
        std::string tmpl = (fs::temp_directory_path() / "gamedir-preview-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary directory in " +
                                     fs::temp_directory_path().string() + ": " +
                                     std::strerror(errno));
        path_ = tmpl;  // mkdtemp makes it 0700
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

bool writeCopy(const fs::path& target, const std::string& bytes, mode_t mode, std::ostream& err) {
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    try {
        if (!out.valid()) throwErrno(errno, target.string());
        writeAll(out.get(), bytes, target.string());
    } catch (const FileError& e) {
        err << "gamedir: cannot write " << target.string() << ": " << errorMeaning(e.number())
            << '\n';
        return false;
    }
    ::fchmod(out.get(), mode);
    return true;
}

// Reads the regular files of `from` once (the targets of symbolic links,
// never the links, so the run cannot write through one into the game
// directory) into `before`, which tonight's changes are told against, and
// `game`, where the run goes. Changes made to `from` meanwhile are not taken
// for the run's. False when a file cannot be read or written, or a signal
// came.
bool copyGame(const fs::path& from, const fs::path& before, const fs::path& game,
              std::ostream& err) {
    for (const fs::path& to : {before, game})
        if (::mkdir(to.c_str(), 0700) != 0) {
            err << "gamedir: cannot make " << to.string() << ": " << std::strerror(errno) << '\n';
            return false;
        }
    for (const std::string& name : regularFiles(from)) {
        if (gSignal != 0) return false;
        const FileBytes f = readReadOnly(from / name);
        if (!f.problem.empty()) {
            err << "gamedir: cannot read " << (from / name).string() << ": " << f.problem << '\n';
            return false;
        }
        struct stat st {};
        const mode_t mode = ::stat((from / name).c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
        // The run then meets the same permissions as in the game directory.
        if (!writeCopy(before / name, f.bytes, 0600, err) ||
            !writeCopy(game / name, f.bytes, mode, err))
            return false;
    }
    return true;
}

struct RunResult {
    bool started = false;
    int status = 0;
};

// Runs `program` in `cwd`, stdin from /dev/null, stdout and stderr into
// files. Its stderr passes for the journal, so that the run marks each
// diagnostic with its priority, as it does for a scheduled night.
RunResult runIn(const fs::path& program, const fs::path& cwd, const fs::path& console,
                const fs::path& diagnostics, std::ostream& err) {
    std::string name = program.filename().string();
    std::vector<char*> argv{name.data(), nullptr};
    const std::string prog = program.string(), dir = cwd.string();
    Fd out(::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    Fd errFd(::open(diagnostics.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    Fd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!out.valid() || !errFd.valid() || !in.valid() || ::fstat(errFd.get(), &st) != 0) {
        err << "gamedir: cannot start " << prog << ": " << std::strerror(errno) << '\n';
        return {};
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (!std::string_view(*e).starts_with("JOURNAL_STREAM=")) env.emplace_back(*e);
    env.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        err << "gamedir: cannot start " << prog << ": " << std::strerror(errno) << '\n';
        return {};
    }
    if (pid == 0) {
        // Its own process group: a Ctrl-C reaches it once, through us.
        ::setpgid(0, 0);
        if (::chdir(dir.c_str()) != 0) _exit(126);
        if (::dup2(in.get(), 0) < 0 || ::dup2(out.get(), 1) < 0 || ::dup2(errFd.get(), 2) < 0)
            _exit(126);
        ::execve(prog.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    ::setpgid(pid, pid);  // as the child does: whichever runs first
    gChild = pid;
    if (gSignal != 0) ::kill(-pid, gSignal);  // came before gChild was set
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            err << "gamedir: lost the run of " << prog << ": " << std::strerror(errno) << '\n';
            gChild = 0;
            return {};
        }
    }
    gChild = 0;
    return {true, status};
}

// The run's diagnostics by priority: "<5>" the usual course of a quiet
// night, every other line a trouble. The prefixes are dropped.
struct Diagnosed {
    std::string troubles;
    std::string notices;
};
Diagnosed sorted(const std::string& text) {
    Diagnosed d;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string_view line(text.data() + at, end - at);
        at = end;
        const bool notice = line.starts_with("<5>");
        if (line.size() >= 3 && line[0] == '<' && line[2] == '>' && line[1] >= '0' &&
            line[1] <= '7')
            line.remove_prefix(3);
        (notice ? d.notices : d.troubles) += line;
    }
    return d;
}

// The captured lines, CR LF as LF, ending with a line end.
void printLines(std::ostream& out, const std::string& text) {
    std::string s;
    s.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) s += text[i];
    out << s;
    if (!s.empty() && s.back() != '\n') out << '\n';
}

}  // namespace

int runPreview(const PreviewRequest& req, std::ostream& out, std::ostream& err) {
    const fs::path dir(req.dir);
    if (auto t = checkGame(dir)) {
        say(err, *t);
        return t->status;
    }
    const fs::path program = fs::absolute(req.rollday.empty() ? rolldayBeside().value_or("rollday")
                                                              : fs::path(req.rollday));
    if (::access(program.c_str(), X_OK) != 0) {
        err << "gamedir: cannot run " << program.string() << ": " << std::strerror(errno);
        if (req.rollday.empty()) err << " (name another with --rollday PATH)";
        err << '\n';
        return status::kUsage;
    }

    SignalGuard signals;
    try {
        Scratch scratch;
        const fs::path before = scratch.path() / "before";
        const fs::path game = scratch.path() / "game";
        if (!copyGame(dir, before, game, err)) {
            if (gSignal != 0) err << "gamedir: interrupted; nothing was run\n";
            return status::kCannot;
        }
        const fs::path console = scratch.path() / "console";
        const fs::path diagnostics = scratch.path() / "diagnostics";
        const RunResult run = runIn(program, game, console, diagnostics, err);
        if (!run.started) return status::kCannot;
        if (WIFEXITED(run.status) && WEXITSTATUS(run.status) >= 126) {
            err << "gamedir: cannot run " << program.string() << " in the copy\n";
            return status::kCannot;
        }

        out << "Console of tonight's run (rollday on a private copy of " << req.dir << "):\n";
        printLines(out, readReadOnly(console).bytes);
        const Diagnosed diag = sorted(readReadOnly(diagnostics).bytes);
        if (!diag.troubles.empty()) {
            out << "\nIts diagnostics:\n";
            printLines(out, diag.troubles);
        }
        if (!diag.notices.empty()) {
            out << "\nIts notices (the usual course of a quiet night):\n";
            printLines(out, diag.notices);
        }
        if (gSignal != 0) {
            out.flush();
            err << "gamedir: interrupted; the copy is removed\n";
            return status::kCannot;
        }

        out << "\nWhat it changes in " << req.dir << ":\n";
        std::ostringstream changes;
        DiffRequest tonight{before.string(), game.string(), false,        !req.full,
                            req.dir,         "tonight",     std::nullopt, ""};
        const int diff = runDiff(tonight, changes, err);
        out << changes.str();
        if (diff == 0) out << "Nothing.\n";
        out.flush();
        if (!out) {
            err << "gamedir: cannot write the output\n";
            return status::kCannot;
        }
        if (WIFSIGNALED(run.status)) {
            err << "gamedir: the run was ended by signal " << WTERMSIG(run.status) << '\n';
            return status::kCannot;
        }
        if (WEXITSTATUS(run.status) != 0) {
            err << "gamedir: the run ended with status " << WEXITSTATUS(run.status) << '\n';
            return status::kCannot;
        }
        return diff > status::kDiffer ? diff : status::kDone;
    } catch (const std::filesystem::filesystem_error& e) {
        const Trouble t = troubleOf(e.path1(), e.code().value());
        say(err, t);
        return t.status;
    } catch (const std::exception& e) {
        err << "gamedir: " << e.what() << '\n';
        return status::kCannot;
    }
}

}  // namespace rollday::tools
