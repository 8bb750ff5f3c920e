#include "phases/economy/economy.hpp"

namespace rollday {

void priceBoard(RunContext&) {}

}  // namespace rollday
