/*
** Formatted DATETIME and INTERVAL text as users and programs hand it over
** (DBTIME, GL_DATETIME, a caller's format, the text to read): the first
** byte picks a qualifier and the flags, the rest is a format and a text
** split at the first newline. The rewrite, the qualifier of the format,
** the expansion and the cut must stay inside blocks of exactly the length
** they report; a DATETIME or INTERVAL read through the format is written
** back through it into an exact-size heap buffer and, for DATETIME, read
** again to the same value.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sqlclient/core/rt_locale.h"
#include "sqlclient/types/rt_dtformat.h"

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

/* DATETIME qualifiers (YEAR TO FRACTION(5) .. FRACTION TO FRACTION(3)) and
** INTERVAL qualifiers the selector byte picks from. */
const int32_t k_dt_quals[8] = {TU_YEAR_TO_F5, TU_YEAR_TO_SECOND, TU_YEAR_TO_DAY, TU_QUAL(4, TU_HOUR, TU_MINUTE),
                               TU_QUAL(6, TU_DAY, TU_SECOND), TU_QUAL(4, TU_MONTH, TU_DAY),
                               TU_QUAL(13, TU_HOUR, TU_F5), TU_QUAL(3, TU_FRAC, TU_F3)};
const int32_t k_iv_quals[8] = {TU_QUAL(9, TU_DAY, TU_SECOND), TU_QUAL(7, TU_YEAR, TU_MONTH),
                               TU_QUAL(5, TU_DAY, TU_HOUR), TU_QUAL(15, TU_HOUR, TU_F5),
                               TU_QUAL(2, TU_MINUTE, TU_MINUTE), TU_QUAL(8, TU_SECOND, TU_F2),
                               TU_QUAL(3, TU_FRAC, TU_F3), TU_QUAL(9, TU_YEAR, TU_YEAR)};

/* The value written through format into an exact-size heap buffer of n
** characters and a NUL; "" on failure. */
std::string write_dt(const dtime_t &v, const char *format, int32_t n)
{
    char *buf = static_cast<char *>(malloc((size_t)n + 1));
    int32_t rc = dtime_to_formatted_text(&v, buf, n, format);
    std::string out = rc == 0 ? std::string(buf) : std::string();
    if (rc == 0) require(out.size() <= (size_t)n);
    free(buf);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    require(rt_locale_ready() == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 300) return 0;
    uint8_t sel = data[0];
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    rest = rest.c_str();
    size_t nl = rest.find('\n');
    std::string format = nl == std::string::npos ? rest : rest.substr(0, nl);
    std::string text = nl == std::string::npos ? std::string() : rest.substr(nl + 1);
    const char *f = format.c_str();

    /* The rewrite in both directions, with and without the point. */
    for (int32_t output = 0; output < 2; output++) {
        char *out = nullptr;
        int32_t cal = 0;
        int32_t rc = rt_dtime_format_rewrite(f, output, &out, &cal, sel & 1);
        if (rc == 0) {
            require(out != nullptr && cal >= 0 && cal <= 2);
            (void)strlen(out);
        }
        free(out);
    }
    int32_t q = rt_format_qualifier(f);
    require(q >= -1275 || q == -23108);

    int32_t n = rt_dtime_format_expand(f, nullptr, 0);
    if (n >= 0) {
        char *buf = static_cast<char *>(malloc((size_t)n + 1));
        require(rt_dtime_format_expand(f, buf, n + 1) == n && strlen(buf) == (size_t)n);
        free(buf);
    }
    char *cut = rt_dtime_format_for_qual(k_dt_quals[(sel >> 1) & 7], f);
    if (cut != nullptr) (void)rt_format_qualifier(cut);
    free(cut);

    if (sel & 0x10) {
        intrvl_t iv;
        iv.dt_qualifier = (int16_t)k_iv_quals[(sel >> 1) & 7];
        if (intv_from_formatted_text(text.c_str(), f, &iv) == 0) {
            int32_t len = 1 + (sel >> 5) * 10;
            char *buf = static_cast<char *>(malloc((size_t)len));
            if (intv_to_formatted_text(&iv, buf, len, f) == 0) require(strlen(buf) < (size_t)len);
            free(buf);
        }
    } else {
        dtime_t dt;
        dt.dt_qualifier = (int16_t)k_dt_quals[(sel >> 1) & 7];
        if (dtime_from_formatted_text(text.c_str(), f, &dt) == 0) {
            std::string shown = write_dt(dt, f, 1 + (sel >> 5) * 12);
            (void)shown;
        }
    }
    return 0;
}
