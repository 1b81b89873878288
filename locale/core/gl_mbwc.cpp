/*
** Multibyte and wide characters of a context. A wide character of the
** library's own tables is the character's bytes packed most significant
** first; the character-type table decides which byte sequences are
** characters. Contexts whose LC_CTYPE the ICU bridge serves hand each call
** to the wrapper, whose wide characters are UCS-4.
*/
#include "locale/core/gl_mbwc.h"

#include <cstring>

#include "locale/core/gl_query.h"

namespace
{

/* The bridge serves the context's LC_CTYPE. */
bool via_bridge(const GlLocale *loc)
{
    // The icu arrays are indexed by category number less 2. The flag here and the handle in
    // ctype_handle must use the same offset, or a call would go out with another category's
    // handle.
    return loc->icu.flag[GL_CTYPE - 2] == 1;
}

void *ctype_handle(const GlLocale *loc)
{
    return loc->icu.handle[GL_CTYPE - 2];
}

// The table of entry points is untyped, and the cast checks nothing: Fn has to be the function
// type that belongs to the index, so the two are always changed together.
template <typename Fn> Fn bridge_fn(GluFn index)
{
    return reinterpret_cast<Fn>(_gl_glu_fn(index));
}

/* A bridge entry point that is gone (the bridge was unloaded under a
** context that still names it) reports GL_ENOFILE. */
template <typename Fn> Fn bridge_or_report(GlLocale *loc, GluFn index)
{
    Fn fn = bridge_fn<Fn>(index);
    if (fn == nullptr) _gl_set_error(loc, GL_ENOFILE);
    return fn;
}

// Only a positive status becomes an error. Zero and negative values leave the context's cell as it
// was, and the caller still returns whatever the bridge function gave.
void take_status(GlLocale *loc, int16_t status)
{
    if (status > 0) _gl_set_error(loc, status);
}

// A context without a character-type table gives null here. Both walkers accept that: walk_char
// and table_wctomb treat a null node as one that continues no character and report GL_EILSEQ.
const MbNode *root_of(const GlLocale *loc)
{
    return loc->ctype != nullptr ? &loc->ctype->root : nullptr;
}

/* Walks one character from root over at most limit bytes (-1: only the
** four a character can have). Its length with the packed value and, when
** asked, its 16-bit class set; or -1 with GL_EILSEQ (a byte that continues
** no character) or GL_EINVAL (the bytes end inside a character). */
int32_t walk_char(const MbTable *t, const MbNode *root, const uint8_t *p, int32_t limit,
                  gl_wchar_t *wc, uint16_t *cls, int32_t *err)
{
    const MbNode *node = root;
    gl_wchar_t v = 0;
    for (int32_t i = 0;; i++) {
        // This test has to come before the byte is read, so that nothing at or past the limit is
        // touched. With a limit of 2 and a three-byte character, the third round ends here with
        // GL_EINVAL.
        if (limit >= 0 && i >= limit) {
            *err = GL_EINVAL;
            return -1;
        }
        // In a walk without a limit this is what bounds the reading: after MBT_MAX_KEY bytes that
        // were all inner ones, the sequence is given up.
        if (i == MBT_MAX_KEY || node == nullptr || node->state_map == nullptr) {
            *err = GL_EILSEQ;
            return -1;
        }
        uint8_t b = p[i];
        uint8_t state = node->state_map[b];
        // Earlier bytes move up as each new one arrives: 0x81 then 0x40 gives 0x81 << 8 | 0x40 =
        // 0x8140. table_wctomb takes the value apart in the same order.
        v = (v << 8) | b;
        // An inner byte whose node has no children or no index falls through to the next test and
        // fails there, so the child lookup never goes through a null pointer.
        if (state == MBT_INNER && node->children != nullptr && node->child_index != nullptr) {
            node = &node->children[node->child_index[b]];
            continue;
        }
        if (state != MBT_END) {
            *err = GL_EILSEQ;
            return -1;
        }
        *wc = v;
        if (cls != nullptr) {
            *cls = 0;
            if (t != nullptr) {
                // The last byte picks its slot in the page of the node it was found in, slots
                // being 1 << slot_shift bytes apart: with a shift of 2, byte 0x41 lies at offset
                // 0x104. A node without a page uses the table's default value. The class set is
                // the first two bytes of the slot, copied with memcpy so that the slot needs no
                // alignment.
                const uint8_t *slot =
                    node->value_page != nullptr
                        ? node->value_page + (static_cast<size_t>(b) << t->slot_shift)
                        : t->default_value;
                if (slot != nullptr) memcpy(cls, slot, sizeof *cls);
            }
        }
        return i + 1;
    }
}

/* The walk of a context's table, its error in the context's cell. */
int32_t walk_loc(GlLocale *loc, const char *s, int32_t limit, gl_wchar_t *wc, uint16_t *cls)
{
    int32_t err = 0;
    int32_t len = walk_char(loc->ctype, root_of(loc), reinterpret_cast<const uint8_t *>(s), limit,
                            wc, cls, &err);
    if (len < 0) _gl_set_error(loc, err);
    return len;
}

/* Bytes a wide value takes: its significant bytes, at least min_width. */
int32_t wide_len(gl_wchar_t wc, int32_t min_width)
{
    // Leading zero bytes are not part of the value, so min_width brings them back: 0x8140 takes 2
    // bytes, 0x41 takes 1, or 2 when min_width is 2. The value 0 gives min_width itself, which is
    // how the terminator gets its width.
    int32_t len = wc > 0xFFFFFF ? 4 : wc > 0xFFFF ? 3 : wc > 0xFF ? 2 : wc > 0 ? 1 : 0;
    return len > min_width ? len : min_width;
}

int32_t table_min_width(const GlLocale *loc)
{
    return loc->ctype != nullptr ? loc->ctype->min_key_len : 1;
}

/* The wide value's character from the table, without the bridge. */
int32_t table_wctomb(GlLocale *loc, char *out, gl_wchar_t wc)
{
    int32_t len = wide_len(wc, table_min_width(loc));
    // Without this test a length outside the range would either skip the loop and report a
    // character of no bytes, or write more than a character can hold.
    if (len < 1 || len > MBT_MAX_KEY) {
        _gl_set_error(loc, GL_EILSEQ);
        return -1;
    }
    const MbNode *node = root_of(loc);
    for (int32_t i = 0; i < len; i++) {
        // The most significant byte goes first. For 0x8140 with len 2, round 0 shifts by 8 and
        // gives 0x81, and round 1 shifts by 0 and gives 0x40.
        uint8_t b = static_cast<uint8_t>(wc >> (8 * (len - 1 - i)));
        uint8_t state =
            node != nullptr && node->state_map != nullptr ? node->state_map[b] : MBT_NONE;
        bool last = i == len - 1;
        // The length is already fixed by the value, so the table must agree with it exactly: each
        // byte before the last has to be an inner one with children, and the last has to end a
        // character. A byte is stored only after it passes, but those stored before a failure stay
        // in out.
        if (last
                ? state != MBT_END
                : state != MBT_INNER || node->children == nullptr || node->child_index == nullptr) {
            _gl_set_error(loc, GL_EILSEQ);
            return -1;
        }
        out[i] = static_cast<char>(b);
        if (!last) node = &node->children[node->child_index[b]];
    }
    return len;
}

/* The byte count a -1 stands for: the string's bytes less its terminator;
** -1 for an invalid string. */
int32_t terminated_count(GlLocale *loc, const char *s)
{
    int32_t bytes = gl_mbsbytes(loc, s);
    // gl_mbsbytes includes the terminator in its count and keeps 0 for failure, so 0 must be
    // caught before the subtraction. An empty string comes out as 0 and not as -1.
    if (bytes == 0) return -1;
    return bytes - gl_mb_loc_min(loc);
}

} // namespace

