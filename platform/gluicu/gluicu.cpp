/*
** The ICU wrapper library that the locale library's bridge loads at run
** time (roz/dll/gluicu.so): the glu_ entry points over the distribution's
** ICU. The locale map (roz/etc/locmap) names the locales served, with their
** ICU locale and converter, and the code sets converted. Each code set is
** turned once, when first used, into an immutable byte-sequence tree and an
** encoding map taken from ICU's converter, so that locale and converter
** handles hold no ICU converter state and serve any number of threads.
** Classes, case and widths follow the rules the shipped locale objects were
** made by; collation is ICU's collator of the locale (read-only calls).
*/
#include "platform/gluicu/glu_api.h"

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>
#include <unicode/uversion.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#define GLU_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

/* The locale library's error numbers a status carries. */
enum : int16_t {
    ST_INVALID = 1, /* a byte sequence that is no character, or no form in the code set */
    ST_NOMEM = 3,
    ST_CUT = 7, /* the input ends inside a character; also a bad argument */
    ST_NOFILE = 8,
    ST_BADFILE = 11,
    ST_NOROOM = 14,
    ST_STREAM = 13, /* the stream reports an error */
    ST_UNKNOWN = 15,
    ST_END = 16,  /* nothing left to read */
    ST_READ = 17  /* a failed read, neither the end nor a stream error */
};

const char DATA_FILE[] = "gluicu.dat";

/* ---- handed services ---- */

glu_ext1_malloc_fn mem_malloc;
glu_ext1_free_fn mem_free;
glu_fgetc_fn stream_getc;
glu_feof_fn stream_feof;
glu_ferror_fn stream_ferror;
glu_fseek_fn stream_fseek; /* kept: no call of the wrapper positions a stream */
glu_ftell_fn stream_ftell;
glu_uca_fn uca_fn;
glu_print_fn print_fn;
int32_t message_level;

void *take(size_t n)
{
    return mem_malloc != nullptr ? mem_malloc(nullptr, n) : malloc(n);
}

void give(void *p)
{
    if (p == nullptr) return;
    if (mem_free != nullptr)
        mem_free(nullptr, p);
    else
        free(p);
}

void say(const char *text)
{
    if (print_fn != nullptr && message_level != 0) print_fn(text);
}

void set(int16_t *status, int16_t v)
{
    if (status != nullptr) *status = v;
}

/* ---- code sets ---- */

/* Tree entry: >= 0 a code point; NONE no character; HOLE a code the code
** set defines without a character; below CHILD a child node. */
constexpr int32_t NONE = -1;
constexpr int32_t HOLE = -2;
constexpr int32_t CHILD = -16;

enum class Form { ICU, SINGLE, SJIS, UTF8 };

struct CodeSet {
    uint16_t number = 0;
    std::string converter;
    Form form = Form::ICU;
    std::vector<uint8_t> excluded; /* single-byte codes without a character */
    bool ascii_low = false;
    std::array<uint8_t, 4> subst{};
    int32_t subst_len = 0;
    std::once_flag built;
    bool ok = false;
    int32_t max_len = 1, min_len = 1;
    std::vector<std::array<int32_t, 256>> nodes; /* nodes[0] is the root */
    std::unordered_map<uint32_t, uint32_t> enc;  /* code point -> bytes << 8 | length */
    std::vector<uint32_t> bmp;                   /* enc of U+0000 to U+FFFF, 0 for none */
    bool ascii = false;                          /* bytes 00-7F are themselves both ways */
};

struct LocaleDef {
    std::string norm, spec, icu_locale;
    CodeSet *cs = nullptr;
    bool east_asian = false;
};

struct Map {
    std::vector<CodeSet *> locale_sets; /* one per locale, from the locale's converter */
    std::vector<CodeSet *> cv_sets;     /* the converted code sets */
    std::vector<LocaleDef> locales;
};

struct Locale {
    const LocaleDef *def;
    const CodeSet *cs;
    UCollator *coll; /* read-only use from any thread */
    /* coll when the code set is UTF-8 (the collator then reads the texts
    ** itself), else null: set once at the opening, so that a compare's
    ** common path tests one field. */
    UCollator *utf8_coll;
    char name[64];
};

struct Converter {
    const CodeSet *src, *tgt;
    double expansion;
    char name[64];
};

