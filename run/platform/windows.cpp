// The platform layer on Windows (x64, built with MinGW-w64).

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "run/error.hpp"
#include "run/names.hpp"
#include "run/platform/platform.hpp"

namespace rollday::platform {

namespace {

HANDLE handleOf(const File& f) {
    return reinterpret_cast<HANDLE>(f.native());
}

Native nativeOf(HANDLE h) {
    return reinterpret_cast<Native>(h);
}

// Folds Win32 codes into the run's own, several to one: a file locked by another process and a
// write-protected disk both come back as kPermissionDenied. A code without a case becomes
// kDeviceIo, so a caller that needs to tell one apart has to test GetLastError() before it gets
// here, as open() does for ERROR_FILE_EXISTS.
int errorFromWindows(DWORD e) {
    switch (e) {
        case ERROR_FILE_NOT_FOUND:
            return err::kFileNotFound;
        case ERROR_PATH_NOT_FOUND:
            return err::kPathNotFound;
        case ERROR_TOO_MANY_OPEN_FILES:
            return err::kTooManyFiles;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return err::kPermissionDenied;
        case ERROR_INVALID_HANDLE:
            return err::kNotOpen;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return err::kOutOfMemory;
        case ERROR_NOT_READY:
            return err::kDiskNotReady;
        case ERROR_CRC:
        case ERROR_SECTOR_NOT_FOUND:
            return err::kMediaError;
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_FULL:
            return err::kDiskFull;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_INVALID_PARAMETER:
            return err::kBadFileName;
        case ERROR_DIRECTORY:
        case ERROR_CANT_RESOLVE_FILENAME:
            return err::kPathAccess;
        default:
            return err::kDeviceIo;
    }
}

// Reads the thread's last error, so it has to be called straight after the failing call: any API
// call in between, even a CloseHandle in clean-up, may overwrite the code.
[[noreturn]] void throwLast(const std::string& name) {
    throw FileError(errorFromWindows(::GetLastError()), name);
}

std::string narrow(const wchar_t* w) {
    // With a length of -1 the count includes the terminating null: L"Ab" gives n = 3 and a string
    // of 2. An empty name gives 1 and a failed conversion 0, and both return an empty string,
    // which the directory loops skip.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string s(static_cast<std::size_t>(n - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

// FILE_SHARE_DELETE matters as much as the other two: without it nobody could rename or delete the
// file while the run has it open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Directories, devices and (where asked) symlinks are not the run's files.
void checkRegular(HANDLE h, bool noFollow, const std::string& name) {
    // Pipes, consoles and NUL stop here. A directory handle also reports FILE_TYPE_DISK, which is
    // why the attributes are looked at as well.
    if (::GetFileType(h) != FILE_TYPE_DISK) throw FileError(err::kPathAccess, name);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) throwLast(name);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        throw FileError(err::kPathAccess, name);
    // The reparse attribute shows up when the handle was opened with FILE_FLAG_OPEN_REPARSE_POINT;
    // otherwise the handle is already that of the link's target. open() therefore sets that flag
    // from the same noFollow.
    if (noFollow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        throw FileError(err::kPathAccess, name);
}

HANDLE createFile(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags) {
    // The null security attributes make the handle non-inheritable, so a child started by
    // runProgram(), which inherits handles, does not hold the run's files open.
    return ::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

// Splits a 64-bit offset into the two halves Win32 expects. For 5 GiB, 0x140000000, Offset is
// 0x40000000 and OffsetHigh is 1.
OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

// One WriteFile takes at most a DWORD's worth.
DWORD chunk(std::size_t n) {
    // 1 GiB, well inside a DWORD. A 3 GiB request thus goes through in at least three calls, and
    // every caller must cope with fewer bytes than it asked for.
    constexpr std::size_t kMax = 1u << 30;
    return static_cast<DWORD>(n < kMax ? n : kMax);
}

// Six letters or digits that no other process is likely to pick.
std::string sixLetters() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Seeded once per process from the clock and the process id, so two processes starting at the
    // same tick still differ. Each later call carries on from the stored state, which is what
    // gives a retry loop a new name.
    static std::uint64_t mix = [] {
        LARGE_INTEGER tick{};
        ::QueryPerformanceCounter(&tick);
        return static_cast<std::uint64_t>(tick.QuadPart) ^
               (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 40);
    }();
    std::string suffix;
    for (int i = 0; i < 6; ++i) {
        mix = mix * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a multiply-and-add generator repeat after short cycles, so the
        // letter comes from the top 31 bits. 62 is the number of characters in kLetters and has to
        // change with it.
        suffix += kLetters[(mix >> 33) % 62];
    }
    return suffix;
}

std::int64_t nanoseconds(const LARGE_INTEGER& t) {
    return static_cast<std::int64_t>(t.QuadPart) * 100;
}

// 0 means that no stop was asked for. The console handler writes it on a thread of its own, hence
// the atomic.
std::atomic<int> gStop{0};

BOOL WINAPI onConsoleEvent(DWORD event) {
    // One is added because CTRL_C_EVENT is itself 0: Ctrl-C is stored as 1 and closing the
    // console, event 2, as 3. Whoever decodes the flag must subtract it again.
    gStop = static_cast<int>(event) + 1;
    switch (event) {
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The process ends when this returns: give the run the time the
            // system allows to finish its step and close its files.
            ::Sleep(INFINITE);
            return TRUE;
        default:
            // TRUE marks the event as handled. With FALSE the system would go on to the default
            // handler, which ends the process at once.
            return TRUE;
    }
}

HANDLE streamHandle(int stream) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(stream));
}

// The console mode as it was before EscapeWatch changed it, with the handle it belongs to. There
// is one slot for the whole process, so watches are to be used one at a time; INVALID_HANDLE_VALUE
// means nothing is waiting to be restored.
DWORD gSavedInputMode = 0;
HANDLE gSavedInput = INVALID_HANDLE_VALUE;

// Runs from the EscapeWatch destructor and again at exit. Clearing the handle makes the second
// call do nothing, so it cannot undo a mode set in the meantime.
void restoreInputMode() {
    if (gSavedInput != INVALID_HANDLE_VALUE) {
        ::SetConsoleMode(gSavedInput, gSavedInputMode);
        gSavedInput = INVALID_HANDLE_VALUE;
    }
}

}  // namespace

