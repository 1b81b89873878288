/*
** GetModuleFileNameA: the executable's path from /proc/self/exe, as the host
** names it (forward slashes; the system accepts both separators).
*/
#include "platform/win_modpath.h"

#include <cerrno>
#include <cstring>
#include <limits.h>
#include <unistd.h>

extern "C" DWORD GetModuleFileNameA(HMODULE module, LPSTR name, DWORD size)
{
    if (module != nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    char path[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    if (n < 0) {
        plat_set_error_from_errno(errno, nullptr);
        return 0;
    }
    path[n] = '\0';
    if (size == 0 || name == nullptr) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if ((DWORD)n >= size) {
        memcpy(name, path, size - 1);
        name[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    memcpy(name, path, (size_t)n + 1);
    return (DWORD)n;
}