bool is_sjis_lead(int c)
{
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

int32_t add_node(CodeSet *cs)
{
    std::array<int32_t, 256> n;
    n.fill(NONE);
    cs->nodes.push_back(n);
    return static_cast<int32_t>(cs->nodes.size() - 1);
}

int32_t icu_decode(UConverter *cnv, const uint8_t *b, int32_t len, bool *truncated)
{
    UErrorCode err = U_ZERO_ERROR;
    UChar out[4];
    ucnv_resetToUnicode(cnv);
    int32_t n = ucnv_toUChars(cnv, out, 4, reinterpret_cast<const char *>(b), len, &err);
    *truncated = err == U_TRUNCATED_CHAR_FOUND;
    if (U_FAILURE(err) || n < 1 || n > 2) return NONE;
    if (n == 1) return U16_IS_SURROGATE(out[0]) ? NONE : out[0];
    if (!U16_IS_LEAD(out[0]) || !U16_IS_TRAIL(out[1])) return NONE;
    return static_cast<int32_t>(U16_GET_SUPPLEMENTARY(out[0], out[1]));
}

/* ICU's preferred code for a character: bytes << 8 | length, or 0. */
uint32_t icu_encode(UConverter *cnv, int32_t cp)
{
    UErrorCode err = U_ZERO_ERROR;
    UChar in[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(in, n, cp);
    char out[8];
    ucnv_resetFromUnicode(cnv);
    int32_t len = ucnv_fromUChars(cnv, out, sizeof out, in, n, &err);
    if (U_FAILURE(err) || len < 1 || len > 3) return 0;
    uint32_t v = 0;
    for (int32_t i = 0; i < len; i++) v = v << 8 | static_cast<uint8_t>(out[i]);
    return v << 8 | static_cast<uint32_t>(len);
}

void put_code(CodeSet *cs, const uint8_t *b, int32_t len, int32_t cp, std::unordered_map<int32_t, int> *seen)
{
    int32_t node = 0;
    for (int32_t i = 0; i + 1 < len; i++) {
        int32_t &e = cs->nodes[static_cast<size_t>(node)][b[i]];
        if (e > CHILD) {
            int32_t child = add_node(cs);
            cs->nodes[static_cast<size_t>(node)][b[i]] = CHILD - child;
            node = child;
        } else {
            node = CHILD - e;
        }
    }
    cs->nodes[static_cast<size_t>(node)][b[len - 1]] = cp >= 0 ? cp : HOLE;
    cs->max_len = std::max(cs->max_len, len);
    cs->min_len = std::min(cs->min_len, len);
    if (cp < 0) return;
    uint32_t v = 0;
    for (int32_t i = 0; i < len; i++) v = v << 8 | b[i];
    if ((*seen)[cp]++ == 0) cs->enc[static_cast<uint32_t>(cp)] = v << 8 | static_cast<uint32_t>(len);
}

/* Every sequence ICU decodes to one code point, an incomplete one extended
** by a byte (so no code is a prefix of another). */
void enumerate(CodeSet *cs, UConverter *cnv, uint8_t *prefix, int32_t depth,
               std::unordered_map<int32_t, int> *seen)
{
    for (int b = 0; b < 256; b++) {
        prefix[depth] = static_cast<uint8_t>(b);
        bool truncated = false;
        int32_t cp = icu_decode(cnv, prefix, depth + 1, &truncated);
        if (truncated) {
            if (depth + 1 < 4) enumerate(cs, cnv, prefix, depth + 1, seen);
            continue;
        }
        if (cp != NONE) put_code(cs, prefix, depth + 1, cp, seen);
    }
}

void build(CodeSet *cs)
{
    cs->min_len = 4;
    cs->max_len = 1;
    add_node(cs);
    if (cs->form == Form::UTF8) {
        cs->min_len = 1;
        cs->max_len = 4;
        cs->ok = true;
        return;
    }
    UErrorCode err = U_ZERO_ERROR;
    UConverter *cnv = ucnv_open(cs->converter.c_str(), &err);
    if (cnv == nullptr || U_FAILURE(err)) return;
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    /* Conversion code sets are round trips only; a locale's characters are
    ** every code ICU's converter reads, as in the shipped locale objects. */
    if (cs->form != Form::ICU) ucnv_setFallback(cnv, false);
    std::unordered_map<int32_t, int> seen;
    if (cs->form == Form::ICU) {
        uint8_t prefix[4];
        enumerate(cs, cnv, prefix, 0, &seen);
    } else {
        for (int c = 0; c < 256; c++) {
            uint8_t b[2] = {static_cast<uint8_t>(c), 0};
            bool truncated = false;
            if (cs->form == Form::SJIS && is_sjis_lead(c)) {
                for (int t = 0x40; t <= 0xFC; t++) {
                    if (t == 0x7F) continue;
                    b[1] = static_cast<uint8_t>(t);
                    put_code(cs, b, 2, icu_decode(cnv, b, 2, &truncated), &seen);
                }
                continue;
            }
            int32_t cp;
            if (std::find(cs->excluded.begin(), cs->excluded.end(), b[0]) != cs->excluded.end())
                cp = HOLE;
            else if (cs->ascii_low && c < 0x80)
                cp = c;
            else
                cp = icu_decode(cnv, b, 1, &truncated);
            put_code(cs, b, 1, cp, &seen);
        }
    }
    for (const auto &[cp, count] : seen) {
        if (count < 2) continue;
        uint32_t pref = icu_encode(cnv, cp);
        if (pref == 0) continue;
        /* Kept only when that code is one of the character's own. */
        uint8_t b[4];
        int32_t len = static_cast<int32_t>(pref & 0xFF);
        for (int32_t i = 0; i < len; i++) b[i] = static_cast<uint8_t>(pref >> (8 * (len - i)));
        int32_t node = 0, e = NONE;
        for (int32_t i = 0; i < len; i++) {
            e = cs->nodes[static_cast<size_t>(node)][b[i]];
            if (e <= CHILD) node = CHILD - e;
        }
        if (e == cp) cs->enc[static_cast<uint32_t>(cp)] = pref;
    }
    ucnv_close(cnv);
    /* In a single-byte locale every byte is a character; one ICU does not
    ** read has no Unicode value (and no class). */
    if (cs->form == Form::ICU && cs->nodes.size() == 1)
        for (int32_t &e : cs->nodes[0])
            if (e == NONE) e = HOLE;
    cs->ok = !seen.empty();
}

/* The dense forms the conversion loops read. */
void finish(CodeSet *cs)
{
    if (!cs->ok) return;
    if (cs->form == Form::UTF8) {
        cs->ascii = true;
        return;
    }
    cs->bmp.assign(0x10000, 0);
    for (const auto &[cp, v] : cs->enc)
        if (cp < 0x10000) cs->bmp[cp] = v;
    cs->ascii = true;
    for (uint32_t c = 0; c < 0x80; c++)
        if (cs->nodes[0][c] != static_cast<int32_t>(c) || cs->bmp[c] != (c << 8 | 1)) cs->ascii = false;
}

void build_all(CodeSet *cs)
{
    build(cs);
    finish(cs);
}

bool ready(CodeSet *cs)
{
    std::call_once(cs->built, build_all, cs);
    return cs->ok;
}

/* Minimum and maximum second byte of a UTF-8 sequence by its lead. */
bool utf8_second_ok(uint8_t lead, uint8_t b)
{
    if (lead == 0xE0) return b >= 0xA0 && b <= 0xBF;
    if (lead == 0xED) return b >= 0x80 && b <= 0x9F;
    if (lead == 0xF0) return b >= 0x90 && b <= 0xBF;
    if (lead == 0xF4) return b >= 0x80 && b <= 0x8F;
    return b >= 0x80 && b <= 0xBF;
}

/* One character at p within limit bytes (-1: at most 4, stopping at the
** first byte that continues none): its length and code point (HOLE for a
** code without a character); -1 with *st ST_CUT when the bytes end inside
** it, ST_INVALID for a byte that continues no character. Bytes after the
** deciding one are never read. */
inline int32_t decode(const CodeSet *cs, const uint8_t *p, int32_t limit, int32_t *cp, int16_t *st)
{
    if (cs->form == Form::UTF8) {
        if (limit == 0) {
            *st = ST_CUT;
            return -1;
        }
        uint8_t c = p[0];
        if (c < 0x80) {
            *cp = c;
            return 1;
        }
        int32_t need = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (need == 0) {
            *st = ST_INVALID;
            return -1;
        }
        int32_t v = c & (0x7F >> need);
        for (int32_t i = 1; i < need; i++) {
            if (limit >= 0 && i >= limit) {
                *st = ST_CUT;
                return -1;
            }
            uint8_t b = p[i];
            if (i == 1 ? !utf8_second_ok(c, b) : (b & 0xC0) != 0x80) {
                *st = ST_INVALID;
                return -1;
            }
            v = v << 6 | (b & 0x3F);
        }
        *cp = v;
        return need;
    }
    int32_t node = 0;
    for (int32_t i = 0;; i++) {
        if (limit >= 0 && i >= limit) {
            *st = ST_CUT;
            return -1;
        }
        if (i == 4) {
            *st = ST_INVALID;
            return -1;
        }
        int32_t e = cs->nodes[static_cast<size_t>(node)][p[i]];
        if (e <= CHILD) {
            node = CHILD - e;
            continue;
        }
        if (e == NONE) {
            *st = ST_INVALID;
            return -1;
        }
        *cp = e;
        return i + 1;
    }
}

/* The code set's bytes of a code point into out (room for 4): their count,
** or 0 when the code set has none. */
inline int32_t encode(const CodeSet *cs, uint32_t cp, uint8_t *out)
{
    if (cs->form == Form::UTF8) {
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        int32_t len = 0;
        U8_APPEND_UNSAFE(out, len, cp);
        return len;
    }
    uint32_t v = 0;
    if (cp < 0x10000 && !cs->bmp.empty()) {
        v = cs->bmp[cp];
    } else {
        auto it = cs->enc.find(cp);
        if (it != cs->enc.end()) v = it->second;
    }
    if (v == 0) return 0;
    int32_t len = static_cast<int32_t>(v & 0xFF);
    for (int32_t i = 0; i < len; i++) out[i] = static_cast<uint8_t>(v >> (8 * (len - i)));
    return len;
}

/* ---- classes, case and widths ---- */

enum : int32_t {
    CL_UPPER = 0x1, CL_LOWER = 0x2, CL_ALPHA = 0x4, CL_DIGIT = 0x8, CL_SPACE = 0x10, CL_CNTRL = 0x20,
    CL_PUNCT = 0x40, CL_GRAPH = 0x80, CL_PRINT = 0x100, CL_XDIGIT = 0x200, CL_BLANK = 0x400,
    CL_FULL = 0x800
};

/* The C rules over Unicode properties, as the shipped locale objects have
** them: digit and xdigit ASCII only, other decimal digits alphabetic, punct
** every graphic character that is not alphanumeric, no-break spaces only
** printable. */
int32_t char_classes(int32_t cp)
{
    if (cp < 0) return 0;
    if (cp < 0x80) {
        int32_t m = 0;
        if (cp < 0x20 || cp == 0x7F) m |= CL_CNTRL;
        if (cp == ' ' || (cp >= '\t' && cp <= '\r')) m |= CL_SPACE;
        if (cp == ' ' || cp == '\t') m |= CL_BLANK;
        if (cp >= 0x20 && cp < 0x7F) m |= CL_PRINT;
        if (cp > 0x20 && cp < 0x7F) m |= CL_GRAPH;
        if (cp >= 'A' && cp <= 'Z') m |= CL_UPPER | CL_ALPHA;
        if (cp >= 'a' && cp <= 'z') m |= CL_LOWER | CL_ALPHA;
        if (cp >= '0' && cp <= '9') m |= CL_DIGIT | CL_XDIGIT;
        if ((cp >= 'A' && cp <= 'F') || (cp >= 'a' && cp <= 'f')) m |= CL_XDIGIT;
        if ((m & CL_GRAPH) && !(m & (CL_ALPHA | CL_DIGIT))) m |= CL_PUNCT;
        return m;
    }
    int8_t gc = u_charType(cp);
    if (gc == U_UNASSIGNED || gc == U_SURROGATE) return 0;
    int32_t m = 0;
    if (gc == U_CONTROL_CHAR) m |= CL_CNTRL;
    if (u_isWhitespace(cp) && gc != U_CONTROL_CHAR) m |= CL_SPACE;
    if ((m & CL_SPACE) && gc == U_SPACE_SEPARATOR) m |= CL_BLANK;
    if (u_isUAlphabetic(cp) || gc == U_DECIMAL_DIGIT_NUMBER) m |= CL_ALPHA;
    if ((m & CL_ALPHA) && u_isUUppercase(cp)) m |= CL_UPPER;
    if ((m & CL_ALPHA) && u_isULowercase(cp)) m |= CL_LOWER;
    if (u_hasBinaryProperty(cp, UCHAR_POSIX_GRAPH)) m |= CL_GRAPH;
    if (u_hasBinaryProperty(cp, UCHAR_POSIX_PRINT)) m |= CL_PRINT;
    if ((m & CL_GRAPH) && !(m & CL_ALPHA)) m |= CL_PUNCT;
    return m;
}

bool full_width(int32_t cp, bool ambiguous_wide)
{
    int ea = u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH);
    if (ea == U_EA_WIDE || ea == U_EA_FULLWIDTH) return true;
    if (!ambiguous_wide || ea != U_EA_AMBIGUOUS) return false;
    int8_t gc = u_charType(cp);
    return gc != U_NON_SPACING_MARK && gc != U_ENCLOSING_MARK && gc != U_COMBINING_SPACING_MARK;
}

/* Classes of a character of a locale: multibyte code sets add the
** locale's own class full_width for wide printable characters. */
int32_t loc_classes(const Locale *l, int32_t cp)
{
    int32_t m = char_classes(cp);
    if (l != nullptr && l->cs->max_len > 1 && (m & CL_PRINT) && full_width(cp, l->def->east_asian))
        m |= CL_FULL;
    return m;
}

/* Simple case mapping, kept only when the code set has the other form. */
uint32_t map_case(const Locale *l, uint32_t wc, bool upper)
{
    if (wc > 0x10FFFF) return wc;
    auto cp = static_cast<UChar32>(wc);
    UChar32 m = upper ? u_toupper(cp) : u_tolower(cp);
    if (m == cp) return wc;
    uint8_t b[4];
    if (l != nullptr && encode(l->cs, static_cast<uint32_t>(m), b) == 0) return wc;
    return static_cast<uint32_t>(m);
}

int32_t columns(const Locale *l, int32_t cp)
{
    return full_width(cp, l != nullptr && l->def->east_asian) ? 2 : 1;
}

/* ---- map file ---- */

bool file_in(const char *dir, const char *name, std::string *path)
{
    *path = std::string(dir);
    if (!path->empty() && path->back() != '/' && path->back() != '\\') *path += '/';
    *path += name;
    for (char &c : *path)
        if (c == '\\') c = '/';
    FILE *f = fopen(path->c_str(), "rb");
    if (f == nullptr) return false;
    fclose(f);
    return true;
}

std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> w;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
        size_t s = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
        if (i > s) w.push_back(line.substr(s, i - s));
    }
    return w;
}