void File::close() noexcept {
    if (h_ != kNoHandle) ::CloseHandle(reinterpret_cast<HANDLE>(h_));
    // Forgetting the handle makes a second close() harmless. replace() relies on this, since its
    // catch block closes a file that may be closed already.
    h_ = kNoHandle;
}

// The system itself enforces share modes here, even against programs that know nothing of the run.
bool sharesAreAdvisory() {
    return false;
}

// The share mode does what advisory locks do elsewhere: an exclusive open
// fails while any other handle is open, and keeps every other open out.
File open(const std::filesystem::path& path, const Open& how, const std::string& name) {
    // Share mode 0 shuts out every other open that reads, writes or deletes. It takes both an
    // exclusive share and the lock request; either one alone opens with everything shared.
    const DWORD share = how.share == Share::Exclusive && how.lock ? 0 : kShareAll;
    // The later choices override the earlier ones: createNew wins over truncate, and truncate over
    // plain create. With create and truncate both set, CREATE_ALWAYS empties an existing file or
    // makes a new one.
    DWORD disposition = how.create ? OPEN_ALWAYS : OPEN_EXISTING;
    if (how.truncate) disposition = how.create ? CREATE_ALWAYS : TRUNCATE_EXISTING;
    if (how.createNew) disposition = CREATE_NEW;
    const DWORD flags = how.noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
    // A directory opens only with backup semantics, and then as what it is.
    const DWORD attrs = ::GetFileAttributesW(path.c_str());
    // Without this test the open of a directory would fail as access denied and be reported as
    // kPermissionDenied instead of kPathAccess.
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0)
        throw FileError(err::kPathAccess, name);
    // Its size and times are always readable, as fstat finds them elsewhere.
    DWORD access = FILE_READ_ATTRIBUTES;
    if (how.read || how.readIfAllowed) access |= GENERIC_READ;
    // Truncating asks for write access even when the caller does not mean to write, because
    // TRUNCATE_EXISTING is refused without GENERIC_WRITE.
    if (how.write || how.truncate) access |= GENERIC_WRITE;
    bool readable = (access & GENERIC_READ) != 0;
    HANDLE h = createFile(path, access, share, disposition, flags);
    // A file that may be written but not read is tried again without read access. This applies
    // where reading was merely welcome; with how.read set, the refusal stands and is thrown below.
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED && how.write &&
        how.readIfAllowed && !how.read) {
        h = createFile(path, FILE_READ_ATTRIBUTES | GENERIC_WRITE, share, disposition, flags);
        readable = false;
    }
    // An exclusive open meets the other side's handle as a sharing violation.
    for (DWORD waited = 0;
         h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION &&
         waited < static_cast<DWORD>(how.waitMilliseconds);
         waited += 10) {
        ::Sleep(10);
        // Tries again about every 10 ms until the wait is used up: waitMilliseconds = 25 gives
        // three more tries, at waited = 0, 10 and 20, and 0 gives none. Any other error ends the
        // loop at once.
        h = createFile(path, access, share, disposition, flags);
    }
    if (h == INVALID_HANDLE_VALUE) {
        // This is the answer to createNew when the name is taken. errorFromWindows() has no case
        // for it and would call it kDeviceIo.
        if (::GetLastError() == ERROR_FILE_EXISTS) throw FileError(err::kPathAccess, name);
        throwLast(name);
    }
    // f takes the handle before the check, so that a throw from checkRegular() does not leave a
    // bare HANDLE behind.
    File f(nativeOf(h), readable, how.append);
    checkRegular(h, how.noFollow, name);
    return f;
}

