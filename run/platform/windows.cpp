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

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "run/error.hpp"
#include "run/platform/platform.hpp"

namespace rollday::platform {

namespace {

HANDLE handleOf(const File& f) {
    return reinterpret_cast<HANDLE>(f.native());
}

Native nativeOf(HANDLE h) {
    return reinterpret_cast<Native>(h);
}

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

[[noreturn]] void throwLast(const std::string& name) {
    throw FileError(errorFromWindows(::GetLastError()), name);
}

char upperChar(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upperChar(a[i]) != upperChar(b[i])) return false;
    return true;
}

std::string narrow(const wchar_t* w) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string s(static_cast<std::size_t>(n - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Directories, devices and (where asked) symlinks are not the run's files.
void checkRegular(HANDLE h, bool noFollow, const std::string& name) {
    if (::GetFileType(h) != FILE_TYPE_DISK) throw FileError(err::kPathAccess, name);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) throwLast(name);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        throw FileError(err::kPathAccess, name);
    if (noFollow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        throw FileError(err::kPathAccess, name);
}

HANDLE createFile(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags) {
    return ::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

// One WriteFile takes at most a DWORD's worth.
DWORD chunk(std::size_t n) {
    constexpr std::size_t kMax = 1u << 30;
    return static_cast<DWORD>(n < kMax ? n : kMax);
}

std::atomic<int> gStop{0};

BOOL WINAPI onConsoleEvent(DWORD event) {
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
            return TRUE;
    }
}

HANDLE streamHandle(int stream) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(stream));
}

DWORD gSavedInputMode = 0;
HANDLE gSavedInput = INVALID_HANDLE_VALUE;

void restoreInputMode() {
    if (gSavedInput != INVALID_HANDLE_VALUE) {
        ::SetConsoleMode(gSavedInput, gSavedInputMode);
        gSavedInput = INVALID_HANDLE_VALUE;
    }
}

}  // namespace

void File::close() noexcept {
    if (h_ != kNoHandle) ::CloseHandle(reinterpret_cast<HANDLE>(h_));
    h_ = kNoHandle;
}

// The share mode does what advisory locks do elsewhere: an exclusive open
// fails while any other handle is open, and keeps every other open out.
File open(const std::filesystem::path& path, const Open& how, const std::string& name) {
    const DWORD share = how.share == Share::Exclusive ? 0 : kShareAll;
    const DWORD disposition = how.create ? OPEN_ALWAYS : OPEN_EXISTING;
    const DWORD flags = how.noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
    // A directory opens only with backup semantics, and then as what it is.
    const DWORD attrs = ::GetFileAttributesW(path.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0)
        throw FileError(err::kPathAccess, name);
    DWORD access = 0;
    if (how.read || how.readIfAllowed) access |= GENERIC_READ;
    if (how.write) access |= GENERIC_WRITE;
    bool readable = (access & GENERIC_READ) != 0;
    HANDLE h = createFile(path, access, share, disposition, flags);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED && how.write &&
        how.readIfAllowed && !how.read) {
        h = createFile(path, GENERIC_WRITE, share, disposition, flags);
        readable = false;
    }
    if (h == INVALID_HANDLE_VALUE) throwLast(name);
    File f(nativeOf(h), readable, how.append);
    checkRegular(h, how.noFollow, name);
    return f;
}

