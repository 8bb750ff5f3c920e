/*
 * Decides the owner and modes of a new game in ownershipFor, which makes no system call and
 * depends on its arguments alone, and carries them out on an open descriptor in applyOwnership,
 * where the caller picks which of the two modes to pass.
 */
#include "tools/platform/owner.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace rollday::tools {

namespace fs = std::filesystem;

Ownership ownershipFor(const struct stat& base, uid_t euid, mode_t umask) {
    Ownership o;
    if (euid == 0 && (base.st_uid != 0 || base.st_gid != 0)) {
        o.adopt = true;
        o.uid = base.st_uid;
        o.gid = base.st_gid;
        o.directoryMode = 02770;
        o.fileMode = 0660;
        return o;
    }
    // With umask 022 the directory gets 0755, or 02755 under a setgid base.
    o.directoryMode = (0777 & ~umask) | (base.st_mode & S_ISGID);
    o.fileMode = 0666 & ~umask;
    return o;
}

void applyOwnership(int fd, const Ownership& o, mode_t mode) {
    if (o.adopt && ::fchown(fd, o.uid, o.gid) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot change the owner");
    if (::fchmod(fd, mode) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot change the mode");
}

fs::path baseOf(const fs::path& dir) {
    fs::path p = dir;
    while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    fs::path base = p.parent_path();
    return base.empty() ? fs::path(".") : base;
}

}  // namespace rollday::tools