// A share mode belongs to the handle from open to close and cannot be given up or taken back in
// between, so this and takeShareAgain() have nothing to do.
void releaseShare(const File&) noexcept {}

void takeShareAgain(const File&, int, const std::string&) {}

// Returns the open file holding the lock, or nullopt when someone else holds it; other failures
// throw. The lock lasts as long as the handle, so the caller must keep the File for as long as it
// wants the lock.
std::optional<File> tryLock(const std::filesystem::path& path, const std::string& name,
                            const std::filesystem::path*) {
    // Everything is shared so that a second process gets as far as LockFileEx. A narrower share
    // mode would turn "already locked" into a sharing violation, which is thrown.
    HANDLE h = createFile(path, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_ALWAYS, 0);
    if (h == INVALID_HANDLE_VALUE) throwLast(name);
    File f(nativeOf(h));
    checkRegular(h, false, name);
    OVERLAPPED o = at(0);
    // One byte at offset 0 stands for the whole file. Windows lets a range beyond the end be
    // locked, so a lock file just made and still empty works too.
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o)) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) return std::nullopt;
        throw FileError(errorFromWindows(e), name);
    }
    return f;
}

std::uint64_t size(const File& f, const std::string& name) {
    LARGE_INTEGER s{};
    if (!::GetFileSizeEx(handleOf(f), &s)) throwLast(name);
    return static_cast<std::uint64_t>(s.QuadPart);
}

// Returns fewer than n bytes when the file ends first, and 0 for an offset at or past the end;
// neither is an error. The offset comes from the OVERLAPPED, but on these synchronous handles the
// call still moves the file position that readAll() and a non-appending writeOnce() start from.
std::size_t readAt(const File& f, void* buf, std::size_t n, std::uint64_t offset,
                   const std::string& name) {
    auto* p = static_cast<char*>(buf);
    std::size_t got = 0;
    while (got < n) {
        OVERLAPPED o = at(offset + got);
        DWORD r = 0;
        if (!::ReadFile(handleOf(f), p + got, chunk(n - got), &r, &o)) {
            // With an explicit offset, reading past the end fails with this code instead of
            // succeeding with 0 bytes, so both forms have to end the loop.
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            throwLast(name);
        }
        if (r == 0) break;
        got += r;
    }
    return got;
}

void writeAt(const File& f, const void* buf, std::size_t n, std::uint64_t offset,
             const std::string& name) {
    const auto* p = static_cast<const char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        OVERLAPPED o = at(offset + done);
        DWORD w = 0;
        if (!::WriteFile(handleOf(f), p + done, chunk(n - done), &w, &o)) throwLast(name);
        // A write that succeeds without taking a byte would make this loop run for ever, so it is
        // treated as a full disk.
        if (w == 0) throw FileError(err::kDiskFull, name);
        done += w;
    }
}

// Makes a single WriteFile call and returns what it took, which can be less than data.size(), if
// only because of chunk(). write() loops over it for callers that need every byte out.
std::size_t writeOnce(const File& f, std::string_view data, const std::string& name) {
    DWORD w = 0;
    BOOL ok;
    // Appending is a property of the File, not of the Windows handle, which was opened with
    // ordinary write access. Each append therefore has to go through this branch.
    if (f.appends()) {
        // Both offsets all ones: at the end of the file, whoever else
        // appends meanwhile; the position then follows the bytes written.
        OVERLAPPED o{};
        o.Offset = 0xFFFFFFFFu;
        o.OffsetHigh = 0xFFFFFFFFu;
        ok = ::WriteFile(handleOf(f), data.data(), chunk(data.size()), &w, &o);
    } else {
        ok = ::WriteFile(handleOf(f), data.data(), chunk(data.size()), &w, nullptr);
    }
    if (!ok) throwLast(name);
    return w;
}

