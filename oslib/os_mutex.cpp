/*
** Win32 mutexes of the SQL client runtime and the connection layer, and the
** LOCK_DEBUG lock tracker that records every create, lock, unlock and close
** of them in a trace file.
*/
#include "oslib/os_thread.h"

#include "oslib/os_const.h"

#include <cstdio>
#include <cstdlib>

lock_debug_t os_lock_tracker = {nullptr, -1, nullptr, 0, 0, -1, 0};

/* Ids of traced objects: 1 .. 2147483647, then from 1 again. */
static volatile LONG g_lock_ids = 0;

static int32_t next_lock_id()
{
    InterlockedCompareExchange(&g_lock_ids, 0, 2147483647);
    return InterlockedIncrement(&g_lock_ids);
}

/* The tracker's own mutex; a failed wait is ignored and the tracker runs on. */
static void tracker_enter(lock_debug_t *t)
{
    if (t->mutex != nullptr) WaitForSingleObject(t->mutex, t->wait_ms < 0 ? INFINITE : (DWORD)t->wait_ms);
}

static void tracker_leave(lock_debug_t *t)
{
    if (t->mutex != nullptr) ReleaseMutex(t->mutex);
}

static void trace_write(lock_debug_t *t, const char *text, int len)
{
    if (t->fd < 0 || len <= 0) return;
    os_file_write(t->fd, text, (uint32_t)len);
}

static void trace_line(lock_debug_t *t, const lock_debug_slot_t *s, char op)
{
    if (t->fd < 0) return;
    const char *letter;
    switch (op) {
    case 'C': letter = "C"; break;
    case 'D': letter = "D"; break;
    case 'L': letter = "L"; break;
    case 'U': letter = "U"; break;
    case 'A': letter = "A"; break;
    default: letter = " "; break;
    }
    char line[128];
    int n = snprintf(line, sizeof line, "\n[%5ld  %4d   %8x    %s  %d]", (long)s->id, (int)s->count,
                     (unsigned)(uintptr_t)s->object, letter, (int)GetCurrentThreadId());
    if (n >= (int)sizeof line) n = (int)sizeof line - 1;
    trace_write(t, line, n);
}

void lock_debug_dump(lock_debug_t *t)
{
    if (t == nullptr || t->fd < 0) return;
    static const char head[] = "\n\n<---ID--LCount--LObj----->";
    trace_write(t, head, (int)sizeof head - 1);
    char line[96];
    for (int32_t i = 0; t->slots != nullptr && i < t->nslots; i++) {
        const lock_debug_slot_t *s = &t->slots[i];
        if (s->object == nullptr) continue;
        int n = snprintf(line, sizeof line, "\n<%5ld  %4d   %8x>", (long)s->id, (int)s->count,
                         (unsigned)(uintptr_t)s->object);
        trace_write(t, line, n);
    }
    int n = snprintf(line, sizeof line, "\n<---Total Act objs %4d-->\n", (int)t->in_use);
    trace_write(t, line, n);
}

int32_t lock_debug_check(const lock_debug_t *t)
{
    if (t == nullptr) return LOCK_DEBUG_NULL;
    if (lock_debug_level(t) <= 0) return LOCK_DEBUG_OFF;
    if (t->slots == nullptr) return LOCK_DEBUG_NO_SLOTS;
    if (t->nslots <= 0) return LOCK_DEBUG_NO_COUNT;
    if (t->in_use >= t->nslots) return LOCK_DEBUG_FULL;
    return 0;
}

static bool dumps_on_change(const lock_debug_t *t)
{
    int32_t level = lock_debug_level(t);
    return level == 2 || level == 4;
}

static lock_debug_slot_t *find_slot(lock_debug_t *t, void *object)
{
    for (int32_t i = 0; i < t->nslots; i++)
        if (t->slots[i].object == object) return &t->slots[i];
    return nullptr;
}

int32_t lock_debug_register(lock_debug_t *t, void *object)
{
    int32_t rc = lock_debug_check(t);
    if (rc != 0) return rc;
    if (object == nullptr) return LOCK_DEBUG_UNKNOWN;
    tracker_enter(t);
    lock_debug_slot_t *s = find_slot(t, nullptr);
    if (s == nullptr) {
        rc = LOCK_DEBUG_NO_FREE_SLOT;
    } else {
        s->id = next_lock_id();
        s->object = object;
        s->count = 0;
        t->in_use++;
        trace_line(t, s, 'C');
        if (dumps_on_change(t)) lock_debug_dump(t);
    }
    tracker_leave(t);
    return rc;
}

