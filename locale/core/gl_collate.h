/*
** Collation under a locale context: the comparison of two strings by the
** weights of the context's collation data (levels, expansions, collating
** elements, backward levels, ignored characters) and the sort key whose
** byte order is the same order. A general method walks wide characters and
** serves multibyte code sets and every sort key; four fast methods walk
** the bytes of a single-byte code set. The collation category's loader
** picks the methods a context carries in its three collation slots.
**
** Errors go to the context's cell: GL_EILSEQ (1) an invalid string or a
** character missing from the collation table, GL_ENULLARG (2) a null
** string, GL_ENOMEM (3) no memory, GL_ERANGE (9) a length below -1,
** GL_ELENMODE (56) one length -1 and the other not; a positive ICU bridge
** status as it comes. A compare gives 0 on an error: the caller tells it
** from equality by the cell (the methods do not clear the cell).
*/
#ifndef LOCALE_CORE_GL_COLLATE_H
#define LOCALE_CORE_GL_COLLATE_H

#include <cstdint>

#include "locale/core/gl_locale.h"

#ifndef GL_ENULLARG
#define GL_ENULLARG 2
#endif
#ifndef GL_ELENMODE
#define GL_ELENMODE 56 /* one length -1 (terminated), the other a count */
#endif

/* Weight values: 0 ends a level's stream, 1 ignores the character at that
** level; the low 14 bits are the weight, or with the expansion bit (and
** not the code bit) the number of the expansion the character is weighed
** as; with the code bit equal weights are told apart by the characters'
** codes. */
#define GL_COLL_IGNORE 1
#define GL_COLL_EXPANSION 0x4000
#define GL_COLL_WITH_CODE 0x8000
#define GL_COLL_VALUE 0x3FFF

/* The most characters of one expansion the fast methods read. */
#define GL_COLL_FAST_EXPANSION 7

extern "C" {

/* Compare methods. The terminated forms (two strings ending at their
** terminator) are the counted ones with both lengths -1. Counted lengths
** are in bytes. Result below 0, 0 or above 0 as a sorts before, equal to
** or after b.
**
** General method, any code set: converts both strings to wide characters
** (error 1 for an invalid string) and compares them with
** _qrv_gl_full_wcscoll, or by code point when the context's code-order
** flag is set. */
int _gl_im_mbscoll(GlLocale *loc, const char *a, const char *b);
int _qrv_gl_im_mbfscoll(GlLocale *loc, const char *a, int32_t alen, const char *b, int32_t blen);

/* Fast methods of a single-byte context: bytes only (back, reading a level
** backward unless its flag is exactly 1), with expansions (exp), with
** collating elements (elem), or both (exp_elem). Where one meets an
** expansion it cannot read whole (more than GL_COLL_FAST_EXPANSION
** characters, or an expansion within an expansion) the general method
** compares the strings instead. */
int _gl_is_mbscoll_back(GlLocale *loc, const char *a, const char *b);
int _qrv_gl_is_mbfscoll_back(GlLocale *loc, const char *a, int32_t alen, const char *b,
                             int32_t blen);
int _gl_is_mbscoll_exp(GlLocale *loc, const char *a, const char *b);
int _qrv_gl_is_mbfscoll_exp(GlLocale *loc, const char *a, int32_t alen, const char *b,
                            int32_t blen);
int _gl_is_mbscoll_elem(GlLocale *loc, const char *a, const char *b);
int _qrv_gl_is_mbfscoll_elem(GlLocale *loc, const char *a, int32_t alen, const char *b,
                             int32_t blen);
int _gl_is_mbscoll_exp_elem(GlLocale *loc, const char *a, const char *b);
int _qrv_gl_is_mbfscoll_exp_elem(GlLocale *loc, const char *a, int32_t alen, const char *b,
                                 int32_t blen);

/* 1 when every expansion that the byte expansion tables of the context's
** levels name has at most GL_COLL_FAST_EXPANSION characters, so that a
** fast method may serve the context; 0 otherwise. */
int32_t _gl_coll_fast_fits(const GlLocale *loc);

/* Compares two wide strings (lengths in characters, -1 for terminated
** ones) by the context's collation: the ICU bridge when it serves the
** collation, the Thai rules for a Thai collation, else the weights (the
** code-order flag is not looked at). -1, 0 or 1 by the weights; the Thai
** and bridge paths return their own signed values. */
int32_t _qrv_gl_full_wcscoll(GlLocale *loc, const gl_wchar_t *ws1, int32_t len1,
                             const gl_wchar_t *ws2, int32_t len2);
int32_t gl_full_wcscoll(GlLocale *loc, const gl_wchar_t *ws1, const gl_wchar_t *ws2);

/* The sort key of a terminated wide string into out (size bytes): the
** key's full length without its final 0, or -1 (error 2, 3, 1 or the
** bridge's). Only the first size bytes of the key are stored, and its 0
** only when the whole key fits: a result not below size means that the
** key did not fit. */
int32_t gl_wcsxfrm(GlLocale *loc, char *out, const gl_wchar_t *ws, int32_t size);

/* The sort key of a terminated multibyte string: the string converted to
** wide characters, then gl_wcsxfrm; -1 on an invalid string (error 1). */
int gl_full_mbsxfrm(GlLocale *loc, char *out, const char *src, int32_t size);

} /* extern "C" */

#endif
