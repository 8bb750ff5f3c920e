/*
 * Compares two game directories and tells what differs, as text, as JSON lines or as counts. File
 * names are paired first; a pair with unequal bytes goes through compareRecords, which names the
 * changed fields, if findLayout knows the file, and otherwise through splitLines and lineScript, a
 * line diff. runDiff passes the results to Printer and derives an exit status, while summarize
 * counts them for its caller and throws on trouble. Files are held in memory whole, and the record
 * spans and line views point into those strings, so the strings must outlive them.
 */
#include "tools/diff.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <span>
#include <variant>

#include "records/player.hpp"
#include "records/sector.hpp"
#include "run/convert.hpp"
#include "run/error.hpp"
#include "run/gamedir.hpp"
#include "tools/catalog.hpp"
#include "tools/show.hpp"
#include "tools/views.hpp"

namespace rollday::tools {

namespace fs = std::filesystem;

// Gives either the bytes or a reason in `problem`, and does not let a FileError out. Callers must
// test `problem` first, because an unreadable file has empty bytes just as an empty file does.
FileBytes readReadOnly(const fs::path& path) {
    FileBytes f;
    Fd fd = openReadOnly(path, f.problem);
    if (!fd.valid()) return f;
    try {
        f.bytes = readAll(fd.get(), path.string());
    } catch (const FileError& e) {
        f.problem = errorMeaning(e.number());
    }
    return f;
}

// Throws filesystem_error when the directory cannot be listed, which both callers catch.
// Subdirectories are left out, and so is an entry whose type cannot be determined, since the error
// code overload answers false instead of throwing.
std::vector<std::string> regularFiles(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        std::error_code ec;
        if (e.is_regular_file(ec)) names.push_back(e.path().filename().string());
    }
    // Order without regard to case, then by exact spelling, so that SAT.DAT and sat.dat have a
    // fixed order and the output does not depend on the order of the directory.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string ua = upper(a), ub = upper(b);
        return ua != ub ? ua < ub : a < b;
    });
    return names;
}

