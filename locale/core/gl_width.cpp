/*
** Display widths of characters and strings on a character terminal:
** printable characters take one column, those of the locale's class
** "full_width" two. Private-use characters of a code set that the ICU bridge
** serves print nothing by themselves; a site may give them widths in the
** product's roz\etc\pua.map, read afresh on every call that needs it.
*/
#include "locale/core/gl_nav.h"

#include <cstdio>
#include <cstring>

#include "locale/core/gl_ctype.h"
#include "locale/core/gl_icu_call.h"

namespace
{

bool single_byte(const GlLocale *loc)
{
    return loc->single_byte != 0 && !glicu::serves_ctype(loc);
}

/* The width of a character whose classes within PRINT | full_width are
** cls: -1 when it does not print. */
int32_t width_of(int32_t cls, int32_t full_width)
{
    if ((cls & GL_CLASS_PRINT) == 0) return -1;
    return full_width != 0 && (cls & full_width) != 0 ? 2 : 1;
}

int32_t not_printable(GlLocale *loc)
{
    _gl_set_error(loc, GL_EINVAL);
    return -1;
}

/* The next character of a string being measured: one byte in a
** single-byte context, else a walk of the table; null with GL_EILSEQ. */
const char *step(GlLocale *loc, const char *p)
{
    if (single_byte(loc)) return p + 1;
    const char *next = gl_full_mbsnext(loc, p);
    if (next == nullptr) _gl_set_error(loc, GL_EILSEQ);
    return next;
}

/* Reads pua.map one character at a time, in the context's code set. */
class PuaReader
{
  public:
    PuaReader(GlLocale *loc, FILE *f) : loc_(loc), f_(f) {}

    /* The next character into ch (its bytes, zero-padded), its length; 0
    ** at the end of the file. A byte that begins no character is taken as a
    ** one-byte character that matches nothing. */
    int32_t next(char ch[8])
    {
        fill();
        if (have_ == 0) return 0;
        memset(ch, 0, 8);
        memcpy(ch, buf_, static_cast<size_t>(have_));
        int32_t len = glicu::measure_char(loc_, ch, have_);
        if (len <= 0) len = 1;
        memset(ch + len, 0, static_cast<size_t>(8 - len));
        memmove(buf_, buf_ + len, static_cast<size_t>(have_ - len));
        have_ -= len;
        return len;
    }

  private:
    void fill()
    {
        while (have_ < 4 && !eof_) {
            int c = _gl_ext_fgetc(f_);
            if (c == EOF) {
                eof_ = true;
                break;
            }
            buf_[have_++] = static_cast<char>(c);
        }
    }

    GlLocale *loc_;
    FILE *f_;
    char buf_[4] = {};
    int32_t have_ = 0;
    bool eof_ = false;
};

/* The width the map gives the character target of target_len bytes. */
int32_t pua_lookup(GlLocale *loc, FILE *f, const char *target, int32_t target_len)
{
    PuaReader reader(loc, f);
    char ch[8];
    for (;;) {
        int32_t len = reader.next(ch);
        if (len == 0) return -1;
        if (gl_mbclass(loc, ch, GL_CLASS_PRINT) != 0) continue;
        if (len == target_len && memcmp(ch, target, static_cast<size_t>(len)) == 0) break;
    }
    for (;;) {
        int32_t len = reader.next(ch);
        if (len == 0) return 1;
        if (gl_mbclass(loc, ch, GL_CLASS_SPACE) != 0) continue;
        if (len == 1 && ch[0] >= '0' && ch[0] <= '9') return ch[0] - '0';
        return 1;
    }
}

/* gl_mbwidth without a context: ASCII by the process-wide class table. */
int32_t ascii_width(const char *s)
{
    if (s == nullptr) return -1;
    auto c = static_cast<uint8_t>(*s);
    if (c == 0) return 0;
    return (ascii_class_table[1 + c] & ASCII_PRINT_TEST) != 0 ? 1 : -1;
}

} // namespace

