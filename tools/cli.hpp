#pragma once
// The command line of gamedir: its commands, each with --help, and --version.

#include <iosfwd>

namespace rollday::tools {

// The exit status: 0 done, 1 a file could not be read or written, 2 bad
// arguments. Messages go to `err`, prefixed "gamedir: ".
int runGamedir(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace rollday::tools
