/*
** Placeholder for the statement layer's connection environment list and
** path helper, until that layer exists: connenv_get walks the pairs of a
** list for an exact name, and path_base_name finds the last component of a
** path; nothing else of the list (encoding, decoding, sending) is here.
*/
#include <cstring>

#include "asf/ns/ns_calls.h"

char *connenv_get(const char *name, const rt_connenv_t *list)
{
    if (name == nullptr || list == nullptr) return nullptr;
    for (int32_t i = 0; i < list->count; i++) {
        if (list->names != nullptr && list->names[i] != nullptr && strcmp(list->names[i], name) == 0)
            return list->values != nullptr ? list->values[i] : nullptr;
    }
    return nullptr;
}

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