std::optional<File> tryLock(const std::filesystem::path& path, const std::string& name) {
    HANDLE h = createFile(path, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_ALWAYS, 0);
    if (h == INVALID_HANDLE_VALUE) throwLast(name);
    File f(nativeOf(h));
    checkRegular(h, false, name);
    OVERLAPPED o = at(0);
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

std::size_t readAt(const File& f, void* buf, std::size_t n, std::uint64_t offset,
                   const std::string& name) {
    auto* p = static_cast<char*>(buf);
    std::size_t got = 0;
    while (got < n) {
        OVERLAPPED o = at(offset + got);
        DWORD r = 0;
        if (!::ReadFile(handleOf(f), p + got, chunk(n - got), &r, &o)) {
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
        if (w == 0) throw FileError(err::kDiskFull, name);
        done += w;
    }
}

void write(const File& f, std::string_view data, const std::string& name, std::size_t& done) {
    done = 0;
    while (done < data.size()) {
        DWORD w = 0;
        BOOL ok;
        if (f.appends()) {
            // Both offsets all ones: at the end of the file, whoever else
            // appends meanwhile.
            OVERLAPPED o{};
            o.Offset = 0xFFFFFFFFu;
            o.OffsetHigh = 0xFFFFFFFFu;
            ok = ::WriteFile(handleOf(f), data.data() + done, chunk(data.size() - done), &w, &o);
        } else {
            ok = ::WriteFile(handleOf(f), data.data() + done, chunk(data.size() - done), &w,
                             nullptr);
        }
        if (!ok) throwLast(name);
        if (w == 0) throw FileError(err::kDiskFull, name);
        done += w;
    }
}

void write(const File& f, std::string_view data, const std::string& name) {
    std::size_t done = 0;
    write(f, data, name, done);
}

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
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFileInformationByHandle(handleOf(f), FileEndOfFileInfo, &info, sizeof info))
        throwLast(name);
}

void sync(const File& f, const std::string& name) {
    if (!::FlushFileBuffers(handleOf(f))) throwLast(name);
}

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

bool removeFile(const std::filesystem::path& path, const std::string& name) {
    if (::DeleteFileW(path.c_str())) return true;
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return false;
    throwLast(name);
}

void replace(const std::filesystem::path& dir, const std::string& name, std::string_view content) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    LARGE_INTEGER tick{};
    ::QueryPerformanceCounter(&tick);
    std::uint64_t mix = static_cast<std::uint64_t>(tick.QuadPart) ^
                        (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 40);
    std::filesystem::path tmp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        std::string suffix;
        for (int i = 0; i < 6; ++i) {
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
            suffix += kLetters[(mix >> 33) % 62];
        }
        tmp = dir / ("." + name + "." + suffix);
        h = createFile(tmp, GENERIC_WRITE, 0, CREATE_NEW, 0);
        if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) throwLast(name);
    }
    if (h == INVALID_HANDLE_VALUE) throwLast(name);
    File owned(nativeOf(h));
    try {
        write(owned, content, name);
        sync(owned, name);
        owned.close();
        if (!::MoveFileExW(tmp.c_str(), (dir / name).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            throwLast(name);
    } catch (...) {
        owned.close();
        ::DeleteFileW(tmp.c_str());
        throw;
    }
}

void ensureStandardStreams() {
    for (int fd = kStdin; fd <= kStderr; ++fd) {
        if (::_get_osfhandle(fd) != -1 && ::_get_osfhandle(fd) != -2) continue;
        const int null = ::_open("NUL", fd == kStdin ? _O_RDONLY : _O_WRONLY);
        if (null < 0) continue;
        if (null != fd) {
            ::_dup2(null, fd);
            ::_close(null);
        }
    }
}

void ignoreBrokenPipe() {}

bool isTerminal(int stream) {
    DWORD mode = 0;
    return ::GetConsoleMode(streamHandle(stream), &mode) != 0;
}

bool enableTerminalSequences(int stream) {
    HANDLE h = streamHandle(stream);
    DWORD mode = 0;
    if (!::GetConsoleMode(h, &mode)) return false;
    return ::SetConsoleMode(
               h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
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
    watching_ = true;
    gSavedInputMode = mode;
    gSavedInput = in;
    static bool registered = false;
    if (!registered) {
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
    constexpr DWORD kShifts = SHIFT_PRESSED | LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED |
                              LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED;
    DWORD pending = 0;
    while (!escape_ && ::GetNumberOfConsoleInputEvents(in, &pending) && pending > 0) {
        INPUT_RECORD records[32];
        DWORD got = 0;
        if (!::ReadConsoleInputW(in, records, pending < 32 ? pending : 32, &got) || got == 0) break;
        for (DWORD i = 0; i < got; ++i) {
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

int stopRequest() {
    return gStop;
}

std::tm localNow() {
    std::time_t t = std::time(nullptr);
    std::tm out{};
    ::localtime_s(&out, &t);
    return out;
}

void sleepSeconds(int seconds) {
    if (seconds > 0) ::Sleep(static_cast<DWORD>(seconds) * 1000u);
}

std::uint64_t processId() {
    return ::GetCurrentProcessId();
}

}  // namespace rollday::platform
