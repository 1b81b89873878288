/*
** Code-set conversion with a converter of gl_cvo.h: gl_cv_mconv and its two
** forms, the four plain conversion routines (general walk, fixed source
** units, fixed target units, byte to byte), the stateful conversion with
** shift sequences and two source tables, and the lookup aids that let the
** plain routines skip the table walk for most characters.
*/
#ifndef LOCALE_CORE_GL_CVCONV_H
#define LOCALE_CORE_GL_CVCONV_H

#include <cstdint>

#include "locale/core/gl_cvo.h"

/* The progress of a stateful conversion, kept by the caller between pieces
** of one text. */
struct CvShiftState {
    int32_t reset;       /* start from the initial state (set on the first piece) */
    int32_t final_piece; /* the last piece: leave the target unshifted at its end */
    int32_t src_state;   /* 1 while the second source table applies */
    int32_t tgt_shifted; /* 1 while the output is in the target's shifted state */
};
static_assert(sizeof(CvShiftState) == 16, "CvShiftState layout");

extern "C" {

/* Converts like iconv. in, inlen: the input pointer and count, advanced
** past what was converted; inlen null: the input is terminated and runs up
** to and including the terminator's entry. out (null, or *out null: count
** only) and outroom: the output pointer and room, advanced. subst (may be
** null): 0 at the start, 1 when a converted character was a replacement.
** state: the caller's record for a converter with a stateful side (null: one
** whole text); the caller sets reset on the first piece and clears it for
** the next, and sets final_piece on the last.
** Returns 0, or -1 with the code in cv's cell: GL_EILSEQ a sequence that is
** not a character, GL_EINVAL a counted input that ends inside one (or null
** or negative arguments), GL_E2BIG no room for the next character, GL_ENOFILE
** a converter that did not load; a bridge converter the bridge's status.
** After a failure everything before the failing character is converted and
** written in full, and nothing of it. */
int32_t gl_cv_mconv(CvoConverter *cv, CvShiftState *state, const char **in, int32_t *inlen, char **out,
                    int32_t *outroom, int32_t *subst);

/* gl_cv_mconv of one whole text (no state record). */
int32_t gl_miconv(CvoConverter *cv, const char **in, int32_t *inlen, char **out, int32_t *outroom,
                  int32_t *subst);

/* gl_cv_mconv without output: *outroom goes down by the size of the
** converted text. */
int32_t gl_mconvlen(CvoConverter *cv, CvShiftState *state, const char **in, int32_t *inlen,
                    int32_t *outroom, int32_t *subst);

/* The plain routines (the CvRoutine form). They convert converters with no
** stateful side; cvo_select_converter chooses one of them. */
int32_t cv_conv_general(CvoConverter *cv, const char **in, int32_t *inlen, char **out, int32_t *outroom,
                        int32_t *subst);
int32_t cv_conv_src_units(CvoConverter *cv, const char **in, int32_t *inlen, char **out, int32_t *outroom,
                          int32_t *subst);
int32_t cv_conv_tgt_units(CvoConverter *cv, const char **in, int32_t *inlen, char **out, int32_t *outroom,
                          int32_t *subst);
int32_t cv_conv_bytes(CvoConverter *cv, const char **in, int32_t *inlen, char **out, int32_t *outroom,
                      int32_t *subst);

/* Converts with shift states and the two source tables; state must not be
** null. Arguments and result as gl_cv_mconv. */
int32_t cvo_convert_stateful(CvoConverter *cv, CvShiftState *state, const char **in, int32_t *inlen,
                             char **out, int32_t *outroom, int32_t *subst);

/* Builds cv->accel, the direct tables of the general and byte routines,
** from cv's loaded first table (replacing any); 0, or -1 when memory runs
** out. cv_free_accel releases them; without them the two routines walk the
** table for every character, with the same results. */
int32_t cv_build_accel(CvoConverter *cv);
void cv_free_accel(CvoConverter *cv);

} /* extern "C" */

#endif
