/*
** The multibyte-to-wide widening of the formatting engines' front ends:
** texts of one-byte characters are copied in one pass, the others go
** through the context's conversion method; short texts stay in the
** caller's local buffer.
*/
#include "locale/format/gl_fmt_wide.h"

#include <climits>
#include <cstring>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_icu_call.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_nav.h"

namespace
{

/* Bytes before the terminator when s is all ASCII characters of their own;
** -1 otherwise. */
int64_t ascii_length(const uint8_t *map, const char *s)
{
    const auto *b = reinterpret_cast<const uint8_t *>(s);
    int64_t n = 0;
    for (; b[n] != 0; n++)
        if (b[n] >= 0x80 || map[b[n]] != MBT_END) return -1;
    return n;
}

/* A short string whose characters are all bytes of their own widened in
** one pass into local, terminated: its length, or -1 when it does not fit
** local or holds another character (nothing known then). */
int64_t widen_short(bool single, const uint8_t *map, const char *s, gl_wchar_t *local,
                    int64_t local_size)
{
    if (!single && map == nullptr) return -1;
    const auto *b = reinterpret_cast<const uint8_t *>(s);
    /* The local buffer serves a length + 1 below its size. */
    for (int64_t i = 0; i < local_size - 1; i++) {
        uint8_t c = b[i];
        if (c == 0) {
            local[i] = 0;
            return i;
        }
        if (!single && (c >= 0x80 || map[c] != MBT_END)) return -1;
        local[i] = c;
    }
    return -1;
}

} // namespace

GlWideBuf::~GlWideBuf()
{
    if (heap) _gl_ext_free(p);
}

bool GlWideBuf::take(gl_wchar_t *local, int64_t local_size, int64_t count)
{
    if (count < local_size) {
        p = local;
        return true;
    }
    if (count > static_cast<int64_t>(SIZE_MAX / sizeof(gl_wchar_t))) return false;
    p = static_cast<gl_wchar_t *>(_gl_ext_malloc(static_cast<size_t>(count) * sizeof(gl_wchar_t)));
    heap = p != nullptr;
    return heap;
}

const uint8_t *gl_fmt_ascii_map(const GlLocale *loc)
{
    if (glicu::serves_ctype(loc) || loc->ctype == nullptr || loc->ctype->min_key_len != 1)
        return nullptr;
    return loc->ctype->root.state_map;
}

bool gl_fmt_single_byte(const GlLocale *loc)
{
    return loc->single_byte != 0 && !glicu::serves_ctype(loc);
}

int64_t gl_fmt_widen(GlLocale *loc, const char *s, gl_wchar_t *local, int64_t local_size,
                     GlWideBuf *buf)
{
    bool single = gl_fmt_single_byte(loc);
    const uint8_t *map = single ? nullptr : gl_fmt_ascii_map(loc);
    int64_t count = widen_short(single, map, s, local, local_size);
    if (count >= 0) {
        buf->p = local;
        return count;
    }
    bool bytes = single;
    if (single) {
        count = static_cast<int64_t>(strlen(s));
    } else if (map != nullptr && (count = ascii_length(map, s)) >= 0) {
        bytes = true;
    } else {
        count = _gl_im_mbslen(loc, s);
        if (count < 0) return -1;
    }
    if (count >= INT32_MAX || !buf->take(local, local_size, count + 1)) {
        _gl_set_error(loc, GL_ENOMEM);
        return -1;
    }
    if (bytes) {
        const auto *b = reinterpret_cast<const uint8_t *>(s);
        for (int64_t i = 0; i < count; i++)
            buf->p[i] = b[i];
    } else {
        GlMbstowcsFn convert = loc->mbstowcs != nullptr ? loc->mbstowcs : _gl_im_mbstowcs;
        int n = convert(loc, buf->p, s, static_cast<int32_t>(count + 1));
        if (n < 0) return -1;
        if (n < count) count = n;
    }
    buf->p[count] = 0;
    return count;
}

char *gl_fmt_mb_advance(GlLocale *loc, const char *text, int64_t k)
{
    if (gl_fmt_single_byte(loc)) return const_cast<char *>(text + k);
    const char *p = text;
    for (int64_t i = 0; i < k && p != nullptr; i++)
        p = gl_full_mbsnext(loc, p);
    return const_cast<char *>(p != nullptr ? p : text);
}
