#pragma once
// The rollday installed or built beside this gamedir.

#include <filesystem>
#include <optional>

#include "tools/platform/tools_platform.hpp"

namespace rollday::tools {

// Its path, or nothing when this program cannot tell where it lies.
inline std::optional<std::filesystem::path> rolldayBeside() {
    const std::filesystem::path self = rollday::platform::selfPath();
    if (self.empty()) return std::nullopt;
    return self.parent_path() / sys::programFile("rollday");
}

}  // namespace rollday::tools
