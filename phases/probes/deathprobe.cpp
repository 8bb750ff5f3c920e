// Death probes: every probe listed in DTHPROBE.DAT searches 625 sectors from
// its launch sector and destroys other players' protectors, ships,
// satellites and colonies up to its power limits.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "phases/probes/probes.hpp"
#include "records/colonisation.hpp"
#include "records/grid.hpp"
#include "records/player.hpp"
#include "records/satellite.hpp"
#include "records/sector.hpp"
#include "run/convert.hpp"
#include "run/driver.hpp"
#include "run/lazyrecord.hpp"
#include "run/shown.hpp"

namespace rollday {

namespace {

constexpr std::string_view kWhere = "death probes";

// The search block: rows of 26 sectors, each row one grid row below the
// last, 625 sectors in all.
constexpr long kRowWidth = 26;
constexpr long kGridRow = 100;
constexpr long kSectorsPerProbe = 625;

constexpr int kProtectorLimit = 25;
constexpr int kShipLimit = 5;
constexpr int kSatelliteLimit = 5;
constexpr int kColonyLimit = 25;  // more than this many destroyed stops the colony step
constexpr int kLimitMessagesPerRun = 2;

struct Probe {
    long launcher = 0;
    std::string shownName;   // line 3 as read, for the announcement
    std::string name;        // trimmed of leading and trailing blanks
    std::string sectorText;  // line 4 as read, for the news line
    long sector = 0;
};

// Working state of one probe; every count starts at 0 for each probe.
struct Counts {
    int protectors = 0;
    int ships = 0;
    int satellites = 0;
    int colonies = 0;
    int colonyMessages = 0;
};

// The limit messages of three kinds are counted over the whole run.
struct RunMessages {
    int protectors = 0;
    int ships = 0;
    int satellites = 0;
};

class DeathProbes {
  public:
    explicit DeathProbes(RunContext& ctx)
        : ctx_(ctx),
          universe_(openUniverse(ctx.dir)),
          players_(ctx.dir.openRecord(kPlayerFile, kPlayerSize)),
          sats_(ctx.dir, kSatFile, kSatSize),
          protectors_(ctx.dir, kProtectorFile, kProtectorSize),
          colShips_(ctx.dir, kColShipFile, kColShipSize),
          colonies_(ctx.dir, kColonyFile, kColonySize) {}

    // Step 3: the probe loop, test first; blanks and line ends after the
    // last probe are the end of the file, not a probe cut short.
    void run(TextReader& probes) {
        long number = 0;
        while (!probes.atEndOfItems()) {
            std::optional<Probe> probe = readProbe(probes, ++number);
            if (!probe) continue;
            probe_ = *probe;
            announce();
            useUpProbe();
            counts_ = {};
            search();
        }
    }

  private:
    // Both console and news log.
    void report(std::string_view line) {
        ctx_.console.line(line);
        ctx_.news.append(line);
    }

    // The five lines of a probe record. A launcher or a launch sector that
    // is no record number is passed by: the run would otherwise end every
    // day on the same file, which it never gets to delete.
    std::optional<Probe> readProbe(TextReader& probes, long number) {
        probes.readItem();  // the game's own line
        const std::string launcher = probes.readItem();
        Probe p;
        p.shownName = probes.readItem();
        p.name = std::string(trim(p.shownName));
        p.sectorText = probes.readItem();
        probes.readItem();  // the game's own line
        p.launcher = toLong(textToNumber(launcher));
        p.sector = toLong(textToNumber(p.sectorText));
        const std::string which = "probe " + std::to_string(number) + ": ";
        if (p.launcher < 1 || p.launcher > kMaxPlayers) {
            ctx_.diag.skipped(
                kWhere, kDeathProbeFile,
                which + "launcher number \"" + shown(launcher) + "\" is not 1 to 99; skipped");
            return std::nullopt;
        }
        if (p.sector < 1 || p.sector > kSectorCount) {
            ctx_.diag.skipped(
                kWhere, kDeathProbeFile,
                which + "launch sector \"" + shown(p.sectorText) + "\" is not 1 to 9999; skipped");
            return std::nullopt;
        }
        return p;
    }

    // Step 4.
    static constexpr std::string_view kLaunched = " has launched a Death Probe in Sector";
    static constexpr std::string_view kStandBy =
        "Please stand by for a 25 X 25 sector Grid Search.............";
    static constexpr std::string_view kNewsLaunched = " Has Launched a Death Probe in Sector ";
    static constexpr std::string_view kNewsGridSearch = "25 X 25 Sector Grid Search........";

    void announce() {
        ctx_.console.line(Line().text(probe_.shownName).text(kLaunched).number(probe_.sector));
        ctx_.console.line(kStandBy);
        const std::string launched =
            probe_.shownName + std::string(kNewsLaunched) + probe_.sectorText;
        ctx_.news.append({launched, kNewsGridSearch});
    }

