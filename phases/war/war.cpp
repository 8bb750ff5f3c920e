#include "phases/war/war.hpp"

namespace rollday {

void warRoutine(RunContext&) {}

}  // namespace rollday
