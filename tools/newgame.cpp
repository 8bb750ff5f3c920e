/*
 * Builds the complete set of data files for a new game in memory, from a seed and a date.
 * buildGame makes a small game whose human players are each set up for one event of the first day,
 * such as a death probe, a war or a co-pilot's order; buildHeavyGame makes a crowded one whose
 * record counts mostly follow a scale. Both run a Builder, whose steps share one random generator
 * and the same sector, player and grid tables, so the order of the steps is part of the result.
 * Sector codes are kept apart from the sector records and joined to them when the universe file is
 * written.
 */
#include "tools/newgame.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <limits>
#include <ostream>
#include <span>
#include <system_error>
#include <utility>

#include "phases/areas/areas.hpp"
#include "phases/colonise/survey.hpp"
#include "phases/computer/roster.hpp"
#include "records/bank.hpp"
#include "records/colonisation.hpp"
#include "records/grid.hpp"
#include "records/message.hpp"
#include "records/player.hpp"
#include "records/satellite.hpp"
#include "records/sector.hpp"
#include "records/whoshere.hpp"
#include "run/convert.hpp"
#include "run/error.hpp"
#include "run/gamedir.hpp"
#include "run/platform/platform.hpp"

namespace rollday::tools {

// ---- numbers and dates -----------------------------------------------------

std::uint64_t Rng::next() {
    // The SplitMix64 step: the state moves on by a fixed odd constant and the result is a
    // scrambled copy of it. The state itself is never scrambled, so the whole sequence follows
    // from the seed alone.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

long Rng::between(long lo, long hi) {
    // Needs lo <= hi. Both ends can come up, hence the + 1: between(0, 4) has a span of 5. With hi
    // one below lo the span would be 0 and the remainder below undefined.
    const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
    // Draws at or above the last whole multiple of the span are thrown back,
    // so that no value comes up more often than another.
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // For a span of 10 the largest 64-bit value ends in 5, so the limit ends in 0 and draws from
    // there up are repeated. A call may therefore use more than one draw, and even a span of 1
    // uses at least one.
    const std::uint64_t limit = max - max % span;
    std::uint64_t r;
    do {
        r = next();
    } while (r >= limit);
    return lo + static_cast<long>(r % span);
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
long daysFromCivil(int y, int m, int d) {
    // The year is counted from March, so that a leap day falls at its very end and the month
    // lengths before it follow one formula. January and February belong to the year before.
    y -= m <= 2 ? 1 : 0;
    // Division rounds towards zero, so a negative year is shifted first to get the 400-year era
    // below it.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    // March counts as month 0. The formula gives the days before each month: 0 for March, (153 +
    // 2) / 5 = 31 for April, (306 + 2) / 5 = 61 for May.
    const long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 moves day 0 to 1970-01-01. For 2000-03-01 the era is 5
    // and the day within it 0: 5 * 146097 - 719468 = 11017.
    return era * 146097 + doe - 719468;
}

CivilDate civilFromDays(long z) {
    // Undoes daysFromCivil step by step. Day 0 becomes 719468, which is era 4 and day 135080 of
    // it; that gives year 369 of the era and day 306 of a year begun in March, so month 10 counted
    // from March: 1970-01-01.
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    // Takes out the leap days passed so far before dividing by 365; without this the last days of
    // a long era would be put in a later year.
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long d = doy - (153 * mp + 2) / 5 + 1;
    const long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the year before, so they get their year back here.
    const long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

}  // namespace

std::optional<CivilDate> parseDate(std::string_view t) {
    // The form is MM-DD-YYYY, exactly ten characters with dashes at the third and sixth. The
    // length is tested first, so the indexing that follows stays inside the text.
    if (t.size() != 10 || t[2] != '-' || t[5] != '-') return std::nullopt;
    auto digits = [&](std::size_t from, std::size_t n) -> int {
        int v = 0;
        for (std::size_t i = from; i < from + n; ++i) {
            // A character that is no digit makes the whole number -1, which the range test below
            // refuses along with zeros.
            if (t[i] < '0' || t[i] > '9') return -1;
            v = v * 10 + (t[i] - '0');
        }
        return v;
    };
    CivilDate d{digits(6, 4), digits(0, 2), digits(3, 2)};
    // The month must be in range before the conversion, whose month formula holds for 1 to 12
    // only. The day needs just a lower bound here, as the round trip catches the rest: 02-30-2023
    // comes back as 03-02-2023 and is refused.
    if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1) return std::nullopt;
    // A day past the month's end comes back as another date.
    if (civilFromDays(daysFromCivil(d.year, d.month, d.day)) != d) return std::nullopt;
    return d;
}

std::string dateText(const CivilDate& d) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0. The other fields stay zero, so the weekday
    // and the day of the year are not filled in.
    t.tm_year = d.year - 1900;
    t.tm_mon = d.month - 1;
    t.tm_mday = d.day;
    return rollday::dateText(t);
}

CivilDate addDays(const CivilDate& d, int days) {
    // Going through the day number carries over the ends of months and years, in both directions:
    // 01-01-2024 with -1 gives 12-31-2023.
    return civilFromDays(daysFromCivil(d.year, d.month, d.day) + days);
}

CivilDate localToday() {
    const std::tm t = rollday::platform::localNow();
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday};
}

// ---- the game --------------------------------------------------------------

