/*
 * Pins the byte layout of a sector record and the text rules of the 61-character code inside it.
 * Random records go through the field table, the setters and a file that is cut short, where the
 * missing part reads as zeros. The code tests count columns from 1; they query codes, then edit
 * them and compare the result with a freshly built code, padding included. Full codes, damaged
 * bytes and positions outside the code mark the limits, and the table of fixed sectors is checked
 * last.
 */
#include "records/sector.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "records/sector_fixtures.hpp"
#include "run/convert.hpp"
#include "run/error.hpp"

namespace rollday {
namespace {

// The generator is seeded by the caller, so the same seed gives the same record again and a
// failure that prints its seed can be repeated.
Sector randomSector(unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    Sector s;
    for (auto& b : s.bytes) b = static_cast<std::uint8_t>(byte(gen));
    return s;
}

// Decodes every field through the table and encodes it again into a record
// that starts out different; reserved bytes are carried over as bytes.
TEST(SectorLayout, EveryFieldRoundTripsRandomBytes) {
    for (unsigned seed = 1; seed <= 50; ++seed) {
        const Sector in = randomSector(seed);
        Sector out;
        // A byte that no field in the table covers keeps this filler and makes the comparison
        // below fail. Fifty seeds make it very unlikely that the random input hides this by
        // holding the same value there.
        out.bytes.fill(0x5a);
        for (const Field& f : kSectorFields) {
            switch (f.kind) {
                case Kind::Text:
                    out.setText(f, in.text(f));
                    break;
                case Kind::I16:
                case Kind::I32:
                    out.setNumber(f, in.number(f));
                    break;
                case Kind::Reserved:
                    // Reserved fields have no typed value to decode, so their bytes are copied.
                    // They still have to be in the table, or the records would differ there.
                    std::copy_n(in.bytes.begin() + static_cast<std::ptrdiff_t>(f.offset), f.width,
                                out.bytes.begin() + static_cast<std::ptrdiff_t>(f.offset));
                    break;
            }
        }
        ASSERT_EQ(in, out) << "seed " << seed;
        // The typed code keeps NULs and other bytes as they are.
        Sector again = in;
        again.setCode(in.code());
        ASSERT_EQ(in, again) << "seed " << seed;
    }
}

TEST(SectorLayout, IntegersAreLittleEndianAtTheirOffsets) {
    Sector s;
    // Four different bytes make the order visible: the lowest, 0x44, has to land at offset 97 and
    // the highest, 0x11, at 100.
    s.setFighters(0x11223344);
    s.setProtflag(-2);
    s.setDeath(0x0102);
    s.setWarfleet(-1);
    s.setWararea('Z');
    EXPECT_EQ(s.bytes[97], 0x44);
    EXPECT_EQ(s.bytes[98], 0x33);
    EXPECT_EQ(s.bytes[99], 0x22);
    EXPECT_EQ(s.bytes[100], 0x11);
    // As a 16-bit two's complement number, -2 is 0xfffe, so the low byte 0xfe comes first and 0xff
    // follows.
    EXPECT_EQ(s.bytes[91], 0xfe);
    EXPECT_EQ(s.bytes[92], 0xff);
    EXPECT_EQ(s.bytes[161], 0x02);
    EXPECT_EQ(s.bytes[162], 0x01);
    // A 32-bit -1 is four bytes of 0xff; warfleet fills 192 to 195 and wararea follows at 196.
    for (int i = 192; i < 196; ++i) EXPECT_EQ(s.bytes[static_cast<std::size_t>(i)], 0xff);
    EXPECT_EQ(s.bytes[196], 'Z');
}

// Each setter changes its own field's bytes and nothing else.
TEST(SectorLayout, SettersTouchOnlyTheirField) {
    using Setter = void (*)(Sector&);
    // The setter is a plain function pointer, so the lambdas in the table cannot capture anything.
    // The field is held by reference and has to outlive the table, as the constants in
    // sector_field do.
    struct Case {
        const Field& field;
        Setter set;
    };
    namespace f = sector_field;
    const std::vector<Case> cases = {
        {f::code, [](Sector& s) { s.setCode(SectorCode("AG1T00FQ5")); }},
        {f::protowner, [](Sector& s) { s.setProtowner("NOTHING"); }},
        {f::protflag, [](Sector& s) { s.setProtflag(1); }},
        {f::satmark, [](Sector& s) { s.setSatmark("NONE"); }},
        {f::fighters, [](Sector& s) { s.setFighters(1); }},
        {f::mercers, [](Sector& s) { s.setMercers(1); }},
        {f::torps, [](Sector& s) { s.setTorps(1); }},
        {f::satowner, [](Sector& s) { s.setSatowner("3"); }},
        {f::missile, [](Sector& s) { s.setMissile(1); }},
        {f::sectprot, [](Sector& s) { s.setSectprot(1); }},
        {f::probe, [](Sector& s) { s.setProbe(1); }},
        {f::scouts, [](Sector& s) { s.setScouts(1); }},
        {f::fuels, [](Sector& s) { s.setFuels(1); }},
        {f::robots, [](Sector& s) { s.setRobots(1); }},
        {f::metals, [](Sector& s) { s.setMetals(1); }},
        {f::electronics, [](Sector& s) { s.setElectronics(1); }},
        {f::prober, [](Sector& s) { s.setProber(1); }},
        {f::satally, [](Sector& s) { s.setSatally(1); }},
        {f::satflag, [](Sector& s) { s.setSatflag(1); }},
        {f::death, [](Sector& s) { s.setDeath(1); }},
        {f::warfleet, [](Sector& s) { s.setWarfleet(1); }},
        {f::wararea, [](Sector& s) { s.setWararea('A'); }},
    };
    // Starting from random bytes instead of zeros means that a stray write of zero outside the
    // field is noticed too.
    const Sector base = randomSector(7);
    for (const Case& c : cases) {
        Sector s = base;
        c.set(s);
        for (std::size_t i = 0; i < kSectorSize; ++i) {
            // The range is half open: for fighters, at offset 97 and four bytes wide, bytes 97 to
            // 100 may change and 101 may not.
            bool inside = i >= c.field.offset && i < c.field.offset + c.field.width;
            if (!inside) {
                ASSERT_EQ(s.bytes[i], base.bytes[i]) << c.field.name << " byte " << i;
            }
        }
    }
    // The field is two characters wide, so a one-character owner is padded with a blank and
    // nothing of the old random text remains.
    Sector s = base;
    s.setSatowner("3");
    EXPECT_EQ(s.satowner(), "3 ");
}

TEST(SectorLayout, QuantitiesByName) {
    const std::vector<std::pair<std::string_view, std::size_t>> named = {
        {"sector.fighters", 97}, {"sector.mercers", 101},     {"sector.torps", 105},
        {"sector.missile", 111}, {"sector.sectprot", 115},    {"sector.probe", 119},
        {"sector.scouts", 123},  {"sector.fuels", 131},       {"sector.robots", 135},
        {"sector.metals", 139},  {"sector.electronics", 143}, {"sector.prober", 151},
        {"sector.death", 161},
    };
    for (auto [name, offset] : named) {
        const Field* f = sectorQuantityField(name);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(f->offset, offset) << name;
    }
    // The lookup is exact: another case or a trailing blank finds nothing. Fields that exist but
    // are not offered as quantities, numeric ones such as satally and warfleet among them, also
    // give a null pointer.
    for (std::string_view other :
         {"sector.satally", "sector.satflag", "sector.satowner", "sector.code", "Sector.fighters",
          "sector.fighters ", "", "sector.warfleet"})
        EXPECT_EQ(sectorQuantityField(other), nullptr) << other;
}

TEST(SectorFile, ReadWriteAndRecordsCutShort) {
    fixture::ScratchDir scratch;
    const Sector first = randomSector(1);
    const Sector second = randomSector(2);
    {
        RecordFile universe = openUniverse(scratch.dir());
        writeSector(universe, 1, first);
        writeSector(universe, 2, second);
        EXPECT_EQ(readSector(universe, 2), second);
        EXPECT_FALSE(universe.eof());
    }
    // The file ends 100 bytes into record 2.
    std::filesystem::resize_file(scratch.root() / kUniverseFile, kSectorSize + 100);
    RecordFile universe = openUniverse(scratch.dir(), "universe.dat");
    EXPECT_EQ(readSector(universe, 1), first);
    // Reading a record that is cut short does not throw: it sets eof, delivers the 100 bytes that
    // are there and fills the rest with zeros.
    Sector cut = readSector(universe, 2);
    EXPECT_TRUE(universe.eof());
    for (std::size_t i = 0; i < kSectorSize; ++i)
        ASSERT_EQ(cut.bytes[i], i < 100 ? second.bytes[i] : 0) << i;

    // Wholly past the end, the record is all zeros. Its code then counts no planets and refuses a
    // colony entry, whereas a blank-padded code without planets, such as AN0T00F, accepts one.
    const Sector beyond = readSector(universe, kSectorCount + 1);
    EXPECT_TRUE(universe.eof());
    const SectorCode empty = beyond.code();
    EXPECT_EQ(empty.areaLetter(), '\0');
    EXPECT_EQ(empty.planetCount(), 0);
    EXPECT_FALSE(SectorCode(empty).appendColonyEntry('A', 7, '9'));

    // Record numbers start at 1, so 0 is an error to be thrown, unlike a number past the end,
    // which reads as zeros.
    try {
        readSector(universe, 0);
        FAIL() << "sector 0 was read";
    } catch (const FileError& e) {
        EXPECT_EQ(e.number(), err::kBadRecordNumber);
    }
}

SectorCode code(std::string_view text) {
    return SectorCode(text);
}

TEST(SectorCode, Queries) {
    // Planets are numbered from 1, so planet i is checked against element i - 1 of flags and life;
    // both need at least as many elements as planets.
    struct Case {
        std::string_view text;
        char area, star;
        int planets;
        char status;
        int statusNumber;
        std::string flags;  // planet flags 1..n
        std::vector<int> life;
    };
    // In AG2T00FQQ31, column 1 is the area, 2 the star class, 3 the planet count, 4 the status
    // letter and 5 to 6 its number. Flags start at column 8, one per planet (QQ), and as many life
    // levels follow (3 and 1). Colony entries come after them, here from column 12. Blanks count
    // as zero in the numbers: "9 " reads as 9 and a blank life level as 0.
    const std::vector<Case> cases = {
        {"AG2T00FQQ31", 'A', 'G', 2, 'T', 0, "QQ", {3, 1}},
        {"BH3O07FABC123A079", 'B', 'H', 3, 'O', 7, "ABC", {1, 2, 3}},
        {"CN0Y00F", 'C', 'N', 0, 'Y', 0, "", {}},
        {"DGXP42F", 'D', 'G', 0, 'P', 42, "", {}},  // a planet count that is no digit
        {"EI1Z9 FQ ", 'E', 'I', 1, 'Z', 9, "Q", {0}},
        {"FJ9T00FABCDEFGHI123451234",
         'F',
         'J',
         9,
         'T',
         0,
         "ABCDEFGHI",
         {1, 2, 3, 4, 5, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        const SectorCode s = code(c.text);
        EXPECT_EQ(s.text().size(), 61u);
        EXPECT_EQ(s.areaLetter(), c.area) << c.text;
        EXPECT_EQ(s.starClass(), c.star) << c.text;
        EXPECT_EQ(s.planetCount(), c.planets) << c.text;
        EXPECT_EQ(s.statusLetter(), c.status) << c.text;
        EXPECT_EQ(s.statusNumber(), c.statusNumber) << c.text;
        for (int i = 1; i <= c.planets; ++i) {
            EXPECT_EQ(s.planetFlag(i), c.flags[static_cast<std::size_t>(i - 1)]) << c.text << i;
            EXPECT_EQ(s.lifeLevel(i), c.life[static_cast<std::size_t>(i - 1)]) << c.text << i;
        }
        // Planets the code does not have.
        EXPECT_EQ(s.lifeLevel(0), 0);
        // The planet count bounds these queries. In the code with three planets, a flag for planet
        // 4 would otherwise come from column 11, which holds the life level of planet 1.
        EXPECT_EQ(s.lifeLevel(c.planets + 1), 0);
        EXPECT_EQ(s.planetFlag(c.planets + 1), ' ');
    }
}

TEST(SectorCode, ColonyEntryPositions) {
    // An entry is four characters: a letter, two for the owner and one for the status. The first
    // can stand at column 8 + 2 * planets, which is 12 for two planets and 8 for none.
    EXPECT_EQ(code("AG2T00FQQ31A059B079").colonyEntryPositions(), (std::vector<int>{12, 16}));
    EXPECT_EQ(code("AG2T00FQQ31").colonyEntryPositions(), std::vector<int>{});
    EXPECT_EQ(code("AG0T00F").colonyEntryPositions(), std::vector<int>{});
    EXPECT_EQ(code("AG0T00FA01").colonyEntryPositions(), std::vector<int>{8});
}

TEST(SectorCode, FindColonyEntry) {
    // Position 0 means that there is no entry for the letter; the owner and status of such a row
    // are not compared.
    struct Case {
        std::string_view text;
        char letter;
        int position, owner;
        char status;
    };
    const std::vector<Case> cases = {
        {"AG2T00FQQ31A059B079", 'A', 12, 5, '9'},
        {"AG2T00FQQ31A059B079", 'B', 16, 7, '9'},
        {"AG2T00FQQ31A059B079", 'C', 0, 0, ' '},
        {"AG2T00FQQ31B071B129", 'B', 12, 7, '1'},  // the first entry only
        {"AG2T00FAB31B079", 'A', 0, 0, ' '},       // a flag letter is no entry
        {"AG2T00FAB31B079", 'B', 12, 7, '9'},
        {"AG1T00FQ1", 'A', 0, 0, ' '},
    };
    for (const Case& c : cases) {
        const SectorCode s = code(c.text);
        const int p = s.findColonyEntry(c.letter);
        EXPECT_EQ(p, c.position) << c.text << ' ' << c.letter;
        if (p == 0) continue;
        EXPECT_EQ(s.colonyOwner(p), c.owner) << c.text;
        EXPECT_EQ(s.colonyStatus(p), c.status) << c.text;
    }
    // The owner is the value of its two characters as a number reads,
    // whether they are digits alone or not.
    const std::vector<std::pair<std::string_view, int>> owners = {
        {"07", 7}, {"99", 99}, {"00", 0}, {" 7", 7}, {"7 ", 7}, {"-1", -1}, {"+2", 2}, {"  ", 0},
    };
    for (const auto& [owner, value] : owners) {
        // The text before the entry is 11 characters long, so the letter stands at column 12, the
        // owner under test at 13 and 14, and the status at 15.
        const SectorCode s = code("AG2T00FQQ31A" + std::string(owner) + "9");
        EXPECT_EQ(s.colonyOwner(12), value) << '"' << owner << '"';
    }
    // A letter in the last column: the entry's owner and status would lie
    // past the code and read as blanks.
    SectorCode edge = code(std::string(60, 'x') + "C");
    // An x as planet count reads as 0, so entries may start at column 8. Column 61 is not a
    // multiple of four away from there, so the search cannot be moving in steps of a whole entry.
    EXPECT_EQ(edge.findColonyEntry('C'), 61);
    EXPECT_EQ(edge.colonyOwner(61), 0);
    EXPECT_EQ(edge.colonyStatus(61), ' ');
}

TEST(SectorCode, Edits) {
    using Edit = void (*)(SectorCode&);
    // Each edit runs on its own copy of before. Expectations inside a lambda are checked when the
    // edit is called, not when the table is built.
    struct Case {
        std::string_view before;
        Edit edit;
        std::string_view after;
    };
    // Owners and status numbers are written as two digits, 7 as 07. Removing an entry cuts exactly
    // four characters and moves the rest left: B079 goes from column 16 to 12, and a blank between
    // entries is kept. A reset keeps the area letter and replaces everything after it, colony
    // entries included, so D followed by the home code gives DG1X00FQ5.
    const std::vector<Case> cases = {
        {"AG2T00FQQ31", [](SectorCode& s) { EXPECT_TRUE(s.appendColonyEntry('B', 7, '9')); },
         "AG2T00FQQ31B079"},
        {"AG2T00FQQ31A059", [](SectorCode& s) { EXPECT_TRUE(s.appendColonyEntry('B', 12, '9')); },
         "AG2T00FQQ31A059B129"},
        {"AN0T00F", [](SectorCode& s) { EXPECT_TRUE(s.appendColonyEntry('A', 1, '9')); },
         "AN0T00FA019"},
        // A blank last life level is still no place for an entry.
        {"AG2T00FQQ3 ", [](SectorCode& s) { EXPECT_TRUE(s.appendColonyEntry('A', 7, '9')); },
         "AG2T00FQQ3 A079"},
        {"AG2T00FQQ31A059B079", [](SectorCode& s) { s.removeColonyEntry(12); }, "AG2T00FQQ31B079"},
        {"AG2T00FQQ31A059B079", [](SectorCode& s) { s.removeColonyEntry(16); }, "AG2T00FQQ31A059"},
        {"AG2T00FQQ31A059 B079", [](SectorCode& s) { s.removeColonyEntry(12); },
         "AG2T00FQQ31 B079"},
        {"AG2O07FQQ31", [](SectorCode& s) { s.setFree(); }, "AG2T00FQQ31"},
        {"AG2T00FQQ31", [](SectorCode& s) { s.setOccupied(7); }, "AG2O07FQQ31"},
        {"AG2T00FQQ31", [](SectorCode& s) { s.setOccupied(42); }, "AG2O42FQQ31"},
        {"AG2T00FQQ31", [](SectorCode& s) { s.setPirateGroup('P', 7); }, "AG2P07FQQ31"},
        {"AG2T00FQQ31", [](SectorCode& s) { s.setPirateGroup('Z', 99); }, "AG2Z99FQQ31"},
        {"DG2O05FQR15A019B049", [](SectorCode& s) { s.resetFixed(kHomeCode); }, "DG1X00FQ5"},
        {"CH3T00F", [](SectorCode& s) { s.resetFixed(kBarrenCode); }, "CN0Y00F"},
        {"AG2T00FQQ51",
         [](SectorCode& s) {
             // With two planets, life level 1 is column 10 and flag 2 is column 9, so QQ51 becomes
             // QR11. Life level 3 would fall on column 12, where the colony entries start, so it
             // has to be ignored.
             s.setLifeLevel(1, '1');
             s.setPlanetFlag(2, 'R');
             s.setLifeLevel(3, '9');  // no planet 3: unchanged
         },
         "AG2T00FQR11"},
    };
    for (const Case& c : cases) {
        SectorCode s = code(c.before);
        c.edit(s);
        EXPECT_EQ(s, code(c.after)) << c.before;
        EXPECT_EQ(s.text().size(), 61u);
    }
}

TEST(SectorCode, AppendRefusedWhenTheEntryWouldNotFit) {
    // Nine planets and nine entries fill the code exactly.
    std::string full = "AG9T00FQQQQQQQQQ111111111";
    // Seven leading characters, nine flags and nine life levels make 25 columns. Eight entries
    // bring that to 57, which leaves room for exactly one more, in columns 58 to 61.
    for (char letter = 'A'; letter <= 'H'; ++letter) full += std::string(1, letter) + "019";
    SectorCode s = code(full);
    // The test stops here if this entry is refused, because the refusal below proves something
    // only when the code is really full.
    ASSERT_TRUE(s.appendColonyEntry('I', 1, '9'));
    EXPECT_EQ(trimRight(s.text()).size(), 61u);
    const SectorCode before = s;
    EXPECT_FALSE(s.appendColonyEntry('A', 2, '9'));
    EXPECT_EQ(s, before);
    // Three free characters are not enough either.
    SectorCode nearly = code(std::string(58, 'x'));
    // With 58 columns used, 59 to 61 are free, one fewer than an entry needs. A refusal must not
    // leave part of an entry behind.
    EXPECT_FALSE(nearly.appendColonyEntry('A', 2, '9'));
    EXPECT_EQ(nearly, code(std::string(58, 'x')));
}

TEST(SectorCode, DamagedBytesStayInBoundsAndRoundTrip) {
    std::string raw(61, '\0');
    // Index 2 of the string is column 3, the planet count; a byte that is no digit counts as 0
    // planets. Index 60 is column 61, the last one.
    raw[2] = '\x7f';
    raw[60] = 'A';
    SectorCode s{raw};
    EXPECT_EQ(s.text(), raw);
    EXPECT_EQ(s.planetCount(), 0);
    EXPECT_EQ(s.findColonyEntry('A'), 61);
    // Just one of the entry's four characters lies inside the code, so the cut ends at column 61
    // and one blank is filled in. The NULs before it stay.
    s.removeColonyEntry(61);
    EXPECT_EQ(s.text(), raw.substr(0, 60) + " ");
    // Valid columns are 1 to 61. Removing at 0 or 99 and setting column 62 have to return without
    // an error, and reading outside the range gives a blank.
    s.removeColonyEntry(0);
    s.removeColonyEntry(99);
    s.set(62, 'x');
    EXPECT_EQ(s.at(62), ' ');
    EXPECT_EQ(s.at(0), ' ');
    // Text that is too long is cut to its first 61 characters.
    EXPECT_EQ(SectorCode(std::string(80, 'y')).text(), std::string(61, 'y'));
}

TEST(FixedSectors, CodesAndHomes) {
    // These codes begin with the star class, since the area letter belongs to the sector and is
    // kept by a reset. The order is part of the check, as entries are compared by index.
    const std::vector<FixedSector> expected = {
        {3735, "N0Y00F"},   {1516, "G1X00FQ5"}, {3787, "N0Y00F"},   {6167, "N0Y00F"},
        {4759, "G1X00FQ5"}, {1490, "G1X00FQ5"}, {8065, "G1X00FQ5"}, {7514, "G1X00FQ5"},
    };
    auto fixed = fixedSectors();
    // Stops the test on a wrong size, so that the loop does not index past the end of fixed.
    ASSERT_EQ(fixed.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(fixed[i].sector, expected[i].sector);
        EXPECT_EQ(fixed[i].code, expected[i].code);
    }
    // The five homes are the five entries above that carry G1X00FQ5. Area C has none, and a
    // lower-case letter is not folded to upper case.
    EXPECT_EQ(homeSector('A'), 4759);
    EXPECT_EQ(homeSector('B'), 1490);
    EXPECT_EQ(homeSector('D'), 8065);
    EXPECT_EQ(homeSector('E'), 7514);
    EXPECT_EQ(homeSector('F'), 1516);
    EXPECT_EQ(homeSector('C'), std::nullopt);
    EXPECT_EQ(homeSector('a'), std::nullopt);
    EXPECT_EQ(homeSector('G'), std::nullopt);
    EXPECT_EQ(planetLetter(1), 'A');
    EXPECT_EQ(planetLetter(9), 'I');
    EXPECT_EQ(planetLetter(0), std::nullopt);
    EXPECT_EQ(planetLetter(10), std::nullopt);
}

}  // namespace
}  // namespace rollday
