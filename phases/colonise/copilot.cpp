#include "phases/colonise/copilot.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "phases/colonise/survey.hpp"
#include "records/colonisation.hpp"
#include "records/grid.hpp"
#include "records/player.hpp"
#include "records/sector.hpp"
#include "run/convert.hpp"
#include "run/shown.hpp"
#include "run/textfile.hpp"

namespace rollday {

namespace {

constexpr std::string_view kWhere = "co-pilots";
constexpr const char* kOrderFile = "COPILOT.DAT";
constexpr const char* kPlayerSpelling = "PLAYER.DAT";

// Only the first four characters of an item count.
constexpr std::size_t kItemWidth = 4;
// The numbers of an order's player and count items are read from this many
// characters.
constexpr std::size_t kShortNumberWidth = 2;

constexpr std::int64_t kCreditsPerColony = 7000;
constexpr int kProtectorsKept = 1;
constexpr char kBarredFlag = 'R';
constexpr char kCoPilotStatus = '9';
constexpr long kLastGradedPlayer = 5;
constexpr long kGrades = 5;

constexpr std::int64_t kMax16 = std::numeric_limits<std::int16_t>::max();
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();

// The 16-bit and 32-bit counters of the phase stop at their widths.
int add16(int count, int n) {
    return static_cast<int>(std::min<std::int64_t>(std::int64_t{count} + n, kMax16));
}

// An item as a diagnostic shows it, in quotes.
std::string inQuotes(std::string_view item) {
    return "\"" + shown(trim(item)) + "\"";
}

// ---- step 1 ---------------------------------------------------------------

long findColShipEnd(RecordFile& colShips) {
    return colShips.nextRecord();
}

// ---- step 2 ---------------------------------------------------------------

constexpr std::string_view kColonizing =
    "Co-Pilots are now colonizing planets please stand by......";

void announce(RunContext& ctx) {
    ctx.console.colour(colour::kMagenta);
    ctx.console.line(kColonizing);
}

// ---- steps 3 to 5 ---------------------------------------------------------

constexpr std::string_view kEndItem = "END";
constexpr std::string_view kStartItem = "START";

// "END" appended, every item read, the file reset to "START": from here on
// the orders exist only in the returned list. The file is held under its
// lock from the "END" to the reset and keeps its inode; an order the game
// appended behind the run's "END" is no order of tonight's and moves behind
// the "START".
// The items of tonight's orders, read from the copy kept aside as the
// orders need them: only the items of the order in hand are held, however
// long the list.
class OrderItems {
  public:
    explicit OrderItems(TextReader in) : in_(std::move(in)) {}

    // Whether item k (counted from 1) exists.
    bool has(std::size_t k) {
        fill(k);
        return k >= first_ && k < first_ + window_.size();
    }
    // Item k; a blank item beyond the end.
    const std::string& at(std::size_t k) {
        static const std::string kMissing(kItemWidth, ' ');
        return has(k) ? window_[k - first_] : kMissing;
    }
    // Lets go of the items before k.
    void dropBefore(std::size_t k) {
        while (!window_.empty() && first_ < k) {
            window_.pop_front();
            ++first_;
        }
    }
    // The number of items from k on, k included; reads them all.
    std::size_t countFrom(std::size_t k) {
        dropBefore(k);
        std::size_t n = window_.size();
        while (!ended_) {
            in_.readItem(kItemWidth);
            ++n;
            ended_ = in_.atEndOfItems();
        }
        return n;
    }

  private:
    // The list always holds one item at least: the run's own "END".
    void fill(std::size_t k) {
        while (!ended_ && first_ + window_.size() <= k) {
            window_.push_back(in_.readItem(kItemWidth));
            ended_ = in_.atEndOfItems();
        }
    }