namespace {

using json = nlohmann::ordered_json;

// ---- what changed -----------------------------------------------------------

using Value = std::variant<std::monostate, std::int64_t, std::string>;

// Matters for text output only; jsonValue takes no style.
enum class Style {
    Quoted,  // a text field: quoted, so blanks and empty texts show
    Hex,     // reserved bytes
    Bare,    // a sector-code item: short, quoted only when it holds a blank
};

// A side that holds monostate has no such item, for instance a planet only the other side has. The
// field name "ship" is special: Printer gives it a form of its own.
struct FieldChange {
    std::string field;  // the layout's name; for sector-code items "sector.code"
    std::string item;   // the sector-code item, or empty
    Value before;
    Value after;
    Style style = Style::Quoted;
};

// Changed means that both files hold the record; Added and Gone come from a difference in the
// number of records, so they occur only at the end of a file.
enum class Event { Changed, Added, Gone };

// Which members are filled depends on `event`. A Changed record may have no fields at all and
// differ only in the bytes held.
struct RecordChange {
    long record = 0;
    Event event = Event::Changed;
    std::vector<FieldChange> fields;  // Changed
    ShownRecord shown;                // Added: the new record; Gone: the old one
    std::size_t oldHeld = 0;          // bytes held, told only when they differ
    std::size_t newHeld = 0;
};

// One step of a line diff. `a` and `b` are the indices of the old and new
// line; for an added line `a` is the index of the next old line, for a
// removed line `b` that of the next new line (the places a hunk starts at).
struct LineOp {
    char kind;  // ' ' kept, '-' removed, '+' added
    long a;
    long b;
};

// ---- record files -----------------------------------------------------------

Value fieldValue(const ShownField& f) {
    // Numbers stay numbers, so that JSON shows them unquoted; text and reserved bytes pass on in
    // their shown form.
    if (f.kind == Kind::I16 || f.kind == Kind::I32) return f.number;
    return f.text;
}

// Joins `count` positions beginning with `from`: (c, 4, 3) reads positions 4, 5 and 6.
std::string chars(const SectorCode& c, int from, int count) {
    std::string s;
    for (int p = from; p < from + count; ++p) s += c.at(p);
    return escapeBytes(s);
}

// One text of four characters for each position that SectorCode reports as the start of a colony
// entry.
std::vector<std::string> colonyEntries(const SectorCode& c) {
    std::vector<std::string> entries;
    for (int p : c.colonyEntryPositions()) entries.push_back(chars(c, p, 4));
    return entries;
}

// A sector code told item by item, through its queries.
std::vector<FieldChange> codeChanges(const SectorCode& a, const SectorCode& b) {
    std::vector<FieldChange> out;
    const std::string field(sector_field::code.name);
    // Takes both sides of one item and records it only if they differ. Monostate is unequal to any
    // number or text, so an item present on one side only is recorded too.
    auto item = [&](std::string name, Value before, Value after) {
        if (before != after)
            out.push_back(
                {field, std::move(name), std::move(before), std::move(after), Style::Bare});
    };
    item("area", chars(a, 1, 1), chars(b, 1, 1));
    item("star class", chars(a, 2, 1), chars(b, 2, 1));
    item("planet count", chars(a, 3, 1), chars(b, 3, 1));
    item("status", chars(a, 4, 3), chars(b, 4, 3));
    item("position 7", chars(a, 7, 1), chars(b, 7, 1));
    const int na = a.planetCount(), nb = b.planetCount();
    // Runs to the larger planet count; beyond its own count a side gives an empty Value. With
    // counts 2 and 3 the third planet is told as a change from none to its flag and life level.
    for (int i = 1; i <= std::max(na, nb); ++i) {
        const std::string planet = std::string("planet ") + planetLetter(i).value_or('?');
        auto flag = [&](const SectorCode& c, int n) -> Value {
            if (i > n) return {};
            const char f = c.planetFlag(i);
            return escapeBytes(std::string_view(&f, 1));
        };
        auto life = [&](const SectorCode& c, int n) -> Value {
            if (i > n) return {};
            return std::int64_t{c.lifeLevel(i)};
        };
        item(planet + " flag", flag(a, na), flag(b, nb));
        item(planet + " life level", life(a, na), life(b, nb));
    }
    // Entries are compared as a bag, not by place: each old entry strikes out one equal new one.
    // Old X, X, Y against new X, Y, Z gives one X gone and Z added. A mere change of order gives
    // nothing, which compareRecords handles.
    std::vector<std::string> left = colonyEntries(b);
    for (const std::string& e : colonyEntries(a)) {
        auto it = std::find(left.begin(), left.end(), e);
        if (it != left.end())
            left.erase(it);
        else
            out.push_back({field, "colony entry", e, {}, Style::Bare});
    }
    for (const std::string& e : left) out.push_back({field, "colony entry", {}, e, Style::Bare});
    return out;
}

// Record n, counted from 1, as a view into `content`. The start must not lie past the end, or the
// length calculation would wrap around, so callers check n against recordCount first. The last
// record may be short: with records of 10 bytes and 25 bytes of content, record 3 starts at 20 and
// has 5.
std::span<const std::uint8_t> recordSpan(const std::string& content, const RecordLayout& layout,
                                         long n) {
    const std::size_t from = static_cast<std::size_t>(n - 1) * layout.size;
    const std::size_t len = std::min(layout.size, content.size() - from);
    return {reinterpret_cast<const std::uint8_t*>(content.data()) + from, len};
}

// The record with whatever the file lacks as zero bytes.
std::vector<std::uint8_t> padded(std::span<const std::uint8_t> held, std::size_t size) {
    // `held` must not be longer than `size`, as the copy checks no bound; spans from recordSpan
    // keep to this.
    std::vector<std::uint8_t> r(size, 0);
    std::copy(held.begin(), held.end(), r.begin());
    return r;
}

// Which records a --player filter keeps: record n, and the two sides of it
// with whatever the file lacks as zero bytes.
using Keep =
    std::function<bool(long, const std::vector<std::uint8_t>&, const std::vector<std::uint8_t>&)>;

// Rebuilds a Player from raw bytes so that readLocation can join the two sector texts into one
// number. The record must not exceed the size of Player; callers pass records of the player layout
// only.
long shipOf(const std::vector<std::uint8_t>& record) {
    Player p;
    std::copy(record.begin(), record.end(), p.bytes.begin());
    return readLocation(p);
}

// Walks both files by record number and returns the differing records in ascending order. An empty
// `keep` admits every record; otherwise it is asked before anything is compared.
std::vector<RecordChange> compareRecords(const RecordLayout& layout, const std::string& before,
                                         const std::string& after, const Keep& keep) {
    std::vector<RecordChange> out;
    const long na = recordCount(layout, before.size()), nb = recordCount(layout, after.size());
    // The layout is recognised by the address of its field table, so these two tests do not depend
    // on how the file is named.
    const bool universe = layout.fields.data() == std::data(kSectorFields);
    const bool players = layout.fields.data() == std::data(kPlayerFields);
    for (long n = 1; n <= std::max(na, nb); ++n) {
        if (keep) {
            // A side without record n is passed to the filter as a full record of zeros, so the
            // filter can copy both sides without checking lengths.
            const auto side = [&](const std::string& content, long count) {
                return n > count ? std::vector<std::uint8_t>(layout.size, 0)
                                 : padded(recordSpan(content, layout, n), layout.size);
            };
            if (!keep(n, side(before, na), side(after, nb))) continue;
        }
        if (n > na) {
            out.push_back(
                {n, Event::Added, {}, decodeRecord(layout, n, recordSpan(after, layout, n))});
            continue;
        }
        if (n > nb) {
            out.push_back(
                {n, Event::Gone, {}, decodeRecord(layout, n, recordSpan(before, layout, n))});
            continue;
        }
        const auto sa = recordSpan(before, layout, n), sb = recordSpan(after, layout, n);
        // The form with four iterators also compares lengths, so a record cut short differs even
        // if the missing bytes would be zero. Such a record is reported by its length alone,
        // because the padded fields below come out equal.
        if (std::equal(sa.begin(), sa.end(), sb.begin(), sb.end())) continue;
        RecordChange rc{n, Event::Changed, {}, {}, 0, 0};
        if (sa.size() != sb.size()) {
            rc.oldHeld = sa.size();
            rc.newHeld = sb.size();
        }
        const ShownRecord ra = decodeRecord(layout, n, sa), rb = decodeRecord(layout, n, sb);
        const std::vector<std::uint8_t> pa = padded(sa, layout.size), pb = padded(sb, layout.size);
        // Change is judged on the padded raw bytes, but the values shown come from the bytes
        // really held. Padding lets every field be compared in full, even one that lies past the
        // end of a short record.
        for (std::size_t i = 0; i < layout.fields.size() && i < ra.fields.size(); ++i) {
            const Field& f = layout.fields[i];
            const ShownField &fa = ra.fields[i], &fb = rb.fields[i];
            if (std::equal(pa.begin() + static_cast<std::ptrdiff_t>(f.offset),
                           pa.begin() + static_cast<std::ptrdiff_t>(f.offset + f.width),
                           pb.begin() + static_cast<std::ptrdiff_t>(f.offset)))
                continue;
            if (universe && f.name == sector_field::code.name) {
                // The code is read from the padded record, so it has its full width on both sides.
                auto text = [&](const std::vector<std::uint8_t>& r) {
                    return SectorCode(std::string_view(
                        reinterpret_cast<const char*>(r.data()) + f.offset, f.width));
                };
                std::vector<FieldChange> items = codeChanges(text(pa), text(pb));
                if (!items.empty()) {
                    rc.fields.insert(rc.fields.end(), items.begin(), items.end());
                    continue;
                }
                // Nothing the queries see: only bytes past the entries moved.
            }
            // The ship's sector is one number kept in two texts: one move
            // is one line.
            if (players &&
                (f.name == player::sector_high.name || f.name == player::sector_low.name)) {
                // Both sector texts lead here. The first that changed adds the "ship" entry, and
                // the second finds it and adds nothing. If the texts differ but give the same
                // number, the change falls through and is told as a plain field.
                const Value from = std::int64_t{shipOf(pa)}, to = std::int64_t{shipOf(pb)};
                const bool told =
                    std::any_of(rc.fields.begin(), rc.fields.end(),
                                [](const FieldChange& c) { return c.field == "ship"; });
                if (from != to) {
                    if (!told) rc.fields.push_back({"ship", "", from, to, Style::Quoted});
                    continue;
                }
            }
            rc.fields.push_back({fa.name, "", fieldValue(fa), fieldValue(fb),
                                 f.kind == Kind::Reserved ? Style::Hex : Style::Quoted});
        }
        out.push_back(std::move(rc));
    }
    return out;
}

// ---- text files -------------------------------------------------------------

// Lines with their ends, so that a line that lost its CR still differs.
std::vector<std::string_view> splitLines(std::string_view s) {
    // The views point into `s`. "a\r\nb" gives "a\r\n" and "b"; a newline at the very end adds no
    // empty line, and an empty text has no lines.
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at < s.size()) {
        std::size_t end = s.find('\n', at);
        end = end == std::string_view::npos ? s.size() : end + 1;
        lines.push_back(s.substr(at, end - at));
        at = end;
    }
    return lines;
}

