/*
** The OS layer's allocation and sleep wrappers, the runtime's descriptor
** file calls, and the thread package: 18 replaceable hooks with built-in
** defaults, the run-once routine and the way into the SQL client runtime's
** thread state.
*/
#include "oslib/os_thread.h"

#include "oslib/os_const.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_thread.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

/* ---- allocation and sleep ---- */

void *asf_calloc(void *ctx, size_t size)
{
    (void)ctx;
    return calloc(1, size);
}

int32_t asf_free(void *ctx, void *block)
{
    (void)ctx;
    // The null test is there for the return code: free itself accepts null, but callers here get
    // -1 and can tell that nothing was released.
    if (block == nullptr) return -1;
    free(block);
    return 0;
}

void *asf_realloc(void *ctx, void *block, size_t size)
{
    (void)ctx;
    // A null block makes this a plain allocation. When growing fails the result is null and the
    // old block stays valid, so a caller must keep the old pointer until it has checked. Bytes
    // added by growth are not zeroed, unlike those from asf_calloc.
    return realloc(block, size);
}

void os_sleep_seconds(int32_t seconds)
{
    // The test keeps negative values out of the unsigned conversion: -1 would become 4294966296
    // ms, a sleep of about 49 days. Zero returns without calling Sleep, so it does not yield
    // either.
    if (seconds > 0) Sleep((DWORD)seconds * 1000u);
}

void asf_sleep(int32_t seconds) { os_sleep_seconds(seconds); }

/* ---- descriptor files ---- */

int32_t os_file_open(const char *path, int32_t flags, int32_t mode) { return _open(path, flags, mode); }

int32_t os_file_creat(const char *path, int32_t mode)
{
    return _sopen(path, OS_O_RDWR | OS_O_CREAT | OS_O_TRUNC, _SH_DENYNO, mode);
}

int32_t os_file_close(int32_t fd) { return _close(fd); }

// Fewer bytes than count can come back without an error, and 0 means end of file, so a caller that
// needs the full amount has to loop.
int32_t os_file_read(int32_t fd, void *buf, uint32_t count) { return _read(fd, buf, count); }

int32_t os_file_write(int32_t fd, const void *buf, uint32_t count) { return _write(fd, buf, count); }

int64_t os_file_lseek(int32_t fd, int64_t offset, int32_t whence) { return _lseeki64(fd, offset, whence); }

/* ---- the thread package ---- */

static int32_t def_p_ww(void *, intptr_t, intptr_t) { return 0; }
static int32_t def_p(void *) { return 0; }
static int32_t def_p_i(void *, int32_t) { return 0; }
static int32_t def_p_w(void *, intptr_t) { return 0; }
static int32_t def_i_w(int32_t, intptr_t) { return 0; }
static int32_t def_i_i(int32_t, int32_t) { return 0; }
// The one default that does any work; the others just report success. A null id is accepted and
// still gives 0.
static int32_t def_self(int32_t *id)
{
    if (id != nullptr) *id = (int32_t)GetCurrentThreadId();
    return 0;
}

// The position is the slot number, and the cast hides the real signature from the compiler. Each
// entry must therefore match the type its thr_callN passes to slot<>: entry 13 is def_p_ww because
// thr_call13 uses thr_hook_p_ww.
static const thr_hook_fn k_defaults[THR_HOOK_COUNT] = {
    (thr_hook_fn)def_p_ww, (thr_hook_fn)def_p,    (thr_hook_fn)def_p_i,  (thr_hook_fn)def_p,
    (thr_hook_fn)def_p_i,  (thr_hook_fn)def_p,    (thr_hook_fn)def_p,    (thr_hook_fn)def_p,
    (thr_hook_fn)def_p,    (thr_hook_fn)def_p,    (thr_hook_fn)def_p,    (thr_hook_fn)def_p_i,
    (thr_hook_fn)def_p,    (thr_hook_fn)def_p_ww, (thr_hook_fn)def_p_w,  (thr_hook_fn)def_i_w,
    (thr_hook_fn)def_i_i,  (thr_hook_fn)def_self,
};

/* Written during start-up, read without a lock afterwards. */
static std::atomic<thr_hook_fn> g_hooks[THR_HOOK_COUNT];
static std::atomic<int32_t> g_hooks_filled{0};
static std::atomic<int32_t> g_hook_replaced{0};
// Guards g_once_mutex and g_once_made, which change together in thr_once_setup and thr_once_term.
static std::mutex g_once_lock;
static HANDLE g_once_mutex = nullptr;
static bool g_once_made = false;

int32_t thr_hooks_init(void)
{
    /* A slot a host replaced before the first fill keeps its function. */
    for (int i = 0; i < THR_HOOK_COUNT; i++) {
        // Has to be reset on every pass, because a failed exchange overwrites it with the function
        // found in the slot.
        thr_hook_fn expected = nullptr;
        g_hooks[i].compare_exchange_strong(expected, k_defaults[i], std::memory_order_acq_rel);
    }
    // Stored after the loop with release order, so a thread that reads 1 through thr_hooks_filled
    // also sees the filled slots. Running the fill again changes no occupied slot.
    g_hooks_filled.store(1, std::memory_order_release);
    return 0;
}

int32_t thr_hooks_filled(void) { return g_hooks_filled.load(std::memory_order_acquire); }

int32_t thr_hooks_replaced(void) { return g_hook_replaced.load(std::memory_order_acquire); }

