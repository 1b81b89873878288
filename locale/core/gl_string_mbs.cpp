/*
** The multibyte members of the string families (see gl_string.h):
** comparisons, copies, appends, searches and spans over strings of a
** context's code set. Terminated strings are walked by whole characters up
** to the code set's terminator; counted strings measure each character
** within the bytes that remain. Single-byte contexts take the byte ways of
** the C library, since every byte is a character there. Contexts whose
** table holds every UTF-8 character find, compare and span well-formed text
** by its bytes (gl_utf8scan.h) and give the general walk the rest, from the
** last whole character before anything the scan does not accept.
*/
#include "locale/core/gl_string.h"

#include <cstring>
#include <memory>
#include <new>

#include "locale/core/gl_icu_call.h"
#include "locale/core/gl_utf8scan.h"

namespace
{

typedef char *(*glu_mbschr_t)(void *loc, const char *s, int32_t n, const char *ch, int32_t chn,
                              int16_t *status);

/* What one call keeps to walk its strings. */
struct Walk {
    GlLocale *loc;
    GlMbl mbl;
    int32_t term;  /* terminator width */
    bool bytewise; /* every byte a character, terminator one 0 byte */
    bool icu;      /* the bridge serves LC_CTYPE */
    bool utf8;     /* the table holds every UTF-8 character */
    bool table;    /* bytes below 0x80 are characters: found by bytes, confirmed by the walk */
};

Walk walk_of(GlLocale *loc)
{
    Walk w{};
    w.loc = loc;
    w.icu = _qrv_gl_getmbl(loc, &w.mbl) != 0;
    w.bytewise = loc->single_byte != 0 && !w.icu;
    w.term = w.bytewise ? 1 : gl_mb_loc_min(loc);
    w.utf8 = !w.icu && loc->utf8_table != 0;
    w.table = !w.icu && !w.bytewise && !w.utf8 && loc->ascii_table != 0 && w.term == 1 &&
              w.mbl.root != nullptr;
    return w;
}

bool is_term(const Walk &w, const char *p)
{
    for (int32_t i = 0; i < w.term; i++)
        if (p[i] != '\0') return false;
    return true;
}

/* Bytes of the character at p of a terminated string: 0 at the
** terminator, -1 (error in the cell) for an invalid character. */
int32_t step(const Walk &w, const char *p)
{
    if (w.bytewise) return *p != '\0' ? 1 : 0;
    if (!w.icu) {
        /* A character of one byte ends at the root: no call for the common
        ** case (ASCII in most multibyte code sets). */
        const MbNode *root = w.mbl.root;
        auto b = static_cast<uint8_t>(*p);
        if (root != nullptr && root->state_map != nullptr && root->state_map[b] == MBT_END)
            return b != 0 ? 1 : 0;
        return _qrv_gl_fast_mblen(&w.mbl, p);
    }
    if (is_term(w, p)) return 0;
    const char *next = gl_full_mbsnext(w.loc, p);
    return next != nullptr ? static_cast<int32_t>(next - p) : -1;
}

/* Skips the one-byte characters before the first byte stop or the
** terminator in a context walked by its own table: such a character other
** than stop starts no match of a search for stop's character. */
const char *skip_singles(const Walk &w, const char *p, char stop)
{
    if (w.bytewise || w.icu || w.mbl.root == nullptr || w.mbl.root->state_map == nullptr) return p;
    const uint8_t *map = w.mbl.root->state_map;
    while (*p != stop && *p != '\0' && map[static_cast<uint8_t>(*p)] == MBT_END)
        p++;
    return p;
}

/* Texts shorter than this are walked: the scans' set-up (lengths, the
** search, the check) costs more than the walk of a few characters. */
constexpr size_t SCAN_FROM = 64;

bool long_text(const char *s)
{
    return strnlen(s, SCAN_FROM) == SCAN_FROM;
}

/* Bytes of the whole well-formed UTF-8 characters before offset upto of s
** (gl_utf8_prefix over bytes known to be there). */
size_t utf8_whole(const char *s, size_t upto)
{
    return gl_utf8_prefix(reinterpret_cast<const uint8_t *>(s), upto);
}

/* Bytes of the whole characters before offset upto of s (no 0 byte before
** it) that the scans of a UTF-8 or table context accept. */
size_t whole_before(const Walk &w, const char *s, size_t upto)
{
    if (w.utf8) return utf8_whole(s, upto);
    size_t past = 0;
    return gl_table_prefix(w.mbl.root, reinterpret_cast<const uint8_t *>(s), upto, &past);
}

/* Scans by bytes serve the context and the text. */
bool scans(const Walk &w, const char *s)
{
    return (w.utf8 || w.table) && long_text(s);
}

/* The first character of the terminated UTF-8 string s whose bytes are the
** len bytes at what (a key of the table of at most MBT_MAX_KEY bytes, or a
** terminated string of len bytes), found by its bytes: the hit, or
** null with *resume where the general walk goes on (after the whole
** well-formed characters before an ill-formed one or the hit). A hit after
** nothing but well-formed characters starts a character; a hit inside one,
** possible only for a key that is not well-formed UTF-8, is left to the walk
** as well. *resume is null when nothing was found in well-formed text. */
const char *utf8_find(const char *s, const char *what, size_t len, const char **resume)
{
    /* The C library's searches of terminated strings find what holds no 0
    ** byte (a key with one is left to the walk). */
    char key[MBT_MAX_KEY + 1] = {};
    if (memchr(what, 0, len) != nullptr) {
        *resume = s;
        return nullptr;
    }
    const char *hit;
    if (len == 1) {
        hit = strchr(s, what[0]);
    } else if (len <= MBT_MAX_KEY) {
        memcpy(key, what, len);
        hit = strstr(s, key);
    } else {
        hit = strstr(s, what);
    }
    size_t upto = hit != nullptr ? static_cast<size_t>(hit - s) : strlen(s);
    size_t whole = utf8_whole(s, upto);
    *resume = whole == upto ? nullptr : s + whole;
    return whole == upto ? static_cast<const char *>(hit) : nullptr;
}

/* utf8_find for a table context (Walk::table): the bytes found are
** confirmed to begin a character by the table's walk from s, and a find
** inside a character searches on after it. */
const char *table_find(const Walk &w, const char *s, const char *what, size_t len, const char **resume)
{
    char key[MBT_MAX_KEY + 1] = {};
    if (memchr(what, 0, len) != nullptr) {
        *resume = s;
        return nullptr;
    }
    if (len <= MBT_MAX_KEY) {
        memcpy(key, what, len);
        what = key;
    }
    for (const char *from = s;;) {
        const char *hit = len == 1 ? strchr(from, what[0]) : strstr(from, what);
        size_t upto = hit != nullptr ? static_cast<size_t>(hit - from) : strlen(from);
        size_t past = 0;
        size_t pos = gl_table_prefix(w.mbl.root, reinterpret_cast<const uint8_t *>(from), upto, &past);
        if (pos == upto) {
            *resume = nullptr;
            return hit;
        }
        if (past == 0) {
            /* A character the walk must judge. */
            *resume = from + pos;
            return nullptr;
        }
        from += pos + past;
    }
}

/* Bytes of the character at p of a counted string with avail (> 0) bytes
** left, a NUL character included: -1 with GL_EINVAL when it is cut,
** GL_EILSEQ when invalid. */
int32_t measure(const Walk &w, const char *p, int32_t avail)
{
    if (w.bytewise) return 1;
    return glicu::measure_char(w.loc, p, avail);
}

void fail(GlLocale *loc, int32_t err)
{
    _gl_set_error(loc, err);
}

/* Bytes before the terminator; -1 for an invalid string (GL_EILSEQ) or one
** beyond 32 bits (GL_ERANGE). A bridge-served context measures with
** gl_mbsbytes less the terminator's width. */
int32_t term_offset(const Walk &w, const char *s)
{
    if (w.bytewise) {
        size_t n = strlen(s);
        if (n > INT32_MAX) {
            fail(w.loc, GL_ERANGE);
            return -1;
        }
        return static_cast<int32_t>(n);
    }
    if (w.icu) {
        int32_t bytes = gl_mbsbytes(w.loc, s);
        if (bytes < w.term) {
            fail(w.loc, GL_EILSEQ);
            return -1;
        }
        return bytes - w.term;
    }
    int64_t pos = 0;
    for (;;) {
        int32_t len = step(w, s + pos);
        if (len < 0) return -1;
        if (len == 0) return static_cast<int32_t>(pos);
        pos += len;
        if (pos > INT32_MAX) {
            fail(w.loc, GL_ERANGE);
            return -1;
        }
    }
}

/* Bytes of the first n characters of a terminated string (fewer when it
** ends); -1 for an invalid character. */
int32_t first_chars(const Walk &w, const char *s, int32_t n)
{
    if (w.bytewise) return static_cast<int32_t>(strnlen(s, static_cast<size_t>(n)));
    int32_t pos = 0;
    for (int32_t k = 0; k < n; k++) {
        int32_t len = step(w, s + pos);
        if (len < 0) return -1;
        if (len == 0) break;
        if (len > INT32_MAX - pos) {
            fail(w.loc, GL_ERANGE);
            return -1;
        }
        pos += len;
    }
    return pos;
}

/* Bytes of the first n characters within len bytes of a counted string;
** -1 when one is cut or invalid. */
int32_t first_counted(const Walk &w, const char *s, int32_t len, int32_t n)
{
    if (w.bytewise) return n < len ? n : len;
    int32_t pos = 0;
    for (int32_t k = 0; k < n && pos < len; k++) {
        int32_t clen = measure(w, s + pos, len - pos);
        if (clen < 0) return -1;
        pos += clen;
    }
    return pos;
}

/* The counted join check: the first total bytes of s are whole characters.
** total, or -1 (the cut or invalid character's error in the cell). */
int32_t whole_chars(const Walk &w, const char *s, int32_t total)
{
    if (w.bytewise) return total;
    int32_t pos = 0;
    while (pos < total) {
        int32_t clen = measure(w, s + pos, total - pos);
        if (clen < 0) return -1;
        pos += clen;
    }
    return pos;
}

/* Equal first n bytes, compared one at a time so that a difference stops
** the read: a character never begins with a terminator's bytes, so a
** string's terminator always differs within itself. */
bool same_bytes(const char *a, const char *b, int32_t n)
{
    for (int32_t i = 0; i < n; i++)
        if (a[i] != b[i]) return false;
    return true;
}

int32_t byte_order(const char *a, const char *b, int32_t n)
{
    int r = memcmp(a, b, static_cast<size_t>(n));
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

bool bad_length(GlLocale *loc, int32_t len)
{
    if (len >= -1) return false;
    fail(loc, GL_ERANGE);
    return true;
}

bool bad_pair(GlLocale *loc, const void *a, int32_t alen, const void *b, int32_t blen)
{
    if (a == nullptr || b == nullptr) {
        fail(loc, GL_ENULLARG);
        return true;
    }
    if (bad_length(loc, alen) || bad_length(loc, blen)) return true;
    if ((alen == -1) != (blen == -1)) {
        fail(loc, GL_ELENMODE);
        return true;
    }
    return false;
}

char *not_found(GlLocale *loc)
{
    _gl_set_error(loc, 0);
    return nullptr;
}

int32_t sum(GlLocale *loc, int32_t a, int32_t b)
{
    if (b > INT32_MAX - a) {
        fail(loc, GL_ERANGE);
        return -1;
    }
    return a + b;
}

/* ---- sets of characters for the spans ---- */

/* The wide characters of a set: a heap array of count values. */
struct CharSet {
    gl_wchar_t *chars = nullptr;
    int32_t count = 0;
    bool bytes[256] = {}; /* membership of the values below 256 */
    CharSet() = default;
    CharSet(const CharSet &) = delete;
    CharSet &operator=(const CharSet &) = delete;
    ~CharSet() { gl_mem_free(chars); }

    bool has(gl_wchar_t wc) const
    {
        if (wc < 256) return bytes[wc];
        for (int32_t i = 0; i < count; i++)
            if (chars[i] == wc) return true;
        return false;
    }
};

/* Fills set from the set string of mode len (-1: terminated, converted
** character by character; else with the context's counted conversion).
** false on an invalid set (GL_EILSEQ) or no memory (GL_ENOMEM). */
bool load_set(const Walk &w, CharSet &set, const char *s, int32_t len)
{
    if (w.bytewise) {
        const auto *p = reinterpret_cast<const uint8_t *>(s);
        if (len == -1) {
            for (; *p != 0; p++)
                set.bytes[*p] = true;
        } else {
            for (int32_t i = 0; i < len; i++)
                set.bytes[p[i]] = true;
        }
        return true;
    }
    int32_t room = len == -1 ? term_offset(w, s) : len;
    if (room < 0) return false;
    set.chars = static_cast<gl_wchar_t *>(
        gl_mem_alloc(static_cast<size_t>(room > 0 ? room : 1) * sizeof(gl_wchar_t)));
    if (set.chars == nullptr) {
        fail(w.loc, GL_ENOMEM);
        return false;
    }
    if (len != -1) {
        GlMbfstowcfsFn conv = w.loc->mbfstowcfs != nullptr ? w.loc->mbfstowcfs : _qrv_gl_im_mbfstowcfs;
        int n = len > 0 ? conv(w.loc, set.chars, s, len, len) : 0;
        if (n < 0) return false;
        set.count = n;
    } else {
        for (int32_t pos = 0; set.count < room;) {
            gl_wchar_t wc = 0;
            int32_t clen = gl_full_mbtowc(w.loc, &wc, s + pos, 4);
            if (clen < 0) return false;
            if (clen == 0) break;
            set.chars[set.count++] = wc;
            pos += clen;
        }
    }
    for (int32_t i = 0; i < set.count; i++)
        if (set.chars[i] < 256) set.bytes[set.chars[i]] = true;
    return true;
}

/* Walks s while membership in the set equals want: the characters walked
** and in *stop where the walk stopped (at a character that is not wanted,
** or the end). -1 on an error. */
int32_t mb_span(const Walk &w, const char *s, int32_t len, const CharSet &set, bool want,
                const char **stop)
{
    const auto *p = reinterpret_cast<const uint8_t *>(s);
    if (w.bytewise) {
        int32_t i = 0;
        if (len == -1) {
            while (p[i] != 0 && set.bytes[p[i]] == want)
                i++;
        } else {
            while (i < len && set.bytes[p[i]] == want)
                i++;
        }
        *stop = s + i;
        return i;
    }
    int32_t count = 0, pos = 0;
    for (;;) {
        gl_wchar_t wc = 0;
        int32_t clen;
        if (len == -1) {
            clen = gl_full_mbtowc(w.loc, &wc, s + pos, 4);
            if (clen == 0) break;
        } else {
            if (pos >= len) break;
            clen = _qrv_gl_full_mbtowc(w.loc, &wc, s + pos, len - pos);
            if (clen == 0) clen = w.term;
        }
        if (clen < 0) return -1;
        if (set.has(wc) != want) break;
        pos += clen;
        count++;
    }
    *stop = s + pos;
    return count;
}

/* The span over the terminated string s of a UTF-8 context: well-formed
** characters are taken by their bytes (a character's wide value is its
** bytes, most significant first), the rest by the general walk from the
** first that is not well-formed. Reads stop at the first byte that is not
** the continuation a character needs, so never pass the terminator. */
int32_t utf8_span(const Walk &w, const char *s, const CharSet &set, bool want, const char **stop)
{
    /* Membership of the two-byte characters, C2 80 to DF BF. */
    uint64_t two[30] = {};
    for (int32_t i = 0; i < set.count; i++) {
        gl_wchar_t wc = set.chars[i];
        if (wc >= 0xC280 && wc <= 0xDFBF && (wc & 0xC0) == 0x80)
            two[(wc >> 8) - 0xC2] |= uint64_t{1} << (wc & 0x3F);
    }
    auto cont = [](uint8_t b) { return (b & 0xC0) == 0x80; };
    const auto *p = reinterpret_cast<const uint8_t *>(s);
    int32_t count = 0;
    for (;; count++) {
        uint8_t b = p[0];
        if (b < 0x80) {
            if (b == 0 || set.bytes[b] != want) break;
            p++;
            continue;
        }
        if (b >= 0xC2 && b < 0xE0 && cont(p[1])) {
            if (((two[b - 0xC2] >> (p[1] & 0x3F)) & 1) != static_cast<uint64_t>(want)) break;
            p += 2;
            continue;
        }
        int32_t len = 0;
        if (b >= 0xE0 && b < 0xF0) {
            uint8_t lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
            if (p[1] >= lo && p[1] <= hi && cont(p[2])) len = 3;
        } else if (b >= 0xF0 && b < 0xF5) {
            uint8_t lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
            if (p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3])) len = 4;
        }
        if (len == 0) {
            /* Not well-formed: the general walk decides, from here. */
            int32_t rest = mb_span(w, reinterpret_cast<const char *>(p), -1, set, want, stop);
            return rest < 0 ? -1 : count + rest;
        }
        gl_wchar_t wc = 0;
        for (int32_t i = 0; i < len; i++)
            wc = wc << 8 | p[i];
        if (set.has(wc) != want) break;
        p += len;
    }
    *stop = reinterpret_cast<const char *>(p);
    return count;
}

