/*
** Stand-in internals: the shared state of named events and of semaphores.
** A named object is a small file in <platform root>/sync/ mapped by every
** process that holds a handle of it, so that its state is one and the same
** in all of them; waits sleep on a futex in that mapping. An unnamed
** semaphore uses the same state in memory of its own.
**
** The object lives while some handle of it is open: each open handle holds a
** shared lock on the file, and a file nobody locks (its holders closed it or
** ended) is an object that no longer exists, made afresh by the next create.
*/
#ifndef PLATFORM_WIN_SYNC_CELL_H
#define PLATFORM_WIN_SYNC_CELL_H

#include "platform/win_base.h"

enum SyncCellKind { SYNC_CELL_EVENT = 1, SYNC_CELL_SEMAPHORE = 2 };

struct SyncCell;

/* One open handle's hold on an object: the mapping and, for a named object,
** the locked descriptor of its file (-1 otherwise). */
struct SyncCellRef {
    SyncCell *cell = nullptr;
    int fd = -1;
};

/*
** Creates (create true) or opens the object of the given kind and name (null
** name: a new unnamed object; only for create). For an event, arg is 1 for
** manual reset and initial 1 for signalled; for a semaphore, arg is the
** maximum count and initial the count. An object that exists keeps its state
** and *existed becomes true. False with the last error set:
** ERROR_FILE_NOT_FOUND (open of a name that no object has),
** ERROR_INVALID_HANDLE (the name belongs to an object of another kind),
** ERROR_FILENAME_EXCED_RANGE (a name too long to keep whole),
** ERROR_ENVVAR_NOT_FOUND (no platform root), or the host failure's code.
*/
bool sync_cell_open(const char *name, SyncCellKind kind, bool create, int32_t arg, int32_t initial,
                    SyncCellRef *out, bool *existed);
/* Releases the hold; the object goes with its last holder. */
void sync_cell_close(SyncCellRef *ref);

/* Waits at most ms milliseconds (INFINITE: no limit) until the event is
** signalled (an auto-reset event is reset by the one wait it ends) or the
** semaphore's count is above 0 (and takes one). WAIT_OBJECT_0 or
** WAIT_TIMEOUT. */
DWORD sync_cell_wait(SyncCell *cell, DWORD ms);
/* Sets (true) or resets an event. */
void sync_cell_event_set(SyncCell *cell, bool state);
/* Adds n to a semaphore's count; *prev (may be null) receives the count
** before. FALSE with ERROR_INVALID_PARAMETER for n below 1 and
** ERROR_TOO_MANY_POSTS when the count would pass the maximum (unchanged). */
BOOL sync_cell_release(SyncCell *cell, LONG n, LONG *prev);

#endif
