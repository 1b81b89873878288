/*
** Stand-in for the Windows synchronisation and thread services: mutexes,
** events and semaphores with WaitForSingleObject, thread and process ids, interlocked
** operations, thread-local and fiber-local storage slots, critical sections,
** environment lookup and Sleep. Mutexes are recursive and robust, so a mutex
** whose owner thread ended while holding it is reported as abandoned, as the
** platform does.
*/
#ifndef PLATFORM_WIN_SYNC_H
#define PLATFORM_WIN_SYNC_H

#include <ctime>

#include "platform/win_base.h"

/* Access rights of events and semaphores (accepted, not checked). */
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x001F0003u
#define SEMAPHORE_MODIFY_STATE 0x0002u
#define SEMAPHORE_ALL_ACCESS 0x001F0003u

/* Results of the wait functions. */
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu

/* No more slots (TlsAlloc, FlsAlloc). */
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu
#define FLS_OUT_OF_INDEXES 0xFFFFFFFFu
/* The platform's guaranteed minimum of slots; the stand-in offers more. */
#define TLS_MINIMUM_AVAILABLE 64
#define FLS_MAXIMUM_AVAILABLE 128

/* Called with a fiber-local value when its thread ends (FlsAlloc). */
typedef void (*PFLS_CALLBACK_FUNCTION)(PVOID value);

/* A critical section: recursive for its owner thread. The storage is opaque
** to callers; InitializeCriticalSection must run before any other use. */
typedef struct _CRITICAL_SECTION {
    alignas(16) BYTE opaque[64];
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

extern "C" {
/* Mutexes: name must be null (named mutexes are not offered; null with
** ERROR_NOT_SUPPORTED). bInitialOwner TRUE makes the caller the owner. */
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL bInitialOwner, LPCSTR name);
/* Releases one level of ownership; FALSE with ERROR_NOT_OWNER when the
** calling thread does not own the mutex. */
BOOL ReleaseMutex(HANDLE mutex);

/*
** Events: manual-reset or auto-reset. A named event is one object for every
** process of the platform root that names it (platform/win_sync_cell.h):
** when it already exists the handle is to it (its state and reset kind
** kept) and the last error is ERROR_ALREADY_EXISTS, else ERROR_SUCCESS. A
** name held by a semaphore gives ERROR_INVALID_HANDLE; a name over 240
** characters ERROR_FILENAME_EXCED_RANGE.
*/
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL bManualReset, BOOL bInitialState, LPCSTR name);
/* A handle to the existing named event; null with ERROR_FILE_NOT_FOUND when
** no event has that name. The access asked for is not checked. */
HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

/* Semaphores, named (one object across processes, as for events) or not:
** count initial, at most max (1 <= max, 0 <= initial <= max, else
** ERROR_INVALID_PARAMETER). A wait takes one from the count. */
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES sa, LONG initial, LONG max, LPCSTR name);
HANDLE OpenSemaphoreA(DWORD access, BOOL inherit, LPCSTR name);
/* Adds n (at least 1) to the count; *prev (may be null) gets the count
** before. ERROR_TOO_MANY_POSTS, the count unchanged, when it would pass the
** maximum. */
BOOL ReleaseSemaphore(HANDLE semaphore, LONG n, LPLONG prev);

/* Waits for a mutex, an event, a semaphore or any kind another stand-in registered (see
** plat_register_waiter) for at most ms milliseconds (INFINITE: no limit).
** WAIT_OBJECT_0, WAIT_ABANDONED (a mutex whose owner ended while holding
** it: the caller now owns it), WAIT_TIMEOUT, or WAIT_FAILED with the last
** error set (ERROR_INVALID_HANDLE for a handle that cannot be waited on). */
DWORD WaitForSingleObject(HANDLE h, DWORD ms);

/* Ids: the host thread id (unique in the system while the thread lives) and
** the process id. Only this file defines them. */
DWORD GetCurrentThreadId(void);
DWORD GetCurrentProcessId(void);

/* Interlocked operations: sequentially consistent, full barriers. */
LONG InterlockedIncrement(LONG volatile *addend);
LONG InterlockedDecrement(LONG volatile *addend);
LONG InterlockedCompareExchange(LONG volatile *dest, LONG exchange, LONG comparand);
LONG InterlockedExchange(LONG volatile *target, LONG value);

/* Thread-local slots. TlsGetValue clears the last error on success, so a
** stored null can be told from a failure. */
DWORD TlsAlloc(void);
LPVOID TlsGetValue(DWORD index);
BOOL TlsSetValue(DWORD index, LPVOID value);
BOOL TlsFree(DWORD index);

/* Fiber-local slots (one fiber per thread here). The callback, when given,
** runs on a thread that ends while its value in the slot is not null.
** FlsFree does not run the callback for the values still stored. */
DWORD FlsAlloc(PFLS_CALLBACK_FUNCTION callback);
PVOID FlsGetValue(DWORD index);
BOOL FlsSetValue(DWORD index, PVOID value);
BOOL FlsFree(DWORD index);

void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);

/* Copies the variable's value into buf. Returns the length stored (without
** the NUL); when size is too small, the size needed including the NUL and
** nothing stored; 0 with ERROR_ENVVAR_NOT_FOUND when the variable is unset
** (0 with ERROR_SUCCESS when it is set but empty). */
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buf, DWORD size);

void Sleep(DWORD ms);
}

/*
** Stand-in internals. WaitForSingleObject dispatches on the kind of the
** handle's object; other stand-ins (threads, processes) register their wait
** function for their kind once, before handing out handles of that kind.
** The wait function gets the live object and the time limit and returns one
** of the WAIT_* results, setting the last error for WAIT_FAILED.
*/
void plat_register_waiter(PlatHandleKind kind, DWORD (*wait)(PlatObject *obj, DWORD ms));
/* The absolute time ms milliseconds from now on the given clock, for the
** timed waits of the wait functions. */
struct timespec plat_deadline_after(DWORD ms, clockid_t clock);

#endif