/* The span over the terminated string s of a table context (Walk::table):
** a character's wide value is its bytes, most significant first, so the
** table's walk gives it; bytes below 0x80 are characters of their own.
** Anything the walk does not take whole (not a key, a 0 byte inside) goes
** to the general walk from there. */
int32_t table_span(const Walk &w, const char *s, const CharSet &set, bool want, const char **stop)
{
    /* Membership of the two-byte values in a bitmap (8 KB to clear, so
    ** only for sets of more than a few characters; the others are looked
    ** through). */
    std::unique_ptr<uint64_t[]> two;
    if (set.count > 8) {
        two.reset(new (std::nothrow) uint64_t[1024]());
        if (two == nullptr) return mb_span(w, s, -1, set, want, stop);
        for (int32_t i = 0; i < set.count; i++)
            if (set.chars[i] >= 0x100 && set.chars[i] <= 0xFFFF)
                two[set.chars[i] >> 6] |= uint64_t{1} << (set.chars[i] & 0x3F);
    }
    const auto *p = reinterpret_cast<const uint8_t *>(s);
    int32_t count = 0;
    for (;; count++) {
        uint8_t b = p[0];
        if (b < 0x80) {
            if (b == 0 || set.bytes[b] != want) break;
            p++;
            continue;
        }
        /* One character: the walk towards the byte after p takes a key of
        ** one byte, or stops at p with the length of a longer one. */
        size_t past = 0;
        size_t clen = gl_table_prefix(w.mbl.root, p, 1, &past) == 1 ? 1 : past;
        if (clen == 0) {
            int32_t rest = mb_span(w, reinterpret_cast<const char *>(p), -1, set, want, stop);
            return rest < 0 ? -1 : count + rest;
        }
        gl_wchar_t wc = 0;
        for (size_t i = 0; i < clen; i++)
            wc = wc << 8 | p[i];
        bool in = wc < 0x100               ? set.bytes[wc]
                  : two != nullptr && wc <= 0xFFFF ? ((two[wc >> 6] >> (wc & 0x3F)) & 1) != 0
                                                   : set.has(wc);
        if (in != want) break;
        p += clen;
    }
    *stop = reinterpret_cast<const char *>(p);
    return count;
}

