/*
** Placeholder for the runtime's path helper, until the by-reference
** interface that owns it exists: path_base_name finds the last component
** of a path (after a drive letter and colon, and the last '/' or '\');
** nothing else of that interface is here.
*/
#include "asf/ns/ns_calls.h"

char *path_base_name(char *path)
{
    if (path == nullptr) return nullptr;
    char *base = path;
    if (((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) && path[1] == ':')
        base = path + 2;
    for (char *p = base; *p != '\0'; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}
