/*
 * Turns failed system calls into the run's numbered errors and gives the numbers their wording. An
 * errno value enters at throwErrno, is mapped to an error number and leaves inside a FileError
 * whose message already holds number, meaning and file. Several errno values share one number, so
 * the original value cannot be recovered from the exception.
 */
#include "run/error.hpp"

#include <cerrno>

namespace rollday {

// The views point at string literals and stay valid after the call. A number outside the table
// still gets a text, so a FileError can be built for it.
std::string_view errorMeaning(int number) {
    switch (number) {
        case err::kNameListEnd:
            return "out of data";
        case err::kIllegalCall:
            return "illegal function call";
        case err::kOverflow:
            return "numeric overflow";
        case err::kOutOfMemory:
            return "out of memory";
        case err::kNotOpen:
            return "bad file number";
        case err::kFileNotFound:
            return "file not found";
        case err::kBadFileMode:
            return "bad file mode";
        case err::kAlreadyOpen:
            return "file already open";
        case err::kDeviceIo:
            return "device I/O error";
        case err::kDiskFull:
            return "disk full";
        case err::kPastEnd:
            return "input past end of file";
        case err::kBadRecordNumber:
            return "bad record number";
        case err::kBadFileName:
            return "bad file name";
        case err::kTooManyFiles:
            return "too many files";
        case err::kPermissionDenied:
            return "permission denied";
        case err::kDiskNotReady:
            return "disk not ready";
        case err::kMediaError:
            return "disk-media error";
        case err::kPathAccess:
            return "path/file access error";
        case err::kPathNotFound:
            return "path not found";
        default:
            return "unknown error";
    }
}

int errorFromErrno(int e) {
    switch (e) {
        case ENOENT:
            return err::kFileNotFound;
        case ENOSPC:
#ifdef EDQUOT
        case EDQUOT:
#endif
            return err::kDiskFull;
        case EACCES:
        case EPERM:
        case EROFS:
        // A call that would have to wait, as for a lock held elsewhere, becomes 70. Where EAGAIN
        // has the same value, as on Linux, adding a case for it would be a duplicate label.
        case EWOULDBLOCK:
            return err::kPermissionDenied;
        case EMFILE:
        case ENFILE:
            return err::kTooManyFiles;
        case ENAMETOOLONG:
        case EINVAL:
            return err::kBadFileName;
        case ENOTDIR:
            return err::kPathNotFound;
        case EISDIR:
        case ELOOP:  // a symlink where output must not follow one
        case ENXIO:  // a FIFO without a reader, a device without its driver
        case ENODEV:
            return err::kPathAccess;
        case ENOMEM:
            return err::kOutOfMemory;
        case EBADF:
            return err::kNotOpen;
        // EIO lands here together with whatever has no case above, so the result is a usable error
        // number for any input.
        default:
            return err::kDeviceIo;
    }
}

// The base is built before the members, so the message still reads `file` before it is moved from.
// ENOENT on CHECK.DAT gives "error 53 (file not found) on CHECK.DAT"; an empty name drops the " on
// " part.
FileError::FileError(int number, std::string file)
    : std::runtime_error("error " + std::to_string(number) + " (" +
                         std::string(errorMeaning(number)) + ")" +
                         (file.empty() ? "" : " on " + file)),
      number_(number),
      file_(std::move(file)) {}

void throwErrno(int e, const std::string& file) {
    throw FileError(errorFromErrno(e), file);
}

}  // namespace rollday