bool same_name(const std::string &a, const char *b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

void free_map(Map *m)
{
    for (CodeSet *cs : m->locale_sets) delete cs;
    for (CodeSet *cs : m->cv_sets) delete cs;
    delete m;
}

/* Reads "locale" and "codeset" lines (docs/icu-wrapper.md). */
Map *read_map(FILE *f, int16_t *status)
{
    auto *m = new (std::nothrow) Map;
    if (m == nullptr) {
        set(status, ST_NOMEM);
        return nullptr;
    }
    char buf[1024];
    bool bad = false;
    while (fgets(buf, sizeof buf, f) != nullptr) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> w = words(line);
        if (w.empty()) continue;
        if (w[0] == "locale" && w.size() >= 5) {
            auto *cs = new CodeSet;
            cs->converter = w[4];
            cs->form = w[4] == "UTF-8" ? Form::UTF8 : Form::ICU;
            m->locale_sets.push_back(cs);
            LocaleDef d;
            d.norm = w[1];
            d.spec = w[2];
            d.icu_locale = w[3];
            d.cs = cs;
            for (size_t i = 5; i < w.size(); i++)
                if (w[i] == "east-asian") d.east_asian = true;
            m->locales.push_back(d);
        } else if (w[0] == "codeset" && w.size() >= 4) {
            auto *cs = new CodeSet;
            cs->number = static_cast<uint16_t>(strtoul(w[1].c_str(), nullptr, 10));
            cs->converter = w[2];
            cs->form = w[3] == "utf8" ? Form::UTF8 : w[3] == "sjis" ? Form::SJIS : Form::SINGLE;
            cs->ascii_low = cs->form == Form::SJIS;
            if (cs->form == Form::UTF8) {
                cs->subst = {0xEF, 0xBF, 0xBD, 0};
                cs->subst_len = 3;
            } else {
                cs->subst = {0x3F, 0, 0, 0};
                cs->subst_len = 1;
            }
            for (size_t i = 4; i < w.size(); i++) {
                if (w[i].rfind("exclude=", 0) != 0) continue;
                std::string list = w[i].substr(8);
                for (size_t p = 0; p < list.size();) {
                    size_t e = list.find(',', p);
                    std::string item = list.substr(p, e == std::string::npos ? std::string::npos : e - p);
                    unsigned lo = 0, hi = 0;
                    if (sscanf(item.c_str(), "%x-%x", &lo, &hi) == 2 && lo <= hi && hi < 256) {
                        for (unsigned c = lo; c <= hi; c++) cs->excluded.push_back(static_cast<uint8_t>(c));
                    } else if (sscanf(item.c_str(), "%x", &lo) == 1 && lo < 256) {
                        cs->excluded.push_back(static_cast<uint8_t>(lo));
                    } else {
                        bad = true;
                    }
                    if (e == std::string::npos) break;
                    p = e + 1;
                }
            }
            m->cv_sets.push_back(cs);
        } else {
            bad = true;
        }
    }
    if (bad || m->locales.empty()) {
        free_map(m);
        set(status, ST_BADFILE);
        return nullptr;
    }
    return m;
}

const LocaleDef *find_locale(const Map *m, const char *name)
{
    if (m == nullptr || name == nullptr) return nullptr;
    for (const LocaleDef &d : m->locales)
        if (same_name(d.norm, name) || same_name(d.spec, name)) return &d;
    return nullptr;
}

CodeSet *find_cv_set(const Map *m, int32_t number)
{
    if (m == nullptr) return nullptr;
    for (CodeSet *cs : m->cv_sets)
        if (cs->number == number) return cs;
    return nullptr;
}

/* The locale handle of a call, or null with status 7. */
const Locale *handle(void *loc, int16_t *status)
{
    if (loc == nullptr) set(status, ST_CUT);
    return static_cast<const Locale *>(loc);
}

/* Bytes of a terminated multibyte string, terminator not counted; -1 with
** the status for an invalid string. */
int32_t terminated_length(const CodeSet *cs, const char *s, int16_t *status)
{
    int32_t pos = 0;
    for (;;) {
        int32_t cp = 0;
        int32_t len = decode(cs, reinterpret_cast<const uint8_t *>(s) + pos, -1, &cp, status);
        if (len < 0) return -1;
        if (cp == 0) return pos;
        pos += len;
    }
}

int32_t case_string(const Locale *l, char *out, const char *s, int32_t n, bool upper, int16_t *status)
{
    const auto *p = reinterpret_cast<const uint8_t *>(s);
    int32_t pos = 0, written = 0;
    while (n < 0 || pos < n) {
        int32_t cp = 0;
        int32_t len = decode(l->cs, p + pos, n < 0 ? -1 : n - pos, &cp, status);
        if (len < 0) return -1;
        if (n < 0 && cp == 0) break;
        uint8_t b[4];
        uint32_t m = cp >= 0 ? map_case(l, static_cast<uint32_t>(cp), upper) : 0;
        /* An unchanged character keeps its own bytes (a character with two
        ** codes is not rewritten in its preferred one). */
        int32_t blen = cp >= 0 && m != static_cast<uint32_t>(cp) ? encode(l->cs, m, b) : 0;
        if (blen == 0) {
            memcpy(b, p + pos, static_cast<size_t>(len));
            blen = len;
        }
        memcpy(out + written, b, static_cast<size_t>(blen));
        written += blen;
        pos += len;
    }
    if (n < 0) out[written] = '\0';
    return written;
}

/* Code points of a multibyte text for the collator, its terminator not
** included; false with the status for an invalid text. */
bool to_utf16(const Locale *l, const char *s, int32_t n, std::u16string *out, int16_t *status)
{
    const auto *p = reinterpret_cast<const uint8_t *>(s);
    int32_t pos = 0;
    while (n < 0 || pos < n) {
        int32_t cp = 0;
        int32_t len = decode(l->cs, p + pos, n < 0 ? -1 : n - pos, &cp, status);
        if (len < 0) return false;
        if (cp == 0 && n < 0) break;
        if (cp < 0) cp = 0xFFFD;
        UChar u[2];
        int32_t k = 0;
        U16_APPEND_UNSAFE(u, k, cp);
        out->append(reinterpret_cast<char16_t *>(u), static_cast<size_t>(k));
        pos += len;
    }
    return true;
}

int32_t compare_texts(const Locale *l, const std::u16string &a, const std::u16string &b)
{
    UCollationResult r = ucol_strcoll(l->coll, reinterpret_cast<const UChar *>(a.data()),
                                      static_cast<int32_t>(a.size()), reinterpret_cast<const UChar *>(b.data()),
                                      static_cast<int32_t>(b.size()));
    if (r != UCOL_EQUAL) return r == UCOL_LESS ? -1 : 1;
    /* Distinct texts never collate equal: the codes break the tie. */
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

/* Sort key: the collator's key without its terminator, a byte 01, then the
** text's UTF-16 units in three nonzero bytes each, so that keys compared
** bytewise order as compare_texts. As the library's own keys: the key's
** length without its final 0; only the first size bytes are stored, and the
** 0 only when the whole key fits. */
int32_t sort_key(const Locale *l, char *out, int32_t size, const std::u16string &t, int16_t *status)
{
    auto units = static_cast<int32_t>(t.size());
    const auto *text = reinterpret_cast<const UChar *>(t.data());
    int32_t klen = ucol_getSortKey(l->coll, text, units, nullptr, 0);
    if (klen <= 0 || units > (INT32_MAX - klen) / 4) {
        set(status, ST_INVALID);
        return -1;
    }
    std::vector<uint8_t> key(static_cast<size_t>(klen + 3 * units + 1));
    ucol_getSortKey(l->coll, text, units, key.data(), klen);
    size_t o = static_cast<size_t>(klen - 1);
    key[o++] = 0x01;
    for (char16_t u : t) {
        uint32_t v = static_cast<uint32_t>(u) + 1;
        key[o++] = static_cast<uint8_t>(0x80 | v >> 14);
        key[o++] = static_cast<uint8_t>((v >> 7 & 0x7F) + 1);
        key[o++] = static_cast<uint8_t>((v & 0x7F) + 1);
    }
    key[o] = 0;
    auto len = static_cast<int32_t>(o);
    if (out != nullptr && size > 0) memcpy(out, key.data(), static_cast<size_t>(std::min(size, len + 1)));
    return len;
}

} // namespace

/* ---- set-up ---- */

GLU_EXPORT int32_t glu_getIcuDataFileName(char *buf, int32_t size)
{
    if (buf == nullptr || size < static_cast<int32_t>(sizeof DATA_FILE)) return -1;
    memcpy(buf, DATA_FILE, sizeof DATA_FILE);
    return 0;
}

/* The data file holds the ICU and Unicode versions the library was built
** for: "icu <version>" and "unicode <version>". */
GLU_EXPORT void *glu_loadIcuData(const char *dir, const char *name, int16_t *status)
{
    std::string path;
    if (dir == nullptr || name == nullptr || !file_in(dir, name, &path)) {
        set(status, ST_NOFILE);
        return nullptr;
    }
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) {
        set(status, ST_NOFILE);
        return nullptr;
    }
    char line[128];
    bool icu = false, uni = false;
    while (fgets(line, sizeof line, f) != nullptr) {
        char key[32], value[64];
        if (sscanf(line, "%31s %63s", key, value) != 2) continue;
        if (strcmp(key, "icu") == 0) icu = strcmp(value, U_ICU_VERSION) == 0;
        if (strcmp(key, "unicode") == 0) uni = strcmp(value, U_UNICODE_VERSION) == 0;
    }
    fclose(f);
    if (!icu || !uni) {
        say("gluicu: data file of another ICU version");
        set(status, ST_BADFILE);
        return nullptr;
    }
    void *h = take(16);
    if (h == nullptr) set(status, ST_NOMEM);
    return h;
}

GLU_EXPORT void glu_unloadIcuData(void *data)
{
    give(data);
}

GLU_EXPORT void *glu_loadMapData(const char *dir, int16_t *status)
{
    std::string path;
    if (dir == nullptr || !file_in(dir, "locmap", &path)) {
        set(status, ST_NOFILE);
        return nullptr;
    }
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) {
        set(status, ST_NOFILE);
        return nullptr;
    }
    Map *m = read_map(f, status);
    fclose(f);
    return m;
}

GLU_EXPORT void glu_unloadMapData(void *map)
{
    if (map != nullptr) free_map(static_cast<Map *>(map));
}

/* The allocators serve the wrapper's handles; ICU keeps its own. */
GLU_EXPORT int32_t glu_setMemoryFunctions(glu_ext1_malloc_fn m, glu_ext1_realloc_fn, glu_ext1_free_fn f,
                                          glu_ext1_calloc_fn)
{
    if ((m == nullptr) != (f == nullptr)) return ST_CUT;
    mem_malloc = m;
    mem_free = f;
    return 0;
}

GLU_EXPORT void glu_setFgetcFunc(glu_fgetc_fn fn)
{
    stream_getc = fn;
}

/* The stream functions the wrapper's reading goes through (null: the C
** library's own). It reads a character at a time and tells the end of a
** stream from its failure; it never positions one, so the seek and tell
** functions are kept and not called. */
GLU_EXPORT void glu_setFseekFunc(glu_fseek_fn fn)
{
    stream_fseek = fn;
}

GLU_EXPORT void glu_setFtellFunc(glu_ftell_fn fn)
{
    stream_ftell = fn;
}

GLU_EXPORT void glu_setFerrorFunc(glu_ferror_fn fn)
{
    stream_ferror = fn;
}

GLU_EXPORT void glu_setFeofFunc(glu_feof_fn fn)
{
    stream_feof = fn;
}

/* The host's collation callback, asked when a locale handle opens: 1 asks
** for the plain Unicode collation order (ICU's root collator, no language
** tailoring); any other answer, or no callback, the locale's collator. */
GLU_EXPORT void glu_setUCAFunc(glu_uca_fn fn)
{
    uca_fn = fn;
}

