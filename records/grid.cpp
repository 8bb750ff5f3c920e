#include "records/grid.hpp"

#include "run/convert.hpp"
#include "run/textfile.hpp"

namespace rollday {

bool gridProtected(GameDir& dir, long sector) {
    TextReader grid = dir.openInput(kGridFile);
    const auto wanted = static_cast<double>(sector);
    for (;;) {
        grid.readLine();  // the game's own line, of no use here
        if (textToNumber(grid.readLine()) == wanted) return true;
        if (grid.atEndOfItems()) return false;  // blank lines at the end are no pair
    }
}

}  // namespace rollday
