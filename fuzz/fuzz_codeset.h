/*
** The code sets the product ships, as the converter harnesses name them:
** registry name and code-set number (the hex digits of conversion object
** file names).
*/
#ifndef FUZZ_FUZZ_CODESET_H
#define FUZZ_FUZZ_CODESET_H

#include <cstdio>
#include <cstdlib>

#include "locale/core/gl_create.h"
#include "locale/core/gl_locale.h"

namespace fuzzutil {

struct ShippedCodeSet {
    const char *name;
    const char *number;
};

/* The code sets of the shipped conversion objects. */
inline const ShippedCodeSet CODE_SETS[] = {
    {"8859-1", "0333"}, {"cp1252", "04e4"}, {"utf8", "e01c"}, {"sjis", "e006"}, {"thai620", "e01d"},
};
constexpr int N_CODE_SETS = 5;

/* A shipped locale of every code set the shipped locale objects use. */
inline const char *const LOCALES[] = {"en_us.8859-1", "en_us.cp1252", "en_us.utf8",
                                      "ja_jp.sjis-s", "ja_jp.ujis",   "th_th.thai620"};
constexpr int N_LOCALES = 6;

/* Loads a context of every locale of LOCALES into out; aborts when one
** does not load. */
inline void load_locales(GlLocale *out[N_LOCALES])
{
    for (int i = 0; i < N_LOCALES; i++) {
        if (gl_lc_load(&out[i], LOCALES[i], nullptr, nullptr) != 0) {
            fprintf(stderr, "cannot load %s\n", LOCALES[i]);
            abort();
        }
    }
}

} // namespace fuzzutil

#endif
