/* Tests of the locale objects the build installs in the product's roz/lc11:
** every shipped locale is there under the name the library builds from its
** specification, each file has the header, the six sections and the tables
** in the text form the library reads (checked by a reader of its own here,
** and the tables also by the library's table reader), and sample values of
** each locale are what users of that locale expect: classes and case pairs,
** number and money symbols, names, formats, eras and collation weights. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_mbtable.h"
#include "locale/core/gl_read.h"
#include "locale/core/gl_registry.h"
#include "locale/core/gl_spec.h"
#include "locale/core/tests/gl_test_util.h"
#include "testsupport/trv_test.h"

namespace {

using Bytes = std::string;

// Ends in a slash because callers append paths such as "en_us/0333.lco" or "default.lco" to it
// directly.
const std::string LC_DIR = std::string(TRV_PRODUCT_DIR) + "/roz/lc11/";
const std::string REGISTRY = std::string(TRV_PRODUCT_DIR) + "/roz/cm3/registry";

/* Class masks. */
constexpr uint16_t UPPER = 0x1, LOWER = 0x2, ALPHA = 0x4, DIGIT = 0x8, SPACE = 0x10, CNTRL = 0x20,
                   PUNCT = 0x40, GRAPH = 0x80, PRINT = 0x100, XDIGIT = 0x200, BLANK = 0x400, OWN0 = 0x800;

// Chooses what FollowsTheFormTheLibraryReads expects of the collation section: a weight table of
// four levels, a single position with one weight, or just the kind line "thai_smo" with no table
// at all.
enum class Kind { table, codeset, thai };

// One expected locale. The file name is the code set number in four hexadecimal digits: 819 is
// 0x333, so en_us.8859-1 lives in 0333.lco, and 57372 is 0xe01c. A new entry must keep spec, file
// and cs in step, since the tests check each against the library's own answer.
struct Shipped {
    const char *spec;
    const char *file;
    uint16_t cs;
    // Longest character in bytes. It also decides the expected table form: above 1 the table must
    // have the shared flag, at 1 it must not.
    int max_key;
    Kind kind;
};

const Shipped SHIPPED[] = {
    {"en_us.8859-1", "en_us/0333.lco", 819, 1, Kind::table},
    {"en_us.cp1252", "en_us/04e4.lco", 1252, 1, Kind::table},
    {"en_us.utf8", "en_us/e01c.lco", 57372, 4, Kind::table},
    {"en_in.utf8", "en_in/e01c.lco", 57372, 4, Kind::table},
    {"ja_jp.sjis-s", "ja_jp/03a4.lco", 932, 2, Kind::codeset},
    {"ja_jp.ujis", "ja_jp/e007.lco", 57351, 3, Kind::codeset},
    {"th_th.thai620", "th_th/e01d.lco", 57373, 1, Kind::thai},
};

// GoogleTest finds this by argument-dependent lookup and prints the specification for a failing
// parameter; without it the struct would appear as raw bytes.
void PrintTo(const Shipped &s, std::ostream *os)
{
    *os << s.spec;
}

/* ---- an independent reader of the text form ---- */

struct BadForm : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads forward through one object file held in memory. Every departure from the form goes through
// bad(), which throws, so the readers built on it carry no error results and can rely on what they
// have already checked.
class Cursor {
  public:
    // Keeps a reference, not a copy: the string must outlive the cursor, so a temporary must not
    // be passed.
    explicit Cursor(const std::string &s) : s_(s) {}
    size_t pos = 0;

    [[noreturn]] void bad(const std::string &why) const
    {
        // Counts the newlines before pos, so a position just after a newline already belongs to
        // the next line. Methods that want the offending line named must therefore not have moved
        // past its newline.
        size_t line = 1 + static_cast<size_t>(std::count(s_.begin(), s_.begin() + static_cast<long>(pos), '\n'));
        throw BadForm(why + " (line " + std::to_string(line) + ")");
    }
    bool at_end() const { return pos >= s_.size(); }
    // The cast keeps bytes from 0x80 up positive, so that they differ from the -1 for the end and
    // are valid arguments for isdigit, which also accepts that -1 as EOF.
    int peek() const { return at_end() ? -1 : static_cast<unsigned char>(s_[pos]); }
    int get()
    {
        if (at_end()) bad("unexpected end of file");
        return static_cast<unsigned char>(s_[pos++]);
    }
    /* A line of at most limit bytes before its newline. */
    std::string line(size_t limit)
    {
        // A last line that lacks its newline is refused rather than accepted as it stands.
        size_t nl = s_.find('\n', pos);
        if (nl == std::string::npos) bad("a line without its newline");
        std::string l = s_.substr(pos, nl - pos);
        // Checked before pos moves, so that the error names the long line and not the one after
        // it.
        if (l.size() > limit) bad("a line longer than " + std::to_string(limit) + " bytes");
        pos = nl + 1;
        return l;
    }
    void expect(char c, const char *what)
    {
        // At the end of the input get() throws by itself, so the step back below happens only
        // after a byte was really consumed. The step matters when that byte is a newline, which
        // would otherwise shift the reported line by one.
        if (get() != static_cast<unsigned char>(c)) {
            pos--;
            bad(std::string("expected ") + what);
        }
    }
    void newline() { expect('\n', "a newline"); }
    void blank() { expect(' ', "a blank"); }
    /* The library's integer: one optional blank, an optional sign, digits. */
    long integer()
    {
        // Takes one blank only; a second one fails the digit test below. Because the blank is
        // optional, the same method reads the first number of a line and those after it.
        if (peek() == ' ') pos++;
        size_t start = pos;
        if (peek() == '-' || peek() == '+') pos++;
        if (!isdigit(peek())) bad("expected a number");
        while (isdigit(peek())) pos++;
        // The limit of ten characters includes the sign and is applied before std::stol, so the
        // conversion cannot overflow a 64-bit long.
        if (pos - start > 10) bad("a number too long");
        return std::stol(s_.substr(start, pos - start));
    }
    uint32_t hex(int n)
    {
        // Exactly n digits with no prefix or separator; n may be at most 8, or the first digits
        // would be shifted out of the 32 bits. hex(4) on "8002" gives 0x8002.
        uint32_t v = 0;
        for (int i = 0; i < n; i++) {
            int c = get();
            if (!isxdigit(c)) {
                pos--;
                bad("expected a hexadecimal digit");
            }
            if (isupper(c)) bad("hexadecimal digits are written in lower case");
            v = v << 4 | static_cast<uint32_t>(isdigit(c) ? c - '0' : c - 'a' + 10);
        }
        return v;
    }
    Bytes text()
    {
        // The count is in bytes, each written as two digits: "3 53756e" is "Sun". An empty text
        // still has its blank, so it is "0 " and a newline.
        long n = integer();
        if (n < 0) bad("a negative text length");
        blank();
        Bytes b;
        for (long i = 0; i < n; i++) b.push_back(static_cast<char>(hex(2)));
        newline();
        return b;
    }
    std::vector<Bytes> list()
    {
        // The count stands on a line of its own and each text on one line after it; an empty list
        // is just the line "0".
        long n = integer();
        if (n < 0) bad("a negative list count");
        newline();
        std::vector<Bytes> l;
        for (long i = 0; i < n; i++) l.push_back(text());
        return l;
    }
    std::vector<int> grouping()
    {
        // Count and sizes share a line: "2 3 2" gives {3, 2}. Each integer() takes the blank in
        // front of its own number.
        long n = integer();
        if (n < 0 || n > 15) bad("a grouping list of more than 15 sizes");
        std::vector<int> g;
        for (long i = 0; i < n; i++) g.push_back(static_cast<int>(integer()));
        newline();
        return g;
    }
    void section(const char *name) { expect_line(std::string("### ") + name); }
    void expect_line(const std::string &l)
    {
        // Compares the whole line, so trailing blanks after a section name are an error too.
        if (line(1024) != l) bad("expected the line " + l);
    }

  private:
    const std::string &s_;
};

