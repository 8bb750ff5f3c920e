#include "records/player.hpp"

#include <initializer_list>

#include "run/convert.hpp"

namespace rollday {

namespace {

struct NumberValue {
    const Field* field;
    std::int32_t value;
};

void applyNumbers(Player& p, std::initializer_list<NumberValue> values) {
    for (const NumberValue& v : values) p.setNumber(*v.field, v.value);
}

}  // namespace

bool playerHasName(const Player& p, std::string_view x) {
    return upper(trimRight(p.name())) == upper(trimRight(x));
}

bool isEmptyForProbes(const Player& p) {
    return upper(trimRight(p.name())) == kEmptySlotName ||
           upper(trimRight(p.userName())) == kEmptySlotName;
}

bool isEmptyForRemoval(const Player& p) {
    return trimRight(p.name()) == kEmptySlotName;
}

void storeLocation(Player& p, long sector) {
    const std::string digits = trimmedNumberText(sector);
    std::string_view t = digits;
    if (t.size() <= 2) {
        p.setText(player::sector_high, "0");
        p.setText(player::sector_low, t);
    } else {
        p.setText(player::sector_high, t.substr(0, t.size() - 2));
        p.setText(player::sector_low, t.substr(t.size() - 2));
    }
}

long readLocation(const Player& p) {
    return static_cast<long>(
        roundHalfEven(textToNumber(p.text(player::sector_high) + p.text(player::sector_low))));
}

void applyComputerPlayer(Player& p, int rosterPos, std::string_view rosterName,
                         std::string_view today) {
    p.setUserName("Computer Player" + numberText(rosterPos));
    p.setName(rosterName);
    p.setText(player::flag_a, "N");
    storeLocation(p, kPlayerHomeSector);
    p.setText(player::flag_b, "N");
    p.setLastPlayed(today);
    p.setText(player::text_a, "-");
    p.setTextB(kEmptySlotName);
    // Colonies, stock_o and the two attacker names are kept.
    applyNumbers(
        p,
        {
            {&player::stock_a, 1},      {&player::credits, 50000},        {&player::stock_b, 1000},
            {&player::stock_c, 10000},  {&player::stock_d, 10},           {&player::stock_e, 1000},
            {&player::stock_f, 3000},   {&player::destroyed, 0},          {&player::stock_g, 20},
            {&player::stock_h, 0},      {&player::stock_i, 2000},         {&player::stock_j, 10},
            {&player::stock_k, 100},    {&player::sector_protectors, 10}, {&player::stock_l, 1},
            {&player::stock_m, 10},     {&player::death_probes, 1},       {&player::stock_n, 1},
            {&player::anti_probes, 10},
        });
}

void applyBlank(Player& p, std::string_view today) {
    p.setUserName(kEmptySlotName);
    p.setName(kEmptySlotName);
    p.setText(player::flag_a, "N");
    storeLocation(p, kPlayerHomeSector);
    p.setDestroyedBy(kEmptySlotName);
    p.setText(player::flag_b, "N");
    p.setLastPlayed(today);
    p.setAttackedBy(kEmptySlotName);
    p.setText(player::text_a, "-");
    p.setTextB(kEmptySlotName);
    applyNumbers(
        p, {
               {&player::stock_a, 1},   {&player::credits, 100},   {&player::stock_b, 100},
               {&player::stock_c, 100}, {&player::stock_d, 10},    {&player::stock_e, 0},
               {&player::stock_f, 0},   {&player::destroyed, 0},   {&player::stock_g, 1},
               {&player::stock_h, 0},   {&player::stock_i, 0},     {&player::colonies, 0},
               {&player::stock_j, 0},   {&player::stock_k, 0},     {&player::sector_protectors, 0},
               {&player::stock_l, 0},   {&player::stock_m, 0},     {&player::death_probes, 0},
               {&player::stock_n, 0},   {&player::anti_probes, 0}, {&player::stock_o, 0},
           });
}

void applyShipLost(Player& p) {
    // Names, location, colonies and last-played date stay: the player keeps
    // its colonies and stands where the ship was.
    p.setDestroyedBy("A Death Probe");
    p.setTextB(kEmptySlotName);
    applyNumbers(p, {
                        {&player::stock_a, 0},
                        {&player::credits, 0},
                        {&player::stock_c, 0},
                        {&player::stock_d, 0},
                        {&player::stock_e, 0},
                        {&player::stock_f, 0},
                        {&player::destroyed, 1},
                        {&player::stock_g, 0},
                        {&player::stock_k, 0},
                        {&player::sector_protectors, 0},
                        {&player::stock_l, 0},
                        {&player::stock_m, 0},
                        {&player::death_probes, 0},
                        {&player::stock_n, 0},
                        {&player::anti_probes, 0},
                        {&player::stock_o, 0},
                    });
}

}  // namespace rollday
