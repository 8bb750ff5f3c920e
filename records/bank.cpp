/*
 * Replaces a bank record whole, so nothing of the old account survives.
 */
#include "records/bank.hpp"

namespace rollday {

void emptyAccount(RecordFile& f, long n) {
    Bank b;
    b.setText(bank::mark, kBankEmptyMark);
    b.setNumber(bank::amount, 0);
    f.put(n, b);
}

}  // namespace rollday
