#include "run/identity.hpp"

namespace rollday {

IdentityChange becomeGameOwner(const char* dir) {
    return platform::becomeOwnerOf(dir);
}

}  // namespace rollday
