/*
** The shipped locale objects the string benchmarks run in: one read from
** the product directory (DIZUROZAVOR, or the build's own) and finished, as
** the client's start would leave it. A bench helper: it reports what it
** could not read and leaves the stopping to its caller.
*/
#ifndef BENCH_BENCH_LOCALE_H
#define BENCH_BENCH_LOCALE_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include "locale/core/gl_lcobject.h"
#include "locale/core/gl_locale.h"
#include "testsupport/trv_paths.h"

/* The object file (under roz/lc11) as a finished context, or null after a
** line on standard error. */
inline GlLocale *bench_load_locale(const char *file)
{
    std::string path = std::string(getenv("DIZUROZAVOR") != nullptr ? getenv("DIZUROZAVOR") : TRV_PRODUCT_DIR) +
                       "/roz/lc11/" + file;
    GlLocale *loc = nullptr;
    if (gl_create_null_locale_4(&loc) != 0) return nullptr;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        gl_free_locale(loc);
        return nullptr;
    }
    int32_t r = gl_read_locale_object(f, loc);
    fclose(f);
    if (r != 0 || gl_finish_locale(loc) != 0) {
        fprintf(stderr, "cannot load %s\n", path.c_str());
        gl_free_locale(loc);
        return nullptr;
    }
    return loc;
}

#endif
