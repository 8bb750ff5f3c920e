#pragma once
// Sector draws of the computer players: a sector is drawn at random until
// one passes the step's tests.

#include <functional>
#include <optional>

#include "run/random.hpp"

namespace rollday::computer {

// Refused draws after which the sectors are scanned instead. Drawing until
// one passes and drawing among the eligible ones after a scan give every
// eligible sector the same chance, so the limit only bounds the cost: about
// one universe's worth of draws, then one pass over it.
inline constexpr long kDrawLimit = 10000;

// A sector from 1 to 9999 for which `eligible` holds; nullopt when no
// sector does, so that an unattended run never draws for ever.
std::optional<long> drawSector(Random& random, const std::function<bool(long)>& eligible,
                               long limit = kDrawLimit);

}  // namespace rollday::computer
