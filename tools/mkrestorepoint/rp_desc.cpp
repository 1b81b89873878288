/*
** mkrestorepoint: parser and checks of the storage description. Every value
** is checked against what the reserve-page layouts of the chosen format
** version can hold, so that a restore point never describes something its
** own pages cannot express.
*/
#include "tools/mkrestorepoint/rp_desc.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace rp {

namespace {

// Words that may follow 'break'. parse_description refuses any other word, and also a 'break' with
// no word, because the empty positional is not in the set.
const std::set<std::string> k_break_kinds = {
    "reserved-partial", "reserved-empty", "reserved-cut", "no-page-zero", "bad-slot",
    "before-partial",   "foreign-page",   "no-before",
};

// One description line split into words, before any keyword gives them a meaning. The parser fills
// a fresh one per line, so no value carries over from the line before.
struct Line {
    std::string file;
    int no = 0;
    std::string keyword;
    std::string positional;               /* the word after the keyword, when not k=v */
    std::map<std::string, std::string> kv;
};

// Prefix of the errors tied to one line. check() runs after the last line, when line numbers are
// gone, and names just the file.
std::string where(const Line &l) { return l.file + ":" + std::to_string(l.no) + ": "; }

// Converts the whole text or fails; trailing characters are refused, so "12k" is no number. Base 0
// lets the prefix choose the base: "0x10" is 16 and "010" is 8. On failure out keeps its old
// value.
bool to_num(const std::string &text, int64_t &out)
{
    // strtoll converts nothing in an empty text but leaves end on the terminating zero, so without
    // this test "key=" would pass as 0.
    if (text.empty()) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number look bad.
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0') return false;
    out = v;
    return true;
}

/* A number of the line (key given) or its positional word (key empty),
** within [lo, hi]. */
bool get_num(const Line &l, const std::string &key, int64_t lo, int64_t hi, int64_t &out, std::string &err,
             bool required = true)
{
    std::string text;
    if (key.empty()) {
        text = l.positional;
    } else {
        auto it = l.kv.find(key);
        if (it == l.kv.end()) {
            // A missing optional key counts as success and leaves out untouched. The caller's
            // variable then still holds the number read before, which is why callers test
            // kv.count() again before they use it.
            if (!required) return true;
            err = where(l) + "'" + l.keyword + "' needs " + key + "=";
            return false;
        }
        text = it->second;
    }
    // The order matters: out is compared with the limits once to_num has written it. A value out
    // of range is therefore already in out when false is returned, and callers must stop there.
    if (!to_num(text, out) || out < lo || out > hi) {
        err = where(l) + "bad " + (key.empty() ? l.keyword : key) + " value '" + text + "' (" +
              std::to_string(lo) + " to " + std::to_string(hi) + ")";
        return false;
    }
    return true;
}

// Refuses keys the keyword does not know, so that a misspelt optional key is reported instead of
// silently leaving the default. An empty set means that the keyword takes no k=v words at all.
bool only_keys(const Line &l, const std::set<std::string> &allowed, std::string &err)
{
    for (const auto &[k, v] : l.kv) {
        if (!allowed.count(k)) {
            err = where(l) + "unknown key '" + k + "' for '" + l.keyword + "'";
            return false;
        }
    }
    return true;
}

// Splits the pages= list into inclusive ranges: "0-3,8" gives (0,3) and (8,8). It appends to out,
// so several 'save' lines for one chunk add up. Whether the numbers suit the chunk is left to
// check(), since the chunk may be described further down.
bool parse_pages(const Line &l, std::vector<std::pair<int32_t, int32_t>> &out, std::string &err)
{
    auto it = l.kv.find("pages");
    if (it == l.kv.end()) {
        err = where(l) + "'save' needs pages=";
        return false;
    }
    std::stringstream ss(it->second);
    std::string item;
    while (std::getline(ss, item, ',')) {
        size_t dash = item.find('-');
        int64_t a, b;
        // A single number becomes a range of one page: the comma expression copies a to b and
        // yields true. For "-5" the part before the dash is empty, so to_num fails and the item is
        // refused.
        bool ok = dash == std::string::npos ? to_num(item, a) && (b = a, true)
                                            : to_num(item.substr(0, dash), a) && to_num(item.substr(dash + 1), b);
        // The upper bound 0xfffffff (268435455) also guarantees that both casts to int32_t below
        // keep the value.
        if (!ok || a < 0 || b < a || b > 0xfffffff) {
            err = where(l) + "bad page list item '" + item + "'";
            return false;
        }
        out.emplace_back((int32_t)a, (int32_t)b);
    }
    return true;
}

// Makes one spelling per path: with base "/a/b", "../c" becomes "/a/c". The overlap check in
// check() groups chunks by this string, so two spellings of one file must come out equal. The work
// is done on the text alone, so symbolic links are not followed.
std::string absolute_path(const std::string &base, const std::string &p)
{
    fs::path path(p);
    if (path.is_relative()) path = fs::path(base) / path;
    return fs::absolute(path).lexically_normal().string();
}

// Checks what needs the whole description, since lines may come in any order, and fills the
// computed members on the way: mirror offsets, the chunk chain and counts of each space, the
// default kept log id and the set of saved pages. The steps build on each other: a chunk's space
// must be known to exist before the chains are built with at(). It stops at the first error, with
// d partly filled in.
bool check(Desc &d, const std::string &file, std::string &err)
{
    const std::string at = file + ": ";
    if (!d.chunks.count(1)) {
        err = at + "chunk 1 (the reserve pages' chunk) is missing";
        return false;
    }
    if (d.chunks.at(1).pagesize != RP_UNIT) {
        err = at + "chunk 1 must have 4096-byte pages (reserve pages are 4096 bytes)";
        return false;
    }
    if (!d.plog_set) {
        err = at + "the physical log ('plog') is missing";
        return false;
    }
    bool addresses = d.version <= 12; /* chunk << 20 | page fields */
    for (auto &[n, c] : d.chunks) {
        std::string cat = at + "chunk " + std::to_string(n) + ": ";
        if (!d.spaces.count(c.space)) {
            err = cat + "storage space " + std::to_string(c.space) + " is not described";
            return false;
        }
        if (d.version <= 13 && c.pagesize != RP_UNIT) {
            err = cat + "format version " + std::to_string(d.version) + " knows only 4096-byte pages";
            return false;
        }
        /* The offset field is 32 bits up to version 12; later the byte
        ** position of the chunk's end must still fit a 64-bit file offset. */
        int64_t limit = d.version <= 12 ? 0xffffffffLL : INT64_MAX / RP_UNIT;
        if (c.offset + c.span_units() > limit || (c.mirror_offset >= 0 && c.mirror_offset + c.span_units() > limit)) {
            err = cat + "size or offset too large for format version " + std::to_string(d.version);
            return false;
        }
        if (d.version <= 12 && (c.flags < INT16_MIN || c.flags > INT16_MAX)) {
            err = cat + "flags do not fit the 16-bit field of format version " + std::to_string(d.version);
            return false;
        }
        // From here on -1 no longer occurs, and the extents below can use mirror_offset directly.
        if (c.mirror_offset < 0) c.mirror_offset = c.offset;
    }
    /* Chunks sharing a file must not overlap: a restore of one would
    ** overwrite the other, and the check after it could not tell. */
    struct Extent {
        int64_t from, to;
        int32_t chunk;
    };
    std::map<std::string, std::vector<Extent>> files;
    for (const auto &[n, c] : d.chunks) {
        // Extents are half-open: 100 units at offset 0 give 0 to 100, so a chunk that starts at
        // 100 in the same file is its neighbour and does not overlap it.
        files[c.path].push_back({c.offset, c.offset + c.span_units(), n});
        // Mirrors go into the same map as the chunks, so a mirror is also checked against its own
        // chunk: the same path and offset for both is refused.
        if (!c.mirror.empty()) files[c.mirror].push_back({c.mirror_offset, c.mirror_offset + c.span_units(), n});
    }
    for (auto &[path, ext] : files) {
        // After sorting by start, comparing neighbours is enough: if two extents overlap anywhere
        // in the list, some adjacent pair does too.
        std::sort(ext.begin(), ext.end(), [](const Extent &a, const Extent &b) { return a.from < b.from; });
        for (size_t i = 1; i < ext.size(); i++) {
            if (ext[i].from < ext[i - 1].to) {
                err = at + "chunks " + std::to_string(ext[i - 1].chunk) + " and " + std::to_string(ext[i].chunk) +
                      " overlap in " + path;
                return false;
            }
        }
    }
    /* Chains and counts of the storage spaces, in chunk-number order. */
    for (auto &[n, s] : d.spaces) {
        // nchunks must start at 0, because the loop below recognises a space's first chunk by it.
        s.first = 0;
        s.nchunks = 0;
    }
    // The chunk seen last in each space, that is, the end of its chain so far.
    std::map<int32_t, int32_t> last;
    for (auto &[n, c] : d.chunks) {
        Space &s = d.spaces.at(c.space);
        // The map iterates by ascending number, so the lowest chunk becomes the head and gives the
        // space its page size. Chunks 1, 3 and 5 of one space yield first = 1, next 1 to 3 and 3
        // to 5, and nchunks = 3; chunk 5 keeps next = 0, the end of the chain.
        if (s.nchunks++ == 0) {
            s.first = n;
            s.pagesize = c.pagesize;
        } else {
            d.chunks.at(last[c.space]).next = n;
        }
        last[c.space] = n;
    }
    // Shared by the physical log and the logical logs; what names the area in the message. The
    // chunk must be found first, since the later tests need its page size and length.
    auto check_range = [&](const std::string &what, int32_t chunk, int32_t page, int32_t pages) -> bool {
        if (!d.chunks.count(chunk)) {
            err = at + what + ": chunk " + std::to_string(chunk) + " is not described";
            return false;
        }
        const Chunk &c = d.chunks.at(chunk);
        // Start and size count 4 KB units, but an area must cover whole pages. With 8192-byte
        // pages units() is 2, so page 3 is refused and page 4 passes.
        if (page % c.units() != 0 || pages % c.units() != 0) {
            err = at + what + ": page " + std::to_string(page) + " and size " + std::to_string(pages) +
                  " must be multiples of the " + std::to_string(c.units()) + " 4 KB units of a page of chunk " +
                  std::to_string(chunk);
            return false;
        }
        // Added in 64 bits, because two large int32_t values could overflow. An area may end
        // exactly at the chunk's end: page 90 with size 10 fits a chunk of 100.
        if ((int64_t)page + (int64_t)pages > c.pages) {
            err = at + what + ": pages " + std::to_string(page) + " (+" + std::to_string(pages) +
                  ") lie beyond the " + std::to_string(c.pages) + " pages of chunk " + std::to_string(chunk);
            return false;
        }
        // A page address leaves 20 bits for the page and 12 for the chunk: chunk 2, page 5 is
        // 0x200005. A larger page would run into the chunk's bits.
        if (addresses && (chunk > 0xfff || page > 0xfffff)) {
            err = at + what + ": chunk or page too large for the page addresses of format version " +
                  std::to_string(d.version);
            return false;
        }
        return true;
    };
    if (!check_range("plog", d.plog.chunk, d.plog.page, d.plog.pages)) return false;
    // Pointers into d, valid as long as d.logs is not changed. The physical log is included, so it
    // is compared with each logical log as well.
    std::vector<const Log *> areas = {&d.plog};
    for (const auto &[n, l] : d.logs) {
        if (!check_range("log " + std::to_string(n), l.chunk, l.page, l.pages)) return false;
        areas.push_back(&l);
    }
    for (size_t i = 0; i < areas.size(); i++) {
        for (size_t j = i + 1; j < areas.size(); j++) {
            const Log &a = *areas[i], &b = *areas[j];
            if (a.chunk != b.chunk) continue;
            // Two half-open ranges overlap when each starts before the other ends. Areas 0 (+10)
            // and 10 (+5) pass, as 10 < 10 is false; 0 (+10) and 9 (+5) are refused.
            if ((int64_t)a.page < (int64_t)b.page + b.pages && (int64_t)b.page < (int64_t)a.page + a.pages) {
                err = at + "log areas overlap in chunk " + std::to_string(a.chunk);
                return false;
            }
        }
    }
    // Without a 'keep' line the highest log id is taken, but not less than 0: with no logs, or
    // with negative ids alone, it stays 0.
    if (!d.keep_set) {
        d.keep = 0;
        for (const auto &[n, l] : d.logs) d.keep = std::max(d.keep, l.id);
    }
    d.saves.clear();
    for (const auto &[chunk, ranges] : d.save_ranges) {
        if (!d.chunks.count(chunk)) {
            err = at + "save: chunk " + std::to_string(chunk) + " is not described";
            return false;
        }
        const Chunk &c = d.chunks.at(chunk);
        const int32_t u = c.units();
        // This creates the chunk's entry even when its list of ranges is empty, so such a chunk
        // appears in saves with no pages.
        std::set<int32_t> &pages = d.saves[chunk];
        /* Page numbers count 4 KB units: a range a-b names the pages a,
        ** a + units, ... up to b, and both ends must be page numbers. */
        for (const auto &[a, b] : ranges) {
            for (int32_t end : {a, b}) {
                if (end % u != 0) {
                    err = at + "save: " + std::to_string(end) + " is not a page number of chunk " +
                          std::to_string(chunk) + " (pages of " + std::to_string(c.pagesize) + " bytes count " +
                          std::to_string(u) + " 4 KB units)";
                    return false;
                }
                // The whole page must lie in the chunk, not just its first unit. With 2 units per
                // page and 100 units in the chunk, page 98 is the last one allowed.
                if ((int64_t)end + u > c.pages) {
                    err = at + "save: page " + std::to_string(end) + " is not a page of chunk " +
                          std::to_string(chunk);
                    return false;
                }
            }
            // Steps by whole pages: 0-6 with 2 units gives 0, 2, 4 and 6. The set absorbs pages
            // named twice by overlapping ranges.
            for (int64_t p = a; p <= b; p += u) pages.insert((int32_t)p);
        }
    }
    for (const Break &b : d.breaks) {
        // chunk= is optional for a break. When present its value is known to be a number, because
        // the parser refused the line otherwise.
        if (b.args.count("chunk")) {
            int64_t c = b.num("chunk", -1);
            if (!d.chunks.count((int32_t)c)) {
                err = at + "break " + b.kind + ": chunk " + b.args.at("chunk") + " is not described";
                return false;
            }
        }
    }
    return true;
}

} // namespace

