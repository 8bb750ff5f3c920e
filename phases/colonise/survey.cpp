/*
 * Turns the letters and digits of a sector code into names for display and decides which stars and
 * life levels allow a colony. Each lookup checks its range before it indexes a table, so a damaged
 * code gives nullopt instead of a read outside the table.
 */
#include "phases/colonise/survey.hpp"

#include <array>

namespace rollday {

namespace {

constexpr std::array<std::string_view, 6> kAreaNames{
    "Sol Alliance",   "Poulan Federation", "Neutral Zone",
    "Trazwok Empire", "Ditken League",     "Erden Union",
};

constexpr std::array<std::string_view, 8> kStarNames{
    "G1-Normal  ", "Binary     ", "White Drawf", "Super Giant",
    "Neutron    ", "Black Hole ", "Nova       ", "Barren     ",
};

constexpr std::array<std::string_view, 5> kLifeDescriptions{
    "No intelligent life forms", "Nomadic/Semi-Intelligent Life",   "An Agricultural Society",
    "An Industrial Society",     "An Industrial/Technical Society",
};

// Evaluated during the build, so a star name that loses its padding fails there and not in a
// misaligned display.
constexpr bool allEleven() {
    for (std::string_view s : kStarNames)
        if (s.size() != 11) return false;
    return true;
}
static_assert(allEleven());

}  // namespace

std::optional<std::string_view> areaName(char area) {
    if (area < 'A' || area > 'F') return std::nullopt;
    return kAreaNames[static_cast<std::size_t>(area - 'A')];
}

std::optional<std::string_view> starName(char starClass) {
    if (starClass < 'G' || starClass > 'N') return std::nullopt;
    // 'K' minus 'G' is 4, which picks the fifth name, "Neutron" with its padding.
    return kStarNames[static_cast<std::size_t>(starClass - 'G')];
}

std::optional<std::string_view> lifeDescription(int level) {
    if (level < 1 || level > 5) return std::nullopt;
    return kLifeDescriptions[static_cast<std::size_t>(level - 1)];
}

bool lifeFitForColony(int level) {
    return level >= 1 && level <= 3;
}

bool starBarsColonies(char starClass) {
    return starClass == 'K' || starClass == 'L' || starClass == 'M' || starClass == 'N';
}

}  // namespace rollday
