/*
** Whole multibyte and wide characters on streams: reading one character
** (from a stream or from a byte callback the caller supplies), writing one
** character or a string of them, and reading a line of characters into a
** buffer. A character is never split: reading stops at a character
** boundary and writing emits a character's bytes together. Every stream
** byte goes through the hook table's stdio slots (fgetc, fwrite, feof,
** ferror), never the C library directly, so a host's hooks see them.
**
** A line ends with the code set's newline: the byte 0A after as many zero
** bytes as make the terminator's width up (0A, 00 0A, 00 00 0A or
** 00 00 00 0A); in wide text the newline is 10.
**
** Errors go to the context's cell: GL_EILSEQ (1) an invalid sequence (also
** a sequence that would need more than four bytes, or a wide value that is
** no character), GL_ENULLARG (2) a null buffer, stream or callback,
** GL_EINVAL (7) input that ends inside a character or a byte count of 0 or
** less, GL_EIO (13) a read or write error of the stream, GL_E2BIG (14) the
** caller's buffer is too small, GL_EEND (16) end of input, GL_EREAD (17) a
** failed read that is neither end of file nor a stream error. Reading calls
** consume the bytes they examined, also when they fail.
*/
#ifndef LOCALE_CORE_GL_MBIO_H
#define LOCALE_CORE_GL_MBIO_H

#include <cstdint>
#include <cstdio>

#include "locale/core/gl_locale.h"

#define GL_EIO 13   /* read or write error of the stream */
#define GL_EEND 16  /* end of input */
#define GL_EREAD 17 /* a failed read with neither end of file nor error set */

/* What the wide-character stream calls return on failure. */
#define GL_WEOF (static_cast<gl_wchar_t>(-1))

/* The caller's byte callbacks. get returns the next byte (0 to 255) or -1
** (any other value is taken as -1); put returns -1 on failure, anything
** else on success. */
typedef int (*gl_getbyte_t)(void *arg);
typedef int (*gl_putbyte_t)(int byte, void *arg);


extern "C" {

/* Reads one character with get into buf (4 bytes; never more are stored).
** 0 with its bytes in buf and their count in *len; -1 with the count of
** bytes taken in *len: GL_EEND when get gives -1 at once, GL_EINVAL when it
** does inside a character, GL_EILSEQ for a byte that continues no
** character or a fifth byte. len may be null. */
int32_t gl_getmb(GlLocale *loc, char *buf, gl_getbyte_t get, void *arg, int32_t *len);

/* Puts the character at ch, looked at within n bytes (-1: the code set's
** largest width), with put. The terminator puts the terminator's width of
** zero bytes. 0 with the bytes put in *count; -1 with the bytes put before
** the failure in *count: GL_EIO for a failing put, GL_EINVAL for n <= 0 or a
** character cut by n, GL_EILSEQ for an invalid one; a null ch gives -1.
** count may be null. */
int32_t gl_putmb(GlLocale *loc, const char *ch, int32_t n, gl_putbyte_t put, void *arg,
                 int32_t *count);
/* The same, measuring the terminator as a character of its own width whose
** bytes are put as they stand (in a single-byte context every byte, NUL
** included, is one character). */
int32_t _qrv_gl_putmb(GlLocale *loc, const char *ch, int32_t n, gl_putbyte_t put, void *arg,
                      int32_t *count);

/* Writes the character at ch to stream: ch, or null on failure. */
const char *gl_fputmb(GlLocale *loc, const char *ch, FILE *stream);
/* Writes the wide value's character to stream (0 writes the terminator):
** wc, or GL_WEOF (GL_EILSEQ for a value without a character; in a
** single-byte context every value above 255 is one). */
gl_wchar_t gl_fputwc(GlLocale *loc, gl_wchar_t wc, FILE *stream);
/* Writes the characters of the terminated string s, without its
** terminator, with one fwrite: 0, or -1 (an invalid character before the
** terminator: nothing written; GL_EIO for a short write). */
int32_t gl_fputmbs(GlLocale *loc, const char *s, FILE *stream);
/* Writes each value of the wide string ws before its 0 with gl_fputwc:
** 0, or -1 at the first failure (the values before it are written). */
int32_t gl_fputwcs(GlLocale *loc, const gl_wchar_t *ws, FILE *stream);

/* Reads one character from stream into buf (4 bytes): its byte count, or
** -1 as gl_getmb, except that a stream whose error flag is set gives GL_EIO
** instead of GL_EEND or GL_EINVAL. */
int32_t gl_full_fgetmb(GlLocale *loc, char *buf, FILE *stream);
/* Reads one character from stream as a wide value: the value, or GL_WEOF
** with GL_EEND (end of file before its first byte), GL_EINVAL (end of file
** inside it), GL_EIO (stream error), GL_EREAD (a failed read with no flag
** set) or GL_EILSEQ. */
gl_wchar_t gl_full_fgetwc(GlLocale *loc, FILE *stream);

/* Reads characters into buf (size bytes) up to and including the newline
** and stores a terminator after it: buf, or null (GL_E2BIG when a character
** or the newline with its terminator does not fit, the character consumed;
** a failed read as gl_full_fgetmb, the bytes stored so far left in buf
** without a terminator). In a single-byte context a -1 from fgetc with
** neither end of file nor error set is the byte FF. */
char *gl_fgetmbs(GlLocale *loc, char *buf, int32_t size, FILE *stream);
/* The same for wide values into buf (size values): the newline 10 and a 0
** after it; null on a failed read (as gl_full_fgetwc) or with GL_E2BIG. */
gl_wchar_t *gl_fgetwcs(GlLocale *loc, gl_wchar_t *buf, int32_t size, FILE *stream);

} /* extern "C" */

#endif
