#pragma once
// Started by root in a game that belongs to another account, the run becomes
// that account before it opens a file: files it created as root would be
// root's, and every later night run by the scheduler as the game's account
// would end on them in error 70.

#include "run/platform/platform.hpp"

namespace rollday {

using IdentityChange = platform::IdentityChange;

// Takes the identity of the owner of `dir` (the current directory, already
// entered) when running as root: the supplementary groups, the group, then
// the user, all three of real, effective and saved, so that root cannot come
// back.
IdentityChange becomeGameOwner(const char* dir = ".");

}  // namespace rollday
