/*
 * Checks the survey's lookups from code letters and levels to text, and the two rules for what can
 * take a colony. Inputs with no entry must give an empty optional.
 */
#include "phases/colonise/survey.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace rollday {
namespace {

TEST(Survey, StarNamesAreElevenCharactersAsWritten) {
    const std::vector<std::pair<char, std::string_view>> stars = {
        {'G', "G1-Normal  "}, {'H', "Binary     "}, {'I', "White Drawf"}, {'J', "Super Giant"},
        {'K', "Neutron    "}, {'L', "Black Hole "}, {'M', "Nova       "}, {'N', "Barren     "},
    };
    for (auto [letter, name] : stars) {
        // This has to stop the test on failure, because the next line dereferences the optional.
        ASSERT_EQ(starName(letter), name) << letter;
        EXPECT_EQ(starName(letter)->size(), 11u) << letter;
    }
    // Lower-case g is refused although G has a name, so case counts.
    for (char other : {'F', 'O', 'g', '\0', ' '}) EXPECT_EQ(starName(other), std::nullopt);
}

TEST(Survey, AreaNamesAndLifeDescriptions) {
    const std::vector<std::pair<char, std::string_view>> areas = {
        {'A', "Sol Alliance"},   {'B', "Poulan Federation"}, {'C', "Neutral Zone"},
        {'D', "Trazwok Empire"}, {'E', "Ditken League"},     {'F', "Erden Union"},
    };
    for (auto [letter, name] : areas) EXPECT_EQ(areaName(letter), name) << letter;
    for (char other : {'G', 'a', '@', '\0'}) EXPECT_EQ(areaName(other), std::nullopt);

    const std::vector<std::string_view> life = {
        "No intelligent life forms", "Nomadic/Semi-Intelligent Life",   "An Agricultural Society",
        "An Industrial Society",     "An Industrial/Technical Society",
    };
    // Levels count from 1 and the list from 0, so level 5 reads life[4].
    for (int level = 1; level <= 5; ++level)
        EXPECT_EQ(lifeDescription(level), life[static_cast<std::size_t>(level - 1)]);
    EXPECT_EQ(lifeDescription(0), std::nullopt);
    EXPECT_EQ(lifeDescription(6), std::nullopt);
}

TEST(Survey, WhatTakesAColony) {
    // Levels 4 and 5 have a description but still refuse a colony.
    for (int level = -1; level <= 6; ++level)
        EXPECT_EQ(lifeFitForColony(level), level >= 1 && level <= 3) << level;
    // The length is given because of the NUL inside: without it the view would end after J, and
    // neither the NUL nor X would be tried.
    for (char c : std::string_view("GHIJ\0X", 6)) EXPECT_FALSE(starBarsColonies(c)) << int(c);
    for (char c : std::string_view("KLMN")) EXPECT_TRUE(starBarsColonies(c)) << c;
    EXPECT_FALSE(starBarsColonies('k'));
}

}  // namespace
}  // namespace rollday