// done is kept up to date after each piece, so when this throws the caller still knows how many
// bytes reached the file.
void write(const File& f, std::string_view data, const std::string& name, std::size_t& done) {
    done = 0;
    while (done < data.size()) {
        const std::size_t w = writeOnce(f, data.substr(done), name);
        if (w == 0) throw FileError(err::kDiskFull, name);
        done += w;
    }
}

void write(const File& f, std::string_view data, const std::string& name) {
    std::size_t done = 0;
    write(f, data, name, done);
}

// Starts at the current file position, not at the beginning, and needs no size beforehand, so a
// file that grows while it is read is followed to its end.
std::string readAll(const File& f, const std::string& name) {
    std::string data;
    char buf[65536];
    for (;;) {
        DWORD r = 0;
        if (!::ReadFile(handleOf(f), buf, sizeof buf, &r, nullptr)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) return data;
            throwLast(name);
        }
        if (r == 0) return data;
        data.append(buf, r);
    }
}

void truncate(const File& f, std::uint64_t length, const std::string& name) {
    FILE_END_OF_FILE_INFO info{};
    // Sets the end of the file directly and leaves the file position alone. A length beyond the
    // present end makes the file longer.
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFileInformationByHandle(handleOf(f), FileEndOfFileInfo, &info, sizeof info))
        throwLast(name);
}

void sync(const File& f, const std::string& name) {
    if (!::FlushFileBuffers(handleOf(f))) throwLast(name);
}

// No asynchronous flush here: every replaced file is flushed in its step.
struct SyncQueue::Ring {};
SyncQueue::SyncQueue() = default;
SyncQueue::~SyncQueue() = default;
// Starts nothing and hands out ticket 0, for which wait() returns at once. Data is on the disk
// only after sync() has been called on the file.
std::uint64_t SyncQueue::start(const File&) {
    return 0;
}
void SyncQueue::wait(std::uint64_t, const std::string&) {}
// The File is taken by value and ends with this call; nothing is queued.
void SyncQueue::closeLater(File) noexcept {}
std::uint64_t SyncQueue::readyForStores(void*, std::size_t) {
    return 0;
}
bool SyncQueue::readied(std::uint64_t) const {
    return true;
}
void SyncQueue::settleReadying(std::uint64_t) noexcept {}

// Both handles refer to one open file: they share the position, and the share mode stays in force
// until the last of them is closed. The readable and append marks live in File alone, so they are
// passed on by hand.
File duplicate(const File& f, const std::string& name) {
    HANDLE copy = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    if (!::DuplicateHandle(self, handleOf(f), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        throwLast(name);
    return File(nativeOf(copy), f.readable(), f.appends());
}

std::uint64_t position(const File& f, const std::string& name) {
    LARGE_INTEGER zero{}, at{};
    // Moving by zero from the current place changes nothing and reports where that place is.
    if (!::SetFilePointerEx(handleOf(f), zero, &at, FILE_CURRENT)) throwLast(name);
    return static_cast<std::uint64_t>(at.QuadPart);
}

// Has to fill the same fields from the same sources as stampOf(), or a stamp taken through a
// handle would not match one taken by path. The id joins the two halves of the file index: high 1
// and low 2 give 4294967298.
Stamp stamp(const File& f, const std::string& name) {
    FILE_BASIC_INFO basic{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandleEx(handleOf(f), FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileInformationByHandle(handleOf(f), &info))
        throwLast(name);
    return {size(f, name),
            nanoseconds(basic.LastWriteTime),
            nanoseconds(basic.ChangeTime),
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
            info.dwVolumeSerialNumber,
            true};
}

std::optional<Stamp> stampOf(const std::filesystem::path& path) {
    // Asking for attributes alone does not clash with another handle's share mode, so this works
    // on a file that is held exclusively. Backup semantics let a directory open too; it is then
    // told apart by s.regular.
    HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // No distinction is made between a missing file and one that cannot be opened: both give
    // nullopt, and nothing is thrown.
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    File f(nativeOf(h));
    FILE_BASIC_INFO basic{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileInformationByHandle(h, &info))
        return std::nullopt;
    Stamp s;
    s.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    s.modified = nanoseconds(basic.LastWriteTime);
    s.changed = nanoseconds(basic.ChangeTime);
    s.id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    s.device = info.dwVolumeSerialNumber;
    s.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                ::GetFileType(h) == FILE_TYPE_DISK;
    return s;
}

bool entryExists(const std::filesystem::path& path) {
    // The attributes are those of the entry itself, so a link whose target is gone still counts as
    // existing.
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A new file inherits the directory's access rules, as the game's files do.
void keepPermissions(const File&, const std::filesystem::path&, const std::string&) {}

// Every replacement is made: owners and access rules are the directory's.
bool holdsExactly(const std::filesystem::path&, std::string_view) {
    return false;
}

bool isDirectory(const std::filesystem::path& path) {
    const DWORD a = ::GetFileAttributesW(path.c_str());
    // The reparse test leaves out directory links and junctions, even those that lead to a real
    // directory.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Lists files and subdirectories by bare name, in the order the system gives them.
std::vector<std::string> listEntries(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW e{};
    const std::filesystem::path all = dir / L"*";
    HANDLE h =
        ::FindFirstFileExW(all.c_str(), FindExInfoBasic, &e, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        // An ordinary empty directory still yields "." and "..", but the root of an empty drive
        // has neither, and then nothing matches. That is an empty list, not a failure.
        if (::GetLastError() == ERROR_FILE_NOT_FOUND) return names;
        throwLast(dir.string());
    }
    do {
        const std::string n = narrow(e.cFileName);
        // In a do-while loop, continue goes to the condition, so FindNextFileW still moves on to
        // the next entry.
        if (n.empty() || n == "." || n == "..") continue;
        names.push_back(n);
    } while (::FindNextFileW(h, &e));
    ::FindClose(h);
    return names;
}

// No watch: the caller compares stamps.
OwnWrite::OwnWrite() = default;
OwnWrite::~OwnWrite() = default;
DirWatch::DirWatch(const std::filesystem::path&) {}
DirWatch::~DirWatch() = default;
std::uint64_t DirWatch::unsignalledEvents() const {
    return 0;
}
bool DirWatch::covers(const std::filesystem::path&) const {
    return false;
}

// Copies in pieces of up to 64 KiB: 150000 bytes go as 65536, 65536 and 18928. A length of 0 makes
// an empty buffer and skips the loop.
void copyRange(const File& from, std::uint64_t fromOffset, const File& to, std::uint64_t toOffset,
               std::uint64_t length, const std::string& name) {
    std::vector<char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 16)));
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buf.size()));
        const std::size_t got = readAt(from, buf.data(), want, fromOffset, name);
        // The source ended before length bytes were copied. The function returns without an error,
        // so a caller that needs the full length must compare sizes itself.
        if (got == 0) return;
        writeAt(to, buf.data(), got, toOffset, name);
        fromOffset += got;
        toOffset += got;
        length -= got;
    }
}

