/*
** Shared pieces of the time engines: the table of name maxima, the tests
** for eras and alternative digits, and the name-field writer.
*/
#include "locale/format/gl_ftime_fields.h"

#include <vector>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_query.h"
#include "locale/format/gl_timeinfo.h"

extern "C" {

// Measures the locale's time names, tells which era, digit and calendar rules a context has, and
// writes names as padded fields. Measuring walks lists that it fetches and frees itself, and
// restores the context's error cell afterwards. A multibyte name is converted to wide characters
// first and then goes through the wide writer, so the truncation and padding rules live in one
// place. The tests read only the context and accept null.
void gl_time_name_maxima(GlLocale *loc, GlNameMaxima *max)
{
    *max = GlNameMaxima{};
    max->digits = 10;
    if (loc == nullptr) return;
    int32_t saved = (*_gl_ext_errno(loc));
    bool single = loc->single_byte != 0;
    for (int32_t l = 0; l < GL_TIME_LISTS; l++) {
        char **list = nullptr;
        int32_t count = 0;
        if (gl_mbstimeinfo(loc, l + 1, &list, &count) != 0) continue;
        for (int32_t i = 0; i < count; i++) {
            if (list[i] == nullptr) continue;
            // The terminator's size is taken off, so the figure covers text only; in a single-byte
            // context it also serves as the character count.
            int32_t bytes = gl_mbsbytes(loc, list[i]) - gl_mb_loc_min(loc);
            int32_t chars = single ? bytes : _gl_im_mbslen(loc, list[i]);
            if (chars > max->chars[l]) max->chars[l] = chars;
            if (bytes > max->bytes[l]) max->bytes[l] = bytes;
            gl_mem_free(list[i]);
        }
        gl_mem_free(list);
    }
    (*_gl_ext_errno(loc)) = saved;
}

int32_t gl_time_has_eras(const GlLocale *loc)
{
    return loc != nullptr && loc->time.era_count > 0 && loc->time.eras != nullptr ? 1 : 0;
}

int32_t gl_time_yday_max(const GlLocale *loc)
{
    return loc != nullptr && loc->time.calendar == 2 ? 384 : 365;
}

int32_t gl_time_has_alt_digits(const GlLocale *loc)
{
    return loc != nullptr && loc->time.alt_digit_count >= 2 && loc->time.walt_digits != nullptr ? 1 : 0;
}

int32_t gl_ftime_put_wname(GlLocale *loc, GlOutCursor *cur, const gl_wchar_t *name, int32_t width,
                           int32_t precision, int32_t justification, gl_wchar_t pad)
{
    int64_t len = 0, cols = 0;
    if (name != nullptr) {
        for (; name[len] != 0; len++) {
            // The width is tested before the character is taken, so one that would straddle the
            // limit is dropped: precision 3 over two-column characters keeps one, 2 columns.
            int32_t w = gl_field_wcwidth(loc, cur, name[len]);
            if (precision > 0 && cols + w > precision) break;
            cols += w;
        }
    }
    // Width is in columns but capacity is in characters: one two-column character at width 5 gets
    // 3 pads and needs 4 places.
    int64_t padding = width > cols ? width - cols : 0;
    if (cur->count + len + padding > cur->capacity) {
        _gl_set_error(loc, GL_E2BIG);
        return -1;
    }
    if (justification != -1)
        for (int64_t i = 0; i < padding; i++) *cur->pos++ = pad;
    for (int64_t i = 0; i < len; i++) *cur->pos++ = name[i];
    if (justification == -1)
        for (int64_t i = 0; i < padding; i++) *cur->pos++ = pad;
    cur->count += static_cast<int32_t>(len + padding);
    return 0;
}

int32_t gl_ftime_put_name(GlLocale *loc, GlOutCursor *cur, const char *name, int32_t width, int32_t precision,
                          int32_t justification, gl_wchar_t pad)
{
    if (name == nullptr || name[0] == 0)
        return gl_ftime_put_wname(loc, cur, nullptr, width, precision, justification, pad);
    int32_t len = _gl_im_mbslen(loc, name);
    if (len < 0) {
        _gl_set_error(loc, GL_EILSEQ);
        return -1;
    }
    gl_wchar_t local[64];
    std::vector<gl_wchar_t> heap;
    gl_wchar_t *w = local;
    if (len + 1 > 64) {
        heap.resize(static_cast<size_t>(len) + 1);
        w = heap.data();
    }
    GlMbstowcsFn convert = loc->mbstowcs != nullptr ? loc->mbstowcs : _gl_im_mbstowcs;
    int32_t n = convert(loc, w, name, len + 1);
    if (n < 0) {
        if ((*_gl_ext_errno(loc)) == 0) _gl_set_error(loc, GL_EILSEQ);
        return -1;
    }
    // The converter may yield fewer characters than were counted; the smaller figure keeps the
    // terminator inside the len + 1 places.
    w[n < len ? n : len] = 0;
    return gl_ftime_put_wname(loc, cur, w, width, precision, justification, pad);
}

} /* extern "C" */
