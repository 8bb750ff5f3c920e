/*
 * Turns a game that has been read into a single HTML page. runReport reads the game and, if asked,
 * an earlier copy; standingsOf and changesSince boil these down to plain data, and reportHtml
 * joins the pieces made by the small table functions into one string. No output is written until
 * the page is complete, so a trouble while reading leaves the output alone. The style sheet, the
 * class names in the tables and the ids in the page depend on each other and have to be changed
 * together.
 */
#include "tools/report.hpp"

#include <algorithm>
#include <map>
#include <ostream>

#include "records/player.hpp"
#include "tools/diff.hpp"
#include "tools/map.hpp"
#include "tools/views.hpp"

namespace rollday::tools {

namespace fs = std::filesystem;

// Gathers what the page shows without any markup; escaping is left to the functions that write
// HTML, so names here are still raw.
Standings standingsOf(const Game& game) {
    Standings s;
    const NightNews night = lastNight(game.news);
    s.date = night.date;
    s.time = night.time;
    s.completed = night.completed;
    s.news = night.lines;
    for (std::size_t i = 0; i < s.leaders.size(); ++i) {
        Standings::Lead& l = s.leaders[i];
        // The place in the array decides the area: index 0 is 'A', index 2 is 'C'. game.leaders is
        // read with the same index, so both must keep that order.
        l.area = static_cast<char>('A' + i);
        l.areaName = areaTitle(l.area);
        l.leader = game.leaders[i].leader;
        l.colonies = game.leaders[i].best;
        // A leader number without a player leaves the name empty; leadersTable then falls back to
        // "player 7" or the like, or to "nobody" for 0.
        if (const GamePlayer* p = game.player(l.leader); p != nullptr) l.name = p->rawName;
    }
    s.winner = game.winner;
    for (const GamePlayer& p : game.players)
        if (!p.empty) s.strongest.push_back({p.number, p.rawName, p.colonies, p.credits});
    // More colonies come first and credits break the tie: 5 colonies with 100 credits stand before
    // 5 with 90, and both before 4 with 1000. Players equal in both keep the order of
    // game.players, so the same files give the same table.
    std::stable_sort(s.strongest.begin(), s.strongest.end(),
                     [](const Standings::Strong& a, const Standings::Strong& b) {
                         if (a.colonies != b.colonies) return a.colonies > b.colonies;
                         return a.credits > b.credits;
                     });
    // Cut only after sorting; earlier it would keep the first ten players instead of the
    // strongest.
    if (s.strongest.size() > 10) s.strongest.resize(10);
    // areaTitle takes a character, so the number is clamped to one digit first: 12 becomes '9' and
    // -1 becomes '0', where a plain sum would give some other character. The days fought are one
    // less than the war's day, so day 1 shows 0, and day 0 shows 0 as well instead of -1.
    for (const GameWar& w : game.wars)
        s.wars.push_back({areaTitle(static_cast<char>('0' + std::clamp(w.home, 0, 9))),
                          areaTitle(static_cast<char>('0' + std::clamp(w.target, 0, 9))),
                          std::max(0L, w.day - 1), w.strength, w.parking});
    return s;
}

// The file summary is worked out from the two directories on disk, and the rest from the games
// already read. Both must be copies of the same game, since colonies are matched by position and
// players by number.
NightChanges changesSince(const Game& before, const Game& now) {
    NightChanges c;
    for (const FileSummary& f : summarize(before.dir, now.dir))
        c.files.push_back({f.name, f.records, f.changed, f.added, f.gone, f.onlyOld, f.onlyNew});

    // col.dat keeps every colony's record: one added is a colony founded,
    // one marked destroyed a colony lost.
    for (std::size_t i = 0; i < now.colonySectors.size(); ++i) {
        // Position i is the same colony in both copies, and sector 0 marks a destroyed one. If the
        // earlier copy has 3 colonies and this one 5, positions 3 and 4 are new. One founded and
        // destroyed in between has sector 0 and no earlier record, so it is in neither list.
        const bool was = i < before.colonySectors.size();
        if (!was && now.colonySectors[i] != 0)
            c.founded.push_back(now.colonyOwners[i] + " in sector " +
                                std::to_string(now.colonySectors[i]));
        if (was && before.colonySectors[i] != 0 && now.colonySectors[i] == 0)
            c.lost.push_back(before.colonyOwners[i] + " in sector " +
                             std::to_string(before.colonySectors[i]));
    }
    for (const GamePlayer& p : before.players) {
        // A number now held under another name counts as a removal too: the earlier player is gone
        // and the place was given away. The name is taken from the earlier copy, as the present
        // one may no longer have it.
        const GamePlayer* q = now.player(p.number);
        if (!p.empty && (q == nullptr || q->empty || q->rawName != p.rawName))
            c.removed.push_back(before.who(p.number));
    }
    // A war goes on under the same pair of areas; one that is gone lost its
    // fleet.
    std::multimap<std::pair<int, int>, long> going;
    // A multimap, because several wars can share one pair of areas. Each earlier war uses up one
    // present war: with two from 1 against 4 before and one now, the first finds its match and the
    // second is listed as destroyed. A plain map would hold one entry per pair and report too
    // many.
    for (const GameWar& w : now.wars) going.insert({{w.home, w.target}, w.day});
    for (const GameWar& w : before.wars) {
        auto it = going.find({w.home, w.target});
        if (it != going.end()) {
            going.erase(it);
            continue;
        }
        c.fleetsDestroyed.push_back(areaTitle(static_cast<char>('0' + std::clamp(w.home, 0, 9))) +
                                    " against " +
                                    areaTitle(static_cast<char>('0' + std::clamp(w.target, 0, 9))));
    }
    return c;
}

namespace {

// The classes a to f are the swatch colours that leadersTable picks by area letter. The rules for
// the pirates need elements with the ids pirates and pirates-key inside the map's svg.
constexpr const char* kStyle = R"(
:root{color-scheme:light;--ink:#1b1b1f;--muted:#5c5c66;--line:#d7d7de;--band:#f3f3f7}
*{box-sizing:border-box}
body{margin:0;font:16px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"DejaVu Sans",sans-serif;color:var(--ink);background:#fff}
header,main,footer{max-width:1100px;margin:0 auto;padding:0 16px}
header{padding-top:20px}
h1{font-size:1.6rem;margin:0 0 4px}
h2{font-size:1.2rem;margin:28px 0 8px;border-bottom:2px solid var(--line);padding-bottom:4px}
.date{color:var(--muted);margin:0}
.winner{background:#fff4c2;border:1px solid #e0c34a;border-radius:6px;padding:10px 14px;margin:16px 0 0;font-weight:600}
.scroll{overflow-x:auto;-webkit-overflow-scrolling:touch}
table{border-collapse:collapse;width:100%}
th,td{text-align:left;padding:6px 8px;border-bottom:1px solid var(--line);vertical-align:top}
th{background:var(--band);font-weight:600}
td.n,th.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
.swatch{display:inline-block;width:.9em;height:.9em;border:1px solid #888;margin-right:6px;vertical-align:-1px}
.a{background:#a6cee3}.b{background:#b2df8a}.c{background:#fdbf6f}.d{background:#cab2d6}.e{background:#fb9a99}.f{background:#ffff99}
figure{margin:0}
figure svg{display:block;width:100%;height:auto;border:1px solid var(--line);border-radius:4px}
#show-pirates:not(:checked)~svg #pirates,#show-pirates:not(:checked)~svg #pirates-key{display:none}
.toggle{display:inline-block;margin:0 0 8px;color:var(--muted)}
pre{white-space:pre-wrap;word-break:break-word;background:var(--band);border-radius:4px;padding:10px 12px;font:14px/1.4 ui-monospace,"DejaVu Sans Mono",monospace;margin:0}
ul{padding-left:1.2em}
.none{color:var(--muted)}
footer{color:var(--muted);font-size:.85rem;padding-bottom:24px;margin-top:32px}
@media (min-width:900px){.two{display:grid;grid-template-columns:1fr 1fr;gap:0 32px}}
@media (max-width:480px){body{font-size:15px}th,td{padding:5px 6px}h1{font-size:1.35rem}}
)";

// The id is set on the list and on the "None." paragraph alike, so the part can be found whether
// or not it has entries. The items are escaped here and must come raw; the id is not escaped and
// must be a plain word.
std::string listOf(const std::vector<std::string>& items, const std::string& id) {
    if (items.empty()) return "<p class=\"none\" id=\"" + id + "\">None.</p>\n";
    std::string s = "<ul id=\"" + id + "\">\n";
    for (const std::string& i : items) s += "<li>" + markup(i) + "</li>\n";
    return s + "</ul>\n";
}

std::string leadersTable(const Standings& s) {
    std::string h =
        "<div class=\"scroll\"><table id=\"leaders\">\n<thead><tr><th>Area</th><th>Leader</th>"
        "<th class=\"n\">Colonies</th></tr></thead>\n<tbody>\n";
    for (const Standings::Lead& l : s.leaders) {
        // Area 'C' becomes the class "c", the name used in kStyle.
        const char cls = static_cast<char>(l.area - 'A' + 'a');
        h += "<tr data-area=\"" + std::string(1, l.area) + "\" data-leader=\"" +
             std::to_string(l.leader) + "\"><td><span class=\"swatch " + std::string(1, cls) +
             "\" aria-hidden=\"true\">&#160;</span>" + std::string(1, l.area) + " " +
             markup(l.areaName) + "</td><td>";
        // Leader 0 is nobody. Any other number is shown beside the name, so players with the same
        // name can still be told apart.
        h += l.leader == 0
                 ? std::string("<span class=\"none\">nobody</span>")
                 : markup(l.name.empty() ? "player " + std::to_string(l.leader) : l.name) +
                       " <span class=\"none\">(player " + std::to_string(l.leader) + ")</span>";
        h += "</td><td class=\"n\">" + thousands(l.colonies) + "</td></tr>\n";
    }
    return h + "</tbody>\n</table></div>\n";
}

std::string strongestTable(const Standings& s) {
    if (s.strongest.empty()) return "<p class=\"none\" id=\"strongest\">No players.</p>\n";
    std::string h =
        "<div class=\"scroll\"><table id=\"strongest\">\n<thead><tr><th class=\"n\">#</th>"
        "<th>Player</th><th class=\"n\">Colonies</th><th class=\"n\">Credits</th></tr></thead>\n"
        "<tbody>\n";
    // Ranks simply count up from 1, so two players equal in colonies and credits still get
    // different ranks.
    int rank = 0;
    for (const Standings::Strong& p : s.strongest)
        h += "<tr><td class=\"n\">" + std::to_string(++rank) + "</td><td>" +
             markup(p.name.empty() ? "player " + std::to_string(p.number) : p.name) +
             " <span class=\"none\">(player " + std::to_string(p.number) +
             ")</span></td><td class=\"n\">" + thousands(p.colonies) + "</td><td class=\"n\">" +
             thousands(p.credits) + "</td></tr>\n";
    return h + "</tbody>\n</table></div>\n";
}

// An empty list becomes a sentence with the same id as the table, so the section does not stand
// empty.
std::string warsPart(const Standings& s) {
    if (s.wars.empty()) return "<p class=\"none\" id=\"wars\">The Universe is at peace.</p>\n";
    std::string h =
        "<div class=\"scroll\"><table id=\"wars\">\n<thead><tr><th>Fleet of</th><th>Against</th>"
        "<th class=\"n\">Days fought</th><th class=\"n\">Strength</th><th class=\"n\">Parked in"
        "</th></tr></thead>\n<tbody>\n";
    for (const Standings::War& w : s.wars)
        h += "<tr><td>" + markup(w.home) + "</td><td>" + markup(w.target) +
             "</td><td class=\"n\">" + std::to_string(w.days) + "</td><td class=\"n\">" +
             thousands(w.strength) + "</td><td class=\"n\">sector " + std::to_string(w.parking) +
             "</td></tr>\n";
    return h + "</tbody>\n</table></div>\n";
}

std::string changesPart(const NightChanges& c) {
    std::string h = "<section id=\"changes\">\n<h2>What changed since the earlier copy</h2>\n";
    h += "<div class=\"two\"><div>\n<h3>Colonies founded (" + std::to_string(c.founded.size()) +
         ")</h3>\n" + listOf(c.founded, "founded");
    h +=
        "<h3>Colonies lost (" + std::to_string(c.lost.size()) + ")</h3>\n" + listOf(c.lost, "lost");
    h += "</div><div>\n<h3>Players removed (" + std::to_string(c.removed.size()) + ")</h3>\n" +
         listOf(c.removed, "removed");
    h += "<h3>War fleets destroyed (" + std::to_string(c.fleetsDestroyed.size()) + ")</h3>\n" +
         listOf(c.fleetsDestroyed, "fleets-destroyed") + "</div></div>\n";
    h += "<h3>Per file</h3>\n";
    if (c.files.empty())
        return h + "<p class=\"none\" id=\"files\">No file changed.</p>\n</section>\n";
    h += "<div class=\"scroll\"><table id=\"files\">\n<thead><tr><th>File</th><th>Change</th>"
         "</tr></thead>\n<tbody>\n";
    for (const NightChanges::File& f : c.files) {
        // Whether the file is in one copy only is tested first, as counts would say little then.
        // After that, records decides whether the counts are of records or of lines: a text file
        // with 1 added and 2 gone reads "1 line added, 2 removed". The text holds only fixed words
        // and numbers, so it goes in without markup.
        std::string what;
        if (f.onlyBefore)
            what = "gone";
        else if (f.onlyNow)
            what = "new";
        else if (f.records)
            what = thousands(f.changed) + " records changed, " + thousands(f.added) + " added, " +
                   thousands(f.gone) + " gone";
        else
            what = thousands(f.added) + (f.added == 1 ? " line" : " lines") + " added, " +
                   thousands(f.gone) + " removed";
        h += "<tr><td>" + markup(f.name) + "</td><td>" + what + "</td></tr>\n";
    }
    return h + "</tbody>\n</table></div>\n</section>\n";
}

}  // namespace

// Builds the page from top to bottom in one string. The texts from the game that are put in here
// go through markup, so a player name with an ampersand or an angle bracket cannot break the page.
// A null `changes` leaves out the whole section about the earlier copy.
std::string reportHtml(const Game& game, const Standings& s, const NightChanges* changes) {
    const std::string title =
        "Vantoria: the standings" + (s.date.empty() ? std::string() : " of " + s.date);
    std::string h;
    // Written so that it is well-formed XML too, which xmllint can check.
    h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\" />\n";
    h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n";
    // Nothing may be fetched: the page must stand alone wherever it is put.
    h += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "style-src 'unsafe-inline'; img-src data:\" />\n";
    // The styles stand inside the page, because the policy above allows inline styles but no style
    // sheet to be loaded.
    h += "<title>" + markup(title) + "</title>\n<style>" + kStyle + mapStyle("#map") +
         "\n</style>\n</head>\n<body>\n";
    h += "<header>\n<h1>Vantoria</h1>\n<p class=\"date\" id=\"date\">";
    if (s.date.empty())
        h += "No night has run yet.";
    else
        h += "The night of <time>" + markup(s.date) + "</time>, run at " + markup(s.time) +
             (s.completed ? "" : " (it did not complete)") + ".";
    h += "</p>\n";
    // There may be one winner name or two; the second is added after a comma only if it is there.
    if (!s.winner.empty())
        h += "<p class=\"winner\" id=\"winner\">WINNER: " + markup(s.winner[0]) +
             (s.winner.size() > 1 ? ", " + markup(s.winner[1]) : "") +
             " &#8212; controls all six areas.</p>\n";
    h += "</header>\n<main>\n";
    h += "<section>\n<h2>Area leaders</h2>\n" + leadersTable(s) + "</section>\n";
    // The checkbox must stay ahead of the svg and inside the same figure. The style sheet hides
    // the pirates through a sibling selector, which reaches only later elements of the same
    // parent, so the switch works without any script.
    h += "<section>\n<h2>The universe</h2>\n<figure>\n"
         "<input type=\"checkbox\" id=\"show-pirates\" checked=\"checked\" /> <label "
         "class=\"toggle\" "
         "for=\"show-pirates\">Show pirates</label>\n";
    h += mapSvg(game, {std::nullopt, false, true});
    h += "</figure>\n</section>\n";
    h += "<div class=\"two\">\n<section>\n<h2>The ten strongest players</h2>\n" +
         strongestTable(s) + "</section>\n";
    h += "<section>\n<h2>Wars</h2>\n" + warsPart(s) + "</section>\n</div>\n";
    if (changes != nullptr) h += changesPart(*changes);
    h += "<section>\n<h2>The night's news</h2>\n";
    if (s.news.empty()) {
        h += "<p class=\"none\" id=\"news\">No news.</p>\n";
    } else {
        h += "<pre id=\"news\">";
        // Each line gets its own line end, which the pre element keeps; elsewhere in HTML it would
        // collapse to a space.
        for (const std::string& l : s.news) h += markup(l) + "\n";
        h += "</pre>\n";
    }
    h += "</section>\n</main>\n<footer>Made by gamedir report from the game's files.</footer>\n";
    h += "</body>\n</html>\n";
    return h;
}

// Everything is read and built inside the try, and only the finished string leaves it.
int runReport(const ReportRequest& req, std::ostream& out, std::ostream& err) {
    std::string page;
    // Lists the directories that were read, the earlier copy included once it has been read, and
    // goes to writeView together with the output's name.
    std::vector<fs::path> games{req.dir};
    try {
        const Game game = readGame(req.dir);
        const Standings s = standingsOf(game);
        if (req.since.empty()) {
            page = reportHtml(game, s, nullptr);
        } else {
            const Game before = readGame(req.since);
            games.push_back(req.since);
            const NightChanges c = changesSince(before, game);
            // Only the address of the changes is passed, which is enough because reportHtml copies
            // what it needs into the string before it returns.
            page = reportHtml(game, s, &c);
        }
    } catch (const TroubleError& e) {
        say(err, e.trouble);
        // The trouble brings its own exit status, so the reader of the game decides how the
        // command ends.
        return e.trouble.status;
    }
    return writeView(req.output, page, games, out, err);
}

}  // namespace rollday::tools
