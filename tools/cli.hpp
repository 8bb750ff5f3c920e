#pragma once
// The command line of gamedir: its commands, each with --help, and --version.

#include <iosfwd>

namespace rollday::tools {

// The exit status as tools/views.hpp names them: 0 done, 1 diff found
// differences, 2 a bad argument, 3 a file that cannot be read or written.
// Messages go to `err`, prefixed "gamedir: ".
int runGamedir(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace rollday::tools
