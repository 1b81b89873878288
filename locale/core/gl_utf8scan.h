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

/* 1 when t (null: 0) has keys of more than one byte and its root ends
** every byte below 0x80: in such a table a byte below 0x80 that begins a
** character is a character of its own, so runs of them need no walk. */
int32_t gl_table_has_ascii(const MbTable *t);

/* The walk of the characters of the table at root from p towards upto
** (no byte before upto is 0): where it stops, at most upto. It stops at
** upto, or at the first character that is not a key, holds a 0 byte or
** ends past upto; in the last case *past is that character's length, else
** 0. Runs of bytes below 0x80 are taken in blocks (the table must pass
** gl_table_has_ascii). Reads no byte at or past p + upto but those of a
** character begun before it, and none past a 0 byte. */
size_t gl_table_prefix(const MbNode *root, const uint8_t *p, size_t upto, size_t *past);

/* The first index below n at which a and b differ, or n. Reads no byte at
** or past a + n or b + n. */
size_t gl_mismatch(const char *a, const char *b, size_t n);

} /* extern "C" */

#endif
