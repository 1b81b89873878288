/*
** Stand-in for process and system services the OS layer's client half
** calls: the system version, priority classes over the host's nice values,
** working-set sizes (remembered, never enforced), per-thread CPU times from
** the kernel's per-thread accounting, duplication of file handles and of the
** calling thread's pseudo handle, file mappings over mmap, file copies,
** window lookup (no windows exist here), the error mode and the process
** heap.
*/
#ifndef PLATFORM_WIN_SYSTEM_H
#define PLATFORM_WIN_SYSTEM_H

#include "platform/win_base.h"
#include "platform/win_msg.h"

typedef struct _OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
} OSVERSIONINFOA, *LPOSVERSIONINFOA;
static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA size");

#define VER_PLATFORM_WIN32_NT 2u

/* Priority classes. */
#define IDLE_PRIORITY_CLASS 0x00000040u
#define BELOW_NORMAL_PRIORITY_CLASS 0x00004000u
#ifndef NORMAL_PRIORITY_CLASS
#define NORMAL_PRIORITY_CLASS 0x00000020u
#endif
#define ABOVE_NORMAL_PRIORITY_CLASS 0x00008000u
#define HIGH_PRIORITY_CLASS 0x00000080u
#define REALTIME_PRIORITY_CLASS 0x00000100u

#define DUPLICATE_CLOSE_SOURCE 0x00000001u
#define DUPLICATE_SAME_ACCESS 0x00000002u

#define HEAP_ZERO_MEMORY 0x00000008u

#define PAGE_READONLY 0x02u
#define FILE_MAP_READ 0x0004u



extern "C" {
/* Windows 10 (10.0, build 19045, the NT family); FALSE with
** ERROR_INSUFFICIENT_BUFFER when the size field is not the record's. */
BOOL GetVersionExA(LPOSVERSIONINFOA info);

/* The process's priority class, read from its nice value: below -10 high,
** below 0 above normal, 0 normal, up to 10 below normal, above that idle.
** Setting maps back onto nice values (-15, -5, 0, 5, 15); the real-time
** class is never granted (high is given instead, as on the platform
** without the privilege). Raising needs the host's privilege: without it
** FALSE with ERROR_ACCESS_DENIED. Only the current process is served
** (ERROR_INVALID_HANDLE otherwise). */
DWORD GetPriorityClass(HANDLE process);
BOOL SetPriorityClass(HANDLE process, DWORD cls);

/* Working-set limits of the current process: remembered, never enforced
** (the host has no such limits); the defaults are those of the platform. */
BOOL SetProcessWorkingSetSize(HANDLE process, SIZE_T min, SIZE_T max);
BOOL GetProcessWorkingSetSize(HANDLE process, SIZE_T *min, SIZE_T *max);

/* User and kernel CPU time of a thread (the pseudo handle of the calling
** thread, or a handle DuplicateHandle made of it), in 100 ns units, from
** the kernel's accounting of that thread; creation and exit times are 0.
** FALSE with ERROR_INVALID_HANDLE for other handles or a thread that ended. */
BOOL GetThreadTimes(HANDLE thread, LPFILETIME creation, LPFILETIME exit, LPFILETIME kernel, LPFILETIME user);

/* Duplicates, within the current process, a file or pipe handle (a new
** handle on the same open file) or the calling thread's pseudo handle (a
** real handle of that thread). Other kinds: ERROR_NOT_SUPPORTED. */
BOOL DuplicateHandle(HANDLE src_process, HANDLE src, HANDLE dst_process, LPHANDLE dst, DWORD access,
                     BOOL inherit, DWORD options);

/* A read-only mapping of a whole file (PAGE_READONLY only; sizes 0). */
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES sa, DWORD protect, DWORD size_hi, DWORD size_lo,
                          LPCSTR name);
/* Maps the whole file read-only (FILE_MAP_READ, offset 0, bytes 0). A file
** of 0 bytes cannot be mapped (ERROR_FILE_INVALID). */
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD off_hi, DWORD off_lo, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID base);

/* Copies a file's bytes to a new name (made as CreateFileA makes files); with
** fail_if_exists an existing target gives ERROR_FILE_EXISTS. */
BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL fail_if_exists);

/* No windows exist here: null, as for a class nobody registered. */
HWND FindWindowA(LPCSTR cls, LPCSTR title);

/* Remembers the mode; returns the previous one. */
UINT SetErrorMode(UINT mode);

/* The process heap: blocks from the host's allocator (HEAP_ZERO_MEMORY
** clears them); the heap handle is a pseudo handle. HeapFree of null is
** TRUE. */
HANDLE GetProcessHeap(void);
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);
}

#endif
