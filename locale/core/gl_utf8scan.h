/*
** Direct scanning of UTF-8 text for contexts whose character table holds
** every well-formed UTF-8 character. Such a context's characters are found
** by their bytes alone: byte order is character order, and a character or
** substring found by its bytes in well-formed text starts a character. The
** string families use these scans for the common case and hand anything
** they do not accept (an ill-formed or cut sequence) to the general walk of
** the table at the last whole character, so that errors and results stay
** those of the walk.
*/
#ifndef LOCALE_CORE_GL_UTF8SCAN_H
#define LOCALE_CORE_GL_UTF8SCAN_H

#include <cstddef>
#include <cstdint>

#include "locale/core/gl_mbtable.h"

extern "C" {

/* 1 when t (null: 0) has every well-formed UTF-8 character of one to four
** bytes as a key of its own length; 0 otherwise. What else the table holds
** does not matter: the scans accept only well-formed characters. */
int32_t gl_table_has_utf8(const MbTable *t);

/* Bytes of the longest run of whole well-formed UTF-8 characters at p
** within its first n bytes (a 0 byte counts as a character of one byte).
** The scan stops at the start of the first character that is ill-formed
** or does not end within n bytes. Reads no byte at or past p + n. */
size_t gl_utf8_prefix(const uint8_t *p, size_t n);

/* The first index below n at which a and b differ, or n. Reads no byte at
** or past a + n or b + n. */
size_t gl_mismatch(const char *a, const char *b, size_t n);

} /* extern "C" */

#endif