/* The spans and the break over a string and a set of mode len. */
int32_t span_call(GlLocale *loc, const char *s, int32_t len, const char *set, int32_t setlen,
                  bool want, const char **stop)
{
    if (bad_pair(loc, s, len, set, setlen)) return -1;
    Walk w = walk_of(loc);
    if (w.bytewise && len == -1) {
        /* The C library's spans are the byte walk itself. */
        size_t n = want ? strspn(s, set) : strcspn(s, set);
        if (n > INT32_MAX) {
            fail(loc, GL_ERANGE);
            return -1;
        }
        *stop = s + n;
        return static_cast<int32_t>(n);
    }
    CharSet chars;
    if (!load_set(w, chars, set, setlen)) return -1;
    if (w.utf8 && len == -1 && long_text(s)) return utf8_span(w, s, chars, want, stop);
    if (w.table && len == -1 && long_text(s)) return table_span(w, s, chars, want, stop);
    return mb_span(w, s, len, chars, want, stop);
}

/* The break: the stop of a span over characters not in the set, unless
** that is the end of the string. */
char *pbrk_call(GlLocale *loc, const char *s, int32_t len, const char *set, int32_t setlen)
{
    _gl_set_error(loc, 0);
    const char *stop = nullptr;
    if (span_call(loc, s, len, set, setlen, false, &stop) < 0) return nullptr;
    Walk w = walk_of(loc);
    bool at_end = len == -1 ? is_term(w, stop) : stop >= s + len;
    return at_end ? not_found(loc) : const_cast<char *>(stop);
}

