/*
** Placeholder for the host-variable value transfer, until it exists:
** rt_convert_any copies a character text (type 100) into a character host
** variable, blank-padded to its length less one and terminated, and a
** 32-bit integer (type 102) into a 16-, 32- or 64-bit integer variable
** (types 101, 102, 103). Any other pair of types gives -1285 (recorded);
** no typed value, indicator or locale is involved.
*/
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_sqlca.h"

#include <cstring>

int32_t rt_convert_any(const void *src, int32_t src_type, int32_t src_len, void *dst, int32_t dst_type,
                       int32_t dst_len, rt_thread_block_t *block)
{
    int32_t rc = -1285;
    if (src == nullptr || dst == nullptr || src_type == -1 || dst_type == -1) {
        rc = -486;
    } else if (src_type == 100 && dst_type == 100 && dst_len > 0) {
        const char *s = static_cast<const char *>(src);
        size_t n = src_len > 0 ? strnlen(s, (size_t)src_len) : 0;
        size_t room = (size_t)dst_len - 1;
        if (n > room) n = room;
        char *d = static_cast<char *>(dst);
        memcpy(d, s, n);
        memset(d + n, ' ', room - n);
        d[room] = '\0';
        rc = 0;
    } else if (src_type == 102) {
        int32_t v;
        memcpy(&v, src, sizeof v);
        if (dst_type == 101 && dst_len >= 2 && v >= -32767 && v <= 32767) {
            int16_t s16 = (int16_t)v;
            memcpy(dst, &s16, sizeof s16);
            rc = 0;
        } else if (dst_type == 102 && dst_len >= 4) {
            memcpy(dst, &v, sizeof v);
            rc = 0;
        } else if (dst_type == 103 && dst_len >= 8) {
            int64_t v64 = v;
            memcpy(dst, &v64, sizeof v64);
            rc = 0;
        }
    }
    if (rc != 0 && block != nullptr) rt_set_sqlcode(rc, block);
    return rc;
}
