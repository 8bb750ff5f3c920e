#include "phases/economy/economy.hpp"

namespace rollday {

void piratesAndProduction(RunContext&) {}

}  // namespace rollday
