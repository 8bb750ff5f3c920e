#pragma once
// A private temporary directory for one benchmark, removed afterwards.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

struct Scratch {
    std::filesystem::path root;
    Scratch() {
        std::string t = (std::filesystem::temp_directory_path() / "rollday-bench-XXXXXX").string();
        if (::mkdtemp(t.data()) == nullptr) std::abort();
        root = t;
    }
    ~Scratch() { std::filesystem::remove_all(root); }
};
