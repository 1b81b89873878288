/*
** The locale library's number conversions and scanf-style engine on
** arbitrary text, in a locale of every shipped code set. Input: a byte that
** chooses the locale, a byte of options (grouping, base, monetary), then a
** format and, after the first newline, the text to read. The text goes
** through every text-to-number conversion (wide and multibyte) and the
** field readers; the format and text through both scanf-style entry points
** with pointers to buffers that hold any field the text can make. Integers
** taken from the input are written back as text into buffers of exactly
** the size given. End positions must stay within the text.
*/
#include "fuzz/fuzz_codeset.h"
#include "fuzz/fuzz_util.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "locale/core/gl_create.h"
#include "locale/core/gl_locale.h"
#include "locale/format/gl_fmt_wide.h"
#include "locale/format/gl_numconv.h"
#include "locale/format/gl_scanf.h"

using fuzzutil::N_LOCALES;

static GlLocale *g_loc[N_LOCALES];

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    fuzzutil::load_locales(g_loc);
    return 0;
}

using fuzzutil::check_within;

static void numbers(GlLocale *loc, const std::string &text, int32_t base, int32_t grouping,
                    int32_t monetary)
{
    const char *t = text.c_str();
    char *end = nullptr;
    gl_mbstol(loc, t, &end, base, grouping);
    check_within(t, text.size(), end);
    gl_mbstoul(loc, t, &end, base, grouping);
    check_within(t, text.size(), end);
    gl_mbstod(loc, t, &end, grouping);
    check_within(t, text.size(), end);
    gl_strtoull_ascii(t, &end, base);
    check_within(t, text.size(), end);

    gl_wchar_t local[64];
    GlWideBuf wide;
    int64_t n = gl_fmt_widen(loc, t, local, 64, &wide);
    if (n < 0) return;
    const gl_wchar_t *w = wide.p;
    size_t wbytes = static_cast<size_t>(n) * sizeof(gl_wchar_t);
    gl_wchar_t *wend = nullptr;
    gl_wcstol(loc, w, &wend, base, grouping);
    check_within(w, wbytes, wend);
    gl_wcstoul(loc, w, &wend, base, grouping);
    check_within(w, wbytes, wend);
    gl_wcstoull(loc, w, &wend, base, grouping);
    check_within(w, wbytes, wend);
    gl_wcstod_num_mon(loc, w, &wend, grouping, monetary);
    check_within(w, wbytes, wend);

    for (int32_t width : {0, 1, 3, 40}) {
        for (int32_t precision : {-1, 0, 5}) {
            const gl_wchar_t *p = w;
            uint64_t v = 0;
            int32_t neg = 0;
            gl_scan_integer(loc, &v, &neg, base < 2 ? 10 : base, &p, width, precision);
            check_within(w, wbytes, p);
            p = w;
            uint32_t v32 = 0;
            gl_scan_integer32(loc, &v32, &neg, base < 2 ? 10 : base, &p, width, precision);
            check_within(w, wbytes, p);
            p = w;
            double d = 0;
            gl_scan_double(loc, &d, &p, width, precision, grouping ? 0x1 : 0);
            check_within(w, wbytes, p);
        }
    }
}

static void to_text(GlLocale *loc, const uint8_t *data, size_t size, int32_t base, int32_t grouping)
{
    int32_t value = 0;
    memcpy(&value, data, size < 4 ? size : 4);
    for (int32_t room : {0, 1, 2, 5, 12, 40}) {
        std::vector<gl_wchar_t> w(static_cast<size_t>(room > 0 ? room : 1));
        gl_ltowcs(loc, room > 0 ? w.data() : nullptr, room, value, base, grouping);
        gl_ultowcs(loc, room > 0 ? w.data() : nullptr, room, static_cast<uint32_t>(value), base,
                   grouping);
        std::vector<char> m(static_cast<size_t>(room > 0 ? room : 1));
        gl_ltombs(loc, room > 0 ? m.data() : nullptr, room, value, base, grouping);
        gl_ultombs(loc, room > 0 ? m.data() : nullptr, room, static_cast<uint32_t>(value), base,
                   grouping);
    }
}

static void scan(GlLocale *loc, const std::string &format, const std::string &text)
{
    /* Each directive takes at most two arguments ('*' precision, pointer). */
    size_t directives = 0;
    for (char c : format)
        if (c == '%') directives++;
    if (directives > 6) return;
    /* Every field fits: a string of the whole text, wide or encoded. */
    size_t room = (text.size() + 2) * 16;
    std::vector<std::vector<char>> slots(14, std::vector<char>(room));
    void *a[14];
    for (int i = 0; i < 14; i++)
        a[i] = slots[i].data();
    gl_mbsscanf(loc, text.c_str(), format.c_str(), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                a[8], a[9], a[10], a[11], a[12], a[13]);
    gl_wchar_t li[64], lf[64];
    GlWideBuf wi, wf;
    if (gl_fmt_widen(loc, text.c_str(), li, 64, &wi) < 0 ||
        gl_fmt_widen(loc, format.c_str(), lf, 64, &wf) < 0)
        return;
    gl_wcsscanf(loc, wi.p, wf.p, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                a[11], a[12], a[13]);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 4096) return 0;
    GlLocale *loc = g_loc[data[0] % N_LOCALES];
    uint8_t opt = data[1];
    int32_t grouping = opt & 1;
    int32_t monetary = (opt >> 1) & 1;
    static const int32_t BASES[] = {10, 0, 2, 8, 16, 36, 37, -1};
    int32_t base = BASES[(opt >> 2) & 7];
    std::string rest(reinterpret_cast<const char *>(data + 2), size - 2);
    rest = rest.substr(0, rest.find('\0'));
    size_t nl = rest.find('\n');
    std::string format = nl == std::string::npos ? std::string() : rest.substr(0, nl);
    std::string text = nl == std::string::npos ? rest : rest.substr(nl + 1);

    numbers(loc, text, base, grouping, monetary);
    to_text(loc, data + 2, size - 2, base, grouping);
    if (nl != std::string::npos) scan(loc, format, text);
    return 0;
}
