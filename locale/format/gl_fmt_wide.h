/*
** Work buffers of wide characters and the multibyte-to-wide widening that
** every multibyte front end of the formatting engines (printf-style,
** scanf-style, number conversion) runs over its format, input or text: a
** local buffer for short texts, one from the allocation hook beyond, and a
** one-pass copy for texts whose characters are bytes of their own.
*/
#ifndef LOCALE_FORMAT_GL_FMT_WIDE_H
#define LOCALE_FORMAT_GL_FMT_WIDE_H

#include <cstdint>

#include "locale/core/gl_locale.h"

/* A work buffer of wide characters: the caller's local one when the count
** asked for is below its size, else one from the allocation hook, freed
** with the object. */
struct GlWideBuf {
    gl_wchar_t *p = nullptr;
    bool heap = false;
    GlWideBuf() = default;
    GlWideBuf(const GlWideBuf &) = delete;
    GlWideBuf &operator=(const GlWideBuf &) = delete;
    ~GlWideBuf();
    /* false when the hook gives no memory (nothing reported). */
    bool take(gl_wchar_t *local, int64_t local_size, int64_t count);
};

/* The root state map of a table-served context whose characters are at
** least one byte: an ASCII byte whose entry is MBT_END is a character of
** its own, whose wide value is the byte. Null when the bridge serves the
** context or the table cannot say. */
const uint8_t *gl_fmt_ascii_map(const GlLocale *loc);

/* True when the context's characters are single bytes (no bridge). */
bool gl_fmt_single_byte(const GlLocale *loc);

/* Converts the multibyte string s, whole, into wide characters with the
** context's multibyte-to-wide method: into local (local_size characters)
** when its length + 1 is below local_size, else into a buffer from the
** hook that buf owns. buf->p is then the terminated text. Its length in
** characters; -1 with the cell set: GL_ENOMEM (3) no memory, or what the
** conversion reports for a text that does not convert. */
int64_t gl_fmt_widen(GlLocale *loc, const char *s, gl_wchar_t *local, int64_t local_size,
                     GlWideBuf *buf);

/* The multibyte position after k characters of text, where a wide
** engine that ran over the widened text stopped: bytes in a single-byte
** context, else whole characters; text itself when a character on the way
** does not decode. */
char *gl_fmt_mb_advance(GlLocale *loc, const char *text, int64_t k);

#endif
