/*
 * Works out which player holds the most colonies in each of six areas and publishes the result.
 * The colony records are reduced once to a single AreaLeaders value, and the console and news
 * report, areas.dat and the winner check all work from that value, so they agree with one another.
 * The winner file is rewritten only when one player leads all six areas and has a player record.
 */
#include "phases/areas/areas.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "records/colonisation.hpp"
#include "records/player.hpp"
#include "run/convert.hpp"

namespace rollday {

namespace {

constexpr std::string_view kWhere = "area control";
constexpr const char* kColonySpelling = "colony.dat";
constexpr const char* kAreasFile = "areas.dat";
constexpr const char* kWinnerFile = "WINNER.DAT";

// The console and the news name area E differently; both spell F "Erdan".
struct AreaNames {
    std::string_view console;
    std::string_view news;
};
// The rows stand in area order A to F, because reportLeaders uses one index for this table and for
// the leaders.
constexpr AreaNames kReportNames[] = {
    {"Sol Alliance controlled by player", "Sol Alliance controlled by player"},
    {"Poulan Federation controlled by player", "Poulan Federation controlled by player"},
    {"Neutral Zone controlled by player", "Neutral Zone controlled by player"},
    {"Trazwok Empire controlled by player", "Trazwok Empire controlled by player"},
    {"Ditken League Zone controlled by player", "Ditken League controlled by player"},
    {"Erdan Union controlled by player", "Erdan Union controlled by player"},
};
// A missing row would let that shared index run past the table, so a length mismatch stops the
// build.
static_assert(std::size(kReportNames) == std::tuple_size_v<AreaLeaders>);

// ---- step 1 ---------------------------------------------------------------

constexpr std::string_view kChecking = "Checking to see who's who in the zoo......";

void announce(RunContext& ctx) {
    ctx.console.blank();
    ctx.console.line(kChecking);
    ctx.news.append(kChecking);
}

// ---- steps 4 to 7 ---------------------------------------------------------

constexpr std::string_view kControlling = "Players controlling the 6 Vantoria Universe areas for ";

// Neither the label before this text nor "with" ends in a blank, so the spacing in front of both
// numbers rests on numberText.
std::string leadText(const AreaLead& lead) {
    return numberText(lead.leader) + " with" + numberText(lead.best) + " colonies";
}

void reportLeaders(RunContext& ctx, const AreaLeaders& leaders) {
    const std::string heading = std::string(kControlling) + ctx.clock.dateText();
    ctx.console.blank();
    ctx.console.line(heading);
    ctx.news.append(heading);
    ctx.console.blank();
    std::vector<std::string> news;
    for (std::size_t a = 0; a < leaders.size(); ++a) {
        const std::string rest = leadText(leaders[a]);
        ctx.console.line(std::string(kReportNames[a].console) + rest);
        news.push_back(std::string(kReportNames[a].news) + rest);
    }
    // The views point into the strings of `news`, which must stay alive and unchanged until the
    // append returns.
    ctx.news.append(std::vector<std::string_view>(news.begin(), news.end()));
    ctx.console.blank();
}

// ---- step 8 ---------------------------------------------------------------

void writeAreas(RunContext& ctx, const AreaLeaders& leaders) {
    ctx.dir.replaceLines(kAreasFile, areasLines(leaders));
}

// ---- step 9 ---------------------------------------------------------------

void recordWinner(RunContext& ctx, const AreaLeaders& leaders) {
    const int leader = leaders.front().leader;
    // Without this test six areas led by nobody would all match leader 0 and pass as a win for
    // record 0.
    if (leader == 0) return;
    if (!std::ranges::all_of(leaders, [leader](const AreaLead& l) { return l.leader == leader; }))
        return;
    RecordFile players = ctx.dir.openRecord(kPlayerFile, kPlayerSize);
    // The read comes first because eof() tells only afterwards whether the record was there.
    const Player winner = players.get<Player>(leader);
    // A winner without a player record has no name to record.
    if (players.eof()) {
        ctx.diag.skipped(kWhere, kPlayerFile,
                         "player " + std::to_string(leader) +
                             " leads every area but has no player record; WINNER.DAT left as "
                             "it was");
        return;
    }
    players.close();
    ctx.dir.replaceLines(kWinnerFile, {std::string(trimRight(winner.name())), ctx.clock.dateText(),
                                       ctx.clock.timeText()});
}

}  // namespace

AreaLeaders areaLeaders(std::span<const Colony> records) {
    // Each area starts at leader 0 and best 0, which is what stays when no used record has a count
    // above 0.
    AreaLeaders leaders{};
    const std::size_t last = std::min(records.size(), static_cast<std::size_t>(kMaxPlayers));
    for (std::size_t i = 0; i < last; ++i) {
        const Colony& record = records[i];
        if (record.used() == 0) continue;
        for (std::size_t a = 0; a < leaders.size(); ++a) {
            // With 4, 7 and 7 in used records 1 to 3, record 1 leads first, record 2 replaces it
            // and record 3 does not, which leaves {2, 7}.
            const int count = record.number(*kAreaCountFields[a]);
            // Ties go to the lower record; 0 and below never lead.
            if (count > leaders[a].best) leaders[a] = {static_cast<int>(i + 1), count};
        }
    }
    return leaders;
}

AreaLeaders areaLeaders(RecordFile& colonies) {
    // Filled from record 1 without gaps, since the other overload takes the index plus 1 as the
    // player's number.
    std::vector<Colony> records;
    for (long n = 1; n <= kMaxPlayers; ++n) {
        records.push_back(colonies.get<Colony>(n));
        // A record cut short at the end still counts; the reading stops after it.
        if (colonies.eof()) break;
    }
    return areaLeaders(records);
}

std::vector<std::string> areasLines(const AreaLeaders& leaders) {
    std::vector<std::string> lines;
    for (const AreaLead& lead : leaders) {
        // The count goes before the leader, the reverse of the field order in AreaLead: leader 2
        // with 7 colonies gives the 7 first, then the 2.
        lines.push_back(numberText(lead.best));
        lines.push_back(numberText(lead.leader));
    }
    return lines;
}

void areaControl(RunContext& ctx) {
    announce(ctx);
    RecordFile colonies = ctx.dir.openRecord(kColonySpelling, kColonySize);
    const AreaLeaders leaders = areaLeaders(colonies);
    // The leaders are already held in memory, so the colony file need not stay open during the
    // reports.
    colonies.close();
    reportLeaders(ctx, leaders);
    writeAreas(ctx, leaders);
    recordWinner(ctx, leaders);
}

}  // namespace rollday
