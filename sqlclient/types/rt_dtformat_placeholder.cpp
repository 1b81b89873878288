/*
** Placeholder for the formatted DATETIME text until it is built: a
** DATETIME is neither read through a format (so text under USE_DTENV=1 is
** refused) nor written through one
** (so a DATETIME to text with GL_DATETIME set is refused), both with
** -1276, except the one text the clock writes, today's date as
** "%iY/%m/%d"; there is no DATETIME format in force and no format cut to
** a qualifier (so the per-locale cache of cut formats stays empty).
*/
#include <cstdio>
#include <cstring>

#include "sqlclient/types/rt_dtime_deps.h"

int32_t dtime_from_formatted_text(const char *, const char *, dtime_t *) { return -1276; }

int32_t dtime_from_formatted_text_century(const char *, const char *, dtime_t *, int32_t) { return -1276; }

int32_t dtime_to_formatted_text(const dtime_t *value, char *buf, int32_t length, const char *format)
{
    if (buf != nullptr && length > 0) buf[0] = '\0';
    uint8_t pairs[DTIME_PAIRS];
    if (buf == nullptr || format == nullptr || strcmp(format, "%iY/%m/%d") != 0 ||
        value->dt_value.sign == DEC_NULL_SIGN || dtime_unpack_digits(&value->dt_value, value->dt_qualifier, pairs) != 0 ||
        ((value->dt_qualifier >> 4) & 0xF) != TU_YEAR || (value->dt_qualifier & 0xF) < TU_DAY || length < 11)
        return -1276;
    snprintf(buf, (size_t)length, "%02u%02u/%02u/%02u", pairs[0], pairs[1], pairs[2], pairs[3]);
    return 0;
}

int32_t rt_dtime_format_in_force(char **out)
{
    if (out != nullptr) *out = nullptr;
    return -1276;
}

char *rt_dtime_format_for_qual(int32_t, const char *) { return nullptr; }