int32_t lock_debug_unregister(lock_debug_t *t, void *object)
{
    int32_t rc = lock_debug_check(t);
    if (rc != 0) return rc;
    if (object == nullptr) return LOCK_DEBUG_UNKNOWN;
    tracker_enter(t);
    lock_debug_slot_t *s = find_slot(t, object);
    if (s == nullptr) {
        rc = LOCK_DEBUG_UNKNOWN;
    } else {
        trace_line(t, s, 'D');
        s->id = 0;
        s->count = 0;
        s->object = nullptr;
        t->in_use--;
        if (dumps_on_change(t)) lock_debug_dump(t);
    }
    tracker_leave(t);
    return rc;
}

/* Lock and unlock counting: the slot is looked up before the tracker mutex
** is taken; only the count, the line and the dump are serialised. */
static int32_t count_change(lock_debug_t *t, void *object, char op)
{
    int32_t rc = lock_debug_check(t);
    if (rc != 0) return rc;
    if (object == nullptr) return LOCK_DEBUG_UNKNOWN;
    lock_debug_slot_t *s = find_slot(t, object);
    if (s == nullptr) return LOCK_DEBUG_UNKNOWN;
    tracker_enter(t);
    if (op == 'L')
        s->count++;
    else if (op == 'U')
        s->count--;
    else
        s->count = 1; /* taken over from an owner that ended: its holds are gone */
    trace_line(t, s, op);
    if (lock_debug_level(t) == 4) lock_debug_dump(t);
    tracker_leave(t);
    return 0;
}

int32_t lock_debug_count_lock(lock_debug_t *t, void *object) { return count_change(t, object, 'L'); }

int32_t lock_debug_count_unlock(lock_debug_t *t, void *object)
{
    return count_change(t, object, 'U');
}

int32_t lock_debug_count_abandoned(lock_debug_t *t, void *object)
{
    return count_change(t, object, 'A');
}

int32_t lock_debug_open(lock_debug_t *t, int32_t nslots, const char *file)
{
    if (t == nullptr) return LOCK_DEBUG_NULL;
    if (lock_debug_level(t) <= 0) return 1;
    /* A tracker opened again without a close gives back what it held. */
    free(t->slots);
    if (t->fd >= 0) os_file_close(t->fd);
    if (t->mutex != nullptr) CloseHandle(t->mutex);
    t->slots = nullptr;
    t->mutex = nullptr;
    t->in_use = 0;
    t->fd = -1;
    t->wait_ms = -1;
    t->nslots = nslots;
    if (nslots > 0) t->slots = (lock_debug_slot_t *)calloc((size_t)nslots, sizeof(lock_debug_slot_t));
    if (t->slots == nullptr) {
        t->nslots = 0;
        return LOCK_DEBUG_NO_MEMORY;
    }
    if (file != nullptr)
        t->fd = os_file_open(file, OS_O_WRONLY | OS_O_CREAT | OS_O_TEXT, OS_S_IREAD | OS_S_IWRITE);
    t->mutex = CreateMutexA(nullptr, FALSE, nullptr);
    return 0;
}

int32_t lock_debug_close(lock_debug_t *t)
{
    int32_t rc = lock_debug_check(t);
    if (rc != 0) return rc;
    lock_debug_dump(t);
    free(t->slots);
    if (t->fd >= 0) {
        trace_write(t, "\n", 1);
        os_file_close(t->fd);
    }
    if (t->mutex != nullptr) CloseHandle(t->mutex);
    t->fd = -1;
    t->slots = nullptr;
    t->in_use = 0;
    t->nslots = 0;
    t->mutex = nullptr;
    return 0;
}

/* ---- mutexes ---- */

int32_t os_mutex_create(HANDLE *mutex, const char *label, int32_t flags)
{
    (void)label;
    (void)flags;
    if (mutex == nullptr) return -1;
    *mutex = CreateMutexA(nullptr, FALSE, nullptr);
    if (*mutex == nullptr) return -1;
    lock_debug_register(&os_lock_tracker, *mutex);
    return 0;
}

int32_t os_mutex_close(HANDLE mutex)
{
    /* Out of the tracker first: once closed, the handle value may be given
    ** to a mutex that another thread creates at the same moment. */
    lock_debug_unregister(&os_lock_tracker, mutex);
    return CloseHandle(mutex) ? 0 : -1;
}

