/*
** The ICU bridge: the switch that lets the locale library hand locales and
** conversions to an ICU wrapper library loaded at run time, the loading of
** the wrapper's libraries from the list file under the product directory,
** the table of its glu_ entry points found by name, the hand-over of the
** library's memory, stream and log services, its data and locale map, the
** unloading, and the exported glx_ shims.
*/
#ifndef LOCALE_CORE_GL_GLU_H
#define LOCALE_CORE_GL_GLU_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "locale/core/gl_ext.h"
#include "platform/gluicu/glu_api.h"
#include "locale/core/gl_locale_fwd.h"

/* Categories 2 to 7 (character type to messages) of a locale context. */
#define GL_GLU_CATEGORIES 6

/* The bridge part of a locale context: per category the wrapper's locale
** handle and whether the bridge serves it, and what gl_toggle_glu saved. */
struct GlLocIcu {
    void *handle[GL_GLU_CATEGORIES];
    int32_t flag[GL_GLU_CATEGORIES];
    int32_t switched_off;
    int32_t saved_flag[GL_GLU_CATEGORIES];
};
static_assert(offsetof(GlLocIcu, flag) == 48 && offsetof(GlLocIcu, switched_off) == 72,
              "GlLocIcu layout");

/* The entry points, in the order in which they are looked up. Two names are
** looked up twice and fill two slots each. */
enum GluFn {
    GLU_getIcuDataFileName, GLU_useIcuCvtCall, GLU_useIcuLocCall, GLU_icuErrorName,
    GLU_loadIcuData, GLU_unloadIcuData, GLU_loadMapData, GLU_unloadMapData,
    GLU_cv_open, GLU_cv_close, GLU_lc_clone, GLU_cv_conv,
    GLU_iconv_expansion, GLU_assign_global_struct, GLU_lc_open, GLU_lc_close,
    GLU_lc_clone_2, GLU_mb_loc_max, GLU_getICULocName, GLU_getICUCvtName,
    GLU_mb_loc_min, GLU_case_conv_outbuflen, GLU_ismctype, GLU_isuc32type,
    GLU_mbtouc, GLU_uctomb, GLU_mbtouc32, GLU_uc32tomb,
    GLU_mblen, GLU_mbwidth, GLU_uc32width, GLU_mbtoupper,
    GLU_mbtolower, GLU_uc32toupper, GLU_uc32tolower, GLU_mbstoucs,
    GLU_ucstombs, GLU_mbstoucs32, GLU_ucs32tombs, GLU_mbsprev,
    GLU_mbsnext, GLU_charoffset, GLU_mbsntsbytes, GLU_mbstoupper,
    GLU_mbstoupper_len, GLU_mbstolower, GLU_mbstolower_len, GLU_ucs32toupper,
    GLU_ucs32tolower, GLU_mbslen, GLU_mbsbytes, GLU_ucs32len,
    GLU_ucs32uc32, GLU_mbschr, GLU_mbswidth, GLU_ucs32width,
    GLU_mbspwidth, GLU_ucs32pwidth, GLU_ucscoll, GLU_ucsxfrm,
    GLU_ucs32coll, GLU_ucs32xfrm, GLU_mbscoll, GLU_mbsxfrm,
    GLU_mbsCollBound, GLU_mbsSortKeyCollBound, GLU_fgetuc32, GLU_getmb,
    GLU_getmbsi, GLU_putmbsi, GLU_setMemoryFunctions, GLU_setFgetcFunc,
    GLU_setFseekFunc, GLU_setFtellFunc, GLU_setFerrorFunc, GLU_setFeofFunc,
    GLU_setUCAFunc, GLU_ucstombs_2, GLU_ucstoucs32, GLU_ucs32toucs,
    GLU_setPrintMessageFunc, GLU_setMessageLevel, GLU_setMessageSubLevel,
    GLU_FN_COUNT
};
static_assert(GLU_FN_COUNT == 83, "glu_ lookup table");

/* At most this many libraries of the list are loaded. */
#define GL_GLU_MAX_LIBS 4

