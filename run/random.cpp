#include "run/random.hpp"

#include <charconv>
#include <chrono>
#include <string_view>

#include "run/error.hpp"
#include "run/platform/platform.hpp"

namespace rollday {

long SeededRandom::draw(long n) {
    if (n < 1) throw FileError(err::kIllegalCall, "");
    // 64 bits on every system (long has 32 on Windows), so that one seed
    // gives the same draws everywhere.
    std::uniform_int_distribution<std::int64_t> d(1, n);
    return static_cast<long>(d(engine_));
}

std::uint64_t freshSeed() {
    std::uint64_t seed = static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
    seed ^= platform::processId() << 32;
    try {
        std::random_device rd;
        seed ^= (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    } catch (...) {
        // No entropy device: the clock and pid suffice for a game.
    }
    return seed;
}

std::uint64_t runSeed(const char* env, std::FILE* err) {
    if (env != nullptr) {
        const std::string_view text(env);
        std::uint64_t seed = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seed);
        if (!text.empty() && ec == std::errc{} && end == text.data() + text.size()) return seed;
        std::fprintf(err, "rollday: ignoring ROLLDAY_SEED=%s: not a number; the run draws afresh\n",
                     env);
        std::fflush(err);
    }
    return freshSeed();
}

}  // namespace rollday
