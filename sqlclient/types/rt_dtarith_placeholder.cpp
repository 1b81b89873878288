/*
** Placeholder for the DATE mask reader until it is built: DATE text is
** read by one mask only, "yyyy/mm/dd" (today's date from the clock), any
** other mask or text is refused with -1212 and a NULL DATE.
*/
#include <cstring>

#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_dtime_deps.h"

int32_t date_from_text_mask(int32_t *out, const char *mask, const char *text)
{
    *out = DATE_NULL;
    if (mask == nullptr || text == nullptr || strcmp(mask, "yyyy/mm/dd") != 0 || strlen(text) != 10 ||
        text[4] != '/' || text[7] != '/')
        return DATE_E_DBDATE;
    int32_t v[3] = {0, 0, 0};
    const int32_t at[3] = {0, 5, 8}, len[3] = {4, 2, 2};
    for (int32_t f = 0; f < 3; f++)
        for (int32_t i = 0; i < len[f]; i++) {
            char c = text[at[f] + i];
            if (c < '0' || c > '9') return DATE_E_DBDATE;
            v[f] = v[f] * 10 + (c - '0');
        }
    date_mdy_t mdy = {(int16_t)v[1], (int16_t)v[2], (int16_t)v[0]};
    int32_t rc = date_from_mdy(&mdy, out);
    if (rc != 0) *out = DATE_NULL;
    return rc;
}
