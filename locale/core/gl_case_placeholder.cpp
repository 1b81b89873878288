/*
** Placeholder until character classes and case mapping land:
** _gl_im_towlower folds only the ASCII capitals A-Z (whose wide values are
** the same in every code set the library serves); it does not read the
** context's case table or reach the ICU bridge, and sets no error.
*/
#include "locale/core/gl_locale.h"

extern "C" gl_wchar_t _gl_im_towlower(GlLocale *loc, gl_wchar_t wc)
{
    (void)loc;
    return wc >= 'A' && wc <= 'Z' ? wc + ('a' - 'A') : wc;
}
