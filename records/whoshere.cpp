/*
 * Builds the constant seed record and stores it as record 1.
 */
#include "records/whoshere.hpp"

namespace rollday {

Who whoSeedRecord() {
    Who w;
    w.setName(kWhoSeedName);
    w.setTag(kWhoSeedTag);
    return w;
}

void writeWhoSeed(RecordFile& f) {
    f.put(1, whoSeedRecord());
}

}  // namespace rollday