std::size_t pageSize() {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    // The allocation granularity, not the smaller memory page: on Windows the file offset of a
    // mapped view has to be a multiple of this value.
    return info.dwAllocationGranularity;
}

WritableWindow::WritableWindow(const File&, std::uint64_t, std::size_t) {}

void WritableWindow::release() noexcept {
    data_ = nullptr;
    size_ = 0;
}

// Windows has no way to take blocks without changing the size.
bool reserve(const File&, std::uint64_t, std::size_t, const std::string&) {
    return false;
}

// No view: while one is open, Windows keeps every process from cutting the
// file short or replacing it, which the game may do at any time.
Mapping::Mapping(const File&, std::size_t, bool) {}

Mapping::Mapping(Mapping&& o) noexcept : data_(o.data_), size_(o.size_), view_(o.view_) {
    // The source is left empty, so that two objects do not point at the same data.
    o.data_ = nullptr;
    o.size_ = 0;
}

Mapping& Mapping::operator=(Mapping&& o) noexcept {
    if (this != &o) {
        data_ = o.data_;
        size_ = o.size_;
        o.data_ = nullptr;
        o.size_ = 0;
    }
    return *this;
}

Mapping::~Mapping() {
    release();
}

void Mapping::release() noexcept {
    data_ = nullptr;
    size_ = 0;
}

void Mapping::prefetch(std::size_t, std::size_t) const {}

// This and the calls below all refuse in the same way: false means that nothing was done. copy()
// leaves the buffer as it was, and compare() leaves its result flag unset, so neither may be
// looked at after false.
bool Mapping::prepareStores(std::size_t, std::size_t) {
    return false;
}

bool Mapping::prepareStoresLater(std::size_t, std::size_t, const std::shared_ptr<SyncQueue>&) {
    return false;
}

bool Mapping::claimLater() {
    return false;
}

bool Mapping::store(std::size_t, const void*, std::size_t) {
    return false;
}

bool Mapping::copy(std::size_t, void*, std::size_t) {
    return false;
}

bool Mapping::compare(std::size_t, const void*, std::size_t, bool&) {
    return false;
}

