/*
 * Reads and edits the packed sector code, and holds the table of sectors with fixed codes. The
 * planet count at position 3 sets the layout: with n planets, flags start at position 8, n life
 * levels follow them, and four-character colony entries start at 8 + 2n. The planet methods and
 * the entry search work from that count, while colonyOwner and removeColonyEntry take a start
 * position from the caller. Edits change only the SectorCode in memory; Sector::setCode and
 * writeSector carry them to the file.
 */
#include "records/sector.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "run/convert.hpp"

namespace rollday {

namespace {

constexpr int kCodeSize = static_cast<int>(kSectorCodeSize);
constexpr int kHeaderSize = 7;
constexpr int kEntrySize = 4;

// A number read from the code is used as a record number, so it is rounded
// as any number stored into an integer.
int numberAt(const SectorCode& c, int position, int width) {
    // Two digits, as a status number or a colony's owner nearly always is.
    if (width == 2) {
        const char tens = c.at(position);
        const char ones = c.at(position + 1);
        if (tens >= '0' && tens <= '9' && ones >= '0' && ones <= '9')
            return (tens - '0') * 10 + (ones - '0');
    }
    // Blanks and other non-digits need the general conversion; the branch above spares building a
    // string, as "07" gives 0 * 10 + 7 = 7.
    std::string digits;
    for (int i = 0; i < width; ++i) digits += c.at(position + i);
    return toInt16(textToNumber(digits));
}

constexpr std::array<FixedSector, 8> kFixedSectors{{
    {3735, kBarrenCode},
    {1516, kHomeCode},
    {3787, kBarrenCode},
    {6167, kBarrenCode},
    {4759, kHomeCode},
    {1490, kHomeCode},
    {8065, kHomeCode},
    {7514, kHomeCode},
}};

}  // namespace

const Field* sectorQuantityField(std::string_view name) {
    // findField alone would also accept names such as sector.satowner, so the list is checked
    // first.
    for (std::string_view q : kSectorQuantityNames)
        if (q == name) return findField(kSectorFields, name);
    return nullptr;
}

std::string twoDigits(int number) {
    number = std::clamp(number, 0, 99);
    return {static_cast<char>('0' + number / 10), static_cast<char>('0' + number % 10)};
}

void SectorCode::set(int position, char c) {
    if (position < 1 || position > kCodeSize) return;
    text_[static_cast<std::size_t>(position - 1)] = c;
}

int SectorCode::statusNumber() const {
    return numberAt(*this, 5, 2);
}

char SectorCode::planetFlag(int i) const {
    // Without the upper bound, planet 3 of 2 would read position 10, the life level of planet 1.
    if (i < 1 || i > planetCount()) return ' ';
    return at(kHeaderSize + i);
}

int SectorCode::lifeLevel(int i) const {
    if (i < 1 || i > planetCount()) return 0;
    char c = at(kHeaderSize + planetCount() + i);
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

void SectorCode::setPlanetFlag(int i, char flag) {
    if (i < 1 || i > planetCount()) return;
    set(kHeaderSize + i, flag);
}

void SectorCode::setLifeLevel(int i, char digit) {
    if (i < 1 || i > planetCount()) return;
    set(kHeaderSize + planetCount() + i, digit);
}

int SectorCode::findColonyEntry(char letter) const {
    // Starts on the last life level, a digit that never matches a letter.
    const auto from = static_cast<std::size_t>(kHeaderSize + 2 * planetCount() - 1);
    // With 2 planets, from is index 10, which is position 11; the + 1 below turns an index back
    // into a position.
    const void* hit = std::memchr(text_.data() + from, letter, text_.size() - from);
    if (hit != nullptr) return static_cast<int>(static_cast<const char*>(hit) - text_.data()) + 1;
    return 0;
}

std::vector<int> SectorCode::colonyEntryPositions() const {
    // With 2 planets and one full entry, end is 15, so 12 is listed and 16 is not.
    const auto end = static_cast<int>(trimRight(text()).size());
    std::vector<int> positions;
    for (int p = kHeaderSize + 1 + 2 * planetCount(); p <= end; p += kEntrySize)
        positions.push_back(p);
    return positions;
}

int SectorCode::colonyOwner(int p) const {
    return numberAt(*this, p + 1, 2);
}

bool SectorCode::appendColonyEntry(char letter, int player, char status) {
    // Entries never go inside the planet characters, even when the last of
    // them is blank.
    std::size_t end = std::max(trimRight(text()).size(),
                               static_cast<std::size_t>(kHeaderSize + 2 * planetCount()));
    // end is the index where the entry will start; 57 is the last that fits, as 57 + 4 = 61.
    if (end + kEntrySize > kSectorCodeSize) return false;
    const std::string digits = twoDigits(player);
    text_[end] = letter;
    text_[end + 1] = digits[0];
    text_[end + 2] = digits[1];
    text_[end + 3] = status;
    return true;
}

void SectorCode::removeColonyEntry(int p) {
    if (p < 1 || p > kCodeSize) return;
    auto keep = static_cast<std::size_t>(p - 1);
    auto from = std::min(keep + kEntrySize, text_.size());
    const std::string_view rest = trimRight(text().substr(from));
    // The copy moves characters toward the front, so none is overwritten before it is read. Entry
    // positions after p that were collected earlier are now 4 too high.
    std::copy(rest.begin(), rest.end(), text_.begin() + static_cast<std::ptrdiff_t>(keep));
    std::fill(text_.begin() + static_cast<std::ptrdiff_t>(keep + rest.size()), text_.end(), ' ');
}

void SectorCode::setStatus(char letter, int number) {
    std::string digits = twoDigits(number);
    set(4, letter);
    set(5, digits[0]);
    set(6, digits[1]);
}

void SectorCode::setFree() {
    setStatus('T', 0);
}
void SectorCode::setOccupied(int player) {
    setStatus('O', player);
}
void SectorCode::setPirateGroup(char kind, int number) {
    setStatus(kind, number);
}

void SectorCode::resetFixed(std::string_view fixed) {
    // The area letter is taken before the code is replaced; area A with kHomeCode becomes
    // "AG1X00FQ5".
    std::string text(1, areaLetter());
    text += fixed;
    *this = SectorCode(text);
}

RecordFile openUniverse(GameDir& dir, std::string_view spelling) {
    return dir.openRecord(spelling, kSectorSize);
}

std::span<const FixedSector> fixedSectors() {
    return kFixedSectors;
}

// The same five sectors carry kHomeCode in kFixedSectors, so moving a home means changing both
// lists.
std::optional<long> homeSector(char area) {
    switch (area) {
        case 'A':
            return 4759;
        case 'B':
            return 1490;
        case 'D':
            return 8065;
        case 'E':
            return 7514;
        case 'F':
            return 1516;
        default:
            return std::nullopt;
    }
}

}  // namespace rollday