/* A key: its length in the high half, its bytes packed in the low half. */
uint64_t key_of(const Bytes &b)
{
    // Two-byte C3 A9 becomes 0x20000C3A9. With the length on top, keys compare first by length and
    // then by bytes, the order Table::keys depends on. At most four bytes fit before they would
    // run into the length.
    uint64_t w = 0;
    for (unsigned char c : b) w = w << 8 | c;
    return static_cast<uint64_t>(b.size()) << 32 | w;
}
Bytes bytes_of(uint64_t key)
{
    // Undoes key_of. The length comes from the high half and not from the value, so leading zero
    // bytes survive: 0x200000041 gives the two bytes 00 41.
    int len = static_cast<int>(key >> 32);
    Bytes b;
    for (int i = len - 1; i >= 0; i--) b.push_back(static_cast<char>(key >> (8 * i) & 0xFF));
    return b;
}

// A table flattened into a sorted list of keys with their values. What a value means depends on
// the table: class bits for ctype, a pair index for cases, a weight position for collation.
struct Table {
    int max_key = 0, min_key = 0;
    // Bit 1 must be set; bit 2 says that the nodes refer to shared maps and pages by index instead
    // of carrying their own. read_table refuses other bits.
    unsigned flags = 0;
    // The value of a key whose node has no page, and of page entries that no run covers.
    uint16_t def = 0;
    struct Entry {
        uint64_t key; /* key_of its bytes */
        uint16_t value;
    };
    std::vector<Entry> keys; /* sorted by key */
    // Offsets into the whole file's content, from which check_with_library cuts the same text for
    // the library's reader.
    size_t begin = 0, end = 0; /* where its text lies */

    const uint16_t *find(const Bytes &b) const
    {
        // A binary search, right only while keys are in key_of order. The pointer returned points
        // into keys and lasts as long as they are unchanged; an unknown character gives null.
        uint64_t k = key_of(b);
        auto it = std::lower_bound(keys.begin(), keys.end(), k, [](const Entry &e, uint64_t x) { return e.key < x; });
        return it != keys.end() && it->key == k ? &it->value : nullptr;
    }
    /* The bytes of a packed wide character: its significant bytes, but at
    ** least the shortest key's length. */
    Bytes wide(uint32_t wc) const
    {
        // 0x61 has one significant byte and 0xC3A9 two. A value of 0 still counts as one byte.
        int len = wc > 0xFFFFFF ? 4 : wc > 0xFFFF ? 3 : wc > 0xFF ? 2 : 1;
        len = std::max(len, min_key);
        return bytes_of(static_cast<uint64_t>(len) << 32 | wc);
    }
};

using Runs = std::vector<uint32_t>;

// Expands the run form of one map or page to 256 entries. A run is a start (two digits), a pattern
// length (three), a repeat count (three) and the pattern; a length of 000 ends the list.
// "4100101a0185" sets the 26 entries 0x41 to 0x5A to 0x185.
Runs read_runs(Cursor &c, bool is_map, uint16_t fill)
{
    // Entries that no run names keep this start value: 0 in a map, so the byte belongs to no key,
    // and the table's default in a page.
    Runs e(256, is_map ? 0 : fill);
    for (;;) {
        uint32_t start = c.hex(2), len = c.hex(3);
        if (len == 0) {
            c.expect('0', "the end of the runs");
            c.expect('0', "the end of the runs");
            c.newline();
            return e;
        }
        uint32_t repeat = c.hex(3);
        // The length is tested before the product is used: with at most 256 times 0xFFF the
        // multiplication stays far inside 32 bits. A run may end exactly at 256, which covers the
        // last entry.
        if (repeat == 0 || len > 256 || start + len * repeat > 256) c.bad("a run past the 256 entries");
        std::vector<uint32_t> pattern;
        for (uint32_t i = 0; i < len; i++) {
            uint32_t v = c.hex(is_map ? 2 : 4);
            // In a map 4 means that the byte completes a key, 1 that a longer key goes on through
            // it, and 0 that it does neither.
            if (is_map && v != 0 && v != 1 && v != 4) c.bad("a state-map entry other than 0, 1 and 4");
            pattern.push_back(v);
        }
        // Lays copies of the pattern side by side: start 0x10, a pattern of two and three repeats
        // fill 0x10 to 0x15, alternating the two values.
        for (uint32_t r = 0; r < repeat; r++)
            for (uint32_t i = 0; i < len; i++) e[start + r * len + i] = pattern[i];
        c.newline();
    }
}

/* The bytes of a state map that end a key and those that go on to a
** longer one, each in ascending order. */
struct MapBytes {
    // A byte lands in at most one of the lists, as a map entry has one value; hence no key of a
    // table is the beginning of a longer key.
    int ends[256], inners[256];
    int end_count = 0, inner_count = 0;

    explicit MapBytes(const Runs &map)
    {
        for (int b = 0; b < 256; b++) {
            if (map[b] == 4) ends[end_count++] = b;
            if (map[b] == 1) inners[inner_count++] = b;
        }
    }
};

/* Walks the nodes depth first, each node's bytes in ascending order, so
** that the keys of each length come out in ascending byte order: kept in
** one list per length, which joined in order of length are sorted by
** key_of without a sort. */
struct TableReader {
    // Both are references: the walk moves the caller's cursor and reads the header values from the
    // caller's table, so flags, def and the key lengths must be set before node() is called.
    Cursor &c;
    Table &t;
    // Filled only for the shared form, and complete before the walk starts, because node() keeps
    // pointers into them while it recurses.
    std::vector<Runs> maps, pages;
    std::vector<MapBytes> map_bytes; /* of each shared map */
    /* The keys of each length so far: count[len] of them in by_length[len],
    ** which has room for room[len]. Plain arrays grown by copying bytes: the
    ** test files are built without optimisation, where a vector's
    ** emplace_back or resize costs calls per entry, and a table has a
    ** million. */
    std::unique_ptr<Table::Entry[]> by_length[5];
    // Indexed by key length, 1 to 4; slot 0 stays empty, since no key is shorter than one byte.
    size_t count[5] = {}, room[5] = {};

    /* Room for more keys of length len. */
    Table::Entry *room_for(int len, size_t more)
    {
        // Makes room but does not count the new entries: the caller writes them and then raises
        // count[len]. The pointer returned holds until the next call for the same length, which
        // may move the array.
        if (count[len] + more > room[len]) {
            // Starts at 4096 entries and doubles, so the copying stays in proportion to the final
            // number of keys.
            size_t grown = room[len] == 0 ? 4096 : 2 * room[len];
            while (grown < count[len] + more) grown *= 2;
            // Leaves the new entries unset, which saves clearing a large array; slots from
            // count[len] up hold nothing readable until node() writes them.
            auto bigger = std::make_unique_for_overwrite<Table::Entry[]>(grown);
            // The test on the count keeps a null source out of memcpy when the length has no array
            // yet.
            if (count[len] > 0) memcpy(bigger.get(), by_length[len].get(), count[len] * sizeof(Table::Entry));
            by_length[len] = std::move(bigger);
            room[len] = grown;
        }
        return by_length[len].get() + count[len];
    }

