#include "phases/housekeeping/housekeeping.hpp"

namespace rollday {

void messageExpiry(RunContext&) {}

}  // namespace rollday
