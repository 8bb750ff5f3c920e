#pragma once
// player.dat: one 430-byte record per player; the record number is the
// player number.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/layout.hpp"
#include "run/recordfile.hpp"

namespace rollday {

inline constexpr const char* kPlayerFile = "player.dat";
inline constexpr std::size_t kPlayerSize = 430;
// The run never looks beyond this record.
inline constexpr long kMaxPlayers = 99;

inline constexpr Field kPlayerFields[] = {
    {"player.user_name", 0, 30, Kind::Text},
    {"player.name", 30, 30, Kind::Text},
    {"player.stock_a", 60, 2, Kind::I16},
    {"player.credits", 62, 4, Kind::I32},
    {"player.stock_b", 66, 4, Kind::I32},
    {"player.flag_a", 70, 1, Kind::Text},
    {"player.stock_c", 71, 4, Kind::I32},
    {"player.stock_d", 75, 4, Kind::I32},
    {"player.stock_e", 79, 4, Kind::I32},
    {"player.stock_f", 83, 4, Kind::I32},
    {"player.sector_high", 87, 2, Kind::Text},
    {"player.sector_low", 89, 2, Kind::Text},
    {"player.destroyed", 91, 2, Kind::I16},
    {"player.destroyed_by", 93, 30, Kind::Text},
    {"player.flag_b", 123, 99, Kind::Text},
    {"player.last_played", 222, 10, Kind::Text},
    {"player.attacked_by", 232, 30, Kind::Text},
    {"player.stock_g", 262, 4, Kind::I32},
    {"player.stock_h", 266, 2, Kind::I16},
    {"player.stock_i", 268, 4, Kind::I32},
    {"player.colonies", 272, 4, Kind::I32},
    {"player.stock_j", 276, 2, Kind::I16},
    {"player.text_a", 278, 50, Kind::Text},
    {"player.stock_k", 328, 2, Kind::I16},
    {"player.sector_protectors", 330, 2, Kind::I16},
    {"player.stock_l", 332, 2, Kind::I16},
    {"player.stock_m", 334, 2, Kind::I16},
    {"player.text_b", 336, 10, Kind::Text},
    {"player.death_probes", 346, 2, Kind::I16},
    {"", 348, 36, Kind::Reserved},
    {"player.stock_n", 384, 2, Kind::I16},
    {"player.anti_probes", 386, 2, Kind::I16},
    {"", 388, 12, Kind::Reserved},
    {"player.stock_o", 400, 2, Kind::I16},
    {"", 402, 28, Kind::Reserved},
};
static_assert(tiles(kPlayerFields, kPlayerSize));

// The fields by name; a misspelt name fails to compile.
namespace player {
consteval const Field& field(std::string_view name) {
    return *findField(kPlayerFields, name);
}
inline constexpr const Field& user_name = field("player.user_name");
inline constexpr const Field& name = field("player.name");
inline constexpr const Field& stock_a = field("player.stock_a");
inline constexpr const Field& credits = field("player.credits");
inline constexpr const Field& stock_b = field("player.stock_b");
inline constexpr const Field& flag_a = field("player.flag_a");
inline constexpr const Field& stock_c = field("player.stock_c");
inline constexpr const Field& stock_d = field("player.stock_d");
inline constexpr const Field& stock_e = field("player.stock_e");
inline constexpr const Field& stock_f = field("player.stock_f");
inline constexpr const Field& sector_high = field("player.sector_high");
inline constexpr const Field& sector_low = field("player.sector_low");
inline constexpr const Field& destroyed = field("player.destroyed");
inline constexpr const Field& destroyed_by = field("player.destroyed_by");
inline constexpr const Field& flag_b = field("player.flag_b");
inline constexpr const Field& last_played = field("player.last_played");
inline constexpr const Field& attacked_by = field("player.attacked_by");
inline constexpr const Field& stock_g = field("player.stock_g");
inline constexpr const Field& stock_h = field("player.stock_h");
inline constexpr const Field& stock_i = field("player.stock_i");
inline constexpr const Field& colonies = field("player.colonies");
inline constexpr const Field& stock_j = field("player.stock_j");
inline constexpr const Field& text_a = field("player.text_a");
inline constexpr const Field& stock_k = field("player.stock_k");
inline constexpr const Field& sector_protectors = field("player.sector_protectors");
inline constexpr const Field& stock_l = field("player.stock_l");
inline constexpr const Field& stock_m = field("player.stock_m");
inline constexpr const Field& text_b = field("player.text_b");
inline constexpr const Field& death_probes = field("player.death_probes");
inline constexpr const Field& stock_n = field("player.stock_n");
inline constexpr const Field& anti_probes = field("player.anti_probes");
inline constexpr const Field& stock_o = field("player.stock_o");
}  // namespace player

// An empty slot holds this in its names; so do several "nobody" fields.
inline constexpr std::string_view kEmptySlotName = "NOTHING";

// Texts are returned as stored, trailing blanks (and any NULs) included;
// setters blank-pad or cut to the field's width, numbers saturate.
struct Player : RecordBytes<kPlayerSize> {
    using RecordBytes::RecordBytes;
    std::string userName() const { return text(player::user_name); }
    void setUserName(std::string_view v) { setText(player::user_name, v); }
    std::string name() const { return text(player::name); }
    void setName(std::string_view v) { setText(player::name, v); }

