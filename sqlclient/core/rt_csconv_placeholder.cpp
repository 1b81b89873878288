/*
** Placeholder for the client/database code-set conversion, until it exists:
** rt_cs_convert_alloc only copies its input (no locale state ever holds a
** converter before the conversion layer exists); with a converter it
** refuses (-1). Nothing is converted.
*/
#include "sqlclient/core/rt_core_calls.h"

#include <cstdlib>
#include <cstring>

int32_t rt_cs_convert_alloc(struct CvoConverter *cv, const char *in, int32_t *len, char **out)
{
    if (out == nullptr) return -1;
    *out = nullptr;
    if (cv != nullptr || in == nullptr) return -1;
    size_t n = len != nullptr ? (size_t)(*len > 0 ? *len : 0) : strlen(in) + 1;
    char *copy = static_cast<char *>(malloc(n > 0 ? n : 1));
    if (copy == nullptr) return -1;
    memcpy(copy, in, n);
    *out = copy;
    return (int32_t)n;
}
