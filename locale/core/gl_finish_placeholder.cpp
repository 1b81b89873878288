/*
** Placeholder until the locale object loader lands: gl_finish_locale only
** sets the single-byte flag from the character-type table, the code-order
** flag from the plain collation flag, the ICU collation flag copy, and the
** two string conversion methods (single-byte or multibyte), then clears the
** error cell. It builds no byte maps, chooses no collation methods and does
** not check that the categories agree on the code set.
*/
#include "locale/core/gl_locale.h"
#include "locale/core/gl_mbwc.h"

extern "C" int32_t gl_finish_locale(GlLocale *loc)
{
    if (loc == nullptr || gl_is_static_locale(loc)) return -1;
    loc->single_byte = loc->ctype != nullptr && mbt_max_key(loc->ctype) == 1 ? 1 : 0;
    loc->code_order = loc->plain_coll != 0 ? 1 : 0;
    loc->icu_coll = loc->icu.flag[GL_COLLATE - 2];
    loc->mbstowcs = loc->single_byte ? _gl_is_mbstowcs : _gl_im_mbstowcs;
    loc->mbfstowcfs = loc->single_byte ? _qrv_gl_is_mbfstowcfs : _qrv_gl_im_mbfstowcfs;
    loc->error_cell = 0;
    return 0;
}