int32_t os_mutex_lock(HANDLE mutex)
{
    DWORD r = WaitForSingleObject(mutex, INFINITE);
    if (r == WAIT_OBJECT_0) {
        lock_debug_count_lock(&os_lock_tracker, mutex);
        return 0;
    }
    if (r == WAIT_ABANDONED) {
        /* The owner ended while holding it; the caller owns it now. */
        lock_debug_count_abandoned(&os_lock_tracker, mutex);
        return 0;
    }
    return -1;
}

int32_t os_mutex_unlock(HANDLE mutex)
{
    if (!ReleaseMutex(mutex)) return -1;
    lock_debug_count_unlock(&os_lock_tracker, mutex);
    return 0;
}

int32_t os_wait_object(HANDLE object) { return WaitForSingleObject(object, INFINITE) == WAIT_OBJECT_0 ? 0 : -1; }

int32_t asf_mutex_create(HANDLE *mutex, const char *label, int32_t flags)
{
    return os_mutex_create(mutex, label, flags);
}
int32_t asf_mutex_free(HANDLE mutex) { return os_mutex_close(mutex); }
int32_t asf_mutex_lock(HANDLE mutex) { return os_mutex_lock(mutex); }
int32_t asf_mutex_unlock(HANDLE mutex) { return os_mutex_unlock(mutex); }
int32_t asf_mutex_wait(HANDLE object) { return os_wait_object(object); }

int32_t rt_mutex_create(HANDLE *mutex, const char *label, int32_t flags)
{
    return os_mutex_create(mutex, label, flags);
}
int32_t rt_mutex_free(HANDLE mutex) { return os_mutex_close(mutex); }
int32_t rt_mutex_lock(HANDLE mutex) { return os_mutex_lock(mutex); }
int32_t rt_mutex_unlock(HANDLE mutex) { return os_mutex_unlock(mutex); }

/* ---- condition hooks ----
** A condition is a count of registered waiters and an unnamed semaphore.
** A waiter registers before it lets the mutex go, so a signal given after
** that point is never lost: it takes one registration and posts the
** semaphore, which the waiter (or a later one, which then wakes instead)
** consumes. Callers re-check what they wait for, so a wake-up that finds
** nothing to do is harmless. */

namespace
{

struct AsfCond {
    HANDLE sem;
    volatile LONG waiters;
};

/* Takes one registration when there is one; true when it did. */
bool take_registration(AsfCond *c)
{
    for (;;) {
        LONG w = c->waiters;
        if (w <= 0) return false;
        if (InterlockedCompareExchange(&c->waiters, w - 1, w) == w) return true;
    }
}

/* The mutex again after a wait; a mutex whose owner ended is ours too. */
int32_t retake(HANDLE mutex)
{
    DWORD r = WaitForSingleObject(mutex, INFINITE);
    return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED ? 0 : -1;
}

} // namespace

int32_t asf_cond_create(void *cond, const char *label)
{
    (void)label;
    if (cond == nullptr) return -1;
    auto **out = (void **)cond;
    *out = nullptr;
    auto *c = (AsfCond *)calloc(1, sizeof(AsfCond));
    if (c == nullptr) return -1;
    c->sem = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr);
    if (c->sem == nullptr) {
        free(c);
        return -1;
    }
    *out = c;
    return 0;
}

int32_t asf_cond_wait(void *cond, HANDLE mutex)
{
    auto *c = (AsfCond *)cond;
    if (c == nullptr || mutex == nullptr) return -1;
    InterlockedIncrement(&c->waiters);
    if (!ReleaseMutex(mutex)) {
        /* Not the owner: nothing was let go. */
        if (!take_registration(c)) WaitForSingleObject(c->sem, 0);
        return -1;
    }
    if (ReleaseMutex(mutex)) {
        /* Held more than once: waiting would keep it held. Take both levels
        ** back and refuse; a signal that took the registration meanwhile
        ** becomes a spurious wake-up of another waiter at worst. */
        retake(mutex);
        retake(mutex);
        if (!take_registration(c)) WaitForSingleObject(c->sem, 0);
        return -1;
    }
    DWORD r = WaitForSingleObject(c->sem, INFINITE);
    int32_t rc = retake(mutex);
    return r == WAIT_OBJECT_0 && rc == 0 ? 0 : -1;
}

int32_t asf_cond_signal(void *cond)
{
    auto *c = (AsfCond *)cond;
    if (c == nullptr) return -1;
    if (!take_registration(c)) return 0;
    return ReleaseSemaphore(c->sem, 1, nullptr) ? 0 : -1;
}

int32_t asf_cond_free(void *cond)
{
    auto *c = (AsfCond *)cond;
    if (c == nullptr) return 0;
    int32_t rc = CloseHandle(c->sem) ? 0 : -1;
    free(c);
    return rc;
}
