/*
** The OS layer's shared error handling and process end: Win32 error codes
** turned into the system's errno values, the one-line report of a failed
** Win32 call, and the orderly exit that flushes every stream first.
*/
#include "oslib/nt_api.h"

#include <cerrno>
#include <cstdio>

#include "oslib/os_const.h"
#include "oslib/sec_groups.h"
#include "platform/windows.h"

extern "C" int w32err_to_errno(uint32_t w32err)
{
    switch (w32err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY: return OS_ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED: return OS_EACCES;
    case ERROR_INVALID_HANDLE: return OS_EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_WORKING_SET_QUOTA:
    case ERROR_PAGEFILE_QUOTA: return OS_ENOMEM;
    case ERROR_HANDLE_EOF: return OS_ENXIO;
    case ERROR_NETWORK_BUSY:
    case ERROR_PATH_BUSY: return OS_EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return OS_EEXIST;
    case ERROR_INVALID_PARAMETER: return OS_EINVAL;
    case ERROR_OPEN_FAILED:
    case ERROR_OPERATION_ABORTED:
    case ERROR_IO_INCOMPLETE:
    case ERROR_IO_DEVICE: return OS_EIO;
    case ERROR_BUFFER_OVERFLOW: return OS_ENAMETOOLONG;
    case ERROR_IO_PENDING: return OS_EPENDING;
    case ERROR_COMMITMENT_LIMIT: return OS_E2BIG;
    case ERROR_INVALID_USER_BUFFER: return OS_EFAULT;
    default: return 0;
    }
}

void os_w32_diag(const char *call, const char *src, int line)
{
    /* The report is information only; it must not disturb the errno that the
    ** failing call has just set, whatever printing does to it. */
    int saved = errno;
    printf("%s: w32ec=%d at %s:%d\n", call ? call : "", (int)GetLastError(), src ? src : "",
           line);
    errno = saved;
}

void os_exit_process(int32_t code)
{
    sec_release_thread_groups();
    /* Every output stream is written, each through its own lock, for as long
    ** as its reader takes. The lock of the standard input stream is not
    ** waited for: the main thread holds it while it waits for the operator's
    ** answer when an interrupt at the prompt ends the process from the
    ** console thread. */
    _flushall();
    ExitProcess((UINT)code);
}
