/*
** The multibyte and wide-character routines on arbitrary bytes, in a locale
** of every shipped code set: the first input byte chooses the locale, the
** rest is the text. It is walked character by character (counted and
** terminated forms), converted to wide characters and back into buffers of
** exactly the room given, and measured (lengths, widths). Wide values read
** from the input go through the wide-to-multibyte routines as well.
*/
#include "fuzz/fuzz_codeset.h"
#include "fuzz/fuzz_util.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "locale/core/gl_create.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_nav.h"

using fuzzutil::N_LOCALES;

static GlLocale *g_loc[N_LOCALES];

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    fuzzutil::load_locales(g_loc);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 8192) return 0;
    GlLocale *loc = g_loc[data[0] % N_LOCALES];
    /* The counted text on the heap without a terminator; a terminated copy. */
    std::vector<char> counted(data + 1, data + size);
    std::string term(counted.begin(), counted.end());
    int32_t n = (int32_t)counted.size();
    const char *c = counted.data();

    for (int32_t i = 0; i < n;) {
        gl_wchar_t wc = 0;
        int32_t len = _qrv_gl_full_mbtowc(loc, &wc, c + i, n - i);
        int32_t len2 = _qrv_gl_full_mblen(loc, c + i, n - i);
        if (len > n - i || len2 > n - i) abort();
        if (len > 0) {
            std::vector<char> out(4);
            int32_t w = gl_full_wctomb(loc, out.data(), wc);
            if (w > 4) abort();
            gl_wclen(loc, wc);
        }
        i += len > 0 ? len : 1;
    }
    for (const char *p = term.c_str(); *p != '\0';) {
        gl_wchar_t wc = 0;
        int32_t len = gl_full_mbtowc(loc, &wc, p, (int32_t)strlen(p));
        gl_full_mblen(loc, p, (int32_t)strlen(p));
        const char *next = _qrv_gl_full_mbsnext(loc, p, (int32_t)strlen(p));
        if (next != nullptr && (next <= p || next > p + strlen(p))) abort();
        p += len > 0 ? len : 1;
    }

    /* Multibyte to wide and back, into exactly the room given. */
    int32_t cap = n / 2 + 1;
    std::vector<gl_wchar_t> ws((size_t)cap + 1);
    int got = loc->mbfstowcfs != nullptr ? loc->mbfstowcfs(loc, ws.data(), c, n, cap) : -1;
    if (got > cap) abort();
    got = loc->mbstowcs != nullptr ? loc->mbstowcs(loc, ws.data(), term.c_str(), cap) : -1;
    if (got > cap) abort();
    if (got >= 0) {
        ws[(size_t)got] = 0;
        for (int32_t room : {0, 1, 3, 4 * got + 4}) {
            std::vector<char> out((size_t)room + 1);
            int32_t w = gl_full_wcstombs(loc, out.data(), ws.data(), room);
            if (w > room) abort();
            _qrv_gl_full_wcstombs(loc, out.data(), ws.data(), got, room);
        }
    }

    /* Wide values straight from the input. */
    size_t nw = counted.size() / 4;
    std::vector<gl_wchar_t> raw(nw + 1);
    if (nw > 0) memcpy(raw.data(), c, nw * 4);
    raw[nw] = 0;
    std::vector<char> out(4 * nw + 8);
    _qrv_gl_full_wcstombs(loc, out.data(), raw.data(), (int32_t)nw, (int32_t)out.size());
    for (size_t i = 0; i < nw; i++) gl_wcwidth(loc, raw[i]);

    /* Measures. */
    gl_mbswidth(loc, term.c_str(), n); /* at most n characters of a terminated text */
    gl_mbsntslen(loc, term.c_str());
    _qrv_gl_mbsntslen(loc, c, n);
    gl_mbsntsbytes(loc, term.c_str());
    gl_mbwidth(loc, term.c_str());
    return 0;
}
