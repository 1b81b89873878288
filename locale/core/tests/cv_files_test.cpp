/*
** Checks of the code-set conversion objects that the build installs in the
** product's roz/cv9: every ordered pair of the shipped code sets has its
** file under the name made from the two code-set numbers; each file parses,
** by a small reader of its own here, into a sound header and table whose
** keys are exactly the source code set's well-formed sequences; and the
** conversions agree with the host's iconv (every byte of the single-byte
** code sets, a sample of Shift-JIS and of Unicode). The library's own table
** reader must accept every file too.
*/
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_mbtable.h"
#include "locale/core/gl_read.h"
#include "locale/core/gl_registry.h"
#include "locale/core/gl_spec.h"
#include "testsupport/trv_test.h"

namespace {

/* ---- the shipped code sets ---- */

struct Shipped {
    const char *name; /* registry name */
    const char *host; /* the host iconv's name for it */
    int min_width, max_width;
    std::string subst; /* what a character without a target becomes */
};

const Shipped CODE_SETS[] = {
    {"8859-1", "ISO-8859-1", 1, 1, "?"},
    {"cp1252", "CP1252", 1, 1, "?"},
    {"utf8", "UTF-8", 1, 4, "\xEF\xBF\xBD"},
    {"sjis", "CP932", 1, 2, "?"},
    {"thai620", "TIS-620", 1, 1, "?"},
    {"ujis", "EUC-JP", 1, 3, "?"},
};
constexpr int N_SETS = static_cast<int>(std::size(CODE_SETS));
constexpr int UTF8 = 2, SJIS = 3, EUCJP = 5;

std::string cv_dir()
{
    return std::string(TRV_PRODUCT_DIR) + "/roz/cv9";
}

uint16_t cs_number(const Shipped &cs)
{
    int32_t cell = 0;
    std::string registry = std::string(TRV_PRODUCT_DIR) + "/roz/cm3/registry";
    return gl_cs_name2cs_num(&cell, cs.name, registry.c_str());
}

std::string cv_name(int src, int tgt)
{
    char name[GL_CV_FNAME_SIZE(0)];
    gl_cs_nums2cv_fname(nullptr, cs_number(CODE_SETS[src]), cs_number(CODE_SETS[tgt]), name, nullptr);
    return name;
}

/* ---- an independent reader of the object text ---- */

struct Entry {
    uint8_t ctl = 0;
    std::string out; /* the output bytes the control byte counts */
};

struct Node {
    int map = -1;  /* index into maps */
    int page = -1; /* index into pages */
    std::vector<int> child; /* node index of each inner byte's child (256, or none) */
};

struct CvObject {
    int src_stateful = -1, tgt_stateful = -1;
    std::array<std::string, 4> shift;
    int tgt_min = 0, tgt_max = 0, reserved_a = -1, reserved_b = -1, src_min = 0, src_max = 0;
    int no_byte_map = -1;
    double expansion = 0;
    int max_key = 0, min_key = 0, flags = 0;
    Entry def;
    std::vector<std::array<uint8_t, 256>> maps;
    std::vector<std::array<Entry, 256>> pages;
    std::vector<Node> nodes; /* nodes[0] is the root */
};

class Parser {
  public:
    explicit Parser(const std::string &text) : s_(text) {}

    /* Parses the whole object; "" on success, else what is wrong and where. */
    std::string parse(CvObject *o)
    {
        o_ = o;
        if (!line_is("FILE_TYPE=codeset_conversion_object") || !line_is("COMPILER_VERSION=9"))
            return fail("first two header lines");
        std::string third = line();
        size_t eq = third.find('=');
        if (eq == std::string::npos || third.size() + 1 > 127) return fail("third header line");
        char *end = nullptr;
        long n = strtol(third.c_str() + eq + 1, &end, 10);
        if (*end != '\0' || n < 3) return fail("header line count");
        for (long i = 3; i < n; i++)
            if (line().size() + 1 > 127) return fail("header line");
        if (!dec(&o->src_stateful) || !dec(&o->tgt_stateful) || !eol()) return fail("stateful line");
        for (auto &seq : o->shift) {
            uint32_t len;
            if (!hex(1, &len) || len > 4) return fail("shift length");
            for (uint32_t i = 0; i < len; i++) {
                uint32_t b;
                if (!hex(2, &b)) return fail("shift byte");
                seq.push_back(static_cast<char>(b));
            }
        }
        if (!eol()) return fail("shift line");
        int *widths[] = {&o->tgt_min, &o->tgt_max, &o->reserved_a, &o->reserved_b, &o->src_min, &o->src_max};
        for (int *w : widths)
            if (!dec(w)) return fail("width line");
        if (!eol() || !dec(&o->no_byte_map) || !eol()) return fail("width or byte-map line");
        if (o->tgt_max < 1 || o->tgt_max > 4) return fail("target width");
        std::string real = line();
        if (real.empty() || real.size() > 80 || real.find_first_not_of("0123456789.eE+-") != std::string::npos)
            return fail("expansion");
        o->expansion = strtod(real.c_str(), nullptr);

        if (!dec(&o->max_key) || !dec(&o->min_key) || !dec(&o->flags) || !take(' ') || !entry(&o->def) ||
            !eol())
            return fail("table header");
        if (o->max_key < 1 || o->max_key > 4 || o->min_key < 1 || o->min_key > o->max_key)
            return fail("key lengths");
        if ((o->flags & ~3) != 0) return fail("table flags");
        if ((o->flags & MBT_SHARED) != 0) {
            int nmaps, npages;
            if (!dec(&nmaps) || !dec(&npages) || !eol() || nmaps < 1 || npages < 0) return fail("shared counts");
            for (int i = 0; i < nmaps; i++)
                if (!map_runs(&o->maps.emplace_back())) return fail("shared map");
            for (int i = 0; i < npages; i++)
                if (!page_runs(&new_page())) return fail("shared page");
        }
        o->nodes.emplace_back();
        if (!node(0, 1)) return fail("node");
        if (pos_ != s_.size()) return fail("text after the table");
        return "";
    }

