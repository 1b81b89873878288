/*
** Character classes and case mapping under a locale context. The context's
** character-type table gives each character its 16-bit class set, its case
** table a case index into the case pairs; single-byte contexts also carry
** byte maps so that whole strings map one byte at a time. A context whose
** LC_CTYPE the ICU bridge serves hands every call to the bridge instead
** (except the class-name lookup and the counted one-character mappings,
** which always use the context's own tables).
*/
#include "locale/core/gl_ctype.h"

#include <cmath>
#include <cstring>

#include "locale/core/gl_icu_call.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_nav.h"
#include "locale/core/gl_query.h"

namespace
{

enum Direction { UPPER, LOWER };

/* The built-in class names, in the order they are tried. */
struct BuiltinClass {
    const char *name;
    int32_t mask;
};
// gl_ctype skips this table for names that begin with 'f', so a class added here must not begin
// with that letter unless the test there goes.
constexpr BuiltinClass builtin_classes[] = {
    {"alpha", GL_CLASS_ALPHA}, {"lower", GL_CLASS_LOWER},   {"upper", GL_CLASS_UPPER},
    {"digit", GL_CLASS_DIGIT}, {"xdigit", GL_CLASS_XDIGIT}, {"alnum", GL_CLASS_ALNUM},
    {"blank", GL_CLASS_BLANK}, {"space", GL_CLASS_SPACE},   {"punct", GL_CLASS_PUNCT},
    {"graph", GL_CLASS_GRAPH}, {"print", GL_CLASS_PRINT},   {"cntrl", GL_CLASS_CNTRL},
};

// Copying the bytes means the slot need not be aligned for a 16-bit read.
uint16_t load16(const void *slot)
{
    uint16_t v;
    memcpy(&v, slot, sizeof v);
    return v;
}

/* A table the context lacks (a static context) answers like a table without
** the character. */
const void *lookup_open(GlLocale *loc, const MbTable *t, const char *s, int32_t *examined)
{
    if (t == nullptr) {
        *examined = 1;
        _gl_set_error(loc, GL_EILSEQ);
        return nullptr;
    }
    return mbt_lookup_open(loc, t, s, examined);
}

const void *lookup_counted(GlLocale *loc, const MbTable *t, const char *s, int32_t n,
                           int32_t *examined)
{
    if (t == nullptr) {
        *examined = 0;
        // A count of 0 or less is a bad argument; otherwise the character counts as unknown to the
        // locale.
        _gl_set_error(loc, n <= 0 ? GL_EINVAL : GL_EILSEQ);
        return nullptr;
    }
    return mbt_lookup(loc, t, s, n, examined);
}

const void *lookup_wc(GlLocale *loc, const MbTable *t, gl_wchar_t wc)
{
    if (t == nullptr) {
        _gl_set_error(loc, GL_EILSEQ);
        return nullptr;
    }
    return mbt_lookup_wc(loc, t, wc);
}

/* The pair member of a case index in the wanted direction; 0 for none. */
gl_wchar_t pair_member(const GlLocale *loc, uint16_t index, Direction dir)
{
    // Index 0 means the character has no pair. A member of 0 means the same to the callers, which
    // then keep the character as it is.
    if (index == 0 || loc->case_pairs == nullptr) return 0;
    const GlCasePair &p = loc->case_pairs[index];
    return dir == UPPER ? p.upper : p.lower;
}

gl_wchar_t map_wc(GlLocale *loc, gl_wchar_t wc, Direction dir)
{
    if (glicu::serves_ctype(loc)) {
        auto fn =
            glicu::entry<glu_uc32toupper_t>(loc, dir == UPPER ? GLU_uc32toupper : GLU_uc32tolower);
        // Without the bridge entry the character comes back unchanged, as it does below when the
        // table has no slot for it.
        if (fn == nullptr) return wc;
        int16_t status = 0;
        gl_wchar_t r = fn(glicu::ctype_handle(loc), wc, &status);
        glicu::take_status(loc, status);
        return r;
    }
    const void *slot = lookup_wc(loc, loc->case_table, wc);
    if (slot == nullptr) return wc;
    gl_wchar_t m = pair_member(loc, load16(slot), dir);
    return m != 0 ? m : wc;
}

/* Steps 2 and 3 of one multibyte character whose case slot was found (or
** not) after examining len bytes. */
int32_t write_image(GlLocale *loc, char *out, const char *s, const void *slot, int32_t len,
                    Direction dir)
{
    // The result packs two lengths: bytes examined in the upper part, bytes written in the low
    // byte. A 2-byte character with a 3-byte image gives (2 << 8) | 3 = 0x203.
    if (slot != nullptr) {
        gl_wchar_t m = pair_member(loc, load16(slot), dir);
        if (m != 0) {
            int32_t written = gl_full_wctomb(loc, out, m);
            // When the image cannot be written in the code set, control falls through and the
            // original bytes are copied instead.
            if (written > 0) return (len << 8) | written;
        }
    }
    // Reached for no slot, no pair or no image. memcpy requires that out and s do not overlap.
    memcpy(out, s, static_cast<size_t>(len));
    return (len << 8) | len;
}

int32_t map_mb(GlLocale *loc, char *out, const char *s, Direction dir)
{
    if (glicu::serves_ctype(loc)) {
        auto fn = glicu::entry<glu_mbtoupper_t>(loc, dir == UPPER ? GLU_mbtoupper : GLU_mbtolower);
        if (fn == nullptr) return 0;
        int16_t status = 0;
        uint16_t r = fn(glicu::ctype_handle(loc), out, s, 4, &status);
        glicu::take_status(loc, status);
        return r;
    }
    int32_t len = 0;
    // A character that is not found is still copied by write_image, with the length examined. The
    // counted form returns 0 for it and writes nothing.
    const void *slot = lookup_open(loc, loc->case_table, s, &len);
    return write_image(loc, out, s, slot, len, dir);
}

int32_t map_mb_counted(GlLocale *loc, char *out, const char *s, int32_t n, Direction dir)
{
    int32_t len = 0;
    const void *slot = lookup_counted(loc, loc->case_table, s, n, &len);
    if (slot == nullptr) return 0;
    return write_image(loc, out, s, slot, len, dir);
}

/* The string mappings. limit: bytes of input that may be read, -1 for up to
** the terminator. */
int32_t map_mbs(GlLocale *loc, char *out, const char *s, int32_t limit, Direction dir)
{
    if (out == nullptr || s == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return -1;
    }
    // -1 is the one negative limit with a meaning; anything lower is refused.
    if (limit < -1) {
        _gl_set_error(loc, GL_ERANGE);
        return -1;
    }
    const uint8_t *byte_map = dir == UPPER ? loc->upper_map : loc->lower_map;
    if (byte_map != nullptr) {
        // The cast to unsigned matters where char is signed: byte 0xE9 must index entry 233, not a
        // negative one. The output is as long as the input, plus one byte for the NUL.
        int32_t i = 0;
        for (; (limit < 0 || i < limit) && s[i] != '\0'; i++)
            out[i] = static_cast<char>(byte_map[static_cast<uint8_t>(s[i])]);
        out[i] = '\0';
        return i;
    }
    /* The terminator check reads the terminator's width of bytes, never
    ** more than a counted input holds. */
    int32_t term = gl_mb_loc_min(loc);
    auto at_end = [&](int32_t in) {
        // With a limit of 5, a 2-byte terminator and in at 4, one byte is left. That is too short
        // for a terminator test, so the answer is "not at the end" and the look-up judges the odd
        // byte with a count of 1.
        if (limit >= 0 && (in >= limit || limit - in < term)) return in >= limit;
        return gl_ismbsterm(loc, s + in) != 0;
    };
    int32_t in = 0, written = 0;
    while (!at_end(in)) {
        int32_t len = 0;
        const void *slot = limit < 0
                               ? lookup_open(loc, loc->case_table, s + in, &len)
                               : lookup_counted(loc, loc->case_table, s + in, limit - in, &len);
        // One unknown character fails the whole string, unlike the single-character mapping. What
        // was written so far stays in out without a terminator.
        if (slot == nullptr) return -1;
        int32_t packed = write_image(loc, out + written, s + in, slot, len, dir);
        in += len;
        // Input and output advance separately because an image may differ in length from its
        // source: after 0x203 the input moves by 2 and the output by 3.
        written += packed & 0xFF;
    }
    // The terminator is written in the locale's own form and is not part of the returned length.
    gl_mbsterm(loc, out + written);
    return written;
}

int32_t map_wcs(GlLocale *loc, gl_wchar_t *out, const gl_wchar_t *ws, Direction dir)
{
    if (out == nullptr || ws == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return -1;
    }
    const uint8_t *byte_map = dir == UPPER ? loc->upper_map : loc->lower_map;
    size_t i = 0;
    for (; ws[i] != 0; i++) {
        gl_wchar_t wc = ws[i];
        if (byte_map != nullptr) {
            // The byte map has one entry for each byte value, so a larger code cannot index it and
            // is an error. As with an unknown character below, out is left unterminated.
            if (wc > 0xFF) {
                _gl_set_error(loc, GL_EILSEQ);
                return -1;
            }
            out[i] = byte_map[wc];
            continue;
        }
        const void *slot = lookup_wc(loc, loc->case_table, wc);
        if (slot == nullptr) return -1;
        gl_wchar_t m = pair_member(loc, load16(slot), dir);
        out[i] = m != 0 ? m : wc;
    }
    // Success returns 0 here, not a length as in map_mbs.
    out[i] = 0;
    return 0;
}

} // namespace

