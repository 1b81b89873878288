/*
** Multibyte and wide characters of a locale context: one character or a
** string turned into wide characters and back, and the lengths of
** characters and strings, served by the ICU bridge when it holds the
** context's LC_CTYPE, by short paths in single-byte contexts, and otherwise
** by walking the context's character-type table.
**
** Errors go to the context's cell: GL_EILSEQ (1) an invalid sequence or a
** wide value that is no character, GL_EINVAL (7) an incomplete character
** or a byte count of 0 or less; a positive bridge status as it comes.
** "n" is the number of bytes available; in the _qrv_ forms -1 means a
** terminated string.
*/
#ifndef LOCALE_CORE_GL_MBWC_H
#define LOCALE_CORE_GL_MBWC_H

#include <cstdint>

#include "locale/core/gl_locale.h"

/* What a caller walking a long string keeps to measure its characters. */
struct GlMbl {
    GlLocale *loc;
    const MbNode *root; /* of the character-type table; null without one */
    int32_t icu;        /* 1 when the bridge serves LC_CTYPE */
};


extern "C" {

/* One character. Result: its bytes; 0 for the terminator (wide 0 stored)
** or a null string; -1. n <= 0 is GL_EINVAL. */
int32_t gl_full_mbtowc(GlLocale *loc, gl_wchar_t *wc, const char *s, int32_t n);
int32_t _qrv_gl_full_mbtowc(GlLocale *loc, gl_wchar_t *wc, const char *s, int32_t n);
/* As _qrv_gl_full_mbtowc, and the character's class bits within mask
** (0 for the terminator). */
int32_t _qrv_gl_full_mbdescribe(GlLocale *loc, gl_wchar_t *wc, const char *s, int32_t *cls,
                                int32_t mask, int32_t n);
/* Writes the character of a wide value (1 to 4 bytes, fewer written when a
** byte fails): its byte count, or -1 with GL_EILSEQ. */
int32_t gl_full_wctomb(GlLocale *loc, char *out, gl_wchar_t wc);
/* The bytes the wide value's character takes; -1 when it is none. */
int32_t gl_wclen(GlLocale *loc, gl_wchar_t wc);

/* Multibyte to wide (the context's string conversion methods): at most
** capacity values stored; the result counts them without a stored
** terminator; -1 on an invalid or cut character. */
int _gl_im_mbstowcs(GlLocale *loc, gl_wchar_t *out, const char *s, int32_t capacity);
int _qrv_gl_im_mbfstowcfs(GlLocale *loc, gl_wchar_t *out, const char *s, int32_t n,
                          int32_t capacity);
/* The single-byte forms: one value per byte. */
int _gl_is_mbstowcs(GlLocale *loc, gl_wchar_t *out, const char *s, int32_t capacity);
int _qrv_gl_is_mbfstowcfs(GlLocale *loc, gl_wchar_t *out, const char *s, int32_t n,
                          int32_t capacity);

/* Wide to multibyte into size bytes: the bytes written, a terminator (of
** the code set's smallest width) after a terminated wide string not counted;
** stops without an error where the next character does not fit; -1 with
** GL_EILSEQ for a value without a character. A count of 0 writes nothing. */
int32_t gl_full_wcstombs(GlLocale *loc, char *out, const gl_wchar_t *ws, int32_t size);
int32_t _qrv_gl_full_wcstombs(GlLocale *loc, char *out, const gl_wchar_t *ws, int32_t count,
                              int32_t size);
int32_t _gl_is_wcstombs(GlLocale *loc, char *out, const gl_wchar_t *ws, int32_t size);
int32_t _qrv_gl_is_wcstombs(GlLocale *loc, char *out, const gl_wchar_t *ws, int32_t count,
                            int32_t size);

/* Bytes of the character: 0 for the terminator (gl_full_mblen) or a null
** string; the counted form gives the terminator's width too. -1. */
int32_t gl_full_mblen(GlLocale *loc, const char *s, int32_t n);
int32_t _qrv_gl_full_mblen(GlLocale *loc, const char *s, int32_t n);

/* Fills the fast-length record; returns its bridge flag. */
int32_t _qrv_gl_getmbl(GlLocale *loc, GlMbl *rec);
/* Bytes of the character at s (at most 4 read), 0 for the terminator, -1
** with GL_EILSEQ in the record's context. */
int32_t _qrv_gl_fast_mblen(const GlMbl *rec, const char *s);

/* Characters before the terminator; -1 on an invalid character. */
int32_t _gl_im_mbslen(GlLocale *loc, const char *s);
/* Characters in the first n bytes (a terminator counts as one); -1 with
** GL_EILSEQ when a character does not end within them. */
int32_t _qrv_gl_im_mbfslen(GlLocale *loc, const char *s, int32_t n);
/* Bytes of the string with its terminator; 0 for a null or invalid one. */
int32_t gl_mbsbytes(GlLocale *loc, const char *s);

/* Values before the 0, and 4 x (that + 1). */
int32_t gl_wcslen(const gl_wchar_t *ws);
int32_t gl_wcsbytes(const gl_wchar_t *ws);

} /* extern "C" */

#endif