extern "C" {

int32_t _qrv_gl_full_mbtowc(GlLocale *loc, gl_wchar_t *wc, const char *s, int32_t n)
{
    if (s == nullptr) return 0;
    if (via_bridge(loc)) {
        auto fn = bridge_or_report<glu_mbtouc32_t>(loc, GLU_mbtouc32);
        if (fn == nullptr) return -1;
        int16_t status = 0;
        // The bridge function is given a place to write even when the caller passes no wc and
        // wants just the length.
        gl_wchar_t scratch = 0;
        int32_t r = fn(ctype_handle(loc), wc != nullptr ? wc : &scratch, s, n, &status);
        take_status(loc, status);
        return r;
    }
    if (n == -1) {
        n = terminated_count(loc, s);
        if (n < 0) return -1;
    }
    if (n <= 0) {
        _gl_set_error(loc, GL_EINVAL);
        return -1;
    }
    gl_wchar_t v = 0;
    int32_t len = walk_loc(loc, s, n, &v, nullptr);
    if (len < 0) return -1;
    if (wc != nullptr) *wc = v;
    // The terminator is recognised by its value and not by its length, so one of several zero
    // bytes also gives 0. The wide 0 has been stored by then.
    return v == 0 ? 0 : len;
}

int32_t gl_full_mbtowc(GlLocale *loc, gl_wchar_t *wc, const char *s, int32_t n)
{
    // This keeps -1 from reaching the _qrv_ form, where it would mean a terminated string. The
    // test also precedes the one for a null string, so a null s gives 0 only with a positive n.
    if (n <= 0) {
        _gl_set_error(loc, GL_EINVAL);
        return -1;
    }
    return _qrv_gl_full_mbtowc(loc, wc, s, n);
}

int32_t _qrv_gl_full_mbdescribe(GlLocale *loc, gl_wchar_t *wc, const char *s, int32_t *cls,
                                int32_t mask, int32_t n)
{
    int32_t dummy_cls = 0;
    if (cls == nullptr) cls = &dummy_cls;
    *cls = 0;
    if (s == nullptr) return 0;
    if (via_bridge(loc)) {
        auto ismctype = bridge_or_report<glu_ismctype_t>(loc, GLU_ismctype);
        auto mbtouc32 = bridge_or_report<glu_mbtouc32_t>(loc, GLU_mbtouc32);
        // Both entry points are fetched and checked before either is called, so a bridge that
        // lacks one of them does no half of the work.
        if (ismctype == nullptr || mbtouc32 == nullptr) return -1;
        int16_t status = 0;
        *cls = ismctype(ctype_handle(loc), s, 4, mask, &status);
        take_status(loc, status);
        // Cleared so that a status left by the class query is not taken for the result of the
        // conversion. If both calls fail with a positive status, the later one is what stays in
        // the cell.
        status = 0;
        gl_wchar_t scratch = 0;
        int32_t r = mbtouc32(ctype_handle(loc), wc != nullptr ? wc : &scratch, s, n, &status);
        take_status(loc, status);
        return r;
    }
    if (n == -1) {
        n = terminated_count(loc, s);
        if (n < 0) return -1;
    }
    if (n <= 0) {
        _gl_set_error(loc, GL_EINVAL);
        return -1;
    }
    gl_wchar_t v = 0;
    uint16_t set = 0;
    int32_t len = walk_loc(loc, s, n, &v, &set);
    if (len < 0) return -1;
    if (wc != nullptr) *wc = v;
    if (v == 0) return 0;
    *cls = set & mask;
    return len;
}

int32_t gl_full_wctomb(GlLocale *loc, char *out, gl_wchar_t wc)
{
    if (out == nullptr) {
        _gl_set_error(loc, GL_EINVAL);
        return -1;
    }
    if (via_bridge(loc)) {
        auto fn = bridge_or_report<glu_uc32tomb_t>(loc, GLU_uc32tomb);
        if (fn == nullptr) return -1;
        int16_t status = 0;
        int32_t r = fn(ctype_handle(loc), out, wc, &status);
        take_status(loc, status);
        return r;
    }
    return table_wctomb(loc, out, wc);
}

int32_t gl_wclen(GlLocale *loc, gl_wchar_t wc)
{
    if (!via_bridge(loc) && loc->single_byte) return 1;
    char scratch[16];
    // The length is found by really converting the value and dropping the bytes, so a value
    // without a character fails here just as it does in gl_full_wctomb.
    return gl_full_wctomb(loc, scratch, wc);
}

int _qrv_gl_im_mbfstowcfs(GlLocale *loc, gl_wchar_t *out, const char *s, int32_t n,
                          int32_t capacity)
{
    if (out == nullptr || s == nullptr || n < -1) {
        _gl_set_error(loc, GL_EINVAL);
        return -1;
    }
    if (via_bridge(loc)) {
        auto fn = bridge_or_report<glu_mbstoucs32_t>(loc, GLU_mbstoucs32);
        if (fn == nullptr) return -1;
        int16_t status = 0;
        int32_t r = fn(ctype_handle(loc), out, capacity, s, n, &status);
        take_status(loc, status);
        return r;
    }
    int32_t stored = 0, pos = 0;
    // The result does not tell whether a terminator was stored. For "abc" a capacity of 3 fills
    // all three places and returns 3 without a 0, while a capacity of 4 stores the 0 as well and
    // also returns 3.
    while (stored < capacity) {
        if (n >= 0 && pos >= n) break;
        gl_wchar_t v = 0;
        int32_t err = 0;
        int32_t len =
            walk_char(loc->ctype, root_of(loc), reinterpret_cast<const uint8_t *>(s) + pos,
                      n >= 0 ? n - pos : -1, &v, nullptr, &err);
        if (len < 0) {
            /* A character cut by the end of a counted input is no character. */
            _gl_set_error(loc, GL_EILSEQ);
            return -1;
        }
        out[stored] = v;
        // Only a terminated input ends at a 0. In a counted input the 0 is a character like the
        // others: it is stored, counted and passed over.
        if (n < 0 && v == 0) return stored;
        stored++;
        pos += len;
    }
    return stored;
}

int _gl_im_mbstowcs(GlLocale *loc, gl_wchar_t *out, const char *s, int32_t capacity)
{
    return _qrv_gl_im_mbfstowcfs(loc, out, s, -1, capacity);
}

int _qrv_gl_is_mbfstowcfs(GlLocale *loc, gl_wchar_t *out, const char *s, int32_t n,
                          int32_t capacity)
{
    if (out == nullptr || s == nullptr || n < -1) {
        _gl_set_error(loc, GL_EINVAL);
        return -1;
    }
    // Reading the bytes as unsigned keeps 0x80 and above from turning into huge wide values where
    // char is signed: 0xE9 becomes 0xE9. Neither the table nor the bridge is asked, and loc serves
    // only for reporting errors.
    const auto *p = reinterpret_cast<const uint8_t *>(s);
    if (n == -1) {
        int32_t i = 0;
        for (; i < capacity; i++) {
            out[i] = p[i];
            if (p[i] == 0) return i;
        }
        return i;
    }
    // Whichever of input and room is smaller decides, and a negative capacity is raised to 0 so
    // that the result cannot be mistaken for the -1 of an error.
    int32_t count = n < capacity ? n : capacity;
    if (count < 0) count = 0;
    for (int32_t i = 0; i < count; i++)
        out[i] = p[i];
    return count;
}

int _gl_is_mbstowcs(GlLocale *loc, gl_wchar_t *out, const char *s, int32_t capacity)
{
    return _qrv_gl_is_mbfstowcfs(loc, out, s, -1, capacity);
}

/* The part both wide-to-multibyte forms share: the argument check, an empty
** count, and the whole conversion in a bridge locale. True when it decided
** the result (in *result); false when the caller converts with the tables. */
static bool wcstombs_settled(GlLocale *loc, char *out, const gl_wchar_t *ws, int32_t count,
                             int32_t size, int32_t *result)
{
    if (out == nullptr || ws == nullptr || count < -1) {
        _gl_set_error(loc, GL_EINVAL);
        *result = -1;
        return true;
    }
    // Tested after the arguments, so null pointers are an error even with a count of 0, and before
    // the bridge, which is not called for nothing.
    if (count == 0) {
        *result = 0;
        return true;
    }
    if (!via_bridge(loc)) return false;
    auto fn = bridge_or_report<glu_ucs32tombs_t>(loc, GLU_ucs32tombs);
    if (fn == nullptr) {
        *result = -1;
        return true;
    }
    int16_t status = 0;
    *result = fn(ctype_handle(loc), out, size, ws, count, &status);
    take_status(loc, status);
    return true;
}

int32_t _qrv_gl_full_wcstombs(GlLocale *loc, char *out, const gl_wchar_t *ws, int32_t count,
                              int32_t size)
{
    // Left unset on purpose: it holds a value only when wcstombs_settled returns true, and may be
    // read only then.
    int32_t settled;
    if (wcstombs_settled(loc, out, ws, count, size, &settled)) return settled;
    bool single = loc->single_byte != 0;
    int32_t min_width = single ? 1 : table_min_width(loc);
    int32_t written = 0;
    for (int32_t i = 0; count < 0 || i < count; i++) {
        gl_wchar_t v = ws[i];
        int32_t len = single ? 1 : wide_len(v, min_width);
        // Room is checked for the whole character before any of it is written, so a character is
        // not split at the end of out. The terminator is held to the same test: three one-byte
        // values and a 0 return 3 both for size 3, without a terminator, and for size 4, with one.
        if (size - written < len) return written;
        if (count < 0 && v == 0) {
            memset(out + written, 0, static_cast<size_t>(len));
            return written;
        }
        if (single) {
            if (v > 0xFF) {
                _gl_set_error(loc, GL_EILSEQ);
                return -1;
            }
            out[written++] = static_cast<char>(v);
            continue;
        }
        int32_t r = table_wctomb(loc, out + written, v);
        if (r < 0) {
            _gl_set_error(loc, GL_EILSEQ);
            return -1;
        }
        written += r;
    }
    return written;
}

int32_t gl_full_wcstombs(GlLocale *loc, char *out, const gl_wchar_t *ws, int32_t size)
{
    return _qrv_gl_full_wcstombs(loc, out, ws, -1, size);
}

int32_t _qrv_gl_is_wcstombs(GlLocale *loc, char *out, const gl_wchar_t *ws, int32_t count,
                            int32_t size)
{
    int32_t settled;
    if (wcstombs_settled(loc, out, ws, count, size, &settled)) return settled;
    int32_t written = 0;
    for (int32_t i = 0; count < 0 || i < count; i++) {
        // The same fit rule as in _qrv_gl_full_wcstombs with each character one byte wide. The
        // context's single_byte flag is not consulted, so choosing this form is up to the caller.
        if (written >= size) return written;
        gl_wchar_t v = ws[i];
        if (count < 0 && v == 0) {
            out[written] = '\0';
            return written;
        }
        if (v > 0xFF) {
            _gl_set_error(loc, GL_EILSEQ);
            return -1;
        }
        out[written++] = static_cast<char>(v);
    }
    return written;
}

int32_t _gl_is_wcstombs(GlLocale *loc, char *out, const gl_wchar_t *ws, int32_t size)
{
    return _qrv_gl_is_wcstombs(loc, out, ws, -1, size);
}

int32_t gl_full_mblen(GlLocale *loc, const char *s, int32_t n)
{
    if (s == nullptr) return 0;
    if (via_bridge(loc)) {
        auto fn = bridge_or_report<glu_mblen_t>(loc, GLU_mblen);
        if (fn == nullptr) return -1;
        int16_t status = 0;
        int32_t r = fn(ctype_handle(loc), s, n, &status);
        take_status(loc, status);
        return r;
    }
    if (n <= 0) {
        _gl_set_error(loc, GL_EINVAL);
        return -1;
    }
    gl_wchar_t v = 0;
    int32_t len = walk_loc(loc, s, n, &v, nullptr);
    if (len < 0) return -1;
    return v == 0 ? 0 : len;
}

int32_t _qrv_gl_full_mblen(GlLocale *loc, const char *s, int32_t n)
{
    if (s == nullptr) return 0;
    // -1 passes on to the walk as no limit, where reading stops at the byte that ends the
    // character. The context's own table is used here without asking for the bridge.
    if (n == 0 || n < -1) {
        _gl_set_error(loc, GL_EINVAL);
        return -1;
    }
    gl_wchar_t v = 0;
    return walk_loc(loc, s, n, &v, nullptr);
}

// The record is a snapshot: _qrv_gl_fast_mblen trusts its root and flag and does not look them up
// again. It has to be filled anew when the context's LC_CTYPE changes.
int32_t _qrv_gl_getmbl(GlLocale *loc, GlMbl *rec)
{
    rec->loc = loc;
    rec->root = root_of(loc);
    rec->icu = via_bridge(loc) ? 1 : 0;
    return rec->icu;
}

int32_t _qrv_gl_fast_mblen(const GlMbl *rec, const char *s)
{
    if (s == nullptr) return 0;
    GlLocale *loc = rec->loc;
    if (rec->icu) {
        auto fn = bridge_or_report<glu_mblen_t>(loc, GLU_mblen);
        if (fn == nullptr) return -1;
        int16_t status = 0;
        int32_t r = fn(ctype_handle(loc), s, 4, &status);
        take_status(loc, status);
        return r;
    }
    gl_wchar_t v = 0;
    int32_t err = 0;
    // No table is passed because it is needed only for the class set, which is not asked for here.
    int32_t len =
        walk_char(nullptr, rec->root, reinterpret_cast<const uint8_t *>(s), -1, &v, nullptr, &err);
    if (len < 0) {
        _gl_set_error(loc, GL_EILSEQ);
        return -1;
    }
    return v == 0 ? 0 : len;
}

int32_t _gl_im_mbslen(GlLocale *loc, const char *s)
{
    if (s == nullptr) return 0;
    int32_t count = 0;
    for (;;) {
        // Four bytes are offered at each step however short the rest of the string is. The table
        // walk reads only up to the byte that ends the character.
        int32_t len = gl_full_mblen(loc, s, 4);
        if (len < 0) return -1;
        if (len == 0) return count;
        s += len;
        count++;
    }
}

int32_t _qrv_gl_im_mbfslen(GlLocale *loc, const char *s, int32_t n)
{
    if (s == nullptr) return 0;
    if (n == -1) {
        n = terminated_count(loc, s);
        if (n < 0) return -1;
    } else if (n < -1) {
        _gl_set_error(loc, GL_EINVAL);
        return -1;
    }
    // One byte is one character, so the count is n itself and the bytes are not looked at.
    if (!via_bridge(loc) && loc->single_byte) return n;
    int32_t count = 0, pos = 0;
    while (pos < n) {
        gl_wchar_t v = 0;
        int32_t err = 0;
        int32_t len =
            walk_char(loc->ctype, root_of(loc), reinterpret_cast<const uint8_t *>(s) + pos, n - pos,
                      &v, nullptr, &err);
        if (len < 0) {
            _gl_set_error(loc, GL_EILSEQ);
            return -1;
        }
        pos += len;
        count++;
    }
    return count;
}

int32_t gl_mbsbytes(GlLocale *loc, const char *s)
{
    if (s == nullptr) return 0;
    if (!via_bridge(loc) && loc->single_byte) {
        size_t n = strlen(s) + 1;
        return n <= INT32_MAX ? static_cast<int32_t>(n) : 0;
    }
    // The sum is kept in 64 bits and tested after each character, so it can pass INT32_MAX by a
    // few bytes without wrapping. A string too long for the result gives 0, as an invalid one
    // does.
    int64_t total = 0;
    for (;;) {
        int32_t len = gl_full_mblen(loc, s + total, 4);
        if (len < 0) return 0;
        if (len == 0) break;
        total += len;
        if (total > INT32_MAX) return 0;
    }
    // The loop ends on a length of 0, which says nothing of the terminator's width, so that is
    // added here: two two-byte characters and a minimum width of 1 make 5.
    int64_t bytes = total + gl_mb_loc_min(loc);
    return bytes <= INT32_MAX ? static_cast<int32_t>(bytes) : 0;
}

int32_t gl_wcslen(const gl_wchar_t *ws)
{
    if (ws == nullptr) return 0;
    int32_t n = 0;
    while (ws[n] != 0)
        n++;
    return n;
}

int32_t gl_wcsbytes(const gl_wchar_t *ws)
{
    // Four bytes for each value and for the terminating 0: three values give 16. A null pointer
    // counts as an empty string and gives 4.
    return 4 * (gl_wcslen(ws) + 1);
}

} /* extern "C" */