extern "C" {

int32_t gl_ctype(GlLocale *loc, const char *name)
{
    // 0 stands for "no such class"; as a mask it matches no character.
    if (name == nullptr) return 0;
    /* No built-in name begins with 'f'; the locale's own classes (such as
    ** "full_width") skip the twelve comparisons. */
    if (name[0] != 'f')
        for (const BuiltinClass &c : builtin_classes)
            if (strcmp(name, c.name) == 0) return c.mask;
    // The built-in names were tried first, so a class of the locale that has one of those names is
    // not reached.
    if (loc->class_names == nullptr) return 0;
    for (int32_t i = 0; i < loc->class_count; i++) {
        const GlClassName &c = loc->class_names[i];
        if (c.name != nullptr && strcmp(c.name, name) == 0)
            return static_cast<int32_t>(GL_CLASS_OWN_BASE
                                        << (static_cast<uint32_t>(c.number) & 31u));
    }
    return 0;
}

int32_t gl_ascii_class(const GlLocale *loc, gl_wchar_t wc)
{
    // -1 is no error and leaves the cell alone. It tells the caller that the root of the table
    // cannot answer and that the full look-up is needed.
    if (wc >= 0x80 || glicu::serves_ctype(loc) || loc->ctype == nullptr) return -1;
    const MbTable *t = loc->ctype;
    // The shortcut holds only if one byte can be a whole key, a value is the 16 bits copied below,
    // and the root's state map says the character ends there.
    if (t->min_key_len != 1 || t->value_size != 2 || t->root.state_map == nullptr || t->root.value_page == nullptr ||
        t->root.state_map[wc] != MBT_END)
        return -1;
    uint16_t cls;
    // The shift turns the character into a byte offset: with a slot_shift of 1, 'A' (65) is found
    // at byte 130.
    memcpy(&cls, t->root.value_page + (static_cast<size_t>(wc) << t->slot_shift), sizeof cls);
    return cls;
}

void gl_ready_ascii_widths(GlLocale *loc)
{
    // Cleared first, so the early return below leaves the cached fields marked as not usable.
    loc->ascii_widths_ready = 0;
    if (glicu::serves_ctype(loc) || loc->ctype == nullptr) return;
    // The look-ups below set an error for a character the locale lacks. That is no failure of this
    // call, so the old value is put back at the end.
    int32_t saved = (*_gl_ext_errno(loc));
    // 0 when the locale has no such class; the test below then gives each character a width of 1.
    int32_t full_width = gl_ctype(loc, "full_width");
    int32_t narrow = 1;
    for (gl_wchar_t wc = 0; wc < 128; wc++) {
        /* The field rule: the table's root first, the class look-up else. */
        int32_t cls = gl_ascii_class(loc, wc);
        if (cls < 0) cls = gl_wcclass(loc, wc, GL_CLASS_PRINT | full_width);
        // A character is 2 wide only when it is both printable and full width. Control characters
        // and unknown ones count as 1.
        loc->ascii_widths[wc] = static_cast<int8_t>((cls & GL_CLASS_PRINT) != 0 && (cls & full_width) != 0 ? 2 : 1);
        if (loc->ascii_widths[wc] != 1) narrow = 0;
    }
    loc->ascii_narrow = narrow;
    // Bit d stands for the character '0' + d, so a locale that classes all ten as digits gives
    // 0x3FF.
    int32_t digits = 0;
    for (gl_wchar_t d = 0; d < 10; d++) {
        int32_t cls = gl_ascii_class(loc, '0' + d);
        bool digit = cls >= 0 ? (cls & GL_CLASS_DIGIT) != 0 : _gl_im_iswctype(loc, '0' + d, GL_CLASS_DIGIT) != 0;
        if (digit) digits |= 1 << d;
    }
    loc->ascii_digits = digits;
    loc->full_width_class = full_width;
    (*_gl_ext_errno(loc)) = saved;
    // Set last, once the widths, the digits and the class mask are all filled in.
    loc->ascii_widths_ready = 1;
}

int32_t _gl_im_iswctype(GlLocale *loc, gl_wchar_t wc, int32_t mask)
{
    if (glicu::serves_ctype(loc)) {
        auto fn = glicu::entry<glu_isuc32type_t>(loc, GLU_isuc32type);
        return fn != nullptr ? fn(wc, mask) : 0;
    }
    const void *slot = lookup_wc(loc, loc->ctype, wc);
    // The result is the set of matching bits, not 1: callers should test for non-zero. With
    // several bits in mask, one match is enough.
    return slot != nullptr ? load16(slot) & mask : 0;
}

int32_t _gl_im_ismctype(GlLocale *loc, const char *s, int32_t mask)
{
    if (glicu::serves_ctype(loc)) {
        auto fn = glicu::entry<glu_ismctype_t>(loc, GLU_ismctype);
        if (fn == nullptr) return 0;
        int16_t status = 0;
        int32_t r = fn(glicu::ctype_handle(loc), s, 4, mask, &status);
        glicu::take_status(loc, status);
        return r;
    }
    int32_t len = 0;
    const void *slot = lookup_open(loc, loc->ctype, s, &len);
    return slot != nullptr ? load16(slot) & mask : 0;
}

int32_t _qrv_gl_im_ismctype(GlLocale *loc, const char *s, int32_t n, int32_t mask)
{
    if (glicu::serves_ctype(loc)) {
        auto fn = glicu::entry<glu_ismctype_t>(loc, GLU_ismctype);
        // A missing bridge entry answers "in no class"; the context's own tables are not tried
        // instead.
        if (fn == nullptr) return 0;
        int16_t status = 0;
        int32_t r = fn(glicu::ctype_handle(loc), s, n, mask, &status);
        glicu::take_status(loc, status);
        return r;
    }
    int32_t len = 0;
    const void *slot = lookup_counted(loc, loc->ctype, s, n, &len);
    return slot != nullptr ? load16(slot) & mask : 0;
}

gl_wchar_t _gl_im_towupper(GlLocale *loc, gl_wchar_t wc)
{
    return map_wc(loc, wc, UPPER);
}

gl_wchar_t _gl_im_towlower(GlLocale *loc, gl_wchar_t wc)
{
    return map_wc(loc, wc, LOWER);
}

int32_t _gl_im_tomupper(GlLocale *loc, char *out, const char *s)
{
    return map_mb(loc, out, s, UPPER);
}

int32_t _gl_im_tomlower(GlLocale *loc, char *out, const char *s)
{
    return map_mb(loc, out, s, LOWER);
}

int32_t _qrv_gl_im_tomupper(GlLocale *loc, char *out, const char *s, int32_t n)
{
    return map_mb_counted(loc, out, s, n, UPPER);
}

int32_t _qrv_gl_im_tomlower(GlLocale *loc, char *out, const char *s, int32_t n)
{
    return map_mb_counted(loc, out, s, n, LOWER);
}

int32_t gl_tombsupper(GlLocale *loc, char *out, const char *s)
{
    if (glicu::serves_ctype(loc)) {
        auto fn = glicu::entry<glu_mbstoupper_t>(loc, GLU_mbstoupper);
        // The string mappings report a missing entry as -1, because 0 is the valid length of an
        // empty string.
        if (fn == nullptr) return -1;
        int16_t status = 0;
        int32_t r = fn(glicu::ctype_handle(loc), out, s, &status);
        glicu::take_status(loc, status);
        return r;
    }
    return map_mbs(loc, out, s, -1, UPPER);
}

int32_t gl_tombslower(GlLocale *loc, char *out, const char *s)
{
    if (glicu::serves_ctype(loc)) {
        auto fn = glicu::entry<glu_mbstoupper_t>(loc, GLU_mbstolower);
        if (fn == nullptr) return -1;
        int16_t status = 0;
        int32_t r = fn(glicu::ctype_handle(loc), out, s, &status);
        glicu::take_status(loc, status);
        return r;
    }
    return map_mbs(loc, out, s, -1, LOWER);
}

int32_t _qrv_gl_tombsupper_len(GlLocale *loc, char *out, const char *s, int32_t n)
{
    if (glicu::serves_ctype(loc)) {
        auto fn = glicu::entry<glu_mbstoupper_len_t>(loc, GLU_mbstoupper_len);
        if (fn == nullptr) return -1;
        int16_t status = 0;
        int32_t r = fn(glicu::ctype_handle(loc), out, s, n, &status);
        glicu::take_status(loc, status);
        return r;
    }
    // On this path n may also be -1, which reads up to the terminator as gl_tombsupper does.
    return map_mbs(loc, out, s, n, UPPER);
}

int32_t _qrv_gl_tombslower_len(GlLocale *loc, char *out, const char *s, int32_t n)
{
    if (glicu::serves_ctype(loc)) {
        auto fn = glicu::entry<glu_mbstoupper_len_t>(loc, GLU_mbstolower_len);
        if (fn == nullptr) return -1;
        int16_t status = 0;
        int32_t r = fn(glicu::ctype_handle(loc), out, s, n, &status);
        glicu::take_status(loc, status);
        return r;
    }
    return map_mbs(loc, out, s, n, LOWER);
}

int32_t gl_towcsupper(GlLocale *loc, gl_wchar_t *out, const gl_wchar_t *ws)
{
    if (glicu::serves_ctype(loc)) {
        auto fn = glicu::entry<glu_ucs32toupper_t>(loc, GLU_ucs32toupper);
        if (fn == nullptr) return -1;
        int16_t status = 0;
        int32_t r = fn(glicu::ctype_handle(loc), out, ws, &status);
        glicu::take_status(loc, status);
        return r;
    }
    // The local mapping returns 0 or -1, whereas the branch above passes on the bridge's own
    // result.
    return map_wcs(loc, out, ws, UPPER);
}

int32_t gl_towcslower(GlLocale *loc, gl_wchar_t *out, const gl_wchar_t *ws)
{
    if (glicu::serves_ctype(loc)) {
        auto fn = glicu::entry<glu_ucs32toupper_t>(loc, GLU_ucs32tolower);
        if (fn == nullptr) return -1;
        int16_t status = 0;
        int32_t r = fn(glicu::ctype_handle(loc), out, ws, &status);
        glicu::take_status(loc, status);
        return r;
    }
    return map_wcs(loc, out, ws, LOWER);
}

int32_t gl_case_conv_outbuflen(GlLocale *loc, int32_t n)
{
    if (glicu::serves_ctype(loc)) {
        auto fn = glicu::entry<glu_case_conv_outbuflen_t>(loc, GLU_case_conv_outbuflen);
        return fn != nullptr ? fn(glicu::ctype_handle(loc), n) : -1;
    }
    double factor = loc->case_factor;
    /* A factor below 1 (or not a number) would size a buffer smaller than
    ** the input it receives unchanged. */
    if (!(factor >= 1.0)) factor = 1.0;
    // The factor is checked before it is converted, since turning a double that is out of range
    // into an integer is undefined.
    if (n < 0 || factor > static_cast<double>(INT32_MAX)) {
        _gl_set_error(loc, GL_ERANGE);
        return -1;
    }
    // The factor is rounded up to a whole multiplier: with 1.5 and n = 10 the answer is 2 * 10 =
    // 20, not 15. No room for a terminator is added beyond n.
    double whole = std::floor(factor);
    int64_t times = static_cast<int64_t>(whole) + (factor > whole ? 1 : 0);
    // Both operands are at most INT32_MAX, so the product fits in 64 bits and can be compared
    // afterwards. With a multiplier of 2, n = 1500000000 gives 3000000000 and is refused.
    int64_t size = times * n;
    if (size > INT32_MAX) {
        _gl_set_error(loc, GL_ERANGE);
        return -1;
    }
    return static_cast<int32_t>(size);
}

} /* extern "C" */