// Without its CR LF; any other end shows, escaped, as part of the line.
std::string shownLine(std::string_view line) {
    if (line.ends_with("\r\n")) line.remove_suffix(2);
    return escapeBytes(line);
}

// Beyond this many differing lines the middle of the files is shown as
// removed and added whole: still a true diff, only not the shortest, and
// the work stays bounded.
constexpr long kMaxEdits = 2000;

// Myers' O(ND) difference on a[a0, a0 + n) and b[b0, b0 + m).
void middleScript(const std::vector<std::string_view>& A, long a0, long n,
                  const std::vector<std::string_view>& B, long b0, long m,
                  std::vector<LineOp>& ops) {
    // The fallback script: every old line removed, then every new line added. The index of the
    // other side stays at the place where the block begins or ends, as LineOp requires.
    auto whole = [&] {
        for (long i = 0; i < n; ++i) ops.push_back({'-', a0 + i, b0});
        for (long j = 0; j < m; ++j) ops.push_back({'+', a0 + n, b0 + j});
    };
    // With one side empty the script is plain, and the search would have nothing to match.
    if (n == 0 || m == 0) return whole();
    // v[off + k] is the furthest old line reached on diagonal k = x - y, where x old and y new
    // lines are used up. The offset keeps indices from going negative: k - 1 and k + 1 range from
    // -max - 1 to max + 1, which maps to 0 up to 2 * max + 2.
    const long max = n + m, off = max + 1;
    std::vector<std::int32_t> v(static_cast<std::size_t>(2 * max + 3), 0);
    std::vector<std::vector<std::int32_t>> trace;
    long found = -1;
    for (long d = 0; d <= std::min(max, kMaxEdits) && found < 0; ++d) {
        // Saves the part of v that round d reads, before the round overwrites it: diagonals -d - 1
        // to d + 1, so the first element belongs to -d - 1. Storing only this window bounds the
        // memory: 2001 rounds of 2d + 3 numbers are about 4 million.
        trace.emplace_back(v.begin() + (off - d - 1), v.begin() + (off + d + 2));
        // After d edits only diagonals of the same parity as d can be reached, hence the step of
        // 2; the neighbours read below still hold the previous round.
        for (long k = -d; k <= d; k += 2) {
            // Coming from k + 1 adds a new line and leaves x as it is; coming from k - 1 removes
            // an old line and moves x by one. The neighbour that got further wins, and the edge
            // diagonals have only one to choose from.
            long x = (k == -d || (k != d && v[off + k - 1] < v[off + k + 1])) ? v[off + k + 1]
                                                                              : v[off + k - 1] + 1;
            long y = x - k;
            while (x < n && y < m && A[a0 + x] == B[b0 + y]) ++x, ++y;
            v[off + k] = static_cast<std::int32_t>(x);
            // Both sides are used up. As d rises from 0, the first hit has the fewest edits.
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
    }
    if (found < 0) return whole();

    // Walks back from the end, so the steps are gathered in reverse and turned round on insertion.
    // Old lines b, c against new c, d are found at d = 2; the walk meets +d, kept c, -b, and the
    // script reads -b, c, +d.
    std::vector<LineOp> rev;
    long x = n, y = m;
    for (long d = found; d >= 0; --d) {
        const std::vector<std::int32_t>& t = trace[static_cast<std::size_t>(d)];
        // Undoes the offset of the saved window, whose element 0 is diagonal -d - 1.
        auto at = [&](long k) { return static_cast<long>(t[static_cast<std::size_t>(k + d + 1)]); };
        const long k = x - y;
        // Must make the same choice as the forward search, ties included, or the walk would leave
        // the path that was found.
        const long prevK = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
        const long prevX = at(prevK), prevY = prevX - prevK;
        // The equal lines that followed the edit of this round; walking backwards they come before
        // the edit.
        while (x > prevX && y > prevY) {
            rev.push_back({' ', a0 + x - 1, b0 + y - 1});
            --x, --y;
        }
        // Round 0 has no edit, only the kept lines at the start.
        if (d > 0) {
            // An unchanged x means the step used a new line, so it was an addition; otherwise an
            // old line was removed.
            if (x == prevX)
                rev.push_back({'+', a0 + x, b0 + y - 1});
            else
                rev.push_back({'-', a0 + x - 1, b0 + y});
        }
        x = prevX, y = prevY;
    }
    ops.insert(ops.end(), rev.rbegin(), rev.rend());
}

// Sets aside the equal lines at both ends and searches only the middle, so a small change in a
// long file stays cheap. The result covers every line of both files in order, kept ones included,
// which hunks and Printer::text rely on.
std::vector<LineOp> lineScript(const std::vector<std::string_view>& A,
                               const std::vector<std::string_view>& B) {
    const long n = static_cast<long>(A.size()), m = static_cast<long>(B.size());
    long p = 0;
    while (p < n && p < m && A[p] == B[p]) ++p;
    // The limits n - p and m - p stop the suffix from claiming lines of the prefix. Old x, x
    // against new x has p = 1 and s = 0, leaving one old line to remove.
    long s = 0;
    while (s < n - p && s < m - p && A[n - 1 - s] == B[m - 1 - s]) ++s;
    std::vector<LineOp> ops;
    for (long i = 0; i < p; ++i) ops.push_back({' ', i, i});
    middleScript(A, p, n - p - s, B, p, m - p - s, ops);
    for (long i = 0; i < s; ++i) ops.push_back({' ', n - s + i, m - s + i});
    return ops;
}

// Kept lines shown on each side of a change.
constexpr std::size_t kContext = 3;

// [first, end) of each hunk: changes with up to three kept lines around them.
std::vector<std::pair<std::size_t, std::size_t>> hunks(const std::vector<LineOp>& ops) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t i = 0;
    while (i < ops.size()) {
        if (ops[i].kind == ' ') {
            ++i;
            continue;
        }
        // Stepping back cannot reach into the previous hunk: that one ended three lines after its
        // last change, and more than six kept lines lie between the two.
        const std::size_t first = i >= kContext ? i - kContext : 0;
        std::size_t last = i, j = i;
        while (j < ops.size()) {
            if (ops[j].kind != ' ') {
                last = j++;
                continue;
            }
            std::size_t k = j;
            while (k < ops.size() && ops[k].kind == ' ') ++k;
            // Up to six kept lines between two changes join them, since their context would touch
            // or overlap. Changes at 10 and 17 share a hunk; changes at 10 and 18 give [7, 14) and
            // [15, 22). Kept lines that run to the end close the hunk.
            if (k == ops.size() || k - j > 2 * kContext) break;
            j = k;
        }
        const std::size_t end = std::min(ops.size(), last + 1 + kContext);
        out.push_back({first, end});
        i = end;
    }
    return out;
}

