/*
** Placeholder until the locale library's character navigation routines
** land: _qrv_gl_mbsntsbytes answers as the byte length of the string
** without trailing ASCII blanks (0x20), without walking characters of the
** context's code set and without reporting into the context's error cell.
** The OS layer's trimmed_length_locale is its only caller so far.
*/
#include <cstdint>
#include <cstring>

#include "locale/core/gl_locale_fwd.h"

/* (context, string, byte length or -1 for a terminated string): the byte
   length up to the last character that is not a trailing blank; -1 for a
   null string or a length below -1. */
extern "C" int32_t _qrv_gl_mbsntsbytes(GlLocale *loc, const char *mbs, int32_t len)
{
    (void)loc;
    if (mbs == nullptr || len < -1)
        return -1;
    if (len == -1)
        len = (int32_t)std::strlen(mbs);
    while (len > 0 && mbs[len - 1] == ' ')
        len--;
    return len;
}
