#pragma once
// gamedir run inside the test process, as its command line would run it:
// on every platform, where the built program cannot be started by fork.

#include <sstream>
#include <string>
#include <vector>

#include "tools/cli.hpp"

namespace rollday::test {

struct Outcome {
    int status = -1;  // the exit status, or -1 when a signal ended it
    std::string out;
    std::string err;
};

inline Outcome gamedirInProcess(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"gamedir"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int status = tools::runGamedir(static_cast<int>(argv.size()), argv.data(), out, err);
    return {status, out.str(), err.str()};
}

}  // namespace rollday::test
