/*
** Locale object files as the loader reads them: the input is written as a
** file and loaded, whole or as one category, into a fresh context by the
** category-setting function; a context that loads is then used on a sample
** text (characters, collation, transformation), as a program would.
*/
#include "fuzz/fuzz_util.h"

#include <cstdint>
#include <string>

#include "locale/core/gl_create.h"
#include "locale/core/gl_ext.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_mbwc.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    /* First byte: the category set (1 all, 2 to 7 one of them). */
    int32_t category = 1 + data[0] % 7;
    const std::string &dir = fuzzutil::temp_dir();
    if (!fuzzutil::write_file(dir + "/fuzz.lco", data + 1, size - 1)) return 0;

    GlLocale *loc = nullptr;
    if (gl_create_null_locale_4(&loc) != 0) return 0;
    char *spec = set_categories(loc, category, "fuzz.lco", dir.c_str());
    if (spec != nullptr) {
        gl_destroystring(spec);
        static const char sample[] = "Abc \xE9t\xE9 \xC3\xA9\x82\xA0 \xA1\xB1 z09";
        gl_wchar_t ws[64];
        char back[256];
        gl_wchar_t wc;
        for (int32_t i = 0; i < (int32_t)sizeof sample - 1; i++) {
            gl_full_mbtowc(loc, &wc, sample + i, (int32_t)sizeof sample - 1 - i);
            gl_full_mblen(loc, sample + i, (int32_t)sizeof sample - 1 - i);
        }
        if (loc->mbstowcs != nullptr) {
            int n = loc->mbstowcs(loc, ws, sample, 63);
            if (n >= 0 && n < 64) {
                ws[n] = 0;
                gl_full_wcstombs(loc, back, ws, (int32_t)sizeof back);
            }
        }
        if (loc->coll != nullptr) loc->coll(loc, sample, "abc");
        if (loc->xfrm != nullptr) loc->xfrm(loc, back, sample, (int32_t)sizeof back);
    }
    gl_free_locale(loc);
    return 0;
}
