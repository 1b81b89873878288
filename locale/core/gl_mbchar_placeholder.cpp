/*
** Placeholder for the locale library's display width, until character
** navigation and widths are built: gl_mbwidth gives 1 for a printable byte
** (0x20 to 0x7E and 0x80 upwards), 0 for the terminator and -1 for a control
** byte; no code set is consulted and no error cell is set.
*/
#include <cstdint>

#include "locale/core/gl_locale_fwd.h"

extern "C" int32_t gl_mbwidth(GlLocale *ctx, const char *s)
{
    (void)ctx;
    if (s == nullptr) return -1;
    auto c = static_cast<unsigned char>(*s);
    if (c == 0) return 0;
    return (c < 0x20 || c == 0x7F) ? -1 : 1;
}
