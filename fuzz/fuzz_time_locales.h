/*
** The shipped locales the date and time harnesses format and parse in
** (every code set of en_us, both Japanese code sets, Thai, and the two
** locales with other calendars), loaded once at start-up.
*/
#ifndef FUZZ_FUZZ_TIME_LOCALES_H
#define FUZZ_FUZZ_TIME_LOCALES_H

#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_util.h"
#include "locale/core/gl_create.h"
#include "locale/core/gl_locale.h"

namespace fuzzutil {

constexpr int k_time_locale_count = 8;

/* Points the harness at the staged product and loads every locale into
** out; a locale that does not load aborts (the build staged it). */
inline void load_time_locales(GlLocale *out[k_time_locale_count])
{
    static const char *const names[k_time_locale_count] = {"en_us.8859-1", "en_us.cp1252",  "en_us.utf8",
                                                           "ja_jp.sjis-s", "ja_jp.ujis",    "th_th.thai620",
                                                           "he_il.utf8",   "ar_sa.utf8"};
    use_product();
    for (int i = 0; i < k_time_locale_count; i++) {
        if (gl_lc_load(&out[i], names[i], nullptr, nullptr) != 0) {
            fprintf(stderr, "cannot load %s\n", names[i]);
            abort();
        }
    }
}

} // namespace fuzzutil

#endif
