/*
** Locale object files as the loader reads them: the input is written as a
** file and loaded, whole or as one category, into a fresh context by the
** category-setting function; a context that loads is then used on a sample
** text (characters, collation, transformation), and its time lists, eras
** and alternative digits on a few dates, as a program would; its own time
** formats and names are written by the time formatter, whose result must
** fit its buffer and stay within the format's measure.
*/
#include "fuzz/fuzz_util.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "locale/core/gl_create.h"
#include "locale/core/gl_ext.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_mbwc.h"
#include "locale/format/gl_era.h"
#include "locale/format/gl_ftime.h"
#include "locale/format/gl_ftime_fields.h"
#include "locale/format/gl_timeinfo.h"

/* The time lists, the era of a few dates there and back, and the E and O
** fields, written and measured. */
static void use_time(GlLocale *loc)
{
    for (int32_t item = 1; item <= 8; item++) {
        char **list = nullptr;
        int32_t count = 0;
        if (gl_mbstimeinfo(loc, item, &list, &count) != 0) continue;
        for (int32_t i = 0; i < count; i++) gl_mem_free(list[i]);
        gl_mem_free(list);
    }
    GlNameMaxima max;
    gl_time_name_maxima(loc, &max);
    static const int32_t years[] = {-1900, 0, 89, 124, 8099};
    static const char *const letters[2] = {"Cgy", "CDdeHIjmMRSTuwy"}; /* E, then O */
    for (int32_t y : years) {
        GlCalTime t{};
        t.year = y;
        t.mon = 5;
        t.mday = 8;
        t.hour = 13;
        t.yday = 150;
        if (gl_time_has_eras(loc)) {
            int32_t e = gl_era_find(loc->time.eras, loc->time.era_count, &t);
            if (e >= 0) {
                int64_t ey = gl_era_year(loc->time.eras, e, &t);
                GlCalTime back = t;
                if (ey >= INT32_MIN && ey <= INT32_MAX) gl_era_to_year(loc, e, (int32_t)ey, &back);
            }
        }
        static const char format[] = "%c|%x|%X|%r|%Ec|%Ex|%EX|%EY|%a %A %b %B %p|%Oy %Od %Ey %EC %Eg|%12A";
        loc->error_cell = 0;
        const int32_t measured = gl_mbsfmtexpand(loc, 1, format);
        const bool whole = loc->error_cell == 0;
        GlTime plain;
        gl_time_from_engine(&t, &plain);
        char text[300];
        memset(text, 0x7f, sizeof text);
        int32_t written = gl_mbsftime(loc, text, 256, format, &plain);
        if (written >= 256) abort();
        for (size_t i = 256; i < sizeof text; i++)
            if (text[i] != 0x7f) abort();
        if (written > 0 && whole && written > measured) abort();

        gl_wchar_t out[64];
        for (int kind = 0; kind < 2; kind++) {
            if (!(kind == 0 ? gl_time_has_eras(loc) : gl_time_has_alt_digits(loc))) continue;
            auto field = kind == 0 ? gl_ftime_era_field : gl_ftime_alt_field;
            for (const char *l = letters[kind]; *l != 0; l++) {
                GlOutCursor cur;
                gl_out_cursor_init(&cur, out, 64);
                int32_t chars = 0, bytes = 0;
                field(loc, (gl_wchar_t)*l, &cur, &t, 5, -1, 0, '0', nullptr, nullptr, nullptr);
                field(loc, (gl_wchar_t)*l, nullptr, &t, 5, 3, -1, ' ', &chars, &bytes, &max);
            }
        }
    }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 1) return 0;
    /* First byte: the category set (1 all, 2 to 7 one of them). */
    int32_t category = 1 + data[0] % 7;
    const std::string &dir = fuzzutil::temp_dir();
    if (!fuzzutil::write_file(dir + "/fuzz.lco", data + 1, size - 1)) return 0;

    GlLocale *loc = nullptr;
    if (gl_create_null_locale_4(&loc) != 0) return 0;
    char *spec = set_categories(loc, category, "fuzz.lco", dir.c_str());
    if (spec != nullptr) {
        gl_destroystring(spec);
        static const char sample[] = "Abc \xE9t\xE9 \xC3\xA9\x82\xA0 \xA1\xB1 z09";
        gl_wchar_t ws[64];
        char back[256];
        gl_wchar_t wc;
        for (int32_t i = 0; i < (int32_t)sizeof sample - 1; i++) {
            gl_full_mbtowc(loc, &wc, sample + i, (int32_t)sizeof sample - 1 - i);
            gl_full_mblen(loc, sample + i, (int32_t)sizeof sample - 1 - i);
        }
        if (loc->mbstowcs != nullptr) {
            int n = loc->mbstowcs(loc, ws, sample, 63);
            if (n >= 0 && n < 64) {
                ws[n] = 0;
                gl_full_wcstombs(loc, back, ws, (int32_t)sizeof back);
            }
        }
        if (loc->coll != nullptr) loc->coll(loc, sample, "abc");
        if (loc->xfrm != nullptr) loc->xfrm(loc, back, sample, (int32_t)sizeof back);
        use_time(loc);
    }
    gl_free_locale(loc);
    return 0;
}
