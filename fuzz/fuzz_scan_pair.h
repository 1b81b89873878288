/*
** The string families of two contexts side by side, for the harnesses that
** hold a context's byte scans against the general walk of its table: the
** input cut into up to four terminated strings (a text, a second text, a
** substring and a set, split at 0 bytes), each a heap copy of exactly its
** bytes so that a read past it is caught, given to the comparisons,
** searches and spans of both contexts. Any difference in a result or in the
** error cell aborts.
*/
#ifndef FUZZ_FUZZ_SCAN_PAIR_H
#define FUZZ_FUZZ_SCAN_PAIR_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "locale/core/gl_locale.h"
#include "locale/core/gl_string.h"

namespace fuzzscan {

inline std::unique_ptr<char[]> heap(const std::string &s)
{
    std::unique_ptr<char[]> p(new char[s.size() + 1]);
    memcpy(p.get(), s.data(), s.size() + 1);
    return p;
}

inline long at(const char *base, const char *p)
{
    return p == nullptr ? -1 : static_cast<long>(p - base);
}

template <typename F> void same(GlLocale *fast, GlLocale *walk, F call)
{
    _gl_set_error(fast, 99);
    _gl_set_error(walk, 99);
    long a = call(fast), b = call(walk);
    if (a != b || _gl_get_error(fast) != _gl_get_error(walk)) abort();
}

/* The families over the strings of the size bytes at data in fast and walk. */
inline void families(GlLocale *fast, GlLocale *walk, const uint8_t *data, size_t size)
{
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
    same(fast, walk, [&](GlLocale *l) { return long{gl_full_mbscmp(l, s, other.get())}; });
    same(fast, walk, [&](GlLocale *l) { return long{gl_full_mbscmp(l, other.get(), s)}; });
    same(fast, walk, [&](GlLocale *l) { return at(s, gl_full_mbschr(l, s, sub.get())); });
    same(fast, walk, [&](GlLocale *l) { return at(s, gl_full_mbsmbs(l, s, sub.get())); });
    same(fast, walk, [&](GlLocale *l) { return long{gl_full_mbsspn(l, s, set.get())}; });
    same(fast, walk, [&](GlLocale *l) { return long{gl_full_mbscspn(l, s, set.get())}; });
    same(fast, walk, [&](GlLocale *l) { return at(s, gl_full_mbspbrk(l, s, set.get())); });
}

} // namespace fuzzscan

#endif
