#include "phases/computer/computer.hpp"

namespace rollday {

void satelliteUpkeep(RunContext&) {}

}  // namespace rollday
