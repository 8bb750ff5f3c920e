#include "phases/colonise/copilot.hpp"

namespace rollday {

void coPilots(RunContext&) {}

}  // namespace rollday