    /* prefix: the depth - 1 bytes before this node's, packed as key_of
    ** packs them. */
    void node(uint32_t prefix, int depth)
    {
        // A node is a line of flags, then in the unshared form its own map and page, then the
        // nodes of its inner bytes in ascending order. The recursion consumes the text in just
        // that order, so a child must be read completely before its next sibling.
        bool shared = (t.flags & 2) != 0;
        long has_map = c.integer(), has_page = c.integer();
        long mi = 0, pi = 0;
        // In the shared form both indices are on the line even when a flag is 0; an index is
        // checked and used only when its flag is set.
        if (shared) {
            mi = c.integer();
            pi = c.integer();
        }
        c.newline();
        if ((has_map != 0 && has_map != 1) || (has_page != 0 && has_page != 1)) c.bad("bad node flags");
        /* A shared node's map and page are the shared ones, not copies. */
        std::unique_ptr<MapBytes> own_bytes;
        Runs own_page;
        // These point either into the shared vectors or at own_bytes and own_page. The latter
        // belong to this call and must live to its end, because the loop over the inner bytes
        // still reads the map after children have been walked.
        const MapBytes *bytes = nullptr;
        const Runs *page = nullptr;
        if (shared) {
            if (has_map && (mi < 0 || static_cast<size_t>(mi) >= maps.size())) c.bad("a map index beyond the maps");
            if (has_page && (pi < 0 || static_cast<size_t>(pi) >= pages.size())) c.bad("a page index beyond the pages");
            if (has_map) bytes = &map_bytes[static_cast<size_t>(mi)];
            if (has_page) page = &pages[static_cast<size_t>(pi)];
        } else {
            // The map's runs come before the page's in the text, so these two statements cannot
            // change places.
            if (has_map) bytes = (own_bytes = std::make_unique<MapBytes>(read_runs(c, true, 0))).get();
            if (has_page) page = &(own_page = read_runs(c, false, t.def));
        }
        // Without a map the node holds no keys and leads to no others. The return comes only now
        // because a page, if there is one, has to be consumed first.
        if (bytes == nullptr) return;
        const uint32_t *v = page != nullptr ? page->data() : nullptr;
        if (bytes->end_count > 0) {
            // Also protects room_for, which uses the depth as an array index.
            if (depth < t.min_key || depth > t.max_key) c.bad("a key outside the header's key lengths");
            Table::Entry *e = room_for(depth, static_cast<size_t>(bytes->end_count));
            // Builds the key_of form without a byte string: prefix 0xC3 at depth 2 with byte 0xA9
            // gives 2 << 32 | 0xC300 | 0xA9, that is 0x20000C3A9.
            const uint64_t high = static_cast<uint64_t>(depth) << 32 | static_cast<uint64_t>(prefix) << 8;
            for (int i = 0; i < bytes->end_count; i++, e++) {
                int b = bytes->ends[i];
                e->key = high | static_cast<uint64_t>(b);
                e->value = v != nullptr ? static_cast<uint16_t>(v[b]) : t.def;
            }
            count[depth] += static_cast<size_t>(bytes->end_count);
        }
        /* Also keeps depth at 4 or less, and the packed prefix in 32 bits. */
        if (bytes->inner_count > 0 && depth >= t.max_key) c.bad("an inner byte at the longest key length");
        // Each inner byte adds itself to the prefix: 0xE4 and then 0xB8 pass 0xE4B8 down to depth
        // 3. Ascending order here is what keeps the list of each length sorted.
        for (int i = 0; i < bytes->inner_count; i++)
            node(prefix << 8 | static_cast<uint32_t>(bytes->inners[i]), depth + 1);
    }
};

Table read_table(Cursor &c)
{
    // Reads the header line, the shared maps and pages if there are any, and then the tree from
    // its root. It leaves the cursor just after the last node, where the caller goes on with
    // whatever follows the table.
    Table t;
    t.begin = c.pos;
    // The longest key length comes first and the shortest second: "4 1 3 0000" is a shared table
    // with keys of one to four bytes and default 0.
    t.max_key = static_cast<int>(c.integer());
    t.min_key = static_cast<int>(c.integer());
    t.flags = static_cast<unsigned>(c.integer());
    c.blank();
    t.def = static_cast<uint16_t>(c.hex(4));
    c.newline();
    // Must come before the walk: the upper bound of 4 is what keeps depths inside the arrays of
    // five and prefixes inside 32 bits.
    if (t.min_key < 1 || t.max_key < t.min_key || t.max_key > 4) c.bad("bad key lengths");
    if ((t.flags & ~3u) != 0 || (t.flags & 1) == 0) c.bad("bad table flags");
    TableReader r{c, t, {}, {}, {}, {}, {}, {}};
    if (t.flags & 2) {
        long nm = c.integer(), np = c.integer();
        c.newline();
        if (nm < 0 || np < 0) c.bad("bad shared counts");
        for (long i = 0; i < nm; i++) r.maps.push_back(read_runs(c, true, 0));
        for (long i = 0; i < np; i++) r.pages.push_back(read_runs(c, false, t.def));
        for (const Runs &m : r.maps) r.map_bytes.emplace_back(m);
    }
    // The root has no bytes before it, and the keys that end in it are one byte long.
    r.node(0, 1);
    t.end = c.pos;
    // Start values outside the possible lengths, so that the first length found replaces both.
    int lo = 5, hi = 0;
    size_t total = 0;
    for (int len = 1; len <= 4; len++) {
        if (r.count[len] == 0) continue;
        lo = std::min(lo, len);
        hi = std::max(hi, len);
        total += r.count[len];
    }
    if (total == 0) c.bad("a table without keys");
    // node() has only kept keys within the header's range; this demands that keys of both the
    // shortest and the longest length really occur.
    if (lo != t.min_key || hi != t.max_key) c.bad("the header's key lengths are not the keys'");
    t.keys.reserve(total);
    // Appending the lists by rising length gives the order of key_of, since the length is its most
    // significant part; Table::find would miss keys otherwise.
    for (int len = 1; len <= 4; len++)
        t.keys.insert(t.keys.end(), r.by_length[len].get(), r.by_length[len].get() + r.count[len]);
    return t;
}

// A character leads through table to a position, and the position to a row with one weight per
// level. For the kind "thai_smo" everything but kind stays empty or zero.
struct Collation {
    std::string kind;
    Table table;
    // last is the highest position, not a count: there are last + 1 rows.
    long plain = 0, last = 0, levels = 0, elements = 0, expansions = 0, largest = 0;
    std::vector<uint16_t> level_flags;
    // A weight whose top two bits are 01 refers to an entry here by its low 14 bits: 0x4001 means
    // exps[1].
    std::vector<std::vector<uint32_t>> exps;
    std::vector<std::vector<uint16_t>> rows; /* rows[position][level] */
};

// One object file as read by read_lco, its members in roughly the order of the sections. The text
// vectors are indexed by the order in which the file lists their texts.
struct Lco {
    std::vector<std::string> header;
    std::string codeset;
    Table ctype, cases;
    // Number and name of the classes a locale adds; number n has the mask 0x800 << n, so number 0
    // is OWN0.
    std::vector<std::pair<long, std::string>> classes;
    // Upper and lower case form as packed bytes, 0 for a missing one. Values of cases count from
    // 1: value 1 is pairs[0], and 0 means no pair.
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    double factor = 0;
    Collation coll;
    std::vector<Bytes> numeric; /* decimal point, thousands separator, +, - */
    std::vector<int> grouping;
    std::vector<Bytes> monetary; /* intl, local, decimal, thousands, +, - */
    std::vector<int> mon_grouping;
    std::vector<long> mon_numbers;
    std::string calendar;
    std::vector<Bytes> abday, day, abmon, mon, formats, eras, era_formats, alt_digits;
    std::vector<Bytes> messages;
};

/* Splits a text into the code set's characters; false when it holds a
** byte sequence that is not one, or a NUL character. */
bool decodes(const Table &ctype, const Bytes &text)
{
    // Takes the shortest beginning that is a key as the next character. That is unambiguous,
    // because no key of a table begins a longer one. An empty text passes.
    size_t i = 0;
    while (i < text.size()) {
        size_t n = 1;
        while (n <= 4 && i + n <= text.size() && ctype.find(text.substr(i, n)) == nullptr) n++;
        // NUL is tested separately, since the table may well hold it as a character.
        if (n > 4 || i + n > text.size() || text[i] == '\0') return false;
        i += n;
    }
    return true;
}