// `start` counts from 0 and the output from 1. With start 4, one line gives "5", two give "5,2"
// and none gives "4,0".
std::string range(long start, long count) {
    // A hunk of no lines is placed after the line before it.
    if (count == 0) return std::to_string(start) + ",0";
    if (count == 1) return std::to_string(start + 1);
    return std::to_string(start + 1) + "," + std::to_string(count);
}

// ---- output -----------------------------------------------------------------

std::string quoted(const std::string& s) {
    // Only the quote is escaped here; texts made by escapeBytes bring their own backslashes.
    std::string q = "\"";
    for (char c : s) {
        if (c == '"') q += '\\';
        q += c;
    }
    return q + '"';
}

// The word none stands for a side without the item and is printed without quotes, so in a quoted
// field it cannot be mistaken for a text. Style plays no part for numbers.
std::string shown(const Value& v, Style style) {
    if (std::holds_alternative<std::monostate>(v)) return "none";
    if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
    const std::string& s = std::get<std::string>(v);
    switch (style) {
        case Style::Hex:
            return s;
        case Style::Bare:
            return (s.empty() || s.find(' ') != std::string::npos) ? quoted(s) : s;
        case Style::Quoted:
            break;
    }
    return quoted(s);
}

// A missing side becomes null, distinct from an empty text.
json jsonValue(const Value& v) {
    if (std::holds_alternative<std::monostate>(v)) return nullptr;
    if (const auto* n = std::get_if<std::int64_t>(&v)) return *n;
    return std::get<std::string>(v);
}