GLU_EXPORT void glu_setPrintMessageFunc(glu_print_fn fn)
{
    print_fn = fn;
}

GLU_EXPORT void glu_setMessageLevel(int32_t level)
{
    message_level = level;
}

GLU_EXPORT void glu_setMessageSubLevel(int32_t) {}

GLU_EXPORT const char *glu_icuErrorName(int32_t code)
{
    return u_errorName(static_cast<UErrorCode>(code));
}

GLU_EXPORT void *glu_assign_global_struct(void *arg)
{
    return arg;
}

/* ---- locales ---- */

GLU_EXPORT int32_t glu_useIcuLocCall(void *map, const char *name, int16_t *)
{
    return find_locale(static_cast<Map *>(map), name) != nullptr ? 1 : 0;
}

GLU_EXPORT void *glu_lc_open(void *map, const char *name, int16_t *status)
{
    const LocaleDef *d = find_locale(static_cast<Map *>(map), name);
    if (d == nullptr) {
        set(status, map == nullptr || name == nullptr ? ST_CUT : ST_UNKNOWN);
        return nullptr;
    }
    if (!ready(d->cs)) {
        set(status, ST_UNKNOWN);
        return nullptr;
    }
    auto *l = static_cast<Locale *>(take(sizeof(Locale)));
    if (l == nullptr) {
        set(status, ST_NOMEM);
        return nullptr;
    }
    UErrorCode err = U_ZERO_ERROR;
    const bool plain = uca_fn != nullptr && uca_fn() == 1;
    l->coll = ucol_open(plain ? "" : d->icu_locale.c_str(), &err);
    if (U_FAILURE(err) || l->coll == nullptr) {
        give(l);
        set(status, err == U_MEMORY_ALLOCATION_ERROR ? ST_NOMEM : ST_UNKNOWN);
        return nullptr;
    }
    l->def = d;
    l->cs = d->cs;
    l->utf8_coll = d->cs->form == Form::UTF8 ? l->coll : nullptr;
    snprintf(l->name, sizeof l->name, "%s", d->norm.c_str());
    return l;
}

GLU_EXPORT void glu_lc_close(void *loc)
{
    auto *l = static_cast<Locale *>(loc);
    if (l == nullptr) return;
    ucol_close(l->coll);
    give(l);
}

GLU_EXPORT void *glu_lc_clone(void *loc, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr) return nullptr;
    auto *c = static_cast<Locale *>(take(sizeof(Locale)));
    UErrorCode err = U_ZERO_ERROR;
    if (c != nullptr) {
        *c = *l;
        c->coll = ucol_clone(l->coll, &err);
    }
    if (c == nullptr || U_FAILURE(err)) {
        give(c);
        set(status, ST_NOMEM);
        return nullptr;
    }
    return c;
}

GLU_EXPORT const char *glu_getICULocName(void *loc)
{
    return loc != nullptr ? static_cast<Locale *>(loc)->name : nullptr;
}

GLU_EXPORT int32_t glu_mb_loc_max(void *loc, int16_t *status)
{
    const Locale *l = handle(loc, status);
    return l != nullptr ? l->cs->max_len : -1;
}

GLU_EXPORT int32_t glu_mb_loc_min(void *loc, int16_t *status)
{
    const Locale *l = handle(loc, status);
    return l != nullptr ? l->cs->min_len : -1;
}

/* ---- converters ---- */

GLU_EXPORT int32_t glu_useIcuCvtCall(void *map, int32_t tgt, int32_t src, int32_t, int16_t *)
{
    auto *m = static_cast<Map *>(map);
    return find_cv_set(m, tgt) != nullptr && find_cv_set(m, src) != nullptr && tgt != src ? 1 : 0;
}

GLU_EXPORT void *glu_cv_open(void *map, int32_t tgt, int32_t src, int16_t *status)
{
    auto *m = static_cast<Map *>(map);
    CodeSet *t = find_cv_set(m, tgt), *s = find_cv_set(m, src);
    if (t == nullptr || s == nullptr) {
        set(status, map == nullptr ? ST_CUT : ST_UNKNOWN);
        return nullptr;
    }
    if (!ready(t) || !ready(s)) {
        set(status, ST_UNKNOWN);
        return nullptr;
    }
    auto *c = static_cast<Converter *>(take(sizeof(Converter)));
    if (c == nullptr) {
        set(status, ST_NOMEM);
        return nullptr;
    }
    c->src = s;
    c->tgt = t;
    c->expansion = static_cast<double>(std::max(t->max_len, t->subst_len)) / s->min_len;
    snprintf(c->name, sizeof c->name, "%s>%s", s->converter.c_str(), t->converter.c_str());
    return c;
}

GLU_EXPORT void glu_cv_close(void *cvt)
{
    give(cvt);
}

GLU_EXPORT const char *glu_getICUCvtName(void *cvt)
{
    return cvt != nullptr ? static_cast<Converter *>(cvt)->name : nullptr;
}

GLU_EXPORT double glu_iconv_expansion(void *cvt)
{
    return cvt != nullptr ? static_cast<Converter *>(cvt)->expansion : 0.0;
}

/* Converts as the library's own conversion objects do: *inlen null means a
** terminated input (its terminator converted, then the end); out null
** counts only; a character whose bytes do not fit the room writes nothing
** and stops with 14; a character the target lacks is its substitute with
** *subst set; pointers and counts say how far it went. 0, or -1 with the
** status. */
GLU_EXPORT int32_t glu_cv_conv(void *cvt, int32_t, const char **in, int32_t *inlen, char **out,
                               int32_t *outroom, int32_t *subst, int16_t *status)
{
    if (subst != nullptr) *subst = 0;
    auto *c = static_cast<const Converter *>(cvt);
    if (c == nullptr || in == nullptr || outroom == nullptr || *outroom < 0 ||
        (inlen != nullptr && *inlen < 0) || (*in == nullptr && (inlen == nullptr || *inlen > 0))) {
        set(status, ST_CUT);
        return -1;
    }
    const auto *p = reinterpret_cast<const uint8_t *>(*in);
    bool term = inlen == nullptr;
    int32_t left = term ? INT32_MAX : *inlen;
    uint8_t *o = out != nullptr ? reinterpret_cast<uint8_t *>(*out) : nullptr;
    int32_t room = *outroom;
    int16_t err = 0;
    bool substituted = false;
    const bool ascii = c->src->ascii && c->tgt->ascii;
    /* A UTF-8 source into a code set of dense encoding tables, counted and
    ** written: the common characters take the short step. */
    const bool dense = c->src->form == Form::UTF8 && !c->tgt->bmp.empty() && !term && o != nullptr;
    const uint32_t *bmp = c->tgt->bmp.empty() ? nullptr : c->tgt->bmp.data();
    while (left > 0) {
        if (dense) {
            /* ASCII and two- and three-byte UTF-8 characters straight to
            ** their dense encoding, one byte's test at a time (mixed text
            ** changes between them too often for wider steps to pay);
            ** anything unusual (a bad or cut sequence, no form in the
            ** target, no room) leaves for the general step below, which
            ** decides it as before. */
            while (left > 0) {
                uint8_t b0 = p[0];
                if (b0 < 0x80) {
                    if (!ascii || room == 0) break;
                    *o++ = b0;
                    p++;
                    left--;
                    room--;
                    continue;
                }
                int32_t cp = -1, used = 0;
                if (b0 >= 0xC2 && b0 <= 0xDF && left >= 2 && (p[1] & 0xC0) == 0x80) {
                    cp = (b0 & 0x1F) << 6 | (p[1] & 0x3F);
                    used = 2;
                } else if (b0 >= 0xE0 && b0 <= 0xEF && left >= 3 && utf8_second_ok(b0, p[1]) &&
                           (p[2] & 0xC0) == 0x80) {
                    cp = (b0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
                    used = 3;
                }
                uint32_t v = cp >= 0 ? bmp[cp] : 0;
                auto len = static_cast<int32_t>(v & 0xFF);
                if (v == 0 || len > 3 || len > room) break;
                switch (len) {
                case 3: o[0] = static_cast<uint8_t>(v >> 24); o[1] = static_cast<uint8_t>(v >> 16); o[2] = static_cast<uint8_t>(v >> 8); break;
                case 2: o[0] = static_cast<uint8_t>(v >> 16); o[1] = static_cast<uint8_t>(v >> 8); break;
                default: o[0] = static_cast<uint8_t>(v >> 8);
                }
                o += len;
                room -= len;
                p += used;
                left -= used;
            }
            if (left == 0) break;
        }
        if (ascii && *p < 0x80 && !(term && *p == 0)) {
            /* A run of ASCII is itself on both sides (a terminator ends it),
            ** taken eight bytes at a time where it can. */
            int32_t lim = std::min(left, room), k = 0;
            if (!term) {
                for (; k + 8 <= lim; k += 8) {
                    uint64_t w;
                    memcpy(&w, p + k, 8);
                    if ((w & 0x8080808080808080ull) != 0) break;
                    if (o != nullptr) memcpy(o + k, &w, 8);
                }
            }
            if (o != nullptr)
                for (; k < lim && p[k] < 0x80 && !(term && p[k] == 0); k++) o[k] = p[k];
            else
                for (; k < lim && p[k] < 0x80 && !(term && p[k] == 0); k++) {}
            p += k;
            left -= k;
            room -= k;
            if (o != nullptr) o += k;
            if (left == 0) break;
        }
        int32_t cp = 0;
        int32_t used = decode(c->src, p, term ? -1 : left, &cp, &err);
        if (used < 0) break;
        uint8_t b[4];
        int32_t len = cp >= 0 ? encode(c->tgt, static_cast<uint32_t>(cp), b) : 0;
        bool sub = len == 0;
        if (sub) {
            memcpy(b, c->tgt->subst.data(), static_cast<size_t>(c->tgt->subst_len));
            len = c->tgt->subst_len;
        }
        if (room < len) {
            err = ST_NOROOM;
            break;
        }
        if (o != nullptr) {
            switch (len) {
            case 4: o[3] = b[3]; [[fallthrough]];
            case 3: o[2] = b[2]; [[fallthrough]];
            case 2: o[1] = b[1]; [[fallthrough]];
            default: o[0] = b[0];
            }
            o += len;
        }
        room -= len;
        p += used;
        left -= used;
        if (sub) substituted = true;
        if (term && cp == 0) break;
    }
    *in = reinterpret_cast<const char *>(p);
    if (inlen != nullptr) *inlen = left;
    if (out != nullptr && o != nullptr) *out = reinterpret_cast<char *>(o);
    *outroom = room;
    if (subst != nullptr && substituted) *subst = 1;
    if (err != 0) {
        set(status, err);
        return -1;
    }
    return 0;
}

/* ---- characters ---- */

GLU_EXPORT int32_t glu_ismctype(void *loc, const char *s, int32_t n, int32_t mask, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || s == nullptr) {
        set(status, ST_CUT);
        return 0;
    }
    int32_t cp = 0;
    int32_t len = decode(l->cs, reinterpret_cast<const uint8_t *>(s), n < 0 ? -1 : std::min(n, 4), &cp, status);
    if (len < 0) return 0;
    return loc_classes(l, cp) & mask;
}