// Calls f with the name of each entry that is not a directory; f returns false to end the walk
// early. Links to files are passed on as well.
void forEachFile(const std::filesystem::path& dir, const std::function<bool(std::string_view)>& f) {
    WIN32_FIND_DATAW e{};
    const std::filesystem::path all = dir / L"*";
    HANDLE h =
        ::FindFirstFileExW(all.c_str(), FindExInfoBasic, &e, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        if (::GetLastError() == ERROR_FILE_NOT_FOUND) return;
        throwLast(dir.string());
    }
    do {
        if ((e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        const std::string n = narrow(e.cFileName);
        if (n.empty()) continue;
        if (!f(n)) break;
    } while (::FindNextFileW(h, &e));
    ::FindClose(h);
}

// Returns the names as they are spelled on disk, not as asked for. The callback never stops the
// walk, so if sameName() accepts several entries all of them are returned.
std::vector<std::string> namesLike(const std::filesystem::path& dir, std::string_view name) {
    std::vector<std::string> found;
    forEachFile(dir, [&](std::string_view n) {
        if (sameName(n, name)) found.emplace_back(n);
        return true;
    });
    return found;
}

bool isRegularFile(const std::filesystem::path& path) {
    const DWORD a = ::GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES &&
           (a &
            (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// False means there was no such file. A missing directory on the way is a different code and
// throws, as does a file that cannot be deleted.
bool removeFile(const std::filesystem::path& path, const std::string& name) {
    if (::DeleteFileW(path.c_str())) return true;
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return false;
    throwLast(name);
}

// Writes the content to a new file beside the target and then renames it over the target, so a
// reader finds either the whole old content or the whole new one. For name "A.DAT" the temporary
// is ".A.DAT." plus six letters; being in the same directory, it is also on the same volume.
void replace(const std::filesystem::path& dir, const std::string& name, std::string_view content) {
    std::string made;
    File owned = createTemporary(dir, "." + name + ".", made, name);
    const std::filesystem::path tmp = dir / made;
    try {
        write(owned, content, name);
        // The flush has to come before the rename. Otherwise a power cut could leave the name
        // pointing at content that had not reached the disk.
        sync(owned, name);
        // createTemporary() opened the file with share mode 0, so Windows would refuse to rename
        // it while this handle is open. The catch block closes first for the same reason, as the
        // delete would fail too.
        owned.close();
        rename(tmp, dir / name, name);
    } catch (...) {
        owned.close();
        ::DeleteFileW(tmp.c_str());
        throw;
    }
}

void rename(const std::filesystem::path& from, const std::filesystem::path& to,
            const std::string& name) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy,
    // which others could see half done.
    if (!::MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throwLast(name);
}

bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                     const std::string& name) {
    // Leaving out MOVEFILE_REPLACE_EXISTING lets the system do the check and the move together.
    // Looking for the target first would leave a gap in which it could appear.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD e = ::GetLastError();
    if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) return false;
    throw FileError(errorFromWindows(e), name);
}

bool hardLink(const std::filesystem::path& from, const std::filesystem::path& to) {
    // CreateHardLinkW takes the new name first, the reverse of this function's order. Every
    // failure is a plain false, leaving the caller to choose another way.
    return ::CreateHardLinkW(to.c_str(), from.c_str(), nullptr) != 0;
}

// Windows has no directory watch that a write signals; nothing to spare.
File openUnwatched(const std::filesystem::path&, const std::string&, const std::string&,
                   const File&) {
    return File();
}

// openUnwatched() makes none here.
bool removePrivateDirectory(const std::filesystem::path&) {
    return false;
}

// MOVEFILE_WRITE_THROUGH already made the rename durable.
void syncDirectory(const std::filesystem::path&) {}

File openForDirectorySync(const std::filesystem::path&) {
    return File();
}

File createTemporary(const std::filesystem::path& dir, const std::string& prefix, std::string& made,
                     const std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = prefix + sixLetters();
        // CREATE_NEW makes the system refuse a name that exists, so the file is certain to be this
        // process's own. Share mode 0 then keeps others from opening it until it is closed.
        HANDLE h = createFile(dir / candidate, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, 0);
        if (h != INVALID_HANDLE_VALUE) {
            made = candidate;
            return File(nativeOf(h));
        }
        // A taken name is the one error worth another try; a full disk or a missing directory
        // would fail the same way a hundred times.
        if (::GetLastError() != ERROR_FILE_EXISTS) throwLast(name);
    }
    throw FileError(err::kPathAccess, name);
}

// No file without a name: replacements write a named one.
File createUnnamed(const std::filesystem::path&) {
    return File();
}

void nameUnnamed(const File&, const std::filesystem::path&, const std::string&, std::string&,
                 const std::string& name) {
    throw FileError(err::kIllegalCall, name);
}

File createScratch(const std::filesystem::path& dir, const std::string& prefix,
                   const std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The system deletes the file when its last handle closes, even if the process dies.
        // Others can open it meanwhile only if they share deletion too.
        HANDLE h = createFile(dir / (prefix + sixLetters()), GENERIC_READ | GENERIC_WRITE,
                              kShareAll, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
        if (h != INVALID_HANDLE_VALUE) return File(nativeOf(h));
        if (::GetLastError() != ERROR_FILE_EXISTS) throwLast(name);
    }
    throw FileError(err::kPathAccess, name);
}

std::filesystem::path makeTemporaryDirectory(const std::filesystem::path& parent,
                                             const std::string& prefix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = parent / (prefix + sixLetters());
        // CreateDirectoryW fails on an existing directory, so success means this call made it.
        // Removing it again is up to the caller.
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) return candidate;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) throwLast(parent.string());
    }
    throw FileError(err::kPathAccess, parent.string());
}

