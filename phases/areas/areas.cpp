#include "phases/areas/areas.hpp"

namespace rollday {

AreaLeaders areaLeaders(RecordFile&) {
    return {};
}

void areaControl(RunContext&) {}

}  // namespace rollday
