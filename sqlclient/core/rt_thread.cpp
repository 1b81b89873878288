/*
** Per-thread client state of the SQL client runtime and the runtime's
** one-time initialisation. Each thread's block lives in one fiber-local slot
** whose callback releases the block when the thread ends, so a program that
** starts many threads does not accumulate blocks; the process-wide list of
** blocks is kept under one critical section.
*/
#include "sqlclient/core/rt_thread.h"

#include "oslib/os_thread.h"
#include "sqlclient/core/rt_core_calls.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

rt_thread_block_t *rt_block_list = nullptr;
int32_t rt_lock_debug_level = 0;
int16_t rt_db_mode_mark = 0;

HANDLE rt_conn_list_mutex = nullptr;
HANDLE rt_conn_start_mutex = nullptr;
HANDLE rt_cwd_mutex = nullptr;
HANDLE rt_localtime_mutex = nullptr;
HANDLE rt_trace_mutex = nullptr;
HANDLE rt_settings_mutex = nullptr;
HANDLE rt_sqlstate_map_mutex = nullptr;
HANDLE rt_descriptor_registry_mutex = nullptr;
HANDLE rt_conn_default_mutex = nullptr;
HANDLE rt_locale_init_mutex = nullptr;
HANDLE rt_locale_cache_mutex = nullptr;

namespace {

/* The eleven mutexes in creation order; the runtime's own (6, 10, 11) are
** made through rt_mutex_create, the others through asf_mutex_create. */
struct MutexDef {
    HANDLE *handle;
    bool runtime_own;
    const char *label;
};

const MutexDef k_mutexes[11] = {
    {&rt_conn_list_mutex, false, "rt_conn_list_mutex"},
    {&rt_conn_start_mutex, false, "rt_conn_start_mutex"},
    {&rt_cwd_mutex, false, "rt_cwd_mutex"},
    {&rt_localtime_mutex, false, "rt_localtime_mutex"},
    {&rt_trace_mutex, false, "rt_trace_mutex"},
    {&rt_settings_mutex, true, "rt_settings_mutex"},
    {&rt_sqlstate_map_mutex, false, "rt_sqlstate_map_mutex"},
    {&rt_descriptor_registry_mutex, false, "rt_descriptor_registry_mutex"},
    {&rt_conn_default_mutex, false, "rt_conn_default_mutex"},
    {&rt_locale_init_mutex, true, "rt_locale_init_mutex"},
    {&rt_locale_cache_mutex, true, "rt_locale_cache_mutex"},
};

std::atomic<int16_t> rt_initialised{0};

/* The block-list lock and its one-time initialisation mark: 0 not made,
** 1 being made, 2 ready. */
CRITICAL_SECTION rt_block_list_lock;
std::atomic<LONG> rt_block_list_lock_mark{0};

/* The slot of the thread blocks; FLS_OUT_OF_INDEXES until initialisation. */
std::atomic<DWORD> rt_tls_slot{FLS_OUT_OF_INDEXES};

std::atomic<void *(*)(size_t, size_t)> g_alloc_hook{nullptr};

/* The calling thread's block as its slot holds it, noted by rt_thread_state
** when it found the block complete. The runtime asks for its thread's state
** several times in every call, and reading the slot through the stand-in is
** a table lookup and a key read each time: rt_thread_state answers from the
** note while the library is initialised and every slot's record is there, and
** goes the slot's way otherwise. Each change of this thread's slot (through
** slot_set) and the release of the noted block forget the note, so it is
** never anything but the slot's value. Per thread, as the slot is: there
** are no fibers in this system, so a thread has one slot value. */
thread_local rt_thread_block_t *t_block = nullptr;

/* This thread's slot := value; the note is forgotten. */
BOOL slot_set(DWORD slot, void *value)
{
    t_block = nullptr;
    return FlsSetValue(slot, value);
}

/* Slot records whose creation is in progress on this thread. A nested call
** (the failure report of a record reads the sqlca, which asks for the thread
** state again) must not try to make the same record again, or a record that
** cannot be made would recurse without end. */
enum : uint32_t { BUILD_GENERAL = 1, BUILD_SQL_STATE = 2, BUILD_LOCALE_ENV = 4 };
thread_local uint32_t t_building = 0;

struct BuildGuard {
    uint32_t bit;
    bool entered;
    explicit BuildGuard(uint32_t b) : bit(b), entered((t_building & b) == 0)
    {
        if (entered) t_building |= bit;
    }
    ~BuildGuard()
    {
        if (entered) t_building &= ~bit;
    }
};

} // namespace

