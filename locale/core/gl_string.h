/*
** The classic string functions of the locale library (compare, copy,
** append, character search, spans and substring search) over wide strings
** and over multibyte strings of a context's code set, in three forms:
** gl_ (terminated strings), gl_full_ (terminated multibyte strings walked by
** whole characters) and _qrv_gl_ (counted strings; a length of -1 means a
** terminated string; both lengths -1 or both counts, else GL_ELENMODE).
** Comparisons are by code or by byte, never by locale (see gl_collate.h).
**
** A multibyte string ends at the code set's terminator, gl_mb_loc_min zero
** bytes at a character boundary; a terminated walk never reads past it, so
** a search in a two-byte code set never matches the trail byte of a
** character. Single-byte contexts (not served by the ICU bridge) step one
** byte at a time without looking at the tables.
**
** Errors go to the error cell of the context (multibyte functions) or of
** the error object given first (wide functions; null: no report):
** 0 a search that found nothing (stored even over an earlier error, so that
** a null result tells "not found" from a failure), GL_EILSEQ (1) an invalid
** sequence, GL_ENULLARG (2) a null string, GL_ENOMEM (3), GL_ENEGATIVE (4) a
** negative character count, GL_EINVAL (7) a counted string that ends inside
** a character, GL_ERANGE (9) a length below -1, GL_ELENMODE (56). On an
** error counts and lengths are -1, pointers null, comparisons 0.
*/
#ifndef LOCALE_CORE_GL_STRING_H
#define LOCALE_CORE_GL_STRING_H

#include <cstdint>

#include "locale/core/gl_locale.h"
#include "locale/core/gl_nav.h"

#ifndef GL_ELENMODE
#define GL_ELENMODE 56 /* one length -1 (terminated), the other a count */
#endif