// Gives dflt when the key is absent or its text is no number. v is read only after to_num
// succeeded and so has been set.
int64_t Break::num(const std::string &key, int64_t dflt) const
{
    auto it = args.find(key);
    int64_t v;
    return it != args.end() && to_num(it->second, v) ? v : dflt;
}

// The first match in description order wins. A negative chunk matches a break for whatever chunk;
// with a chunk number, a break that has no chunk= counts as -1 and does not match. The pointer
// leads into breaks and is good until that vector changes.
const Break *Desc::find_break(const std::string &kind, int32_t chunk) const
{
    for (const Break &b : breaks)
        if (b.kind == kind && (chunk < 0 || b.num("chunk", -1) == chunk)) return &b;
    return nullptr;
}

// One of the flag bits in the mask is enough. A chunk that is not described, or whose space is
// not, counts as not skipped.
bool Desc::space_skipped(int32_t chunk) const
{
    auto c = chunks.find(chunk);
    if (c == chunks.end()) return false;
    auto s = spaces.find(c->second.space);
    return s != spaces.end() && (s->second.flags & RP_SKIP_SPACE_FLAGS) != 0;
}

// Splits each line into a Line, handles it by its keyword and finally runs check() on the result.
// Entries are added to d without clearing it first, so pass a fresh Desc; after a failure it may
// be partly filled. A repeated plain setting or 'plog' replaces the earlier one, while a repeated
// space, chunk or log number is an error.
bool parse_description(const std::string &file, const std::string &base_in, Desc &d, std::string &err)
{
    std::ifstream in(file);
    if (!in) {
        err = file + ": cannot be read";
        return false;
    }
    std::string base = base_in.empty() ? fs::absolute(fs::path(file)).parent_path().string() : base_in;
    std::string text;
    int no = 0;
    while (std::getline(in, text)) {
        no++;
        size_t hash = text.find('#');
        // The cut is made at the first '#' wherever it stands, so a value, such as a path, cannot
        // contain one. Nor can it contain blanks, as words are split at white space.
        if (hash != std::string::npos) text.resize(hash);
        std::stringstream ss(text);
        Line l;
        l.file = file;
        l.no = no;
        // Skips lines that are empty or held just a comment; they still count in no, so messages
        // give the right line.
        if (!(ss >> l.keyword)) continue;
        std::string word;
        while (ss >> word) {
            // The first '=' separates key and value, so further ones stay in the value: "path=a=b"
            // names the file "a=b". When a key is repeated on a line, the last value stays.
            size_t eq = word.find('=');
            if (eq == std::string::npos) {
                if (!l.positional.empty()) {
                    err = where(l) + "unexpected word '" + word + "'";
                    return false;
                }
                l.positional = word;
            } else {
                l.kv[word.substr(0, eq)] = word.substr(eq + 1);
            }
        }
        int64_t v = 0;
        const std::string &kw = l.keyword;
        if (kw == "version" || kw == "timestamp" || kw == "current" || kw == "saved" || kw == "per-page" ||
            kw == "keep") {
            int64_t lo = 0, hi = kw == "current" || kw == "saved" ? 255 : kw == "timestamp" ? 0xffffff00LL
                                                                      : INT32_MAX;
            // Log ids may be negative, and the kept id is one of them, so its range is widened
            // below 0.
            if (kw == "keep") lo = INT32_MIN;
            if (!only_keys(l, {}, err) || !get_num(l, "", lo, hi, v, err)) return false;
            if (kw == "version") d.version = (int32_t)v;
            else if (kw == "timestamp") d.timestamp = (uint32_t)v;
            else if (kw == "current") d.current = (int32_t)v;
            else if (kw == "saved") d.saved = (int32_t)v;
            else if (kw == "per-page") d.per_page = (int32_t)v;
            else {
                d.keep = (int32_t)v;
                // Records that the line was present, so that check() can tell an explicit "keep 0"
                // from no 'keep' line and does not replace it.
                d.keep_set = true;
            }
        } else if (kw == "newer") {
            if (l.positional != "even" && l.positional != "odd") {
                err = where(l) + "'newer' takes even or odd";
                return false;
            }
            d.newer_even = l.positional == "even";
        } else if (kw == "space") {
            Space s;
            if (!only_keys(l, {"flags", "name", "owner"}, err) || !get_num(l, "", 1, 2047, v, err)) return false;
            s.num = (int32_t)v;
            if (!get_num(l, "flags", 0, 0xffffffffLL, v, err, false)) return false;
            // v still holds the space number when flags= is absent; without the count() test
            // "space 3" would get flags 3.
            s.flags = l.kv.count("flags") ? (uint32_t)v : 0;
            s.name = l.kv.count("name") ? l.kv["name"] : "space" + std::to_string(s.num);
            s.owner = l.kv.count("owner") ? l.kv["owner"] : "admin";
            if (s.name.size() > 17 || s.owner.size() > 7) {
                err = where(l) + "name (17) or owner (7 characters) too long";
                return false;
            }
            if (!d.spaces.emplace(s.num, s).second) {
                err = where(l) + "storage space " + std::to_string(s.num) + " described twice";
                return false;
            }
        } else if (kw == "chunk") {
            Chunk c;
            if (!only_keys(l, {"space", "pagesize", "pages", "offset", "path", "mirror", "mirror-offset", "flags"},
                           err) ||
                !get_num(l, "", 1, 32766, v, err))
                return false;
            c.num = (int32_t)v;
            if (!get_num(l, "space", 1, 2047, v, err)) return false;
            c.space = (int32_t)v;
            /* The chunk record's page size is a 16-bit field. */
            if (!get_num(l, "pagesize", RP_UNIT, 15 * RP_UNIT, v, err, false)) return false;
            // The limit of 15 units is 61440 bytes; 16 units would be 65536, one more than 16 bits
            // can hold.
            c.pagesize = l.kv.count("pagesize") ? (int32_t)v : RP_UNIT;
            if (c.pagesize % RP_UNIT != 0) {
                err = where(l) + "pagesize must be a multiple of 4096";
                return false;
            }
            if (!get_num(l, "pages", 1, INT32_MAX, v, err)) return false;
            c.pages = (int32_t)v;
            // units() relies on the page size checked above: it is at least 4096, so the divisor
            // is never 0. With 8192-byte pages, 101 units are refused because half a page would be
            // left over.
            if (c.pages % c.units() != 0) {
                err = where(l) + "pages (4 KB units) must be a multiple of the page's " + std::to_string(c.units()) +
                      " units";
                return false;
            }
            if (!get_num(l, "offset", 0, INT32_MAX, v, err, false)) return false;
            c.offset = l.kv.count("offset") ? v : 0;
            if (!get_num(l, "mirror-offset", 0, INT32_MAX, v, err, false)) return false;
            // Offsets given in the description start at 0, so -1 is free to mean "not given";
            // check() later replaces it with the chunk's own offset.
            c.mirror_offset = l.kv.count("mirror-offset") ? v : -1;
            if (!get_num(l, "flags", INT32_MIN, INT32_MAX, v, err, false)) return false;
            c.flags = l.kv.count("flags") ? (int32_t)v : 0;
            if (!l.kv.count("path") || l.kv["path"].empty()) {
                err = where(l) + "'chunk' needs path=";
                return false;
            }
            c.path = absolute_path(base, l.kv["path"]);
            if (l.kv.count("mirror")) c.mirror = absolute_path(base, l.kv["mirror"]);
            // Measured after the paths are made absolute, so the length of the base directory
            // counts too.
            if (c.path.size() > 261 || c.mirror.size() > 261) {
                err = where(l) + "chunk path longer than 261 characters";
                return false;
            }
            if (!d.chunks.emplace(c.num, c).second) {
                err = where(l) + "chunk " + std::to_string(c.num) + " described twice";
                return false;
            }
        } else if (kw == "plog" || kw == "log") {
            // Both kinds of log share this record. For 'plog' the number, id, flags and used stay
            // 0, as the key list below refuses those keys.
            Log g;
            if (!only_keys(l, kw == "log" ? std::set<std::string>{"id", "chunk", "page", "pages", "flags", "used"}
                                          : std::set<std::string>{"chunk", "page", "pages"},
                           err))
                return false;
            if (kw == "log") {
                if (!get_num(l, "", 1, 32767, v, err)) return false;
                g.num = (int32_t)v;
                if (!get_num(l, "id", INT32_MIN, INT32_MAX, v, err)) return false;
                g.id = (int32_t)v;
                if (!get_num(l, "flags", 0, 0xffff, v, err, false)) return false;
                g.flags = l.kv.count("flags") ? (uint16_t)v : 0;
                if (!get_num(l, "used", 0, INT32_MAX, v, err, false)) return false;
                g.used = l.kv.count("used") ? (int32_t)v : 0;
            }
            if (!get_num(l, "chunk", 1, 32766, v, err)) return false;
            g.chunk = (int32_t)v;
            if (!get_num(l, "page", 0, INT32_MAX, v, err)) return false;
            g.page = (int32_t)v;
            if (!get_num(l, "pages", 1, INT32_MAX / 16, v, err)) return false;
            g.pages = (int32_t)v;
            if (kw == "plog") {
                d.plog = g;
                d.plog_set = true;
            } else if (!d.logs.emplace(g.num, g).second) {
                err = where(l) + "log " + std::to_string(g.num) + " described twice";
                return false;
            }
        } else if (kw == "save") {
            if (!only_keys(l, {"pages"}, err) || !get_num(l, "", 1, 32766, v, err)) return false;
            // The [] creates the chunk's list on first use and finds it again on later 'save'
            // lines. That the chunk exists is checked in check(), so 'save' may precede 'chunk'.
            if (!parse_pages(l, d.save_ranges[(int32_t)v], err)) return false;
        } else if (kw == "break") {
            if (!k_break_kinds.count(l.positional)) {
                err = where(l) + "unknown break '" + l.positional + "'";
                return false;
            }
            Break b;
            b.kind = l.positional;
            b.args = l.kv;
            // Malformed values are refused here, while the line number is known; later Break::num
            // would quietly return its default for them.
            for (const auto &[k, val] : b.args) {
                int64_t n;
                if (!to_num(val, n)) {
                    err = where(l) + "break " + b.kind + ": bad value of " + k;
                    return false;
                }
            }
            d.breaks.push_back(b);
        } else {
            err = where(l) + "unknown keyword '" + kw + "'";
            return false;
        }
    }
    return check(d, file, err);
}

} // namespace rp