namespace {

// Computer players hold the records 1 to kComputers and the human players follow, so p <=
// kComputers is the test for a computer player throughout.
constexpr int kComputers = static_cast<int>(kRoster.size());

// The first kHumans names of each list, once shuffled, go to the human players, so both lists must
// keep at least that many entries.
constexpr std::string_view kHumanNames[] = {
    "Zorn",          "Kira Vance", "Red Baron", "Lady Hawk",    "Captain Nemo", "Quasar Jones",
    "Mad Maxine",    "Tolliver",   "Starbuck",  "Vex Ironside", "Orion Drake",  "Nova Kane",
    "Jax Blackhole", "Doc Nebula", "Rook",      "Silver Comet",
};
constexpr std::string_view kCallerNames[] = {
    "John Carter",  "Mary Okafor", "Bill Hayes", "Sue Lindqvist", "Ted Novak", "Ann Ruiz",
    "Jim Kowalski", "Pat Moreau",  "Ray Chen",   "Liz Adler",     "Dan Weber", "Eve Harlan",
    "Max Dorn",     "Gus Pike",    "Ida Falk",   "Tom Ueda",
};

// The human players, records 6 onwards, each with a part in the first day.
enum Human : int {
    // These values serve twice: humanNumber turns them into record numbers, and they index
    // humanNames_ directly. Both count from 0 in this order.
    kLauncher,     // has launched the death probe
    kVictim,       // ship, satellite and colonies in the probe's path; attacked a computer player
    kShielded,     // ship in the probe's path, saved by an anti-probe
    kOrderer,      // has given the co-pilot an order and programmed a robot transport
    kInactive,     // has not played for two months
    kWarColonist,  // holds a colony in the war's target area
    kSettler,
    kHumans
};
// The highest record number in use in the small game; the records above it are blank there and
// filled by createHeavyPlayers in the heavy one.
constexpr int kLivePlayers = kComputers + kHumans;

int humanNumber(Human h) {
    return kComputers + 1 + h;
}

// Sectors of a rectangle of the 100-column grid: rows and columns inclusive.
struct Box {
    int row0, row1, col0, col1;
    bool holds(long s) const {
        // Sector 1234 lies in row 12, column 34.
        long r = s / 100, c = s % 100;
        return r >= row0 && r <= row1 && c >= col0 && c <= col1;
    }
};
constexpr Box kEverywhere{0, 99, 0, 99};

// The area of a sector: the nearest seat, the home sectors for the five
// empires and a seat of its own for the Neutral Zone, so each home sector
// lies in its own area.
char areaOf(long s) {
    constexpr char kAreas[] = {'A', 'B', 'C', 'D', 'E', 'F'};
    const long r = s / 100, c = s % 100;
    char best = 'A';
    long bestDist = std::numeric_limits<long>::max();
    for (char a : kAreas) {
        // A letter without a home sector takes the seat 5035, which is row 50, column 35.
        const long seat = homeSector(a).value_or(5035);
        const long dr = r - seat / 100, dc = c - seat % 100;
        // Squared distances compare the same way as true ones, so no root is needed. On a tie the
        // earlier letter keeps the sector, as only a shorter distance replaces the best.
        if (dr * dr + dc * dc < bestDist) {
            bestDist = dr * dr + dc * dc;
            best = a;
        }
    }
    return best;
}

bool isFixed(long s) {
    return std::ranges::any_of(fixedSectors(), [s](const FixedSector& f) { return f.sector == s; });
}

template <class R>
void appendRecord(std::string& out, const R& r) {
    // Records are written as their raw bytes with nothing between them, so the position in the
    // file is the record number. Callers must append them in that order.
    out.append(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
}

std::string lines(std::initializer_list<std::string> ls) {
    std::string s;
    // Each line ends in CR LF, the last one too, so results of several calls can be joined
    // directly.
    for (const std::string& l : ls) s += l + "\r\n";
    return s;
}

// Holds one game while it is built. The steps add to the members and never reset them, so a
// Builder makes one game and is then finished with.
class Builder {
  public:
    // The tables of sectors, players and colony counts get their full size at once, so each record
    // exists before a step touches it; the other lists grow as things are placed.
    explicit Builder(const NewGameOptions& o)
        : rng_(o.seed),
          today_(o.today),
          todayText_(dateText(o.today)),
          codes_(kSectorCount),
          sectors_(kSectorCount),
          players_(kMaxPlayers),
          colonyCounts_(kMaxPlayers) {}

    std::vector<GameFile> build();
    std::vector<GameFile> buildHeavy(double scale);

  private:
    template <std::size_t N>
    char weighted(const std::array<std::pair<char, int>, N>& table);
    template <class Pred>
    long pick(const Box& box, Pred ok);

    // Sector and player numbers start at 1 and the vectors at 0. Nothing is checked here: a 0,
    // which pick returns for no sector, must be caught by the caller.
    SectorCode& code(long s) { return codes_[static_cast<std::size_t>(s - 1)]; }
    Sector& sector(long s) { return sectors_[static_cast<std::size_t>(s - 1)]; }
    Player& player(int p) { return players_[static_cast<std::size_t>(p - 1)]; }
    // Searches the whole list on each call, and shows only the grids chosen so far. Ships,
    // satellites and colonies keep off grids only because grid_ is filled before they are placed.
    bool gridded(long s) const { return std::ranges::find(grid_, s) != grid_.end(); }

    bool planetOpen(long s, int i);
    bool freeSpot(long s);
    bool satelliteSpot(long s);
    int fitPlanets(long s);

    void layOutUniverse();
    void placePirates();
    void chooseProbeAndGrid();
    void createPlayers();
    void placeShips();
    void loseLastComputerShip();
    void launchSatellite(int p, long s);
    void placeSatellites();
    int settle(int p, long s);
    void settleIn(int p, const Box& box, char area = 0);
    void placeColonies();
    void chooseWarAreas();
    void arrangeWar();
    void chooseOrder();

    void createHeavyPlayers();
    void placeHeavyColonies(long records, long live);
    void placeHeavyProtectors(long records);
    std::string heavyWars(int count);
    std::string heavyProbes(int count);
    std::string heavyOrders(int count);
    std::string heavyTransports(int count);
    std::string heavyMessages(long count);
    std::vector<GameFile> commonFiles();

    std::string universeFile();
    std::string messageFile();
    std::string newsFile();
    std::string areasFile();

    Rng rng_;
    CivilDate today_;
    std::string todayText_;
    // Every change of status, owner or colony goes to the code here; the code inside sectors_ is
    // out of date until universeFile copies it over.
    std::vector<SectorCode> codes_;  // the codes, written into sectors_ at the end
    std::vector<Sector> sectors_;
    std::vector<Player> players_;
    std::vector<Colony> colonyCounts_;
    std::vector<Satellite> satellites_;
    std::vector<ColShip> colShips_;
    std::vector<Protector> protectors_;
    std::vector<long> grid_;
    // In record order from the first human player on, so the name of player p is at p - kComputers
    // - 1.
    std::vector<std::string> humanNames_;
    Box probeBox_{};
    long probeSector_ = 0;
    // Sector of the satellite that the robot transport heads for; chosen by placeSatellites and
    // read when the files are written.
    long transportSector_ = 0;
    // The heavy game never chooses these two, yet commonFiles still looks up the home sector and
    // the area names for them. The starting letters keep those lookups valid.
    char warHome_ = 'A', warTarget_ = 'B';
    long warStrength_ = 0;
    std::vector<long> orderSectors_;
};

template <std::size_t N>
char Builder::weighted(const std::array<std::pair<char, int>, N>& table) {
    int total = 0;
    for (const auto& [c, w] : table) total += w;
    // With the star table, whose weights add up to 100, a draw of 40 passes G (40 - 30 = 10) and
    // stops at H, since 10 <= 14. Each entry so comes up in proportion to its weight.
    long r = rng_.between(1, total);
    for (const auto& [c, w] : table) {
        if (r <= w) return c;
        r -= w;
    }
    // Not reached while the weights are positive, since the draw never exceeds their sum; it gives
    // the function a value on every path.
    return table.back().first;
}

// A sector of the box that passes `ok`, each such sector as likely as any
// other; outside the box when none in it does, 0 when none anywhere does.
template <class Pred>
long Builder::pick(const Box& box, Pred ok) {
    // Most tests pass for many sectors, so a few blind draws nearly always
    // find one; the full list is built only when they do not.
    for (int tries = 0; tries < 64; ++tries) {
        // One draw after the other: the order of two operands is the
        // compiler's, and a seed must give the same game on every machine.
        const long row = rng_.between(box.row0, box.row1);
        const long s = row * 100 + rng_.between(box.col0, box.col1);
        // Row 0, column 0 is sector 0, which does not exist, so the range is tested before `ok`
        // may look the sector up.
        if (s >= 1 && s <= kSectorCount && ok(s)) return s;
    }
    // From here the choice is one draw from all sectors that pass, so a rare kind of sector is
    // found if there is one, and 0 really means none.
    std::vector<long> found;
    for (int r = box.row0; r <= box.row1; ++r)
        for (int c = box.col0; c <= box.col1; ++c) {
            long s = r * 100L + c;
            if (s >= 1 && s <= kSectorCount && ok(s)) found.push_back(s);
        }
    if (found.empty()) {
        // Compares with the whole grid to end the recursion: the call below passes kEverywhere,
        // and a second empty search then returns 0.
        if (box.row0 == kEverywhere.row0 && box.row1 == kEverywhere.row1 &&
            box.col0 == kEverywhere.col0 && box.col1 == kEverywhere.col1)
            return 0;
        return pick(kEverywhere, ok);
    }
    return found[static_cast<std::size_t>(rng_.between(0, static_cast<long>(found.size()) - 1))];
}

// Free territory where a ship may stand, as the computer players claim it.
bool Builder::freeSpot(long s) {
    const SectorCode& c = code(s);
    // Status T with number 0 is what layOutUniverse gives each sector. The grid test also keeps
    // chooseProbeAndGrid from picking the same sector twice.
    return c.statusLetter() == 'T' && c.statusNumber() == 0 && !isFixed(s) && !gridded(s) &&
           c.starClass() != 'K' && c.starClass() != 'L' && c.starClass() != 'M';
}

// Where satellite upkeep would launch one.
bool Builder::satelliteSpot(long s) {
    const SectorCode& c = code(s);
    return c.starClass() == 'G' && c.statusLetter() != 'X' && c.statusLetter() != 'Y' &&
           sector(s).satflag() == 0 && !isFixed(s) && !gridded(s);
}

// A planet of the sector that a co-pilot would colonise.
bool Builder::planetOpen(long s, int i) {
    const SectorCode& c = code(s);
    // The planet number must be one that planetLetter knows, since its answer is used without a
    // test; callers pass 1 to planetCount.
    return lifeFitForColony(c.lifeLevel(i)) && c.planetFlag(i) != 'R' &&
           c.findColonyEntry(*planetLetter(i)) == 0;
}

// Planets a co-pilot would settle here.
int Builder::fitPlanets(long s) {
    const SectorCode& c = code(s);
    // These three bar the whole sector, whatever its planets are like, so they are settled before
    // counting.
    if (isFixed(s) || gridded(s) || starBarsColonies(c.starClass())) return 0;
    int n = 0;
    for (int i = 1; i <= c.planetCount(); ++i)
        if (planetOpen(s, i)) ++n;
    return n;
}

void Builder::layOutUniverse() {
    static constexpr std::array<std::pair<char, int>, 8> kStars{{
        {'G', 30},
        {'H', 14},
        {'I', 14},
        {'J', 10},
        {'K', 8},
        {'L', 6},
        {'M', 6},
        {'N', 12},
    }};
    static constexpr std::array<std::pair<char, int>, 10> kPlanets{{
        {'0', 10},
        {'1', 14},
        {'2', 16},
        {'3', 16},
        {'4', 14},
        {'5', 10},
        {'6', 8},
        {'7', 6},
        {'8', 4},
        {'9', 2},
    }};
    static constexpr std::array<std::pair<char, int>, 5> kLife{{
        {'1', 22},
        {'2', 22},
        {'3', 22},
        {'4', 18},
        {'5', 16},
    }};
    for (long s = 1; s <= kSectorCount; ++s) {
        const char star = weighted(kStars);
        // Black holes and barren stars hold no planets.
        const char planets = (star == 'L' || star == 'N') ? '0' : weighted(kPlanets);
        // The code is area, star class, planet count, status and then one flag and one life level
        // per planet, all flags before all levels. A sector with two planets could read
        // AG2T00FNR35.
        std::string text{areaOf(s), star, planets};
        text += "T00F";
        const int n = planets - '0';
        // planetOpen refuses a planet with flag R, so no colony is placed on it by settle.
        for (int i = 0; i < n; ++i) text += rng_.chance(7) ? 'R' : 'N';
        for (int i = 0; i < n; ++i) text += weighted(kLife);
        code(s) = SectorCode(text);

        Sector& sec = sector(s);
        sec.setProtowner(kEmptySlotName);
        sec.setProtflag(0);
        sec.setSatmark(kNoSatelliteMark);
        sec.setSatowner("00");
        // Z lies outside the area letters A to F, one of which arrangeWar or heavyWars writes here
        // for a fleet.
        sec.setWararea('Z');
        if (rng_.chance(12)) sec.setFighters(rng_.between(10, 900));
        if (rng_.chance(5)) sec.setMercers(rng_.between(1, 60));
        if (rng_.chance(5)) sec.setFuels(rng_.between(50, 800));
    }
    // Comes after the loop, which writes a random code to every sector and would otherwise replace
    // the fixed ones.
    for (const FixedSector& f : fixedSectors()) code(f.sector).resetFixed(f.code);
}

void Builder::placePirates() {
    const long groups = rng_.between(12, 20);
    for (long g = 0; g < groups; ++g) {
        long s = pick(kEverywhere, [this](long x) { return freeSpot(x); });
        // When no free sector is left a further search would find none either, so the remaining
        // groups are dropped.
        if (s == 0) break;
        const auto number = static_cast<int>(rng_.between(1, 99));
        code(s).setPirateGroup(rng_.chance(50) ? 'P' : 'Z', number);
        // Replaces the few fighters that layOutUniverse may have left here.
        sector(s).setFighters(rng_.between(1000, 8000));
    }
}

// The probe searches 26 sectors of each of 24 rows (and one more); its
// targets are placed inside that rectangle, one grid among them.
void Builder::chooseProbeAndGrid() {
    // The limits keep the rectangle on the grid: the last row is at most 70 + 23 = 93 and the last
    // column 72 + 25 = 97. With row 12 and column 30 the probe starts at 1230 and covers rows 12
    // to 35, columns 30 to 55.
    const int row0 = static_cast<int>(rng_.between(5, 70));
    const int col0 = static_cast<int>(rng_.between(2, 72));
    probeBox_ = Box{row0, row0 + 23, col0, col0 + 25};
    probeSector_ = row0 * 100L + col0;
    // The start sector itself is kept free of a grid.
    auto gridSpot = [this](long s) { return freeSpot(s) && s != probeSector_; };
    grid_.push_back(pick(probeBox_, gridSpot));
    for (int i = 0; i < 3; ++i) grid_.push_back(pick(kEverywhere, gridSpot));
}

void Builder::createPlayers() {
    for (int k = 1; k <= kComputers; ++k) {
        Player& p = player(k);
        applyComputerPlayer(p, k, kRoster[k - 1], todayText_);
        p.setDestroyedBy(kEmptySlotName);
        p.setAttackedBy(kEmptySlotName);
    }

    std::vector<std::string_view> names(std::begin(kHumanNames), std::end(kHumanNames));
    std::vector<std::string_view> callers(std::begin(kCallerNames), std::end(kCallerNames));
    // Both lists are shuffled apart, so the pairing of caller and player name is random too. The
    // swaps use rng_ because the order that std::shuffle gives may differ between standard
    // libraries, while a seed must fix the names.
    for (auto* pool : {&names, &callers})
        for (long i = static_cast<long>(pool->size()) - 1; i > 0; --i)
            std::swap((*pool)[static_cast<std::size_t>(i)],
                      (*pool)[static_cast<std::size_t>(rng_.between(0, i))]);

    // Two months back on the first: whatever today is, the months differ and
    // (31 - 1) + today's day exceeds 28, so the removal takes this player.
    const CivilDate longAgo{today_.month > 2 ? today_.year : today_.year - 1,
                            (today_.month + 9) % 12 + 1, 1};
    for (int h = 0; h < kHumans; ++h) {
        Player& p = player(humanNumber(static_cast<Human>(h)));
        // Added in the order of the Human values, which is what makes humanNames_[kVictim] and the
        // like correct.
        humanNames_.emplace_back(names[static_cast<std::size_t>(h)]);
        p.setUserName(callers[static_cast<std::size_t>(h)]);
        p.setName(names[static_cast<std::size_t>(h)]);
        p.setStockA(rng_.between(1, 60));
        p.setCredits(rng_.between(5000, 400000));
        p.setNumber(player::stock_b, rng_.between(100, 2000));
        p.setText(player::flag_a, "N");
        p.setStockC(rng_.between(500, 30000));
        p.setNumber(player::stock_d, rng_.between(1, 40));
        p.setStockE(rng_.between(0, 3000));
        p.setNumber(player::stock_f, rng_.between(0, 6000));
        p.setDestroyed(0);
        p.setDestroyedBy(kEmptySlotName);
        p.setText(player::flag_b, "N");
        // The inactive player gets the first of the month two back: in January (1 + 9) % 12 + 1 =
        // 11, November of the year before. The others played today or up to three days ago.
        p.setLastPlayed(h == kInactive
                            ? dateText(longAgo)
                            : dateText(addDays(today_, -static_cast<int>(rng_.between(0, 3)))));
        p.setAttackedBy(kEmptySlotName);
        p.setStockG(rng_.between(1, 60));
        p.setNumber(player::stock_h, rng_.between(0, 10));
        p.setNumber(player::stock_i, rng_.between(0, 4000));
        p.setColonies(0);
        p.setNumber(player::stock_j, rng_.between(0, 20));
        p.setText(player::text_a, "-");
        p.setNumber(player::stock_k, rng_.between(0, 300));
        p.setSectorProtectors(rng_.between(2, 12));
        p.setNumber(player::stock_l, rng_.between(0, 5));
        p.setNumber(player::stock_m, rng_.between(0, 20));
        p.setTextB(kEmptySlotName);
        p.setDeathProbes(rng_.between(0, 1));
        p.setNumber(player::stock_n, rng_.between(0, 5));
        p.setAntiProbes(rng_.between(0, 2));
        p.setStockO(rng_.between(0, 10));
    }
    // The roles are set after the loop, which has given every human player random stocks and would
    // overwrite them.
    player(humanNumber(kLauncher)).setDeathProbes(rng_.between(2, 3));
    player(humanNumber(kVictim)).setAntiProbes(0);
    player(humanNumber(kShielded)).setAntiProbes(1);
    // settle spends one protector per sector and stops at the last one, so a role that is to
    // protect its colonies needs several.
    player(humanNumber(kShielded)).setSectorProtectors(rng_.between(6, 12));
    player(humanNumber(kOrderer)).setSectorProtectors(rng_.between(8, 12));
    // The victim has attacked a computer player, which strikes back today.
    player(2).setAttackedBy(humanNames_[kVictim]);

    // In the heavy game createHeavyPlayers overwrites these blank records afterwards.
    for (long n = kLivePlayers + 1; n <= kMaxPlayers; ++n)
        applyBlank(player(static_cast<int>(n)), todayText_);
}

void Builder::placeShips() {
    for (int p = 1; p <= kLivePlayers; ++p) {
        const bool inPath = p == humanNumber(kVictim) || p == humanNumber(kShielded);
        // Only these two are asked for inside the rectangle, where the victim has no anti-probe
        // and the shielded player has one. Should no free sector be left there, pick looks
        // elsewhere.
        long s = pick(inPath ? probeBox_ : kEverywhere, [this](long x) { return freeSpot(x); });
        if (s == 0) continue;
        // The ship is noted twice, as the occupant in the sector's code and as the location in the
        // player's record. The two must change together, as loseLastComputerShip does.
        code(s).setOccupied(p);
        storeLocation(player(p), s);
        Sector& sec = sector(s);
        sec.setFighters(rng_.between(500, 20000));
        sec.setTorps(rng_.between(10, 500));
        sec.setMercers(rng_.between(0, 200));
        sec.setMissile(rng_.between(0, 30));
        sec.setScouts(rng_.between(0, 20));
        sec.setFuels(rng_.between(100, 3000));
    }
}

// The death probe that took the last computer player's satellite took its
// ship too: tonight it is re-created and strikes back at "A Death Probe".
void Builder::loseLastComputerShip() {
    Player& p = player(kComputers);
    // The location must be read before the ship is taken from the record. The range test covers a
    // player for whom placeShips found no sector.
    if (const long s = readLocation(p); s >= 1 && s <= kSectorCount) code(s).setFree();
    applyShipLost(p);
}

void Builder::launchSatellite(int p, long s) {
    // Writes both traces of a satellite, the fields of its sector and its own record. The player's
    // name goes into the record, so createPlayers must have run.
    Sector& sec = sector(s);
    sec.setSatmark(numberText(s));  // cut to its first four characters
    sec.setSatowner(trimmedNumberText(p));
    sec.setSatally(0);
    sec.setSatflag(1);
    sec.setRobots(rng_.between(100, 500));
    sec.setMetals(rng_.between(50, 300));
    sec.setElectronics(rng_.between(50, 300));
    satellites_.push_back(makeSatellite(player(p).name(), s));
}

void Builder::placeSatellites() {
    auto spot = [this](long x) { return satelliteSpot(x); };
    // The last computer player's satellite was destroyed: its record stays,
    // its sector keeps the launch flag, and upkeep launches a new one.
    if (long s = pick(kEverywhere, spot); s != 0) {
        // The flag alone is set, without mark or owner. It makes satelliteSpot refuse this sector
        // for the satellites placed next.
        sector(s).setSatflag(1);
        Satellite gone;
        gone.setSector(s);
        markDestroyed(gone);
        satellites_.push_back(gone);
    }
    // Stops before the last computer player, whose satellite is the destroyed one above. The third
    // one's is placed in the probe's path.
    for (int k = 1; k < kComputers; ++k)
        if (long s = pick(k == 3 ? probeBox_ : kEverywhere, spot); s != 0) launchSatellite(k, s);
    if (long s = pick(probeBox_, spot); s != 0) launchSatellite(humanNumber(kVictim), s);
    transportSector_ = pick(kEverywhere, spot);
    // This sector also becomes the target in ROBOTS.DAT and check.dat, so the transport arrives
    // where its owner has a satellite.
    if (transportSector_ != 0) launchSatellite(humanNumber(kOrderer), transportSector_);
    if (long s = pick(kEverywhere, spot); s != 0) launchSatellite(humanNumber(kWarColonist), s);
}

// Settles every fit planet of the sector as a co-pilot does, with all the
// traces of each colony; returns the number placed.
int Builder::settle(int p, long s) {
    SectorCode& c = code(s);
    Sector& sec = sector(s);
    Player& pl = player(p);
    int placed = 0;
    for (int i = 1; i <= c.planetCount(); ++i) {
        // An entry that the code does not take leaves no trace at all: the count, the ship record
        // and the area total below must agree with the entries in the sector.
        if (!planetOpen(s, i) || !c.appendColonyEntry(*planetLetter(i), p, '9')) continue;
        // One protector covers the whole sector, and the player keeps at least one. With 6
        // protectors and three open planets the first colony spends one, leaving 5, and the other
        // two find the flag set.
        if (sec.protflag() == 0 && pl.sectorProtectors() > 1) {
            pl.setSectorProtectors(pl.sectorProtectors() - 1);
            sec.setProtowner(pl.name());
            sec.setProtflag(1);
            protectors_.push_back(makeProtector(pl.name(), s));
        }
        pl.setColonies(pl.colonies() + 1);
        colShips_.push_back(makeColShip(
            pl.name(), s, i, p <= kComputers ? static_cast<int>(rng_.between(1, 5)) : 1));
        // These totals by area decide who leads each area in areas.dat.
        colonyCounts_[static_cast<std::size_t>(p - 1)].addToArea(c.areaLetter(), 1);
        ++placed;
    }
    return placed;
}

void Builder::settleIn(int p, const Box& box, char area) {
    long s = pick(box, [this, area](long x) {
        // An area of 0 stands for any area. Asking fitPlanets here means that settle finds at
        // least one open planet in the sector.
        return (area == 0 || code(x).areaLetter() == area) && fitPlanets(x) > 0;
    });
    if (s != 0) settle(p, s);
}

void Builder::placeColonies() {
    for (int k = 1; k <= kComputers; ++k) {
        // This counts sectors, not colonies: settle takes every open planet of a sector, so a
        // player can end up with many more.
        const long n = rng_.between(2, 4);
        for (long i = 0; i < n; ++i) settleIn(k, kEverywhere);
    }
    settleIn(4, probeBox_);
    settleIn(humanNumber(kLauncher), probeBox_);
    settleIn(humanNumber(kLauncher), kEverywhere);
    settleIn(humanNumber(kVictim), probeBox_);
    settleIn(humanNumber(kVictim), probeBox_);
    settleIn(humanNumber(kShielded), probeBox_);
    settleIn(humanNumber(kOrderer), kEverywhere);
    settleIn(humanNumber(kInactive), kEverywhere);
    // Uses the war's target area, so chooseWarAreas must have run before; arrangeWar in turn must
    // wait until these colonies stand.
    settleIn(humanNumber(kWarColonist), kEverywhere, warTarget_);
    settleIn(humanNumber(kWarColonist), kEverywhere);
    settleIn(humanNumber(kSettler), kEverywhere);
    settleIn(humanNumber(kSettler), kEverywhere);
    for (int p = 1; p <= kLivePlayers; ++p)
        colonyCounts_[static_cast<std::size_t>(p - 1)].setNumber(colony::used, 1);
}

// One war, declared by the game the day before: its fleet waits in the
// home sector.
void Builder::chooseWarAreas() {
    // C is left out as an empire, since arrangeWar needs a home sector for this letter, but it can
    // be a target.
    constexpr std::string_view kEmpires = "ABDEF";
    constexpr std::string_view kAreas = "ABCDEF";
    warHome_ = kEmpires[static_cast<std::size_t>(rng_.between(0, 4))];
    std::string targets;
    for (char a : kAreas)
        if (a != warHome_) targets += a;
    // Taking the home letter away leaves five: for home D the list is ABCEF, and a draw of 2 gives
    // C. An area so never wars on itself.
    warTarget_ = targets[static_cast<std::size_t>(rng_.between(0, 4))];
}

void Builder::arrangeWar() {
    // Strong enough for about three quarters of the targets of its area,
    // at 40000 a target on average: the war lasts a few days.
    long targets = 0;
    for (long s = 1; s <= kSectorCount; ++s) {
        const SectorCode& c = code(s);
        if (c.areaLetter() != warTarget_) continue;
        for (int i = 1; i <= c.planetCount(); ++i) {
            // A planet of life level 5 and a colony each count as a target, whoever owns the
            // colony.
            if (c.lifeLevel(i) == 5) ++targets;
            if (c.findColonyEntry(*planetLetter(i)) != 0) ++targets;
        }
    }
    // 400 targets give 400 * 30000 = 12000000, three quarters of the 16000000 needed for all. The
    // lower bound takes effect below 5 targets.
    warStrength_ = std::max(150000L, targets * 30000L / 1000 * 1000);
    Sector& home = sector(*homeSector(warHome_));
    home.setWarfleet(warStrength_);
    home.setWararea(warTarget_);
}

void Builder::chooseOrder() {
    for (int i = 0; i < 2; ++i) {
        // Runs after placeColonies, so the planets counted are still open. The sectors lie outside
        // the probe's path and differ from each other.
        long s = pick(kEverywhere, [this](long x) {
            return fitPlanets(x) > 0 && !probeBox_.holds(x) &&
                   std::ranges::find(orderSectors_, x) == orderSectors_.end();
        });
        if (s != 0) orderSectors_.push_back(s);
    }
}

std::string Builder::universeFile() {
    std::string out;
    out.reserve(static_cast<std::size_t>(kSectorCount) * kSectorSize);
    for (long s = 1; s <= kSectorCount; ++s) {
        // The code is joined to its record here, so changes to codes or sectors made after this
        // call are missing from the returned text. Calling it again is harmless and picks them up.
        sector(s).setCode(code(s));
        appendRecord(out, sector(s));
    }
    return out;
}

std::string Builder::messageFile() {
    auto from = [this](Human h) { return humanNames_[h]; };
    struct Mail {
        int status;
        std::string to, line1, line2, line3, from;
    };
    // Each status from 0 to 4 occurs at least once. One computer player is addressed by its name
    // in capitals.
    const std::vector<Mail> mail = {
        {2, from(kVictim), "Your ships have been seen near my colonies again.",
         "Move them before I lose my patience.", "Consider this your only warning.",
         from(kLauncher)},
        {1, std::string(kRoster[0]), "Night Stalker, you and I could rule the Neutral Zone.",
         "Send word if you want an alliance.", "", from(kOrderer)},
        {0, "", "", "", "", ""},
        {4, from(kShielded), "Stay clear of my sectors, pilot.", "", "", std::string(kRoster[2])},
        {1, upper(kRoster[3]), "Podfin, I hear you know where the pirates hide.",
         "Tell me and I will share my credits.", "", from(kWarColonist)},
        {3, from(kSettler), "Trade offer: 500 fighters for 50 metals.",
         "Meet me in the home sector of the Sol Alliance.", "", from(kVictim)},
    };
    std::string out;
    for (const Mail& m : mail) {
        Message rec = newMessage(m.to, m.line1, m.line2, m.line3, m.from);
        // A free message still takes up its record, so the ones after it keep their numbers.
        if (m.status == 0)
            markFree(rec);
        else
            rec.setStatus(m.status);
        appendRecord(out, rec);
    }
    return out;
}

// The news of the day before, as the game shows it in the news log.
std::string Builder::newsFile() {
    // Apart from this date and the settler's name the text is fixed; its pirate count is not taken
    // from placePirates.
    const std::string yesterday = dateText(addDays(today_, -1));
    return lines({std::string(56, '='),
                  "*-=< Vantoria Rollday Program Running >=-* " + yesterday + "/04:00:00",
                  "A New Day Dawns In The Universe!", "Old news has been added to old news file.",
                  "Added 3 group(s) of Bad Guys to the Universe!",
                  "  " + humanNames_[kSettler] + ", a Co-Pilot, colonised a planet",
                  "What NIGHTMARE has been spawned this day into The Universe?",
                  "*-=< Vantoria Rollday program Complete >=-*", std::string(58, '=')});
}

// Who leads each area, as the area control writes it at the end of a run.
std::string Builder::areasFile() {
    std::string out;
    for (const std::string& l : areasLines(areaLeaders(colonyCounts_))) out += l + "\r\n";
    return out;
}

std::vector<GameFile> Builder::build() {
    // The order matters: codes come before anything that searches for a free sector, the probe's
    // rectangle and the grids before ships, satellites and colonies, and players before whatever
    // carries their names. The last computer player's ship must be placed before it can be lost.
    layOutUniverse();
    placePirates();
    chooseProbeAndGrid();
    createPlayers();
    placeShips();
    loseLastComputerShip();
    placeSatellites();
    chooseWarAreas();
    placeColonies();
    arrangeWar();
    chooseOrder();
    return commonFiles();
}

std::vector<GameFile> Builder::commonFiles() {
    std::vector<GameFile> files;
    files.push_back({kUniverseFile, universeFile()});

    std::string players;
    for (const Player& p : players_) appendRecord(players, p);
    files.push_back({kPlayerFile, players});

    std::string sats, cols, counts, prots, banks, who;
    for (const Satellite& s : satellites_) appendRecord(sats, s);
    for (const ColShip& c : colShips_) appendRecord(cols, c);
    for (const Colony& c : colonyCounts_) appendRecord(counts, c);
    for (const Protector& p : protectors_) appendRecord(prots, p);
    for (long n = 1; n <= kMaxPlayers; ++n) {
        Bank b;
        b.setText(bank::mark, kBankEmptyMark);
        const bool human = n > kComputers && n <= kLivePlayers;
        // Every player has a bank record, but an amount is drawn only for the human players in
        // use.
        b.setNumber(bank::amount, human ? rng_.between(0, 250000) : 0);
        appendRecord(banks, b);
    }
    appendRecord(who, whoSeedRecord());
    Who online;
    online.setName(humanNames_[kSettler]);
    online.setTag("0001");
    appendRecord(who, online);
    files.push_back({kSatFile, sats});
    files.push_back({kColShipFile, cols});
    files.push_back({kColonyFile, counts});
    files.push_back({kProtectorFile, prots});
    files.push_back({kMessageFile, messageFile()});
    files.push_back({kBankFile, banks});
    files.push_back({kWhoFile, who});

    // The run that finds 3 moves the news log into oldnews.dat, so the first
    // run of a new game rolls the news of the day before.
    files.push_back({"newsdate.dat", lines({" 3"})});
    files.push_back({"news.dat", newsFile()});
    // Left behind by the game during the day: old probe data and the file of
    // a caller whose carrier dropped; the sweep removes both.
    files.push_back({"PROBE7.DAT", lines({"Death Probe", trimmedNumberText(probeSector_)})});
    files.push_back({"CALLER3.OLP", lines({humanNames_[kSettler], todayText_})});

    // The count comes from the list itself, so it matches the sector lines that follow even when
    // chooseOrder found fewer than two.
    std::string order = lines({"START", "NEW", numberText(humanNumber(kOrderer)),
                               numberText(static_cast<long>(orderSectors_.size()))});
    for (long s : orderSectors_) order += numberText(s) + "\r\n";
    files.push_back({"COPILOT.DAT", order});
    files.push_back({"COPILOTX.DAT", lines({"100"})});

    std::string grid;
    // Two lines per grid, owner and sector. The names are used in turn and start again at the
    // first when there are more grids than names.
    for (std::size_t i = 0; i < grid_.size(); ++i)
        grid += humanNames_[i % humanNames_.size()] + "\r\n" + trimmedNumberText(grid_[i]) + "\r\n";
    files.push_back({kGridFile, grid});

    const std::string target = trimmedNumberText(transportSector_);
    files.push_back({"ROBOTS.DAT", lines({"FIGHTERS", "sector.fighters", "5000", target, "1000"})});
    files.push_back({"check.dat", lines({target})});

    files.push_back({"DTHPROBE.DAT",
                     lines({"Death Probe", trimmedNumberText(humanNumber(kLauncher)),
                            humanNames_[kLauncher], trimmedNumberText(probeSector_), todayText_})});

    // The fleet's strength and sector repeat what arrangeWar put into the sector record, and both
    // places must agree. Areas are written as numbers, A as 1 and F as 6.
    const long home = *homeSector(warHome_);
    files.push_back(
        {"war.dat",
         lines({trimmedNumberText(warHome_ - 'A' + 1), std::string(*areaName(warHome_)),
                trimmedNumberText(warTarget_ - 'A' + 1), std::string(*areaName(warTarget_)),
                numberText(1), numberText(warStrength_), numberText(home)})});

    files.push_back({"areas.dat", areasFile()});
    std::string prices;
    for (int i = 0; i < 5; ++i) prices += trimmedNumberText(rng_.between(1, 9)) + "\r\n";
    files.push_back({"prices.dat", prices});
    files.push_back({"colgone.dat", lines({"10000", "10", "60"})});
    return files;
}

// ---- the heavy night ---------------------------------------------------------

// Every slot taken: the 16 named humans, then numbered pilots.
void Builder::createHeavyPlayers() {
    // Sets up the computer players and the Human roles as in the small game; only the blank
    // records after them are filled below.
    createPlayers();
    for (int p = kLivePlayers + 1; p <= kMaxPlayers; ++p) {
        Player& pl = player(p);
        // Copies the settler's whole record, so any field not set again below is the same for all
        // these pilots. No ship has been placed yet, so no location is copied along.
        pl = player(humanNumber(kSettler));
        const std::string name = "Pilot " + std::to_string(p);
        humanNames_.push_back(name);
        pl.setName(name);
        pl.setUserName("Caller " + std::to_string(p));
        pl.setColonies(0);
        pl.setLastPlayed(dateText(addDays(today_, -static_cast<int>(rng_.between(0, 3)))));
        pl.setSectorProtectors(rng_.between(2, 12));
        pl.setDeathProbes(rng_.between(1, 3));
        pl.setAntiProbes(rng_.between(0, 1));
    }
    // Also replaces the numbers drawn earlier, so that every human player but the inactive one
    // ends with one to three probes.
    for (int p = kComputers + 1; p <= kMaxPlayers; ++p)
        if (p != humanNumber(kInactive)) player(p).setDeathProbes(rng_.between(1, 3));
}

// Colony ship records in the order placed over the game's history: the
// colonies still standing, and those destroyed since, interleaved.
void Builder::placeHeavyColonies(long records, long live) {
    // Every planet outside fixed and grid sectors is a candidate; life level, flag and star class
    // are not asked for, unlike in settle.
    std::vector<std::pair<long, int>> planets;
    for (long s = 1; s <= kSectorCount; ++s) {
        if (isFixed(s) || gridded(s)) continue;
        for (int i = 1; i <= code(s).planetCount(); ++i) planets.emplace_back(s, i);
    }
    for (long i = static_cast<long>(planets.size()) - 1; i > 0; --i)
        std::swap(planets[static_cast<std::size_t>(i)],
                  planets[static_cast<std::size_t>(rng_.between(0, i))]);
    // There cannot be more standing colonies than planets.
    live = std::min<long>(live, static_cast<long>(planets.size()));
    std::size_t next = 0;
    long placed = 0;
    for (long n = 0; n < records; ++n) {
        // Spreads the standing colonies evenly over the records and still reaches their number:
        // the chance is colonies left to place over records left. With 10 records and 5 colonies
        // it starts at 5 in 10, and once 3 records remain for 3 colonies each draw succeeds.
        const bool standing = placed < live && rng_.between(1, records - n) <= live - placed;
        if (!standing) {
            ColShip gone = makeColShip(kColonyDestroyedOwner, rng_.between(1, kSectorCount), 0, 1);
            colShips_.push_back(gone);
            continue;
        }
        while (next < planets.size()) {
            // The list is only ever walked forward, so no planet is offered twice. One whose entry
            // is refused is passed over and the next is tried for the same record.
            const auto [s, i] = planets[next++];
            const int p = static_cast<int>(rng_.between(1, kMaxPlayers));
            if (!code(s).appendColonyEntry(*planetLetter(i), p, '9')) continue;
            Player& pl = player(p);
            pl.setColonies(pl.colonies() + 1);
            colShips_.push_back(makeColShip(pl.name(), s, i, static_cast<int>(rng_.between(1, 5))));
            colonyCounts_[static_cast<std::size_t>(p - 1)].addToArea(code(s).areaLetter(), 1);
            ++placed;
            break;
        }
        // With the planets used up, the goal drops to what was placed, so the remaining records
        // become destroyed colonies.
        if (next >= planets.size() && placed < live) live = placed;
    }
    for (int p = 1; p <= kMaxPlayers; ++p)
        colonyCounts_[static_cast<std::size_t>(p - 1)].setNumber(colony::used, 1);
}

// Two in three protectors still stand; the others were destroyed where
// they stood.
void Builder::placeHeavyProtectors(long records) {
    for (long n = 0; n < records; ++n) {
        const long s = rng_.between(1, kSectorCount);
        Sector& sec = sector(s);
        const int p = static_cast<int>(rng_.between(kComputers + 1, kMaxPlayers));
        // A standing protector needs a sector without one, so a sector drawn again adds a
        // destroyed record instead. The number of records is as asked for either way.
        if (rng_.chance(66) && sec.protflag() == 0 && !isFixed(s)) {
            sec.setProtowner(player(p).name());
            sec.setProtflag(1);
            protectors_.push_back(makeProtector(player(p).name(), s));
        } else {
            Protector gone = makeProtector(kProtectorDestroyedOwner, s);
            protectors_.push_back(gone);
        }
    }
}

// Wars in their second week, each fleet resting in its parking sector.
std::string Builder::heavyWars(int count) {
    constexpr std::string_view kEmpires = "ABDEF";
    constexpr std::string_view kAreas = "ABCDEF";
    std::string out;
    for (int w = 0; w < count; ++w) {
        const char home = kEmpires[static_cast<std::size_t>(rng_.between(0, 4))];
        char target;
        // Draws again until the target differs from the home area.
        do {
            target = kAreas[static_cast<std::size_t>(rng_.between(0, 5))];
        } while (target == home);
        long park;
        do {
            // A sector record holds one fleet, so each war needs a parking sector of its own; the
            // fleet set below keeps the next war out.
            park = rng_.between(1, kSectorCount);
        } while (sector(park).warfleet() != 0 || isFixed(park));
        const long strength = rng_.between(15, 30) * 1000000L;
        sector(park).setWarfleet(strength);
        sector(park).setWararea(target);
        out += lines({trimmedNumberText(home - 'A' + 1), std::string(*areaName(home)),
                      trimmedNumberText(target - 'A' + 1), std::string(*areaName(target)),
                      numberText(rng_.between(2, 12)), numberText(strength), numberText(park)});
    }
    return out;
}

std::string Builder::heavyProbes(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        const int p = static_cast<int>(rng_.between(kComputers + 1, kMaxPlayers));
        // Even from 7400 the 24 rows that a probe searches stay on the grid, the last one
        // beginning at 9700.
        const long s = rng_.between(1, 7400);
        out += lines({"Death Probe", trimmedNumberText(p), player(p).name(), trimmedNumberText(s),
                      todayText_});
    }
    return out;
}

std::string Builder::heavyOrders(int count) {
    std::string out = lines({"START"});
    for (int o = 0; o < count; ++o) {
        out +=
            lines({"NEW", numberText(rng_.between(kComputers + 1, kMaxPlayers)), numberText(10)});
        for (int i = 0; i < 10; ++i) out += numberText(rng_.between(1, kSectorCount)) + "\r\n";
    }
    return out;
}

std::string Builder::heavyTransports(int count) {
    static constexpr std::string_view kCargo[][2] = {
        {"FIGHTERS", "sector.fighters"}, {"TORPS", "sector.torps"},   {"FUELS", "sector.fuels"},
        {"ROBOTS", "sector.robots"},     {"METALS", "sector.metals"},
    };
    std::string out;
    for (int i = 0; i < count; ++i) {
        // The bounds are the row numbers of kCargo and must follow when a row is added.
        const auto& c = kCargo[rng_.between(0, 4)];
        out +=
            lines({std::string(c[0]), std::string(c[1]), trimmedNumberText(rng_.between(1, 9000)),
                   trimmedNumberText(rng_.between(1, kSectorCount)), "1000"});
    }
    return out;
}

std::string Builder::heavyMessages(long count) {
    std::string out;
    for (long i = 0; i < count; ++i) {
        const int to = static_cast<int>(rng_.between(1, kMaxPlayers));
        const int from = static_cast<int>(rng_.between(kComputers + 1, kMaxPlayers));
        // The sector named runs from 1 to 9999 and starts over: message 9998 names 9999 and
        // message 9999 names 1.
        Message rec =
            newMessage(player(to).name(), "Meet me at sector " + std::to_string(i % 9999 + 1),
                       "Bring fighters.", "", player(from).name());
        const long status = rng_.between(0, 4);
        if (status == 0)
            markFree(rec);
        else
            rec.setStatus(status);
        appendRecord(out, rec);
    }
    return out;
}

std::vector<GameFile> Builder::buildHeavy(double scale) {
    auto times = [scale](long n) {
        // Rounds to the nearest whole number but never below 1, so a small scale leaves no list
        // empty: at 0.01 the 7 wars come to 0.07, which becomes 1.
        return std::max(1L, std::lround(static_cast<double>(n) * scale));
    };
    layOutUniverse();
    placePirates();
    chooseProbeAndGrid();
    // Tops up the four grids already chosen. These draws are not tested, so a sector may repeat.
    // It happens before anything else is placed, as the later steps keep off grids.
    while (static_cast<long>(grid_.size()) < times(2000))
        grid_.push_back(rng_.between(1, kSectorCount));
    createHeavyPlayers();
    // Gives ships to the records up to kLivePlayers only; the numbered pilots have none.
    placeShips();
    // Here the last computer player gets a satellite and keeps its ship, unlike in the small game.
    for (int k = 1; k <= kComputers; ++k)
        if (long s = pick(kEverywhere, [this](long x) { return satelliteSpot(x); }); s != 0)
            launchSatellite(k, s);
    for (int i = 0; i < 150; ++i)
        if (long s = pick(kEverywhere, [this](long x) { return satelliteSpot(x); }); s != 0)
            launchSatellite(static_cast<int>(rng_.between(kComputers + 1, kMaxPlayers)), s);
    placeHeavyColonies(times(20000), times(9615));
    placeHeavyProtectors(times(2964));
    // Run before commonFiles, because it also parks the fleets in the sector records that the
    // universe file is made from.
    const std::string wars = heavyWars(static_cast<int>(times(7)));

    // Starts from the small game's full set of files and then replaces the large ones by name. A
    // replaced file keeps its place in the list; a name not found would be added as a new file.
    std::vector<GameFile> files = commonFiles();
    auto set = [&files](std::string_view name, std::string content) {
        for (GameFile& f : files)
            if (f.name == name) {
                f.content = std::move(content);
                return;
            }
        files.push_back({std::string(name), std::move(content)});
    };
    set(kMessageFile, heavyMessages(times(5000)));
    std::string news;
    // Forty lines to a day: the first 40 belong to day 1 and the last, number 3999, to day 3999 /
    // 40 + 1 = 100. This length does not follow the scale.
    for (int i = 0; i < 4000; ++i)
        news += "Day " + std::to_string(i / 40 + 1) + ": " +
                humanNames_[static_cast<std::size_t>(i) % humanNames_.size()] +
                ", a Co-Pilot, colonised a planet\r\n";
    set("news.dat", news);
    set("war.dat", wars);
    set("DTHPROBE.DAT", heavyProbes(static_cast<int>(times(40))));
    set("COPILOT.DAT", heavyOrders(static_cast<int>(times(300))));
    std::string robots = heavyTransports(static_cast<int>(times(500)));
    set("ROBOTS.DAT", robots);
    set(kUniverseFile, universeFile());
    return files;
}

}  // namespace

std::vector<GameFile> buildGame(const NewGameOptions& options) {
    // A fresh Builder for each call, seeded from the options, so the same seed and date give the
    // same files.
    return Builder(options).build();
}

std::vector<GameFile> buildHeavyGame(const NewGameOptions& options, double scale) {
    return Builder(options).buildHeavy(scale);
}

}  // namespace rollday::tools