  private:
    const std::string s_;
    size_t pos_ = 0;
    CvObject *o_ = nullptr;
    std::string why_;

    std::string fail(const std::string &what)
    {
        size_t line_no = 1 + static_cast<size_t>(std::count(s_.begin(), s_.begin() + static_cast<long>(pos_), '\n'));
        return what + " (line " + std::to_string(line_no) + ")" + (why_.empty() ? "" : ": " + why_);
    }
    std::string line()
    {
        size_t nl = s_.find('\n', pos_);
        if (nl == std::string::npos) {
            pos_ = s_.size();
            return std::string(1, '\x01'); /* no line: matches nothing */
        }
        std::string l = s_.substr(pos_, nl - pos_);
        pos_ = nl + 1;
        return l;
    }
    bool line_is(const char *text) { return line() == text; }
    bool take(char c)
    {
        if (pos_ >= s_.size() || s_[pos_] != c) return false;
        pos_++;
        return true;
    }
    bool eol() { return take('\n'); }
    /* A decimal number after at most one blank. */
    bool dec(int *v)
    {
        take(' ');
        size_t start = pos_;
        long n = 0;
        while (pos_ < s_.size() && isdigit(static_cast<unsigned char>(s_[pos_])) && pos_ - start < 9)
            n = n * 10 + (s_[pos_++] - '0');
        *v = static_cast<int>(n);
        return pos_ > start;
    }
    bool hex(int digits, uint32_t *v)
    {
        *v = 0;
        for (int i = 0; i < digits; i++) {
            if (pos_ >= s_.size() || !isxdigit(static_cast<unsigned char>(s_[pos_]))) return false;
            char c = s_[pos_++];
            *v = *v * 16 + static_cast<uint32_t>(isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        return true;
    }
    bool entry(Entry *e)
    {
        uint32_t ctl;
        if (!hex(2, &ctl)) return false;
        e->ctl = static_cast<uint8_t>(ctl);
        e->out.clear();
        if (o_->tgt_max > 0 && static_cast<int>(ctl & 7) > o_->tgt_max) {
            why_ = "entry longer than the target width";
            return false;
        }
        for (uint32_t i = 0; i < (ctl & 7); i++) {
            uint32_t b;
            if (!hex(2, &b)) return false;
            e->out.push_back(static_cast<char>(b));
        }
        return true;
    }
    std::array<Entry, 256> &new_page()
    {
        auto &p = o_->pages.emplace_back();
        p.fill(o_->def);
        return p;
    }
    /* Runs up to the "0000000" line; each stays inside the 256 entries. */
    template <typename ReadOne> bool runs(ReadOne read_one)
    {
        for (;;) {
            /* The list ends with a run of length 0, written as seven zeros
            ** whose line end stands in the eighth place. */
            if (s_.compare(pos_, 8, "0000000\n") == 0) {
                pos_ += 8;
                return true;
            }
            uint32_t start, len, repeat;
            if (!hex(2, &start) || !hex(3, &len) || !hex(3, &repeat) || len == 0) return false;
            if (repeat == 0 || len > 256 || start + len * repeat > 256) {
                why_ = "run outside the 256 entries";
                return false;
            }
            for (uint32_t j = 0; j < len; j++)
                for (uint32_t k = 0; k < repeat; k++)
                    if (!read_one(start + k * len + j, k == 0)) return false;
            if (!eol()) return false;
        }
    }
    bool map_runs(std::array<uint8_t, 256> *map)
    {
        map->fill(MBT_NONE);
        uint8_t last = 0;
        return runs([&](uint32_t at, bool first) {
            if (first) {
                uint32_t v;
                if (!hex(2, &v) || (v != MBT_NONE && v != MBT_INNER && v != MBT_END)) return false;
                last = static_cast<uint8_t>(v);
            }
            (*map)[at] = last;
            return true;
        });
    }
    bool page_runs(std::array<Entry, 256> *page)
    {
        Entry last;
        return runs([&](uint32_t at, bool first) {
            if (first && !entry(&last)) return false;
            (*page)[at] = last;
            return true;
        });
    }
    /* One node at depth (the length of the keys that end in it) and its
    ** children, in pre-order; returns false on any fault. */
    bool node(size_t idx, int depth)
    {
        bool shared = (o_->flags & MBT_SHARED) != 0;
        int has_map, has_page, map_index = 0, page_index = 0;
        if (!dec(&has_map) || !dec(&has_page) || has_map > 1 || has_page > 1) return false;
        if (shared && (!dec(&map_index) || !dec(&page_index))) return false;
        if (!eol()) return false;
        if (has_map) {
            if (!shared) {
                map_index = static_cast<int>(o_->maps.size());
                if (!map_runs(&o_->maps.emplace_back())) return false;
            } else if (map_index >= static_cast<int>(o_->maps.size())) {
                return false;
            }
            o_->nodes[idx].map = map_index;
        }
        if (has_page) {
            if (!shared) {
                page_index = static_cast<int>(o_->pages.size());
                if (!page_runs(&new_page())) return false;
            } else if (page_index >= static_cast<int>(o_->pages.size())) {
                return false;
            }
            o_->nodes[idx].page = page_index;
        }
        if (!has_map) return true;
        const auto map = o_->maps[static_cast<size_t>(map_index)];
        for (int b = 0; b < 256; b++) {
            if ((map[b] == MBT_INNER && depth >= o_->max_key) || (map[b] == MBT_END && depth > o_->max_key)) {
                why_ = "key longer than the table header allows";
                return false;
            }
            if (map[b] != MBT_INNER) continue;
            size_t child = o_->nodes.size();
            o_->nodes.emplace_back();
            o_->nodes[idx].child.resize(256, -1);
            o_->nodes[idx].child[static_cast<size_t>(b)] = static_cast<int>(child);
            if (!node(child, depth + 1)) return false;
        }
        return true;
    }
};

/* ---- walking the parsed table ---- */

enum class Look { FOUND, ILLEGAL, SHORT };

/* Looks the first character of in up; *e its entry, *used its length. */
Look lookup(const CvObject &o, const std::string &in, Entry *e, size_t *used)
{
    const Node *n = &o.nodes[0];
    for (size_t i = 0; i < in.size() && i < 4; i++) {
        if (n->map < 0) return Look::ILLEGAL;
        uint8_t b = static_cast<uint8_t>(in[i]);
        uint8_t state = o.maps[static_cast<size_t>(n->map)][b];
        if (state == MBT_NONE) return Look::ILLEGAL;
        if (state == MBT_END) {
            *e = n->page < 0 ? o.def : o.pages[static_cast<size_t>(n->page)][b];
            *used = i + 1;
            return Look::FOUND;
        }
        n = &o.nodes[static_cast<size_t>(n->child[b])];
    }
    return in.size() < 4 ? Look::SHORT : Look::ILLEGAL;
}

/* Calls fn(key, entry) for every key of the table. */
template <typename Fn> void each_key(const CvObject &o, size_t idx, std::string &key, Fn &fn)
{
    const Node &n = o.nodes[idx];
    if (n.map < 0) return;
    for (int b = 0; b < 256; b++) {
        uint8_t state = o.maps[static_cast<size_t>(n.map)][b];
        if (state == MBT_NONE) continue;
        key.push_back(static_cast<char>(b));
        if (state == MBT_END)
            fn(key, n.page < 0 ? o.def : o.pages[static_cast<size_t>(n.page)][b]);
        else
            each_key(o, static_cast<size_t>(n.child[b]), key, fn);
        key.pop_back();
    }
}

/* The code point of a well-formed UTF-8 sequence, or -1. */
long utf8_scalar(const std::string &s)
{
    auto u = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    size_t need = u(0) < 0x80 ? 1 : u(0) >= 0xC2 && u(0) <= 0xDF ? 2 : u(0) >= 0xE0 && u(0) <= 0xEF ? 3
                : u(0) >= 0xF0 && u(0) <= 0xF4 ? 4 : 0;
    if (need == 0 || s.size() != need) return -1;
    long cp = need == 1 ? u(0) : u(0) & (0x3F >> (need - 1));
    for (size_t i = 1; i < need; i++) {
        if ((u(i) & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (u(i) & 0x3F);
    }
    static const long least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    return cp;
}

std::string utf8_of(long cp)
{
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

bool is_sjis_lead(int c)
{
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

/* EUC-JP: 00-8D and 90-9F alone, A1-FE or 8E and a byte A1-FE, 8F and two. */
bool eucjp_well_formed(const std::string &k)
{
    auto u = [&](size_t i) { return static_cast<unsigned char>(k[i]); };
    auto gr = [&](size_t i) { return u(i) >= 0xA1 && u(i) <= 0xFE; };
    if (k.size() == 1) return u(0) < 0x8E || (u(0) >= 0x90 && u(0) <= 0x9F);
    if (k.size() == 2) return (u(0) == 0x8E || gr(0)) && gr(1);
    return k.size() == 3 && u(0) == 0x8F && gr(1) && gr(2);
}

/* EUC-JP codes where the objects follow the vendor tables of the locale's
** code set and the host's plain EUC-JP has nothing: the NEC row 13, the
** vendor kanji rows F9-FC and the vendor rows F3-F4 of the three-byte set. */
bool eucjp_vendor_code(const std::string &k)
{
    auto u = [&](size_t i) { return static_cast<unsigned char>(k[i]); };
    if (k.size() == 2) return u(0) == 0xAD || (u(0) >= 0xF9 && u(0) <= 0xFC);
    return k.size() == 3 && u(0) == 0x8F && (u(1) == 0xF3 || u(1) == 0xF4);
}

/* The six JIS symbols that the objects read as the Windows code pages do
** (wave dash, double vertical line, minus, cent, pound, not sign) and the
** host as JIS does, by the characters on either side. */
bool eucjp_symbol(long cp)
{
    static const long CPS[] = {0xA2, 0xA3, 0xAC, 0x2016, 0x2212, 0x301C, 0xFF5E, 0x2225, 0xFF0D, 0xFFE0, 0xFFE1, 0xFFE2};
    return std::find(std::begin(CPS), std::end(CPS), cp) != std::end(CPS);
}

/* ---- the host's iconv ---- */

/* The whole of in converted by the host's iconv, or nullopt when it refuses
** any of it. */
std::optional<std::string> host_convert(const char *to, const char *from, const std::string &in)
{
    /* Descriptors stay open for the run and are closed at its end. */
    static struct Open : std::map<std::pair<std::string, std::string>, iconv_t> {
        ~Open()
        {
            for (auto &kv : *this) iconv_close(kv.second);
        }
    } open;
    auto key = std::make_pair(std::string(to), std::string(from));
    auto it = open.find(key);
    if (it == open.end()) {
        iconv_t cd = iconv_open(to, from);
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            ADD_FAILURE() << "the host's iconv has no " << from << " to " << to;
            return std::nullopt;
        }
        it = open.emplace(key, cd).first;
    }
    iconv(it->second, nullptr, nullptr, nullptr, nullptr);
    std::string src = in;
    char out[32];
    char *ip = src.data(), *op = out;
    size_t il = src.size(), ol = sizeof out;
    if (iconv(it->second, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return std::nullopt;
    return std::string(out, static_cast<size_t>(op - out));
}

/* Characters that the host's code page 932 takes from Unicode one way only
** (to the code of a look-alike that reads back as another character). The
** shipped objects keep round trips only and substitute these. */
bool host_cp932_one_way(long cp)
{
    static const long ONE_WAY[] = {0xA2, 0xA3, 0xA5, 0xAC, 0x2014, 0x2016, 0x203E, 0x2212, 0x301C};
    return std::find(std::begin(ONE_WAY), std::end(ONE_WAY), cp) != std::end(ONE_WAY);
}

std::string hex_of(const std::string &s)
{
    std::string r;
    char b[4];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02x", c);
        r += b;
    }
    return r;
}

/* ---- the objects, parsed once ---- */

class CvFiles : public ::testing::Test {
  protected:
    static void TearDownTestSuite()
    {
        delete objects_;
        objects_ = nullptr;
    }

    /* The parsed object of a pair, read on first use; fails the test when it
    ** is missing or does not parse. */
    static const CvObject *object(int s, int t)
    {
        if (objects_ == nullptr) objects_ = new std::map<std::pair<int, int>, Parsed>;
        auto it = objects_->find({s, t});
        if (it == objects_->end()) {
            Parsed &p = (*objects_)[{s, t}];
            std::string path = cv_dir() + "/" + cv_name(s, t);
            if (!trvtest::file_exists(path))
                p.error = "missing";
            else
                p.error = Parser(trvtest::read_file(path)).parse(&p.object);
            it = objects_->find({s, t});
        }
        if (!it->second.error.empty()) {
            ADD_FAILURE() << cv_name(s, t) << ": " << it->second.error;
            return nullptr;
        }
        return &it->second.object;
    }

    /* The entry of src bytes in the s-to-t object agrees with the host's
    ** iconv: the same bytes when iconv converts, the substitute otherwise. */
    static void expect_agrees(const CvObject &o, int s, int t, const std::string &src)
    {
        const Shipped &S = CODE_SETS[s], &T = CODE_SETS[t];
        Entry e;
        size_t used = 0;
        ASSERT_EQ(lookup(o, src, &e, &used), Look::FOUND) << cv_name(s, t) << " " << hex_of(src);
        ASSERT_EQ(used, src.size()) << cv_name(s, t) << " " << hex_of(src);
        std::optional<std::string> want = host_convert(T.host, S.host, src);
        if (s == EUCJP || t == EUCJP) {
            /* Where the host's EUC-JP differs from the locale's code set. */
            std::optional<std::string> u = host_convert("UTF-8", S.host, src);
            if (s == EUCJP && eucjp_vendor_code(src)) return;
            if (t == EUCJP && (e.ctl & CV_MAPPED_BIT) != 0 && eucjp_vendor_code(e.out)) return;
            if (u && eucjp_symbol(utf8_scalar(*u))) return;
            /* The host's one-way mappings (yen sign and overline to ASCII)
            ** read back as other characters; the objects substitute them. */
            if (t == EUCJP && want && u && host_convert("UTF-8", "EUC-JP", *want) != u) want.reset();
        }
        if (t == SJIS && want) {
            std::optional<std::string> u = host_convert("UTF-8", S.host, src);
            if (u && host_cp932_one_way(utf8_scalar(*u))) want.reset();
        }
        if (want && !want->empty()) {
            EXPECT_EQ(e.ctl & ~CV_END_BIT, CV_MAPPED_BIT | static_cast<int>(want->size()))
                << cv_name(s, t) << " " << hex_of(src);
            EXPECT_EQ(hex_of(e.out), hex_of(*want)) << cv_name(s, t) << " " << hex_of(src);
        } else {
            EXPECT_EQ(e.ctl, CV_SUBST_BIT | static_cast<int>(T.subst.size())) << cv_name(s, t) << " " << hex_of(src);
            EXPECT_EQ(e.out, T.subst) << cv_name(s, t) << " " << hex_of(src);
        }
    }

    static constexpr int CV_END_BIT = 0x08, CV_MAPPED_BIT = 0x10, CV_SUBST_BIT = 0x20;
    struct Parsed {
        CvObject object;
        std::string error;
    };
    static std::map<std::pair<int, int>, Parsed> *objects_;
};

std::map<std::pair<int, int>, CvFiles::Parsed> *CvFiles::objects_ = nullptr;

/* ---- the tests ---- */

TEST_F(CvFiles, EveryPairHasItsFileNamedSourceThenTarget)
{
    const uint16_t want[N_SETS] = {819, 1252, 57372, 57350, 57373, 57351};
    for (int s = 0; s < N_SETS; s++) EXPECT_EQ(cs_number(CODE_SETS[s]), want[s]) << CODE_SETS[s].name;
    /* The source's number comes first. */
    EXPECT_EQ(cv_name(0, UTF8), "0333e01c.cvo");
    EXPECT_EQ(cv_name(UTF8, SJIS), "e01ce006.cvo");
    EXPECT_EQ(cv_name(EUCJP, UTF8), "e007e01c.cvo");
    for (int s = 0; s < N_SETS; s++) {
        for (int t = 0; t < N_SETS; t++) {
            if (s != t) {
                EXPECT_TRUE(trvtest::file_exists(cv_dir() + "/" + cv_name(s, t))) << cv_name(s, t);
            }
        }
    }
}

TEST_F(CvFiles, HeaderAndTableAreSoundAndKeysAreTheSourceSequences)
{
    for (int s = 0; s < N_SETS; s++) {
        for (int t = 0; t < N_SETS; t++) {
            if (s == t) continue;
            SCOPED_TRACE(cv_name(s, t));
            const CvObject *o = object(s, t);
            if (o == nullptr) continue;
            const Shipped &S = CODE_SETS[s], &T = CODE_SETS[t];
            EXPECT_EQ(o->src_stateful, 0);
            EXPECT_EQ(o->tgt_stateful, 0);
            for (const std::string &seq : o->shift) EXPECT_TRUE(seq.empty());
            EXPECT_EQ(o->tgt_min, T.min_width);
            EXPECT_EQ(o->tgt_max, T.max_width);
            EXPECT_EQ(o->src_min, S.min_width);
            EXPECT_EQ(o->src_max, S.max_width);
            EXPECT_EQ(o->reserved_a, 0);
            EXPECT_EQ(o->reserved_b, 0);
            EXPECT_EQ(o->no_byte_map, 0);
            EXPECT_EQ(o->max_key, S.max_width);
            EXPECT_EQ(o->min_key, S.min_width);
            EXPECT_NE(o->flags & MBT_ENDMARKS, 0);
            EXPECT_EQ(o->def.ctl, 0);

            /* Every key is a well-formed source sequence with a usable entry. */
            size_t keys = 0, terminators = 0;
            double widest = 0;
            bool all_good = true;
            auto check = [&](const std::string &key, const Entry &e) {
                keys++;
                bool well_formed = S.max_width == 1 ? key.size() == 1
                                   : s == SJIS ? (key.size() == 2 && is_sjis_lead(static_cast<uint8_t>(key[0])) &&
                                                  static_cast<uint8_t>(key[1]) >= 0x40 &&
                                                  static_cast<uint8_t>(key[1]) <= 0xFC && key[1] != 0x7F) ||
                                                     (key.size() == 1 && !is_sjis_lead(static_cast<uint8_t>(key[0])))
                                   : s == EUCJP ? eucjp_well_formed(key)
                                               : utf8_scalar(key) >= 0;
                bool mapped = e.ctl == (CV_MAPPED_BIT | e.out.size()) && !e.out.empty();
                bool subst = e.ctl == (CV_SUBST_BIT | e.out.size()) && e.out == T.subst;
                bool terminator = key == std::string(1, '\0');
                if (terminator) {
                    terminators++;
                    mapped = e.ctl == (CV_END_BIT | CV_MAPPED_BIT | 1) && e.out == std::string(1, '\0');
                }
                if (!well_formed || !(mapped || subst)) {
                    if (all_good) ADD_FAILURE() << "key " << hex_of(key) << " entry " << int(e.ctl) << " " << hex_of(e.out);
                    all_good = false;
                }
                widest = std::max(widest, static_cast<double>(e.out.size()) / static_cast<double>(key.size()));
            };
            std::string key;
            each_key(*o, 0, key, check);
            EXPECT_EQ(terminators, 1u);
            size_t want_keys = S.max_width == 1 ? 256
                               : s == SJIS  ? 256 - 60 + 60 * 188
                               : s == EUCJP ? 158 + 94 + 2 * 94 * 94
                                            : 0x110000 - 0x800;
            EXPECT_EQ(keys, want_keys);
            EXPECT_NEAR(o->expansion, widest, 1e-5);
        }
    }
}

TEST_F(CvFiles, SingleByteSourcesMapEveryByteAsIconvDoes)
{
    /* Every byte of a single-byte source has a usable entry, so a
    ** byte-to-byte converter's byte map is whole. */
    for (int s = 0; s < N_SETS; s++) {
        if (CODE_SETS[s].max_width != 1) continue;
        for (int t = 0; t < N_SETS; t++) {
            if (s == t) continue;
            const CvObject *o = object(s, t);
            if (o == nullptr) continue;
            for (int b = 0; b < 256; b++) expect_agrees(*o, s, t, std::string(1, static_cast<char>(b)));
        }
    }
}

TEST_F(CvFiles, ShiftJisSampleConvertsAsIconvDoes)
{
    /* Single bytes (ASCII, half-width katakana and the bytes without a
    ** character), all of rows 1 and 2, and kanji of both levels, the NEC and
    ** vendor extension rows and the user-defined area. */
    std::vector<std::string> sample;
    for (int b = 0; b < 256; b++)
        if (!is_sjis_lead(b)) sample.push_back(std::string(1, static_cast<char>(b)));
    for (int t = 0x40; t <= 0xFC; t++)
        if (t != 0x7F) sample.push_back(std::string("\x81") + static_cast<char>(t));
    for (unsigned code : {0x889Fu, 0x88A0u, 0x88FCu, 0x8940u, 0x93FAu, 0x9872u, 0x989Fu, 0x9FFCu, 0xE040u, 0xEAA4u,
                          0xEAA5u, 0x8740u, 0x875Fu, 0x8790u, 0x879Au, 0xED40u, 0xEEFCu, 0xFA40u, 0xFA5Cu, 0xFC4Bu,
                          0xFC4Cu, 0xF040u, 0xF9FCu, 0x8540u, 0x82A0u, 0x8340u, 0x8396u, 0x8440u})
        sample.push_back(std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)});

    for (int t = 0; t < N_SETS; t++) {
        if (t == SJIS) continue;
        const CvObject *o = object(SJIS, t);
        if (o == nullptr) continue;
        for (const std::string &c : sample) expect_agrees(*o, SJIS, t, c);
    }
    /* Back from Unicode: the characters of the sample, as iconv writes them. */
    const CvObject *back = object(UTF8, SJIS);
    ASSERT_NE(back, nullptr);
    for (const std::string &c : sample) {
        std::optional<std::string> u = host_convert("UTF-8", "CP932", c);
        if (u && !u->empty()) expect_agrees(*back, UTF8, SJIS, *u);
    }
}

TEST_F(CvFiles, EucJpSampleConvertsAsIconvDoes)
{
    /* Single bytes (ASCII and the C1 controls), half-width katakana and the
    ** codes after 8E without a character, all of rows 1 and 2, kana, kanji
    ** of both levels, cells without a character, the three-byte set, and
    ** the vendor rows (which the host lacks: skipped by expect_agrees). */
    std::vector<std::string> sample;
    for (int b = 0; b < 0xA0; b++)
        if (b != 0x8E && b != 0x8F) sample.push_back(std::string(1, static_cast<char>(b)));
    for (int t = 0xA1; t <= 0xFE; t++) {
        sample.push_back(std::string("\x8E") + static_cast<char>(t));
        sample.push_back(std::string("\xA1") + static_cast<char>(t));
        sample.push_back(std::string("\xA2") + static_cast<char>(t));
        sample.push_back(std::string("\xA4") + static_cast<char>(t));
        sample.push_back(std::string("\xA5") + static_cast<char>(t));
    }
    for (unsigned code : {0xB0A1u, 0xB0FEu, 0xC4D3u, 0xCFD3u, 0xD0A1u, 0xF4A6u, 0xF4A7u, 0xA9A1u, 0xADA1u, 0xADF0u,
                          0xF9A1u, 0xFCEEu, 0xA6A1u, 0xA7A1u, 0xA8A1u})
        sample.push_back(std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)});
    for (unsigned code : {0xA2AFu, 0xA2B7u, 0xA2C3u, 0xA9A1u, 0xABB1u, 0xB0A1u, 0xB0A9u, 0xEDE3u, 0xEDE4u, 0xF3F3u,
                          0xF4FEu, 0xA1A1u})
        sample.push_back(std::string{'\x8F', static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)});

    for (int t = 0; t < N_SETS; t++) {
        if (t == EUCJP) continue;
        const CvObject *o = object(EUCJP, t);
        if (o == nullptr) continue;
        for (const std::string &c : sample) expect_agrees(*o, EUCJP, t, c);
    }
    /* Back from Unicode and from Shift-JIS: the characters of the sample, as
    ** iconv writes them. */
    for (int s : {UTF8, SJIS}) {
        const CvObject *back = object(s, EUCJP);
        ASSERT_NE(back, nullptr);
        for (const std::string &c : sample) {
            std::optional<std::string> u = host_convert(CODE_SETS[s].host, "EUC-JP", c);
            if (u && !u->empty()) expect_agrees(*back, s, EUCJP, *u);
        }
    }
}

TEST_F(CvFiles, UnicodeSampleConvertsAsIconvDoes)
{
    std::vector<long> sample;
    auto range = [&](long a, long b) {
        for (long cp = a; cp <= b; cp++) sample.push_back(cp);
    };
    range(0x0000, 0x07FF);  /* ASCII, Latin, C1 controls, Greek, Cyrillic ... */
    range(0x0E00, 0x0E7F);  /* Thai */
    range(0x2000, 0x22FF);  /* punctuation, symbols, arrows, mathematics */
    range(0x3000, 0x30FF);  /* CJK punctuation, kana */
    range(0x4E00, 0x4FFF);  /* ideographs */
    range(0xE000, 0xE0FF);  /* private use */
    range(0xFF00, 0xFFFF);  /* full- and half-width forms, specials */
    for (long cp : {0x10000L, 0x1F600L, 0x20000L, 0x10FFFFL}) sample.push_back(cp);
    for (int t = 0; t < N_SETS; t++) {
        if (t == UTF8) continue;
        const CvObject *o = object(UTF8, t);
        if (o == nullptr) continue;
        for (long cp : sample) expect_agrees(*o, UTF8, t, utf8_of(cp));
    }
}

TEST_F(CvFiles, MalformedSourceSequencesHaveNoEntry)
{
    struct Case {
        int src;
        std::string bytes;
        Look want;
    };
    const Case cases[] = {
        {UTF8, "\x80", Look::ILLEGAL},             /* a lone continuation byte */
        {UTF8, "\xC0\x80", Look::ILLEGAL},         /* overlong NUL */
        {UTF8, "\xC1\xBF", Look::ILLEGAL},         /* overlong */
        {UTF8, "\xE0\x9F\xBF", Look::ILLEGAL},     /* overlong three-byte form */
        {UTF8, "\xED\xA0\x80", Look::ILLEGAL},     /* a surrogate */
        {UTF8, "\xF0\x8F\xBF\xBF", Look::ILLEGAL}, /* overlong four-byte form */
        {UTF8, "\xF4\x90\x80\x80", Look::ILLEGAL}, /* beyond U+10FFFF */
        {UTF8, "\xF5\x80\x80\x80", Look::ILLEGAL},
        {UTF8, "\xFF", Look::ILLEGAL},
        {UTF8, "\xC3", Look::SHORT},               /* input ends inside a character */
        {UTF8, "\xE3\x81", Look::SHORT},
        {UTF8, "\xF0\x9F\x98", Look::SHORT},
        {UTF8, "\xC3\x41", Look::ILLEGAL},         /* a lead without its continuation */
        {SJIS, "\x81\x20", Look::ILLEGAL},         /* a lead with a byte that is no trail */
        {SJIS, "\x81\x7F", Look::ILLEGAL},
        {SJIS, "\x9F\xFD", Look::ILLEGAL},
        {SJIS, "\x81", Look::SHORT},
        {SJIS, "\xFC", Look::SHORT},
        {EUCJP, "\xA0", Look::ILLEGAL},           /* in no set of the code */
        {EUCJP, "\xFF", Look::ILLEGAL},
        {EUCJP, "\xA4\x41", Look::ILLEGAL},       /* a lead without a second byte A1-FE */
        {EUCJP, "\xA4\xFF", Look::ILLEGAL},
        {EUCJP, "\x8E\x41", Look::ILLEGAL},
        {EUCJP, "\x8F\xA1\x41", Look::ILLEGAL},
        {EUCJP, "\x8F\x8E", Look::ILLEGAL},
        {EUCJP, "\xA4", Look::SHORT},
        {EUCJP, "\x8E", Look::SHORT},
        {EUCJP, "\x8F\xB0", Look::SHORT},
    };
    for (const Case &c : cases) {
        for (int t = 0; t < N_SETS; t++) {
            if (t == c.src) continue;
            const CvObject *o = object(c.src, t);
            if (o == nullptr) continue;
            Entry e;
            size_t used = 0;
            EXPECT_EQ(lookup(*o, c.bytes, &e, &used), c.want) << cv_name(c.src, t) << " " << hex_of(c.bytes);
        }
    }
}

/* The entry reader for the library's table reader: a control byte and the
** output bytes it counts, two hex digits each. */
int read_entry(FILE *stream, void *slot, int32_t value_size)
{
    auto *v = static_cast<uint8_t *>(slot);
    memset(v, 0, static_cast<size_t>(value_size));
    v[0] = static_cast<uint8_t>(gl_read_hex(stream, 2));
    int n = v[0] & 7;
    if (n >= value_size) return -1;
    for (int i = 1; i <= n; i++) v[i] = static_cast<uint8_t>(gl_read_hex(stream, 2));
    return 0;
}

TEST_F(CvFiles, TheLibraryTableReaderAcceptsEveryObject)
{
    for (int s = 0; s < N_SETS; s++) {
        for (int t = 0; t < N_SETS; t++) {
            if (s == t) continue;
            SCOPED_TRACE(cv_name(s, t));
            const CvObject *o = object(s, t);
            if (o == nullptr) continue;
            FILE *f = fopen((cv_dir() + "/" + cv_name(s, t)).c_str(), "r");
            ASSERT_NE(f, nullptr);
            char line[128];
            for (int i = 0; i < 8; i++) ASSERT_NE(fgets(line, sizeof line, f), nullptr);
            std::unique_ptr<MbTable, void (*)(MbTable *)> table(mbt_create(o->tgt_max + 1, 0, nullptr), mbt_free);
            ASSERT_NE(table, nullptr);
            EXPECT_EQ(mbt_read(f, table.get(), 4, read_entry), 0) << mbt_read_error(table.get());
            EXPECT_EQ(fgetc(f), EOF);
            fclose(f);
            EXPECT_EQ(mbt_max_key(table.get()), o->max_key);
            EXPECT_EQ(mbt_min_key(table.get()), o->min_key);
            /* The two readers see the same entries. */
            std::vector<std::string> probes;
            for (int b = 0; b < 256; b++) probes.push_back(std::string(1, static_cast<char>(b)));
            if (s == SJIS) probes.insert(probes.end(), {"\x88\x9F", "\x81\x60", "\x85\x40", "\xFA\x40"});
            if (s == EUCJP)
                probes.insert(probes.end(), {"\xA4\xA2", "\xB0\xA1", "\x8E\xB1", "\x8F\xB0\xA1", "\xAD\xA1", "\x8E\xE0"});
            if (s == UTF8) probes.insert(probes.end(), {"\xC3\xA9", "\xE2\x82\xAC", "\xE4\xBA\x9C", "\xE0\xB8\x81",
                                                        "\xF0\x9F\x98\x80", "\xEF\xBF\xBD"});
            for (const std::string &p : probes) {
                Entry e;
                size_t used = 0;
                int32_t cell = 0, examined = 0;
                const auto *v = static_cast<const uint8_t *>(
                    mbt_lookup(&cell, table.get(), p.data(), static_cast<int32_t>(p.size()), &examined));
                if (lookup(*o, p, &e, &used) != Look::FOUND) {
                    EXPECT_EQ(v, nullptr) << hex_of(p);
                    continue;
                }
                ASSERT_NE(v, nullptr) << hex_of(p) << " error " << cell;
                EXPECT_EQ(static_cast<size_t>(examined), used);
                EXPECT_EQ(v[0], e.ctl) << hex_of(p);
                EXPECT_EQ(std::string(reinterpret_cast<const char *>(v + 1), e.out.size()), e.out) << hex_of(p);
            }
        }
    }
}

} // namespace
