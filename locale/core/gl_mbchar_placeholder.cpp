/*
** Placeholder for the locale library's character measures, until its
** locale contexts exist: every context is taken as a single-byte code set.
** gl_full_mblen gives 1 for a non-NUL byte, gl_full_mbtowc the byte's value,
** gl_mbwidth 1 for a printable byte (0x20 to 0x7E and 0x80 upwards); no
** code set is consulted and no error cell is set.
*/
#include <cstdint>

#include "locale/core/gl_locale_fwd.h"

extern "C" int32_t gl_full_mblen(GlLocale *ctx, const char *s, int32_t n)
{
    (void)ctx;
    if (s == nullptr || n < 1) return -1;
    return *s == '\0' ? 0 : 1;
}

extern "C" int32_t gl_full_mbtowc(GlLocale *ctx, uint32_t *wc, const char *s, int32_t n)
{
    int32_t len = gl_full_mblen(ctx, s, n);
    if (len >= 0 && wc != nullptr) *wc = static_cast<unsigned char>(*s);
    return len;
}

extern "C" int32_t gl_mbwidth(GlLocale *ctx, const char *s)
{
    (void)ctx;
    if (s == nullptr) return -1;
    auto c = static_cast<unsigned char>(*s);
    if (c == 0) return 0;
    return (c < 0x20 || c == 0x7F) ? -1 : 1;
}
