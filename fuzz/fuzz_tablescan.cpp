/*
** The byte scans of multibyte contexts whose bytes below 0x80 are
** characters of their own against the general walk of the same table: the
** input is a context byte (Shift-JIS or EUC-JP) and up to four terminated
** strings (a text, a second text, a substring and a set, split at 0
** bytes), given to the comparisons, searches and spans of two contexts of
** the shipped locale, one with the scans turned off. Any difference in a
** result or in the error cell aborts. Every string is a heap copy of
** exactly its bytes. Also the wide compare against the counted wide
** compare over the same values (the input read as 32-bit values).
*/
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

static GlLocale *g_fast[2];
static GlLocale *g_walk[2];

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    const char *names[2] = {"ja_jp.sjis-s", "ja_jp.ujis"};
    for (int i = 0; i < 2; i++) {
        if (gl_lc_load(&g_fast[i], names[i], nullptr, nullptr) != 0 ||
            gl_lc_load(&g_walk[i], names[i], nullptr, nullptr) != 0 || g_fast[i]->ascii_table != 1)
            abort();
        g_walk[i]->ascii_table = 0;
    }
    return 0;
}

namespace
{

int sign(int32_t v)
{
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

/* The wide compare of two strings made of the input's 32-bit values (the
** first 0 value ends the first), each a heap array of exactly its values. */
void wide(const uint8_t *data, size_t size)
{
    std::vector<gl_wchar_t> v(size / 4);
    if (!v.empty()) memcpy(v.data(), data, v.size() * 4);
    size_t split = 0;
    while (split < v.size() && v[split] != 0)
        split++;
    size_t n1 = split, n2 = split < v.size() ? v.size() - split - 1 : 0;
    std::unique_ptr<gl_wchar_t[]> a(new gl_wchar_t[n1 + 1]), b(new gl_wchar_t[n2 + 1]);
    if (n1 > 0) memcpy(a.get(), v.data(), n1 * 4);
    a[n1] = 0;
    if (n2 > 0) memcpy(b.get(), v.data() + split + 1, n2 * 4);
    b[n2] = 0;
    for (const gl_wchar_t *x : {a.get(), b.get()}) {
        const gl_wchar_t *y = x == a.get() ? b.get() : a.get();
        if (gl_wcscmp(x, y) != sign(gl_wcsncmp(x, y, INT32_MAX))) abort();
        if (gl_wcscmp(x, x) != 0) abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 1 || size > 16384) return 0;
    wide(data + 1, size - 1);
    int c = data[0] & 1;
    fuzzscan::families(g_fast[c], g_walk[c], data + 1, size - 1);
    return 0;
}
