/*
 * Hands a directory tree to the owner and group of the directory it lies in, when root runs it.
 * adoptParentOwner reads the base's status to decide whether there is anything to do, then passes
 * the top directory and the entries below it to adopt, which changes the owner and then the mode.
 * The first failure throws and leaves what was already handled changed.
 */
#include "tools/owner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace rollday::tools {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& p) {
    throw fs::filesystem_error(what, p, std::error_code(errno, std::generic_category()));
}

void adopt(const fs::path& p, uid_t uid, gid_t gid) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) fail("cannot read", p);
    if (::lchown(p.c_str(), uid, gid) != 0) fail("cannot change the owner of", p);
    mode_t mode = 0;
    if (S_ISDIR(st.st_mode)) {
        mode = 02770;
    } else if (S_ISREG(st.st_mode)) {
        // 0755 becomes 0770 and 0644 becomes 0660; an execute bit of owner or group survives.
        mode = (st.st_mode & 0770) | 0660;
    } else {
        return;  // a link's mode is not its own
    }
    // chown cleared any set-id bit, so the mode is set after it.
    if (::chmod(p.c_str(), mode) != 0) fail("cannot change the mode of", p);
}

}  // namespace

void adoptParentOwner(const fs::path& newGameDir, const fs::path& parent) {
    if (::geteuid() != 0) return;
    const fs::path base = parent.empty() ? fs::path(".") : parent;
    struct stat st {};
    if (::stat(base.c_str(), &st) != 0) fail("cannot read", base);
    if (st.st_uid == 0 && st.st_gid == 0) return;

    adopt(newGameDir, st.st_uid, st.st_gid);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(newGameDir, ec), end; !ec && it != end;
         it.increment(ec)) {
        adopt(it->path(), st.st_uid, st.st_gid);
    }
    if (ec) throw fs::filesystem_error("cannot read", newGameDir, ec);
}

fs::path baseOf(const fs::path& dir) {
    // For "/" the loop ends at once, since no relative part is left to strip.
    fs::path p = dir;
    while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    fs::path base = p.parent_path();
    return base.empty() ? fs::path(".") : base;
}

}  // namespace rollday::tools
