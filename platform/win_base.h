/*
** Base of the stand-in for the Windows interfaces: the fixed-width Win32
** types, the per-thread last-error cell and the handle table. Every other
** stand-in header includes this one; code above platform/ includes
** "platform/windows.h".
*/
#ifndef PLATFORM_WIN_BASE_H
#define PLATFORM_WIN_BASE_H

#include <cstddef>
#include <cstdint>

#include "oslib/os_const.h"

/* Win32 is LLP64: DWORD and LONG are 32 bits wide on every host. */
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef char CHAR;
typedef void *PVOID;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef DWORD *LPDWORD;
typedef DWORD *PDWORD;
typedef LONG *PLONG;
typedef LONG *LPLONG;
typedef BOOL *LPBOOL;
typedef BYTE *LPBYTE;
typedef void *HANDLE;
typedef HANDLE *PHANDLE;
typedef HANDLE *LPHANDLE;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

extern "C" {
DWORD GetLastError(void);
void SetLastError(DWORD code);
BOOL CloseHandle(HANDLE h);
}

/*
** The handle table (stand-in internals, used only inside platform/).
** A HANDLE is a small integer (index * 4 + 4) into a process-wide table, so
** a stale or made-up handle is detected and refused with
** ERROR_INVALID_HANDLE instead of being dereferenced.
*/
enum PlatHandleKind {
    PLAT_H_ANY = 0,
    PLAT_H_FILE,
    PLAT_H_PIPE,
    PLAT_H_PROCESS,
    PLAT_H_THREAD,
    PLAT_H_MUTEX,
    PLAT_H_EVENT,
    PLAT_H_TOKEN,
    PLAT_H_FIND,
    PLAT_H_SEMAPHORE,
    PLAT_H_OTHER
};

struct PlatObject {
    PlatHandleKind kind;
    /* Releases the object; called once, by CloseHandle or plat_handle_close. */
    void (*destroy)(PlatObject *self);
};

/* An object backed by a host file descriptor: files, pipe ends, console
** streams. ReadFile, WriteFile and CloseHandle work on every such object. */
struct PlatFdObject : PlatObject {
    int fd;          /* host descriptor, closed by the destroyer */
    DWORD flags;     /* FILE_FLAG_* given at open */
    bool own_fd;     /* false for the standard handles: never closed */
};

/* Makes a handle of the given kind over fd (taken over unless own_fd is
** false); null with ERROR_NOT_ENOUGH_MEMORY. */
HANDLE plat_fd_handle_new(int fd, PlatHandleKind kind, DWORD flags, bool own_fd);
/* The descriptor object behind h when h is a live file, pipe or console
** handle; null with ERROR_INVALID_HANDLE otherwise. */
PlatFdObject *plat_fd_object(HANDLE h);

/* Enters obj in the table; returns its handle, or null (ERROR_NOT_ENOUGH_MEMORY). */
HANDLE plat_handle_new(PlatObject *obj);
/* The object behind h when it is live and of the kind asked (PLAT_H_ANY: any
** kind); otherwise null with ERROR_INVALID_HANDLE set. */
PlatObject *plat_handle_get(HANDLE h, PlatHandleKind kind);
/* Removes h from the table and destroys its object; FALSE for a bad handle. */
BOOL plat_handle_close(HANDLE h);

/* Sets the last error from a host errno value as the platform would report
** the same failure; path (may be null) lets a missing file be told from a
** missing directory. Returns the Win32 code set. */
DWORD plat_set_error_from_errno(int host_errno, const char *path);

/* Converts a Windows-style path ("C:\a\b", "a\b", "/x/y") to a host path:
** backslashes become slashes. Returns false when out is too small. */
bool plat_host_path(const char *path, char *out, size_t outsz);

#endif