// Windows keeps no execute bit to ask about, so any regular file passes; whether it really runs
// shows when runProgram() tries.
bool isExecutable(const std::filesystem::path& path) {
    return isRegularFile(path);
}

bool isSuperUser() {
    return false;
}

std::filesystem::path selfPath() {
    // Room for the longest path Windows allows, so no second try with a larger buffer is needed. A
    // failed call returns 0, which gives an empty path.
    std::wstring buf(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    return buf;
}

namespace {

// One argument as the C runtime's command-line parser reads it back.
std::wstring quoted(const std::wstring& arg) {
    // Without blanks or quotes, backslashes are read literally and the argument can stay as it is.
    // An empty one needs its pair of quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring q = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes are special only in front of a quote: there each is doubled and one more
        // escapes the quote itself. One backslash before a quote becomes three; one before a
        // letter stays one.
        q.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        q += c;
    }
    q.append(slashes * 2, L'\\');
    return q + L"\"";
}

HANDLE inheritable(const std::filesystem::path& p, DWORD access, DWORD disposition) {
    // TRUE is the inherit flag, which the child needs to receive these handles; createFile()
    // leaves it out on purpose for all other files.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return ::CreateFileW(p.c_str(), access, kShareAll, &sa, disposition, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
}

}  // namespace

