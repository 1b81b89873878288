/*
** Placeholder until date and time formatting lands. gl_mbsftime_core only
** converts the format with the context's string conversion method (-1 when
** it does not convert) and hands it to gl_wcsftime_core. gl_wcsftime_core
** writes nothing and returns 0; when measuring it counts every character of
** the format, directives included, as written literally (one character and
** its byte length each), without expanding any directive.
*/
#include <vector>

#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_query.h"

extern "C" {

int32_t gl_wcsftime_core(GlLocale *loc, gl_wchar_t *out, int32_t size, const gl_wchar_t *format,
                         GlCalTime *work, int32_t *chars, int32_t *bytes, int32_t mode)
{
    (void)out;
    (void)size;
    (void)work;
    (void)mode;
    if (format == nullptr || (chars == nullptr && bytes == nullptr)) return 0;
    for (const gl_wchar_t *p = format; *p != 0; p++) {
        int32_t len = gl_wclen(loc, *p);
        if (chars != nullptr) *chars += 1;
        if (bytes != nullptr && len > 0) *bytes += len;
    }
    return 0;
}

int32_t gl_mbsftime_core(GlLocale *loc, char *out, int32_t size, const char *format,
                         GlCalTime *work, int32_t *chars, int32_t *bytes, int32_t mode)
{
    if (format == nullptr) return 0;
    int32_t n = gl_mbsbytes(loc, format);
    if (n <= 0 || loc->mbstowcs == nullptr) return -1;
    std::vector<gl_wchar_t> wide(static_cast<size_t>(n) + 1, 0);
    if (loc->mbstowcs(loc, wide.data(), format, n + 1) < 0) return -1;
    (void)out;
    return gl_wcsftime_core(loc, nullptr, size, wide.data(), work, chars, bytes, mode);
}

} /* extern "C" */
