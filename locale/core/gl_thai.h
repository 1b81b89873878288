/*
** Thai collation of the single-byte Thai code set TIS-620 by fixed rules
** rather than weight tables: a leading vowel sorts after the consonant
** that follows it, and tone marks and other diacritics count only where
** the strings are otherwise equal. The compare and the sort key of a
** context whose collation section says "thai_smo".
*/
#ifndef LOCALE_CORE_GL_THAI_H
#define LOCALE_CORE_GL_THAI_H

#include <cstdint>

#include "locale/core/gl_locale.h"

extern "C" {

/* Compares two byte strings, each ending at its length (counted form) or
** at its first 0 byte: below 0, 0 or above 0 as a sorts before, equal to or
** after b (byte differences or 1 and -1). Trailing blanks do not count.
** Both lengths -1 (terminated strings) or both 0 and more; one of each is
** error 56, a length below -1 error 9, a null string error 2 (result 0). */
int _qrv_gl_thaismoncoll(GlLocale *loc, const char *a, int32_t alen, const char *b, int32_t blen);
int _gl_thaismocoll(GlLocale *loc, const char *a, const char *b);

/* Writes the sort key of the terminated src to out: the main part (the
** bytes without their marks, each leading vowel behind the byte after it),
** the mark part (per mark its position and its image) and a 0. Returns the
** key's full length without the 0; only the first size bytes are stored
** (the 0 only when the whole key fits) and, up to 256 bytes, the rest of
** the output is filled with 0 bytes. A null out stores nothing; a null src
** is error 2 and -1. */
int _gl_thaismoxfrm(GlLocale *loc, char *out, const char *src, int32_t size);

} /* extern "C" */

#endif
