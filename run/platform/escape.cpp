// What a terminal's bytes say about the Escape key, the same on every system.

#include "run/platform/platform.hpp"

namespace rollday::platform {

bool plainEscapeIn(std::string_view burst) {
    for (std::size_t i = 0; i < burst.size(); ++i) {
        if (burst[i] != '\x1b') continue;
        if (i + 1 == burst.size() || burst[i + 1] == '\x1b') return true;
    }
    return false;
}

}  // namespace rollday::platform
