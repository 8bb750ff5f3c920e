// gamedir's needs on Windows (x64, built with MinGW-w64). Windows has no
// directory descriptors to name entries by: a Dir holds its directory open
// (so that it cannot be removed meanwhile) and names entries by its path;
// every step that must not follow a link opens with
// FILE_FLAG_OPEN_REPARSE_POINT, every create is CREATE_NEW, and a rename
// replaces nothing unless asked. There are no owners to hand over and no
// modes: every file gets its directory's access rules.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>
#include <random>

#include "run/journal.hpp"
#include "tools/platform/tools_platform.hpp"

namespace rollday::tools::sys {

namespace fs = std::filesystem;

namespace {

// Grants all three kinds of sharing, so an open here does not stop others from reading, writing,
// renaming or deleting the file, and does not fail merely because someone already has it open for
// writing. With a narrower mode such a file would give ERROR_SHARING_VIOLATION, which errnoFrom
// turns into EACCES.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handleOf(Native n) {
    return reinterpret_cast<HANDLE>(n);
}

// A failed open becomes kNoHandle, the value Dir::close tests for, so it is not mistaken for a
// handle to close.
Native nativeOf(HANDLE h) {
    return h == INVALID_HANDLE_VALUE ? rollday::platform::kNoHandle : reinterpret_cast<Native>(h);
}

// Folds Windows errors into the errno values that callers compare and print with strerror; a code
// not listed comes out as EIO. Some choices steer other code here: makeTemporaryDirectory tries
// again only on EEXIST, move looks closer at EACCES, and listable gives ENOTDIR a meaning of its
// own.
int errnoFrom(DWORD e) {
    switch (e) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_CANT_RESOLVE_FILENAME:
            return ELOOP;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        default:
            return EIO;
    }
}

// Sets errno from the last error; for the returns that fail.
void setErrno() {
    // Has to run straight after the call that failed, because another Windows call in between may
    // overwrite the last error.
    errno = errnoFrom(::GetLastError());
}

bool infoOf(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
    if (::GetFileInformationByHandle(h, &info)) return true;
    setErrno();
    return false;
}

Identity identityFrom(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info) {
    Identity i;
    i.device = info.dwVolumeSerialNumber;
    // The index and the size each come as two 32-bit halves. Widening the high half before the
    // shift keeps its bits: a size with high 1 and low 5 gives 4294967296 + 5 = 4294967301.
    i.id = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    i.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    // A link opened without being followed shows its own attributes: one to a directory counts as
    // a directory, one to a file as neither directory nor regular, because a reparse point is not
    // taken as regular. Pipes and consoles fail the FILE_TYPE_DISK test.
    i.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    i.regular = !i.directory && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                ::GetFileType(h) == FILE_TYPE_DISK;
    return i;
}

// An open of whatever is at `path`, only to look at it.
HANDLE openToLook(const fs::path& path, bool follow) {
    // FILE_READ_ATTRIBUTES asks for no access to the contents. CreateFileW opens a directory only
    // with FILE_FLAG_BACKUP_SEMANTICS; without that flag a directory here would be refused with
    // EACCES.
    HANDLE h = ::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (h == INVALID_HANDLE_VALUE) setErrno();
    return h;
}

std::optional<Identity> identityAtPath(const fs::path& path, bool follow) {
    HANDLE h = openToLook(path, follow);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    std::optional<Identity> i;
    if (infoOf(h, info)) i = identityFrom(h, info);
    // When infoOf fails, errno holds the reason for the empty result, so it is carried over the
    // close to the caller.
    const int e = errno;
    ::CloseHandle(h);
    errno = e;
    return i;
}

// Opens first and checks afterwards through the handle, so the attributes tested belong to the
// very object that the Dir then holds. Failures return an empty Dir with errno set.
Dir openDir(const fs::path& path, bool follow) {
    HANDLE h = ::CreateFileW(
        path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
        nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        setErrno();
        return Dir();
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!infoOf(h, info)) {
        ::CloseHandle(h);
        return Dir();
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (!follow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
        ::CloseHandle(h);
        // Set after the close, so that the reason survives it. Without follow, a link to a file
        // gives ENOTDIR and a link to a directory gives ELOOP, since the latter carries both
        // attributes.
        errno = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ? ENOTDIR : ELOOP;
        return Dir();
    }
    return Dir(nativeOf(h), path);
}

// A new file for writing; CREATE_NEW fails on anything at the name, a link
// included, so nothing is ever created through one.
File createNew(const fs::path& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        setErrno();
        return File();
    }
    return File(nativeOf(h), false);
}

