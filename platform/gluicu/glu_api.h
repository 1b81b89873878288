/*
** The entry points of the ICU wrapper library: what the locale library's
** bridge finds by name in the wrapper it loads, with the types its callers
** use. The wrapper (platform/gluicu) and the bridge's test stand-in both
** implement this header. Every call that can fail takes the address of a
** 16-bit status, set to 0 by the caller, last; a positive value afterwards
** is one of the locale library's error numbers (1 invalid character, 3 no
** memory, 7 cut character or bad argument, 8 missing file, 14 no room,
** 15 unknown locale or code set).
**
** "loc" is a locale handle from glu_lc_open, "cvt" a converter handle from
** glu_cv_open. A wide character is a UCS-4 code point. A byte count of -1
** means a terminated string; a count of 4 for one character means that at
** most 4 bytes, and only the character's own, are read.
*/
#ifndef PLATFORM_GLUICU_GLU_API_H
#define PLATFORM_GLUICU_GLU_API_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {

/* Services the host hands over. */
typedef void *(*glu_ext1_malloc_fn)(const void *ctx, size_t size);
/* The ctx argument comes first in all four memory functions, and the wrapper passes null for it.
   glu_setMemoryFunctions accepts a realloc function in second place but stores only malloc and
   free: the wrapper's handles are blocks of a fixed size that never grow after they are taken. */
typedef void *(*glu_ext1_realloc_fn)(const void *ctx, void *block, size_t size);
/* Must match the malloc function it is installed with: glu_setMemoryFunctions refuses one without
   the other and returns 7 directly, as it has no status argument. A handle is released with
   whatever function is installed at that moment, so the pair may change only while no locale,
   converter or data handle is open. Null blocks are filtered out before the call. */
typedef void (*glu_ext1_free_fn)(const void *ctx, void *block);
/* Accepted for the host's sake like realloc and not stored. Handle memory comes from the malloc
   function without being cleared, so an opening call has to fill in each field itself; a field
   added to a handle type needs its own assignment there. */
typedef void *(*glu_ext1_calloc_fn)(const void *ctx, size_t count, size_t size);
/* Called only while the level given to glu_setMessageLevel is not 0, and that level starts at 0,
   so installing a function alone prints nothing. The text comes without a line end; the function
   has to add one if it wants it. */
typedef void (*glu_print_fn)(const char *text);
/* Has the contract of the C library's fgetc, which serves when none is installed. The byte must
   come back as 0 to 255, since the wrapper takes any negative value for a failed read: byte E9
   returned as a signed char would be -23 and end the character there. */
typedef int (*glu_fgetc_fn)(FILE *stream);
/* The offset is 32 bits wide, unlike the long of the C library's fseek, so that function does not
   fit this type where long has 64 bits. The wrapper reads forward a byte at a time and never steps
   back, which is why the bytes of an invalid character stay consumed. */
typedef int (*glu_fseek_fn)(FILE *stream, int32_t offset, int whence);
/* The 32-bit result cannot express a position beyond 2147483647. As with fseek, the C library's
   own function returns a long and needs an adapter where that is wider. */
typedef int32_t (*glu_ftell_fn)(FILE *stream);
/* Asked only after a read has failed and the feof function has answered 0. Nonzero then gives
   status 13, zero gives 17. An invalid character does not lead here, as its bytes were read
   without trouble. */
typedef int (*glu_ferror_fn)(FILE *stream);
/* Asked first after a failed read. Nonzero keeps the status that the number of bytes already read
   decided: 16 when there was none, 7 when the end came inside a character. In UTF-8, E2 82 and
   then the end gives 7. */
typedef int (*glu_feof_fn)(FILE *stream);
/* Asked once in each glu_lc_open, after the locale's code set has been built. The answer settles
   the collator for the life of that handle: a later change of the callback reaches only handles
   opened afterwards, and glu_lc_clone copies the collator without asking again. */
typedef int (*glu_uca_fn)(void);
/* One byte from the caller's source, or -1 at its end. */
typedef int (*glu_getbyte_fn)(void *arg);

/* One entry per function: return type, name without the glu_ prefix, and the parameter list in its
   own parentheses, so that its commas reach X as a single argument. A user defines X and expands
   the list, which keeps prototypes, pointer types and any lookup table in step. A new function
   needs a line here and a definition in each implementation. Every line but the last must end in a
   backslash, and notes between entries must be block comments, as a line comment would swallow the
   rest. The 16-bit result of mbtoupper and mbtolower packs two counts: 2 bytes read and 3 written
   give 0x0203. */
