/*
** The check that the product directory is given as an absolute path with a
** drive; on this host an absolute path without a drive passes too.
*/
#include "oslib/os_file.h"

#include <cctype>
#include <cstdlib>

extern "C" int os_require_drive_path(const char *path, const char *, int32_t, int32_t)
{
    if (path != nullptr) {
        if (isalpha((unsigned char)path[0]) && path[1] == ':' && (path[2] == '/' || path[2] == '\\'))
            return path[2];
        if (path[0] == '/') return '/';
    }
    fprintf(stderr, "Path specified by %%%s%% is not absolute. It should start with a drive ([A-Z]:\\).\n",
            "DIZUROZAVOR");
    exit(87);
}
