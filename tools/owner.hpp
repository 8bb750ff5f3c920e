#pragma once
// A game made by root under a base that belongs to the game's account
// (`sudo gamedir new /var/lib/vantoria/mygame`) must be the account's, or
// the nightly run, which runs as that account, cannot take its lock.

#include <filesystem>

namespace rollday::tools {

// When the process runs as root and `parent` belongs to another account
// (its owner or its group is not root's), gives `newGameDir` and everything
// in it the owner and group of `parent`, and opens it to that group: the
// directory becomes 2770 (group-writable, setgid, so files the game or the
// run create later keep the group), each file gains group read and write and
// loses every right of other users. Otherwise it changes nothing. Throws
// std::filesystem::filesystem_error naming the path that could not be
// changed.
void adoptParentOwner(const std::filesystem::path& newGameDir, const std::filesystem::path& parent);

// The directory that `dir` is created in: a trailing separator does not
// count ("a/b/" is created in "a"), a bare name is created in ".".
std::filesystem::path baseOf(const std::filesystem::path& dir);

}  // namespace rollday::tools