GLU_EXPORT int32_t glu_isuc32type(uint32_t wc, int32_t mask)
{
    if (wc > 0x10FFFF) return 0;
    int32_t m = char_classes(static_cast<int32_t>(wc));
    if ((m & CL_PRINT) && full_width(static_cast<int32_t>(wc), false)) m |= CL_FULL;
    return m & mask;
}

GLU_EXPORT int32_t glu_mbtouc32(void *loc, uint32_t *wc, const char *s, int32_t n, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || wc == nullptr || s == nullptr || n == 0 || n < -1) {
        set(status, ST_CUT);
        return -1;
    }
    int32_t cp = 0;
    int32_t len = decode(l->cs, reinterpret_cast<const uint8_t *>(s), n < 0 ? -1 : std::min(n, 4), &cp, status);
    if (len < 0) return -1;
    /* A code without a Unicode value reads as the replacement character. */
    *wc = cp >= 0 ? static_cast<uint32_t>(cp) : 0xFFFDu;
    return cp == 0 ? 0 : len;
}

GLU_EXPORT int32_t glu_mbtouc(void *loc, uint16_t *uc, const char *s, int32_t n, int16_t *status)
{
    uint32_t wc = 0;
    int32_t r = glu_mbtouc32(loc, &wc, s, n, status);
    if (r < 0) return -1;
    if (wc > 0xFFFF) {
        set(status, ST_INVALID);
        return -1;
    }
    if (uc != nullptr) *uc = static_cast<uint16_t>(wc);
    return r;
}

/* Writes at most 4 bytes: only code sets of characters of at most 4 bytes
** without shift states are served. */
GLU_EXPORT int32_t glu_uc32tomb(void *loc, char *out, uint32_t wc, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || out == nullptr) {
        set(status, ST_CUT);
        return -1;
    }
    uint8_t b[4];
    int32_t len = encode(l->cs, wc, b);
    if (len == 0) {
        set(status, ST_INVALID);
        return -1;
    }
    memcpy(out, b, static_cast<size_t>(len));
    return len;
}

GLU_EXPORT int32_t glu_uctomb(void *loc, char *out, uint16_t uc, int16_t *status)
{
    if (U16_IS_SURROGATE(uc)) {
        set(status, ST_INVALID);
        return -1;
    }
    return glu_uc32tomb(loc, out, uc, status);
}

GLU_EXPORT int32_t glu_mblen(void *loc, const char *s, int32_t n, int16_t *status)
{
    uint32_t wc = 0;
    return glu_mbtouc32(loc, &wc, s, n, status);
}

GLU_EXPORT int32_t glu_mbwidth(void *loc, const char *s, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || s == nullptr) return -1;
    int32_t cp = 0;
    if (decode(l->cs, reinterpret_cast<const uint8_t *>(s), -1, &cp, status) < 0) return -1;
    if (cp == 0) return 0;
    if (!(loc_classes(l, cp) & CL_PRINT)) return -1;
    return columns(l, cp);
}

GLU_EXPORT int32_t glu_uc32width(uint32_t wc, int16_t *)
{
    if (wc == 0) return 0;
    if (wc > 0x10FFFF || !(char_classes(static_cast<int32_t>(wc)) & CL_PRINT)) return -1;
    return columns(nullptr, static_cast<int32_t>(wc));
}

/* One character's case image into out (room for 4): (bytes read << 8) |
** bytes written. */
static uint16_t mb_case(void *loc, char *out, const char *s, int32_t n, bool upper, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || out == nullptr || s == nullptr) {
        set(status, ST_CUT);
        return 0;
    }
    int32_t cp = 0;
    int32_t len = decode(l->cs, reinterpret_cast<const uint8_t *>(s), n < 0 ? -1 : std::min(n, 4), &cp, status);
    if (len < 0) return 0;
    uint8_t b[4];
    uint32_t m = cp >= 0 ? map_case(l, static_cast<uint32_t>(cp), upper) : 0;
    int32_t blen = cp >= 0 && m != static_cast<uint32_t>(cp) ? encode(l->cs, m, b) : 0;
    if (blen == 0) {
        memcpy(b, s, static_cast<size_t>(len));
        blen = len;
    }
    memcpy(out, b, static_cast<size_t>(blen));
    return static_cast<uint16_t>(len << 8 | blen);
}

GLU_EXPORT uint16_t glu_mbtoupper(void *loc, char *out, const char *s, int32_t n, int16_t *status)
{
    return mb_case(loc, out, s, n, true, status);
}

GLU_EXPORT uint16_t glu_mbtolower(void *loc, char *out, const char *s, int32_t n, int16_t *status)
{
    return mb_case(loc, out, s, n, false, status);
}

GLU_EXPORT uint32_t glu_uc32toupper(void *loc, uint32_t wc, int16_t *status)
{
    const Locale *l = handle(loc, status);
    return l != nullptr ? map_case(l, wc, true) : wc;
}

GLU_EXPORT uint32_t glu_uc32tolower(void *loc, uint32_t wc, int16_t *status)
{
    const Locale *l = handle(loc, status);
    return l != nullptr ? map_case(l, wc, false) : wc;
}

/* Room for the case image of n bytes. */
GLU_EXPORT int32_t glu_case_conv_outbuflen(void *loc, int32_t n)
{
    const Locale *l = static_cast<const Locale *>(loc);
    if (l == nullptr || n < 0 || n > INT32_MAX / 2) return -1;
    return l->cs->max_len > 1 ? n + (n + 1) / 2 + 1 : n + 1;
}

/* ---- strings ---- */

GLU_EXPORT int32_t glu_mbstoucs32(void *loc, uint32_t *out, int32_t capacity, const char *s, int32_t n,
                                  int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || out == nullptr || s == nullptr || n < -1 || capacity < 0) {
        set(status, ST_CUT);
        return -1;
    }
    const auto *p = reinterpret_cast<const uint8_t *>(s);
    int32_t stored = 0, pos = 0;
    while (stored < capacity && (n < 0 || pos < n)) {
        int32_t cp = 0;
        int16_t st = 0;
        int32_t len = decode(l->cs, p + pos, n < 0 ? -1 : n - pos, &cp, &st);
        if (len < 0) {
            /* A character cut by the end of a counted input is no character. */
            set(status, ST_INVALID);
            return -1;
        }
        out[stored] = static_cast<uint32_t>(cp);
        if (n < 0 && cp == 0) return stored;
        stored++;
        pos += len;
    }
    return stored;
}

GLU_EXPORT int32_t glu_mbstoucs(void *loc, uint16_t *out, int32_t capacity, const char *s, int32_t n,
                                int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || out == nullptr || s == nullptr || n < -1 || capacity < 0) {
        set(status, ST_CUT);
        return -1;
    }
    const auto *p = reinterpret_cast<const uint8_t *>(s);
    int32_t stored = 0, pos = 0;
    while (stored < capacity && (n < 0 || pos < n)) {
        int32_t cp = 0;
        int32_t len = decode(l->cs, p + pos, n < 0 ? -1 : n - pos, &cp, status);
        if (len < 0) return -1;
        if (n < 0 && cp == 0) {
            out[stored] = 0;
            return stored;
        }
        int32_t units = U16_LENGTH(cp);
        if (stored + units > capacity) break;
        int32_t k = stored;
        U16_APPEND_UNSAFE(out, k, cp);
        stored = k;
        pos += len;
    }
    return stored;
}

/* Wide to multibyte into out of size bytes: characters that fit whole, the
** terminator written when it fits; the bytes written, or -1 with 1 for a
** character the code set lacks. */
GLU_EXPORT int32_t glu_ucs32tombs(void *loc, char *out, int32_t size, const uint32_t *ws, int32_t count,
                                  int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || out == nullptr || ws == nullptr || count < -1 || size < 0) {
        set(status, ST_CUT);
        return -1;
    }
    int32_t written = 0;
    for (int32_t i = 0; count < 0 || i < count; i++) {
        if (count < 0 && ws[i] == 0) {
            if (written < size) out[written] = '\0';
            return written;
        }
        uint8_t b[4];
        int32_t len = encode(l->cs, ws[i], b);
        if (len == 0) {
            set(status, ST_INVALID);
            return -1;
        }
        if (size - written < len) return written;
        memcpy(out + written, b, static_cast<size_t>(len));
        written += len;
    }
    return written;
}

GLU_EXPORT int32_t glu_ucstombs(void *loc, char *out, int32_t size, const uint16_t *ws, int32_t count,
                                int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || out == nullptr || ws == nullptr || count < -1 || size < 0) {
        set(status, ST_CUT);
        return -1;
    }
    int32_t written = 0;
    for (int32_t i = 0; count < 0 || i < count;) {
        if (count < 0 && ws[i] == 0) {
            if (written < size) out[written] = '\0';
            return written;
        }
        UChar32 cp = ws[i];
        int32_t step = 1;
        if (U16_IS_LEAD(ws[i]) && (count < 0 || i + 1 < count) && U16_IS_TRAIL(ws[i + 1])) {
            cp = U16_GET_SUPPLEMENTARY(ws[i], ws[i + 1]);
            step = 2;
        }
        uint8_t b[4];
        int32_t len = encode(l->cs, static_cast<uint32_t>(cp), b);
        if (len == 0) {
            set(status, ST_INVALID);
            return -1;
        }
        if (size - written < len) return written;
        memcpy(out + written, b, static_cast<size_t>(len));
        written += len;
        i += step;
    }
    return written;
}

