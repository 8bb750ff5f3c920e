// gamedir, the companion tool of rollday: `gamedir new DIR`, `gamedir show FILE`.
#include <iostream>

#include "tools/cli.hpp"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    return rollday::tools::runGamedir(argc, argv, std::cout, std::cerr);
}
