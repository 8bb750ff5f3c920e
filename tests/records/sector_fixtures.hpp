#pragma once
// A throw-away game directory for the sector and grid tests.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "run/gamedir.hpp"

namespace rollday::fixture {

class ScratchDir {
  public:
    ScratchDir() = default;
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& root() const { return root_; }
    GameDir& dir() { return dir_; }

    // Writes the bytes exactly as given, CR LF and all.
    void write(std::string_view name, std::string_view bytes) const {
        std::ofstream out(root_ / name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

  private:
    static std::filesystem::path makeTemp() {
        std::string tmpl = std::filesystem::temp_directory_path() / "rollday-sector-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        return tmpl;
    }

    std::filesystem::path root_ = makeTemp();
    GameDir dir_{root_};
};

}  // namespace rollday::fixture
