/*
** The time formatter on arbitrary formats and dates, in a shipped locale of
** every code set and calendar. Input: a byte that chooses the locale, nine
** bytes of date fields (in range or just outside it), then the format up
** to a NUL. The format is written through both multibyte entry points
** into buffers of several sizes and through the wide one, and measured by
** the format-size queries: a result must fit the buffer it was written
** into (the bytes after it untouched), and a format measured without an
** error must measure at least what any of its results took.
*/
#include "fuzz/fuzz_util.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_time_locales.h"
#include "locale/core/gl_create.h"
#include "locale/core/gl_locale.h"
#include "locale/format/gl_fmt_wide.h"
#include "locale/format/gl_ftime.h"

constexpr int N_LOCALES = fuzzutil::k_time_locale_count;
static GlLocale *g_loc[N_LOCALES];

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::load_time_locales(g_loc);
    return 0;
}

/* A field from one byte: mostly within lo..hi, sometimes one past either
** end. */
static int32_t field(uint8_t b, int32_t lo, int32_t hi)
{
    int32_t span = hi - lo + 3;
    return lo - 1 + static_cast<int32_t>(b) % span;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 10 || size > 2048) return 0;
    GlLocale *loc = g_loc[data[0] % N_LOCALES];
    GlTime t{};
    t.fraction = field(data[1], 0, 99) * 10101;
    t.sec = field(data[2], 0, 60);
    t.min = field(data[3], 0, 59);
    t.hour = field(data[4], 0, 23);
    t.mday = field(data[5], 1, 31);
    t.mon = field(data[6], 0, 11);
    t.year = field(data[7], 0, 250) * 40 - 1900; /* full years 0 to 10000 in steps */
    t.wday = field(data[8], 0, 6);
    t.yday = field(data[9], 0, 250) + (data[9] & 1) * 115;
    std::string format(reinterpret_cast<const char *>(data + 10), size - 10);
    format = format.substr(0, format.find('\0'));

    loc->error_cell = 0;
    const int32_t measured = gl_mbsfmtexpand(loc, 1, format.c_str());
    const bool measured_whole = loc->error_cell == 0 && measured >= 0;

    for (int interval = 0; interval < 2; interval++) {
        for (int32_t room : {1, 8, 64, 300, 1500}) {
            std::vector<char> out(static_cast<size_t>(room) + 16, '\x7f');
            int32_t r = interval != 0 ? gl_mbsfinterval(loc, out.data(), room, format.c_str(), &t)
                                      : gl_mbsftime(loc, out.data(), room, format.c_str(), &t);
            if (r >= room) abort();
            for (size_t i = static_cast<size_t>(room); i < out.size(); i++)
                if (out[i] != '\x7f') abort();
            if (r > 0 && interval == 0 && measured_whole && r > measured) abort();
        }
    }

    gl_wchar_t local[64];
    GlWideBuf wformat;
    if (gl_fmt_widen(loc, format.c_str(), local, 64, &wformat) >= 0) {
        loc->error_cell = 0;
        const int32_t wmeasured = gl_wcsfmtexpand(loc, 1, wformat.p);
        const bool wwhole = loc->error_cell == 0;
        std::vector<gl_wchar_t> wout(1500 + 16, 0x7f7f);
        int32_t r = gl_wcsftime(loc, wout.data(), 1500, wformat.p, &t);
        if (r >= 1500) abort();
        for (size_t i = 1500; i < wout.size(); i++)
            if (wout[i] != 0x7f7f) abort();
        if (r > 0 && wwhole && r > wmeasured) abort();
    }
    return 0;
}