/* The character of chlen bytes at ch must be one whole character. */
bool whole_char(const Walk &w, const char *ch, int32_t chlen)
{
    if (chlen < 1) {
        fail(w.loc, GL_EINVAL);
        return false;
    }
    int32_t len = measure(w, ch, chlen);
    if (len < 0) return false;
    if (len != chlen) {
        fail(w.loc, GL_EINVAL);
        return false;
    }
    return true;
}

/* First (last: want_last) character of s equal to the chlen bytes at ch. */
char *find_char(const Walk &w, const char *s, int32_t len, const char *ch, int32_t chlen,
                bool want_last)
{
    const char *last = nullptr;
    if (len == -1) {
        for (const char *p = s;;) {
            p = skip_singles(w, p, ch[0]);
            int32_t clen = step(w, p);
            if (clen < 0) return nullptr;
            if (clen == 0) break;
            if (clen == chlen && same_bytes(p, ch, chlen)) {
                if (!want_last) return const_cast<char *>(p);
                last = p;
            }
            p += clen;
        }
    } else {
        for (int32_t pos = 0; pos < len;) {
            int32_t clen = measure(w, s + pos, len - pos);
            if (clen < 0) return nullptr;
            if (clen == chlen && memcmp(s + pos, ch, static_cast<size_t>(chlen)) == 0) {
                if (!want_last) return const_cast<char *>(s + pos);
                last = s + pos;
            }
            pos += clen;
        }
    }
    return last != nullptr ? const_cast<char *>(last) : not_found(w.loc);
}

} // namespace

