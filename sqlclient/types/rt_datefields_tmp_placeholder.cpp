/*
** Temporary placeholder for the DATE field readers until they are built;
** the field readers (rt_datefields.cpp) replace this file. It does the
** least the DATE text entry points' callers need today:
** - date_parse_numeric_century reads only three numeric fields separated
**   by one '/' each, in the given order, with a year of exactly four
**   digits (the clock's "yyyy/mm/dd"); anything else -1212;
** - date_parse_fields_or_today_century refuses every text with -1212 and
**   writes nothing (today's date is not stored).
*/
#include "sqlclient/types/rt_datefields.h"

int32_t date_parse_numeric_century(int32_t *out, const int32_t order[3], const char *text, int32_t,
                                   int32_t)
{
    if (out == nullptr || order == nullptr || text == nullptr) return DATE_E_DBDATE;
    int32_t v[4] = {0, 0, 0, 0};
    const char *p = text;
    for (int32_t f = 0; f < 3; f++) {
        if (order[f] < 1 || order[f] > 3) return DATE_E_DBDATE;
        int32_t digits = 0;
        while (*p >= '0' && *p <= '9' && digits < 4) v[order[f]] = v[order[f]] * 10 + (*p++ - '0'), digits++;
        if (digits == 0 || (order[f] == 3 ? digits != 4 : digits > 2)) return DATE_E_DBDATE;
        if (f < 2 && *p++ != '/') return DATE_E_DBDATE;
    }
    if (*p != '\0') return DATE_E_DBDATE;
    date_mdy_t mdy = {(int16_t)v[2], (int16_t)v[1], (int16_t)v[3]};
    return date_from_mdy(&mdy, out);
}

int32_t date_parse_fields_or_today_century(int32_t *, const int32_t[3], int32_t, int32_t, const char *, int32_t,
                                           int32_t)
{
    return DATE_E_DBDATE;
}
