/*
** Placeholder until character classes and case mapping land:
** _gl_im_towlower folds only the ASCII capitals A-Z and _gl_im_towupper
** only the ASCII small letters a-z (whose wide values are the same in every
** code set the library serves); they do not read the context's case table
** or reach the ICU bridge, and set no error.
*/
#include "locale/core/gl_locale.h"

extern "C" gl_wchar_t _gl_im_towlower(GlLocale *loc, gl_wchar_t wc)
{
    (void)loc;
    return wc >= 'A' && wc <= 'Z' ? wc + ('a' - 'A') : wc;
}

extern "C" gl_wchar_t _gl_im_towupper(GlLocale *loc, gl_wchar_t wc)
{
    (void)loc;
    return wc >= 'a' && wc <= 'z' ? wc - ('a' - 'A') : wc;
}
