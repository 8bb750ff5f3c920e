// gamedir's needs on Linux and the other POSIX systems: directory
// descriptors and the *at calls, owners and modes, fork and exec.

#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>
#include <system_error>
#include <vector>

#include "run/journal.hpp"
#include "tools/platform/owner.hpp"
#include "tools/platform/tools_platform.hpp"

// POSIX leaves the declaration of environ to the program; runIn builds the child's environment
// from it.
extern char** environ;

namespace rollday::tools::sys {

namespace fs = std::filesystem;

namespace {

int fdOf(const Dir& d) {
    return static_cast<int>(d.native());
}

int fdOf(const File& f) {
    return static_cast<int>(f.native());
}

Identity identityFrom(const struct stat& st) {
    Identity i;
    i.device = static_cast<std::uint64_t>(st.st_dev);
    i.id = static_cast<std::uint64_t>(st.st_ino);
    i.size = static_cast<std::uint64_t>(st.st_size);
    i.directory = S_ISDIR(st.st_mode);
    i.regular = S_ISREG(st.st_mode);
    return i;
}

// `st` must stay a reference: callers fill it in the call that forms `result`, and the order in
// which arguments are evaluated is not fixed, so a copy could be taken before it is filled.
std::optional<Identity> identityIf(int result, const struct stat& st) {
    if (result != 0) return std::nullopt;
    return identityFrom(st);
}

}  // namespace

// The handle is cleared after closing, so reset() followed by the destructor does not close a
// descriptor number that has since been given to another file.
void Dir::close() noexcept {
    if (h_ != rollday::platform::kNoHandle) ::close(static_cast<int>(h_));
    h_ = rollday::platform::kNoHandle;
}

Dir openDirectory(const fs::path& path) {
    return Dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), path);
}

Dir openDirectoryAt(const Dir& base, const std::string& name) {
    return Dir(::openat(fdOf(base), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
               base.path() / name);
}

bool makeDirectoryAt(const Dir& base, const std::string& name) {
    return ::mkdirat(fdOf(base), name.c_str(), 0700) == 0;
}

std::optional<Identity> identityAt(const Dir& base, const std::string& name, bool follow) {
    struct stat st {};
    return identityIf(::fstatat(fdOf(base), name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW),
                      st);
}

std::optional<Identity> identityOf(const Dir& dir) {
    struct stat st {};
    return identityIf(::fstat(fdOf(dir), &st), st);
}

std::optional<Identity> identityOf(const File& f) {
    struct stat st {};
    return identityIf(::fstat(fdOf(f), &st), st);
}

std::optional<Identity> identityOf(const fs::path& path, bool follow) {
    struct stat st {};
    return identityIf(follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st), st);
}