    // Step 5.
    void useUpProbe() {
        Player p = players_.get<Player>(probe_.launcher);
        p.setDeathProbes(std::max(p.deathProbes() - 1, 0));
        putHeldPlayer(players_, probe_.launcher, p);
    }

    // Steps 7 and 16: row by row, 26 sectors a row, until 625 sectors are
    // searched or the next sector would lie beyond the universe.
    void search() {
        long s = probe_.sector;
        long rowStart = probe_.sector;
        for (long searched = 1;; ++searched) {
            long next = s + 1;
            if (next > rowStart + (kRowWidth - 1)) next = rowStart + kGridRow;
            // The next sector's record comes into the cache while this one
            // is searched.
            universe_.prefetch(next);
            sectorTurn(s);
            if (next > kSectorCount || searched == kSectorsPerProbe) return;
            if (next != s + 1) rowStart = next;
            s = next;
        }
    }

    // Steps 8 to 15.
    void sectorTurn(long s) {
        showProgress(s);
        Sector sector = readSector(universe_, s);
        // A sector the file does not hold reads as zero bytes, which no test
        // should take for a protector or a satellite: nothing to destroy.
        const bool held = !universe_.eof();
        if (!gridStep(s) && held) {
            protectorStep(s, sector);
            shipStep(s, sector);
            satelliteStep(s, sector);
            colonyStep(s, sector);
        }
        writeSector(universe_, s, sector);
    }

    // Step 8: drawn in place only on a terminal; in a log it would be 625
    // lines of noise per probe.
    static constexpr std::string_view kProbing = "Probing sector";

    void showProgress(long s) {
        if (!ctx_.console.isTerminal()) return;
        ctx_.console.locate(2, 55);
        ctx_.console.line(Line().text(kProbing).number(s));
        ctx_.console.locate(24, 1);
    }

    // Step 10.
    static constexpr std::string_view kAvoided = "Probe avoided Sector ";
    static constexpr std::string_view kFoundGrid = " found Defensive Grid!";

    bool gridStep(long s) {
        if (!gridProtected(ctx_.dir, s)) return false;
        report(Line().text(kAvoided).number(s).text(kFoundGrid));
        return true;
    }

    // Step 11.
    static constexpr std::string_view kProtectorLimitText =
        "Probe has exceeded power out put ratio for destroying Sector Protectors!";
    static constexpr std::string_view kProtectorDestroyed =
        "Probe Destroyed Sector Protector in Sector";
    static constexpr std::string_view kOwner = " Owner ";

    void protectorStep(long s, Sector& sector) {
        // Read in place: the field is blanked only after its last use.
        const std::string_view owner = sector.view(sector_field::protowner);
        if (trimRight(owner) == kEmptySlotName) return;
        if (trim(owner) == probe_.name) return;
        if (++counts_.protectors > kProtectorLimit) {
            limitMessage(runMessages_.protectors, kProtectorLimitText);
            return;
        }
        report(Line().text(kProtectorDestroyed).number(s).text(kOwner).text(trimRight(owner)));
        sector.setProtowner(kEmptySlotName);
        sector.setProtflag(0);
        markProtectorDestroyed(protectors_.get(), s);
    }

    // Step 12.
    static constexpr std::string_view kShipLimitText =
        "Probe has exceeded power out put ratio for destroying Colony Ships!";
    static constexpr std::string_view kPlayer = "Player ";
    static constexpr std::string_view kSaved = "'s Butt was saved due to Anti-Probe on board!";
    static constexpr std::string_view kShipDestroyed = "Probe destroyed Colony Ship in Sector";

    bool spares(const Player& p, long s) const {
        if (isEmptyForProbes(p)) return true;
        if (equalUpper(probe_.name, trimRight(p.name()))) return true;
        if (probe_.name == trim(p.name())) return true;
        return readLocation(p) != s;
    }

    void shipStep(long s, Sector& sector) {
        SectorCode code = sector.code();
        if (code.statusLetter() != 'O') return;
        const long owner = code.statusNumber();
        if (owner < 1) return;
        Player p = players_.get<Player>(owner);
        if (!spares(p, s)) {
            const std::string name(trimRight(p.name()));
            if (++counts_.ships > kShipLimit) {
                limitMessage(runMessages_.ships, kShipLimitText);
            } else if (p.antiProbes() > 0) {
                p.setAntiProbes(p.antiProbes() - 1);
                report(Line().text(kPlayer).text(name).text(kSaved));
            } else {
                report(Line().text(kShipDestroyed).number(s).text(kOwner).text(name));
                applyShipLost(p);
                code.setFree();
                sector.setCode(code);
                writeSector(universe_, s, sector);
            }
        }
        putHeldPlayer(players_, owner, p);
    }

