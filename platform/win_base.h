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
**
** Lifetime: every object counts its references; the table holds one while
** the handle is open, and each lookup (plat_handle_acquire) takes one more,
** which the caller gives back with plat_handle_release when the call that
** uses the object ends. CloseHandle takes the handle out of the table at once
** (later lookups are refused) and drops the table's reference; the object is
** destroyed when the last reference goes, so a call in progress on another
** thread (a wait, a read) finishes on a live object.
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
    /* Releases the object; called once, when its last reference goes. */
    void (*destroy)(PlatObject *self);
    /* The references not counted in the table's slot, and that slot; both
    ** kept by the handle table only (win_base.cpp), refs by atomic operations. */
    int64_t refs = 0;
    uint32_t slot = 0;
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
/* A reference to the descriptor object behind h when h is a live file, pipe
** or console handle (give it back with plat_handle_release); null with
** ERROR_INVALID_HANDLE otherwise. */
PlatFdObject *plat_fd_acquire(HANDLE h);

/* Enters obj in the table, which takes the object's first reference; returns
** its handle, or null (ERROR_NOT_ENOUGH_MEMORY; obj is then not taken). */
HANDLE plat_handle_new(PlatObject *obj);
/* A reference to the object behind h when it is live and of the kind asked
** (PLAT_H_ANY: any kind); otherwise null with ERROR_INVALID_HANDLE set. The
** object stays alive, even if h is closed meanwhile, until the reference is
** given back with plat_handle_release. Two atomic operations in all, no lock. */
PlatObject *plat_handle_acquire(HANDLE h, PlatHandleKind kind);
/* Gives back a reference taken by plat_handle_acquire; the last one destroys
** the object. Null is allowed and does nothing. */
void plat_handle_release(PlatObject *obj);
/* Removes h from the table (later lookups are refused) and drops the table's
** reference; FALSE with ERROR_INVALID_HANDLE for a bad handle. */
BOOL plat_handle_close(HANDLE h);

/* Holds one reference from plat_handle_acquire or plat_fd_acquire and gives it
** back when it goes out of scope: each function that looks a handle up has
** one cleanup path. */
template <class T> class PlatRef {
  public:
    explicit PlatRef(T *obj = nullptr) : obj_(obj) {}
    PlatRef(PlatRef &&o) noexcept : obj_(o.obj_) { o.obj_ = nullptr; }
    PlatRef &operator=(PlatRef &&o) noexcept
    {
        if (this != &o) {
            plat_handle_release(obj_);
            obj_ = o.obj_;
            o.obj_ = nullptr;
        }
        return *this;
    }
    PlatRef(const PlatRef &) = delete;
    PlatRef &operator=(const PlatRef &) = delete;
    ~PlatRef() { plat_handle_release(obj_); }
    T *get() const { return obj_; }
    T *operator->() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }

  private:
    T *obj_;
};

/* Sets the last error from a host errno value as the platform would report
** the same failure; path (may be null) lets a missing file be told from a
** missing directory. Returns the Win32 code set. */
DWORD plat_set_error_from_errno(int host_errno, const char *path);

/* Ends the process the way the host ends it for the signal sig when
** nobody catches it: default disposition, unblocked, raised (an exit with
** 128 + sig only when that does not end it). Safe in a signal handler. */
[[noreturn]] void plat_die_of_signal(int sig);

/* Converts a Windows-style path ("C:\a\b", "a\b", "/x/y") to a host path:
** backslashes become slashes. Returns false when out is too small. */
bool plat_host_path(const char *path, char *out, size_t outsz);

#endif