static void *rt_alloc(size_t count, size_t size)
{
    void *(*fn)(size_t, size_t) = g_alloc_hook.load(std::memory_order_acquire);
    return fn != nullptr ? fn(count, size) : calloc(count, size);
}

void rt_thread_alloc_hook_set(void *(*fn)(size_t count, size_t size))
{
    g_alloc_hook.store(fn, std::memory_order_release);
}

/* Whichever of the library initialisation and the thread state comes first
** makes the critical section; concurrent first callers wait for it. */
static void rt_block_list_lock_ensure()
{
    if (rt_block_list_lock_mark.load(std::memory_order_acquire) == 2) return;
    LONG expected = 0;
    if (rt_block_list_lock_mark.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        InitializeCriticalSection(&rt_block_list_lock);
        rt_block_list_lock_mark.store(2, std::memory_order_release);
        return;
    }
    while (rt_block_list_lock_mark.load(std::memory_order_acquire) != 2) Sleep(1);
}

/* ---- library initialisation ---- */

/*
** LOCK_DEBUG is "level;prefix" or "prefix" (level 1), at most 255
** characters; the trace file is the prefix cut to 480 characters followed by
** the process id. Anything else leaves the tracker off.
*/
static void rt_lock_debug_configure()
{
    char value[256];
    DWORD n = GetEnvironmentVariableA("LOCK_DEBUG", value, sizeof value);
    int32_t level = 0;
    if (n >= 1 && n <= 255) {
        const char *name = value;
        level = 1;
        const char *semi = strchr(value, ';');
        if (semi != nullptr) {
            long v = strtol(value, nullptr, 10);
            level = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
            if (semi[1] != '\0') name = semi + 1;
        }
        char file[500];
        snprintf(file, sizeof file, "%.480s%lu", name, (unsigned long)GetCurrentProcessId());
        rt_lock_debug_level = level;
        lock_debug_set_level(&os_lock_tracker, level);
        lock_debug_open(&os_lock_tracker, 1000, file);
    } else {
        rt_lock_debug_level = 0;
        lock_debug_set_level(&os_lock_tracker, 0);
    }
}

static void rt_thread_block_exit(void *value);

int32_t rt_library_init(void)
{
    rt_block_list_lock_ensure();
    EnterCriticalSection(&rt_block_list_lock);
    int32_t rc = 0;
    if (rt_initialised.load(std::memory_order_acquire) == 0) {
        rt_lock_debug_configure();
        /* Kept across rt_library_term, so blocks made before stay reachable. */
        if (rt_tls_slot.load(std::memory_order_relaxed) == FLS_OUT_OF_INDEXES)
            rt_tls_slot.store(FlsAlloc(rt_thread_block_exit), std::memory_order_release);
        if (rt_tls_slot.load(std::memory_order_relaxed) == FLS_OUT_OF_INDEXES) rc = -1;
        for (size_t i = 0; rc == 0 && i < 11; i++) {
            const MutexDef &m = k_mutexes[i];
            int32_t r = m.runtime_own ? rt_mutex_create(m.handle, m.label, 0)
                                      : asf_mutex_create(m.handle, m.label, 0);
            if (r != 0) rc = -1;
        }
        /* A failed run counts as done: it is not repeated. */
        rt_initialised.store(1, std::memory_order_release);
    }
    LeaveCriticalSection(&rt_block_list_lock);
    return rc;
}

int32_t rt_library_initialised(void) { return rt_initialised.load(std::memory_order_acquire); }

int32_t rt_init_hook(void) { return 0; }

static void rt_mutex_close_one(const MutexDef &m)
{
    if (*m.handle == nullptr) return;
    if (m.runtime_own)
        rt_mutex_free(*m.handle);
    else
        asf_mutex_free(*m.handle);
    *m.handle = nullptr;
}

int32_t rt_library_term(void)
{
    rt_block_list_lock_ensure();
    EnterCriticalSection(&rt_block_list_lock);
    if (rt_initialised.load(std::memory_order_acquire) != 0) {
        for (size_t i = 0; i < 9; i++) rt_mutex_close_one(k_mutexes[i]);
        rt_mutex_close_one(k_mutexes[10]); /* the cache mutex before the init mutex */
        rt_mutex_close_one(k_mutexes[9]);
        thr_once_term();
        lock_debug_close(&os_lock_tracker);
        rt_initialised.store(0, std::memory_order_release);
    }
    LeaveCriticalSection(&rt_block_list_lock);
    return 0;
}

