#pragma once
// A tmpfs of its own, mounted over a temporary directory and gone with it,
// for the tests of a disk that fills; only root can mount one.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "run_fixtures.hpp"

namespace rollday::test {

class SmallDisk {
  public:
    // `options`: the mount's, its size among them ("size=64k").
    explicit SmallDisk(const char* options) {
        if (::geteuid() != 0) return;
        mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options) == 0;
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk() {
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(std::string_view name) const { return dir_.path() / name; }

    // Takes every free page, the last of them byte by byte.
    void fill() const {
        const int fd = ::open((*this / "filler").c_str(), O_WRONLY | O_CREAT, 0666);
        const std::string page(4096, 'x');
        while (::write(fd, page.data(), page.size()) > 0) {
        }
        while (::write(fd, page.data(), 1) > 0) {
        }
        ::close(fd);
    }
    // Takes all of its room but about `room` bytes.
    void fillLeaving(std::uintmax_t room) const {
        std::ofstream f(*this / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (std::filesystem::space(path()).available > room + block.size() &&
               f.write(block.data(), block.size())) {
        }
    }
    void unfill() const { std::filesystem::remove(*this / "filler"); }

  private:
    TempDir dir_;
    bool mounted_ = false;
};

}  // namespace rollday::test
