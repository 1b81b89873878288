/*
** DATE text as people type it, read by field order: the numeric short form,
** the field scanner (full and components-only) and its form that leaves
** today's date on failure, in the Japanese EUC locale (English and local
** month names, era names, multibyte text). The first byte picks the field
** order, the second the mode, era kind, year mode and century letter; the
** rest is the text, read from an area of exactly its size. Every result is
** one of the readers' codes, and every day number they give is NULL or a
** valid DATE.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_util.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_datefields.h"

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

bool known_code(int32_t rc)
{
    switch (rc) {
    case 0: case -1204: case -1205: case -1206: case -1210: case -1211: case -1212: case -1218:
    case -1236: case -1237: case -1263: case -1273: case -1276: case -23108:
        return true;
    default:
        return false;
    }
}

void check_day(int32_t rc, int32_t day)
{
    require(known_code(rc));
    if (rc == 0) require(day == DATE_NULL || (day >= DATE_MIN && day <= DATE_MAX));
}

const int32_t k_orders[8][3] = {{2, 1, 3}, {1, 2, 3}, {3, 2, 1}, {3, 1, 2}, {1, 3, 2}, {2, 3, 1}, {2, 0, 3}, {4, 1, 3}};
const int32_t k_letters[4] = {0, 'P', 'F', 'X'};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    setenv("CLIENT_LOCALE", "ja_jp.ujis", 1);
    setenv("DBTODAY", "2024-06-15 12:00:00", 1);
    require(rt_locale_ready() == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 256) return 0;
    const int32_t *order = k_orders[data[0] & 7];
    const int32_t mode = data[1] & 1 ? DATE_MODE_MASK : DATE_MODE_DBDATE;
    const int32_t era_kind = (data[1] >> 1) & 3;
    const int32_t year_mode = data[1] & 8 ? 3 : 0;
    const int32_t letter = k_letters[(data[1] >> 4) & 3];

    size_t n = size - 2;
    char *text = static_cast<char *>(malloc(n + 1));
    memcpy(text, data + 2, n);
    text[n] = '\0';

    int32_t day = 0;
    check_day(date_parse_numeric_century(&day, order, text, mode, letter), day);
    day = 0;
    check_day(date_parse_fields_century(&day, order, year_mode, era_kind, text, nullptr, 0, mode, letter), day);
    date_mdy_t mdy;
    require(known_code(date_parse_fields(&day, order, year_mode, era_kind, text, &mdy, 1, mode)));
    day = 0;
    int32_t rc = date_parse_fields_or_today_century(&day, order, year_mode, era_kind, text, mode, letter);
    check_day(rc, day);
    free(text);
    return 0;
}
