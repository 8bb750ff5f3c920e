#include "phases/housekeeping/housekeeping.hpp"

namespace rollday {

void inactivePlayers(RunContext&) {}

}  // namespace rollday
