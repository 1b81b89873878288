/*
** Name ordering in the client locale. Single-byte locales compare bytes as
** unsigned values, which is also what the server's own name lists use;
** multibyte locales go through the locale library so that a character is
** never split.
*/
#include "sqlclient/core/rt_namecmp.h"

#include <cstring>

#include "locale/core/gl_string.h"
#include "sqlclient/core/rt_locale.h"

int rt_name_compare(const void *a, const void *b)
{
    const char *x = *(const char *const *)a;
    const char *y = *(const char *const *)b;
    if (x == nullptr || y == nullptr) return (x != nullptr) - (y != nullptr);
    GlLocale *ctx = rt_thread_locale_context();
    if (ctx == nullptr || rt_context_single_byte(ctx) != 0) {
        int c = strcmp(x, y); /* strcmp compares as unsigned char */
        return (c > 0) - (c < 0);
    }
    int32_t c = gl_full_mbscmp(ctx, x, y);
    return (c > 0) - (c < 0);
}
