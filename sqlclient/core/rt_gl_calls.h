/*
** The locale library's calls that the client locale layer makes beyond the
** library's contexts, specs, registry and navigation: setting a context's
** categories and releasing it, and loading, running and releasing code-set
** converters. One place, so that the layer's files see one declaration of
** each.
*/
#ifndef SQLCLIENT_CORE_RT_GL_CALLS_H
#define SQLCLIENT_CORE_RT_GL_CALLS_H

#include <cstdint>

#include "locale/core/gl_locale_fwd.h"

/* A code-set converter: its error cell first, then the translation table of
** a byte-to-byte converter (null for others), which outlives the converter. */
struct CvoConverter {
    int32_t error_cell;
    uint8_t *byte_map;
};

/* The shift state of a stateful conversion. */
struct CvShiftState {
    int32_t reset;
    int32_t final_piece;
    int32_t src_state;
    int32_t tgt_shifted;
};

extern "C" {

/* Sets category (1 all) of loc from spec; a new category-spec text (free
** with gl_destroystring), or null with the code in loc's error cell. A null
** spec returns the current text. */
char *gl_setlocale_4(GlLocale *loc, int32_t category, const char *spec);
/* Releases a context (static contexts are ignored). */
void gl_lc_unload(GlLocale *loc);

/* Converter from source's code set to target's: 0 (none needed, *out
** null), 1, or -1 with the code in (*out)'s error cell. */
int32_t gl_cv_load(CvoConverter **out, const char *target, const char *source, const char *registry,
                   const char *dir);
int32_t gl_cv_unload(CvoConverter *cv);
/* Converts, advancing the pointers and lowering the counts (inlen null: a
** terminated input, terminator included): 0, or -1 with 1, 7 or 14 (output
** full) or another code in the error cell. */
int32_t gl_miconv(CvoConverter *cv, const char **in, int32_t *inlen, char **out, int32_t *outroom,
                  int32_t *substituted);
int32_t gl_cv_mconv(CvoConverter *cv, CvShiftState *state, const char **in, int32_t *inlen, char **out,
                    int32_t *outroom, int32_t *substituted);
double gl_iconv_expansion(CvoConverter *cv);
int32_t gl_cv_outbuflen(CvoConverter *cv, int32_t n);

} /* extern "C" */

#endif