GLU_EXPORT int32_t glu_ucstoucs32(uint32_t *out, int32_t size, const uint16_t *ws, int32_t count,
                                  int16_t *status)
{
    if (out == nullptr || ws == nullptr || size < 0 || count < -1) {
        set(status, ST_CUT);
        return -1;
    }
    int32_t n = 0;
    for (int32_t i = 0; count < 0 || i < count;) {
        if (count < 0 && ws[i] == 0) break;
        UChar32 cp = ws[i];
        int32_t step = 1;
        if (U16_IS_LEAD(ws[i]) && (count < 0 || i + 1 < count) && U16_IS_TRAIL(ws[i + 1])) {
            cp = U16_GET_SUPPLEMENTARY(ws[i], ws[i + 1]);
            step = 2;
        } else if (U16_IS_SURROGATE(ws[i])) {
            set(status, ST_INVALID);
            return -1;
        }
        if (n + 1 >= size) break;
        out[n++] = static_cast<uint32_t>(cp);
        i += step;
    }
    if (n < size) out[n] = 0;
    return n;
}

GLU_EXPORT int32_t glu_ucs32toucs(uint16_t *out, int32_t size, const uint32_t *ws, int32_t count,
                                  int16_t *status)
{
    if (out == nullptr || ws == nullptr || size < 0 || count < -1) {
        set(status, ST_CUT);
        return -1;
    }
    int32_t n = 0;
    for (int32_t i = 0; count < 0 || i < count; i++) {
        if (count < 0 && ws[i] == 0) break;
        uint32_t cp = ws[i];
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            set(status, ST_INVALID);
            return -1;
        }
        int32_t units = cp > 0xFFFF ? 2 : 1;
        if (n + units >= size) break;
        U16_APPEND_UNSAFE(out, n, cp);
    }
    if (n < size) out[n] = 0;
    return n;
}

GLU_EXPORT int32_t glu_mbstoupper(void *loc, char *out, const char *s, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || out == nullptr || s == nullptr) {
        set(status, ST_CUT);
        return -1;
    }
    return case_string(l, out, s, -1, true, status);
}

GLU_EXPORT int32_t glu_mbstolower(void *loc, char *out, const char *s, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || out == nullptr || s == nullptr) {
        set(status, ST_CUT);
        return -1;
    }
    return case_string(l, out, s, -1, false, status);
}

GLU_EXPORT int32_t glu_mbstoupper_len(void *loc, char *out, const char *s, int32_t n, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || out == nullptr || s == nullptr || n < -1) {
        set(status, ST_CUT);
        return -1;
    }
    return case_string(l, out, s, n, true, status);
}

GLU_EXPORT int32_t glu_mbstolower_len(void *loc, char *out, const char *s, int32_t n, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || out == nullptr || s == nullptr || n < -1) {
        set(status, ST_CUT);
        return -1;
    }
    return case_string(l, out, s, n, false, status);
}

static int32_t wcs_case(void *loc, uint32_t *out, const uint32_t *ws, bool upper, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || out == nullptr || ws == nullptr) {
        set(status, ST_CUT);
        return -1;
    }
    int32_t i = 0;
    for (; ws[i] != 0; i++) out[i] = map_case(l, ws[i], upper);
    out[i] = 0;
    return i;
}

GLU_EXPORT int32_t glu_ucs32toupper(void *loc, uint32_t *out, const uint32_t *ws, int16_t *status)
{
    return wcs_case(loc, out, ws, true, status);
}

GLU_EXPORT int32_t glu_ucs32tolower(void *loc, uint32_t *out, const uint32_t *ws, int16_t *status)
{
    return wcs_case(loc, out, ws, false, status);
}

GLU_EXPORT int32_t glu_mbslen(void *loc, const char *s, int32_t n, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || s == nullptr || n < -1) {
        set(status, ST_CUT);
        return -1;
    }
    const auto *p = reinterpret_cast<const uint8_t *>(s);
    int32_t chars = 0, pos = 0;
    while (n < 0 || pos < n) {
        int32_t cp = 0;
        int32_t len = decode(l->cs, p + pos, n < 0 ? -1 : n - pos, &cp, status);
        if (len < 0) return -1;
        if (n < 0 && cp == 0) break;
        chars++;
        pos += len;
    }
    return chars;
}

/* Bytes of a terminated string with its terminator. */
GLU_EXPORT int32_t glu_mbsbytes(void *loc, const char *s, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || s == nullptr) {
        set(status, ST_CUT);
        return -1;
    }
    int32_t n = terminated_length(l->cs, s, status);
    return n < 0 ? -1 : n + l->cs->min_len;
}

GLU_EXPORT int32_t glu_ucs32len(const uint32_t *ws)
{
    if (ws == nullptr) return 0;
    int32_t n = 0;
    while (ws[n] != 0) n++;
    return n;
}

GLU_EXPORT const uint32_t *glu_ucs32uc32(const uint32_t *ws, uint32_t wc)
{
    if (ws == nullptr) return nullptr;
    for (;; ws++) {
        if (*ws == wc) return ws;
        if (*ws == 0) return nullptr;
    }
}

/* The first character of s (n bytes, -1 terminated) equal to the one
** character at ch (at most chn bytes); null when none (status 0) or with
** the status for an invalid character. */
GLU_EXPORT char *glu_mbschr(void *loc, const char *s, int32_t n, const char *ch, int32_t chn, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || s == nullptr || ch == nullptr || n < -1) {
        set(status, ST_CUT);
        return nullptr;
    }
    int32_t want = 0;
    int32_t wlen = decode(l->cs, reinterpret_cast<const uint8_t *>(ch), chn < 0 ? -1 : std::min(chn, 4), &want, status);
    if (wlen < 0) return nullptr;
    const auto *p = reinterpret_cast<const uint8_t *>(s);
    int32_t pos = 0;
    while (n < 0 || pos < n) {
        int32_t cp = 0;
        int32_t len = decode(l->cs, p + pos, n < 0 ? -1 : n - pos, &cp, status);
        if (len < 0) return nullptr;
        if (len == wlen && memcmp(p + pos, ch, static_cast<size_t>(len)) == 0)
            return const_cast<char *>(s) + pos;
        if (n < 0 && cp == 0) return nullptr;
        pos += len;
    }
    return nullptr;
}

/* ---- navigation and width ---- */

GLU_EXPORT char *glu_mbsnext(void *loc, const char *pos, int32_t n, int16_t *status, const void *)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || pos == nullptr || n == 0 || n < -1) {
        set(status, ST_CUT);
        return nullptr;
    }
    int32_t cp = 0;
    int32_t len = decode(l->cs, reinterpret_cast<const uint8_t *>(pos), n < 0 ? -1 : n, &cp, status);
    return len < 0 ? nullptr : const_cast<char *>(pos) + len;
}

GLU_EXPORT char *glu_mbsprev(void *loc, const char *start, const char *pos, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || start == nullptr || pos == nullptr || start >= pos) {
        set(status, ST_CUT);
        return nullptr;
    }
    const char *p = start;
    for (;;) {
        int32_t cp = 0;
        auto left = static_cast<int32_t>(std::min<ptrdiff_t>(pos - p, INT32_MAX));
        int32_t len = decode(l->cs, reinterpret_cast<const uint8_t *>(p), left, &cp, status);
        if (len <= 0) return nullptr;
        if (len == pos - p) return const_cast<char *>(p);
        p += len;
    }
}

GLU_EXPORT int32_t glu_charoffset(void *loc, const char *start, const char *pos, int32_t *len, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (len != nullptr) *len = 0;
    if (l == nullptr || start == nullptr || pos == nullptr || len == nullptr || pos < start) {
        set(status, ST_CUT);
        return -1;
    }
    const char *p = start;
    for (;;) {
        int32_t cp = 0;
        int32_t n = decode(l->cs, reinterpret_cast<const uint8_t *>(p), -1, &cp, status);
        if (n < 0) return -1;
        if (p + n > pos) {
            *len = n;
            return static_cast<int32_t>(pos - p);
        }
        p += n;
    }
}

/* Bytes of the string up to its last character that is not a trailing
** blank (n bytes, -1 terminated); -1 with the status for an invalid one. */
GLU_EXPORT int32_t glu_mbsntsbytes(void *loc, const char *s, int32_t n, int16_t *status, int32_t)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || s == nullptr || n < -1) {
        set(status, ST_CUT);
        return -1;
    }
    const auto *p = reinterpret_cast<const uint8_t *>(s);
    int32_t pos = 0, end = 0;
    while (n < 0 || pos < n) {
        int32_t cp = 0;
        int32_t len = decode(l->cs, p + pos, n < 0 ? -1 : n - pos, &cp, status);
        if (len < 0) return -1;
        if (n < 0 && cp == 0) break;
        pos += len;
        /* A trailing blank is of class blank and not a control (the space
        ** and U+3000 are; the tab is not), as the library's own walk. */
        if ((char_classes(cp) & (CL_BLANK | CL_CNTRL)) != CL_BLANK) end = pos;
    }
    return end;
}

GLU_EXPORT char *glu_getmbsi(void *loc, const char *s, int32_t i, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || s == nullptr || i < 0) {
        set(status, ST_CUT);
        return nullptr;
    }
    const char *p = s;
    for (int32_t k = 0; k < i; k++) {
        int32_t cp = 0;
        int32_t len = decode(l->cs, reinterpret_cast<const uint8_t *>(p), -1, &cp, status);
        if (len < 0) return nullptr;
        if (cp == 0) {
            set(status, ST_CUT);
            return nullptr;
        }
        p += len;
    }
    return const_cast<char *>(p);
}

/* Replaces character i of s by the character ch, moving the rest of s;
** the caller's buffer must hold the longer result. */
GLU_EXPORT char *glu_putmbsi(void *loc, char *s, int32_t i, const char *ch, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || ch == nullptr) {
        set(status, ST_CUT);
        return nullptr;
    }
    char *at = glu_getmbsi(loc, s, i, status);
    if (at == nullptr) return nullptr;
    int32_t cp = 0;
    int32_t old = decode(l->cs, reinterpret_cast<const uint8_t *>(at), -1, &cp, status);
    if (old < 0) return nullptr;
    if (cp == 0) {
        set(status, ST_CUT);
        return nullptr;
    }
    int32_t nlen = decode(l->cs, reinterpret_cast<const uint8_t *>(ch), -1, &cp, status);
    if (nlen < 0 || cp == 0) {
        set(status, ST_INVALID);
        return nullptr;
    }
    int32_t rest = terminated_length(l->cs, at + old, status);
    if (rest < 0) return nullptr;
    memmove(at + nlen, at + old, static_cast<size_t>(rest + l->cs->min_len));
    memcpy(at, ch, static_cast<size_t>(nlen));
    return at;
}