// MOVEFILE_COPY_ALLOWED is not passed, so a move to another volume fails with EXDEV instead of
// turning into a copy that could stop halfway. Without replace, an existing target fails with
// EEXIST.
bool move(const fs::path& from, const fs::path& to, bool replace) {
    if (::MoveFileExW(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0))
        return true;
    // Comes before the two attribute lookups, which may overwrite the last error of the move.
    setErrno();
    // A directory is never replaced: what is there refuses the name.
    if (errno == EACCES && ::GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES &&
        ::GetFileAttributesW(from.c_str()) != INVALID_FILE_ATTRIBUTES)
        errno = EEXIST;
    return false;
}

// Reads errno when called, so it must come before anything else that could change it.
std::string says(const fs::path& path) {
    return path.string() + ": " + std::strerror(errno);
}

}  // namespace

void Dir::close() noexcept {
    if (h_ != rollday::platform::kNoHandle) ::CloseHandle(handleOf(h_));
    // Resetting the handle makes a second close do nothing.
    h_ = rollday::platform::kNoHandle;
}

Dir openDirectory(const fs::path& path) {
    return openDir(path, true);
}

Dir openDirectoryAt(const Dir& base, const std::string& name) {
    // The name is joined to the base's path, and fs::path lets an absolute right side replace the
    // left one, so the name must be a plain entry name. The last component is not followed if it
    // is a link.
    return openDir(base.path() / name, false);
}

bool makeDirectoryAt(const Dir& base, const std::string& name) {
    return makeDirectory(base.path() / name, 0700);
}

std::optional<Identity> identityAt(const Dir& base, const std::string& name, bool follow) {
    return identityAtPath(base.path() / name, follow);
}

// Asks the open handle and not the path, so the answer is about the directory that was opened,
// whatever the path names by now.
std::optional<Identity> identityOf(const Dir& dir) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!dir.valid() || !infoOf(handleOf(dir.native()), info)) return std::nullopt;
    return identityFrom(handleOf(dir.native()), info);
}

std::optional<Identity> identityOf(const File& f) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!f.valid() || !infoOf(handleOf(f.native()), info)) return std::nullopt;
    return identityFrom(handleOf(f.native()), info);
}

std::optional<Identity> identityOf(const fs::path& path, bool follow) {
    return identityAtPath(path, follow);
}

std::optional<Identity> freshPrivateDirectory(const Dir& dir) {
    // Opened without following a link, so a directory is all it can be.
    std::optional<Identity> i = identityOf(dir);
    if (!i || !i->directory) return std::nullopt;
    return i;
}

File createFileAt(const Dir& dir, const std::string& name, unsigned) {
    return createNew(dir.path() / name);
}

File createFile(const fs::path& path, unsigned) {
    return createNew(path);
}

File openForReading(const fs::path& path, bool noFollow) {
    // Backup semantics, so that a directory opens too and is then told
    // apart as no regular file.
    HANDLE h = ::CreateFileW(
        path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        setErrno();
        return File();
    }
    return File(nativeOf(h));
}

