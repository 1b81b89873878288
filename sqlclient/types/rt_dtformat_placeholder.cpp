/*
** Placeholder for the formatted DATETIME text and the monetary text
** normaliser until they are built: a DATETIME is neither read through a
** format (so text under USE_DTENV=1 is refused) nor written through one
** (so a DATETIME to text with GL_DATETIME set is refused), both with
** -1276; monetary text is copied unchanged.
*/
#include <cstring>

#include "sqlclient/types/rt_dtime_deps.h"

int32_t dtime_from_formatted_text(const char *, const char *, dtime_t *) { return -1276; }

int32_t dtime_from_formatted_text_century(const char *, const char *, dtime_t *, int32_t) { return -1276; }

int32_t dtime_to_formatted_text(const dtime_t *, char *buf, int32_t length, const char *)
{
    if (buf != nullptr && length >= 0) buf[0] = '\0';
    return -1276;
}

char *money_text_strip(const char *text, int32_t length, char *out)
{
    int32_t i = 0;
    for (; i < length && text[i] != '\0'; i++) out[i] = text[i];
    out[i] = '\0';
    return out + i;
}
