/*
** Date masks, letter-token formats and DATE text as programs and users
** hand them over: a byte that picks a day, then a mask up to a NUL and a
** text up to the end. The mask is translated in both modes (the format
** fits the room counted for it, the order names days, months and years
** only, a parse-mode format has all three), used to format the day into
** the promised 1,024 bytes and to read the text; the text is also read as
** a mask-driven date and the mask as a letter-token format into buffers of
** several sizes. Every result is a known code; a day read is a valid DATE
** or the NULL DATE.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_util.h"
#include "genlib/rdatefmt.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/types/rt_date.h"

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

bool valid_day(int32_t day) { return day == DATE_NULL || (day >= DATE_MIN && day <= DATE_MAX); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    require(rt_locale_ready() == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 2048) return 0;
    fuzzutil::Input in(data, size);
    static const int32_t k_days[] = {DATE_MIN, -1, 0, 1, 45357, DATE_MAX, DATE_NULL, DATE_MAX + 1};
    const int32_t day = k_days[in.byte() % 8];
    const std::string rest(reinterpret_cast<const char *>(in.rest()), in.left());
    const size_t nul = rest.find('\0');
    const std::string m = rest.substr(0, nul);
    std::string text = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
    text.resize(strlen(text.c_str()));

    for (int32_t mode = 0; mode < 2; mode++) {
        char *format = nullptr;
        int32_t era = -1, order[3] = {-1, -1, -1};
        int32_t rc = date_mask_to_format(m.c_str(), &format, &era, order, mode);
        require(rc == 0 || rc == -1212);
        if (rc != 0) {
            require(format == nullptr && era == -1 && order[0] == -1);
            continue;
        }
        require(era >= 0 && era <= 3);
        for (int32_t f : order) require(f >= 0 && f <= 3 && (mode == 0 || f != 0));
        require(strlen(format) <= m.size() * 10);
        if (mode == 1) {
            int32_t read = 12345;
            rc = date_parse_with_format(&read, format, text.c_str());
            if (rc == 0) require(valid_day(read));
        }
        free(format);
    }

    char *buf = static_cast<char *>(malloc(DATE_TEXT_MAX));
    int32_t rc = date_to_text_mask(day, m.c_str(), buf);
    if (rc == 0 && !m.empty() && strspn(m.c_str(), " \t\n\v\f\r") != m.size()) require(strlen(buf) < DATE_TEXT_MAX);
    free(buf);

    int32_t read = 12345;
    rc = date_from_text_mask(&read, m.c_str(), text.c_str());
    if (rc == 0) require(valid_day(read));
    rc = date_from_text(text.c_str(), &read);
    require(rc == 0 ? valid_day(read) : read == DATE_NULL);

    for (int32_t length : {1, 8, 64, 1100}) {
        char *out = static_cast<char *>(malloc((size_t)length));
        rc = date_format_translate(m.c_str(), out, length);
        require(rc == 0 || rc == -5853 || rc == -5854 || rc == -5855);
        if (rc == 0) require(strlen(out) < (size_t)length);
        free(out);
    }
    return 0;
}
