/*
** The metadata file of our directory storage manager, as BSAGetObject
** reads it: refused, or an object whose names and resource type end
** inside their fields, whose names are absolute, and which is written
** back into the same object.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/xbsadir/xbsadir_meta.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    xbsadir_meta_t m, back;
    if (xbsadir_meta_parse(reinterpret_cast<const char *>(data), size, &m) != 0) return 0;
    if (strnlen(m.space, sizeof m.space) >= sizeof m.space || strnlen(m.path, sizeof m.path) >= sizeof m.path ||
        strnlen(m.resource, sizeof m.resource) >= sizeof m.resource)
        abort();
    if (m.space[0] != '/' || m.path[0] != '/' || m.size > (uint64_t)INT64_MAX) abort();
    char text[XBSADIR_META_MAX];
    int n = xbsadir_meta_format(&m, text, sizeof text);
    if (n < 0) return 0;
    if (xbsadir_meta_parse(text, (size_t)n, &back) != 0 || memcmp(&m, &back, sizeof m) != 0) abort();
    return 0;
}
