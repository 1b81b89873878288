/*
** The locale library's money parser on arbitrary text and formats, in a
** locale of every shipped code set, and the money formatter on what it
** read. Input: a byte that chooses the locale, then a format and, after
** the first newline, the text to read. The text is read by both parser
** entry points; every amount they store is written again with the same
** format and with fixed ones into buffers of several sizes (the runtime's
** 80 bytes among them). End positions must stay within the text and a
** result must fit the buffer it was written into.
*/
#include "fuzz/fuzz_codeset.h"
#include "fuzz/fuzz_util.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "locale/core/gl_locale.h"
#include "locale/format/gl_fmt_wide.h"
#include "locale/format/gl_money.h"

using fuzzutil::N_LOCALES;

static GlLocale *g_loc[N_LOCALES];

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    fuzzutil::load_locales(g_loc);
    return 0;
}

using fuzzutil::check_within;

static void write_back(GlLocale *loc, const std::string &format, const double *v)
{
    const char *formats[] = {format.c_str(), "%n", "%i", "%=*#12.3n", "%(!-30.0n", "%+^#3n"};
    for (const char *f : formats) {
        for (int32_t size : {1, 7, 80, 300}) {
            std::vector<char> out(static_cast<size_t>(size) + 8, '\x7f');
            int32_t r = gl_mbsfmon(loc, out.data(), size, f, v[0], v[1], v[2], v[3], v[4], v[5],
                                   v[6], v[7]);
            if (r >= size) abort();
            for (size_t i = static_cast<size_t>(size); i < out.size(); i++)
                if (out[i] != '\x7f') abort();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096) return 0;
    GlLocale *loc = g_loc[data[0] % N_LOCALES];
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    rest = rest.substr(0, rest.find('\0'));
    size_t nl = rest.find('\n');
    std::string format = nl == std::string::npos ? std::string("%n") : rest.substr(0, nl);
    std::string text = nl == std::string::npos ? rest : rest.substr(nl + 1);
    size_t directives = 0;
    for (char c : format)
        if (c == '%') directives++;
    if (directives > 8) return 0;

    double v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const char *end = gl_mbspmon(loc, text.c_str(), format.c_str(), &v[0], &v[1], &v[2], &v[3],
                                 &v[4], &v[5], &v[6], &v[7]);
    check_within(text.c_str(), text.size(), end);

    gl_wchar_t li[64], lf[64];
    GlWideBuf wi, wf;
    int64_t n = gl_fmt_widen(loc, text.c_str(), li, 64, &wi);
    if (n >= 0 && gl_fmt_widen(loc, format.c_str(), lf, 64, &wf) >= 0) {
        double w[8];
        const gl_wchar_t *wend =
            gl_wcspmon(loc, wi.p, wf.p, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &w[6], &w[7]);
        check_within(wi.p, static_cast<size_t>(n) * sizeof(gl_wchar_t), wend);
    }
    if (end != nullptr) write_back(loc, format, v);
    return 0;
}
