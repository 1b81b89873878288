/*
** The direct UTF-8 scans of the string families against the general walk
** of the same table: the input is up to four terminated strings (a text,
** a second text, a substring and a set, split at 0 bytes), given to the
** comparisons, searches and spans of two contexts of the shipped UTF-8
** locale, one with the scans turned off. Any difference in a result or in
** the error cell aborts. Every string is a heap copy of exactly its bytes.
*/
#include "fuzz/fuzz_codeset.h"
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

namespace
{

std::unique_ptr<char[]> heap(const std::string &s)
{
    std::unique_ptr<char[]> p(new char[s.size() + 1]);
    memcpy(p.get(), s.data(), s.size() + 1);
    return p;
}

long at(const char *base, const char *p)
{
    return p == nullptr ? -1 : static_cast<long>(p - base);
}

template <typename F> void same(F call)
{
    _gl_set_error(g_fast, 99);
    _gl_set_error(g_walk, 99);
    long a = call(g_fast), b = call(g_walk);
    if (a != b || _gl_get_error(g_fast) != _gl_get_error(g_walk)) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 16384) return 0;
    std::vector<std::string> parts(4);
    size_t k = 0;
    for (size_t i = 0; i < size && k < 4; i++) {
        if (data[i] == 0)
            k++;
        else
            parts[k] += static_cast<char>(data[i]);
    }
    auto text = heap(parts[0]), other = heap(parts[1]), sub = heap(parts[2]), set = heap(parts[3]);
    const char *s = text.get();
    same([&](GlLocale *l) { return long{gl_full_mbscmp(l, s, other.get())}; });
    same([&](GlLocale *l) { return long{gl_full_mbscmp(l, other.get(), s)}; });
    same([&](GlLocale *l) { return at(s, gl_full_mbschr(l, s, sub.get())); });
    same([&](GlLocale *l) { return at(s, gl_full_mbsmbs(l, s, sub.get())); });
    same([&](GlLocale *l) { return long{gl_full_mbsspn(l, s, set.get())}; });
    same([&](GlLocale *l) { return long{gl_full_mbscspn(l, s, set.get())}; });
    same([&](GlLocale *l) { return at(s, gl_full_mbspbrk(l, s, set.get())); });
    return 0;
}