/* Columns of the first n characters (up to the terminator); -1 with 7 for
** one that does not print. */
GLU_EXPORT int32_t glu_mbswidth(void *loc, const char *s, int32_t n, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || s == nullptr || n < 0) {
        set(status, ST_CUT);
        return -1;
    }
    const auto *p = reinterpret_cast<const uint8_t *>(s);
    int64_t total = 0;
    int32_t pos = 0;
    for (int32_t i = 0; i < n; i++) {
        int32_t cp = 0;
        int16_t st = 0;
        int32_t len = decode(l->cs, p + pos, -1, &cp, &st);
        /* A character that cannot be read does not print either: 7, as
        ** the library's own walk reports it (unlike the span form). */
        if (len < 0) {
            set(status, ST_CUT);
            return -1;
        }
        if (cp == 0) break;
        if (!(loc_classes(l, cp) & CL_PRINT)) {
            set(status, ST_CUT);
            return -1;
        }
        total += columns(l, cp);
        pos += len;
    }
    return total <= INT32_MAX ? static_cast<int32_t>(total) : INT32_MAX;
}

GLU_EXPORT int32_t glu_mbspwidth(void *loc, const char *start, const char *end, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || start == nullptr || end == nullptr || end < start) {
        set(status, ST_CUT);
        return -1;
    }
    const char *p = start;
    int64_t total = 0;
    while (p < end) {
        /* Each character is read whole from a terminated string, as the
        ** library's own walk does, also the one that crosses end. */
        int32_t cp = 0;
        int32_t len = decode(l->cs, reinterpret_cast<const uint8_t *>(p), -1, &cp, status);
        if (len < 0) return -1;
        if (cp == 0) break;
        if (!(loc_classes(l, cp) & CL_PRINT)) {
            set(status, ST_CUT);
            return -1;
        }
        total += columns(l, cp);
        p += len;
    }
    return total <= INT32_MAX ? static_cast<int32_t>(total) : INT32_MAX;
}

GLU_EXPORT int32_t glu_ucs32width(const uint32_t *ws, int32_t n, int16_t *status)
{
    if (ws == nullptr || n < 0) {
        set(status, ST_CUT);
        return -1;
    }
    return glu_ucs32pwidth(ws, ws + n, status);
}

GLU_EXPORT int32_t glu_ucs32pwidth(const uint32_t *start, const uint32_t *end, int16_t *status)
{
    if (start == nullptr || end == nullptr || end < start) {
        set(status, ST_CUT);
        return -1;
    }
    int64_t total = 0;
    for (const uint32_t *p = start; p < end && *p != 0; p++) {
        int32_t w = glu_uc32width(*p, status);
        if (w < 0) {
            set(status, ST_CUT);
            return -1;
        }
        total += w;
    }
    return total <= INT32_MAX ? static_cast<int32_t>(total) : INT32_MAX;
}

/* ---- collation ---- */

static bool u32_to_u16(const uint32_t *ws, int32_t n, std::u16string *out, int16_t *status)
{
    for (int32_t i = 0; n < 0 || i < n; i++) {
        if (n < 0 && ws[i] == 0) break;
        if (ws[i] > 0x10FFFF || (ws[i] >= 0xD800 && ws[i] <= 0xDFFF)) {
            set(status, ST_INVALID);
            return false;
        }
        UChar u[2];
        int32_t k = 0;
        U16_APPEND_UNSAFE(u, k, ws[i]);
        out->append(reinterpret_cast<char16_t *>(u), static_cast<size_t>(k));
    }
    return true;
}

static std::u16string u16_of(const uint16_t *ws, int32_t n)
{
    std::u16string s;
    for (int32_t i = 0; n < 0 || i < n; i++) {
        if (n < 0 && ws[i] == 0) break;
        s.push_back(static_cast<char16_t>(ws[i]));
    }
    return s;
}

/* UTF-16 units of a text for the collator: up to 256 in place, more on
** the heap. */
struct Units {
    UChar small[256];
    std::vector<UChar> big;
    UChar *p = small;
    int32_t n = 0, cap = 256;

    void push(UChar u)
    {
        if (n == cap) {
            if (big.empty()) big.assign(small, small + n);
            big.resize(static_cast<size_t>(cap) * 2);
            cap *= 2;
            p = big.data();
        }
        p[n++] = u;
    }
};

/* The units of a multibyte text, its terminator not included (a code
** without a Unicode value is U+FFFD); false with the status for an invalid
** text. */
static bool units_of(const Locale *l, const char *s, int32_t n, Units *u, int16_t *status)
{
    const auto *p = reinterpret_cast<const uint8_t *>(s);
    int32_t pos = 0;
    while (n < 0 || pos < n) {
        int32_t cp = 0;
        int32_t len = decode(l->cs, p + pos, n < 0 ? -1 : n - pos, &cp, status);
        if (len < 0) return false;
        if (cp == 0 && n < 0) break;
        if (cp < 0) cp = 0xFFFD;
        if (cp > 0xFFFF) {
            u->push(U16_LEAD(cp));
            u->push(U16_TRAIL(cp));
        } else {
            u->push(static_cast<UChar>(cp));
        }
        pos += len;
    }
    return true;
}

#if defined(__SSE2__)
/* The bytes of v that break plain validity, as a bit mask: a byte 0x80 or
** above that is neither a continuation (0x80 to 0xBF) nor a two-byte lead
** (0xC2 to 0xDF), and a byte where a continuation and a lead before it
** disagree (a continuation after anything but a lead, a lead followed by
** anything but a continuation). Bits past the terminator are garbage; the
** terminator's own bit is set when the byte before it is a lead. */
static inline uint32_t utf8_short_bad(__m128i v)
{
    /* Continuations are the signed bytes below -64; leads, moved by 0xBE,
    ** the signed bytes below -98. */
    const __m128i cont = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));
    const __m128i lead = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0xBE))), _mm_set1_epi8(-98));
    /* Leads and continuations are high bytes, so the sign of v ^ cont ^
    ** lead is set only at a high byte that is neither. */
    const __m128i bad = _mm_or_si128(_mm_xor_si128(_mm_xor_si128(v, cont), lead),
                                     _mm_xor_si128(cont, _mm_slli_si128(lead, 1)));
    return static_cast<uint32_t>(_mm_movemask_epi8(bad));
}

/* The terminator's mask of v: its lowest bit is the terminator's. */
static inline uint32_t utf8_short_zero(__m128i v)
{
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
}

/* Whether sixteen bytes from p lie in p's page. */
static inline bool utf8_short_readable(const uint8_t *p)
{
    return (reinterpret_cast<uintptr_t>(p) & 4095) <= 4096 - 16;
}

/* The length of a terminated text that is plainly valid UTF-8 within its
** first sixteen bytes (ASCII, and two-byte characters each a lead 0xC2 to
** 0xDF and one continuation), else -1 for the walk to decide: the sixteen
** bytes taken as one vector where they lie in the text's page, the
** terminator, leads and continuations found as bit masks, with no branch
** that depends on a byte (short texts are what a compare mostly meets, and
** a byte loop that ends at a different byte each time is mispredicted). The
** vector may read past the terminator, never past the page: the address
** checker is told so. */
__attribute__((no_sanitize("address"))) static inline int32_t utf8_short_length(const uint8_t *p)
{
    if (!utf8_short_readable(p)) return -1;
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    uint32_t zero = utf8_short_zero(v);
    /* zero ^ (zero - 1): the bytes up to the terminator and it. */
    if (zero == 0 || (utf8_short_bad(v) & (zero ^ (zero - 1))) != 0) return -1;
    return __builtin_ctz(zero);
}

/* The same step over the two texts of a compare at once: true with both
** lengths when both are plainly valid, else false (the walk decides). */
__attribute__((no_sanitize("address"))) static inline bool utf8_short_pair(const uint8_t *a, const uint8_t *b,
                                                                         int32_t *an, int32_t *bn)
{
    if (!utf8_short_readable(a) || !utf8_short_readable(b)) return false;
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
    uint32_t za = utf8_short_zero(va), zb = utf8_short_zero(vb);
    if (za == 0 || zb == 0) return false;
    if (((utf8_short_bad(va) & (za ^ (za - 1))) | (utf8_short_bad(vb) & (zb ^ (zb - 1)))) != 0) return false;
    *an = __builtin_ctz(za);
    *bn = __builtin_ctz(zb);
    return true;
}
#else
static inline int32_t utf8_short_length(const uint8_t *) { return -1; }
static inline bool utf8_short_pair(const uint8_t *, const uint8_t *, int32_t *, int32_t *) { return false; }
#endif

/* Bytes of a UTF-8 text up to its terminator (n < 0) or n, checked whole
** in one pass: its length, or -1 with the status at the first invalid or
** cut character. In a terminated text the terminator decides a character
** it cuts short (invalid, not cut), as in every other walk of the wrapper;
** in a counted one a 0 byte is a character like any other. */
[[gnu::noinline]] static int32_t utf8_checked(const CodeSet *cs, const char *s, int32_t n, int16_t *status)
{
    const auto *p = reinterpret_cast<const uint8_t *>(s);
    if (n < 0) {
        /* Each byte after the lead is looked at only while the ones before
        ** it continue the character, so the terminator is never passed. */
        const uint8_t *q = p;
        for (;;) {
            uint8_t c = *q;
            if (static_cast<uint8_t>(c - 1) < 0x7F) {
                q++;
                continue;
            }
            if (c == 0) break;
            bool ok;
            if (c >= 0xC2 && c <= 0xDF) {
                ok = (q[1] & 0xC0) == 0x80;
                q += 2;
            } else if (c >= 0xE0 && c <= 0xEF) {
                ok = utf8_second_ok(c, q[1]) && (q[2] & 0xC0) == 0x80;
                q += 3;
            } else if (c >= 0xF0 && c <= 0xF4) {
                ok = utf8_second_ok(c, q[1]) && (q[2] & 0xC0) == 0x80 && (q[3] & 0xC0) == 0x80;
                q += 4;
            } else {
                ok = false;
            }
            if (!ok) {
                set(status, ST_INVALID);
                return -1;
            }
            if (q - p > INT32_MAX - 4) {
                set(status, ST_CUT);
                return -1;
            }
        }
        return static_cast<int32_t>(q - p);
    }
    for (int32_t pos = 0; pos < n;) {
        if (p[pos] < 0x80) {
            pos++;
            continue;
        }
        int32_t cp = 0;
        int32_t len = decode(cs, p + pos, n - pos, &cp, status);
        if (len < 0) return -1;
        pos += len;
    }
    return n;
}

