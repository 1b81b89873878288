/*
** What the character-class, case, navigation and width routines share to
** hand a context's character-type work to the ICU bridge: whether the
** bridge serves the context's LC_CTYPE, its handle, the entry point of a
** slot, the 16-bit status convention, and the measure of one character
** that works in both kinds of context. Internal to the locale library.
*/
#ifndef LOCALE_CORE_GL_ICU_CALL_H
#define LOCALE_CORE_GL_ICU_CALL_H

#include <cstdint>

#include "locale/core/gl_glu.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_query.h"

namespace glicu
{

/* The bridge serves the context's LC_CTYPE. */
inline bool serves_ctype(const GlLocale *loc)
{
    return loc->icu.flag[GL_CTYPE - 2] == 1;
}

inline void *ctype_handle(const GlLocale *loc)
{
    return loc->icu.handle[GL_CTYPE - 2];
}

/* The entry point of a slot; a bridge unloaded under a context that still
** names it has none, which the context's cell learns as GL_ENOFILE. */
template <typename Fn> Fn entry(GlLocale *loc, GluFn index)
{
    Fn fn = reinterpret_cast<Fn>(_gl_glu_fn(index));
    if (fn == nullptr) _gl_set_error(loc, GL_ENOFILE);
    return fn;
}

/* A positive status is an error number for the context's cell. */
inline void take_status(GlLocale *loc, int16_t status)
{
    if (status > 0) _gl_set_error(loc, status);
}

/* Bytes of the character at p within avail bytes (-1: a terminated walk,
** at most 4 read), the terminator's width for a terminator; -1 with
** GL_EILSEQ or GL_EINVAL. A bridge-served context has no table of its own
** to walk, so it measures through the bridge. */
inline int32_t measure_char(GlLocale *loc, const char *p, int32_t avail)
{
    int32_t n = avail < 0 ? 4 : avail;
    if (!serves_ctype(loc)) return _qrv_gl_full_mblen(loc, p, n);
    int32_t len = gl_full_mblen(loc, p, n);
    if (len != 0) return len;
    len = gl_mb_loc_min(loc);
    if (len > n) {
        _gl_set_error(loc, GL_EINVAL);
        return -1;
    }
    return len;
}

} // namespace glicu

#endif
