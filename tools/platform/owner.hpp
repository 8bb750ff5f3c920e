#pragma once
// Who owns a new game and its files, and with which modes.
//
// A game made by root under a base that belongs to the game's account
// (`gamedir new /var/lib/vantoria/mygame` as root) must be the account's, or
// the nightly run, which runs as that account, cannot take its lock. A game
// made under a setgid base keeps the setgid bit and the base's group, so
// the files the game and the run create later stay the group's.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>

namespace rollday::tools {

struct Ownership {
    bool adopt = false;  // give everything the base's owner and group
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t directoryMode = 0;  // the game directory
    mode_t fileMode = 0;       // each of its files
};

// For a process with `euid` and `umask`, making a game in the base whose
// status is `base`. Adopting (root, and a base whose owner or group is not
// root's): the directory becomes 2770 (group-writable, setgid) and each file
// 0660. Otherwise the modes a new directory and file get under `umask`, the
// directory keeping a setgid base's setgid bit.
Ownership ownershipFor(const struct stat& base, uid_t euid, mode_t umask);

// Gives the open file or directory `fd` the owner (when adopting) and then
// `mode`: chown clears set-id bits, so the mode comes after it. Works on the
// descriptor alone, so no name can be swapped under it. Throws
// std::system_error.
void applyOwnership(int fd, const Ownership& o, mode_t mode);

// The directory that `dir` is created in: a trailing separator does not
// count ("a/b/" is created in "a"), a bare name is created in ".".
std::filesystem::path baseOf(const std::filesystem::path& dir);

}  // namespace rollday::tools