// The named fields of a whole record on one line; reserved bytes only when
// they hold anything.
std::string recordLine(const ShownRecord& r) {
    std::string s;
    for (const ShownField& f : r.fields) {
        std::string v;
        // A reserved field arrives as hex digits, so a text of nothing but '0' means zero bytes
        // and the field is passed over.
        if (f.kind == Kind::I16 || f.kind == Kind::I32)
            v = std::to_string(f.number);
        else if (f.kind == Kind::Text)
            v = quoted(f.text);
        else if (f.text.find_first_not_of('0') != std::string::npos)
            v = f.text;
        else
            continue;
        if (!s.empty()) s += ", ";
        s += f.name + " " + v;
    }
    return s;
}

// Files whose record number is the player number.
bool perPlayer(std::string_view file) {
    // Both sides are put in upper case, so any spelling of the name will do.
    const std::string u = upper(file);
    return u == upper(kPlayerFile) || u == upper(kColonyFile) || u == "BANKING.DAT";
}

using Names = std::vector<std::string>;  // [n]: player n's name, escaped; empty when none

// Writes the results of the comparison as text or as one JSON object per line, and decides nothing
// about what differs. It keeps references to the request and the stream, so both must outlive it;
// the names and labels are its own. A label not given falls back to the directory as typed.
class Printer {
  public:
    Printer(const DiffRequest& req, std::ostream& out, Names names)
        : req_(req),
          out_(out),
          names_(std::move(names)),
          oldLabel_(req.oldLabel.empty() ? req.oldDir : req.oldLabel),
          newLabel_(req.newLabel.empty() ? req.newDir : req.newLabel) {}

    // For a file without a partner; `oldSide` tells which directory has it.
    void onlyIn(bool oldSide, const std::string& name) {
        if (req_.json)
            emit({{"file", name}, {"change", oldSide ? "only in old" : "only in new"}});
        else
            out_ << "Only in " << (oldSide ? oldLabel_ : newLabel_) << ": " << name << '\n';
    }

    void spelling(const std::string& oldName, const std::string& newName) {
        if (req_.json)
            emit({{"file", oldName}, {"change", "name"}, {"old", oldName}, {"new", newName}});
        else
            out_ << oldName << ": spelled " << newName << " in " << newLabel_ << '\n';
    }

    void records(const std::string& file, const std::vector<RecordChange>& changes) {
        const bool byNumber = perPlayer(file);
        // Gives a name only where record numbers are player numbers. In other files record 5 has
        // nothing to do with player 5, so the name stays empty.
        auto nameOf = [&](long n) {
            return byNumber && n >= 1 && static_cast<std::size_t>(n) < names_.size()
                       ? names_[static_cast<std::size_t>(n)]
                       : std::string();
        };
        if (req_.summary) {
            // The summary gives one line per file, such as "2 records changed, 0 added, 1 gone"
            // after its name, and no details.
            long changed = 0, added = 0, gone = 0;
            for (const RecordChange& c : changes)
                (c.event == Event::Changed ? changed : c.event == Event::Added ? added : gone)++;
            out_ << file << ": " << changed << (changed == 1 ? " record" : " records")
                 << " changed, " << added << " added, " << gone << " gone\n";
            return;
        }
        for (const RecordChange& c : changes) {
            const std::string name = nameOf(c.record);
            const std::string at =
                file + " #" + std::to_string(c.record) + (name.empty() ? "" : " " + name);
            // An added or gone record has no second side to compare with, so it is written whole
            // instead of field by field.
            if (c.event != Event::Changed) {
                const bool added = c.event == Event::Added;
                if (req_.json)
                    emit(named({{"file", file},
                                {"record", c.record},
                                {"change", added ? "record added" : "record gone"},
                                {"fields", recordJson(c.shown)}},
                               name));
                else
                    out_ << at << (added ? " added: " : " gone: ") << recordLine(c.shown) << '\n';
                continue;
            }
            // The two lengths are set only when they differ and are both 0 otherwise, so this test
            // is enough. The line comes before the fields and may be the only one for the record.
            if (c.oldHeld != c.newHeld) {
                if (req_.json)
                    emit(named({{"file", file},
                                {"record", c.record},
                                {"change", "record length"},
                                {"old", c.oldHeld},
                                {"new", c.newHeld}},
                               name));
                else
                    out_ << at << " length: " << c.oldHeld << " -> " << c.newHeld << " bytes\n";
            }
            for (const FieldChange& f : c.fields) field(file, at, c.record, name, f);
        }
    }

