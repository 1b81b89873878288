/*
** Walking multibyte strings of any code set by whole characters: the
** terminator, the next and previous character, the character at an index
** and the one that holds a byte; string lengths without their trailing
** blanks and the cutting off of those blanks; and the columns characters and
** strings take on a character terminal, where some characters take two and
** private-use characters of a bridge-served code set may take theirs from
** the product's "pua.map".
**
** Errors go to the context's cell: GL_EILSEQ (1) an invalid sequence,
** GL_ENULLARG (2) a null argument, GL_ENEGATIVE (4) a negative count or
** index, GL_EORDER (5) an end before its start, GL_EINVAL (7) a character
** cut by a count, a character that does not print, or a position outside a
** string; GL_ERANGE (9) a length below -1; a positive ICU bridge status as
** it comes.
*/
#ifndef LOCALE_CORE_GL_NAV_H
#define LOCALE_CORE_GL_NAV_H

#include <cstdint>

#include "locale/core/gl_locale.h"

#define GL_ENULLARG 2
#define GL_ENEGATIVE 4
#define GL_EORDER 5

/* The variable that lets bridge-served private-use characters take their
** width from pua.map, and the map's place under the product directory. */
#define GL_PUA_VARIABLE "QRV_PUA_DISPLAY_MAPPING"
#define GL_PUA_PATH_FORMAT "%s%sroz%setc%s%s"
#define GL_PUA_FILE "pua.map"

extern "C" {

/* Writes the terminator (gl_mb_loc_min zero bytes) at dst; its width. */
int32_t gl_mbsterm(GlLocale *loc, char *dst);
/* The terminator's width when the bytes at pos are a terminator, else 0. */
int32_t gl_ismbsterm(GlLocale *loc, const char *pos);

/* The position after the character at pos; the terminator is a character
** like any other. Null with GL_EILSEQ for an invalid sequence; the counted
** form gives null with GL_EINVAL when the character does not end within n
** bytes (or n <= 0). */
char *gl_full_mbsnext(GlLocale *loc, const char *pos);
char *_qrv_gl_full_mbsnext(GlLocale *loc, const char *pos, int32_t n);
/* The start of the character that ends at pos, found from start; null with
** GL_EORDER when start is not before pos, GL_EINVAL when pos falls inside a
** character, GL_EILSEQ for an invalid sequence on the way. */
char *gl_full_mbsprev(GlLocale *loc, const char *start, const char *pos);
/* The position of character i (0-based; i equal to the character count is
** the terminator's position). Null with GL_ENEGATIVE for i below 0,
** GL_ENULLARG for a null string, GL_EINVAL when i is past the terminator. */
char *gl_full_getmbsi(GlLocale *loc, const char *s, int32_t i);
/* Replaces character i (not the terminator) by the character at ch, moving
** the rest of the string, terminator included, when the lengths differ; the
** string must have room for the growth. Character i's position, or null
** (GL_EILSEQ for an invalid new character, GL_ENOMEM, and as
** gl_full_getmbsi). */
char *gl_full_putmbsi(GlLocale *loc, char *s, int32_t i, const char *ch);
/* For the character that holds the byte at pos: its length in *len and the
** offset of pos from its first byte as result (0 on a first byte; a
** single-byte context stores 1 and returns 0). -1 with *len 0: pos before
** start (GL_EINVAL), an invalid character (GL_EILSEQ), a null argument. */
int32_t gl_full_charoffset(GlLocale *loc, const char *start, const char *pos, int32_t *len);

/* Lengths without trailing blanks, in characters or bytes: up to and
** including the last character that is not a trailing blank (multibyte: of
** class blank and not cntrl; wide: space and not cntrl). -1 on an invalid
** or cut character, a null string (GL_ENULLARG) or a length below -1
** (GL_ERANGE). The counted forms take -1 for a terminated string and do not
** stop at a terminator within their count. */
int32_t gl_mbsntslen(GlLocale *loc, const char *s);
int32_t _qrv_gl_mbsntslen(GlLocale *loc, const char *s, int32_t len);
int32_t gl_mbsntsbytes(GlLocale *loc, const char *s);
int32_t _qrv_gl_mbsntsbytes(GlLocale *loc, const char *s, int32_t len);
int32_t _qrv_gl_wcsntslen(GlLocale *loc, const gl_wchar_t *ws, int32_t len);
int32_t gl_wcsntslen(GlLocale *loc, const gl_wchar_t *ws);

/* Writes the terminator over the first trailing blank and returns its
** position; null when there is none or on an error (GL_ENULLARG,
** GL_EILSEQ), the string unchanged. */
char *gl_mbsntstrunc(GlLocale *loc, char *s);
/* Writes 0 over the first character of the trailing run of class space. */
void gl_wcsntstrunc(GlLocale *loc, gl_wchar_t *ws);

/* Columns of one character: 0 for the terminator, 2 for a printable one of
** the locale's class "full_width", 1 for another printable one, -1 with
** GL_EINVAL for one that does not print. gl_mbwidth also gives 1 to a
** non-printable one-byte character and, for a bridge-served context with
** QRV_PUA_DISPLAY_MAPPING set, the width pua.map gives. gl_mbwidth with a
** null context measures ASCII by the process-wide class table. */
int32_t gl_wcwidth(GlLocale *loc, gl_wchar_t wc);
int32_t gl_mbwidth(GlLocale *loc, const char *s);
/* The width pua.map gives the character at s, or -1 (no variable, no file,
** no entry, no memory). */
int32_t gl_mbwidth_PUA(GlLocale *loc, const char *s);

/* Columns of at most n characters, stopping at the terminator: -1 with
** GL_ENEGATIVE for n below 0, GL_EINVAL at a character that does not
** print, GL_EILSEQ for an invalid one the walk cannot step over. */
int32_t gl_wcswidth(GlLocale *loc, const gl_wchar_t *ws, int32_t n);
int32_t gl_mbswidth(GlLocale *loc, const char *s, int32_t n);
/* Columns of the characters from start up to end (not included), stopping
** at the terminator; GL_EORDER when end is before start. gl_mbspwidth
** clears the cell first and keeps an error a class test left there instead
** of GL_EINVAL. */
int32_t gl_wcspwidth(GlLocale *loc, const gl_wchar_t *start, const gl_wchar_t *end);
int32_t gl_mbspwidth(GlLocale *loc, const char *start, const char *end);

} /* extern "C" */

#endif
