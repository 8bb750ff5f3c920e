#pragma once
// The number of the FileError that f throws; 0 when it throws none. Header
// of its own so that the platform layer's tests, which link nothing else of
// the run, share it with the rest.

#include "run/error.hpp"

namespace rollday::test {

template <class F>
int errorOf(F&& f) {
    try {
        f();
    } catch (const FileError& e) {
        return e.number();
    }
    return 0;
}

}  // namespace rollday::test