void read_collate(Cursor &c, Lco &l)
{
    Collation &k = l.coll;
    k.kind = c.line(127);
    // For this kind the section ends after its first line, so nothing more may be read here.
    if (k.kind == "thai_smo") return;
    if (k.kind != "as_specified") c.bad("an unknown collation kind");
    k.table = read_table(c);
    k.plain = c.integer();
    c.newline();
    k.last = c.integer();
    k.levels = c.integer();
    k.elements = c.integer();
    k.expansions = c.integer();
    k.largest = c.integer();
    c.newline();
    if (k.last < 0 || k.last > 0xFFFF) c.bad("bad last position");
    if (k.levels < 1 || k.levels > 8) c.bad("a level count outside 1 to 8");
    // 0x3FFF is the largest value the low 14 bits of a weight can hold; the two bits above them
    // are marks.
    if (k.elements < 0 || k.expansions < 0 || k.largest < 2 || k.largest > 0x3FFF) c.bad("bad collation counts");
    for (long i = 0; i < k.levels; i++) k.level_flags.push_back(static_cast<uint16_t>(c.hex(4)));
    c.newline();
    // Throws at the first element, so any count other than 0 is refused here and the loop never
    // goes round twice.
    for (long i = 0; i < k.elements; i++) c.bad("elements are not expected in the shipped locales");
    for (long i = 0; i < k.expansions; i++) {
        // One digit gives the number of characters, 1 to 15, followed directly by eight digits for
        // each: "20000007300000073" is {0x73, 0x73}.
        uint32_t n = c.hex(1);
        if (n < 1) c.bad("an empty expansion");
        std::vector<uint32_t> chars;
        for (uint32_t j = 0; j < n; j++) chars.push_back(c.hex(8));
        c.newline();
        k.exps.push_back(chars);
    }
    // Runs up to and including last, so a last position of 0 still gives one row.
    for (long p = 0; p <= k.last; p++) {
        std::vector<uint16_t> row;
        for (long lv = 0; lv < k.levels; lv++) {
            // The plain form puts all weights on one line with a blank before each, such as "
            // 8002"; otherwise each row is a line of its own with the digits run together. The
            // newline checks below follow the same split.
            if (k.plain == 1) c.blank();
            row.push_back(static_cast<uint16_t>(c.hex(4)));
        }
        if (k.plain != 1) c.newline();
        k.rows.push_back(row);
    }
    if (k.plain == 1) c.newline();
}

void read_time(Cursor &c, Lco &l)
{
    l.calendar = c.line(30);
    // The weekdays come without a count, always seven. The months are lists with their own counts,
    // which is why the tests check separately that there are twelve.
    for (int i = 0; i < 7; i++) l.abday.push_back(c.text());
    for (int i = 0; i < 7; i++) l.day.push_back(c.text());
    l.abmon = c.list();
    l.mon = c.list();
    for (int i = 0; i < 6; i++) l.formats.push_back(c.text());
    l.eras = c.list();
    for (int i = 0; i < 3; i++) l.era_formats.push_back(c.text());
    l.alt_digits = c.list();
}

Lco read_lco(const std::string &content)
{
    // Reads the sections in their fixed order to the last byte; the first departure throws, so an
    // Lco that is returned has been read completely.
    Lco l;
    Cursor c(content);
    if (c.line(127) != "FILE_TYPE=locale_object") c.bad("not a locale object");
    if (c.line(127) != "COMPILER_VERSION=11") c.bad("not format 11");
    std::string count = c.line(127);
    size_t eq = count.find('=');
    if (eq == std::string::npos) c.bad("no header line count");
    // The count includes the three lines already read: with 7, four more follow, and the code
    // set's name comes after them.
    int h = std::stoi(count.substr(eq + 1));
    if (h < 3) c.bad("a header line count below 3");
    l.header = {"FILE_TYPE=locale_object", "COMPILER_VERSION=11", count};
    for (int i = 4; i <= h; i++) l.header.push_back(c.line(127));
    l.codeset = c.line(19);

    c.section("LC_CTYPE");
    l.ctype = read_table(c);
    long n = c.integer();
    c.newline();
    for (long i = 0; i < n; i++) {
        long num = c.integer();
        c.blank();
        std::string name = c.line(127);
        if (name.empty() || name.find_first_of(" \t") != std::string::npos) c.bad("a class name that is not a word");
        l.classes.emplace_back(num, name);
    }
    l.cases = read_table(c);
    long pairs = c.integer();
    if (pairs < 0) c.bad("a negative pair count");
    // The newline is read before each pair and not after it, so after the loop the cursor still
    // stands on the last pair's line, or on the count's line if there are no pairs. The optional
    // expansion factor is at the end of that line.
    for (long i = 0; i < pairs; i++) {
        c.newline();
        uint32_t up = c.hex(8), lo = c.hex(8);
        l.pairs.emplace_back(up, lo);
    }
    std::string rest = c.line(127);
    char extra;
    // Without a number the factor is 4. The %c catches leftovers: "1.5" converts one item and
    // passes, "1.5x" converts two and is refused.
    if (rest.empty())
        l.factor = 4.0;
    else if (sscanf(rest.c_str(), "%lf%c", &l.factor, &extra) != 1)
        c.bad("the case expansion factor is not one number");

    c.section("LC_COLLATE");
    read_collate(c, l);

    c.section("LC_NUMERIC");
    // The grouping stands between the separators and the signs in the file, so the signs end up at
    // indices 2 and 3.
    l.numeric.push_back(c.text());
    l.numeric.push_back(c.text());
    l.grouping = c.grouping();
    l.numeric.push_back(c.text());
    l.numeric.push_back(c.text());

    c.section("LC_MONETARY");
    // Four texts, then the grouping, then the two signs, which get indices 4 and 5.
    for (int i = 0; i < 4; i++) l.monetary.push_back(c.text());
    l.mon_grouping = c.grouping();
    l.monetary.push_back(c.text());
    l.monetary.push_back(c.text());
    for (int i = 0; i < 8; i++) {
        l.mon_numbers.push_back(c.integer());
        c.newline();
    }

    c.section("LC_TIME");
    read_time(c, l);

    c.section("LC_MESSAGES");
    for (int i = 0; i < 4; i++) l.messages.push_back(c.text());
    if (!c.at_end()) c.bad("something follows the messages section");
    return l;
}