long long readSome(const File& f, void* buf, std::size_t n) {
    DWORD got = 0;
    // ReadFile takes a 32-bit count. Without the cap a request for 4294967296 bytes would be cut
    // down to 0 and look like the end of the file. A caller that wants more than 1 GiB has to
    // loop, as with any short read.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    if (::ReadFile(handleOf(f.native()), buf, want, &got, nullptr)) return got;
    // The other end of a pipe having closed is the normal end of its data, so it reads as 0, like
    // the end of a file.
    if (::GetLastError() == ERROR_HANDLE_EOF || ::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    setErrno();
    return -1;
}

long long readSomeAt(const File& f, void* buf, std::size_t n, std::uint64_t offset) {
    // For a handle opened without FILE_FLAG_OVERLAPPED, as here, the structure only carries the
    // start offset and the call still waits for the data. Offset 4294967301 splits into Offset 5
    // and OffsetHigh 1. The read also moves the handle's file position, so a readSome afterwards
    // goes on from there.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    if (::ReadFile(handleOf(f.native()), buf, want, &got, &at)) return got;
    // With an explicit offset, a read at or past the end fails with this error instead of
    // succeeding with 0 bytes; both come out as 0.
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    setErrno();
    return -1;
}

bool syncFile(const File& f) {
    // FlushFileBuffers needs a handle with write access, such as one from createNew; one from
    // openForReading is refused.
    if (::FlushFileBuffers(handleOf(f.native()))) return true;
    setErrno();
    return false;
}

// NTFS makes a rename durable itself.
void syncDirectory(const Dir&) {}

bool renameAt(const Dir& from, const std::string& fromName, const Dir& to,
              const std::string& toName, bool replace) {
    return move(from.path() / fromName, to.path() / toName, replace);
}

bool renamePath(const fs::path& from, const fs::path& to) {
    return move(from, to, true);
}

bool removeAt(const Dir& dir, const std::string& name, bool directory) {
    const fs::path p = dir.path() / name;
    // The caller has to say which kind it is, because Windows has a separate call for each. A
    // directory must be empty, otherwise the result is ENOTEMPTY.
    if (directory ? ::RemoveDirectoryW(p.c_str()) : ::DeleteFileW(p.c_str())) return true;
    setErrno();
    return false;
}

bool removeFile(const fs::path& path) {
    if (::DeleteFileW(path.c_str())) return true;
    setErrno();
    return false;
}

bool makeDirectory(const fs::path& path, unsigned) {
    // A null security descriptor lets the directory inherit its parent's access rules; the mode is
    // not used. An existing name gives EEXIST, on which makeTemporaryDirectory relies.
    if (::CreateDirectoryW(path.c_str(), nullptr)) return true;
    setErrno();
    return false;
}

std::optional<fs::path> makeTemporaryDirectory(const fs::path& parent, const std::string& prefix) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    // The process id is mixed in so that two processes differ even if random_device gave both the
    // same seed.
    std::mt19937 pick(seed() ^ static_cast<unsigned>(::GetCurrentProcessId()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        // sizeof counts the closing NUL, so 63 - 1 = 62 letters can be picked and the NUL never
        // is.
        for (int i = 0; i < 6; ++i) name += kLetters[pick() % (sizeof kLetters - 1)];
        const fs::path p = parent / name;
        if (makeDirectory(p, 0700)) return p;
        // Only a taken name is worth another try; a missing parent or refused access would fail in
        // the same way each time. After 100 taken names errno is still EEXIST for the caller's
        // message.
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

void openToUmask(const fs::path&) {}

unsigned umaskNow() {
    return 0;
}

// There is no mode to read, so the caller's fallback comes back: copyGame passes 0600 and gets
// 0600.
unsigned permissionsOf(const fs::path&, unsigned otherwise) {
    return otherwise;
}

void setPermissions(const File&, unsigned) {}

// Returns 0 when the directory can be listed and an errno value otherwise; errno itself is not the
// channel here.
int listable(const fs::path& path) {
    const DWORD a = ::GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        const int e = errnoFrom(::GetLastError());
        // ENOTDIR is kept for a path that exists and is no directory, so the same code from a
        // failed lookup is told as a missing path.
        return e == ENOTDIR ? ENOENT : e;
    }
    if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
    WIN32_FIND_DATAW entry{};
    const fs::path all = path / L"*";
    HANDLE h =
        ::FindFirstFileExW(all.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        // The root of an empty drive has no "." or ".." entry, so finding nothing there means an
        // empty directory, not a missing one; the attributes above have already shown that it
        // exists.
        return e == ERROR_FILE_NOT_FOUND ? 0 : errnoFrom(e);
    }
    ::FindClose(h);
    return 0;
}

// Windows has no execute bit to test, so whatever exists and is no directory passes. Whether it
// really starts is found out in runIn.
int executable(const fs::path& path) {
    const DWORD a = ::GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return errnoFrom(::GetLastError());
    return (a & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EACCES : 0;
}

bool copyFile(const fs::path& from, const fs::path& to, std::string& problem) {
    // Backup semantics are left out on purpose of the open: a directory as the source then fails
    // here with EACCES. A link is opened as itself, not its target.
    HANDLE h = ::CreateFileW(from.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        setErrno();
        problem = says(from);
        return false;
    }
    // The File holds the handle from here on, so the returns below do not close it by hand; h
    // stays usable while `in` lives.
    File in(nativeOf(h));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!infoOf(h, info)) {
        problem = says(from);
        return false;
    }
    File out = createNew(to);
    if (!out.valid()) {
        problem = says(to);
        return false;
    }
    // The size is the one seen right after the open, so that is how much is asked for even if the
    // original grows meanwhile. The times must be set after the copying, since writing would move
    // the last write time again.
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (!copyBytes(in, 0, out, 0, size)) {
        problem = says(to);
        return false;
    }
    // The times of the original; the access rules are the snapshot directory's.
    if (!::SetFileTime(handleOf(out.native()), &info.ftCreationTime, &info.ftLastAccessTime,
                       &info.ftLastWriteTime)) {
        setErrno();
        problem = says(to);
        return false;
    }
    return true;
}

bool NewOwner::lookAt(const Dir& base) {
    return base.valid();
}

void NewOwner::applyToFile(const File&) const {}

void NewOwner::applyToDirectory(const Dir&) const {}

std::string ownerNameOf(const fs::path&) {
    return {};
}

// "rollday" becomes "rollday.exe"; the suffix is added without looking for one already there.
std::string programFile(std::string_view name) {
    return std::string(name) + ".exe";
}

char pathListSeparator() {
    return ';';
}

// The colon counts as well, because "C:name" has a drive part without any slash.
std::string_view pathSeparators() {
    return "/\\:";
}

std::string shellWord(const std::string& s) {
    // cmd.exe: a path holds no double quote, so quoting it whole is enough.
    if (!s.empty() && s.find_first_of(" \t&|<>^%()!,;=\"") == std::string::npos) return s;
    return "\"" + s + "\"";
}

std::string runInCommand(const std::string& dir, const std::string& command) {
    // Plain cd would not leave the current drive, hence /d, and && keeps the command from running
    // in the wrong directory when cd fails.
    return "cd /d " + shellWord(dir) + " && " + command;
}

// ---- the run of a preview ----------------------------------------------------

namespace {

// Zero means that no stop was asked for; otherwise it holds the signal number matching the event.
// Windows calls the handler on a thread of its own, which is why the preview polls this through
// stopRequested.
volatile std::sig_atomic_t gStop = 0;

// The run shares the console and gets the same event, so it stops at its
// next step; the preview only notes it and removes the copy afterwards.
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            gStop = SIGINT;
            // TRUE marks the event as handled. Otherwise the default handler would end the process
            // before the preview could remove its copy.
            return TRUE;
        case CTRL_BREAK_EVENT:
            gStop = SIGBREAK;
            return TRUE;
        default:
            gStop = SIGTERM;
            return TRUE;
    }
}

}  // namespace

StopGuard::StopGuard() {
    // Cleared before the handler is registered: a stop from an earlier guard is forgotten, and one
    // that arrives right after registering is not wiped out.
    gStop = 0;
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StopGuard::~StopGuard() {
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

int stopRequested() {
    return gStop;
}

RunOutcome runIn(const fs::path& program, const fs::path& cwd, const fs::path& console,
                 const fs::path& diagnostics, std::ostream& err) {
    const rollday::platform::Ended e =
        rollday::platform::runProgram(program, {}, cwd, console, diagnostics);
    if (!e.started) {
        // The message is written here, so a caller that sees started false only has to return.
        err << "gamedir: cannot start " << program.string() << ": " << e.why << '\n';
        return {};
    }
    // Only the exit code is passed on; the signal fields keep their defaults, as no signal is
    // reported here.
    RunOutcome r;
    r.started = true;
    r.exitCode = e.exitCode;
    return r;
}

}  // namespace rollday::tools::sys
