/*
** The time parser on arbitrary formats and texts, in a shipped locale of
** every code set and calendar. Input: a byte that chooses the locale, a
** byte that chooses the century rule, the format up to a NUL, then the
** text up to the end. The text is parsed through the multibyte entry point
** and, widened, through the wide one: a result must point into the text
** (at most at its terminator), a failure must leave the caller's record as
** it was, and the two entry points must agree on success and failure.
*/
#include "fuzz/fuzz_util.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_time_locales.h"
#include "locale/core/gl_create.h"
#include "locale/core/gl_locale.h"
#include "locale/format/gl_fmt_wide.h"
#include "locale/format/gl_ptime.h"

constexpr int N_LOCALES = fuzzutil::k_time_locale_count;
static GlLocale *g_loc[N_LOCALES];

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::load_time_locales(g_loc);
    return 0;
}

static GlTime start_record()
{
    GlTime t{};
    t.fraction = 123;
    t.sec = 9;
    t.min = 7;
    t.hour = 14;
    t.mday = 6;
    t.mon = 2;
    t.year = 100;
    t.wday = 1;
    t.yday = 65;
    t.reserved32 = 5;
    return t;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3 || size > 2048) return 0;
    GlLocale *loc = g_loc[data[0] % N_LOCALES];
    static const int32_t RULES[] = {'C', 'F', 'P', 'R', 'X'};
    const int32_t rule = RULES[data[1] % 5];
    std::string rest(reinterpret_cast<const char *>(data + 2), size - 2);
    size_t nul = rest.find('\0');
    if (nul == std::string::npos) return 0;
    const std::string format = rest.substr(0, nul);
    std::string text = rest.substr(nul + 1);
    text = text.substr(0, text.find('\0'));

    const GlTime start = start_record();
    GlTime t = start;
    loc->error_cell = 0;
    const char *end = gl_mbsptime(loc, text.c_str(), format.c_str(), &t, rule);
    if (end == nullptr) {
        if (memcmp(&t, &start, sizeof t) != 0) abort();
    } else if (end < text.c_str() || end > text.c_str() + text.size()) {
        abort();
    }

    gl_wchar_t lf[64], li[64];
    GlWideBuf wf, wi;
    if (gl_fmt_widen(loc, format.c_str(), lf, 64, &wf) >= 0 &&
        gl_fmt_widen(loc, text.c_str(), li, 64, &wi) >= 0) {
        size_t wlen = 0;
        while (wi.p[wlen] != 0)
            wlen++;
        GlTime w = start;
        loc->error_cell = 0;
        const gl_wchar_t *wend = gl_wcsptime(loc, wi.p, wf.p, &w, rule);
        if (wend == nullptr) {
            if (memcmp(&w, &start, sizeof w) != 0) abort();
        } else if (wend < wi.p || wend > wi.p + wlen) {
            abort();
        }
        /* The same walk over the same characters: the same outcome and
        ** record (today's date cannot change between the calls often
        ** enough to matter, and both read it). */
        if ((wend == nullptr) != (end == nullptr)) abort();
        if (end != nullptr && memcmp(&w, &t, sizeof w) != 0) abort();
    }
    return 0;
}