    // `ops` must be the script for exactly these two line lists, because its indices are used on
    // them unchecked. The text form is a unified diff.
    void text(const std::string& file, const std::vector<std::string_view>& a,
              const std::vector<std::string_view>& b, const std::vector<LineOp>& ops) {
        if (req_.summary) {
            long added = 0, removed = 0;
            for (const LineOp& op : ops) {
                if (op.kind == '+') ++added;
                if (op.kind == '-') ++removed;
            }
            out_ << file << ": " << added << (added == 1 ? " line" : " lines") << " added, "
                 << removed << " removed\n";
            return;
        }
        if (req_.json) {
            // Here each line stands alone without context. An added line is numbered in the new
            // file and a removed one in the old file, both from 1.
            for (const LineOp& op : ops) {
                if (op.kind == ' ') continue;
                const bool added = op.kind == '+';
                emit({{"file", file},
                      {"change", added ? "line added" : "line removed"},
                      {"line", (added ? op.b : op.a) + 1},
                      {"text", shownLine(added ? b[op.b] : a[op.a])}});
            }
            return;
        }
        out_ << "--- " << oldLabel_ << '/' << file << '\n'
             << "+++ " << newLabel_ << '/' << file << '\n';
        for (auto [first, end] : hunks(ops)) {
            // Kept lines count on both sides. A hunk of three kept, one removed, two added and
            // three kept lines has 7 old and 8 new ones.
            long oldCount = 0, newCount = 0;
            for (std::size_t i = first; i < end; ++i) {
                if (ops[i].kind != '+') ++oldCount;
                if (ops[i].kind != '-') ++newCount;
            }
            // The first step may be of any kind: LineOp holds a valid position for both sides, so
            // it gives both starting points.
            out_ << "@@ -" << range(ops[first].a, oldCount) << " +" << range(ops[first].b, newCount)
                 << " @@\n";
            for (std::size_t i = first; i < end; ++i) {
                const LineOp& op = ops[i];
                const std::string_view line = op.kind == '+' ? b[op.b] : a[op.a];
                out_ << op.kind << shownLine(line) << '\n';
                // Only a file's last line can lack its newline; the marker shows that the line end
                // printed here is not in the file.
                if (!line.ends_with('\n')) out_ << "\\ No newline at end of file\n";
            }
        }
    }

  private:
    // Leaves the key out altogether when there is no name. ordered_json keeps insertion order, so
    // "player" follows the keys already given.
    static json named(json j, const std::string& name) {
        if (!name.empty()) j["player"] = name;
        return j;
    }

    // Tells one change in one of three shapes: the ship's move, a plain field, or an item of the
    // sector code, recognised by a non-empty `item`. The ship must be tested first, because its
    // item is empty as well.
    void field(const std::string& file, const std::string& at, long record, const std::string& name,
               const FieldChange& f) {
        if (req_.json) {
            json j = named({{"file", file}, {"record", record}}, name);
            if (f.field == "ship") {
                j["change"] = "ship";
            } else if (f.item.empty()) {
                j["change"] = "field";
                j["field"] = f.field;
            } else {
                j["change"] = "sector code";
                j["item"] = f.item;
            }
            j["old"] = jsonValue(f.before);
            j["new"] = jsonValue(f.after);
            emit(j);
            return;
        }
        if (f.field == "ship") {
            out_ << at << " ship " << shown(f.before, f.style) << " -> " << shown(f.after, f.style)
                 << '\n';
            return;
        }
        out_ << at << ' ' << f.field << ": ";
        // codeChanges gives a colony entry with exactly one side filled, so it is told as added or
        // gone rather than with an arrow.
        if (f.item == "colony entry") {
            const bool added = std::holds_alternative<std::monostate>(f.before);
            out_ << "colony entry " << shown(added ? f.after : f.before, f.style)
                 << (added ? " added" : " gone") << '\n';
            return;
        }
        if (!f.item.empty()) out_ << f.item << ' ';
        out_ << shown(f.before, f.style) << " -> " << shown(f.after, f.style) << '\n';
    }

    // dump() without an indent keeps each object on a single line, so the output can be read line
    // by line.
    void emit(const json& j) { out_ << j.dump() << '\n'; }

    const DiffRequest& req_;
    std::ostream& out_;
    Names names_;
    std::string oldLabel_;
    std::string newLabel_;
};

struct Pair {
    std::string oldName;  // empty: only in NEW
    std::string newName;  // empty: only in OLD
};

// Exact names first, then names that differ only in case: the game and the
// run match names without regard to case.
std::vector<Pair> pairFiles(const std::vector<std::string>& olds,
                            const std::vector<std::string>& news) {
    // The exact pass must finish before any looser match is made. With SAT.DAT and sat.dat in OLD
    // and only sat.dat in NEW, a single pass would give the new file to SAT.DAT; this way sat.dat
    // gets it and SAT.DAT is left as only in OLD.
    std::vector<Pair> pairs;
    std::vector<bool> newTaken(news.size(), false);
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < olds.size(); ++i) {
        auto it = std::find(news.begin(), news.end(), olds[i]);
        if (it != news.end()) {
            newTaken[static_cast<std::size_t>(it - news.begin())] = true;
            pairs.push_back({olds[i], olds[i]});
        } else {
            pending.push_back(i);
        }
    }
    for (std::size_t i : pending) {
        Pair p{olds[i], ""};
        // `newTaken` lets each new file serve one pair only; an old name that finds no free match
        // keeps an empty newName.
        for (std::size_t j = 0; j < news.size(); ++j)
            if (!newTaken[j] && upper(news[j]) == upper(olds[i])) {
                newTaken[j] = true;
                p.newName = news[j];
                break;
            }
        pairs.push_back(p);
    }
    for (std::size_t j = 0; j < news.size(); ++j)
        if (!newTaken[j]) pairs.push_back({"", news[j]});
    // The pairs were gathered in three batches, so they are sorted again, by the old name or,
    // where there is none, the new one.
    std::sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) {
        const std::string& a = x.oldName.empty() ? x.newName : x.oldName;
        const std::string& b = y.oldName.empty() ? y.newName : y.oldName;
        const std::string ua = upper(a), ub = upper(b);
        return ua != ub ? ua < ub : a < b;
    });
    return pairs;
}

}  // namespace