/* The entry points' types (glu_NAME_t) and the services handed to the
** wrapper come from the wrapper's own header. */
extern "C" {

/* Sets the capability mode: 0 the bridge may not be used (the start value),
** 1 or 2 it may; 2 also turns a wrapper library that exists but does not
** load, or a refused memory hand-over, into a switched-off bridge. */
void gl_useglu(int32_t mode);

/* The library stage: with the capability and GL_USEGLU 1 or 2 loads the
** listed libraries, finds every entry point and hands over the services.
** Done once per process (a failure leaves it to be tried again). 0 (also
** when the bridge stays off), or -1 with GL_ENOMEM, GL_ENOFILE (no product
** directory, list or library; a missing entry point) or the wrapper's
** memory hand-over result in errobj's cell. */
int32_t gl_init_glu_dll(void *errobj);

/* Initialises the bridge once per process: the library stage, then with the
** bridge on the wrapper's ICU data and locale map from the product's etc
** data. 0 (at once when the map is loaded), or -1 with the stage's error,
** GL_ENOFILE (data or map name or file missing) or the wrapper's status in
** errobj's cell. Safe when several threads reach it at once. */
int32_t gl_init_glu(void *errobj);

/* The same for start-up: the stream hook slots are put on their defaults
** while the wrapper loads its data (and the host's put back on every
** outcome), and a first locale is opened and closed. */
int32_t gl_init_glu_dorfan(void *errobj);

/* Unloads data, map and libraries; the bridge stays off for the rest of the
** process. 0 (also when no map was loaded), or -1 when a library cannot be
** released (three lines on standard error). */
int32_t gl_unload_glu(void);

/* Mode 1 saves and clears the context's ICU flags (it then uses its own
** tables), mode 0 puts them back; -1 when the context is already in the
** asked state or the mode is neither. */
int32_t gl_toggle_glu(GlLocale *loc, int32_t mode);

/* 1 while the bridge is on and its entry points are all found: the flag the
** converter and locale loaders test after gl_init_glu. */
int32_t _gl_glu_on(void);

/* The entry point of a slot (GluFn), null when not loaded. */
gl_extfunc_t _gl_glu_fn(int32_t index);
/* The name looked up for a slot, null outside the table. */
const char *_gl_glu_fn_name(int32_t index);
/* For checks: the libraries loaded by the last library stage, and of record
** i (0 to 3) the last system error code, its text and the library's path
** (null when none). */
int32_t _gl_glu_lib_count(void);
int32_t _gl_glu_lib_error(int32_t i, const char **text, const char **path);

/* Shims for code that works with the wrapper directly; 0 (null) when the
** entry point is not loaded. */
void *glx_gluMap(void);
void *glx_gluLoc(GlLocale *loc, int32_t category);
const char *glx_icuErrorName(int32_t code);
const char *glx_getICULocName(void *loc);
const char *glx_getICUCvtName(void *cvt);
void *glx_lc_open(void *map, const char *name, int16_t *status);
void glx_lc_close(void *loc);
int32_t glx_ucs32tombs(void *cvt, char *out, int32_t size, const uint32_t *ws, int32_t count,
                       int16_t *status);
int32_t glx_ucs32toucs(uint16_t *out, int32_t size, const uint32_t *ws, int32_t count, int16_t *status);
/* While the bridge is on, glu_assign_global_struct (arg); else null. */
void *roz_assign_global_struct(void *arg);

/* The bridge part of a locale context; kept with the locale context. */
GlLocIcu *_gl_loc_icu(GlLocale *loc);

} /* extern "C" */

/* The entry points, a slot each (GluFn), null while not loaded; stored
** only by the library stage and the unloading, under their lock. */
extern std::atomic<gl_extfunc_t> _gl_glu_slots[GLU_FN_COUNT];

/* _gl_glu_fn of a slot of the table, read in place: for the per-call
** paths (a compare), which would otherwise pay a call for the look-up. */
inline gl_extfunc_t _gl_glu_entry(GluFn index)
{
    return _gl_glu_slots[index].load(std::memory_order_acquire);
}

#endif