#define GLU_API_LIST(X)                                                                            \
    /* ---- set-up, data and map ---- */                                                           \
    X(int32_t, getIcuDataFileName, (char *buf, int32_t size))                                      \
    X(void *, loadIcuData, (const char *dir, const char *name, int16_t *status))                  \
    X(void, unloadIcuData, (void *data))                                                           \
    X(void *, loadMapData, (const char *dir, int16_t *status))                                     \
    X(void, unloadMapData, (void *map))                                                            \
    X(int32_t, setMemoryFunctions,                                                                 \
      (glu_ext1_malloc_fn m, glu_ext1_realloc_fn r, glu_ext1_free_fn f, glu_ext1_calloc_fn c))     \
    X(void, setFgetcFunc, (glu_fgetc_fn fn))                                                       \
    X(void, setFseekFunc, (glu_fseek_fn fn))                                                       \
    X(void, setFtellFunc, (glu_ftell_fn fn))                                                       \
    X(void, setFerrorFunc, (glu_ferror_fn fn))                                                     \
    X(void, setFeofFunc, (glu_feof_fn fn))                                                         \
    X(void, setUCAFunc, (glu_uca_fn fn))                                                           \
    X(void, setPrintMessageFunc, (glu_print_fn fn))                                                \
    X(void, setMessageLevel, (int32_t level))                                                      \
    X(void, setMessageSubLevel, (int32_t level))                                                   \
    X(const char *, icuErrorName, (int32_t code))                                                  \
    X(void *, assign_global_struct, (void *arg))                                                   \
    /* ---- locales ---- */                                                                        \
    X(int32_t, useIcuLocCall, (void *map, const char *name, int16_t *status))                     \
    X(void *, lc_open, (void *map, const char *name, int16_t *status))                            \
    X(void, lc_close, (void *loc))                                                                 \
    X(void *, lc_clone, (void *loc, int16_t *status))                                              \
    X(const char *, getICULocName, (void *loc))                                                    \
    X(int32_t, mb_loc_max, (void *loc, int16_t *status))                                           \
    X(int32_t, mb_loc_min, (void *loc, int16_t *status))                                           \
    /* ---- converters ---- */                                                                     \
    X(int32_t, useIcuCvtCall, (void *map, int32_t tgt, int32_t src, int32_t flag, int16_t *status)) \
    X(void *, cv_open, (void *map, int32_t tgt, int32_t src, int16_t *status))                    \
    X(void, cv_close, (void *cvt))                                                                 \
    X(const char *, getICUCvtName, (void *cvt))                                                    \
    X(int32_t, cv_conv,                                                                            \
      (void *cvt, int32_t final_piece, const char **in, int32_t *inlen, char **out,                \
       int32_t *outroom, int32_t *subst, int16_t *status))                                         \
    X(double, iconv_expansion, (void *cvt))                                                        \
    /* ---- characters ---- */                                                                     \
    X(int32_t, ismctype, (void *loc, const char *s, int32_t n, int32_t mask, int16_t *status))    \
    X(int32_t, isuc32type, (uint32_t wc, int32_t mask))                                            \
    X(int32_t, mbtouc, (void *loc, uint16_t *uc, const char *s, int32_t n, int16_t *status))      \
    X(int32_t, uctomb, (void *loc, char *out, uint16_t uc, int16_t *status))                      \
    X(int32_t, mbtouc32, (void *loc, uint32_t *wc, const char *s, int32_t n, int16_t *status))    \
    X(int32_t, uc32tomb, (void *loc, char *out, uint32_t wc, int16_t *status))                    \
    X(int32_t, mblen, (void *loc, const char *s, int32_t n, int16_t *status))                     \
    X(int32_t, mbwidth, (void *loc, const char *s, int16_t *status))                              \
    X(int32_t, uc32width, (uint32_t wc, int16_t *status))                                          \
    X(uint16_t, mbtoupper, (void *loc, char *out, const char *s, int32_t n, int16_t *status))     \
    X(uint16_t, mbtolower, (void *loc, char *out, const char *s, int32_t n, int16_t *status))     \
    X(uint32_t, uc32toupper, (void *loc, uint32_t wc, int16_t *status))                           \
    X(uint32_t, uc32tolower, (void *loc, uint32_t wc, int16_t *status))                           \
    X(int32_t, case_conv_outbuflen, (void *loc, int32_t n))                                        \
    /* ---- strings ---- */                                                                        \
    X(int32_t, mbstoucs,                                                                           \
      (void *loc, uint16_t *out, int32_t capacity, const char *s, int32_t n, int16_t *status))    \
    X(int32_t, ucstombs,                                                                           \
      (void *loc, char *out, int32_t size, const uint16_t *ws, int32_t count, int16_t *status))   \
    X(int32_t, mbstoucs32,                                                                         \
      (void *loc, uint32_t *out, int32_t capacity, const char *s, int32_t n, int16_t *status))    \
    X(int32_t, ucs32tombs,                                                                         \
      (void *loc, char *out, int32_t size, const uint32_t *ws, int32_t count, int16_t *status))   \
    X(int32_t, ucstoucs32,                                                                         \
      (uint32_t *out, int32_t size, const uint16_t *ws, int32_t count, int16_t *status))          \
    X(int32_t, ucs32toucs,                                                                         \
      (uint16_t *out, int32_t size, const uint32_t *ws, int32_t count, int16_t *status))          \
    X(int32_t, mbstoupper, (void *loc, char *out, const char *s, int16_t *status))                \
    X(int32_t, mbstoupper_len, (void *loc, char *out, const char *s, int32_t n, int16_t *status)) \
    X(int32_t, mbstolower, (void *loc, char *out, const char *s, int16_t *status))                \
    X(int32_t, mbstolower_len, (void *loc, char *out, const char *s, int32_t n, int16_t *status)) \
    X(int32_t, ucs32toupper, (void *loc, uint32_t *out, const uint32_t *ws, int16_t *status))     \
    X(int32_t, ucs32tolower, (void *loc, uint32_t *out, const uint32_t *ws, int16_t *status))     \
    X(int32_t, mbslen, (void *loc, const char *s, int32_t n, int16_t *status))                    \
    X(int32_t, mbsbytes, (void *loc, const char *s, int16_t *status))                             \
    X(int32_t, ucs32len, (const uint32_t *ws))                                                     \
    X(const uint32_t *, ucs32uc32, (const uint32_t *ws, uint32_t wc))                              \
    X(char *, mbschr,                                                                              \
      (void *loc, const char *s, int32_t n, const char *ch, int32_t chn, int16_t *status))        \
    /* ---- navigation and width ---- */                                                           \
    X(char *, mbsnext, (void *loc, const char *pos, int32_t n, int16_t *status, const void *root)) \
    X(char *, mbsprev, (void *loc, const char *start, const char *pos, int16_t *status))          \
    X(int32_t, charoffset,                                                                         \
      (void *loc, const char *start, const char *pos, int32_t *len, int16_t *status))             \
    X(int32_t, mbsntsbytes, (void *loc, const char *s, int32_t n, int16_t *status, int32_t reserved)) \
    X(char *, getmbsi, (void *loc, const char *s, int32_t i, int16_t *status))                    \
    X(char *, putmbsi, (void *loc, char *s, int32_t i, const char *ch, int16_t *status))          \
    X(int32_t, mbswidth, (void *loc, const char *s, int32_t n, int16_t *status))                  \
    X(int32_t, ucs32width, (const uint32_t *ws, int32_t n, int16_t *status))                      \
    X(int32_t, mbspwidth, (void *loc, const char *start, const char *end, int16_t *status))       \
    X(int32_t, ucs32pwidth, (const uint32_t *start, const uint32_t *end, int16_t *status))        \
    /* ---- collation ---- */                                                                      \
    X(int32_t, ucscoll,                                                                            \
      (void *loc, const uint16_t *a, int32_t alen, const uint16_t *b, int32_t blen, int16_t *status)) \
    X(int32_t, ucsxfrm, (void *loc, char *out, int32_t size, const uint16_t *ws, int16_t *status)) \
    X(int32_t, ucs32coll,                                                                          \
      (void *loc, const uint32_t *a, int32_t alen, const uint32_t *b, int32_t blen, int16_t *status)) \
    X(int32_t, ucs32xfrm, (void *loc, char *out, int32_t size, const uint32_t *ws, int16_t *status)) \
    X(int32_t, mbscoll,                                                                            \
      (void *loc, const char *a, int32_t alen, const char *b, int32_t blen, int16_t *status))     \
    X(int32_t, mbsxfrm, (void *loc, char *out, int32_t size, const char *s, int16_t *status))     \
    X(int32_t, mbsCollBound, (void *loc, int32_t n, int16_t *status))                             \
    X(int32_t, mbsSortKeyCollBound, (void *loc, int32_t n, int16_t *status))                      \
    /* ---- streams ---- */                                                                        \
    X(int32_t, fgetuc32, (void *loc, FILE *stream, int16_t *status))                              \
    X(int32_t, getmb,                                                                              \
      (void *loc, char *buf, glu_getbyte_fn get, void *arg, int32_t *len, int16_t *status))

/* The prototypes glu_NAME and the function types glu_NAME_t. */
#define GLU_API_DECLARE(ret, name, args)                                                           \
    ret glu_##name args;                                                                           \
    typedef ret(*glu_##name##_t) args;
/* Turns, for example, the lc_close entry into the prototype void glu_lc_close(void *loc) and the
   pointer type glu_lc_close_t. The expansion stands inside extern "C", so the names are exported
   unmangled and can be looked up as plain strings. It also guards the implementations that include
   this header: functions with C linkage cannot be overloaded, so a definition whose parameters
   differ from its entry does not compile. The pointer type changes together with the entry, but a
   caller built against the old list would still call with the old arguments, so both sides must be
   rebuilt together. */
GLU_API_LIST(GLU_API_DECLARE)
#undef GLU_API_DECLARE

} /* extern "C" */

#endif