namespace {

// Player names by number, from NEW's player.dat, else OLD's.
Names playerNames(const fs::path& oldDir, const fs::path& newDir) {
    // One place more than there are players, so that the player number is the index; place 0 stays
    // empty.
    Names names(static_cast<std::size_t>(kMaxPlayers) + 1);
    // OLD is read first and NEW writes over it. A player whose record in NEW yields no name keeps
    // the one from OLD.
    for (const fs::path& dir : {oldDir, newDir}) {
        const std::string spelled = GameDir(dir).find(kPlayerFile);
        if (spelled.empty()) continue;
        // An unreadable file has no bytes, so the loop below stops at once and simply adds no
        // names.
        const FileBytes f = readReadOnly(dir / spelled);
        for (long n = 1; n <= kMaxPlayers; ++n) {
            const std::size_t from = static_cast<std::size_t>(n - 1) * kPlayerSize;
            if (from >= f.bytes.size()) break;
            Player p;
            std::copy_n(f.bytes.data() + from, std::min(kPlayerSize, f.bytes.size() - from),
                        reinterpret_cast<char*>(p.bytes.data()));
            const std::string raw = p.name();
            const std::string name = escapeBytes(trimRight(raw));
            // The test for an empty name comes first, which also makes sure that raw has a first
            // character to look at.
            if (!name.empty() && !isEmptyForProbes(p) && raw[0] != '\0')
                names[static_cast<std::size_t>(n)] = name;
        }
    }
    return names;
}

// The records of `file` that concern player `n`, named `name` (escaped).
Keep keepPlayer(const RecordLayout& layout, int n, const std::string& name) {
    // Picks the test by kind of file: record number, owners within a sector, or a name in the
    // record. Each test looks at both sides, so a record that passed to or from the player is
    // kept. The last one holds `layout` by reference, which must therefore outlive the returned
    // function.
    const std::string file = upper(layout.file);
    if (perPlayer(file)) return [n](long r, const auto&, const auto&) { return r == n; };
    if (layout.fields.data() == std::data(kSectorFields))
        return [n](long, const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
            for (const auto* bytes : {&a, &b}) {
                Sector sec;
                std::copy(bytes->begin(), bytes->end(), sec.bytes.begin());
                const SectorCode code = sec.code();
                // A sector concerns the player in three ways: through its status, through the
                // owner of any colony entry, or through its satellite.
                if (code.statusLetter() == 'O' && code.statusNumber() == n) return true;
                for (int p : code.colonyEntryPositions())
                    if (code.colonyOwner(p) == n) return true;
                // The owner text counts only when the mark says there is a satellite; otherwise
                // whatever stands in that text could tie the sector to a player.
                if (trimRight(sec.satmark()) != kNoSatelliteMark &&
                    static_cast<int>(textToNumber(sec.satowner())) == n)
                    return true;
            }
            return false;
        };
    // Records that name their player: the owner, the addressee or the sender.
    std::vector<std::size_t> named;
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
        const std::string_view f = layout.fields[i].name;
        if (f.ends_with(".owner") || f == "message.to" || f == "message.from") named.push_back(i);
    }
    // These records hold a name instead of a number, so names are compared without regard to case.
    const std::string wanted = upper(name);
    return [&layout, named, wanted](long r, const std::vector<std::uint8_t>& a,
                                    const std::vector<std::uint8_t>& b) {
        // Without this a player with no name would match every record whose owner is blank. A
        // layout without any of the named fields keeps nothing.
        if (wanted.empty() || named.empty()) return false;
        for (const auto* bytes : {&a, &b}) {
            const ShownRecord rec = decodeRecord(layout, r, *bytes);
            for (std::size_t i : named)
                if (i < rec.fields.size() && upper(rec.fields[i].text) == wanted) return true;
        }
        return false;
    };
}

}  // namespace