extern "C" {

int32_t gl_wcwidth(GlLocale *loc, gl_wchar_t wc)
{
    if (wc == 0) return 0;
    if (glicu::serves_ctype(loc)) {
        if (gl_wcclass(loc, wc, GL_CLASS_PRINT) == 0) return not_printable(loc);
        auto fn = glicu::entry<glu_uc32width_t>(loc, GLU_uc32width);
        if (fn == nullptr) return -1;
        int16_t status = 0;
        int32_t r = fn(wc, &status);
        glicu::take_status(loc, status);
        return r;
    }
    int32_t full_width = gl_ctype(loc, "full_width");
    int32_t w = width_of(gl_wcclass(loc, wc, GL_CLASS_PRINT | full_width), full_width);
    return w < 0 ? not_printable(loc) : w;
}

int32_t gl_mbwidth(GlLocale *loc, const char *s)
{
    /* The client runtime measures text before it has a locale. */
    if (loc == nullptr) return ascii_width(s);
    if (s == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return -1;
    }
    if (gl_ismbsterm(loc, s) != 0) return 0;
    bool icu = glicu::serves_ctype(loc);
    int32_t full_width = icu ? 0 : gl_ctype(loc, "full_width");
    int32_t cls = gl_mbclass(loc, s, GL_CLASS_PRINT | full_width);
    if ((cls & GL_CLASS_PRINT) != 0) {
        if (!icu) return width_of(cls, full_width);
        auto fn = glicu::entry<glu_mbwidth_t>(loc, GLU_mbwidth);
        if (fn == nullptr) return -1;
        int16_t status = 0;
        int32_t r = fn(glicu::ctype_handle(loc), s, &status);
        glicu::take_status(loc, status);
        return r;
    }
    int32_t len = single_byte(loc) ? 1 : glicu::measure_char(loc, s, -1);
    if (len == 1) return 1;
    if (icu && gl_getenv_nonempty(GL_PUA_VARIABLE) != nullptr) {
        int32_t w = gl_mbwidth_PUA(loc, s);
        if (w > 0) return w;
    }
    return not_printable(loc);
}

int32_t gl_mbwidth_PUA(GlLocale *loc, const char *s)
{
    if (s == nullptr) return -1;
    int32_t saved = _gl_get_error(loc);
    int32_t target_len = glicu::measure_char(loc, s, -1);
    const char *dir = gl_getenv_nonempty("DIZUROZAVOR");
    if (target_len <= 0 || dir == nullptr) {
        _gl_set_error(loc, saved);
        return -1;
    }
    const char *sep = "\\";
    int size = snprintf(nullptr, 0, GL_PUA_PATH_FORMAT, dir, sep, sep, sep, GL_PUA_FILE);
    if (size < 0) return -1;
    auto *path = static_cast<char *>(gl_mem_alloc(static_cast<size_t>(size) + 1));
    if (path == nullptr) return -1;
    snprintf(path, static_cast<size_t>(size) + 1, GL_PUA_PATH_FORMAT, dir, sep, sep, sep,
             GL_PUA_FILE);
    FILE *f = _gl_ext_fopen(path, "r");
    gl_mem_free(path);
    if (f == nullptr) return -1;
    int32_t w = pua_lookup(loc, f, s, target_len);
    _gl_ext_fclose(f);
    /* What the map's own characters left in the cell is not the caller's. */
    _gl_set_error(loc, saved);
    return w;
}

int32_t gl_wcswidth(GlLocale *loc, const gl_wchar_t *ws, int32_t n)
{
    if (ws == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return -1;
    }
    if (n < 0) {
        _gl_set_error(loc, GL_ENEGATIVE);
        return -1;
    }
    if (glicu::serves_ctype(loc)) {
        auto fn = glicu::entry<glu_ucs32width_t>(loc, GLU_ucs32width);
        if (fn == nullptr) return -1;
        int16_t status = 0;
        int32_t r = fn(ws, n, &status);
        glicu::take_status(loc, status);
        return r;
    }
    int32_t full_width = gl_ctype(loc, "full_width");
    int64_t total = 0;
    for (int32_t i = 0; i < n && ws[i] != 0; i++) {
        int32_t w = width_of(gl_wcclass(loc, ws[i], GL_CLASS_PRINT | full_width), full_width);
        if (w < 0) return not_printable(loc);
        total += w;
    }
    return total <= INT32_MAX ? static_cast<int32_t>(total) : INT32_MAX;
}

int32_t gl_mbswidth(GlLocale *loc, const char *s, int32_t n)
{
    if (s == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return -1;
    }
    if (n < 0) {
        _gl_set_error(loc, GL_ENEGATIVE);
        return -1;
    }
    if (glicu::serves_ctype(loc)) {
        auto fn = glicu::entry<glu_mbswidth_t>(loc, GLU_mbswidth);
        if (fn == nullptr) return -1;
        int16_t status = 0;
        int32_t r = fn(glicu::ctype_handle(loc), s, n, &status);
        glicu::take_status(loc, status);
        return r;
    }
    int32_t full_width = gl_ctype(loc, "full_width");
    int64_t total = 0;
    const char *p = s;
    for (int32_t i = 0; i < n && gl_ismbsterm(loc, p) == 0; i++) {
        int32_t w = width_of(gl_mbclass(loc, p, GL_CLASS_PRINT | full_width), full_width);
        if (w < 0) return not_printable(loc);
        total += w;
        p = step(loc, p);
        if (p == nullptr) return -1;
    }
    return total <= INT32_MAX ? static_cast<int32_t>(total) : INT32_MAX;
}

int32_t gl_wcspwidth(GlLocale *loc, const gl_wchar_t *start, const gl_wchar_t *end)
{
    if (start == nullptr || end == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return -1;
    }
    if (end < start) {
        _gl_set_error(loc, GL_EORDER);
        return -1;
    }
    if (glicu::serves_ctype(loc)) {
        auto fn = glicu::entry<glu_ucs32pwidth_t>(loc, GLU_ucs32pwidth);
        if (fn == nullptr) return -1;
        int16_t status = 0;
        int32_t r = fn(start, end, &status);
        glicu::take_status(loc, status);
        return r;
    }
    int32_t full_width = gl_ctype(loc, "full_width");
    int64_t total = 0;
    for (const gl_wchar_t *p = start; p < end && *p != 0; p++) {
        int32_t w = width_of(gl_wcclass(loc, *p, GL_CLASS_PRINT | full_width), full_width);
        if (w < 0) return not_printable(loc);
        total += w;
    }
    return total <= INT32_MAX ? static_cast<int32_t>(total) : INT32_MAX;
}

int32_t gl_mbspwidth(GlLocale *loc, const char *start, const char *end)
{
    if (start == nullptr || end == nullptr) {
        _gl_set_error(loc, GL_ENULLARG);
        return -1;
    }
    if (end < start) {
        _gl_set_error(loc, GL_EORDER);
        return -1;
    }
    if (glicu::serves_ctype(loc)) {
        auto fn = glicu::entry<glu_mbspwidth_t>(loc, GLU_mbspwidth);
        if (fn == nullptr) return -1;
        int16_t status = 0;
        int32_t r = fn(glicu::ctype_handle(loc), start, end, &status);
        glicu::take_status(loc, status);
        return r;
    }
    /* A class test that fails on an invalid character says so in the cell;
    ** that reason is kept rather than the plain "does not print". */
    _gl_set_error(loc, 0);
    int32_t full_width = gl_ctype(loc, "full_width");
    int64_t total = 0;
    const char *p = start;
    while (p < end && gl_ismbsterm(loc, p) == 0) {
        int32_t w = width_of(gl_mbclass(loc, p, GL_CLASS_PRINT | full_width), full_width);
        if (w < 0) {
            if (_gl_get_error(loc) == 0) _gl_set_error(loc, GL_EINVAL);
            return -1;
        }
        total += w;
        p = step(loc, p);
        if (p == nullptr) return -1;
    }
    return total <= INT32_MAX ? static_cast<int32_t>(total) : INT32_MAX;
}

} /* extern "C" */
