/*
** Placeholder for the monetary text normaliser until it is built: monetary
** text is copied unchanged (no currency symbols removed, separators left as
** they are), so callers read plain number text only.
*/
#include "sqlclient/types/rt_dtime_deps.h"

char *money_text_strip(const char *text, int32_t length, char *out)
{
    int32_t i = 0;
    for (; i < length && text[i] != '\0'; i++) out[i] = text[i];
    out[i] = '\0';
    return out + i;
}