int32_t thr_hook_set(int32_t index, thr_hook_fn fn)
{
    if (index < 0 || index >= THR_HOOK_COUNT) return -1;
    // A null fn empties the slot: thr_hooks_check then gives -1 until the next call through slot()
    // or thr_hooks_init puts the default back.
    g_hooks[index].store(fn, std::memory_order_release);
    g_hook_replaced.store(1, std::memory_order_release);
    return 0;
}

int32_t thr_hooks_check(void)
{
    for (int i = 0; i < THR_HOOK_COUNT; i++)
        if (g_hooks[i].load(std::memory_order_acquire) == nullptr) return -1;
    return 0;
}

int32_t thr_once_setup(void)
{
    std::lock_guard<std::mutex> g(g_once_lock);
    if (!g_once_made) {
        // On failure g_once_made stays false, so a later call tries again.
        if (asf_mutex_create(&g_once_mutex, "thr_once", 0) != 0) return -1;
        g_once_made = true;
    }
    if (!thr_hooks_filled()) thr_hooks_init();
    return 0;
}

void thr_once_term(void)
{
    std::lock_guard<std::mutex> g(g_once_lock);
    if (g_once_made) {
        asf_mutex_free(g_once_mutex);
        g_once_mutex = nullptr;
        // Clearing the flag lets thr_once_setup make a new mutex later. The hook table is left as
        // it is.
        g_once_made = false;
    }
}

/* The slot's function, filling the table first when nobody has. */
template <class F> static F slot(int index)
{
    // Normally a single load. The refill makes the thr_call functions usable before any explicit
    // initialisation.
    thr_hook_fn fn = g_hooks[index].load(std::memory_order_acquire);
    if (fn == nullptr) {
        thr_hooks_init();
        fn = g_hooks[index].load(std::memory_order_acquire);
    }
    return reinterpret_cast<F>(fn);
}

int32_t thr_call0(void *p, intptr_t a, intptr_t b) { return slot<thr_hook_p_ww>(0)(p, a, b); }
int32_t thr_call1(void *p) { return slot<thr_hook_p>(1)(p); }
int32_t thr_call2(void *p, int32_t v) { return slot<thr_hook_p_i>(2)(p, v); }
int32_t thr_call3(void *p) { return slot<thr_hook_p>(3)(p); }
int32_t thr_call4(void *p, int32_t v) { return slot<thr_hook_p_i>(4)(p, v); }
int32_t thr_call5(void *p) { return slot<thr_hook_p>(5)(p); }
int32_t thr_call6(void *p) { return slot<thr_hook_p>(6)(p); }
int32_t thr_call7(void *p) { return slot<thr_hook_p>(7)(p); }
int32_t thr_call8(void *p) { return slot<thr_hook_p>(8)(p); }
int32_t thr_call9(void *p) { return slot<thr_hook_p>(9)(p); }
int32_t thr_call10(void *p) { return slot<thr_hook_p>(10)(p); }
int32_t thr_call11(void *p, int32_t v) { return slot<thr_hook_p_i>(11)(p, v); }
int32_t thr_call12(void *p) { return slot<thr_hook_p>(12)(p); }
int32_t thr_call13(void *p, intptr_t a, intptr_t b) { return slot<thr_hook_p_ww>(13)(p, a, b); }
int32_t thr_call14(void *p, intptr_t a) { return slot<thr_hook_p_w>(14)(p, a); }
int32_t thr_call15(int32_t v, intptr_t a) { return slot<thr_hook_i_w>(15)(v, a); }
int32_t thr_call16(int32_t v1, int32_t v2) { return slot<thr_hook_i_i>(16)(v1, v2); }
int32_t thr_self(int32_t *id) { return slot<thr_hook_pi>(17)(id); }

int32_t thr_once(void *arg, int32_t (*fn)(void), int32_t *done)
{
    // Quick exit without the hooks once the work is done. A null done also returns 0, and fn is
    // not run.
    if (done == nullptr || *done != 0) return 0;
    thr_call6(arg);
    int32_t rc = 0;
    // Tested again because another thread may have finished the work while slot 6 was waiting.
    // *done is set whatever fn returns, so a failure is reported once: if fn gives -1, this call
    // returns -1 and later ones 0.
    if (*done == 0) {
        rc = fn != nullptr ? fn() : 0;
        *done = 1;
    }
    thr_call7(arg);
    return rc;
}

int32_t thr_library_init(void) { return rt_library_init(); }

void *thr_state_for_context(void *block)
{
    if (!thr_hooks_filled() && thr_hooks_init() != 0) return nullptr;
    if (!rt_library_initialised()) {
        if (thr_library_init() != 0) return nullptr;
        // Reached only by a call that found the library uninitialised and then initialised it
        // successfully.
        rt_init_hook();
    }
    int32_t created = 0;
    void *part = nullptr;
    if (rt_tls_block_get(&created, RT_SLOT_SESSION, &part) != 0) return nullptr;
    // A block the thread already had is returned untouched: its back pointer is not changed to the
    // block passed in now.
    if (!created) return part;
    auto *sb = static_cast<rt_session_block_t *>(part);
    auto *tb = static_cast<rt_thread_block_t *>(block);
    // The reset comes before the assignments so that it cannot wipe the status and back pointer
    // set below.
    rt_session_block_reset(sb);
    sb->session_status = 0;
    sb->back = tb;
    if (rt_locale_ensure(tb) != 0) return nullptr;
    return sb;
}