/* Thread hooks and the library initialisation, as every maker of a slot's
** record does first. hook_result receives rt_init_hook's result when it ran. */
static int32_t rt_library_ready(int32_t *hook_result)
{
    rt_block_list_lock_ensure();
    if (!thr_hooks_filled() && thr_hooks_init() != 0) return -1;
    if (rt_initialised.load(std::memory_order_acquire) == 0) {
        int32_t rc = thr_library_init();
        if (rc != 0) return rc;
        int32_t h = rt_init_hook();
        if (hook_result != nullptr) *hook_result = h;
    }
    return 0;
}

/* ---- the block list ---- */

/* Removes block from the list; false when it was not there. Caller holds
** the lock. */
static bool rt_block_list_unlink(rt_thread_block_t *block)
{
    for (rt_thread_block_t **p = &rt_block_list; *p != nullptr; p = &(*p)->next) {
        if (*p == block) {
            *p = block->next;
            block->next = nullptr;
            return true;
        }
    }
    return false;
}

int32_t rt_block_list_link(rt_thread_block_t *block, int32_t mode)
{
    if (block == nullptr) return -1;
    rt_block_list_lock_ensure();
    EnterCriticalSection(&rt_block_list_lock);
    if (mode == 1) {
        block->next = rt_block_list;
        rt_block_list = block;
        LeaveCriticalSection(&rt_block_list_lock);
        return 0;
    }
    bool found = rt_block_list_unlink(block);
    LeaveCriticalSection(&rt_block_list_lock);
    /* Released outside the lock: the statement layer's detach takes its own
    ** mutexes, which other threads hold while they ask for their block. */
    rt_thread_block_free(block);
    return found ? 0 : -1;
}

/* The slot's callback when a thread ends with a block: the block is made
** the thread's value again while it is released, so that what runs during
** the release finds it, and it is released only when it is still listed (a
** host may have released it already). */
static void rt_thread_block_exit(void *value)
{
    auto *block = static_cast<rt_thread_block_t *>(value);
    DWORD slot = rt_tls_slot.load(std::memory_order_acquire);
    slot_set(slot, block);
    rt_block_list_lock_ensure();
    EnterCriticalSection(&rt_block_list_lock);
    bool found = rt_block_list_unlink(block);
    LeaveCriticalSection(&rt_block_list_lock);
    if (found)
        rt_thread_block_free(block);
    else
        slot_set(slot, nullptr);
}

void rt_locale_env_free(rt_locale_env_t *record)
{
    if (record == nullptr) return;
    for (char *s : record->values) free(s);
    free(record);
}

void rt_thread_block_free(rt_thread_block_t *block)
{
    if (block == nullptr) return;
    /* What runs during the release finds the block through its slot. */
    if (t_block == block) t_block = nullptr;
    if (rt_sql_state_t *st = block->sql_state) {
        if (st->connection != nullptr) rt_conn_thread_detach(st);
        free(st->buf1);
        free(st->buf2);
        free(st->buf3);
        free(st->sqlca);
        free(st->sqlcode);
        free(st->sqlstate);
        free(st->desc_a.entries);
        free(st->desc_b.entries);
        free(st->area_a.owned);
        free(st->area_b.owned);
        rt_hash_free(st->descr_names);
        rt_lo_forget_routines(st);
        rt_hash_free(st->routine_cache);
        free(st->diag_area);
        free(st->redirect.server);
        free(st->redirect.database);
        free(st->redirect.text3);
        free(st->redirect.text4);
        block->sql_state = nullptr;
        free(st);
    }
    if (rt_general_block_t *gb = block->general) {
        free(gb->owned_a);
        free(gb->owned_b);
        free(gb->index_block);
        free(gb->text_cache);
        free(gb->product_dir);
        if (gb->catalog_fd >= 0) os_file_close(gb->catalog_fd);
        block->general = nullptr;
        free(gb);
    }
    if (rt_session_block_t *sb = block->session) {
        free(sb->nls_buffer);
        sqlidebug_close(sb);
        block->session = nullptr;
        free(sb);
    }
    rt_locale_env_free(block->locale_env);
    block->locale_env = nullptr;
    free(block->spare);
    /* Only the caller's own slot, and only when it holds this block. */
    DWORD slot = rt_tls_slot.load(std::memory_order_acquire);
    if (slot != FLS_OUT_OF_INDEXES && FlsGetValue(slot) == block) slot_set(slot, nullptr);
    free(block);
}

