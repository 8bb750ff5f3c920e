#include "phases/housekeeping/housekeeping.hpp"

namespace rollday {

void staleSweep(RunContext&) {}

}  // namespace rollday