    std::int32_t credits() const { return number(player::credits); }
    void setCredits(std::int64_t v) { setNumber(player::credits, v); }
    std::int32_t colonies() const { return number(player::colonies); }
    void setColonies(std::int64_t v) { setNumber(player::colonies, v); }
    std::int32_t sectorProtectors() const { return number(player::sector_protectors); }
    void setSectorProtectors(std::int64_t v) { setNumber(player::sector_protectors, v); }
    std::int32_t deathProbes() const { return number(player::death_probes); }
    void setDeathProbes(std::int64_t v) { setNumber(player::death_probes, v); }
    std::int32_t antiProbes() const { return number(player::anti_probes); }
    void setAntiProbes(std::int64_t v) { setNumber(player::anti_probes, v); }
    std::int32_t destroyed() const { return number(player::destroyed); }
    void setDestroyed(std::int64_t v) { setNumber(player::destroyed, v); }

    std::string destroyedBy() const { return text(player::destroyed_by); }
    void setDestroyedBy(std::string_view v) { setText(player::destroyed_by, v); }
    std::string attackedBy() const { return text(player::attacked_by); }
    void setAttackedBy(std::string_view v) { setText(player::attacked_by, v); }
    std::string lastPlayed() const { return text(player::last_played); }
    void setLastPlayed(std::string_view v) { setText(player::last_played, v); }
    std::string textB() const { return text(player::text_b); }
    void setTextB(std::string_view v) { setText(player::text_b, v); }

    // The ship quantities a computer player's growth and retribution move.
    std::int32_t stockA() const { return number(player::stock_a); }
    void setStockA(std::int64_t v) { setNumber(player::stock_a, v); }
    std::int32_t stockC() const { return number(player::stock_c); }
    void setStockC(std::int64_t v) { setNumber(player::stock_c, v); }
    std::int32_t stockE() const { return number(player::stock_e); }
    void setStockE(std::int64_t v) { setNumber(player::stock_e, v); }
    std::int32_t stockG() const { return number(player::stock_g); }
    void setStockG(std::int64_t v) { setNumber(player::stock_g, v); }
    std::int32_t stockO() const { return number(player::stock_o); }
    void setStockO(std::int64_t v) { setNumber(player::stock_o, v); }
};

// `player.name` and x, both without trailing blanks and upper-cased, agree.
bool playerHasName(const Player& p, std::string_view x);
// The death probes' test: name or user name, trailing blanks dropped and
// upper-cased, is "NOTHING".
bool isEmptyForProbes(const Player& p);
// The inactive-player removal's test: name without trailing blanks is
// exactly "NOTHING", case included.
bool isEmptyForRemoval(const Player& p);

// The ship's sector as two 2-character texts: 4759 -> "47","59";
// 123 -> "1 ","23"; 12 -> "0 ","12"; 5 -> "0 ","5 ".
void storeLocation(Player& p, long sector);
// Both texts joined, every blank ignored; a zero record reads 0.
long readLocation(const Player& p);

// Writes player n back only when player.dat holds that record whole: a
// record beyond the end is no player, and a step that changes a player it
// read from there must not grow player.dat. False when nothing was written.
bool putHeldPlayer(RecordFile& players, long n, const Player& p);

// Re-created and blank records stand here.
inline constexpr long kPlayerHomeSector = 4759;

// The three whole-record resets. Fields a set does not list, and the
// reserved bytes, keep their bytes.
void applyComputerPlayer(Player& p, int rosterPos, std::string_view rosterName,
                         std::string_view today);
void applyBlank(Player& p, std::string_view today);
void applyShipLost(Player& p);

}  // namespace rollday
