#pragma once
// What gamedir needs of the operating system beyond run/platform/: a
// directory held open and worked in by name, so that a name swapped in the
// base meanwhile cannot redirect a step; the owner and modes of a new game;
// the copies of a snapshot; the run of a preview. posix.cpp serves Linux and
// the other POSIX systems, windows.cpp the Windows API; nothing else in
// tools/ includes a system header. A failure leaves errno set to the POSIX
// number of its cause (Windows' errors mapped to the nearest), so that every
// command words each trouble once.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "run/platform/platform.hpp"

namespace rollday::tools::sys {

using File = rollday::platform::File;
using Native = rollday::platform::Native;

// Which file an entry is: its device and its number there.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t id = 0;
    std::uint64_t size = 0;
    bool directory = false;
    bool regular = false;
    bool sameFile(const Identity& o) const { return device == o.device && id == o.id; }
};

// An open directory, closed when it goes.
class Dir {
  public:
    Dir() = default;
    Dir(Native h, std::filesystem::path path) : h_(h), path_(std::move(path)) {}
    Dir(Dir&& o) noexcept : h_(o.h_), path_(std::move(o.path_)) {
        o.h_ = rollday::platform::kNoHandle;
    }
    Dir& operator=(Dir&& o) noexcept {
        if (this != &o) {
            close();
            h_ = o.h_;
            path_ = std::move(o.path_);
            o.h_ = rollday::platform::kNoHandle;
        }
        return *this;
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    ~Dir() { close(); }
    bool valid() const { return h_ != rollday::platform::kNoHandle; }
    Native native() const { return h_; }
    // Where it was opened: Windows names its entries by this path, under
    // the handle that keeps the directory from being removed meanwhile.
    const std::filesystem::path& path() const { return path_; }
    void reset() noexcept { close(); }

  private:
    void close() noexcept;
    Native h_ = rollday::platform::kNoHandle;
    std::filesystem::path path_;
};

// The directory at `path`, a link to one followed.
Dir openDirectory(const std::filesystem::path& path);
// The directory `name` of `base`, never through a link.
Dir openDirectoryAt(const Dir& base, const std::string& name);
// A new directory `name` in `base`, only this account's (0700 on POSIX);
// false with EEXIST when something is there.
bool makeDirectoryAt(const Dir& base, const std::string& name);
// The identity of `name` in `base`; a link is followed only with `follow`.
std::optional<Identity> identityAt(const Dir& base, const std::string& name, bool follow);
std::optional<Identity> identityOf(const Dir& dir);
std::optional<Identity> identityOf(const File& f);
std::optional<Identity> identityOf(const std::filesystem::path& path, bool follow);
// The identity of `dir` when it is a directory this process made just now:
// its own, and open to nobody else (POSIX: owned by the effective user and
// exactly 0700; Windows: a directory itself, no reparse point).
std::optional<Identity> freshPrivateDirectory(const Dir& dir);

// A new file `name` in `dir` for writing, never through a link, failing
// with EEXIST when anything is there; `mode` is its permissions (POSIX).
File createFileAt(const Dir& dir, const std::string& name, unsigned mode);
// The same at a path, a link in the path followed.
File createFile(const std::filesystem::path& path, unsigned mode);
// Opened for reading without waiting (a FIFO must not hang us) and never
// as a controlling terminal.
File openForReading(const std::filesystem::path& path, bool noFollow = false);
// One read at the file's position, or at `offset`: the bytes read, 0 at the
// end, -1 with errno.
long long readSome(const File& f, void* buf, std::size_t n);
long long readSomeAt(const File& f, void* buf, std::size_t n, std::uint64_t offset);
// Makes what was written durable; false with errno.
bool syncFile(const File& f);
// Makes the entries of `dir` durable (nothing to do on Windows).
void syncDirectory(const Dir& dir);

// Renames `fromName` of `from` to `toName` of `to`, replacing a file there
// only with `replace`; false with errno (EEXIST or ENOTEMPTY when refused
// for what is there).
bool renameAt(const Dir& from, const std::string& fromName, const Dir& to,
              const std::string& toName, bool replace);
// The same by path, replacing a file there (rename(2)).
bool renamePath(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes the file, or the empty directory, `name` of `dir`; false when it cannot.
bool removeAt(const Dir& dir, const std::string& name, bool directory);
bool removeFile(const std::filesystem::path& path);

// A new directory at `path` with `mode` less the umask (POSIX); false with
// errno (EEXIST when something is there).
bool makeDirectory(const std::filesystem::path& path, unsigned mode);
// A new directory `prefix` plus six letters or digits in `parent`, only its
// owner's (mkdtemp); nullopt with errno.
std::optional<std::filesystem::path> makeTemporaryDirectory(const std::filesystem::path& parent,
                                                            const std::string& prefix);
// Gives `dir` the permissions a new directory gets under the umask.
void openToUmask(const std::filesystem::path& dir);
// The process's umask (0 on Windows, where there is none).
unsigned umaskNow();
// The permission bits of `path`, else `otherwise`; gives them to a file.
unsigned permissionsOf(const std::filesystem::path& path, unsigned otherwise);
void setPermissions(const File& f, unsigned mode);
// 0 when `path` is a directory (a link to one too) that this process may
// list, else the errno of the trouble: ENOENT when it or a directory of its
// path is missing, ENOTDIR when it is no directory.
int listable(const std::filesystem::path& path);
// 0 when this process may run `path`, else the errno of why not.
int executable(const std::filesystem::path& path);

// A copy of the file `from` at `to`, which must not exist: a clone where
// the file system shares blocks, with the mode and times of the original.
// False with `problem` ("PATH: why").
bool copyFile(const std::filesystem::path& from, const std::filesystem::path& to,
              std::string& problem);

// Who owns what `gamedir new` makes in a base, and with which modes: the
// base's owner when root makes it there (tools/platform/owner.hpp); on
// Windows everything stays its maker's, as every file is there.
class NewOwner {
  public:
    // false with errno when `base` cannot be looked at.
    bool lookAt(const Dir& base);
    // The owner, then the mode of a game file or of the game directory, on
    // the handle alone; throws std::system_error.
    void applyToFile(const File& f) const;
    void applyToDirectory(const Dir& d) const;

  private:
    bool adopt_ = false;
    std::uint32_t uid_ = 0;
    std::uint32_t gid_ = 0;
    unsigned directoryMode_ = 0;
    unsigned fileMode_ = 0;
};
// The account owning `path`, named as the hint for root names it; empty
// when that is root, or the path cannot be looked at, or on Windows.
std::string ownerNameOf(const std::filesystem::path& path);

// How a command is typed in this system's shell.
// "rollday" as this system names the program's file ("rollday.exe").
std::string programFile(std::string_view name);
// The separator of the entries of PATH.
char pathListSeparator();
// The characters that divide a path, which a plain name holds none of.
std::string_view pathSeparators();
// `s` as one word of the shell, quoted unless it is plain.
std::string shellWord(const std::string& s);
// The line that runs `command` in `dir`.
std::string runInCommand(const std::string& dir, const std::string& command);

// Catches the requests to end (SIGINT, SIGTERM, SIGHUP; a console's
// Ctrl-C, Ctrl-Break and close) while it lives, and passes them on to the
// program runIn is running.
class StopGuard {
  public:
    StopGuard();
    ~StopGuard();
    StopGuard(const StopGuard&) = delete;
    StopGuard& operator=(const StopGuard&) = delete;
};
// Not 0 once a request was caught while a StopGuard lives.
int stopRequested();

struct RunOutcome {
    bool started = false;
    bool signalled = false;  // ended by a signal (POSIX)
    int signal = 0;
    int exitCode = 0;
};
// Runs `program` in `cwd`, stdin from the null device, stdout and stderr
// into the two files (created or emptied). Its stderr passes for the system
// journal (POSIX), so that the run marks each diagnostic with its priority,
// as it does for a scheduled night. Says on `err` why it could not start.
RunOutcome runIn(const std::filesystem::path& program, const std::filesystem::path& cwd,
                 const std::filesystem::path& console, const std::filesystem::path& diagnostics,
                 std::ostream& err);

}  // namespace rollday::tools::sys
