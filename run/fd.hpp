#pragma once
// An owned file handle (a POSIX descriptor or a Windows HANDLE), and the
// whole-buffer writes and reads the run's files are made of.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "run/platform/platform.hpp"

namespace rollday {

using Fd = platform::File;

// All of `data`, retrying short writes; raises the run's error for `name`.
void writeAll(const Fd& fd, std::string_view data, const std::string& name);
// The same; `written` tells, also after a failure, how much reached the file.
void writeAll(const Fd& fd, std::string_view data, const std::string& name, std::size_t& written);
// `data` in one write at the end of a file opened for appending, so that a
// line another process appends at the same moment never falls inside it
// (also the write path of the undo journal's hook). A short write is taken
// back while the run's bytes are still the file's tail, and raises 61. The
// file offset just after the bytes.
std::uint64_t appendWhole(const Fd& fd, std::string_view data, const std::string& name);
// The same where the caller need not know that offset: the file is looked at
// only after a short write.
void appendWhole(const Fd& fd, std::string_view data, const std::string& name, std::nullptr_t);
// Up to `n` bytes from offset `at`; fewer only at the end of the file.
std::size_t readAt(const Fd& fd, std::uint64_t at, char* buf, std::size_t n,
                   const std::string& name);
// Everything left to read from `fd`: platform::readAll.

// The same for a handle held by number (Fd::get()); the Fd keeps it.
void writeAll(platform::Native fd, std::string_view data, const std::string& name);
std::uint64_t appendWhole(platform::Native fd, std::string_view data, const std::string& name);
std::size_t readAt(platform::Native fd, std::uint64_t at, char* buf, std::size_t n,
                   const std::string& name);
std::string readAll(platform::Native fd, const std::string& name);

}  // namespace rollday
