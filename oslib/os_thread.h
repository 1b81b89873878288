/*
** The OS layer's locking, allocation and thread services for the SQL client
** runtime and the connection layer: Win32 mutexes and their forwarders, the
** LOCK_DEBUG lock tracker, allocation and sleep wrappers, the runtime's
** descriptor file calls, and the replaceable thread-package hooks.
*/
#ifndef OSLIB_OS_THREAD_H
#define OSLIB_OS_THREAD_H

#include <cstddef>
#include <cstdint>

#include "platform/windows.h"

/* ---- mutexes: every call returns 0 on success, -1 on failure ---- */

/* Creates an unowned, unnamed mutex into *mutex (null on failure) and
** registers it with the lock tracker. label and flags are not used. */
int32_t os_mutex_create(HANDLE *mutex, const char *label, int32_t flags);
/* Closes the mutex and removes it from the tracker; 0 when the close worked. */
int32_t os_mutex_close(HANDLE mutex);
/* Waits without limit and counts the lock. A mutex whose owner ended while
** holding it is taken over: 0, and the tracker notes the abandonment. */
int32_t os_mutex_lock(HANDLE mutex);
/* Releases one level of ownership and counts the unlock; -1 when the caller
** does not own the mutex. */
int32_t os_mutex_unlock(HANDLE mutex);
/* Waits without limit and without the tracker: 0 when signalled, else -1. */
int32_t os_wait_object(HANDLE object);

/* Forwarders for the connection layer and for the SQL client runtime. */
int32_t asf_mutex_create(HANDLE *mutex, const char *label, int32_t flags);
int32_t asf_mutex_free(HANDLE mutex);
int32_t asf_mutex_lock(HANDLE mutex);
int32_t asf_mutex_unlock(HANDLE mutex);
int32_t asf_mutex_wait(HANDLE object);
int32_t rt_mutex_create(HANDLE *mutex, const char *label, int32_t flags);
int32_t rt_mutex_free(HANDLE mutex);
int32_t rt_mutex_lock(HANDLE mutex);
int32_t rt_mutex_unlock(HANDLE mutex);

/* Condition hooks of the connection layer. create: cond is the address of
** a void * that receives the new condition (-1, and null stored, when it
** cannot be made). wait: lets the mutex go, blocks until a signal and takes
** the mutex again; -1 when the caller does not own the mutex or owns it
** more than once (it is not let go then). Wake-ups may come without a
** signal meant for the caller, so waiters re-check their state in a loop.
** signal: wakes one waiter, none when nobody waits. free: null is ignored.
** 0 on success. */
int32_t asf_cond_create(void *cond, const char *label);
int32_t asf_cond_wait(void *cond, HANDLE mutex);
int32_t asf_cond_signal(void *cond);
int32_t asf_cond_free(void *cond);

/* ---- allocation and sleep; the context argument is not read ---- */

/* A zeroed block of size bytes, or null. */
void *asf_calloc(void *ctx, size_t size);
/* Frees block: -1 for a null block, else 0. */
int32_t asf_free(void *ctx, void *block);
/* The runtime's realloc. */
void *asf_realloc(void *ctx, void *block, size_t size);
void asf_sleep(int32_t seconds);
void os_sleep_seconds(int32_t seconds);

/* ---- the runtime's descriptor files (not Win32 handles); -1 on failure
** with errno holding the system's number ---- */

int32_t os_file_open(const char *path, int32_t flags, int32_t mode);
/* Opens for read and write, created or truncated, shared for reading and
** writing. */
int32_t os_file_creat(const char *path, int32_t mode);
int32_t os_file_close(int32_t fd);
int32_t os_file_read(int32_t fd, void *buf, uint32_t count);
int32_t os_file_write(int32_t fd, const void *buf, uint32_t count);
int64_t os_file_lseek(int32_t fd, int64_t offset, int32_t whence);

/* ---- the lock tracker ---- */

typedef struct lock_debug_slot {
    int32_t id;     /* 1 .. 2147483647, 0 for a free slot */
    void *object;   /* the traced mutex handle; null for a free slot */
    int32_t count;  /* locks minus unlocks */
} lock_debug_slot_t;

static_assert(sizeof(lock_debug_slot_t) == 24, "lock_debug_slot_t size");

typedef struct lock_debug {
    HANDLE mutex;             /* serialises slot changes and trace writes; not traced */
    int32_t fd;               /* trace file, -1 when none */
    lock_debug_slot_t *slots; /* nslots entries, or null */
    int32_t in_use;
    int32_t nslots;
    int32_t wait_ms;          /* wait for the mutex; -1 without limit */
    int32_t level;            /* 0 off; 1 lines; 2 and dumps on create and close;
                              ** 4 and dumps after every operation; others as 1 */
} lock_debug_t;

/* The process-wide tracker behind the mutex calls. Its level is set by the
** SQL client runtime's initialisation from LOCK_DEBUG before it is opened. */
extern lock_debug_t os_lock_tracker;

/* The tracker's level, read and set as one word: the runtime sets it while
** other threads may already be making mutexes, which read it. */
inline int32_t lock_debug_level(const lock_debug_t *t) { return __atomic_load_n(&t->level, __ATOMIC_RELAXED); }
inline void lock_debug_set_level(lock_debug_t *t, int32_t level) { __atomic_store_n(&t->level, level, __ATOMIC_RELAXED); }

