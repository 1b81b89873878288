/*
** Character navigation in multibyte strings and the lengths of strings
** without their trailing blanks. Characters are found by walking the
** context's character-type table (or by the ICU bridge where it serves
** LC_CTYPE); single-byte contexts take the short ways where every byte is a
** character boundary.
*/
#include "locale/core/gl_nav.h"

#include <cstring>

#include "locale/core/gl_ctype.h"
#include "locale/core/gl_icu_call.h"

namespace
{

/* Byte walks are the short way only where the context's own tables serve. */
bool single_byte(const GlLocale *loc)
{
    return loc->single_byte != 0 && !glicu::serves_ctype(loc);
}

// The shared step to the next character. An n of -1 looks the character up without a byte limit,
// and other values of 0 or less are refused on the table path; the bridge gets n as it comes.
char *mbsnext(GlLocale *loc, const char *pos, int32_t n)
{
    if (pos == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return nullptr;
    }
    if (glicu::serves_ctype(loc)) {
        auto fn = glicu::entry<glu_mbsnext_t>(loc, GLU_mbsnext);
        if (fn == nullptr) return nullptr;
        int16_t status = 0;
        char *r = fn(glicu::ctype_handle(loc), pos, n, &status,
                     loc->ctype != nullptr ? &loc->ctype->root : nullptr);
        glicu::take_status(loc, status);
        return r;
    }
    if (n != -1 && n <= 0) {
        _gl_set_error(loc, GL_EINVAL);
        return nullptr;
    }
    if (loc->ctype == nullptr) {
        _gl_set_error(loc, GL_EILSEQ);
        return nullptr;
    }
    int32_t len = 0;
    // Only whether an entry was found matters here, not what it holds. The step forward is the
    // length that the lookup leaves in len.
    const void *v = n == -1 ? mbt_lookup_open(loc, loc->ctype, pos, &len)
                            : mbt_lookup(loc, loc->ctype, pos, n, &len);
    return v != nullptr ? const_cast<char *>(pos) + len : nullptr;
}

/* A trailing blank of the multibyte nts functions: blank and not cntrl. */
bool mb_trailing_blank(GlLocale *loc, const char *p)
{
    // Both class bits are asked for in one call, and the answer must be the blank bit alone. A
    // character that is also a control character brings back both bits and fails the comparison.
    return gl_mbclass(loc, p, GL_CLASS_BLANK | GL_CLASS_CNTRL) == GL_CLASS_BLANK;
}

bool wc_trailing_blank(GlLocale *loc, gl_wchar_t wc)
{
    // The wide form goes by the space class where the multibyte one goes by blank, so the two need
    // not agree on every character.
    return gl_wcclass(loc, wc, GL_CLASS_SPACE | GL_CLASS_CNTRL) == GL_CLASS_SPACE;
}

/* The four multibyte nts lengths. len: bytes, or -1 up to the terminator.
** Pending trailing blanks join the result at the next non-blank character. */
int32_t mbs_nts(GlLocale *loc, const char *s, int32_t len, bool in_chars)
{
    if (s == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return -1;
    }
    if (len < -1) {
        _gl_set_error(loc, GL_ERANGE);
        return -1;
    }
    bool bytewise = single_byte(loc);
    // For "a b" followed by two blanks: a makes result 1, the blank waits in pending, b adds 1 + 1
    // for a result of 3, and the last two blanks stay pending and are dropped. A string of blanks
    // alone gives 0.
    int64_t result = 0, pending = 0;
    int32_t pos = 0;
    for (;;) {
        // The end is tested before a character is measured, so the terminator is not counted. With
        // a byte count the terminator is not looked for, and zero bytes are handled as characters.
        if (len == -1 ? gl_ismbsterm(loc, s + pos) != 0 : pos >= len) break;
        int32_t clen = bytewise ? 1 : glicu::measure_char(loc, s + pos, len == -1 ? -1 : len - pos);
        // A length of 0 has to count as failure too, since the loop would otherwise stay at the
        // same place for ever.
        if (clen <= 0) return -1;
        int32_t unit = in_chars ? 1 : clen;
        if (mb_trailing_blank(loc, s + pos)) {
            pending += unit;
        } else {
            result += pending + unit;
            pending = 0;
        }
        // Tested before the addition because signed overflow is undefined. As pos stays within 32
        // bits, result does too, and the cast at the end loses nothing.
        if (clen > INT32_MAX - pos) {
            _gl_set_error(loc, GL_ERANGE);
            return -1;
        }
        pos += clen;
    }
    return static_cast<int32_t>(result);
}

} // namespace

