/*
 * Passes whole-buffer reads and writes on to the platform layer and adds the one-write append that
 * takes back a partial line. The overloads for a bare handle wrap it for the length of one call
 * and then go the same way as those for an Fd.
 */
#include "run/fd.hpp"

#include "run/error.hpp"

namespace rollday {

void writeAll(const Fd& fd, std::string_view data, const std::string& name) {
    platform::write(fd, data, name);
}

void writeAll(const Fd& fd, std::string_view data, const std::string& name, std::size_t& done) {
    platform::write(fd, data, name, done);
}

void appendWhole(const Fd& fd, std::string_view data, const std::string& name, std::nullptr_t) {
    const std::size_t done = platform::writeOnce(fd, data, name);
    if (done < data.size()) {
        // Only the run's own bytes go, and only while nothing stands behind
        // them: a line the game appended meanwhile stays whole. The
        // handle's position is just after them.
        try {
            // With 30 of 80 bytes written behind 1000, position and size are both 1030 and the cut
            // goes back to 1000. Had another process added 50, the size would be 1080 and nothing
            // is cut.
            const std::uint64_t end = platform::position(fd, name);
            if (done > 0 && platform::size(fd, name) == end)
                platform::truncate(fd, end - done, name);
        } catch (const FileError&) {
        }
        // Raised even when the cut itself failed, so the caller learns of the short write.
        throw FileError(err::kDiskFull, name);
    }
}

std::uint64_t appendWhole(const Fd& fd, std::string_view data, const std::string& name) {
    // A short write throws here, so the offset returned below is always that of a complete line.
    appendWhole(fd, data, name, nullptr);
    return platform::position(fd, name);
}

std::size_t readAt(const Fd& fd, std::uint64_t at, char* buf, std::size_t n,
                   const std::string& name) {
    // Offset and count change places in the platform call; both are integers, so a swap would
    // still compile.
    return platform::readAt(fd, buf, n, at, name);
}

namespace {

// A handle lent by its owner: used, never closed.
class Borrowed {
  public:
    explicit Borrowed(platform::Native h) : file_(h) {}
    // Without the release, file_ would close a handle its owner still uses. This also runs when
    // the wrapped call throws.
    ~Borrowed() { file_.release(); }
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    const Fd& file() const { return file_; }

  private:
    Fd file_;
};

}  // namespace

void writeAll(platform::Native fd, std::string_view data, const std::string& name) {
    writeAll(Borrowed(fd).file(), data, name);
}

std::uint64_t appendWhole(platform::Native fd, std::string_view data, const std::string& name) {
    return appendWhole(Borrowed(fd).file(), data, name);
}

std::size_t readAt(platform::Native fd, std::uint64_t at, char* buf, std::size_t n,
                   const std::string& name) {
    return readAt(Borrowed(fd).file(), at, buf, n, name);
}

std::string readAll(platform::Native fd, const std::string& name) {
    return platform::readAll(Borrowed(fd).file(), name);
}

}  // namespace rollday
