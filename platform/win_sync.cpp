/*
** Stand-in for the Windows synchronisation and thread services over POSIX
** threads: mutexes over robust recursive pthread mutexes, unnamed events
** over a mutex and condition variable, named events and all semaphores over
** the shared state of platform/win_sync_cell.*, TLS and FLS slots over
** pthread keys, critical sections over recursive pthread mutexes.
*/
#include "platform/win_sync.h"
#include "platform/win_sync_cell.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

/* ---- waiters by handle kind ---- */

typedef DWORD (*plat_wait_fn)(PlatObject *, DWORD);

static std::atomic<plat_wait_fn> g_waiters[PLAT_H_OTHER + 1];

void plat_register_waiter(PlatHandleKind kind, DWORD (*wait)(PlatObject *obj, DWORD ms))
{
    if (kind <= PLAT_H_ANY || kind > PLAT_H_OTHER) return;
    g_waiters[kind].store(wait, std::memory_order_release);
}

extern "C" DWORD WaitForSingleObject(HANDLE h, DWORD ms)
{
    /* The reference keeps the object alive for the whole wait, also when
    ** another thread closes the handle meanwhile. */
    PlatRef<PlatObject> obj(plat_handle_acquire(h, PLAT_H_ANY));
    if (!obj) return WAIT_FAILED;
    plat_wait_fn fn = g_waiters[obj->kind].load(std::memory_order_acquire);
    if (fn == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return fn(obj.get(), ms);
}

struct timespec plat_deadline_after(DWORD ms, clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    ts.tv_sec += (time_t)(ms / 1000);
    ts.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec++;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

/*
** Every live mutex and event is also on this list. The handle table's own
** storage is released when the process exits, before the leak checker
** looks, so objects that stay open for the life of the process (the
** runtime's mutexes) must be reachable from here.
*/
struct SyncObject : PlatObject {
    SyncObject *prev;
    SyncObject *next;
};

static pthread_mutex_t g_live_lock = PTHREAD_MUTEX_INITIALIZER;
static SyncObject *g_live = nullptr;

static void live_add(SyncObject *o)
{
    pthread_mutex_lock(&g_live_lock);
    o->prev = nullptr;
    o->next = g_live;
    if (g_live != nullptr) g_live->prev = o;
    g_live = o;
    pthread_mutex_unlock(&g_live_lock);
}

static void live_remove(SyncObject *o)
{
    pthread_mutex_lock(&g_live_lock);
    if (o->prev != nullptr)
        o->prev->next = o->next;
    else
        g_live = o->next;
    if (o->next != nullptr) o->next->prev = o->prev;
    pthread_mutex_unlock(&g_live_lock);
}

/* ---- ids ---- */

/* Cached per thread: the connection layer asks for it several times per
** request. A child made by fork() runs on as the forking thread with a new
** id, so the handler below forgets the cached one in the child. */
namespace {
thread_local DWORD t_thread_id = 0;
void forget_thread_id_in_child() { t_thread_id = 0; }
const int g_thread_id_atfork = pthread_atfork(nullptr, nullptr, forget_thread_id_in_child);
} // namespace

extern "C" DWORD GetCurrentThreadId(void)
{
    (void)g_thread_id_atfork;
    if (t_thread_id == 0) t_thread_id = (DWORD)syscall(SYS_gettid);
    return t_thread_id;
}

/* Cached for the process (the protocol trace asks for it on every message);
** forgotten in a child made by fork(). */
namespace {
std::atomic<DWORD> g_process_id{0};
void forget_process_id_in_child() { g_process_id.store(0, std::memory_order_relaxed); }
const int g_process_id_atfork = pthread_atfork(nullptr, nullptr, forget_process_id_in_child);
} // namespace

extern "C" DWORD GetCurrentProcessId(void)
{
    (void)g_process_id_atfork;
    DWORD pid = g_process_id.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = (DWORD)getpid();
        g_process_id.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

/* ---- mutexes ---- */

/*
** The pthread mutex is recursive (Win32 mutexes are) and robust (so that the
** next waiter learns that the owner died). Owner and depth are kept beside it
** because ReleaseMutex must refuse a thread that does not own the mutex and
** CloseHandle must know whether the memory is still on an owner's robust list.
*/
struct PlatMutex : SyncObject {
    pthread_mutex_t m;
    std::atomic<DWORD> owner; /* 0 when nobody owns it */
    int depth;                /* written by the owner only */
};

static void mutex_note_acquired(PlatMutex *mx, bool abandoned)
{
    DWORD self = GetCurrentThreadId();
    if (!abandoned && mx->owner.load(std::memory_order_relaxed) == self) {
        mx->depth++;
    } else {
        mx->owner.store(self, std::memory_order_relaxed);
        mx->depth = 1;
    }
}

static DWORD mutex_wait(PlatObject *obj, DWORD ms)
{
    auto *mx = static_cast<PlatMutex *>(obj);
    int rc;
    if (ms == INFINITE) {
        rc = pthread_mutex_lock(&mx->m);
    } else if (ms == 0) {
        rc = pthread_mutex_trylock(&mx->m);
    } else {
        /* A free or abandoned mutex is taken without a wait. (The thread
        ** checker's model of the timed lock also misses an abandoned
        ** mutex's hand-over, which the plain try is seen to make.) */
        rc = pthread_mutex_trylock(&mx->m);
        if (rc == EBUSY) {
            struct timespec ts = plat_deadline_after(ms, CLOCK_REALTIME);
            rc = pthread_mutex_timedlock(&mx->m, &ts);
        }
    }
    switch (rc) {
    case 0:
        mutex_note_acquired(mx, false);
        return WAIT_OBJECT_0;
    case EOWNERDEAD:
        pthread_mutex_consistent(&mx->m);
        mutex_note_acquired(mx, true);
        return WAIT_ABANDONED;
    case EBUSY:
    case ETIMEDOUT:
        return WAIT_TIMEOUT;
    default:
        plat_set_error_from_errno(rc, nullptr);
        return WAIT_FAILED;
    }
}

/*
** Closing the last handle of a mutex that another live thread owns cannot free
** it: the memory sits on that thread's robust list. Such a mutex is left
** allocated; every other mutex is released and freed.
*/
static void mutex_destroy(PlatObject *obj)
{
    auto *mx = static_cast<PlatMutex *>(obj);
    bool mine = mx->owner.load(std::memory_order_relaxed) == GetCurrentThreadId();
    int held = mine ? mx->depth : 0;
    int rc = pthread_mutex_trylock(&mx->m);
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&mx->m);
        held = 0;
        rc = 0;
    }
    if (rc != 0) return; /* stays on the live list */
    for (int i = 0; i <= held; i++) pthread_mutex_unlock(&mx->m);
    pthread_mutex_destroy(&mx->m);
    live_remove(mx);
    delete mx;
}

static void register_own_waiters();

extern "C" HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL bInitialOwner, LPCSTR name)
{
    (void)sa;
    register_own_waiters();
    if (name != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto *mx = new (std::nothrow) PlatMutex;
    if (mx == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    mx->kind = PLAT_H_MUTEX;
    mx->destroy = mutex_destroy;
    mx->owner.store(0);
    mx->depth = 0;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    int rc = pthread_mutex_init(&mx->m, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        delete mx;
        plat_set_error_from_errno(rc, nullptr);
        return nullptr;
    }
    live_add(mx);
    HANDLE h = plat_handle_new(mx);
    if (h == nullptr) {
        pthread_mutex_destroy(&mx->m);
        live_remove(mx);
        delete mx;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (bInitialOwner) mutex_wait(mx, INFINITE);
    SetLastError(ERROR_SUCCESS);
    return h;
}

extern "C" BOOL ReleaseMutex(HANDLE h)
{
    PlatRef<PlatMutex> mx(static_cast<PlatMutex *>(plat_handle_acquire(h, PLAT_H_MUTEX)));
    if (!mx) return FALSE;
    if (mx->owner.load(std::memory_order_relaxed) != GetCurrentThreadId()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (--mx->depth == 0) mx->owner.store(0, std::memory_order_relaxed);
    int rc = pthread_mutex_unlock(&mx->m);
    if (rc != 0) {
        plat_set_error_from_errno(rc, nullptr);
        return FALSE;
    }
    return TRUE;
}

/* ---- events ---- */

/* A named event keeps its state in the shared cell (shared.cell set); an
** unnamed one in the fields below. */
struct PlatEvent : SyncObject {
    pthread_mutex_t m;
    pthread_cond_t c;
    bool manual;
    bool signaled;
    SyncCellRef shared;
};

static DWORD event_wait(PlatObject *obj, DWORD ms)
{
    auto *ev = static_cast<PlatEvent *>(obj);
    if (ev->shared.cell != nullptr) return sync_cell_wait(ev->shared.cell, ms);
    struct timespec ts {};
    if (ms != INFINITE) ts = plat_deadline_after(ms, CLOCK_MONOTONIC);
    DWORD result = WAIT_OBJECT_0;
    pthread_mutex_lock(&ev->m);
    while (!ev->signaled) {
        int rc = ms == INFINITE ? pthread_cond_wait(&ev->c, &ev->m)
                                : pthread_cond_timedwait(&ev->c, &ev->m, &ts);
        if (rc == ETIMEDOUT) {
            result = WAIT_TIMEOUT;
            break;
        }
    }
    if (result == WAIT_OBJECT_0 && !ev->manual) ev->signaled = false;
    pthread_mutex_unlock(&ev->m);
    return result;
}

static void event_destroy(PlatObject *obj)
{
    auto *ev = static_cast<PlatEvent *>(obj);
    sync_cell_close(&ev->shared);
    pthread_cond_destroy(&ev->c);
    pthread_mutex_destroy(&ev->m);
    live_remove(ev);
    delete ev;
}

/* The event object and its handle, over the shared cell when one is
** given (taken over, also on failure). */
static HANDLE event_handle(bool manual, bool initial, SyncCellRef shared)
{
    auto *ev = new (std::nothrow) PlatEvent;
    if (ev == nullptr) {
        sync_cell_close(&shared);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    ev->shared = shared;
    ev->kind = PLAT_H_EVENT;
    ev->destroy = event_destroy;
    ev->manual = manual;
    ev->signaled = initial;
    pthread_mutex_init(&ev->m, nullptr);
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&ev->c, &ca);
    pthread_condattr_destroy(&ca);
    live_add(ev);
    HANDLE h = plat_handle_new(ev);
    if (h == nullptr) {
        event_destroy(ev);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return h;
}

extern "C" HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL bManualReset, BOOL bInitialState,
                               LPCSTR name)
{
    (void)sa;
    register_own_waiters();
    SyncCellRef shared;
    bool existed = false;
    if (name != nullptr && !sync_cell_open(name, SYNC_CELL_EVENT, true, bManualReset ? 1 : 0,
                                           bInitialState ? 1 : 0, &shared, &existed))
        return nullptr;
    HANDLE h = event_handle(bManualReset != FALSE, bInitialState != FALSE, shared);
    if (h != nullptr) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

extern "C" HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name)
{
    (void)access;
    (void)inherit;
    register_own_waiters();
    SyncCellRef shared;
    bool existed = false;
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!sync_cell_open(name, SYNC_CELL_EVENT, false, 0, 0, &shared, &existed)) return nullptr;
    HANDLE h = event_handle(false, false, shared);
    if (h != nullptr) SetLastError(ERROR_SUCCESS);
    return h;
}

/* ---- semaphores ---- */

struct PlatSemaphore : PlatObject {
    SyncCellRef shared;
};

static void semaphore_destroy(PlatObject *obj)
{
    auto *s = static_cast<PlatSemaphore *>(obj);
    sync_cell_close(&s->shared);
    delete s;
}

static DWORD semaphore_wait(PlatObject *obj, DWORD ms)
{
    return sync_cell_wait(static_cast<PlatSemaphore *>(obj)->shared.cell, ms);
}

static HANDLE semaphore_handle(const char *name, bool create, LONG initial, LONG max)
{
    register_own_waiters();
    SyncCellRef shared;
    bool existed = false;
    if (!sync_cell_open(name, SYNC_CELL_SEMAPHORE, create, max, initial, &shared, &existed)) return nullptr;
    auto *s = new (std::nothrow) PlatSemaphore;
    if (s == nullptr) {
        sync_cell_close(&shared);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    s->kind = PLAT_H_SEMAPHORE;
    s->destroy = semaphore_destroy;
    s->shared = shared;
    HANDLE h = plat_handle_new(s);
    if (h == nullptr) {
        semaphore_destroy(s);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

extern "C" HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES sa, LONG initial, LONG max, LPCSTR name)
{
    (void)sa;
    if (max < 1 || initial < 0 || initial > max) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return semaphore_handle(name, true, initial, max);
}

extern "C" HANDLE OpenSemaphoreA(DWORD access, BOOL inherit, LPCSTR name)
{
    (void)access;
    (void)inherit;
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return semaphore_handle(name, false, 0, 0);
}

extern "C" BOOL ReleaseSemaphore(HANDLE h, LONG n, LPLONG prev)
{
    PlatRef<PlatSemaphore> s(static_cast<PlatSemaphore *>(plat_handle_acquire(h, PLAT_H_SEMAPHORE)));
    if (!s) return FALSE;
    return sync_cell_release(s->shared.cell, n, prev);
}

static BOOL event_set(HANDLE h, bool state)
{
    PlatRef<PlatEvent> ev(static_cast<PlatEvent *>(plat_handle_acquire(h, PLAT_H_EVENT)));
    if (!ev) return FALSE;
    if (ev->shared.cell != nullptr) {
        sync_cell_event_set(ev->shared.cell, state);
        return TRUE;
    }
    pthread_mutex_lock(&ev->m);
    ev->signaled = state;
    if (state) {
        if (ev->manual)
            pthread_cond_broadcast(&ev->c);
        else
            pthread_cond_signal(&ev->c);
    }
    pthread_mutex_unlock(&ev->m);
    return TRUE;
}

extern "C" BOOL SetEvent(HANDLE h) { return event_set(h, true); }

extern "C" BOOL ResetEvent(HANDLE h) { return event_set(h, false); }

static void register_own_waiters()
{
    static std::once_flag once;
    std::call_once(once, [] {
        plat_register_waiter(PLAT_H_MUTEX, mutex_wait);
        plat_register_waiter(PLAT_H_EVENT, event_wait);
        plat_register_waiter(PLAT_H_SEMAPHORE, semaphore_wait);
    });
}

/* ---- interlocked operations ---- */

extern "C" LONG InterlockedIncrement(LONG volatile *addend)
{
    return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

extern "C" LONG InterlockedDecrement(LONG volatile *addend)
{
    return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

extern "C" LONG InterlockedCompareExchange(LONG volatile *dest, LONG exchange, LONG comparand)
{
    LONG expected = comparand;
    __atomic_compare_exchange_n(dest, &expected, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return expected;
}

extern "C" LONG InterlockedExchange(LONG volatile *target, LONG value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

/* ---- TLS and FLS slots ---- */

namespace {

/* One table per slot family; an index is valid while its entry is in use. */
template <size_t N> struct SlotTable {
    std::mutex lock;
    std::array<pthread_key_t, N> keys{};
    std::array<std::atomic<bool>, N> used{};
};

constexpr size_t TLS_SLOTS = 1088;
SlotTable<TLS_SLOTS> g_tls;
SlotTable<FLS_MAXIMUM_AVAILABLE> g_fls;
std::array<std::atomic<PFLS_CALLBACK_FUNCTION>, FLS_MAXIMUM_AVAILABLE> g_fls_callbacks{};

/* A pthread key destructor does not learn its key, so each FLS index gets its
** own trampoline that finds the index's callback. */
template <size_t I> void fls_trampoline(void *value)
{
    PFLS_CALLBACK_FUNCTION cb = g_fls_callbacks[I].load(std::memory_order_acquire);
    if (cb != nullptr && value != nullptr) cb(value);
}

template <size_t... I>
constexpr std::array<void (*)(void *), sizeof...(I)> make_trampolines(std::index_sequence<I...>)
{
    return {{&fls_trampoline<I>...}};
}

constexpr auto g_fls_trampolines =
    make_trampolines(std::make_index_sequence<FLS_MAXIMUM_AVAILABLE>{});

template <size_t N> DWORD slot_alloc(SlotTable<N> &t, void (*destructor)(void *), size_t *out)
{
    std::lock_guard<std::mutex> g(t.lock);
    for (size_t i = 0; i < N; i++) {
        if (t.used[i].load(std::memory_order_relaxed)) continue;
        if (pthread_key_create(&t.keys[i], destructor ? destructor : nullptr) != 0) break;
        t.used[i].store(true, std::memory_order_release);
        *out = i;
        return (DWORD)i;
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return TLS_OUT_OF_INDEXES;
}

template <size_t N> bool slot_key(SlotTable<N> &t, DWORD index, pthread_key_t *key)
{
    if (index >= N || !t.used[index].load(std::memory_order_acquire)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    *key = t.keys[index];
    return true;
}

template <size_t N> BOOL slot_free(SlotTable<N> &t, DWORD index)
{
    std::lock_guard<std::mutex> g(t.lock);
    pthread_key_t key;
    if (!slot_key(t, index, &key)) return FALSE;
    t.used[index].store(false, std::memory_order_release);
    pthread_key_delete(key);
    return TRUE;
}

} // namespace

extern "C" DWORD TlsAlloc(void)
{
    size_t i;
    return slot_alloc(g_tls, nullptr, &i);
}

extern "C" LPVOID TlsGetValue(DWORD index)
{
    pthread_key_t key;
    if (!slot_key(g_tls, index, &key)) return nullptr;
    SetLastError(ERROR_SUCCESS);
    return pthread_getspecific(key);
}

extern "C" BOOL TlsSetValue(DWORD index, LPVOID value)
{
    pthread_key_t key;
    if (!slot_key(g_tls, index, &key)) return FALSE;
    if (pthread_setspecific(key, value) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL TlsFree(DWORD index) { return slot_free(g_tls, index); }

extern "C" DWORD FlsAlloc(PFLS_CALLBACK_FUNCTION callback)
{
    /* The callback is in place before the index is handed out; a stale
    ** callback of a freed index is replaced here under the table lock. */
    std::lock_guard<std::mutex> g(g_fls.lock);
    for (size_t i = 0; i < FLS_MAXIMUM_AVAILABLE; i++) {
        if (g_fls.used[i].load(std::memory_order_relaxed)) continue;
        g_fls_callbacks[i].store(callback, std::memory_order_release);
        if (pthread_key_create(&g_fls.keys[i], g_fls_trampolines[i]) != 0) break;
        g_fls.used[i].store(true, std::memory_order_release);
        return (DWORD)i;
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FLS_OUT_OF_INDEXES;
}

extern "C" PVOID FlsGetValue(DWORD index)
{
    pthread_key_t key;
    if (!slot_key(g_fls, index, &key)) return nullptr;
    SetLastError(ERROR_SUCCESS);
    return pthread_getspecific(key);
}

extern "C" BOOL FlsSetValue(DWORD index, PVOID value)
{
    pthread_key_t key;
    if (!slot_key(g_fls, index, &key)) return FALSE;
    if (pthread_setspecific(key, value) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL FlsFree(DWORD index)
{
    BOOL ok = slot_free(g_fls, index);
    if (ok) g_fls_callbacks[index].store(nullptr, std::memory_order_release);
    return ok;
}

/* ---- critical sections ---- */

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::opaque),
              "CRITICAL_SECTION too small for the host mutex");
static_assert(alignof(pthread_mutex_t) <= 16, "CRITICAL_SECTION alignment");

static pthread_mutex_t *cs_mutex(LPCRITICAL_SECTION cs)
{
    return reinterpret_cast<pthread_mutex_t *>(cs->opaque);
}

extern "C" void InitializeCriticalSection(LPCRITICAL_SECTION cs)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(cs_mutex(cs), &attr);
    pthread_mutexattr_destroy(&attr);
}

extern "C" void EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(cs_mutex(cs)); }

extern "C" BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs)
{
    return pthread_mutex_trylock(cs_mutex(cs)) == 0 ? TRUE : FALSE;
}

extern "C" void LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(cs_mutex(cs)); }

extern "C" void DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(cs_mutex(cs)); }

/* ---- environment and sleep ---- */

extern "C" DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buf, DWORD size)
{
    if (name == nullptr || *name == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char *v = getenv(name);
    if (v == nullptr) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    size_t n = strlen(v);
    if (n >= 0xFFFFFFFFu) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if (buf == nullptr || (size_t)size < n + 1) return (DWORD)(n + 1);
    memcpy(buf, v, n + 1);
    SetLastError(ERROR_SUCCESS);
    return (DWORD)n;
}

extern "C" void Sleep(DWORD ms)
{
    if (ms == INFINITE) {
        for (;;) pause();
    }
    /* errno holds the system's numbers for the caller; nanosleep must not
    ** leave a host value behind. */
    int saved = errno;
    struct timespec ts;
    ts.tv_sec = (time_t)(ms / 1000);
    ts.tv_nsec = (long)(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    errno = saved;
}