extern "C" {

int32_t gl_mbsterm(GlLocale *loc, char *dst)
{
    // The terminator is as wide as the code set's smallest character, so dst needs room for that
    // many bytes and not just for one.
    int32_t width = gl_mb_loc_min(loc);
    if (dst == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return 0;
    }
    memset(dst, 0, static_cast<size_t>(width));
    return width;
}

int32_t gl_ismbsterm(GlLocale *loc, const char *pos)
{
    if (pos == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return 0;
    }
    // All bytes of the width must be zero. With a width of 2 the bytes 00 41 are a character and
    // not the end. The width returned doubles as the yes.
    int32_t width = gl_mb_loc_min(loc);
    for (int32_t i = 0; i < width; i++)
        if (pos[i] != '\0') return 0;
    return width;
}

char *gl_full_mbsnext(GlLocale *loc, const char *pos)
{
    return mbsnext(loc, pos, -1);
}

char *_qrv_gl_full_mbsnext(GlLocale *loc, const char *pos, int32_t n)
{
    /* -1 is the uncounted walk's marker, not a count. */
    if (n == -1) n = 0;
    return mbsnext(loc, pos, n);
}

char *gl_full_mbsprev(GlLocale *loc, const char *start, const char *pos)
{
    if (start == nullptr || pos == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return nullptr;
    }
    if (glicu::serves_ctype(loc)) {
        auto fn = glicu::entry<glu_mbsprev_t>(loc, GLU_mbsprev);
        if (fn == nullptr) return nullptr;
        int16_t status = 0;
        char *r = fn(glicu::ctype_handle(loc), start, pos, &status);
        glicu::take_status(loc, status);
        return r;
    }
    if (start >= pos) {
        _gl_set_error(loc, GL_EORDER);
        return nullptr;
    }
    /* Every byte starts a character: no walk from the start. */
    if (loc->single_byte) return const_cast<char *>(pos) - 1;
    // Whether a byte begins a character cannot be told by looking backwards, so the walk starts at
    // a known boundary and goes on until a character ends exactly at pos. If pos lies inside a
    // character, as at start + 3 among two-byte ones, the last step has only 1 byte left, fails
    // and gives null.
    const char *p = start;
    for (;;) {
        auto left = static_cast<int32_t>(pos - p < INT32_MAX ? pos - p : INT32_MAX);
        int32_t len = _qrv_gl_full_mblen(loc, p, left);
        if (len <= 0) return nullptr;
        if (len == pos - p) return const_cast<char *>(p);
        p += len;
    }
}

char *gl_full_getmbsi(GlLocale *loc, const char *s, int32_t i)
{
    if (i < 0) {
        _gl_set_error(loc, GL_ENEGATIVE);
        return nullptr;
    }
    if (s == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return nullptr;
    }
    /* The walk stops at the terminator: an index past it would read beyond
    ** the string. */
    if (single_byte(loc)) {
        // strnlen looks at no more than i bytes. In "abc" the index 3 is allowed and gives the
        // terminator, while 4 finds a length of 3 and is refused.
        if (strnlen(s, static_cast<size_t>(i)) < static_cast<size_t>(i)) {
            _gl_set_error(loc, GL_EINVAL);
            return nullptr;
        }
        return const_cast<char *>(s) + i;
    }
    const char *p = s;
    for (int32_t k = 0; k < i; k++) {
        if (gl_ismbsterm(loc, p) != 0) {
            _gl_set_error(loc, GL_EINVAL);
            return nullptr;
        }
        p = gl_full_mbsnext(loc, p);
        if (p == nullptr) return nullptr;
    }
    return const_cast<char *>(p);
}

char *gl_full_putmbsi(GlLocale *loc, char *s, int32_t i, const char *ch)
{
    if (glicu::serves_ctype(loc)) {
        auto fn = glicu::entry<glu_putmbsi_t>(loc, GLU_putmbsi);
        if (fn == nullptr) return nullptr;
        int16_t status = 0;
        char *r = fn(glicu::ctype_handle(loc), s, i, ch, &status);
        glicu::take_status(loc, status);
        return r;
    }
    if (ch == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return nullptr;
    }
    char *at = gl_full_getmbsi(loc, s, i);
    if (at == nullptr) return nullptr;
    /* Character i must be a character of the string: replacing the
    ** terminator would join the string to whatever lies after it. */
    if (gl_ismbsterm(loc, at) != 0) {
        _gl_set_error(loc, GL_EINVAL);
        return nullptr;
    }
    // The end of the old character must be found now, as its bytes are about to be overwritten.
    char *next = loc->single_byte ? at + 1 : gl_full_mbsnext(loc, at);
    if (next == nullptr) return nullptr;
    int32_t new_len = loc->ctype != nullptr ? mbt_length(loc, loc->ctype, ch) : 0;
    if (new_len <= 0) {
        _gl_set_error(loc, GL_EILSEQ);
        return nullptr;
    }
    // This count includes the terminator, so the tail that is moved closes the string again.
    int32_t rest = gl_mbsbytes(loc, next);
    if (rest <= 0) return nullptr;
    size_t total = static_cast<size_t>(new_len) + static_cast<size_t>(rest);
    // The new ending is put together apart from the string because old and new places overlap:
    // writing a two-byte character over a one-byte one would destroy the first byte of the tail.
    // The string may grow by the difference in length, and the caller must have provided that
    // room.
    auto *buf = static_cast<char *>(gl_mem_alloc(total + 4));
    if (buf == nullptr) {
        _gl_set_error(loc, GL_ENOMEM);
        return nullptr;
    }
    memcpy(buf, ch, static_cast<size_t>(new_len));
    memcpy(buf + new_len, next, static_cast<size_t>(rest));
    memcpy(at, buf, total);
    gl_mem_free(buf);
    return at;
}

int32_t gl_full_charoffset(GlLocale *loc, const char *start, const char *pos, int32_t *len)
{
    if (glicu::serves_ctype(loc)) {
        auto fn = glicu::entry<glu_charoffset_t>(loc, GLU_charoffset);
        if (fn == nullptr) return -1;
        int16_t status = 0;
        int32_t r = fn(glicu::ctype_handle(loc), start, pos, len, &status);
        glicu::take_status(loc, status);
        return r;
    }
    if (len == nullptr || start == nullptr || pos == nullptr) {
        if (len != nullptr) *len = 0;
        _gl_set_error(loc, GL_ENULLARG);
        return -1;
    }
    if (pos < start) {
        *len = 0;
        _gl_set_error(loc, GL_EINVAL);
        return -1;
    }
    if (loc->single_byte) {
        *len = 1;
        return 0;
    }
    const char *p = start;
    // The first character that ends beyond pos is the one holding it. With two-byte characters and
    // pos at start + 3, the second step goes from 2 to 4 and gives a length of 2 and an offset of
    // 1. The walk does not look for the terminator, so pos must lie within the string.
    for (;;) {
        const char *next = gl_full_mbsnext(loc, p);
        if (next == nullptr) {
            *len = 0;
            return -1;
        }
        if (next > pos) {
            *len = static_cast<int32_t>(next - p);
            return static_cast<int32_t>(pos - p);
        }
        p = next;
    }
}

int32_t gl_mbsntslen(GlLocale *loc, const char *s)
{
    return mbs_nts(loc, s, -1, true);
}

int32_t _qrv_gl_mbsntslen(GlLocale *loc, const char *s, int32_t len)
{
    return mbs_nts(loc, s, len, true);
}

int32_t gl_mbsntsbytes(GlLocale *loc, const char *s)
{
    // Of the four multibyte lengths only this one hands the whole string to the bridge. The others
    // go through mbs_nts in every context.
    if (glicu::serves_ctype(loc)) {
        auto fn = glicu::entry<glu_mbsntsbytes_t>(loc, GLU_mbsntsbytes);
        if (fn == nullptr) return -1;
        int16_t status = 0;
        int32_t r = fn(glicu::ctype_handle(loc), s, -1, &status, 0);
        glicu::take_status(loc, status);
        return r;
    }
    return mbs_nts(loc, s, -1, false);
}

int32_t _qrv_gl_mbsntsbytes(GlLocale *loc, const char *s, int32_t len)
{
    return mbs_nts(loc, s, len, false);
}

int32_t _qrv_gl_wcsntslen(GlLocale *loc, const gl_wchar_t *ws, int32_t len)
{
    if (ws == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return -1;
    }
    if (len < -1) {
        _gl_set_error(loc, GL_ERANGE);
        return -1;
    }
    // The same scheme as in mbs_nts: blanks wait in pending until a later value proves they are
    // not trailing. With a count, a 0 among the values does not end the loop.
    int32_t result = 0, pending = 0;
    for (int32_t i = 0; len == -1 ? ws[i] != 0 : i < len; i++) {
        if (wc_trailing_blank(loc, ws[i])) {
            pending++;
        } else {
            result += pending + 1;
            pending = 0;
        }
    }
    return result;
}

int32_t gl_wcsntslen(GlLocale *loc, const gl_wchar_t *ws)
{
    return _qrv_gl_wcsntslen(loc, ws, -1);
}

char *gl_mbsntstrunc(GlLocale *loc, char *s)
{
    if (s == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return nullptr;
    }
    bool bytewise = single_byte(loc);
    // Holds the start of the blanks seen last and is cleared by any other character, so at the end
    // it is set only if they reach the terminator. For "a b " it is s + 1, then null, then s + 3.
    char *run = nullptr;
    char *p = s;
    while (gl_ismbsterm(loc, p) == 0) {
        int32_t clen = bytewise ? 1 : glicu::measure_char(loc, p, -1);
        if (clen <= 0) return nullptr;
        if (mb_trailing_blank(loc, p)) {
            if (run == nullptr) run = p;
        } else {
            run = nullptr;
        }
        p += clen;
    }
    // Cutting at the first blank of the run writes inside the string's own bytes. The result
    // points at the new terminator; null means either that nothing was trimmed or that a character
    // was invalid.
    if (run != nullptr) gl_mbsterm(loc, run);
    return run;
}

void gl_wcsntstrunc(GlLocale *loc, gl_wchar_t *ws)
{
    if (ws == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return;
    }
    gl_wchar_t *run = nullptr;
    for (gl_wchar_t *p = ws; *p != 0; p++) {
        // The space class alone decides here, so a value that is also a control character is
        // trimmed as well.
        if (gl_wcclass(loc, *p, GL_CLASS_SPACE) != 0) {
            if (run == nullptr) run = p;
        } else {
            run = nullptr;
        }
    }
    if (run != nullptr) *run = 0;
}

} /* extern "C" */