extern "C" {

/* ---- comparisons ---- */

int32_t gl_full_mbscmp(GlLocale *loc, const char *s1, const char *s2)
{
    if (s1 == nullptr || s2 == nullptr) {
        fail(loc, GL_ENULLARG);
        return 0;
    }
    Walk w = walk_of(loc);
    if (w.bytewise) {
        int r = strcmp(s1, s2);
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    if (scans(w, s1)) {
        /* The whole characters before the first differing byte are the
        ** same in both: the walk starts after them. */
        size_t l1 = strlen(s1), l2 = strnlen(s2, l1);
        size_t same = whole_before(w, s1, gl_mismatch(s1, s2, l2));
        s1 += same;
        s2 += same;
    }
    const uint8_t *map = !w.icu && w.mbl.root != nullptr ? w.mbl.root->state_map : nullptr;
    for (;;) {
        /* Runs of equal one-byte characters need no walk. */
        if (map != nullptr)
            while (*s1 == *s2 && *s1 != '\0' && map[static_cast<uint8_t>(*s1)] == MBT_END) {
                s1++;
                s2++;
            }
        int32_t l1 = step(w, s1);
        /* The same bytes in s2 are the same character: keys are never
        ** prefixes of each other. */
        if (l1 > 0 && same_bytes(s1, s2, l1)) {
            s1 += l1;
            s2 += l1;
            continue;
        }
        int32_t l2 = step(w, s2);
        if (l1 != l2) return l1 > l2 ? 1 : -1;
        if (l1 <= 0) return 0; /* both ended, or both invalid (GL_EILSEQ) */
        return byte_order(s1, s2, l1);
    }
}

int32_t gl_full_mbsncmp(GlLocale *loc, const char *s1, const char *s2, int32_t n)
{
    if (s1 == nullptr || s2 == nullptr) {
        fail(loc, GL_ENULLARG);
        return 0;
    }
    if (n <= 0) return 0;
    Walk w = walk_of(loc);
    if (w.bytewise) {
        int r = strncmp(s1, s2, static_cast<size_t>(n));
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    int32_t b1 = first_chars(w, s1, n);
    if (b1 < 0) return 0;
    int32_t b2 = first_chars(w, s2, n);
    if (b2 < 0) return 0;
    int32_t r = byte_order(s1, s2, b1 < b2 ? b1 : b2);
    if (r != 0) return r;
    return b1 == b2 ? 0 : b1 > b2 ? 1 : -1;
}

int32_t _qrv_gl_mbscmp(GlLocale *loc, const char *s1, int32_t len1, const char *s2, int32_t len2)
{
    if (bad_pair(loc, s1, len1, s2, len2)) return 0;
    if (len1 == -1) {
        Walk w = walk_of(loc);
        len1 = term_offset(w, s1);
        if (len1 < 0) return 0;
        len2 = term_offset(w, s2);
        if (len2 < 0) return 0;
    }
    int32_t r = byte_order(s1, s2, len1 < len2 ? len1 : len2);
    if (r != 0) return r;
    return len1 - len2;
}

int32_t _qrv_gl_fast_mbscmp(GlLocale *, const char *s1, int32_t len1, const char *s2,
                            int32_t len2)
{
    if (len1 != len2 || len1 < 0) return 1;
    if (len1 == 0) return 0;
    if (s1 == nullptr || s2 == nullptr) return 1;
    return memcmp(s1, s2, static_cast<size_t>(len1)) == 0 ? 0 : 1;
}

/* ---- copies and appends ---- */

char *gl_full_mbscat(GlLocale *loc, char *dst, const char *src)
{
    return _qrv_gl_mbscat(loc, dst, -1, src, -1) < 0 ? nullptr : dst;
}

int32_t _qrv_gl_mbscat(GlLocale *loc, char *dst, int32_t dstlen, const char *src, int32_t srclen)
{
    if (bad_pair(loc, dst, dstlen, src, srclen)) return -1;
    Walk w = walk_of(loc);
    if (dstlen == -1) {
        srclen = term_offset(w, src);
        if (srclen < 0) return -1;
        dstlen = term_offset(w, dst);
        if (dstlen < 0) return -1;
        int32_t copied = sum(loc, srclen, w.term);
        int32_t total = copied < 0 ? -1 : sum(loc, dstlen, copied);
        if (total < 0) return -1;
        memmove(dst + dstlen, src, static_cast<size_t>(copied));
        return total;
    }
    int32_t total = sum(loc, dstlen, srclen);
    if (total < 0) return -1;
    memmove(dst + dstlen, src, static_cast<size_t>(srclen));
    return whole_chars(w, dst, total);
}

char *gl_full_mbscpy(GlLocale *loc, char *dst, const char *src)
{
    return _qrv_gl_mbscpy(loc, dst, src, -1) < 0 ? nullptr : dst;
}

int32_t _qrv_gl_mbscpy(GlLocale *loc, char *dst, const char *src, int32_t srclen)
{
    if (dst == nullptr || src == nullptr) {
        fail(loc, GL_ENULLARG);
        return -1;
    }
    if (bad_length(loc, srclen)) return -1;
    Walk w = walk_of(loc);
    if (srclen == -1) {
        int32_t len = term_offset(w, src);
        int32_t copied = len < 0 ? -1 : sum(loc, len, w.term);
        if (copied < 0) return -1;
        memmove(dst, src, static_cast<size_t>(copied));
        return copied;
    }
    memmove(dst, src, static_cast<size_t>(srclen));
    return whole_chars(w, dst, srclen);
}

char *gl_mbsncpy(GlLocale *loc, char *dst, const char *src, int32_t n)
{
    return _qrv_gl_mbsncpy(loc, dst, src, -1, n) < 0 ? nullptr : dst;
}

int32_t _qrv_gl_mbsncpy(GlLocale *loc, char *dst, const char *src, int32_t srclen, int32_t n)
{
    if (dst == nullptr || src == nullptr) {
        fail(loc, GL_ENULLARG);
        return -1;
    }
    if (bad_length(loc, srclen)) return -1;
    if (n < 0) {
        fail(loc, GL_ENEGATIVE);
        return -1;
    }
    Walk w = walk_of(loc);
    if (srclen == -1) {
        int32_t bytes = first_chars(w, src, n);
        if (bytes < 0) return -1;
        memmove(dst, src, static_cast<size_t>(bytes));
        memset(dst + bytes, 0, static_cast<size_t>(w.term));
        return bytes;
    }
    int32_t bytes = first_counted(w, src, srclen, n);
    if (bytes < 0) return -1;
    memmove(dst, src, static_cast<size_t>(bytes));
    return bytes;
}

char *gl_mbsncat(GlLocale *loc, char *dst, const char *src, int32_t n)
{
    return _qrv_gl_mbsncat(loc, dst, -1, src, -1, n) < 0 ? nullptr : dst;
}

int32_t _qrv_gl_mbsncat(GlLocale *loc, char *dst, int32_t dstlen, const char *src, int32_t srclen,
                        int32_t n)
{
    if (bad_pair(loc, dst, dstlen, src, srclen)) return -1;
    if (n < 0) {
        fail(loc, GL_ENEGATIVE);
        return -1;
    }
    Walk w = walk_of(loc);
    if (dstlen == -1) {
        int32_t bytes = first_chars(w, src, n);
        if (bytes < 0) return -1;
        dstlen = term_offset(w, dst);
        if (dstlen < 0) return -1;
        int32_t total = sum(loc, dstlen, bytes);
        if (total < 0) return -1;
        memmove(dst + dstlen, src, static_cast<size_t>(bytes));
        memset(dst + total, 0, static_cast<size_t>(w.term));
        return total;
    }
    int32_t bytes = first_counted(w, src, srclen, n);
    if (bytes < 0) return -1;
    int32_t total = sum(loc, dstlen, bytes);
    if (total < 0) return -1;
    memmove(dst + dstlen, src, static_cast<size_t>(bytes));
    return whole_chars(w, dst, total);
}

/* ---- character searches ---- */

char *gl_full_mbschr(GlLocale *loc, const char *s, const char *ch)
{
    if (s == nullptr || ch == nullptr) {
        fail(loc, GL_ENULLARG);
        return nullptr;
    }
    Walk w = walk_of(loc);
    if (w.icu) {
        auto fn = glicu::entry<glu_mbschr_t>(loc, GLU_mbschr);
        if (fn == nullptr) return nullptr;
        /* The collation handle is the one to pass, but a context whose
        ** collation the bridge does not serve has none. */
        bool coll = loc->icu.flag[GL_COLLATE - 2] == 1 && loc->icu.handle[GL_COLLATE - 2] != nullptr;
        void *handle = coll ? loc->icu.handle[GL_COLLATE - 2] : glicu::ctype_handle(loc);
        int16_t status = 0;
        char *r = fn(handle, s, -1, ch, 4, &status);
        if (status > 0) {
            glicu::take_status(loc, status);
            return nullptr;
        }
        return r != nullptr ? r : not_found(loc);
    }
    if (w.bytewise) {
        if (*ch == '\0') return not_found(loc);
        const char *p = strchr(s, *ch);
        return p != nullptr ? const_cast<char *>(p) : not_found(loc);
    }
    if (loc->ctype == nullptr) {
        fail(loc, GL_EILSEQ);
        return nullptr;
    }
    int32_t chlen = mbt_length(loc, loc->ctype, ch);
    if (chlen <= 0) return nullptr;
    if (is_term(w, ch)) return not_found(loc);
    if (scans(w, s)) {
        const char *resume = nullptr;
        const char *hit = w.utf8 ? utf8_find(s, ch, static_cast<size_t>(chlen), &resume)
                                 : table_find(w, s, ch, static_cast<size_t>(chlen), &resume);
        if (resume == nullptr) return hit != nullptr ? const_cast<char *>(hit) : not_found(loc);
        s = resume;
    }
    return find_char(w, s, -1, ch, chlen, false);
}

char *gl_full_mbsrchr(GlLocale *loc, const char *s, const char *ch)
{
    _gl_set_error(loc, 0);
    if (s == nullptr || ch == nullptr) {
        fail(loc, GL_ENULLARG);
        return nullptr;
    }
    Walk w = walk_of(loc);
    if (w.bytewise) {
        if (*ch == '\0') return not_found(loc);
        const char *p = strrchr(s, *ch);
        return p != nullptr ? const_cast<char *>(p) : not_found(loc);
    }
    /* Search on from just after each match until a search finds nothing. */
    const char *last = nullptr;
    for (const char *from = s;;) {
        char *hit = gl_full_mbschr(loc, from, ch);
        if (hit == nullptr) break;
        last = hit;
        from = gl_full_mbsnext(loc, hit);
        if (from == nullptr) return nullptr;
    }
    if (_gl_get_error(loc) != 0) return nullptr;
    return const_cast<char *>(last);
}

char *_qrv_gl_mbschr(GlLocale *loc, const char *s, int32_t len, const char *ch, int32_t chlen)
{
    if (s == nullptr || ch == nullptr) {
        fail(loc, GL_ENULLARG);
        return nullptr;
    }
    if (bad_length(loc, len)) return nullptr;
    Walk w = walk_of(loc);
    if (!whole_char(w, ch, chlen)) return nullptr;
    if (len == -1 && chlen == w.term && is_term(w, ch)) return not_found(loc);
    return find_char(w, s, len, ch, chlen, false);
}

char *_qrv_gl_mbsrchr(GlLocale *loc, const char *s, int32_t len, const char *ch, int32_t chlen)
{
    if (s == nullptr || ch == nullptr) {
        fail(loc, GL_ENULLARG);
        return nullptr;
    }
    if (bad_length(loc, len)) return nullptr;
    Walk w = walk_of(loc);
    if (!whole_char(w, ch, chlen)) return nullptr;
    if (len == -1 && chlen == w.term && is_term(w, ch)) return not_found(loc);
    return find_char(w, s, len, ch, chlen, true);
}

/* ---- spans and breaks ---- */

int32_t gl_full_mbsspn(GlLocale *loc, const char *s, const char *set)
{
    const char *stop = nullptr;
    return span_call(loc, s, -1, set, -1, true, &stop);
}

int32_t gl_full_mbscspn(GlLocale *loc, const char *s, const char *set)
{
    const char *stop = nullptr;
    return span_call(loc, s, -1, set, -1, false, &stop);
}

int32_t _qrv_gl_mbsspn(GlLocale *loc, const char *s, int32_t len, const char *set, int32_t setlen)
{
    _gl_set_error(loc, 0);
    const char *stop = nullptr;
    return span_call(loc, s, len, set, setlen, true, &stop);
}

int32_t _qrv_gl_mbscspn(GlLocale *loc, const char *s, int32_t len, const char *set,
                        int32_t setlen)
{
    const char *stop = nullptr;
    return span_call(loc, s, len, set, setlen, false, &stop);
}

char *gl_full_mbspbrk(GlLocale *loc, const char *s, const char *set)
{
    return pbrk_call(loc, s, -1, set, -1);
}

char *_qrv_gl_mbspbrk(GlLocale *loc, const char *s, int32_t len, const char *set, int32_t setlen)
{
    return pbrk_call(loc, s, len, set, setlen);
}

/* ---- substrings ---- */

char *gl_full_mbsmbs(GlLocale *loc, const char *s, const char *sub)
{
    if (s == nullptr || sub == nullptr) {
        fail(loc, GL_ENULLARG);
        return nullptr;
    }
    Walk w = walk_of(loc);
    int32_t sublen = -1;
    if (scans(w, s)) {
        size_t n = strlen(sub);
        if (n <= INT32_MAX && whole_before(w, sub, n) == n) sublen = static_cast<int32_t>(n);
    }
    if (sublen < 0) sublen = term_offset(w, sub);
    if (sublen < 0) return nullptr;
    _gl_set_error(loc, 0);
    if (is_term(w, s)) return not_found(loc);
    if (sublen == 0) return const_cast<char *>(s);
    if (w.bytewise) {
        const char *p = strstr(s, sub);
        return p != nullptr ? const_cast<char *>(p) : not_found(loc);
    }
    if (scans(w, s)) {
        const char *resume = nullptr;
        const char *hit = w.utf8 ? utf8_find(s, sub, static_cast<size_t>(sublen), &resume)
                                 : table_find(w, s, sub, static_cast<size_t>(sublen), &resume);
        if (resume == nullptr) return hit != nullptr ? const_cast<char *>(hit) : not_found(loc);
        s = resume;
    }
    for (const char *p = s;;) {
        p = skip_singles(w, p, *sub);
        if (*p == *sub && same_bytes(p, sub, sublen)) return const_cast<char *>(p);
        int32_t clen = step(w, p);
        if (clen < 0) return nullptr;
        if (clen == 0) return not_found(loc);
        p += clen;
    }
}

char *_qrv_gl_mbsmbs(GlLocale *loc, const char *s, int32_t len, const char *sub, int32_t sublen)
{
    if (bad_pair(loc, s, len, sub, sublen)) return nullptr;
    if (len == -1) return gl_full_mbsmbs(loc, s, sub);
    Walk w = walk_of(loc);
    if (whole_chars(w, sub, sublen) < 0) return nullptr;
    _gl_set_error(loc, 0);
    if (len == 0) return not_found(loc);
    if (sublen == 0) return const_cast<char *>(s);
    /* Only starts where the whole of sub lies inside the counted string: a
    ** later one would compare bytes past its end. */
    for (int32_t pos = 0; len - pos >= sublen;) {
        if (memcmp(s + pos, sub, static_cast<size_t>(sublen)) == 0) return const_cast<char *>(s + pos);
        int32_t clen = measure(w, s + pos, len - pos);
        if (clen < 0) return nullptr;
        pos += clen;
    }
    return not_found(loc);
}

} /* extern "C" */