void rt_thread_blocks_free_all(void)
{
    DWORD slot = rt_tls_slot.load(std::memory_order_acquire);
    while (rt_block_list != nullptr) {
        rt_thread_block_t *b = rt_block_list;
        rt_block_list = b->next;
        if (slot != FLS_OUT_OF_INDEXES) slot_set(slot, b);
        rt_thread_block_free(b);
    }
}

/* ---- blocks and the records of their slots ---- */

static void rt_general_block_init(rt_general_block_t *gb)
{
    gb->catalog_fd = -1;
    gb->last_word = -1;
}

/* The slot's record behind *field, made zero-filled with its back pointer when
** missing. */
template <class T>
static int32_t rt_slot_get(T **field, rt_thread_block_t *b, int32_t *created, void **part)
{
    if (*field == nullptr) {
        T *p = static_cast<T *>(rt_alloc(1, sizeof(T)));
        if (p == nullptr) return -1;
        p->back = b;
        *field = p;
        *created = 1;
    }
    *part = *field;
    return 0;
}

int32_t rt_tls_block_get(int32_t *created, int32_t kind, void **part)
{
    int32_t dummy = 0;
    if (created == nullptr) created = &dummy;
    *created = 0;
    if (part == nullptr) return -1;
    DWORD slot = rt_tls_slot.load(std::memory_order_acquire);
    if (slot == FLS_OUT_OF_INDEXES) return -1;
    auto *b = static_cast<rt_thread_block_t *>(FlsGetValue(slot));
    if (b == nullptr) {
        b = static_cast<rt_thread_block_t *>(rt_alloc(1, sizeof(rt_thread_block_t)));
        if (b == nullptr) return -1;
        if (!slot_set(slot, b)) {
            free(b);
            return -1;
        }
        rt_block_list_link(b, 1);
    }
    switch (kind) {
    case RT_SLOT_BLOCK:
        *created = 1;
        *part = b;
        return 0;
    case RT_SLOT_GENERAL: {
        int32_t rc = rt_slot_get(&b->general, b, created, part);
        /* A catalog descriptor of 0 would be closed as a real one. */
        if (rc == 0 && *created) rt_general_block_init(b->general);
        return rc;
    }
    case RT_SLOT_SESSION: return rt_slot_get(&b->session, b, created, part);
    case RT_SLOT_SQL_STATE: return rt_slot_get(&b->sql_state, b, created, part);
    case RT_SLOT_LOCALE_ENV: return rt_slot_get(&b->locale_env, b, created, part);
    default: return -1;
    }
}

static rt_general_block_t *rt_general_block_create()
{
    BuildGuard guard(BUILD_GENERAL);
    if (!guard.entered) return nullptr;
    int32_t hook = 0;
    if (rt_library_ready(&hook) != 0) return nullptr;
    int32_t created = 0;
    void *part = nullptr;
    if (rt_tls_block_get(&created, RT_SLOT_GENERAL, &part) != 0) return nullptr;
    auto *gb = static_cast<rt_general_block_t *>(part);
    if (created) {
        rt_general_block_init(gb);
        gb->status = hook;
    }
    return gb;
}

void rt_session_block_reset(rt_session_block_t *sb)
{
    if (sb == nullptr) return;
    sb->words[0] = 0;
    sb->words[1] = -1;
    sb->words[2] = -1;
    sb->word3 = 0;
    sb->host_word = -1;
    sb->word4 = -1;
    /* One published set, whole (a rebuild may publish another meanwhile).
    ** The copy has one byte more than the table, which stays 0. */
    const GlByteTables *t = gl_byte_tables();
    memcpy(sb->class_table, t->class_table, sizeof t->class_table);
    sb->class_table[sizeof t->class_table] = 0;
    memcpy(sb->lower_map, t->lower_map, sizeof sb->lower_map);
    memcpy(sb->upper_map, t->upper_map, sizeof sb->upper_map);
    sb->session_status = 0;
}