/* The rules that hold between the sections, whatever the locale. */
void check_consistency(const Lco &l)
{
    /* Every character has a case index and, where the locale has weights, a
    ** weight position. */
    auto same_keys = [](const Table &a, const Table &b) {
        // Both lists are in key order, so comparing them entry by entry compares the sets.
        if (a.keys.size() != b.keys.size()) return false;
        for (size_t i = 0; i < a.keys.size(); i++)
            if (a.keys[i].key != b.keys[i].key) return false;
        return true;
    };
    EXPECT_TRUE(same_keys(l.ctype, l.cases)) << "the case table's characters are not the code set's";
    if (l.coll.kind == "as_specified") {
        EXPECT_TRUE(same_keys(l.ctype, l.coll.table)) << "the collation table's characters are not the code set's";
    }

    // Collects the bits the locale's own classes may use. Numbers 0 to 4 give 0x800 to 0x8000, and
    // the assertions stop the check before a larger number is shifted out of the 16 bits.
    uint16_t own = 0;
    for (const auto &cl : l.classes) {
        ASSERT_GE(cl.first, 0);
        ASSERT_LE(cl.first, 4) << "a class whose mask does not fit 16 bits";
        own |= static_cast<uint16_t>(0x800u << cl.first);
    }
    size_t bad_class = 0, bad_case = 0;
    for (const auto &k : l.ctype.keys) {
        uint16_t m = k.value;
        // 0x7FF covers the eleven standard classes; any other bit must belong to a class the
        // object declares.
        bool ok = (m & ~(0x7FF | own)) == 0;
        if ((m & (UPPER | LOWER)) && !(m & ALPHA)) ok = false;
        if ((m & ALPHA) && (m & (DIGIT | PUNCT | CNTRL | SPACE))) ok = false;
        if ((m & PUNCT) && (m & (ALPHA | DIGIT))) ok = false;
        if ((m & GRAPH) && !(m & PRINT)) ok = false;
        if ((m & CNTRL) && (m & PRINT)) ok = false;
        if ((m & BLANK) && !(m & SPACE)) ok = false;
        // The bounds include the key length, 0x100000030 to 0x100000039, so a digit of two or more
        // bytes cannot carry the DIGIT class.
        if ((m & DIGIT) && !(k.key >= key_of("0") && k.key <= key_of("9"))) ok = false;
        // Counts every bad key but reports just the first five, so that a damaged table does not
        // flood the log; the check after the loop gives the total.
        if (!ok && bad_class++ < 5) ADD_FAILURE() << "inconsistent classes " << std::hex << m << " of key " << k.key;
    }
    EXPECT_EQ(bad_class, 0u);
    for (const auto &k : l.cases.keys) {
        // Equality is allowed because the index counts from 1: with 26 pairs, 26 is the last valid
        // value.
        if (k.value > l.pairs.size() && bad_case++ < 5) ADD_FAILURE() << "a case index beyond the pairs";
    }
    EXPECT_EQ(bad_case, 0u);
    for (const auto &p : l.pairs) {
        EXPECT_TRUE(p.first != 0 || p.second != 0) << "an empty case pair";
        // A member of 0 stands for a missing form and has no character to look up.
        for (uint32_t member : {p.first, p.second}) {
            if (member != 0) {
                EXPECT_NE(l.ctype.find(l.ctype.wide(member)), nullptr) << std::hex << member;
            }
        }
    }
    EXPECT_GE(l.factor, 1.0);
    EXPECT_LE(l.factor, 4.0);

    const Collation &k = l.coll;
    if (k.kind == "as_specified") {
        for (const auto &e : l.coll.table.keys) EXPECT_LE(e.value, k.last);
        size_t bad = 0;
        uint16_t seen_largest = 0;
        for (const auto &row : k.rows) {
            for (uint16_t w : row) {
                // A weight is never 0. Bits 01 at the top make it an expansion index; 1 is the
                // mark for a character ignored at that level; any other must have a low part from
                // 2 to the largest weight. The tie mark does not disturb this: 0x8002 has the low
                // part 2.
                bool ok = w != 0;
                if ((w & 0xC000) == 0x4000) {
                    ok = ok && (w & 0x3FFF) < k.expansions;
                } else if (w != 1) {
                    ok = ok && (w & 0x3FFF) >= 2 && (w & 0x3FFF) <= k.largest;
                    seen_largest = std::max<uint16_t>(seen_largest, w & 0x3FFF);
                }
                if (!ok && bad++ < 5) ADD_FAILURE() << "a weight outside the form: " << std::hex << w;
            }
        }
        EXPECT_EQ(bad, 0u);
        // Asks for equality, so a declared maximum that no weight reaches is an error as well.
        EXPECT_EQ(seen_largest, k.largest) << "the largest weight is not the largest one used";
        for (const auto &e : k.exps) {
            EXPECT_LE(e.size(), 7u) << "an expansion longer than the fast methods read";
            for (uint32_t ch : e) EXPECT_NE(l.ctype.find(l.ctype.wide(ch)), nullptr) << std::hex << ch;
        }
    }

    /* Every text is made of the code set's characters. */
    std::vector<const Bytes *> texts;
    for (const auto *group : {&l.numeric, &l.monetary, &l.abday, &l.day, &l.abmon, &l.mon, &l.formats, &l.eras,
                              &l.era_formats, &l.alt_digits, &l.messages})
        for (const Bytes &b : *group) texts.push_back(&b);
    for (const Bytes *t : texts) EXPECT_TRUE(decodes(l.ctype, *t)) << "a text not in the code set: " << *t;
    for (int g : l.grouping) EXPECT_GT(g, 0);
}

/* The library's own table reader agrees with the reader above. */
int read_u16(FILE *s, void *slot, int32_t)
{
    // Reads the same four digits per value that read_runs takes for a page entry. Copying with
    // memcpy asks nothing of the slot's alignment.
    uint16_t v = static_cast<uint16_t>(gl_read_hex(s, 4));
    memcpy(slot, &v, 2);
    return 0;
}

