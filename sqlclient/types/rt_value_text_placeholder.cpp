/*
** Placeholder for the text of a typed value, until it exists: NULL values
** (blanks, or the empty string for width 0), character values (cut at the
** width, blank-filled; no multibyte or VARCHAR-fill rule) and BOOLEAN
** values (t or f) are rendered; every other type is refused with -1260, so
** numbers and dates cannot yet go into character columns or variables.
*/
#include "sqlclient/types/rt_value_text.h"

#include <cstring>

#include "sqlclient/core/rt_thread.h"
#include "sqlclient/types/rt_types.h"

int32_t value_to_text(const rt_value_t *value, char *out, int32_t width, int32_t left)
{
    (void)left;
    if (rt_thread_state() == nullptr) return -406;
    int32_t t = value->type & 0xff;
    const char *src = nullptr;
    int32_t n = 0;
    char letter[1];
    if (value->indicator < 0) {
        n = 0;
    } else if (t == SQL_CHAR || t == SQL_NCHAR || t == SQL_VARCHAR || t == SQL_NVARCHAR || t == SQL_LVARCHAR) {
        src = value->v.text.data;
        n = src != nullptr && value->v.text.length > 0 ? value->v.text.length : 0;
    } else if (t == SQL_BOOLEAN) {
        letter[0] = value->v.text.data != nullptr && value->v.text.data[0] != 0 ? 't' : 'f';
        src = letter;
        n = 1;
    } else {
        return -1260;
    }
    if (width <= 0) {
        if (n > 0) memcpy(out, src, (size_t)n);
        out[n] = '\0';
        return 0;
    }
    if (n > width) n = width;
    if (n > 0) memcpy(out, src, (size_t)n);
    memset(out + n, ' ', (size_t)(width - n));
    return 0;
}
