/*
** Placeholder for the locale context, which is not built yet: a context is
** only its error cell and its bridge part, enough for the ICU bridge's
** toggle and shims. Creation hands out a zeroed record (or, without memory,
** a static record whose error cell holds GL_ENOMEM); freeing releases it.
** No category is ever loaded.
*/
#include "locale/core/gl_glu.h"

struct GlLocale {
    int32_t error_cell;
    GlLocIcu icu;
};

namespace {
GlLocale no_memory_context = {GL_ENOMEM, {}};
}

extern "C" {

int32_t gl_create_null_locale_4(GlLocale **out)
{
    auto *loc = static_cast<GlLocale *>(_gl_ext_calloc(1, sizeof(GlLocale)));
    if (loc == nullptr) {
        *out = &no_memory_context;
        return -1;
    }
    *out = loc;
    return 0;
}

void gl_free_locale(GlLocale *loc)
{
    if (loc != nullptr && loc != &no_memory_context) _gl_ext_free(loc);
}

GlLocIcu *_gl_loc_icu(GlLocale *loc)
{
    return &loc->icu;
}

} /* extern "C" */