extern "C" {

/* ---- comparisons ---- */

/* -1, 0 or 1 by the first differing character, compared as unsigned 32-bit
** values; a string that ends first is smaller. A null string gives 0. */
int32_t gl_wcscmp(const gl_wchar_t *ws1, const gl_wchar_t *ws2);
/* Compares count1 characters of ws1 with count2 of ws2 (counts of 0 and
** more; a negative count is taken as 0): -1 or 1 at the first differing
** character within the shorter count, compared as unsigned 32-bit values;
** otherwise count1 - count2. */
int32_t _qrv_gl_wcfscmp(const gl_wchar_t *ws1, int32_t count1, const gl_wchar_t *ws2,
                        int32_t count2);
/* At the first of the first n positions where the characters differ or
** either is 0: their difference when it fits in 32 signed bits, else -1 or
** 1; always of the sign of the unsigned comparison. 0 when the n characters
** are equal, for n of 0 or less and for a null string. */
int32_t gl_wcsncmp(const gl_wchar_t *ws1, const gl_wchar_t *ws2, int32_t n);

/* Character by character: of two characters of different byte lengths the
** longer is greater (an ended string counts as length 0, so it sorts
** first); of equal lengths the first differing byte (unsigned) decides,
** -1 or 1. An invalid character where the other string has a valid one
** sorts first; invalid characters at the same place in both give 0 with
** GL_EILSEQ. Null: GL_ENULLARG, 0. */
int32_t gl_full_mbscmp(GlLocale *loc, const char *s1, const char *s2);
/* Compares the bytes of the first n characters of each string (fewer when
** it ends): first differing byte, then the longer range is greater.
** 0 for n of 0 or less; 0 with GL_EILSEQ or GL_ENULLARG. */
int32_t gl_full_mbsncmp(GlLocale *loc, const char *s1, const char *s2, int32_t n);
/* Byte lengths (-1: measured up to the terminator, which is not counted):
** -1 or 1 by the first differing byte within the shorter length, else
** len1 - len2. 0 with GL_ELENMODE, GL_ERANGE, GL_ENULLARG, or GL_EILSEQ for
** a terminated string that is not valid in the code set. */
int32_t _qrv_gl_mbscmp(GlLocale *loc, const char *s1, int32_t len1, const char *s2, int32_t len2);
/* Equality test of two counted strings: 0 when the lengths and bytes are
** equal (two empty strings included), else 1. loc is not read. */
int32_t _qrv_gl_fast_mbscmp(GlLocale *loc, const char *s1, int32_t len1, const char *s2,
                            int32_t len2);

/* ---- wide family: errobj is a context or any library object, or null ----
** Lengths are in characters, -1 for a terminated string. */

/* Appends src after dst's characters (terminated: with a 0 after). The new
** length, or -1. */
int32_t _qrv_gl_wcscat(void *errobj, gl_wchar_t *dst, int32_t dstlen, const gl_wchar_t *src,
                       int32_t srclen);
/* Copies src (terminated: with its 0). Characters copied without the 0, or
** -1. */
int32_t _qrv_gl_wcscpy(void *errobj, gl_wchar_t *dst, const gl_wchar_t *src, int32_t srclen);
/* Terminated: copies up to n characters, stopping at the 0, and fills with
** 0 up to n characters (exactly n written). Counted: copies min(n, srclen)
** characters, no 0. The characters taken from src; -1 with GL_ENEGATIVE
** for n below 0. */
int32_t _qrv_gl_wcsncpy(void *errobj, gl_wchar_t *dst, const gl_wchar_t *src, int32_t srclen,
                        int32_t n);
/* Appends at most n characters of src (terminated: with a 0 after; n of 0
** or less or an empty src writes nothing). The new length, or -1. */
int32_t _qrv_gl_wcsncat(void *errobj, gl_wchar_t *dst, int32_t dstlen, const gl_wchar_t *src,
                        int32_t srclen, int32_t n);
/* First / last position of wc; a terminated string's 0 is found for wc 0.
** Not found: null with error 0. */
gl_wchar_t *_qrv_gl_wcschr(void *errobj, const gl_wchar_t *ws, int32_t len, gl_wchar_t wc);
gl_wchar_t *_qrv_gl_wcsrchr(void *errobj, const gl_wchar_t *ws, int32_t len, gl_wchar_t wc);
/* Leading characters that are / are not in the set; -1 on an error. */
int32_t _qrv_gl_wcsspn(void *errobj, const gl_wchar_t *ws, int32_t len, const gl_wchar_t *set,
                       int32_t setlen);
int32_t _qrv_gl_wcscspn(void *errobj, const gl_wchar_t *ws, int32_t len, const gl_wchar_t *set,
                        int32_t setlen);
/* First position holding a character of the set; null with error 0. */
gl_wchar_t *_qrv_gl_wcspbrk(void *errobj, const gl_wchar_t *ws, int32_t len,
                            const gl_wchar_t *set, int32_t setlen);
/* First position where sub occurs (compared as gl_wcsncmp over sub's
** length); a counted string is tried only where sub lies wholly inside it.
** An empty sub gives ws. Not found: null with error 0. */
gl_wchar_t *_qrv_gl_wcswcs(void *errobj, const gl_wchar_t *ws, int32_t len,
                           const gl_wchar_t *sub, int32_t sublen);

/* Terminated wrappers: dst, or null when the counted member fails (no
** error object). */
gl_wchar_t *gl_wcscat(gl_wchar_t *dst, const gl_wchar_t *src);
gl_wchar_t *gl_wcscpy(gl_wchar_t *dst, const gl_wchar_t *src);
gl_wchar_t *gl_wcsncpy(gl_wchar_t *dst, const gl_wchar_t *src, int32_t n);
gl_wchar_t *gl_wcsncat(gl_wchar_t *dst, const gl_wchar_t *src, int32_t n);
/* Terminated wrappers that pass their error object on. */
gl_wchar_t *gl_wcschr(void *errobj, const gl_wchar_t *ws, gl_wchar_t wc);
gl_wchar_t *gl_wcsrchr(void *errobj, const gl_wchar_t *ws, gl_wchar_t wc);
int32_t gl_wcsspn(void *errobj, const gl_wchar_t *ws, const gl_wchar_t *set);
int32_t gl_wcscspn(void *errobj, const gl_wchar_t *ws, const gl_wchar_t *set);
gl_wchar_t *gl_wcswcs(void *errobj, const gl_wchar_t *ws, const gl_wchar_t *sub);
gl_wchar_t *gl_wcspbrk(void *errobj, const gl_wchar_t *ws, const gl_wchar_t *set);

/* ---- multibyte family: lengths in bytes, counts in characters ----
** A terminated copy or append measures its source (and the destination's
** terminator) first and writes nothing when that fails. A counted copy or
** append copies first, then checks that the joined bytes are whole
** characters: on failure -1 with the copy left in place. */

/* Copies src with its terminator over dst's terminator: dst, or null. */
char *gl_full_mbscat(GlLocale *loc, char *dst, const char *src);
/* Terminated: as gl_full_mbscat, result dst's bytes plus src's bytes with
** the terminator. Counted: src's bytes after dst's, no terminator, then the
** check; the joined byte count. -1 on an error. */
int32_t _qrv_gl_mbscat(GlLocale *loc, char *dst, int32_t dstlen, const char *src, int32_t srclen);
/* Copies src with its terminator: dst, or null. */
char *gl_full_mbscpy(GlLocale *loc, char *dst, const char *src);
/* Terminated: the bytes copied with the terminator. Counted: srclen bytes,
** then the check; srclen. -1 on an error. */
int32_t _qrv_gl_mbscpy(GlLocale *loc, char *dst, const char *src, int32_t srclen);
/* Copies the first n characters (fewer when src ends) and a terminator:
** n characters' bytes plus gl_mb_loc_min are written. dst, or null
** (GL_ENEGATIVE for n below 0). */
char *gl_mbsncpy(GlLocale *loc, char *dst, const char *src, int32_t n);
/* Terminated: as gl_mbsncpy, the bytes copied without the terminator.
** Counted: the bytes of the first n characters within srclen, no
** terminator; their byte count. -1 on an error. */
int32_t _qrv_gl_mbsncpy(GlLocale *loc, char *dst, const char *src, int32_t srclen, int32_t n);
/* Appends the first n characters of src and a terminator: dst or null. */
char *gl_mbsncat(GlLocale *loc, char *dst, const char *src, int32_t n);
/* Terminated: as gl_mbsncat, the new length without the terminator.
** Counted: the first n characters of src within srclen after dst's bytes,
** then the check; the joined byte count. -1 on an error. */
int32_t _qrv_gl_mbsncat(GlLocale *loc, char *dst, int32_t dstlen, const char *src, int32_t srclen,
                        int32_t n);

/* First / last character of the string equal to the character at ch (its
** length from the character-type table); the terminator is never found.
** Not found: null with error 0. */
char *gl_full_mbschr(GlLocale *loc, const char *s, const char *ch);
char *gl_full_mbsrchr(GlLocale *loc, const char *s, const char *ch);
/* The same over a counted string (-1: up to the terminator) for the
** character of chlen bytes at ch (it must be one whole character). */
char *_qrv_gl_mbschr(GlLocale *loc, const char *s, int32_t len, const char *ch, int32_t chlen);
char *_qrv_gl_mbsrchr(GlLocale *loc, const char *s, int32_t len, const char *ch, int32_t chlen);

/* Leading characters (not bytes) that are / are not characters of the
** set; -1 on an error. */
int32_t gl_full_mbsspn(GlLocale *loc, const char *s, const char *set);
int32_t gl_full_mbscspn(GlLocale *loc, const char *s, const char *set);
int32_t _qrv_gl_mbsspn(GlLocale *loc, const char *s, int32_t len, const char *set, int32_t setlen);
int32_t _qrv_gl_mbscspn(GlLocale *loc, const char *s, int32_t len, const char *set,
                        int32_t setlen);
/* First character that is a character of the set; null with error 0. */
char *gl_full_mbspbrk(GlLocale *loc, const char *s, const char *set);
char *_qrv_gl_mbspbrk(GlLocale *loc, const char *s, int32_t len, const char *set, int32_t setlen);

/* First character position where sub's bytes occur; an empty sub gives s
** when s is not empty. A counted string is tried only where sub lies
** wholly inside it. Not found: null with error 0. */
char *gl_full_mbsmbs(GlLocale *loc, const char *s, const char *sub);
char *_qrv_gl_mbsmbs(GlLocale *loc, const char *s, int32_t len, const char *sub, int32_t sublen);

} /* extern "C" */

#endif