/* Where two UTF-8 texts the collator finds equal differ, by their UTF-16
** units: code points, with U+E000 to U+FFFF above the supplementary ones. */
static int32_t utf16_order_of_utf8(const CodeSet *cs, const char *a, int32_t alen, const char *b, int32_t blen)
{
    auto key = [](int32_t cp) { return cp >= 0xE000 && cp <= 0xFFFF ? cp + 0x110000 : cp; };
    const auto *x = reinterpret_cast<const uint8_t *>(a), *y = reinterpret_cast<const uint8_t *>(b);
    int32_t i = 0, j = 0;
    for (;;) {
        bool xe = i >= alen, ye = j >= blen;
        if (xe || ye) return xe && ye ? 0 : xe ? -1 : 1;
        int32_t cx = 0, cy = 0;
        int16_t st = 0;
        i += decode(cs, x + i, alen - i, &cx, &st);
        j += decode(cs, y + j, blen - j, &cy, &st);
        if (cx != cy) return key(cx) < key(cy) ? -1 : 1;
    }
}

/* Compare of two texts of a code set other than UTF-8, through their
** UTF-16 units (apart, so that the UTF-8 path keeps a small frame). */
[[gnu::noinline]] static int32_t coll_by_units(const Locale *l, const char *a, int32_t alen, const char *b,
                                               int32_t blen, int16_t *status)
{
    Units x, y;
    if (!units_of(l, a, alen, &x, status) || !units_of(l, b, blen, &y, status)) return 0;
    UCollationResult r = ucol_strcoll(l->coll, x.p, x.n, y.p, y.n);
    if (r != UCOL_EQUAL) return r == UCOL_LESS ? -1 : 1;
    for (int32_t i = 0; i < x.n && i < y.n; i++)
        if (x.p[i] != y.p[i]) return x.p[i] < y.p[i] ? -1 : 1;
    return x.n == y.n ? 0 : x.n < y.n ? -1 : 1;
}

/* glu_mbscoll whole: the checks by the walk where the one step does not
** decide, a failed collator call, texts that collate equal, and code sets
** other than UTF-8. */
[[gnu::noinline]] static int32_t mbscoll_whole(void *loc, const char *a, int32_t alen, const char *b, int32_t blen,
                                               int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || a == nullptr || b == nullptr) {
        set(status, ST_CUT);
        return 0;
    }
    if (l->cs->form == Form::UTF8) {
        /* The collator reads UTF-8 itself; the texts are checked first, as
        ** it would take a bad sequence for U+FFFD: a short terminated text
        ** in one step here, any other by the walk. */
        int32_t an = alen < 0 ? utf8_short_length(reinterpret_cast<const uint8_t *>(a)) : -1;
        if (an < 0 && (an = utf8_checked(l->cs, a, alen, status)) < 0) return 0;
        int32_t bn = blen < 0 ? utf8_short_length(reinterpret_cast<const uint8_t *>(b)) : -1;
        if (bn < 0 && (bn = utf8_checked(l->cs, b, blen, status)) < 0) return 0;
        UErrorCode err = U_ZERO_ERROR;
        UCollationResult r = ucol_strcollUTF8(l->coll, a, an, b, bn, &err);
        if (U_FAILURE(err)) {
            set(status, err == U_MEMORY_ALLOCATION_ERROR ? ST_NOMEM : ST_INVALID);
            return 0;
        }
        if (r != UCOL_EQUAL) return r == UCOL_LESS ? -1 : 1;
        /* Distinct texts never collate equal: the codes break the tie. */
        return a == b ? 0 : utf16_order_of_utf8(l->cs, a, an, b, bn);
    }
    return coll_by_units(l, a, alen, b, blen, status);
}

/* ICU's order is -1, 0 and 1, the compare's own answer. */
static_assert(UCOL_LESS == -1 && UCOL_EQUAL == 0 && UCOL_GREATER == 1, "the collator's order is the answer");

GLU_EXPORT int32_t glu_mbscoll(void *loc, const char *a, int32_t alen, const char *b, int32_t blen,
                               int16_t *status)
{
    /* The common call in a small frame: two short terminated UTF-8 texts
    ** that the one step finds valid and the collator orders. Anything
    ** else is answered whole (the collator asked again where it found the
    ** texts equal or failed, which changes nothing it answers); the texts
    ** here are terminated, so the whole compare is told so. */
    const auto *l = static_cast<const Locale *>(loc);
    if (l != nullptr && a != nullptr && b != nullptr && (alen & blen) < 0 && l->utf8_coll != nullptr) {
        int32_t an, bn;
        if (!utf8_short_pair(reinterpret_cast<const uint8_t *>(a), reinterpret_cast<const uint8_t *>(b), &an, &bn))
            return mbscoll_whole(loc, a, -1, b, -1, status);
        UErrorCode err = U_ZERO_ERROR;
        UCollationResult r = ucol_strcollUTF8(l->utf8_coll, a, an, b, bn, &err);
        if (U_SUCCESS(err) && r != UCOL_EQUAL) return static_cast<int32_t>(r);
        return mbscoll_whole(loc, a, -1, b, -1, status);
    }
    return mbscoll_whole(loc, a, alen, b, blen, status);
}

GLU_EXPORT int32_t glu_mbsxfrm(void *loc, char *out, int32_t size, const char *s, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || s == nullptr || size < 0) {
        set(status, ST_CUT);
        return -1;
    }
    std::u16string t;
    if (!to_utf16(l, s, -1, &t, status)) return -1;
    return sort_key(l, out, size, t, status);
}

GLU_EXPORT int32_t glu_ucs32coll(void *loc, const uint32_t *a, int32_t alen, const uint32_t *b, int32_t blen,
                                 int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || a == nullptr || b == nullptr) {
        set(status, ST_CUT);
        return 0;
    }
    thread_local std::u16string x, y;
    x.clear();
    y.clear();
    if (!u32_to_u16(a, alen, &x, status) || !u32_to_u16(b, blen, &y, status)) return 0;
    return compare_texts(l, x, y);
}

GLU_EXPORT int32_t glu_ucs32xfrm(void *loc, char *out, int32_t size, const uint32_t *ws, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || ws == nullptr || size < 0) {
        set(status, ST_CUT);
        return -1;
    }
    std::u16string t;
    if (!u32_to_u16(ws, -1, &t, status)) return -1;
    return sort_key(l, out, size, t, status);
}

GLU_EXPORT int32_t glu_ucscoll(void *loc, const uint16_t *a, int32_t alen, const uint16_t *b, int32_t blen,
                               int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || a == nullptr || b == nullptr) {
        set(status, ST_CUT);
        return 0;
    }
    return compare_texts(l, u16_of(a, alen), u16_of(b, blen));
}

GLU_EXPORT int32_t glu_ucsxfrm(void *loc, char *out, int32_t size, const uint16_t *ws, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || ws == nullptr || size < 0) {
        set(status, ST_CUT);
        return -1;
    }
    return sort_key(l, out, size, u16_of(ws, -1), status);
}

/* Upper bounds of a compare's work and of a sort key for n bytes. */
GLU_EXPORT int32_t glu_mbsCollBound(void *loc, int32_t n, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || n < 0 || n > INT32_MAX / 16) {
        set(status, ST_CUT);
        return -1;
    }
    return 2 * n + 2;
}

GLU_EXPORT int32_t glu_mbsSortKeyCollBound(void *loc, int32_t n, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || n < 0 || n > INT32_MAX / 16) {
        set(status, ST_CUT);
        return -1;
    }
    return 14 * n + 16;
}

/* ---- streams ---- */

/* One character read a byte at a time with get, each byte checked as it
** comes: 0 with its bytes in buf (room 4) and its code point; -1 with 16
** (nothing to read), 7 (the input ends inside it) or 1 (invalid). */
static int32_t read_char(const Locale *l, glu_getbyte_fn get, void *arg, char *buf, int32_t *len, int32_t *cp,
                         int16_t *status)
{
    *len = 0;
    for (int32_t i = 0; i < 4; i++) {
        int c = get(arg);
        if (c < 0) {
            set(status, i == 0 ? ST_END : ST_CUT);
            return -1;
        }
        buf[i] = static_cast<char>(c);
        *len = i + 1;
        int16_t st = 0;
        int32_t n = decode(l->cs, reinterpret_cast<const uint8_t *>(buf), i + 1, cp, &st);
        if (n > 0) return 0;
        if (st != ST_CUT) {
            set(status, ST_INVALID);
            return -1;
        }
    }
    set(status, ST_INVALID);
    return -1;
}

GLU_EXPORT int32_t glu_getmb(void *loc, char *buf, glu_getbyte_fn get, void *arg, int32_t *len, int16_t *status)
{
    const Locale *l = handle(loc, status);
    int32_t scratch = 0;
    if (len == nullptr) len = &scratch;
    *len = 0;
    if (l == nullptr || buf == nullptr || get == nullptr) {
        set(status, ST_CUT);
        return -1;
    }
    int32_t cp = 0;
    return read_char(l, get, arg, buf, len, &cp, status);
}

/* Through the stream functions handed over (the C library's when none):
** the next character as UCS-4, or -1 with the status as the library's own
** stream reader gives it: 16 at the end of the stream before a character,
** 7 at its end inside one, 13 when the stream reports an error, 17 for a
** failed read that is neither, 1 for an invalid character (its bytes are
** consumed). */
GLU_EXPORT int32_t glu_fgetuc32(void *loc, FILE *stream, int16_t *status)
{
    const Locale *l = handle(loc, status);
    if (l == nullptr || stream == nullptr) {
        set(status, ST_CUT);
        return -1;
    }
    struct Source {
        glu_fgetc_fn fn;
        FILE *f;
    } src = {stream_getc != nullptr ? stream_getc : fgetc, stream};
    auto get = [](void *arg) {
        auto *s = static_cast<Source *>(arg);
        return s->fn(s->f);
    };
    char buf[4];
    int32_t len = 0, cp = 0;
    int16_t st = 0;
    if (read_char(l, get, &src, buf, &len, &cp, &st) < 0) {
        if (st == ST_END || st == ST_CUT) {
            /* The read failed: the stream says why. */
            if (!(stream_feof != nullptr ? stream_feof(stream) : feof(stream)))
                st = (stream_ferror != nullptr ? stream_ferror(stream) : ferror(stream)) ? ST_STREAM : ST_READ;
        }
        set(status, st);
        return -1;
    }
    return cp < 0 ? 0xFFFD : cp;
}