void check_with_library(const std::string &content, const Table &t)
{
    // The stream holds exactly the text this file's reader took as the table, so the test for an
    // empty rest below shows that both readers stop at the same byte.
    gltest::TextStream in(content.substr(t.begin, t.end - t.begin));
    uint16_t zero = 0;
    MbTable *m = mbt_create(2, 0, &zero);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(mbt_read(in.get(), m, 4, read_u16), 0) << "read error " << mbt_read_error(m);
    EXPECT_EQ(mbt_max_key(m), t.max_key);
    EXPECT_EQ(mbt_min_key(m), t.min_key);
    size_t differ = 0;
    for (const auto &k : t.keys) {
        MbKey key{};
        key.len = static_cast<uint32_t>(k.key >> 32);
        // Unpacks the highest byte first: for 0x20000C3A9 the shifts are 8 and then 0, giving C3
        // and A9.
        for (uint32_t i = 0; i < key.len; i++) key.bytes[i] = static_cast<uint8_t>(k.key >> (8 * (key.len - 1 - i)));
        const void *v = mbt_find(m, &key);
        uint16_t got = 0;
        if (v != nullptr) memcpy(&got, v, 2);
        if ((v == nullptr || got != k.value) && differ++ < 5) ADD_FAILURE() << "key " << std::hex << k.key;
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(in.rest(), "") << "the library's reader stopped early";
    mbt_free(m);
}

std::string read_object(const std::string &file)
{
    std::string path = LC_DIR + file;
    // A missing file becomes a BadForm, so a test that already catches form errors reports it in
    // the same way.
    if (!trvtest::file_exists(path)) throw BadForm(path + " is missing");
    return trvtest::read_file(path);
}

Lco load(const std::string &file)
{
    // Lets BadForm through. The tests that call it do not catch it, and GoogleTest then reports
    // the exception as that test's failure.
    return read_lco(read_object(file));
}

/* ---- tests ---- */

TEST(LocaleFiles, EveryShippedLocaleIsInstalledUnderItsLibraryName)
{
    gltest::HookGuard hooks;
    for (const Shipped &s : SHIPPED) {
        int32_t cell = 0;
        char name[GL_LC_FNAME_SIZE + 8] = {};
        ASSERT_EQ(gl_lc_spec2lc_fname(&cell, s.spec, name, REGISTRY.c_str(), nullptr), 0) << s.spec;
        std::string expect = s.file;
        // The library builds names with a backslash, "en_us\0333.lco", while the list uses the
        // slash that also works as a path under LC_DIR.
        std::replace(expect.begin(), expect.end(), '/', '\\');
        EXPECT_EQ(std::string(name), expect) << s.spec;
        EXPECT_EQ(gl_lc_spec2cs_num(&cell, s.spec, REGISTRY.c_str()), s.cs) << s.spec;
        EXPECT_TRUE(trvtest::file_exists(LC_DIR + s.file)) << s.file;
    }
    /* The client's default locale, in both of its spellings, and the default
    ** object, which is a copy of it. */
    for (const char *spec : {"en_US.1252", "en_US.CP1252"}) {
        int32_t cell = 0;
        char name[GL_LC_FNAME_SIZE + 8] = {};
        ASSERT_EQ(gl_lc_spec2lc_fname(&cell, spec, name, REGISTRY.c_str(), nullptr), 0) << spec;
        EXPECT_STREQ(name, "en_us\\04e4.lco") << spec;
    }
    ASSERT_TRUE(trvtest::file_exists(LC_DIR + "default.lco"));
    EXPECT_EQ(trvtest::read_file(LC_DIR + "default.lco"), trvtest::read_file(LC_DIR + "en_us/04e4.lco"));
}

// Runs once for each entry of SHIPPED, so an entry added there is checked without a new test.
class EveryObject : public ::testing::TestWithParam<Shipped> {};

TEST_P(EveryObject, FollowsTheFormTheLibraryReads)
{
    gltest::HookGuard hooks;
    const Shipped &s = GetParam();
    std::string content;
    Lco l;
    // Reading is the one step that throws BadForm here; FAIL leaves the test, so nothing below
    // sees a half-filled object. Both variables are declared outside because the later checks need
    // the text as well as the values.
    try {
        content = read_object(s.file);
        l = read_lco(content);
    } catch (const BadForm &e) {
        FAIL() << s.file << ": " << e.what();
    }
    /* Our header lines, and the code-set name that resolves to the file's
    ** code set. */
    ASSERT_EQ(l.header.size(), 7u);
    EXPECT_EQ(l.header[2], "HEADER_LINES=7");
    EXPECT_EQ(l.header[4], std::string("SPECIFICATION=") + s.spec);
    // rfind with position 0 tests only the start of the line, so any value after "LOCALE=" passes.
    EXPECT_EQ(l.header[3].rfind("LOCALE=", 0), 0u);
    int32_t cell = 0;
    EXPECT_EQ(gl_cs_name2cs_num(&cell, l.codeset.c_str(), REGISTRY.c_str()), s.cs) << l.codeset;

    EXPECT_EQ(l.ctype.max_key, s.max_key);
    EXPECT_EQ(l.ctype.min_key, 1);
    /* Multibyte tables are written shared, single-byte ones as trees. */
    EXPECT_EQ((l.ctype.flags & 2) != 0, s.max_key > 1);
    check_consistency(l);
    check_with_library(content, l.ctype);
    check_with_library(content, l.cases);

    switch (s.kind) {
    case Kind::thai:
        EXPECT_EQ(l.coll.kind, "thai_smo");
        break;
    case Kind::codeset:
        /* Code-set order: the simple form, one position whose one weight
        ** leaves ties to the characters' codes. */
        EXPECT_EQ(l.coll.kind, "as_specified");
        EXPECT_EQ(l.coll.plain, 1);
        EXPECT_EQ(l.coll.levels, 1);
        ASSERT_EQ(l.coll.rows.size(), 1u);
        // The smallest ordinary weight, 2, with the top bit set.
        EXPECT_EQ(l.coll.rows[0][0], 0x8002);
        check_with_library(content, l.coll.table);
        break;
    case Kind::table:
        EXPECT_EQ(l.coll.kind, "as_specified");
        EXPECT_EQ(l.coll.plain, 0);
        EXPECT_EQ(l.coll.levels, 4);
        EXPECT_EQ(l.coll.level_flags, (std::vector<uint16_t>{1, 1, 1, 1}));
        for (const auto &row : l.coll.rows) EXPECT_EQ(row[3], 0x8002) << "the last level breaks ties by code";
        check_with_library(content, l.coll.table);
        break;
    }

    EXPECT_EQ(l.calendar, "gregorian");
    // Checked here because the months are counted lists, for which read_time accepts any length.
    EXPECT_EQ(l.abmon.size(), 12u);
    EXPECT_EQ(l.mon.size(), 12u);
    for (const Bytes &b : l.day) EXPECT_FALSE(b.empty());
    EXPECT_EQ(l.numeric[0], ".");
    EXPECT_EQ(l.numeric[2], "+");
    EXPECT_EQ(l.numeric[3], "-");
    for (const Bytes &b : l.messages) EXPECT_FALSE(b.empty());
}

INSTANTIATE_TEST_SUITE_P(Shipped, EveryObject, ::testing::ValuesIn(SHIPPED),
                         [](const ::testing::TestParamInfo<Shipped> &i) {
                             // GoogleTest allows only letters, digits and underscores in parameter
                             // names, so "en_us.8859-1" becomes "en_us_8859_1". Two specifications
                             // must not become equal this way, as the names have to be unique.
                             std::string n = i.param.spec;
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

uint16_t cls(const Lco &l, const Bytes &ch)
{
    // A character missing from the table records a failure and gives 0, so a test that expects 0
    // still tells a missing character from one without classes.
    const uint16_t *v = l.ctype.find(ch);
    EXPECT_NE(v, nullptr) << "not a character: " << ch;
    return v == nullptr ? 0 : *v;
}

std::pair<uint32_t, uint32_t> pair_of(const Lco &l, const Bytes &ch)
{
    const uint16_t *v = l.cases.find(ch);
    // Gives {0, 0} for an unknown character, one without a pair and an index past the pairs alike.
    // The - 1 below turns the index counted from 1 into a vector index.
    if (v == nullptr || *v == 0 || *v > l.pairs.size()) return {0, 0};
    return l.pairs[*v - 1];
}

const std::vector<uint16_t> &weights(const Lco &l, const Bytes &ch)
{
    // Returns a reference into l's rows, so l must outlive it. An unknown character throws
    // BadForm, and at() throws for a position beyond the rows.
    const uint16_t *pos = l.coll.table.find(ch);
    if (pos == nullptr) throw BadForm("no weight position");
    return l.coll.rows.at(*pos);
}

/* The values every en_us object shares, whatever its code set. */
void check_en_us(const Lco &l, const Bytes &e_acute, const Bytes &E_acute, const Bytes &sharp_s)
{
    // These compare the whole mask, so an extra class fails just as a missing one does.
    EXPECT_EQ(cls(l, "A"), UPPER | ALPHA | XDIGIT | GRAPH | PRINT);
    EXPECT_EQ(cls(l, "z"), LOWER | ALPHA | GRAPH | PRINT);
    EXPECT_EQ(cls(l, "7"), DIGIT | XDIGIT | GRAPH | PRINT);
    EXPECT_EQ(cls(l, " "), SPACE | BLANK | PRINT);
    EXPECT_EQ(cls(l, "\t"), SPACE | BLANK | CNTRL);
    EXPECT_EQ(cls(l, "$"), PUNCT | GRAPH | PRINT);
    EXPECT_EQ(cls(l, e_acute), LOWER | ALPHA | GRAPH | PRINT);
    EXPECT_EQ(pair_of(l, "A"), std::make_pair(0x41u, 0x61u));
    EXPECT_EQ(pair_of(l, "a"), std::make_pair(0x41u, 0x61u));
    // Packs bytes as the file's case pairs do, without the length key_of adds: C3 A9 becomes
    // 0xC3A9. This lets the one check serve single-byte and multibyte objects.
    auto packed = [](const Bytes &b) {
        uint32_t w = 0;
        for (unsigned char c : b) w = w << 8 | c;
        return w;
    };
    EXPECT_EQ(pair_of(l, e_acute), std::make_pair(packed(E_acute), packed(e_acute)));
    EXPECT_EQ(pair_of(l, "1"), std::make_pair(0u, 0u));
    // In a single-byte code set a case image is as long as the original. In UTF-8 a two-byte
    // letter can have a three-byte partner, as U+023A has U+2C65, hence 1.5.
    EXPECT_EQ(l.factor, 1.0 * (l.ctype.max_key == 1 ? 1 : 1.5));

    EXPECT_EQ(l.numeric[1], ",");
    EXPECT_EQ(l.grouping, std::vector<int>{3});
    EXPECT_EQ(l.monetary[0], "USD ");
    EXPECT_EQ(l.monetary[1], "$");
    EXPECT_EQ(l.monetary[2], ".");
    EXPECT_EQ(l.monetary[4], "");
    EXPECT_EQ(l.monetary[5], "-");
    EXPECT_EQ(l.mon_numbers, (std::vector<long>{2, 2, 1, 0, 1, 0, 1, 1}));
    EXPECT_EQ(l.abday[0], "Sun");
    EXPECT_EQ(l.day[6], "Saturday");
    EXPECT_EQ(l.abmon[0], "Jan");
    EXPECT_EQ(l.mon[0], "January");
    EXPECT_EQ(l.mon[11], "December");
    EXPECT_EQ(l.formats[1], "%m/%d/%Y");
    EXPECT_EQ(l.formats[2], "%I:%M:%S %p");
    EXPECT_EQ(l.formats[3], "AM");
    EXPECT_EQ(l.formats[4], "PM");
    EXPECT_TRUE(l.eras.empty());
    EXPECT_TRUE(l.alt_digits.empty());
    EXPECT_EQ(l.messages, (std::vector<Bytes>{"^[yY]", "^[nN]", "yes", "no"}));

    /* Collation: letters by their primary weights whatever their case, case
    ** and accents at the later levels, a sharp s as "ss" at the first two
    ** levels, control characters ignored at the first three. */
    const auto &a = weights(l, "a"), &A = weights(l, "A"), &B = weights(l, "B"), &c = weights(l, "c");
    EXPECT_LT(a[0], B[0]);
    EXPECT_LT(B[0], c[0]);
    EXPECT_EQ(a[0], A[0]);
    EXPECT_EQ(a[1], A[1]);
    // Lower case comes first, and the third level is where case begins to count.
    EXPECT_LT(a[2], A[2]);
    const auto &e = weights(l, "e"), &ea = weights(l, e_acute);
    EXPECT_EQ(e[0], ea[0]);
    EXPECT_LT(e[1], ea[1]);
    EXPECT_LT(weights(l, "9")[0], a[0]) << "digits sort before letters";
    const auto &ss = weights(l, sharp_s);
    // An assertion, since the low bits are an index into the expansions only when this mark is
    // present.
    ASSERT_EQ(ss[0] & 0xC000, 0x4000) << "a sharp s expands";
    EXPECT_EQ(l.coll.exps.at(ss[0] & 0x3FFF), (std::vector<uint32_t>{0x73, 0x73}));
    EXPECT_GT(ss[1], weights(l, "s")[1]) << "ICU puts a sharp s after ss at the second level";
    // 1 is the weight of an ignored character, so two control characters differ only by their
    // codes at the last level.
    EXPECT_EQ(weights(l, "\x01"), (std::vector<uint16_t>{1, 1, 1, 0x8002}));
}

TEST(LocaleFiles, EnglishInLatin1)
{
    Lco l = load("en_us/0333.lco");
    check_en_us(l, "\xE9", "\xC9", "\xDF");
    EXPECT_EQ(l.codeset, "8859-1");
    EXPECT_TRUE(l.classes.empty());
    // The same byte is the ellipsis in Windows-1252, where the next test expects an expansion for
    // it.
    EXPECT_EQ(cls(l, "\x85"), CNTRL);
    EXPECT_EQ(cls(l, "\xA0"), PRINT) << "a no-break space is printable, not a space";
    /* y with diaeresis has no upper case form in this code set. */
    EXPECT_EQ(pair_of(l, "\xFF"), std::make_pair(0u, 0u));
}

TEST(LocaleFiles, EnglishInWindows1252)
{
    Lco l = load("en_us/04e4.lco");
    check_en_us(l, "\xE9", "\xC9", "\xDF");
    EXPECT_EQ(l.codeset, "cp1252");
    EXPECT_EQ(cls(l, "\x80"), PUNCT | GRAPH | PRINT) << "the euro sign";
    // Windows-1252 has the capital Y with diaeresis at 0x9F, so here the letter does get a pair.
    EXPECT_EQ(pair_of(l, "\xFF"), std::make_pair(0x9Fu, 0xFFu));
    EXPECT_EQ(pair_of(l, "\x9C"), std::make_pair(0x8Cu, 0x9Cu));
    /* The ellipsis sorts as three full stops. */
    const auto &dots = weights(l, "\x85");
    ASSERT_EQ(dots[0] & 0xC000, 0x4000);
    EXPECT_EQ(l.coll.exps.at(dots[0] & 0x3FFF), (std::vector<uint32_t>{0x2E, 0x2E, 0x2E}));
    // Equal weights mean that the second level refers to the same expansion as the first.
    EXPECT_EQ(dots[1], dots[0]) << "and also at the second level";
    EXPECT_GT(dots[2], weights(l, ".")[2]) << "but not at the third";
}

TEST(LocaleFiles, EnglishInUtf8)
{
    Lco l = load("en_us/e01c.lco");
    check_en_us(l, "\xC3\xA9", "\xC3\x89", "\xC3\x9F");
    EXPECT_EQ(l.codeset, "utf8");
    /* Wide characters of East Asian scripts are in the locale's own class
    ** "full_width"; Latin letters are not. */
    ASSERT_EQ(l.classes.size(), 1u);
    EXPECT_EQ(l.classes[0], std::make_pair(0L, std::string("full_width")));
    EXPECT_EQ(cls(l, "\xE4\xB8\xAD"), ALPHA | GRAPH | PRINT | OWN0);
    EXPECT_EQ(cls(l, "\xF0\x9F\x98\x80"), PUNCT | GRAPH | PRINT | OWN0);
    EXPECT_EQ(cls(l, "\xC3\xA9") & OWN0, 0);
    EXPECT_EQ(cls(l, "\xE3\x80\x80"), SPACE | BLANK | PRINT | OWN0) << "the ideographic space";
    /* Characters beyond the repertoire share position 0, after every ranked
    ** character, in code order. */
    EXPECT_EQ(*l.coll.table.find("\xE4\xB8\xAD"), 0);
    const auto &tail = weights(l, "\xE4\xB8\xAD");
    // The top bit leaves ties between characters with this weight to their codes, which orders all
    // those that share the position. It has to be masked off before the comparison below, or it
    // alone would make the weight larger.
    EXPECT_EQ(tail[0] & 0x8000, 0x8000);
    EXPECT_GT(tail[0] & 0x3FFF, weights(l, "z")[0]);
    EXPECT_NE(*l.coll.table.find("a"), 0);
    /* The repertoire's code sets give Latin, Greek and Cyrillic letters
    ** their own weights: r with caron is an r with an accent. */
    EXPECT_NE(*l.coll.table.find("\xE2\x82\xAC"), 0) << "the euro sign";
    EXPECT_NE(*l.coll.table.find("\xCE\xB1"), 0) << "alpha";
    EXPECT_NE(*l.coll.table.find("\xD0\x96"), 0) << "zhe";
    const auto &r = weights(l, "r"), &r_caron = weights(l, "\xC5\x99");
    EXPECT_EQ(r_caron[0], r[0]);
    EXPECT_GT(r_caron[1], r[1]);
    EXPECT_LT(r_caron[0], weights(l, "s")[0]);
    // These bytes would encode U+D800, the first surrogate; the ones on the next line encode
    // U+10FFFF, the last code point.
    EXPECT_EQ(l.ctype.find("\xED\xA0\x80"), nullptr) << "surrogates are not characters";
    EXPECT_NE(l.ctype.find("\xF4\x8F\xBF\xBF"), nullptr);
}

/* English of India: numbers and money group three digits, then two. */
TEST(LocaleFiles, EnglishOfIndia)
{
    Lco l = load("en_in/e01c.lco");
    EXPECT_EQ(l.codeset, "utf8");
    EXPECT_EQ(l.numeric, (std::vector<Bytes>{".", ",", "+", "-"}));
    // The last size repeats, so 12345678 is written 1,23,45,678.
    EXPECT_EQ(l.grouping, (std::vector<int>{3, 2}));
    EXPECT_EQ(l.mon_grouping, (std::vector<int>{3, 2}));
    EXPECT_EQ(l.monetary[0], "INR ");
    EXPECT_EQ(l.monetary[1], "\xE2\x82\xB9") << "the rupee sign";
    EXPECT_EQ(l.messages, (std::vector<Bytes>{"^[yY]", "^[nN]", "yes", "no"}));
}

/* The Japanese values in either code set: bytes of each text given per
** code set. */
struct JaBytes {
    // Filled by position in the two tests, so the order of the members matters. kanji3 is empty
    // for a code set without three-byte characters, and check_ja_jp also takes the expected
    // expansion factor from that.
    Bytes heisei, reiwa, year, yen, january, hiragana_a, fw_A, fw_a, ideo_space, am, kanji3;
};

void check_ja_jp(const Lco &l, const JaBytes &b)
{
    ASSERT_EQ(l.classes.size(), 1u);
    EXPECT_EQ(l.classes[0].second, "full_width");
    EXPECT_EQ(cls(l, "A"), UPPER | ALPHA | XDIGIT | GRAPH | PRINT);
    EXPECT_EQ(cls(l, b.hiragana_a), ALPHA | GRAPH | PRINT | OWN0);
    EXPECT_EQ(cls(l, b.fw_A), UPPER | ALPHA | GRAPH | PRINT | OWN0);
    EXPECT_EQ(cls(l, b.ideo_space), SPACE | BLANK | PRINT | OWN0);
    if (!b.kanji3.empty()) {
        EXPECT_EQ(cls(l, b.kanji3), ALPHA | GRAPH | PRINT | OWN0);
    }
    auto packed = [](const Bytes &x) {
        uint32_t w = 0;
        for (unsigned char c : x) w = w << 8 | c;
        return w;
    };
    EXPECT_EQ(pair_of(l, b.fw_a), std::make_pair(packed(b.fw_A), packed(b.fw_a)));
    /* EUC-JP's three-byte set (JIS X 0212) holds letters whose case partner
    ** is a two-byte character, so a case image can grow by half there. */
    EXPECT_EQ(l.factor, b.kanji3.empty() ? 1.0 : 1.5);

    EXPECT_EQ(l.monetary[0], "JPY ");
    EXPECT_EQ(l.monetary[1], b.yen);
    EXPECT_EQ(l.mon_numbers[0], 0) << "the yen has no fraction digits";
    EXPECT_EQ(l.mon[0], "1" + b.january);
    EXPECT_EQ(l.formats[1], "%Y/%m/%d");
    EXPECT_EQ(l.formats[3], b.am);

    /* Eras: the five since 1868, each ending the day before the next starts,
    ** the last open towards the future. */
    ASSERT_EQ(l.eras.size(), 5u);
    EXPECT_EQ(l.eras[3], "+:1:1989/01/08:2019/04/30:" + b.heisei + ":H:%EC%Ey" + b.year);
    EXPECT_EQ(l.eras[4], "+:1:2019/05/01:+*:" + b.reiwa + ":R:%EC%Ey" + b.year);
    for (const Bytes &e : l.eras) {
        // Six colons separate seven fields. Counting bytes is enough, as the second bytes of Shift
        // JIS and EUC-JP characters are never 0x3A.
        EXPECT_EQ(std::count(e.begin(), e.end(), ':'), 6) << e;
        EXPECT_NE(e.find(":%EC%Ey"), std::string::npos) << e;
    }
    EXPECT_EQ(l.era_formats[0].rfind("%EC%Ey", 0), 0u);
    /* Alternative digits: the numbers 0 to 99 in kanji. */
    EXPECT_EQ(l.alt_digits.size(), 100u);
}

TEST(LocaleFiles, JapaneseInShiftJis)
{
    Lco l = load("ja_jp/03a4.lco");
    EXPECT_EQ(l.codeset, "sjis-s");
    check_ja_jp(l, JaBytes{"\x95\xBD\x90\xAC", "\x97\xDF\x98\x61", "\x94\x4E", "\x81\x8F", "\x8C\x8E", "\x82\xA0",
                           "\x82\x60", "\x82\x81", "\x81\x40", "\x8C\xDF\x91\x4F", ""});
    /* Half-width katakana take one byte and one column. */
    EXPECT_EQ(cls(l, "\xB1"), ALPHA | GRAPH | PRINT);
    EXPECT_EQ(l.ctype.find("\x81"), nullptr) << "a lead byte alone is not a character";
}

TEST(LocaleFiles, JapaneseInEucJp)
{
    Lco l = load("ja_jp/e007.lco");
    EXPECT_EQ(l.codeset, "ujis");
    check_ja_jp(l, JaBytes{"\xCA\xBF\xC0\xAE", "\xCE\xE1\xCF\xC2", "\xC7\xAF", "\xA1\xEF", "\xB7\xEE", "\xA4\xA2", "\xA3\xC1",
                           "\xA3\xE1", "\xA1\xA1", "\xB8\xE1\xC1\xB0", "\x8F\xB0\xA9"});
    // EUC-JP writes these with the prefix byte 8E, so they take two bytes, yet they are not in the
    // class full_width.
    EXPECT_EQ(cls(l, "\x8E\xB1"), ALPHA | GRAPH | PRINT) << "half-width katakana";
}

TEST(LocaleFiles, ThaiInTis620)
{
    Lco l = load("th_th/e01d.lco");
    EXPECT_EQ(l.codeset, "thai620");
    EXPECT_EQ(l.coll.kind, "thai_smo");
    EXPECT_TRUE(l.classes.empty());
    EXPECT_EQ(cls(l, "\xA1"), ALPHA | GRAPH | PRINT) << "ko kai";
    EXPECT_EQ(cls(l, "\xF0"), ALPHA | GRAPH | PRINT) << "a Thai digit is alphanumeric but not a digit";
    // The byte is still a key of the table, with no class bits: cls would record a failure if it
    // were missing.
    EXPECT_EQ(cls(l, "\xFC"), 0) << "not a character of TIS-620";
    EXPECT_EQ(l.monetary[1], "\xDF");
    EXPECT_EQ(l.mon[0], "\xC1\xA1\xC3\xD2\xA4\xC1");
    EXPECT_EQ(l.formats[1], "%d/%m/%Y");
    EXPECT_TRUE(l.eras.empty());
    // Checked first because the last digit is read by its index below.
    ASSERT_EQ(l.alt_digits.size(), 10u);
    EXPECT_EQ(l.alt_digits[0], "\xF0");
    EXPECT_EQ(l.alt_digits[9], "\xF9");
}

/* ---- the generator itself ---- */

const std::string GENERATOR = std::string(TRV_PRODUCT_DIR) + "/../tools/gen_locales";
const std::string EN_US_DATA = std::string(TRV_SOURCE_DIR) + "/data/locales/en_US.txt";

// out is only a path; the files under it last no longer than the TempDir given to generate().
struct GenRun {
    trvtest::ChildResult result;
    std::string out;
};

/* Runs the generator on a list of its own in a temporary directory. */
GenRun generate(const trvtest::TempDir &dir, const std::string &list, const std::string &en_us)
{
    // The generator gets the directory, not the files, so both inputs must lie there under these
    // names. Output and stamp go into the same directory and disappear with it.
    trvtest::write_file(dir.file("locales.txt"), list);
    trvtest::write_file(dir.file("en_US.txt"), en_us);
    GenRun r;
    r.out = dir.file("lc11");
    r.result = trvtest::run_program({GENERATOR, dir.path(), REGISTRY, r.out, dir.file("stamp")});
    return r;
}

TEST(LocaleGenerator, WritesTheSameObjectAgain)
{
    trvtest::TempDir dir;
    // The default line names the Latin-1 locale here, so default.lco must equal 0333.lco, whereas
    // the installed default is the Windows-1252 object.
    GenRun r = generate(dir, "en_us.8859-1 en_US ISO-8859-1 table\ndefault en_us.8859-1\n",
                        trvtest::read_file(EN_US_DATA));
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(trvtest::read_file(r.out + "/en_us/0333.lco"), trvtest::read_file(LC_DIR + "en_us/0333.lco"));
    EXPECT_EQ(trvtest::read_file(r.out + "/default.lco"), trvtest::read_file(LC_DIR + "en_us/0333.lco"));
    EXPECT_TRUE(trvtest::file_exists(dir.file("stamp")));
}

TEST(LocaleGenerator, RefusesDataItCannotWriteAndLeavesNoObject)
{
    const std::string list = "en_us.8859-1 en_US ISO-8859-1 table\ndefault en_us.8859-1\n";
    const std::string data = trvtest::read_file(EN_US_DATA);
    // Each case spoils one thing in otherwise good input and names a part of the message it must
    // cause, so that a refusal for some other reason does not pass.
    struct Case {
        std::string list, data, message;
    } cases[] = {
        {list, data + "yesword \"y\"\n", "unknown key yesword"},
        {list, data + "currency_symbol \"\\u20AC\"\n", "currency_symbol"},
        {list, "yesexpr \"^[yY]\"\n", "must give noexpr"},
        {"en_us.8859-1 en_US no-such-converter table\ndefault en_us.8859-1\n", data, "no converter"},
        {"en_us.nosuchset en_US ISO-8859-1 table\ndefault en_us.nosuchset\n", data, "no file name"},
        {list + "default en_us.8859-1\n", data, "one default"},
        {"en_us.8859-1 en_US ISO-8859-1 table\ndefault en_us.utf8\n", data, "not in the list"},
    };
    for (const Case &c : cases) {
        // A new directory for each case, so that files written by an earlier one cannot affect the
        // checks for missing files.
        trvtest::TempDir dir;
        GenRun r = generate(dir, c.list, c.data);
        EXPECT_NE(r.result.status, 0) << c.message;
        EXPECT_NE(r.result.err.find(c.message), std::string::npos) << r.result.err;
        EXPECT_FALSE(trvtest::file_exists(r.out + "/en_us/0333.lco.tmp")) << c.message;
        EXPECT_FALSE(trvtest::file_exists(dir.file("stamp"))) << c.message;
        // In that case the locale itself is valid and only the default line is wrong, so its
        // object is not required to be absent; the missing stamp still shows that the run failed.
        if (c.message != "not in the list") {
            EXPECT_FALSE(trvtest::file_exists(r.out + "/en_us/0333.lco")) << c.message;
        }
    }
}

} // namespace