// Starts the program, waits without a time limit and returns its exit code. Input comes from NUL,
// and out and err are emptied or created first. A program that could not be started gives false
// and a message instead of an exception.
Ended runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& cwd, const std::filesystem::path& out,
                 const std::filesystem::path& err) {
    // By convention the first word of the command line is the program itself, so the child finds
    // its arguments from index 1 on.
    std::wstring line = quoted(program.wstring());
    for (const std::string& a : args) line += L" " + quoted(std::filesystem::path(a).wstring());
    HANDLE in = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE o = inheritable(out, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE e = inheritable(err, GENERIC_WRITE, CREATE_ALWAYS);
    auto closeAll = [&] {
        for (HANDLE h : {in, o, e})
            if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    };
    if (in == INVALID_HANDLE_VALUE || o == INVALID_HANDLE_VALUE || e == INVALID_HANDLE_VALUE) {
        closeAll();
        return {false, 0, 0, "cannot prepare its files"};
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // Without this flag the three handles set below would be ignored.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = o;
    si.hStdError = e;
    PROCESS_INFORMATION pi{};
    // Ctrl-C reaches every process of the console, the child with us.
    const BOOL ok = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                     nullptr, cwd.c_str(), &si, &pi);
    // Saved before closeAll(), whose CloseHandle calls may change the last error. The child has
    // its own copies by then, so the parent's can go.
    const DWORD why = ::GetLastError();
    closeAll();
    if (!ok) return {false, 0, 0, "error " + std::to_string(why)};
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return {true, static_cast<int>(code), 0, {}};
}

void ensureStandardStreams() {
    for (int fd = kStdin; fd <= kStderr; ++fd) {
        // -1 means the descriptor is not open, -2 that it exists but has no stream behind it, as
        // in a program without a console.
        if (::_get_osfhandle(fd) != -1 && ::_get_osfhandle(fd) != -2) continue;
        const int null = ::_open("NUL", fd == kStdin ? _O_RDONLY : _O_WRONLY);
        if (null < 0) continue;
        // _open takes the lowest free descriptor, so a closed fd is often filled directly and must
        // then be kept. Otherwise the new one is copied onto fd and the spare closed.
        if (null != fd) {
            ::_dup2(null, fd);
            ::_close(null);
        }
    }
}

void ignoreBrokenPipe() {}

void keepFreedMemory() {}

void useFromOneThread(std::FILE*) {}

bool isTerminal(int stream) {
    DWORD mode = 0;
    // The call succeeds for a console handle alone. NUL, a character device like the console, is
    // therefore not taken for a terminal.
    return ::GetConsoleMode(streamHandle(stream), &mode) != 0;
}

bool isDiskFile(int stream) {
    return ::GetFileType(streamHandle(stream)) == FILE_TYPE_DISK;
}

bool enableTerminalSequences(int stream) {
    HANDLE h = streamHandle(stream);
    DWORD mode = 0;
    if (!::GetConsoleMode(h, &mode)) return false;
    // Adds to the present mode and leaves the other bits alone. False means the console does not
    // know these sequences, and they would show up as text.
    return ::SetConsoleMode(
               h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool inForeground(int) {
    return true;
}

std::optional<std::pair<int, int>> terminalSize(int stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(streamHandle(stream), &info)) return std::nullopt;
    // Rows first, then columns, of the visible window and not of the whole scroll-back buffer.
    // Both edges are inclusive, hence the 1: Top 100 and Bottom 129 make 30 rows.
    return std::pair{info.srWindow.Bottom - info.srWindow.Top + 1,
                     info.srWindow.Right - info.srWindow.Left + 1};
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> fileIdentity(int) {
    return std::nullopt;
}

EscapeWatch::EscapeWatch(int stream) : stream_(stream) {
    HANDLE in = streamHandle(stream_);
    DWORD mode = 0;
    if (in == nullptr || in == INVALID_HANDLE_VALUE || !::GetConsoleMode(in, &mode)) return;
    // Keys arrive one by one and are not echoed; Ctrl-C still goes to the
    // console-control handler.
    const DWORD raw = (mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) |
                      ENABLE_PROCESSED_INPUT;
    if (!::SetConsoleMode(in, raw)) return;
    // Set only after the mode was really changed, so that the destructor does not restore a mode
    // this object never replaced.
    watching_ = true;
    gSavedInputMode = mode;
    gSavedInput = in;
    static bool registered = false;
    if (!registered) {
        // std::exit does not destroy local objects, so the destructor alone could leave the user's
        // console without echo. Once is enough, as the handler does nothing while no mode is
        // saved.
        std::atexit(restoreInputMode);
        registered = true;
    }
}

EscapeWatch::~EscapeWatch() {
    if (watching_) restoreInputMode();
}

// The console reports every key with its scan code and the shift keys held,
// so the bare Escape is told apart exactly.
bool EscapeWatch::escapePressed() {
    if (!watching_ || escape_) return escape_;
    HANDLE in = streamHandle(stream_);
    // Caps Lock, Num Lock and Scroll Lock are left out, since they are states and not keys held
    // down; with them Escape would go unnoticed whenever Num Lock is on.
    constexpr DWORD kShifts = SHIFT_PRESSED | LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED |
                              LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED;
    DWORD pending = 0;
    // ReadConsoleInputW waits when the queue is empty, so it is called only while events are
    // pending. 40 events are taken as 32 and then 8.
    while (!escape_ && ::GetNumberOfConsoleInputEvents(in, &pending) && pending > 0) {
        INPUT_RECORD records[32];
        DWORD got = 0;
        if (!::ReadConsoleInputW(in, records, pending < 32 ? pending : 32, &got) || got == 0) break;
        for (DWORD i = 0; i < got; ++i) {
            // Mouse, focus and window-size events come through the same queue. Releases are passed
            // over below, so letting go of an Escape pressed earlier does not count.
            if (records[i].EventType != KEY_EVENT) continue;
            const KEY_EVENT_RECORD& k = records[i].Event.KeyEvent;
            if (k.bKeyDown && k.wVirtualScanCode == 1 && (k.dwControlKeyState & kShifts) == 0)
                escape_ = true;
        }
    }
    return escape_;
}

void catchStopRequests() {
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

// Hands out the flag itself, not a copy, so the caller can keep the reference and poll it cheaply.
const std::atomic<int>& stopRequestFlag() {
    return gStop;
}

IdentityChange becomeOwnerOf(const char*) {
    return {};
}

std::tm localNow() {
    std::time_t t = std::time(nullptr);
    std::tm out{};
    ::localtime_s(&out, &t);
    return out;
}

void sleepSeconds(int seconds) {
    // A negative count would turn into a huge unsigned one, so it is left out along with zero.
    if (seconds > 0) ::Sleep(static_cast<DWORD>(seconds) * 1000u);
}

std::uint64_t processId() {
    return ::GetCurrentProcessId();
}

}  // namespace rollday::platform
