#pragma once
// The rollday installed or built beside this gamedir.

#include <filesystem>
#include <optional>
#include <system_error>

namespace rollday::tools {

// Its path, or nothing when this program cannot tell where it lies.
inline std::optional<std::filesystem::path> rolldayBeside() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return self.parent_path() / "rollday";
}

}  // namespace rollday::tools
