#include "run/random.hpp"

#include <unistd.h>

#include <chrono>

#include "run/error.hpp"

namespace rollday {

long SeededRandom::draw(long n) {
    if (n < 1) throw FileError(err::kIllegalCall, "");
    std::uniform_int_distribution<long> d(1, n);
    return d(engine_);
}

std::uint64_t freshSeed() {
    std::uint64_t seed = static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
    seed ^= static_cast<std::uint64_t>(::getpid()) << 32;
    try {
        std::random_device rd;
        seed ^= (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    } catch (...) {
        // No entropy device: the clock and pid suffice for a game.
    }
    return seed;
}

}  // namespace rollday