std::optional<Identity> freshPrivateDirectory(const Dir& dir) {
    // No other account can make a 0700 directory of this one's in the base
    // (a setgid base adds its bit).
    struct stat st {};
    if (!dir.valid() || ::fstat(fdOf(dir), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid() || (st.st_mode & 0777) != 0700)
        return std::nullopt;
    return identityFrom(st);
}

// The umask still cuts `mode` here; setPermissions and NewOwner::applyToFile go through fchmod,
// which ignores the umask.
File createFileAt(const Dir& dir, const std::string& name, unsigned mode) {
    return File(::openat(fdOf(dir), name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         static_cast<mode_t>(mode)));
}

File createFile(const fs::path& path, unsigned mode) {
    return File(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
}

File openForReading(const fs::path& path, bool noFollow) {
    return File(::open(path.c_str(),
                       O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (noFollow ? O_NOFOLLOW : 0)));
}

long long readSome(const File& f, void* buf, std::size_t n) {
    return ::read(fdOf(f), buf, n);
}

long long readSomeAt(const File& f, void* buf, std::size_t n, std::uint64_t offset) {
    return ::pread(fdOf(f), buf, n, static_cast<off_t>(offset));
}

bool syncFile(const File& f) {
    return ::fsync(fdOf(f)) == 0;
}

void syncDirectory(const Dir& dir) {
    ::fsync(fdOf(dir));
}

bool renameAt(const Dir& from, const std::string& fromName, const Dir& to,
              const std::string& toName, bool replace) {
    if (replace) return ::renameat(fdOf(from), fromName.c_str(), fdOf(to), toName.c_str()) == 0;
    // RENAME_NOREPLACE makes the check and the rename one step in the kernel. Testing for the name
    // first and then renaming would leave a gap in which a file could appear and be overwritten.
    return ::renameat2(fdOf(from), fromName.c_str(), fdOf(to), toName.c_str(), RENAME_NOREPLACE) ==
           0;
}

bool renamePath(const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool removeAt(const Dir& dir, const std::string& name, bool directory) {
    return ::unlinkat(fdOf(dir), name.c_str(), directory ? AT_REMOVEDIR : 0) == 0;
}

bool removeFile(const fs::path& path) {
    return ::unlink(path.c_str()) == 0;
}

bool makeDirectory(const fs::path& path, unsigned mode) {
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

// mkdtemp writes the chosen letters over the six X in place, so the template has to be a writable
// string, and the path is built from it only after the call.
std::optional<fs::path> makeTemporaryDirectory(const fs::path& parent, const std::string& prefix) {
    std::string tmpl = (parent / (prefix + "XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) return std::nullopt;
    return fs::path(tmpl);
}

// The umask can only be read by setting it, so it is 0 between the two calls. It belongs to the
// whole process: no other thread should be creating files meanwhile.
unsigned umaskNow() {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

// chmod takes its mode literally, unlike mkdir, so the umask is applied by hand: 022 gives 0755.
void openToUmask(const fs::path& dir) {
    ::chmod(dir.c_str(), 0777 & ~static_cast<mode_t>(umaskNow()));
}

unsigned permissionsOf(const fs::path& path, unsigned otherwise) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : otherwise;
}

void setPermissions(const File& f, unsigned mode) {
    ::fchmod(fdOf(f), static_cast<mode_t>(mode));
}

int listable(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int e = errno;
        // A file where a directory of the path should be: the path names none.
        return e == ENOTDIR ? ENOENT : e;
    }
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    // Opening the directory lets the kernel judge the right to list it, including access lists and
    // root's privileges, which the mode bits in `st` would not tell.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

// access judges by the real user and group, not the effective ones, and X_OK also succeeds on a
// directory that may be searched.
int executable(const fs::path& path) {
    return ::access(path.c_str(), X_OK) == 0 ? 0 : errno;
}

// Fills `to` first and gives it the mode and times afterwards. It starts as 0600, so other
// accounts cannot open it while the copy is under way. A failure after it was created leaves it in
// place, for the caller to remove.
bool copyFile(const fs::path& from, const fs::path& to, std::string& problem) {
    File in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!in.valid() || ::fstat(fdOf(in), &st) != 0) {
        problem = from.string() + ": " + std::strerror(errno);
        return false;
    }
    File out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) {
        problem = to.string() + ": " + std::strerror(errno);
        return false;
    }
    // FICLONE fails where the file system cannot share blocks or the two files lie on different
    // ones; the bytes are then copied, with the size fstat gave.
    if (::ioctl(fdOf(out), FICLONE, fdOf(in)) != 0 &&
        !copyBytes(in, 0, out, 0, static_cast<std::uint64_t>(st.st_size))) {
        problem = to.string() + ": " + std::strerror(errno);
        return false;
    }
    // The times come after the contents, because writing would move the modification time again.
    // The mask 0777 leaves set-id and sticky bits behind.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::fchmod(fdOf(out), st.st_mode & 0777) != 0 || ::futimens(fdOf(out), times) != 0) {
        problem = to.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Has to succeed before applyToFile or applyToDirectory is called: the modes start as 0, and
// applying those would take every permission away.
bool NewOwner::lookAt(const Dir& base) {
    struct stat st {};
    if (!base.valid() || ::fstat(fdOf(base), &st) != 0) return false;
    const Ownership o = ownershipFor(st, ::geteuid(), static_cast<mode_t>(umaskNow()));
    adopt_ = o.adopt;
    uid_ = o.uid;
    gid_ = o.gid;
    directoryMode_ = o.directoryMode;
    fileMode_ = o.fileMode;
    return true;
}

namespace {

// The mode fields stay 0 here; applyOwnership does not read them, as it gets the mode as an
// argument of its own.
Ownership ownershipOf(bool adopt, std::uint32_t uid, std::uint32_t gid) {
    Ownership o;
    o.adopt = adopt;
    o.uid = static_cast<uid_t>(uid);
    o.gid = static_cast<gid_t>(gid);
    return o;
}

}  // namespace

void NewOwner::applyToFile(const File& f) const {
    applyOwnership(fdOf(f), ownershipOf(adopt_, uid_, gid_), static_cast<mode_t>(fileMode_));
}

void NewOwner::applyToDirectory(const Dir& d) const {
    applyOwnership(fdOf(d), ownershipOf(adopt_, uid_, gid_), static_cast<mode_t>(directoryMode_));
}

// An owner without an entry in the account database is given as its number, such as "1001".
std::string ownerNameOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_uid == 0) return {};
    const struct passwd* pw = ::getpwuid(st.st_uid);
    return pw != nullptr ? pw->pw_name : std::to_string(st.st_uid);
}

std::string programFile(std::string_view name) {
    return std::string(name);
}

char pathListSeparator() {
    return ':';
}

std::string_view pathSeparators() {
    return "/";
}

std::string shellWord(const std::string& s) {
    // The empty string needs quotes too, or the word would vanish from the command line.
    if (!s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789_./-+:=@%") == std::string::npos)
        return s;
    std::string q = "'";
    // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
    // quote added and the quoting reopened: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// With && the command does not run when cd fails. `command` goes in as it is, so its words must
// already be quoted.
std::string runInCommand(const std::string& dir, const std::string& command) {
    return "cd " + shellWord(dir) + " && " + command;
}

// ---- the run of a preview ----------------------------------------------------

namespace {

// The signals that end a preview early. They are passed on to the run, which
// stops at its next step, so that the copy can still be removed.
constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};

// Shared between the signal handler and the normal flow, hence volatile sig_atomic_t. gSignal
// keeps the last signal caught; gChild is the process to pass it to, 0 when there is none.
volatile std::sig_atomic_t gSignal = 0;
volatile std::sig_atomic_t gChild = 0;

extern "C" void onSignal(int sig) {
    gSignal = sig;
    // The negative number addresses the child's whole process group. The test matters, because
    // kill with 0 would signal gamedir's own group.
    if (gChild > 0) ::kill(-static_cast<pid_t>(gChild), sig);
}

// There is one set of saved actions, so only one StopGuard may live at a time: a second would save
// onSignal as the action to restore.
std::array<struct sigaction, kSignals.size()> gOld{};

}  // namespace

// Both variables are cleared before the handlers go in, or a signal caught early would be
// forgotten. SA_RESTART is not set, so a signal can interrupt waitpid in runIn, which then waits
// again.
StopGuard::StopGuard() {
    gSignal = 0;
    gChild = 0;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &sa, &gOld[i]);
}

// gSignal is left as it is, so stopRequested still answers after the guard has gone, until the
// next one is made.
StopGuard::~StopGuard() {
    gChild = 0;
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &gOld[i], nullptr);
}

int stopRequested() {
    return gSignal;
}

// Prepares files, arguments and environment before the fork, so that the child makes only plain
// system calls up to the exec. `console` and `diagnostics` are opened from the caller's directory,
// but a relative `program` is looked up after the chdir, from `cwd`.
RunOutcome runIn(const fs::path& program, const fs::path& cwd, const fs::path& console,
                 const fs::path& diagnostics, std::ostream& err) {
    std::string name = program.filename().string();
    std::vector<char*> argv{name.data(), nullptr};
    const std::string prog = program.string(), dir = cwd.string();
    File out(::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    File errFd(::open(diagnostics.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    File in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!out.valid() || !errFd.valid() || !in.valid() || ::fstat(fdOf(errFd), &st) != 0) {
        err << "gamedir: cannot start " << prog << ": " << std::strerror(errno) << '\n';
        return {};
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (!std::string_view(*e).starts_with("JOURNAL_STREAM=")) env.emplace_back(*e);
    // A program takes its stderr for the journal when this device and inode match those of its
    // descriptor 2; device 2049 and inode 77 give "2049:77". An inherited value was dropped above,
    // as it would describe another stream.
    env.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    std::vector<char*> envp;
    // Pointers are taken only once `env` is complete, since a growing vector moves its strings.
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
        // A failure in the child shows to the caller as a started run with exit code 126, or 127
        // when the exec failed. _exit keeps the child from flushing the parent's copied buffers or
        // running its exit handlers.
        if (::chdir(dir.c_str()) != 0) _exit(126);
        if (::dup2(fdOf(in), 0) < 0 || ::dup2(fdOf(out), 1) < 0 || ::dup2(fdOf(errFd), 2) < 0)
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
    // Once the child has been waited for, its number may go to another process, so the handler
    // must no longer use it.
    gChild = 0;
    RunOutcome r;
    r.started = true;
    r.signalled = WIFSIGNALED(status);
    r.signal = r.signalled ? WTERMSIG(status) : 0;
    // A run ended by a signal also has exitCode 0, so `signalled` must be checked before 0 is read
    // as success.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    return r;
}

}  // namespace rollday::tools::sys
