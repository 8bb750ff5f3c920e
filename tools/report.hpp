#pragma once
// `gamedir report DIR -o FILE.html`: the night's standings as one
// self-contained web page, and what the night changed since an earlier copy
// of the game. The standings are shared with the board bulletin.

#include <array>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace rollday::tools {

struct Game;

struct Standings {
    std::string date;  // mm-dd-yyyy of the last night's heading; empty when none ran
    std::string time;
    bool completed = false;  // its completion lines were written
    struct Lead {
        char area = 'A';
        std::string areaName;
        int leader = 0;  // 0: nobody
        std::string name;
        int colonies = 0;
    };
    std::array<Lead, 6> leaders{};
    std::vector<std::string> winner;  // WINNER.DAT: name, date, time
    std::vector<std::string> news;    // the last night's lines
    struct Strong {
        int number = 0;
        std::string name;
        long colonies = 0;
        long credits = 0;
    };
    std::vector<Strong> strongest;  // at most ten, strongest first
    struct War {
        std::string home, target;  // area names
        long days = 0;             // days fought so far
        long strength = 0;
        long parking = 0;
    };
    std::vector<War> wars;
};

// Names and lines as the game stores them; each view escapes them its own way.
Standings standingsOf(const Game& game);

struct NightChanges {
    struct File {
        std::string name;
        bool records = true;                    // a record file; else a text file
        long changed = 0, added = 0, gone = 0;  // records, or lines added and removed
        bool onlyBefore = false, onlyNow = false;
    };
    std::vector<File> files;
    std::vector<std::string> founded;  // "ZORN in sector 4759"
    std::vector<std::string> lost;
    std::vector<std::string> removed;          // "player 7 Zorn"
    std::vector<std::string> fleetsDestroyed;  // "Sol Alliance against Poulan Federation"
};

NightChanges changesSince(const Game& before, const Game& now);

struct ReportRequest {
    std::string dir;
    std::string output;  // empty or "-": stdout
    std::string since;   // a directory holding an earlier copy of the game; empty: none
};

// The page; `changes` may be null.
std::string reportHtml(const Game& game, const Standings& s, const NightChanges* changes);

int runReport(const ReportRequest& req, std::ostream& out, std::ostream& err);

}  // namespace rollday::tools