    // Step 13.
    static constexpr std::string_view kSatelliteLimitText =
        "Probe has exceeded power out put ratio for destroying Satellites!";
    static constexpr std::string_view kSatelliteDestroyed = "Probe destroyed Satellite in Sector";
    static constexpr std::string_view kSatelliteGone = "00";

    // A satellite whose owner number names no player is destroyed all the
    // same; the line then names nobody, as the game's own "NOTHING" does.
    std::string satelliteOwnerName(long owner) {
        if (owner < 1 || owner > kMaxPlayers) return std::string(kEmptySlotName);
        Player p = players_.get<Player>(owner);
        if (players_.eof()) return std::string(kEmptySlotName);
        return std::string(trimRight(p.name()));
    }

    void satelliteStep(long s, Sector& sector) {
        if (sector.satmark() == kNoSatelliteMark) return;
        const auto owner = toLong(textToNumber(sector.satowner()));
        if (owner == probe_.launcher) return;
        const std::string name = satelliteOwnerName(owner);
        if (sector.satally() == probe_.launcher) return;
        if (++counts_.satellites > kSatelliteLimit) {
            limitMessage(runMessages_.satellites, kSatelliteLimitText);
            return;
        }
        report(Line().text(kSatelliteDestroyed).number(s).text(kOwner).text(name));
        sector.setSatowner(kSatelliteGone);
        sector.setSatmark(kNoSatelliteMark);
        destroySatelliteInSector(sats_.get(), s);
    }

    // Step 14.
    static constexpr std::string_view kColonyLimitText =
        "Probe has exceeded power out put ratio for destroying Colonies!";
    static constexpr std::string_view kColoniesDestroyed = "Probe Destroyed Colonies on planet";
    static constexpr std::string_view kOfSector = " of Sector";
    static constexpr std::string_view kNewsOfSector = " of sector";

    // Once per probe.
    void colonyLimit() {
        if (++counts_.colonyMessages == 1) report(kColonyLimitText);
    }

    void colonyStep(long s, Sector& sector) {
        SectorCode code = sector.code();
        const int n = code.planetCount();
        for (int i = 1; i <= n; ++i) {
            const char letter = *planetLetter(i);
            int p = code.findColonyEntry(letter);
            if (p != 0) {
                const int owner = code.colonyOwner(p);
                if (owner == probe_.launcher) break;  // this planet and the later ones are spared
                if (counts_.colonies > kColonyLimit) {
                    colonyLimit();
                    break;
                }
                if (owner < 1) {
                    // Player 0 has no record to take the colony from.
                    ctx_.diag.skipped(kWhere, kUniverseFile,
                                      "sector " + std::to_string(s) + " planet " +
                                          std::to_string(i) +
                                          ": colony entry names no player; left in place");
                    p = 0;
                } else {
                    destroyColony(owner, s, i, code.areaLetter());
                }
            }
            if (counts_.colonies > kColonyLimit) {
                colonyLimit();
                break;
            }
            if (p != 0) {
                ++counts_.colonies;
                ctx_.console.line(
                    Line().text(kColoniesDestroyed).text(numberText(i)).text(kOfSector).number(s));
                ctx_.news.append(Line()
                                     .text(kColoniesDestroyed)
                                     .text(numberText(i))
                                     .text(kNewsOfSector)
                                     .number(s));
                code.removeColonyEntry(p);
            }
            code.setLifeLevel(i, '1');
        }
        sector.setCode(code);
    }

    // Step 17: the area count follows col.dat, and only a colony that col.dat
    // records lowers it.
    void destroyColony(int owner, long s, int i, char area) {
        Player p = players_.get<Player>(owner);
        p.setColonies(std::max<std::int64_t>(std::int64_t{p.colonies()} - 1, 0));
        putHeldPlayer(players_, owner, p);
        if (markColonyDestroyed(colShips_.get(), s, i))
            addToAreaCount(colonies_.get(), owner, area, -1);
    }

    void limitMessage(int& written, std::string_view text) {
        if (++written <= kLimitMessagesPerRun) report(text);
    }

    RunContext& ctx_;
    RecordFile universe_;
    RecordFile players_;
    LazyRecordFile sats_;
    LazyRecordFile protectors_;
    LazyRecordFile colShips_;
    LazyRecordFile colonies_;
    Probe probe_;
    Counts counts_;
    RunMessages runMessages_;
};

}  // namespace

void deathProbes(RunContext& ctx) {
    ctx.console.colour(colour::kBrightWhite);
    {
        TextReader probes = ctx.dir.openInput(kDeathProbeFile);
        DeathProbes(ctx).run(probes);
    }
    deathProbeCompletion(ctx);
}

}  // namespace rollday
