/*
 * Moves a process started as root over to the account that owns a directory, or explains in one
 * line why it cannot. becomeGameOwner stats the directory, lets identityFor work out the target
 * ids without changing the process, then applies them and reads them back. Each failure goes
 * through refuse, whose result has ok false.
 */
#include "run/identity.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace rollday {

namespace {

std::string ids(const Identity& who) {
    return who.name + " (uid " + std::to_string(who.uid) + ", gid " + std::to_string(who.gid) + ")";
}

// In the form of the night's summary line, so that one grep finds it too.
IdentityChange refuse(std::string why) {
    std::string where = ".";
    // With a null buffer getcwd allocates the path itself, hence the free; if it fails, the
    // message keeps ".".
    if (char* cwd = ::getcwd(nullptr, 0)) {
        where = cwd;
        std::free(cwd);
    }
    return {false, "rollday: " + where + ": no night: started as root, " + std::move(why) +
                       "; nothing was touched"};
}

}  // namespace

IdentityChange identityFor(const struct stat& dir, uid_t euid, Identity& out) {
    if (euid != 0 || dir.st_uid == 0) return {};
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    const int rc = ::getpwuid_r(dir.st_uid, &pw, buf.data(), buf.size(), &found);
    if (rc != 0 || found == nullptr)
        return refuse("and no account has uid " + std::to_string(dir.st_uid) +
                      ", the owner of this directory");
    out.uid = pw.pw_uid;
    // pw_name points into buf, so the name is copied for use after this function returns.
    out.name = pw.pw_name;
    // Where the directory is setgid, files made in it are its group's: the
    // run then works as that group too.
    out.gid = (dir.st_mode & S_ISGID) != 0 ? dir.st_gid : pw.pw_gid;
    int n = 64;
    out.groups.assign(static_cast<std::size_t>(n), 0);
    // A list too small gives -1 and sets n to the count needed: with 70 groups the second call
    // gets room for 70. With 3, the first succeeds and the resize below cuts 64 entries to 3.
    if (::getgrouplist(pw.pw_name, pw.pw_gid, out.groups.data(), &n) < 0) {
        out.groups.assign(static_cast<std::size_t>(n), 0);
        if (::getgrouplist(pw.pw_name, pw.pw_gid, out.groups.data(), &n) < 0)
            return refuse("and the groups of " + out.name + " cannot be read");
    }
    out.groups.resize(static_cast<std::size_t>(n));
    return {true, "rollday: started as root in a game of " + out.name + ": running as " + ids(out) +
                      ", not as root"};
}

IdentityChange becomeGameOwner(const char* dir) {
    struct stat st {};
    if (::geteuid() != 0) return {};
    if (::stat(dir, &st) != 0)
        return refuse(std::string("and this directory cannot be read: ") + std::strerror(errno));
    Identity who;
    IdentityChange change = identityFor(st, ::geteuid(), who);
    // An empty message means no change, and who still holds its defaults, which must not be
    // applied.
    if (!change.ok || change.message.empty()) return change;
    // The user goes last, since setting the groups needs the root privilege it gives up.
    if (::setgroups(who.groups.size(), who.groups.data()) != 0 ||
        ::setresgid(who.gid, who.gid, who.gid) != 0 || ::setresuid(who.uid, who.uid, who.uid) != 0)
        return refuse("and it cannot become " + ids(who) + ": " + std::strerror(errno));
    uid_t r = 0, e = 0, s = 0;
    gid_t rg = 0, eg = 0, sg = 0;
    if (::getresuid(&r, &e, &s) != 0 || r != who.uid || e != who.uid || s != who.uid ||
        ::getresgid(&rg, &eg, &sg) != 0 || rg != who.gid || eg != who.gid || sg != who.gid)
        return refuse("and it did not fully become " + ids(who));
    return change;
}

}  // namespace rollday
