/*
** Placeholder until locale creation and sharing land: there is no shared
** locale list yet, so _gl_lc_node_unref finds no context in it and returns
** -1, and gl_free_nonshared_loc always frees the context's own parts.
*/
#include "locale/core/gl_locale.h"

extern "C" int32_t _gl_lc_node_unref(GlLocale *loc)
{
    (void)loc;
    return -1;
}
