#pragma once
// The one error type of the run: a failure carries its error number, which
// decides the trap's path, and the file it concerns, for the diagnostic.

#include <stdexcept>
#include <string>
#include <string_view>

namespace rollday {

namespace err {
inline constexpr int kNameListEnd = 4;
inline constexpr int kIllegalCall = 5;
inline constexpr int kOverflow = 6;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kNotOpen = 52;
inline constexpr int kFileNotFound = 53;
inline constexpr int kBadFileMode = 54;
inline constexpr int kAlreadyOpen = 55;
inline constexpr int kDeviceIo = 57;
inline constexpr int kDiskFull = 61;
inline constexpr int kPastEnd = 62;
inline constexpr int kBadRecordNumber = 63;
inline constexpr int kBadFileName = 64;
inline constexpr int kTooManyFiles = 67;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kDiskNotReady = 71;
inline constexpr int kMediaError = 72;
inline constexpr int kPathAccess = 75;
inline constexpr int kPathNotFound = 76;
}  // namespace err

// Short English meaning of an error number, for stderr diagnostics.
std::string_view errorMeaning(int number);

// Maps an errno value from a failed system call to the run's error number.
int errorFromErrno(int e);

class FileError : public std::runtime_error {
  public:
    FileError(int number, std::string file);
    int number() const { return number_; }
    const std::string& file() const { return file_; }

  private:
    int number_;
    std::string file_;
};

// Throws FileError with the number that errno maps to.
[[noreturn]] void throwErrno(int e, const std::string& file);

}  // namespace rollday