/* Initial values and the three owned places of a new SQL state; -1 (and
** nothing allocated) when memory runs out. */
static int32_t rt_sql_state_init(rt_sql_state_t *st)
{
    st->stmt_w1 = 1;
    st->coll_words[0] = 0;
    st->coll_words[1] = -1;
    st->coll_words[2] = -1;
    st->coll_words[3] = 0;
    st->stmt_w6[0] = 0;
    st->stmt_w6[1] = -1;
    st->stmt_w6[2] = 0;
    st->scratch_state = RT_SCRATCH_MAYBE_WRITTEN;
    st->sqlca = static_cast<rt_sqlca_t *>(rt_alloc(1, sizeof(rt_sqlca_t)));
    st->sqlcode = static_cast<int32_t *>(rt_alloc(1, sizeof(int32_t)));
    st->sqlstate = static_cast<char *>(rt_alloc(6, 1));
    if (st->sqlca == nullptr || st->sqlcode == nullptr || st->sqlstate == nullptr) {
        free(st->sqlca);
        free(st->sqlcode);
        free(st->sqlstate);
        st->sqlca = nullptr;
        st->sqlcode = nullptr;
        st->sqlstate = nullptr;
        return -1;
    }
    return 0;
}

static void rt_sql_state_settings(rt_sql_state_t *st)
{
    const char *v = rt_getenv("QRV_AUTOFREE", 156);
    if (v != nullptr && strcmp(v, "1") == 0) {
        st->flags = (uint16_t)((st->flags | RT_SF_AUTOFREE_ON) & ~RT_SF_AUTOFREE_OFF);
    } else if (v != nullptr && strcmp(v, "0") == 0) {
        st->flags = (uint16_t)((st->flags | RT_SF_AUTOFREE_OFF) & ~RT_SF_AUTOFREE_ON);
    }
    st->flags = (uint16_t)(st->flags & ~RT_SF_DEFERRED_PREPARE);
    v = rt_getenv("QRV_DEFERRED_PREPARE", 159);
    if (v != nullptr && strcmp(v, "1") == 0) st->flags |= RT_SF_DEFERRED_PREPARE;
    v = rt_getenv("QRV_PAD_VARCHAR", 187);
    if (v != nullptr && strcmp(v, "0") == 0) st->flags |= RT_SF_NO_PAD_VARCHAR;
    if (rt_getenv("BLANK_STRINGS_NOT_NULL", 20) != nullptr) st->flags |= RT_SF_BLANK_NOT_NULL;
}

/* Leaves the readers' static fallbacks at -406 and "S1001". */
static rt_sql_state_t *rt_sql_state_fail()
{
    rt_sqlcode();
    rt_sqlstate();
    rt_sqlca();
    return nullptr;
}

static rt_sql_state_t *rt_sql_state_new()
{
    BuildGuard guard(BUILD_SQL_STATE);
    if (!guard.entered) return nullptr;
    int32_t rc = rt_library_ready(nullptr);
    if (rc != 0) {
        rt_set_error(rc);
        return rt_sql_state_fail();
    }
    int32_t created = 0;
    void *part = nullptr;
    if (rt_tls_block_get(&created, RT_SLOT_SQL_STATE, &part) != 0) return rt_sql_state_fail();
    auto *st = static_cast<rt_sql_state_t *>(part);
    /* A state without its sqlca was left by a failed set-up (or made bare
    ** for a reader): it is set up now. */
    if (created || st->sqlca == nullptr) {
        if (rt_sql_state_init(st) != 0) return rt_sql_state_fail();
        if (rt_clear_sqlca(st) != 0) return nullptr;
        rt_sql_state_settings(st);
    }
    if (st->locale_guard == 0 && st->back != nullptr) {
        rc = rt_locale_ensure(st->back);
        if (rc != 0) {
            st->locale_guard = 1;
            rt_set_error(rc);
            st->locale_guard = 0;
            return nullptr;
        }
    }
    return st;
}

static rt_locale_env_t *rt_locale_env_part_create()
{
    BuildGuard guard(BUILD_LOCALE_ENV);
    if (!guard.entered) return nullptr;
    if (rt_library_ready(nullptr) != 0) return nullptr;
    int32_t created = 0;
    void *part = nullptr;
    if (rt_tls_block_get(&created, RT_SLOT_LOCALE_ENV, &part) != 0) return nullptr;
    return static_cast<rt_locale_env_t *>(part);
}

