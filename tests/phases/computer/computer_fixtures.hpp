#pragma once
// A small game for the computer players' phases: a universe of one default
// sector code with a few sectors of their own, players, satellites, mail,
// and draws that a test scripts one by one.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "../../records/record_fixtures.hpp"
#include "../../records/sector_fixtures.hpp"
#include "../../run/run_fixtures.hpp"
#include "../../run/scripted_random.hpp"
#include "phases/computer/roster.hpp"
#include "records/message.hpp"
#include "records/player.hpp"
#include "records/satellite.hpp"
#include "records/sector.hpp"

namespace rollday::computer_test {

using test::Draw;
using test::ScriptedRandom;

using fixture::blankSector;

// A computer player of the roster, alive and unharmed.
inline Player computerPlayer(int rosterPos) {
    Player p;
    applyComputerPlayer(p, rosterPos, kRoster[static_cast<std::size_t>(rosterPos - 1)],
                        "12-01-2026");
    p.setDestroyedBy(kEmptySlotName);
    p.setAttackedBy(kEmptySlotName);
    return p;
}

inline Player humanPlayer(std::string_view name) {
    Player p;
    applyBlank(p, "12-20-2026");
    p.setUserName("A Caller");
    p.setName(name);
    p.setStockC(5000);
    return p;
}

inline Message message(int status, std::string_view to, std::string_view from,
                       std::string_view line1 = "Hello there") {
    Message m = newMessage(to, line1, "second", "third", from);
    m.setStatus(status);
    return m;
}

using records_test::padded;

struct Game : test::TestRun {
    ScriptedRandom draws;
    RunContext c{dir, console, clock, draws, *stop, news, diag};

    // Every sector holds `code`, except those given.
    void universe(std::string_view code, const std::map<long, Sector>& own = {}) {
        const Sector common = blankSector(code);
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(kSectorCount) * kSectorSize);
        for (long s = 1; s <= kSectorCount; ++s) {
            auto it = own.find(s);
            const Sector& sec = it == own.end() ? common : it->second;
            bytes.append(reinterpret_cast<const char*>(sec.bytes.data()), kSectorSize);
        }
        tmp.write(kUniverseFile, bytes);
    }
    Sector sector(long s) {
        RecordFile f = openUniverse(dir);
        return readSector(f, s);
    }

    void players(const std::map<long, Player>& records, long count = 0) {
        RecordFile f = dir.openRecord(kPlayerFile, kPlayerSize);
        for (long n = 1; n <= count; ++n) f.put(n, Player{});
        for (const auto& [n, p] : records) f.put(n, p);
    }
    Player player(long n) {
        RecordFile f = dir.openRecord(kPlayerFile, kPlayerSize);
        return f.get<Player>(n);
    }

    void satellites(const std::vector<Satellite>& records) {
        test::writeRecords(dir, kSatFile, records);
    }
    std::vector<Satellite> satellites() { return test::readRecords<Satellite>(dir, kSatFile); }

    void mail(const std::vector<Message>& records) {
        test::writeRecords(dir, kMessageFile, records);
    }
    std::vector<Message> mail() { return test::readRecords<Message>(dir, kMessageFile); }

    // GRID.DAT protecting these sectors.
    void grid(const std::vector<long>& sectors) {
        std::string text;
        for (long s : sectors) text += "Grid of Zorn\r\n" + std::to_string(s) + "\r\n";
        tmp.write("GRID.DAT", text);
    }

    // The lines of a text file without their CR LF; none when it is missing.
    std::vector<std::string> lines(std::string_view name) const {
        if (!tmp.has(name)) return {};
        return test::linesOf(tmp.read(name));
    }
};

}  // namespace rollday::computer_test
