#pragma once
// Started by root in a game that belongs to another account, the run becomes
// that account before it opens a file: files it created as root would be
// root's, and every later night run by the scheduler as the game's account
// would end on them in error 70.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace rollday {

struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;              // the account's primary group, or the directory's when setgid
    std::string name;           // the account's name
    std::vector<gid_t> groups;  // the supplementary groups
};

struct IdentityChange {
    bool ok = true;       // false: the run must end without touching a file
    std::string message;  // one line for stderr, without its line end; empty: no change
};

// The identity the run takes in the directory whose status is `dir`, when the
// process has `euid`: `ok` with an empty message when it stays itself (not
// root, or the directory is root's own), `ok` with the line to print when it
// is to become `out`, not `ok` when no account owns the directory.
IdentityChange identityFor(const struct stat& dir, uid_t euid, Identity& out);

// Takes the identity of the owner of `dir` (the current directory, already
// entered) when running as root: the supplementary groups, the group, then
// the user, all three of real, effective and saved, so that root cannot come
// back.
IdentityChange becomeGameOwner(const char* dir = ".");

}  // namespace rollday