rt_thread_block_t *rt_thread_state(void)
{
    rt_thread_block_t *noted = t_block;
    if (noted != nullptr && rt_initialised.load(std::memory_order_acquire) != 0 && noted->general != nullptr &&
        noted->session != nullptr && noted->sql_state != nullptr && noted->sql_state->sqlca != nullptr &&
        noted->locale_env != nullptr) {
        /* what the slot's read leaves behind */
        SetLastError(ERROR_SUCCESS);
        return noted;
    }
    if (rt_library_ready(nullptr) != 0) return nullptr;
    int32_t created = 0;
    void *part = nullptr;
    if (rt_tls_block_get(&created, RT_SLOT_BLOCK, &part) != 0) return nullptr;
    auto *b = static_cast<rt_thread_block_t *>(part);
    if (b->general == nullptr && rt_general_block_create() == nullptr) return nullptr;
    if (b->session == nullptr && thr_state_for_context(b) == nullptr) return nullptr;
    if ((b->sql_state == nullptr || b->sql_state->sqlca == nullptr) && rt_sql_state_new() == nullptr)
        return nullptr;
    if (b->locale_env == nullptr && rt_locale_env_part_create() == nullptr) return nullptr;
    b->complete = 1;
    t_block = b;
    return b;
}

rt_sql_state_t *rt_sql_state(void)
{
    rt_thread_block_t *b = rt_thread_state();
    return b != nullptr ? b->sql_state : nullptr;
}

rt_sql_state_t *rt_sql_state_part(void)
{
    int32_t created = 0;
    void *part = nullptr;
    if (rt_tls_block_get(&created, RT_SLOT_SQL_STATE, &part) != 0) return nullptr;
    return static_cast<rt_sql_state_t *>(part);
}

rt_general_block_t *rt_general_block(void)
{
    rt_thread_block_t *b = rt_thread_state();
    return b != nullptr ? b->general : nullptr;
}

rt_session_block_t *rt_session_block(void)
{
    rt_thread_block_t *b = rt_thread_state();
    return b != nullptr ? b->session : nullptr;
}

rt_locale_env_t *rt_locale_env_record(void)
{
    rt_thread_block_t *b = rt_thread_state();
    return b != nullptr ? b->locale_env : nullptr;
}

int32_t rt_login_record_check(const void *record)
{
    rt_sql_state_t *st = rt_sql_state();
    if (st == nullptr) return 0;
    if (st->conn_request != 0) return 1;
    return reg_settings_stamp_ok(record);
}

/* ---- accessors ---- */

static rt_general_block_t *general_of(rt_thread_block_t *b) { return b != nullptr ? b->general : nullptr; }
static rt_session_block_t *session_of(rt_thread_block_t *b) { return b != nullptr ? b->session : nullptr; }

int32_t rt_get_conv_error_state(rt_thread_block_t *b)
{
    rt_general_block_t *gb = general_of(b);
    return gb != nullptr ? gb->conv_error : RT_ENOSTATE;
}

int32_t rt_get_conv_error(void)
{
    rt_thread_block_t *b = rt_thread_state();
    return b != nullptr ? rt_get_conv_error_state(b) : RT_ENOSTATE;
}

int32_t rt_set_conv_error_state(int32_t code, rt_thread_block_t *b)
{
    rt_general_block_t *gb = general_of(b);
    if (gb == nullptr) return 0;
    gb->conv_error = code;
    return code;
}

int32_t rt_set_conv_error(int32_t code)
{
    rt_thread_block_t *b = rt_thread_state();
    return b != nullptr ? rt_set_conv_error_state(code, b) : 0;
}

int32_t rt_get_locale_error_state(rt_thread_block_t *b)
{
    rt_general_block_t *gb = general_of(b);
    return gb != nullptr ? gb->locale_error : RT_ENOSTATE;
}

int32_t rt_get_locale_error(void)
{
    rt_thread_block_t *b = rt_thread_state();
    return b != nullptr ? rt_get_locale_error_state(b) : RT_ENOSTATE;
}

int32_t rt_set_locale_error_state(int32_t code, rt_thread_block_t *b)
{
    rt_general_block_t *gb = general_of(b);
    if (gb == nullptr) return RT_ENOSTATE;
    gb->locale_error = code;
    return code;
}

int32_t rt_set_locale_error(int32_t code)
{
    rt_thread_block_t *b = rt_thread_state();
    return b != nullptr ? rt_set_locale_error_state(code, b) : RT_ENOSTATE;
}

void rt_set_long_identifiers(rt_thread_block_t *b)
{
    rt_general_block_t *gb = general_of(b);
    if (gb != nullptr) gb->flags |= RT_GF_LONG_IDENTIFIERS;
}

