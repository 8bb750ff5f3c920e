#include "phases/housekeeping/housekeeping.hpp"

namespace rollday {

void newsRollover(RunContext&) {}

}  // namespace rollday