/* Codes of the tracker operations (besides 0). */
#define LOCK_DEBUG_NULL (-1)      /* no tracker */
#define LOCK_DEBUG_NO_SLOTS (-2)  /* no slot array */
#define LOCK_DEBUG_NO_COUNT (-3)  /* a slot count of 0 or less */
#define LOCK_DEBUG_OFF 10         /* level 0 or less: nothing traced */
#define LOCK_DEBUG_FULL 20        /* every slot in use: nothing traced any more */
#define LOCK_DEBUG_NO_MEMORY (-100)
#define LOCK_DEBUG_NO_FREE_SLOT (-200)
#define LOCK_DEBUG_UNKNOWN (-300) /* the object has no slot */

/* Sets the tracker up with nslots slots and, when file is not null, opens the
** trace file (created when missing, overwritten from its start, owner read
** and write). 1 when the level is 0 or less (nothing set up), -1 for a null
** tracker, -100 when the slots cannot be allocated, else 0. A file that
** cannot be opened leaves tracing on without output. */
int32_t lock_debug_open(lock_debug_t *t, int32_t nslots, const char *file);
/* Dumps the table, frees the slots, ends and closes the trace file and the
** tracker's mutex; 0, or the check code (10 off, 20 full, ...). */
int32_t lock_debug_close(lock_debug_t *t);
/* The check every operation makes first: 0 or one of the codes above. */
int32_t lock_debug_check(const lock_debug_t *t);
/* Per-object operations: 0, the check code, -200 (register: no free slot) or
** -300 (the object has no slot). */
int32_t lock_debug_register(lock_debug_t *t, void *object);
int32_t lock_debug_unregister(lock_debug_t *t, void *object);
int32_t lock_debug_count_lock(lock_debug_t *t, void *object);
int32_t lock_debug_count_unlock(lock_debug_t *t, void *object);
/* The lock of an abandoned mutex: the dead owner's holds are dropped, the
** count becomes 1 and the line is written with the letter "A". */
int32_t lock_debug_count_abandoned(lock_debug_t *t, void *object);
/* Writes the table of slots in use to the trace file. */
void lock_debug_dump(lock_debug_t *t);

/* ---- the thread package: 18 replaceable hooks ---- */

/* Slot functions are stored in this generic form; each slot is called with
** its own argument list (see the callers below), so a replacement must have
** exactly the slot's type (thr_hook_p, ...), cast to thr_hook_fn when it is
** set. */
typedef void (*thr_hook_fn)(void);

typedef int32_t (*thr_hook_p_ww)(void *, intptr_t, intptr_t); /* slots 0, 13 */
typedef int32_t (*thr_hook_p)(void *);                        /* slots 1, 3, 5-10, 12 */
typedef int32_t (*thr_hook_p_i)(void *, int32_t);             /* slots 2, 4, 11 */
typedef int32_t (*thr_hook_p_w)(void *, intptr_t);            /* slot 14 */
typedef int32_t (*thr_hook_i_w)(int32_t, intptr_t);           /* slot 15 */
typedef int32_t (*thr_hook_i_i)(int32_t, int32_t);            /* slot 16 */
typedef int32_t (*thr_hook_pi)(int32_t *);                    /* slot 17 */

#define THR_HOOK_COUNT 18

/* Fills the 18 slots with the built-in defaults and marks the table filled; 0. */
int32_t thr_hooks_init(void);
/* 1 once the table is filled. */
int32_t thr_hooks_filled(void);
/* 1 once a slot was replaced with thr_hook_set. */
int32_t thr_hooks_replaced(void);
/* Replaces slot index; -1 for an index outside 0-17, else 0. */
int32_t thr_hook_set(int32_t index, thr_hook_fn fn);
/* 0 when every slot holds a function, else -1. */
int32_t thr_hooks_check(void);
/* Makes the run-once mutex the first time and marks the table filled; -1
** when the mutex cannot be made. */
int32_t thr_once_setup(void);
/* Closes the run-once mutex when one was made. */
void thr_once_term(void);
/* Runs fn once per done flag: 0 when *done is already set; else slot 6
** (arg), fn when *done is still clear (its result kept, *done set), slot 7
** (arg); returns fn's result. */
int32_t thr_once(void *arg, int32_t (*fn)(void), int32_t *done);

/* One caller per slot: calls the slot's function with the arguments. */
int32_t thr_call0(void *p, intptr_t a, intptr_t b);
int32_t thr_call1(void *p);
int32_t thr_call2(void *p, int32_t v);
int32_t thr_call3(void *p);
int32_t thr_call4(void *p, int32_t v);
int32_t thr_call5(void *p);
int32_t thr_call6(void *p);
int32_t thr_call7(void *p);
int32_t thr_call8(void *p);
int32_t thr_call9(void *p);
int32_t thr_call10(void *p);
int32_t thr_call11(void *p, int32_t v);
int32_t thr_call12(void *p);
int32_t thr_call13(void *p, intptr_t a, intptr_t b);
int32_t thr_call14(void *p, intptr_t a);
int32_t thr_call15(int32_t v, intptr_t a);
int32_t thr_call16(int32_t v1, int32_t v2);
/* Slot 17: the calling thread's id into *id; the default returns 0. */
int32_t thr_self(int32_t *id);

/* The SQL client runtime's one-time initialisation: 0, or -1 when its first
** run failed. */
int32_t thr_library_init(void);
/* The calling thread's session block for the runtime thread block given,
** made when missing (hooks and library initialisation first; a new block is
** reset, its session status cleared, its back pointer set to block and the
** thread's locale readied); null when the library cannot be initialised,
** memory runs out or the locale cannot be readied. */
void *thr_state_for_context(void *block);

#endif
