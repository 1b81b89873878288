/*
** Code-point comparison of counted wide strings: the order that the
** collation functions fall back on in a context whose collation is the
** code set's own order.
*/
#ifndef LOCALE_CORE_GL_WCSCMP_H
#define LOCALE_CORE_GL_WCSCMP_H

#include <cstdint>

#include "locale/core/gl_locale.h"

extern "C" {

/* Compares count1 characters of ws1 with count2 of ws2 (counts of 0 and
** more; a negative count is taken as 0): -1 or 1 at the first differing
** character within the shorter count, compared as unsigned 32-bit values;
** otherwise count1 - count2. */
int32_t _qrv_gl_wcfscmp(const gl_wchar_t *ws1, int32_t count1, const gl_wchar_t *ws2,
                        int32_t count2);

} /* extern "C" */

#endif
