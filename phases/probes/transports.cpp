#include "phases/probes/probes.hpp"

namespace rollday {

void robotTransports(RunContext&) {}

}  // namespace rollday