    TextReader in_;
    std::deque<std::string> window_;
    std::size_t first_ = 1;
    bool ended_ = false;
};

OrderItems takeOrders(GameDir& dir) {
    TakenText file = dir.takeText(kOrderFile, true);
    const std::uint64_t end = file.append(std::string(kEndItem) + "\r\n");
    TextReader in = dir.keepAside(file, end);
    file.reset(std::string(kStartItem) + "\r\n", end);
    return OrderItems(std::move(in));
}

// ---- reading one order ----------------------------------------------------

struct Order {
    std::size_t at = 0;                   // position of its "NEW", counted from 1
    long player = 0;                      // as read; may name no record
    std::size_t listed = 0;               // the sector count as read
    std::vector<long> sectors;            // the sector items taken
    std::size_t next = 0;                 // position of the next order
    std::string stoppedAt;                // the item that cut the sector list short
    std::vector<std::string> notSectors;  // items in the list that name no sector
    bool countBelowZero = false;
};

long shortNumber(std::string_view item) {
    return roundHalfEven(textToNumber(item.substr(0, kShortNumberWidth)));
}

bool isNew(std::string_view item) {
    return upper(trim(item)) == "NEW";
}

// The sector list ends early at another order's "NEW" or at the "END",
// which then stands where the next order begins: an order never reaches
// into the items of the next one. Any other item that names no sector (0,
// text) takes its place in the list and places nothing, so it cannot stand
// where an order should begin and cost the orders after it.
Order readOrder(OrderItems& items, std::size_t k) {
    Order o;
    o.at = k;
    o.player = shortNumber(items.at(k + 1));
    const long count = shortNumber(items.at(k + 2));
    o.countBelowZero = count < 0;
    o.listed = static_cast<std::size_t>(std::max(0L, count));
    std::size_t pos = k + 3;
    for (std::size_t i = 0; i < o.listed && items.has(pos); ++i, ++pos) {
        const std::string item = items.at(pos);
        if (isNew(item) || trim(item) == kEndItem) {
            o.stoppedAt = item;
            break;
        }
        const long s = roundHalfEven(textToNumber(item));
        if (s < 1) {
            o.notSectors.push_back(item);
            continue;
        }
        o.sectors.push_back(s);
    }
    o.next = pos;
    return o;
}

// ---- settling a sector ----------------------------------------------------

struct Files {
    RecordFile players;
    RecordFile universe;
    RecordFile colShips;
    RecordFile colonies;
    RecordFile protectors;
    long nextColShip = 0;
};

struct Tally {
    std::int64_t credits = 0;  // 32-bit
    int colonies = 0;          // 16-bit
    int protectors = 0;        // 16-bit
};

struct Settler {
    RunContext& ctx;
    Files& files;
    long p;
    Player& player;
    Tally& tally;

    // Sub-step 4.3: another player's entry, or the player's own co-pilot
    // entry, keeps the planet as it is.
    bool takenAlready(const SectorCode& code, char letter) const {
        const int at = code.findColonyEntry(letter);
        if (at == 0) return false;
        if (code.colonyOwner(at) != p) return true;
        return code.colonyStatus(at) == kCoPilotStatus;
    }

    bool fitForColony(const SectorCode& code, int i) const {
        if (!lifeFitForColony(code.lifeLevel(i))) return false;
        if (code.planetFlag(i) == kBarredFlag) return false;
        return !takenAlready(code, *planetLetter(i));
    }

    // Sub-step 4.5.
    bool dropProtector(Sector& sector) {
        if (sector.protflag() != 0 || player.sectorProtectors() <= kProtectorsKept) return false;
        player.setSectorProtectors(player.sectorProtectors() - 1);
        sector.setProtowner(player.view(rollday::player::name));
        sector.setProtflag(1);
        tally.protectors = add16(tally.protectors, 1);
        return true;
    }

    // Sub-step 4.7.
    void payForColony() {
        player.setColonies(std::int64_t{player.colonies()} + 1);
        player.setCredits(std::int64_t{player.credits()} + kCreditsPerColony);
        tally.colonies = add16(tally.colonies, 1);
        tally.credits = std::min(tally.credits + kCreditsPerColony, kMax32);
    }

    // Sub-step 4.8.
    void recordColonyShip(long s, int i) {
        const long grade = p <= kLastGradedPlayer ? ctx.random.draw(kGrades) : 1;
        writeColShip(files.colShips, files.nextColShip++, player.view(rollday::player::name), s, i,
                     static_cast<int>(grade));
    }

    void colonise(long s, Sector& sector, SectorCode& code, int i) {
        const char letter = *planetLetter(i);
        if (!code.appendColonyEntry(letter, static_cast<int>(p), kCoPilotStatus)) {
            ctx.diag.skipped(kWhere, kUniverseFile,
                             "sector " + std::to_string(s) + " planet " + std::string(1, letter) +
                                 ": no room for another colony entry in the sector code; "
                                 "no colony placed");
            return;
        }
        sector.setCode(code);
        const bool dropped = dropProtector(sector);
        writeSector(files.universe, s, sector);
        payForColony();
        recordColonyShip(s, i);
        addToAreaCount(files.colonies, p, code.areaLetter(), 1);
        if (dropped) appendProtector(files.protectors, player.view(rollday::player::name), s);
    }

