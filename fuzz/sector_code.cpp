// The sector-code queries and edits on any 61 characters, in an order the
// input chooses: the code stays 61 characters and an append that is refused
// leaves it as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/sector.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first 61 bytes are the code itself; each further four are one step: operation, two
    // numbers and a character. A tail of one to three bytes is ignored: 70 bytes give steps at 61
    // and 65 and leave byte 69 unused.
    if (size < 61) return 0;
    rollday::SectorCode code(std::string_view(reinterpret_cast<const char*>(data), 61));
    for (std::size_t i = 61; i + 3 < size; i += 4) {
        const std::uint8_t op = data[i], a = data[i + 1], b = data[i + 2];
        const char c = static_cast<char>(data[i + 3]);
        // Counted again at each step, because the previous edit may have changed it.
        const int n = code.planetCount();
        (void)code.areaLetter();
        (void)code.starClass();
        (void)code.statusLetter();
        (void)code.statusNumber();
        // Goes past both ends on purpose: -1, 0 and n + 1 are asked for as well as the planets
        // from 1 to n.
        for (int p = -1; p <= n + 1; ++p) {
            (void)code.planetFlag(p);
            (void)code.lifeLevel(p);
        }
        // Positions in the code count from 1, so 61 is the last valid one.
        for (int p : code.colonyEntryPositions()) {
            if (p < 1 || p > 61) __builtin_trap();
            (void)code.colonyOwner(p);
            (void)code.colonyStatus(p);
        }
        switch (op % 9) {
            case 0: {
                const rollday::SectorCode before = code;
                const auto letter = rollday::planetLetter(a % 11);
                if (letter && !code.appendColonyEntry(*letter, b, c) && !(code == before))
                    __builtin_trap();
                break;
            }
            case 1:
                // Gives -4 to 65, so positions before and after the code are tried too: 0 becomes
                // -4 and 69 becomes 65.
                code.removeColonyEntry(a % 70 - 4);
                break;
            case 2:
                code.setFree();
                break;
            case 3:
                code.setOccupied(static_cast<int>(a) - 20);
                break;
            case 4:
                code.setPirateGroup(c, b);
                break;
            case 5:
                // A prefix of the input, 0 to 69 bytes long, so shorter or longer than a code. The
                // minimum keeps the view inside the input: with 65 bytes, a length of 69 is cut to
                // 65.
                code.resetFixed(std::string_view(reinterpret_cast<const char*>(data),
                                                 std::min<std::size_t>(a % 70, size)));
                break;
            case 6:
                code.setPlanetFlag(a % 12 - 1, c);
                break;
            case 7:
                code.setLifeLevel(a % 12 - 1, c);
                break;
            default: {
                const auto letter = rollday::planetLetter(a % 11);
                if (letter) {
                    // 0 means that no entry was found; any other position must hold the letter
                    // asked for.
                    const int p = code.findColonyEntry(*letter);
                    if (p != 0 && code.at(p) != *letter) __builtin_trap();
                }
                code.set(a % 70 - 4, c);
            }
        }
        if (code.text().size() != 61) __builtin_trap();
    }
    return 0;
}
