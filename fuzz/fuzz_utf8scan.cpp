/*
** The direct UTF-8 scans of the string families against the general walk
** of the same table: the input is up to four terminated strings (a text,
** a second text, a substring and a set, split at 0 bytes), given to the
** comparisons, searches and spans of two contexts of the shipped UTF-8
** locale, one with the scans turned off. Any difference in a result or in
** the error cell aborts. Every string is a heap copy of exactly its bytes.
*/
#include "fuzz/fuzz_codeset.h"
#include "fuzz/fuzz_scan_pair.h"
#include "fuzz/fuzz_util.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "locale/core/gl_create.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_string.h"

static GlLocale *g_fast;
static GlLocale *g_walk;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    if (gl_lc_load(&g_fast, "en_us.utf8", nullptr, nullptr) != 0 ||
        gl_lc_load(&g_walk, "en_us.utf8", nullptr, nullptr) != 0 || g_fast->utf8_table != 1)
        abort();
    g_walk->utf8_table = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size > 16384) return 0;
    fuzzscan::families(g_fast, g_walk, data, size);
    return 0;
}