    void settle(long s) {
        if (s > kSectorCount) {
            ctx.diag.skipped(kWhere, kOrderFile,
                             "order of player " + std::to_string(p) + ": sector " +
                                 std::to_string(s) + " is beyond sector 9999; nothing placed");
            return;
        }
        Sector sector = readSector(files.universe, s);
        if (gridProtected(ctx.dir, s)) return;
        SectorCode code = sector.code();
        const int n = code.planetCount();
        if (n == 0 || starBarsColonies(code.starClass())) return;
        for (int i = 1; i <= n; ++i)
            if (fitForColony(code, i)) colonise(s, sector, code, i);
    }
};

// ---- steps 8 to 10 --------------------------------------------------------

void reportOrder(RunContext& ctx, const Player& player, const Tally& tally) {
    const std::string name(trimRight(player.name()));
    const Line earned =
        Line().text(name).text("'s Co-Pilot earned").number(tally.credits).text("Credits!");
    const Line transported = Line()
                                 .text(name)
                                 .text("'s Co-Pilot transported")
                                 .number(tally.colonies)
                                 .text("new Colonies!");
    const Line dropped = Line()
                             .text(name)
                             .text("'s Co-Pilot dropped a total of")
                             .number(tally.protectors)
                             .text("Sector Protectors!");
    ctx.news.append({earned, transported, dropped});
    ctx.console.line(earned);
    ctx.console.line(transported);
    ctx.console.line(dropped);
}

// Steps 8 to 10 for one order; the colonies it placed. An order that names
// no player record is passed by whole.
int carryOut(RunContext& ctx, Files& files, const Order& order) {
    if (order.player < 1 || order.player > kMaxPlayers) {
        ctx.diag.skipped(kWhere, kOrderFile,
                         "order at item " + std::to_string(order.at) + ": player number " +
                             std::to_string(order.player) +
                             " names no player record 1 to 99; order skipped");
        return 0;
    }
    const long p = order.player;
    Player player = files.players.get<Player>(p);
    // The run never adds player records: an order for a record that
    // player.dat does not hold would.
    if (files.players.eof()) {
        ctx.diag.skipped(kWhere, kOrderFile,
                         "order at item " + std::to_string(order.at) + ": player.dat holds no " +
                             "record " + std::to_string(p) + "; order skipped");
        return 0;
    }
    Tally tally;
    Settler settler{ctx, files, p, player, tally};
    for (std::size_t k = 0; k < order.sectors.size(); ++k) {
        // The sectors of an order lie anywhere in the universe: the next
        // one's record comes into the cache while this one is settled.
        if (k + 1 < order.sectors.size()) files.universe.prefetch(order.sectors[k + 1]);
        settler.settle(order.sectors[k]);
    }
    files.players.put(p, player);
    reportOrder(ctx, player, tally);
    return tally.colonies;
}

void reportBadList(RunContext& ctx, const Order& order) {
    if (order.countBelowZero)
        ctx.diag.skipped(
            kWhere, kOrderFile,
            "order at item " + std::to_string(order.at) + ": a sector count below 0 is read as 0");
    for (const std::string& item : order.notSectors)
        ctx.diag.skipped(kWhere, kOrderFile,
                         "order at item " + std::to_string(order.at) + ": item " + inQuotes(item) +
                             " is no sector number; nothing placed for it");
    if (order.stoppedAt.empty()) return;
    ctx.diag.skipped(kWhere, kOrderFile,
                     "order at item " + std::to_string(order.at) + " lists " +
                         std::to_string(order.listed) + " sectors, but item " +
                         inQuotes(order.stoppedAt) + " is no sector number; its list ends there");
}

// An item other than "NEW" where an order should begin ends the orders;
// only the "END" that closes the list ends them quietly.
void reportDropped(RunContext& ctx, OrderItems& items, std::size_t k) {
    if (!items.has(k)) return;
    const std::string first = items.at(k);
    const std::size_t left = items.countFrom(k);
    if (left == 1 && trim(first) == kEndItem) return;
    ctx.diag.skipped(kWhere, kOrderFile,
                     "item " + std::to_string(k) + " " + inQuotes(first) +
                         " stands where an order should begin; the " + std::to_string(left) +
                         " items from there are dropped");
}

// ---- step 12 --------------------------------------------------------------

void reportTotal(RunContext& ctx, int total) {
    const Line line =
        Line().text("Added a total of").number(total).text("new Colonies to the Universe!");
    ctx.news.append(line);
    ctx.console.line(line);
}

}  // namespace

void coPilots(RunContext& ctx) {
    Files files;
    files.colShips = ctx.dir.openRecord(kColShipFile, kColShipSize);
    files.nextColShip = findColShipEnd(files.colShips);
    announce(ctx);
    OrderItems items = takeOrders(ctx.dir);

    files.players = ctx.dir.openRecord(kPlayerSpelling, kPlayerSize);
    files.universe = openUniverse(ctx.dir);
    files.colonies = ctx.dir.openRecord(kColonyFile, kColonySize);
    files.protectors = ctx.dir.openRecord(kProtectorFile, kProtectorSize);

    int total = 0;
    std::size_t k = 2;  // item 1 is the "START"
    while (items.has(k) && isNew(items.at(k))) {
        const Order order = readOrder(items, k);
        reportBadList(ctx, order);
        total = add16(total, carryOut(ctx, files, order));
        k = order.next;
        items.dropBefore(k);
    }
    reportDropped(ctx, items, k);
    reportTotal(ctx, total);
}

}  // namespace rollday
