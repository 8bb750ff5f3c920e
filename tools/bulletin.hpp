#pragma once
// `gamedir bulletin DIR -o FILE`: the standings as a board bulletin, CP437
// text with CR LF line ends in screens of at most 23 lines of at most 80
// columns, with ANSI colour on request.

#include <iosfwd>
#include <string>

namespace rollday::tools {

struct Standings;

struct BulletinRequest {
    std::string dir;
    std::string output;  // empty or "-": stdout
    bool ansi = false;
};

inline constexpr int kBulletinLines = 23;    // per screen
inline constexpr int kBulletinColumns = 79;  // one short of 80: no terminal wraps at the edge

std::string bulletinText(const Standings& s, bool ansi);

int runBulletin(const BulletinRequest& req, std::ostream& out, std::ostream& err);

}  // namespace rollday::tools
