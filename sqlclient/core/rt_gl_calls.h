/*
** The locale library's calls that the client locale layer makes beyond the
** library's contexts, specs, registry and navigation: setting a context's
** categories and releasing it, and the code-set converters. One place, so
** that the layer's files see one declaration of each.
*/
#ifndef SQLCLIENT_CORE_RT_GL_CALLS_H
#define SQLCLIENT_CORE_RT_GL_CALLS_H

#include <cstdint>

#include "locale/core/gl_cvconv.h"
#include "locale/core/gl_cvo.h"
#include "locale/core/gl_locale_fwd.h"

extern "C" {

/* Sets category (1 all) of loc from spec; a new category-spec text (free
** with gl_destroystring), or null with the code in loc's error cell. A null
** spec returns the current text. */
char *gl_setlocale_4(GlLocale *loc, int32_t category, const char *spec);
/* Releases a context (static contexts are ignored). */
void gl_lc_unload(GlLocale *loc);

} /* extern "C" */

#endif
