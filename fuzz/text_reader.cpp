// The text reader on any bytes: lines, items (fixed widths too) and the end
// of the file, in an order the input chooses; only error 62 may come out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "run/error.hpp"
#include "run/textfile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the reads; the rest is the file.
    const std::uint8_t plan = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    rollday::TextReader r(text, "FUZZ.DAT");
    const std::size_t cut = text.find('\x1a');
    const std::size_t held = cut == std::string::npos ? text.size() : cut;
    std::size_t consumed = 0;
    for (int step = 0; step < 100000; ++step) {
        const bool atEnd = r.eof();
        const int kind = (plan >> (2 * (step % 4))) & 3;
        try {
            std::string got;
            switch (kind) {
                case 0:
                    got = r.readLine();
                    break;
                case 1:
                    got = r.readItem();
                    break;
                case 2:
                    got = r.readItem(30);
                    if (got.size() != 30) __builtin_trap();
                    break;
                default:
                    got = r.readItem(2);
                    if (got.size() != 2) __builtin_trap();
                    break;
            }
            if (atEnd) __builtin_trap();  // a read past the end must raise 62
            // Nothing read comes from beyond a Ctrl-Z.
            if (got.find('\x1a') != std::string::npos) __builtin_trap();
            consumed += got.size();
            if (consumed > 2 * held + 64 * (step + 1)) __builtin_trap();
        } catch (const rollday::FileError& e) {
            // An item read skips blanks and line feeds first, so only blanks
            // left before the end also give 62; a line read never does.
            if (e.number() != 62 || (!atEnd && kind == 0)) __builtin_trap();
            break;
        }
    }
    if (!r.eof()) __builtin_trap();  // 100000 reads consume any input of the corpus
    return 0;
}