// Gives counts per differing file and prints nothing. Any trouble is thrown as TroubleError, so
// one unreadable file ends the whole summary, unlike runDiff, which goes on. Pairs with equal
// bytes are left out, even when their names are spelled differently.
std::vector<FileSummary> summarize(const fs::path& oldDir, const fs::path& newDir) {
    std::vector<FileSummary> out;
    for (const fs::path& d : {oldDir, newDir})
        if (auto t = checkDirectory(d)) throw TroubleError{*t};
    std::vector<std::string> olds, news;
    try {
        olds = regularFiles(oldDir);
        news = regularFiles(newDir);
    } catch (const fs::filesystem_error& e) {
        throw TroubleError{troubleOf(e.path1(), e.code().value())};
    }
    for (const Pair& p : pairFiles(olds, news)) {
        if (p.newName.empty() || p.oldName.empty()) {
            FileSummary f;
            f.name = p.oldName.empty() ? p.newName : p.oldName;
            (p.newName.empty() ? f.onlyOld : f.onlyNew) = true;
            out.push_back(f);
            continue;
        }
        const FileBytes a = readReadOnly(oldDir / p.oldName), b = readReadOnly(newDir / p.newName);
        for (const auto& [f, path] : {std::pair{&a, oldDir / p.oldName}, {&b, newDir / p.newName}})
            if (!f->problem.empty())
                throw TroubleError{
                    {status::kCannot, "cannot read " + path.string() + ": " + f->problem}};
        if (a.bytes == b.bytes) continue;
        FileSummary f;
        f.name = p.oldName;
        if (const RecordLayout* layout = findLayout(p.oldName)) {
            // The empty filter keeps every record.
            for (const RecordChange& c : compareRecords(*layout, a.bytes, b.bytes, {}))
                ++(c.event == Event::Changed ? f.changed
                   : c.event == Event::Added ? f.added
                                             : f.gone);
        } else {
            // Tells the caller that the counts are lines. A line diff knows only added and removed
            // lines, so `changed` is not counted here.
            f.records = false;
            const auto la = splitLines(a.bytes), lb = splitLines(b.bytes);
            for (const LineOp& op : lineScript(la, lb)) {
                if (op.kind == '+') ++f.added;
                if (op.kind == '-') ++f.gone;
            }
        }
        out.push_back(f);
    }
    return out;
}

// Checks the arguments, then compares pair by pair and writes each result as it goes. A file that
// cannot be read is reported and skipped, and the rest are still compared.
int runDiff(const DiffRequest& req, std::ostream& out, std::ostream& err) {
    for (const std::string* d : {&req.oldDir, &req.newDir})
        if (auto t = checkDirectory(*d)) {
            say(err, *t);
            return t->status;
        }
    // This range must hold before the player number is used as an index into the names further
    // down.
    if (req.player && (*req.player < 1 || *req.player > kMaxPlayers)) {
        err << "gamedir: --player " << *req.player << " is not a player number from 1 to "
            << kMaxPlayers << '\n';
        return status::kUsage;
    }
    std::vector<std::string> olds, news;
    try {
        olds = regularFiles(req.oldDir);
        news = regularFiles(req.newDir);
    } catch (const fs::filesystem_error& e) {
        say(err, troubleOf(e.path1(), e.code().value()));
        return status::kCannot;
    }

    const Names names = playerNames(req.oldDir, req.newDir);
    Printer print(req, out, names);
    bool differ = false;
    int trouble = 0;
    const std::string playerName =
        req.player ? names[static_cast<std::size_t>(*req.player)] : std::string();
    for (const Pair& p : pairFiles(olds, news)) {
        const std::string& either = p.oldName.empty() ? p.newName : p.oldName;
        // The wanted file is matched without regard to case, as pairFiles does.
        if (!req.file.empty() && upper(either) != upper(req.file)) continue;
        const RecordLayout* layout = findLayout(either);
        // Lines of text name no player.
        if (req.player && layout == nullptr) continue;
        if (p.newName.empty() || p.oldName.empty()) {
            // With a player chosen, only records present in a pair are of interest; a file on one
            // side alone is passed over and does not count as a difference.
            if (req.player) continue;
            print.onlyIn(p.newName.empty(), either);
            differ = true;
            continue;
        }
        // A different spelling is a difference in itself, even if the bytes turn out equal.
        if (p.oldName != p.newName && !req.player) {
            print.spelling(p.oldName, p.newName);
            differ = true;
        }
        const fs::path oldPath = fs::path(req.oldDir) / p.oldName;
        const fs::path newPath = fs::path(req.newDir) / p.newName;
        const FileBytes a = readReadOnly(oldPath), b = readReadOnly(newPath);
        // Both sides are looked at before the pair is given up, so two unreadable files give two
        // messages.
        for (const auto& [f, path] : {std::pair{&a, &oldPath}, {&b, &newPath}})
            if (!f->problem.empty()) {
                err << "gamedir: cannot read " << path->string() << ": " << f->problem << '\n';
                trouble = status::kCannot;
            }
        if (!a.problem.empty() || !b.problem.empty() || a.bytes == b.bytes) continue;
        if (layout != nullptr) {
            const Keep keep = req.player ? keepPlayer(*layout, *req.player, playerName) : Keep{};
            const std::vector<RecordChange> changes =
                compareRecords(*layout, a.bytes, b.bytes, keep);
            // Only a filter can lead here: the bytes differ, but in no record that concerns the
            // player, so the status must not say that something differs.
            if (changes.empty()) continue;
            differ = true;
            print.records(p.oldName, changes);
        } else {
            differ = true;
            // The lines are views into a.bytes and b.bytes, which live until this turn of the loop
            // ends, after the printing.
            const auto la = splitLines(a.bytes), lb = splitLines(b.bytes);
            print.text(p.oldName, la, lb, lineScript(la, lb));
        }
    }
    // Buffered output may fail only when it is written out, so the flush must come before the test
    // of the stream.
    out.flush();
    if (!out) {
        err << "gamedir: cannot write the output\n";
        return status::kCannot;
    }
    // Trouble outranks a difference: with one unreadable file and two changed ones the status is
    // kCannot, since the comparison is not complete.
    return trouble != 0 ? trouble : differ ? status::kDiffer : status::kDone;
}

}  // namespace rollday::tools
