/*
 * Gathers the name, record size and field table of each record file in one constant table and
 * looks a layout up by file name. recordLayouts hands out the table in its fixed order and
 * findLayout a pointer into it. Both results stay usable for the whole run, as the table has
 * static storage.
 */
#include "tools/catalog.hpp"

#include <array>

#include "records/bank.hpp"
#include "records/colonisation.hpp"
#include "records/message.hpp"
#include "records/player.hpp"
#include "records/satellite.hpp"
#include "records/sector.hpp"
#include "records/whoshere.hpp"
#include "run/convert.hpp"

namespace rollday::tools {

namespace {

// The count is part of the type: a tenth row does not compile until it is raised, while a count
// larger than the rows would leave empty layouts at the end.
const std::array<RecordLayout, 9> kLayouts{{
    {kPlayerFile, kPlayerSize, kPlayerFields},
    {kUniverseFile, kSectorSize, kSectorFields},
    {kSatFile, kSatSize, kSatFields},
    {kColShipFile, kColShipSize, kColShipFields},
    {kColonyFile, kColonySize, kColonyFields},
    {kProtectorFile, kProtectorSize, kProtectorFields},
    {kMessageFile, kMessageSize, kMessageFields},
    {kBankFile, kBankSize, kBankFields},
    {kWhoFile, kWhoSize, kWhoFields},
}};

}  // namespace

std::span<const RecordLayout> recordLayouts() {
    return kLayouts;
}

const RecordLayout* findLayout(std::string_view fileName) {
    const std::string wanted = upper(fileName);
    for (const RecordLayout& l : kLayouts)
        if (upper(l.file) == wanted) return &l;
    return nullptr;
}

}  // namespace rollday::tools