void rt_set_long_identifiers_api(void)
{
    rt_thread_block_t *b = rt_thread_state();
    if (b != nullptr) rt_set_long_identifiers(b);
}

int32_t rt_long_identifiers_state(rt_thread_block_t *b)
{
    rt_general_block_t *gb = general_of(b);
    return gb != nullptr ? (int32_t)(gb->flags & RT_GF_LONG_IDENTIFIERS) : 0;
}

int32_t rt_long_identifiers(void)
{
    rt_thread_block_t *b = rt_thread_state();
    return b != nullptr ? rt_long_identifiers_state(b) : 0;
}

int32_t rt_set_float_format(int32_t format, rt_thread_block_t *b)
{
    rt_general_block_t *gb = general_of(b);
    if (gb == nullptr) return 0;
    gb->float_format = format;
    return format;
}

void rt_set_float_format_api(int32_t format)
{
    rt_thread_block_t *b = rt_thread_state();
    if (b != nullptr) rt_set_float_format(format, b);
}

int32_t rt_float_format_state(rt_thread_block_t *b)
{
    rt_general_block_t *gb = general_of(b);
    return gb != nullptr ? gb->float_format : -1;
}

int32_t rt_float_format(void) { return rt_float_format_state(rt_thread_state()); }

int32_t rt_set_arith_mode_state(int32_t mode, rt_thread_block_t *b)
{
    rt_general_block_t *gb = general_of(b);
    if (gb == nullptr) return RT_ENOSTATE;
    int32_t previous = gb->arith_mode;
    gb->arith_mode = mode;
    return previous;
}

int32_t rt_set_arith_mode(int32_t mode)
{
    rt_thread_block_t *b = rt_thread_state();
    return b != nullptr ? rt_set_arith_mode_state(mode, b) : RT_ENOSTATE;
}

void rt_set_db_mode_global(int32_t mark)
{
    __atomic_store_n(&rt_db_mode_mark, (int16_t)(uint16_t)(mark & 0xFFFF), __ATOMIC_RELAXED);
}

int32_t rt_general_status_state(rt_thread_block_t *b)
{
    rt_general_block_t *gb = general_of(b);
    return gb != nullptr ? gb->status : 0;
}

int32_t rt_general_status(void)
{
    rt_thread_block_t *b = rt_thread_state();
    return b != nullptr ? rt_general_status_state(b) : RT_ENOSTATE;
}

int32_t rt_session_status_state(rt_thread_block_t *b)
{
    rt_session_block_t *sb = session_of(b);
    return sb != nullptr ? sb->session_status : 0;
}

int32_t rt_session_status(void) { return rt_session_status_state(rt_thread_state()); }

int32_t rt_session_is_open(rt_thread_block_t *b)
{
    rt_session_block_t *sb = session_of(b);
    return sb != nullptr ? sb->session_open : 0;
}

int32_t rt_session_is_open_api(void) { return rt_session_is_open(rt_thread_state()); }

int32_t rt_session_set_open(int32_t mark, rt_thread_block_t *b)
{
    rt_session_block_t *sb = session_of(b);
    if (sb == nullptr) return 0;
    sb->session_open = mark;
    return mark;
}

int32_t rt_session_set_open_api(int32_t mark) { return rt_session_set_open(mark, rt_thread_state()); }

void rt_session_word_set(int32_t value)
{
    rt_session_block_t *sb = session_of(rt_thread_state());
    if (sb != nullptr) sb->host_word = value;
}

int32_t rt_session_word(void)
{
    rt_session_block_t *sb = session_of(rt_thread_state());
    return sb != nullptr ? sb->host_word : 0;
}

int32_t rt_record_second_word(const void *record)
{
    if (record == nullptr) return 0;
    int32_t w;
    memcpy(&w, static_cast<const uint8_t *>(record) + 4, sizeof w);
    return w;
}

rt_sqlca_t *rt_sqlca_ensure(void)
{
    rt_sqlcode();
    rt_sqlstate();
    return rt_sqlca();
}

void rt_free_if(void *p)
{
    if (p != nullptr) free(p);
}

rt_general_block_t *rt_general_block_new(void)
{
    auto *gb = static_cast<rt_general_block_t *>(rt_alloc(1, sizeof(rt_general_block_t)));
    if (gb != nullptr) rt_general_block_init(gb);
    return gb;
}
