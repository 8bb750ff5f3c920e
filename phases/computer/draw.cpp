/*
 * Draws sectors at random until one is eligible and, once the limit is used up, scans them all and
 * draws among those that pass.
 */
#include "phases/computer/draw.hpp"

#include <vector>

#include "records/sector.hpp"

namespace rollday::computer {

std::optional<long> drawSector(Random& random, const std::function<bool(long)>& eligible,
                               long limit) {
    for (long tries = 0; tries < limit; ++tries) {
        const long s = random.draw(kSectorCount);
        if (eligible(s)) return s;
    }
    std::vector<long> found;
    for (long s = 1; s <= kSectorCount; ++s)
        if (eligible(s)) found.push_back(s);
    if (found.empty()) return std::nullopt;
    // The draw counts from 1, the vector from 0.
    return found[static_cast<std::size_t>(random.draw(static_cast<long>(found.size())) - 1)];
}

}  // namespace rollday::computer
