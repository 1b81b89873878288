/*
** The module file name of the running program, from the host's view of the
** process (/proc/self/exe), with the platform's truncation rules.
*/
#include "platform/win_module_path.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

extern "C" DWORD GetModuleFileNameA(HMODULE module, LPSTR buf, DWORD size)
{
    if (module != nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (buf == nullptr || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char path[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    if (n < 0) {
        plat_set_error_from_errno(errno, nullptr);
        return 0;
    }
    path[n] = '\0';
    size_t len = (size_t)n;
    if (len >= size) {
        memcpy(buf, path, size - 1);
        buf[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    memcpy(buf, path, len + 1);
    return (DWORD)len;
}
