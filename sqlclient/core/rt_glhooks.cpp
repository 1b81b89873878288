/*
** What joins the client runtime to the locale library: the host functions
** the runtime installs in the library's hook table (the runtime's allocator,
** environment lookup and clock, and the calling thread's errno as every
** library object's error cell), and the process-wide cache of locale states,
** one per distinct locale environment, that connections select.
*/
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_registry.h"
#include "oslib/os_string.h"
#include "oslib/os_thread.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_gl_calls.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_locale_deps.h"
#include "sqlclient/types/rt_dtime_deps.h"
#include "sqlclient/types/rt_localtime.h"

namespace {

/* The library's error numbers land in the calling thread's errno. */
int32_t *errno_hook(void *)
{
    static_assert(sizeof(int) == sizeof(int32_t), "errno is a 32-bit cell");
    // The address is taken at call time, so it is the cell of whichever thread is inside the
    // library. The library's own argument is ignored.
    return reinterpret_cast<int32_t *>(&errno);
}

/* The slots in the order they are installed. The stream functions are the
** C runtime's own (the stand-in's, which takes Windows paths and seek
** origins as the platform's runtime does). */
struct HookSlot {
    int32_t slot;
    gl_extfunc_t fn;
};

// Strips a hook's real signature so that unlike functions fit one table. The pointer has to be
// converted back to that signature before it is called, so a slot must be paired with a function
// of the shape the library expects there.
template <class F>
gl_extfunc_t as_ext(F fn)
{
    return reinterpret_cast<gl_extfunc_t>(fn);
}

// The four allocation slots belong together: a block obtained through one of them is resized or
// released through another, so replacing a single entry would mix allocators.
const HookSlot k_hooks[] = {
    {GL_EXT_GETENV, as_ext(&rt_getenv_hook)},
    {GL_EXT_FCLOSE, as_ext(&gl_ext_fclose)},
    {GL_EXT_FEOF, as_ext(&gl_ext_feof)},
    {GL_EXT_FERROR, as_ext(&gl_ext_ferror)},
    {GL_EXT_FGETC, as_ext(&gl_ext_fgetc)},
    {GL_EXT_FGETS, as_ext(&gl_ext_fgets)},
    {GL_EXT_FOPEN, as_ext(&gl_ext_fopen)},
    {GL_EXT_FREE, as_ext(&gl_host_free)},
    {GL_EXT_FSEEK, as_ext(&gl_ext_fseek)},
    {GL_EXT_FTELL, as_ext(&gl_ext_ftell)},
    {GL_EXT_FWRITE, as_ext(&gl_ext_fwrite)},
    {GL_EXT_GETC, as_ext(&gl_ext_getc)},
    {GL_EXT_MALLOC, as_ext(&gl_host_malloc)},
    {GL_EXT_CALLOC, as_ext(&gl_host_calloc)},
    {GL_EXT_REALLOC, as_ext(&gl_host_realloc)},
    {GL_EXT_UNGETC, as_ext(&gl_ext_ungetc)},
    {GL_EXT_PUTENV, as_ext(&gl_host_putenv)},
    {GL_EXT_ERRNO, as_ext(&errno_hook)},
    {GL_EXT_CURRDATE, as_ext(&gl_host_currdate)},
    {GL_EXT_CURRTIME, as_ext(&gl_host_currtime)},
};

/* The key's variables, in the order of the environment record. */
struct KeyVar {
    const char *name;
    int32_t id;
};
// A row's position is also the index into values[] and overrides[] and the bit number in supplied.
// Reordering rows, or adding one out of step with the RT_OVR_ constants, would make a state keep
// one variable's value under another's index. The two locale names must stay first, because
// several loops test i against RT_OVR_DB_LOCALE to tell them from the rest.
const KeyVar k_key_vars[RT_OVR_COUNT] = {
    {"CLIENT_LOCALE", RT_ENV_CLIENT_LOCALE}, {"DB_LOCALE", RT_ENV_DB_LOCALE},
    {"DBNLS", RT_ENV_DBNLS},                 {"DBLANG", RT_ENV_DBLANG},
    {"LANG", RT_ENV_LANG},                   {"LC_CTYPE", RT_ENV_LC_CTYPE},
    {"LC_COLLATE", RT_ENV_LC_COLLATE},       {"LC_NUMERIC", RT_ENV_LC_NUMERIC},
    {"LC_MONETARY", RT_ENV_LC_MONETARY},     {"LC_TIME", RT_ENV_LC_TIME},
    {"DBTIME", RT_ENV_DBTIME},               {"DBMONEY", RT_ENV_DBMONEY},
    {"DBDATE", RT_ENV_DBDATE},               {"GL_DATE", RT_ENV_GL_DATE},
    {"GL_DATETIME", RT_ENV_GL_DATETIME},
};

/* The head of the cache: its handle is the default one. */
rt_locale_cache_node_t g_sentinel = {nullptr, &rt_default_locale, {}};

/* A 37-byte normalised copy of a locale name, or null without memory. */
char *normalized_copy(const char *name)
{
    // The buffer has the fixed size that rt_locale_name_normalize is given elsewhere too, whatever
    // the length of the input. The caller owns the copy and frees it.
    char *copy = static_cast<char *>(malloc(RT_LOCALE_NAME_SIZE));
    if (copy != nullptr) rt_locale_name_normalize(name, copy);
    return copy;
}

/* Releases what a state's set-up made: date part, contexts, converters. */
void state_release(rt_locale_handle_t *h)
{
    // Pointers are cleared as they are freed, so a second release of the same handle finds nothing
    // to free and a later set-up starts from empty slots. Overrides and conventions are left
    // alone; node_free drops those separately.
    rt_locale_state_t *st = h->state;
    if (st == nullptr) return;
    rt_locale_time_part_t &t = st->time;
    rt_time_name_list_free(t.months_short);
    rt_time_name_list_free(t.months_full);
    rt_time_name_list_free(t.eras_a);
    rt_time_name_list_free(t.eras_b);
    t.months_short = t.months_full = t.eras_a = t.eras_b = nullptr;
    free(t.date_format);
    t.date_format = nullptr;
    t.format_set = 0;
    // The cached formats hang off the handle and not its state, but they are released here with
    // the rest of the set-up's results.
    for (auto &row : h->format_cache)
        for (char *&slot : row) {
            free(slot);
            slot = nullptr;
        }
    gl_free_registry_cache();
    // The database context can be the very context the handle holds, when both locales share one.
    // It is unloaded separately just when it differs, since otherwise the next line would unload
    // the same context twice.
    if (st->db_context != nullptr && st->db_context != h->context) gl_lc_unload(st->db_context);
    if (h->context != nullptr) gl_lc_unload(h->context);
    st->db_context = nullptr;
    st->client_context = nullptr;
    h->context = nullptr;
    // The loop works on the addresses of the four members so that it can null each one after
    // unloading it.
    for (CvoConverter **cv : {&st->client_to_db, &st->db_to_client, &st->client_to_sys, &st->sys_to_client}) {
        if (*cv != nullptr) gl_cv_unload(*cv);
        *cv = nullptr;
    }
}

void overrides_free(rt_locale_state_t *st)
{
    // Frees the environment texts the state owns. This works because rt_locale_env_create stores
    // copies, not the pointers of the key it was given.
    for (char *&o : st->overrides) {
        free(o);
        o = nullptr;
    }
}

/* Frees a node that never joined the list, with its state and records. */
void node_free(rt_locale_cache_node_t *node)
{
    // rt_locale_cache_free uses this too, on nodes it has already cut from the list. The state
    // itself is freed last because the steps before it read their pointers from it. The handle
    // lies inside the node and disappears with it.
    if (node == nullptr) return;
    rt_locale_state_t *st = node->own.state;
    if (st != nullptr) {
        state_release(&node->own);
        rt_conventions_free(st->money.conventions);
        rt_conventions_free(st->money.builtin_conventions);
        overrides_free(st);
        free(st);
    }
    free(node);
}

} // namespace

/* ---- hooks ---- */

int32_t rt_install_gl_hooks(int32_t mode)
{
    // Any other mode is refused before a slot is touched, and without setting a locale error. A
    // slot the library rejects does set one and ends the loop, with the slots before it still
    // installed.
    if (mode != RT_LOCALE_CLIENT) return -1;
    int32_t cell = 0;
    for (const HookSlot &h : k_hooks) {
        if (gl_setextfunc(&cell, h.slot, h.fn) != 0) {
            rt_set_locale_error(RT_EGLSPEC);
            return RT_EGLSPEC;
        }
    }
    return 0;
}

// These four forward to the C allocator unchanged, so a block the library allocates through its
// hooks can be released with free by the runtime, and the reverse.
void *gl_host_malloc(size_t size) { return malloc(size); }
void *gl_host_calloc(size_t count, size_t size) { return calloc(count, size); }
void *gl_host_realloc(void *block, size_t size) { return realloc(block, size); }
void gl_host_free(void *block) { free(block); }

// The answer is 0 on every path, even for a null record or when no clock could be read, so a
// caller cannot learn from it whether the date was filled in.
int gl_host_currdate(GlCurrDate *date)
{
    if (date == nullptr) return 0;
    /* The runtime's clock, so that DBTODAY and a fixed current time move
    ** the library's today too. Without a reading (no client state for the
    ** thread) the plain local clock; without local time the record stays
    ** as it is. */
    dec_t now;
    // Marking the value null first lets the sign test below detect a clock call that stored
    // nothing.
    dec_set_null(&now);
    rt_dtime_now(&now);
    uint8_t pairs[DTIME_PAIRS];
    // The digits come out two at a time, century first: pairs 20, 24, 3, 9 give year 20 * 100 + 24
    // = 2024, month 3 and day 9.
    if (now.sign != DEC_NULL_SIGN && dtime_unpack_digits(&now, TU_YEAR_TO_F5, pairs) == 0) {
        date->month = pairs[2];
        date->day = pairs[3];
        date->year = (int16_t)(pairs[0] * 100 + pairs[1]);
        return 0;
    }
    int64_t secs = gl_host_time(nullptr);
    struct tm tm;
    if (rt_localtime(&secs, &tm) != nullptr) {
        // struct tm counts months from 0 and years from 1900, while the date record holds the
        // calendar numbers: tm_mon 2 and tm_year 124 become 3 and 2024.
        date->month = (int16_t)(tm.tm_mon + 1);
        date->day = (int16_t)tm.tm_mday;
        date->year = (int16_t)(tm.tm_year + 1900);
    }
    return 0;
}

// Same contract as the C time call: the seconds are returned and also stored when out is given.
int64_t gl_host_time(int64_t *out)
{
    int64_t now = (int64_t)time(nullptr);
    if (out != nullptr) *out = now;
    return now;
}

// Reads the system clock directly, so a fixed current time that moves gl_host_currdate does not
// move this one. It also differs in reporting failure: -1 for a null record or when local time is
// not available, with the record untouched.
int gl_host_currtime(GlTime *t)
{
    int64_t now = gl_host_time(nullptr);
    struct tm tm;
    if (t == nullptr || rt_localtime(&now, &tm) == nullptr) return -1;
    // The clock has whole seconds, hence no fraction. The other fields keep struct tm's
    // conventions, so mon runs from 0 and year counts from 1900, unlike in gl_host_currdate.
    t->fraction = 0;
    t->sec = tm.tm_sec;
    t->min = tm.tm_min;
    t->hour = tm.tm_hour;
    t->mday = tm.tm_mday;
    t->mon = tm.tm_mon;
    t->year = tm.tm_year;
    t->wday = tm.tm_wday;
    t->yday = tm.tm_yday;
    t->isdst = tm.tm_isdst;
    t->reserved64 = 0;
    t->reserved32 = 0;
    return 0;
}

// Splits at the first '=', so "DBDATE=MDY4/" sets DBDATE to "MDY4/" and later '=' signs stay in
// the value. A text without '=' is refused.
int gl_host_putenv(const char *assignment)
{
    if (assignment == nullptr) return -1;
    char name[80];
    size_t i = 0;
    // One byte is kept for the terminator, so a name may have up to 79 bytes. For a longer one the
    // loop stops on a byte that is not '=', and the call fails instead of setting a shortened
    // name.
    while (i < sizeof name - 1 && assignment[i] != '\0' && assignment[i] != '=') {
        name[i] = assignment[i];
        i++;
    }
    if (assignment[i] != '=') return -1;
    name[i] = '\0';
    return rt_setenv(name, assignment + i + 1);
}

/* ---- the environment key ---- */

rt_locale_env_t *rt_locale_env_snapshot(void)
{
    // Zeroed memory matters here: when a copy fails half way, the slots not yet reached are null
    // and the record can be freed as it stands.
    auto *rec = static_cast<rt_locale_env_t *>(calloc(1, sizeof(rt_locale_env_t)));
    if (rec == nullptr) return nullptr;
    for (int32_t i = 0; i < RT_OVR_COUNT; i++) {
        char *v = rt_getenv_settings(k_key_vars[i].name, k_key_vars[i].id);
        // The two locale names are stored as normalised copies that the record owns. The other
        // values are the pointers rt_getenv_settings returned, borrowed and not to be freed or
        // kept beyond the record's short use.
        if (i > RT_OVR_DB_LOCALE || v == nullptr) {
            rec->values[i] = v;
            continue;
        }
        rec->values[i] = normalized_copy(v);
        if (rec->values[i] == nullptr) {
            rt_locale_env_snapshot_free(rec);
            return nullptr;
        }
    }
    return rec;
}

// Frees the two owned names and the record itself. Freeing more of values[] would release texts
// that belong to the environment lookup.
void rt_locale_env_snapshot_free(rt_locale_env_t *record)
{
    if (record == nullptr) return;
    free(record->values[RT_OVR_CLIENT_LOCALE]);
    free(record->values[RT_OVR_DB_LOCALE]);
    free(record);
}

// A state value may face an unset variable if the runtime filled that value in itself, which
// supplied tells. A state filled in with the default client locale thus still matches an
// environment where CLIENT_LOCALE is unset. A set variable facing an empty state slot does not
// match, and two texts are compared without regard to case.
int32_t rt_locale_value_match(const char *state_value, int32_t supplied, const char *key_value)
{
    if (state_value == nullptr && key_value == nullptr) return 0;
    if (key_value == nullptr) return supplied ? 0 : -1;
    if (state_value == nullptr) return -1;
    return str_compare_nocase(state_value, key_value) == 0 ? 0 : -1;
}

int32_t rt_locale_env_match(const rt_locale_handle_t *handle, const rt_locale_env_t *key)
{
    // A null key fits any handle, so a search with one stops at the head of the cache, the default
    // state.
    if (key == nullptr) return 0;
    if (handle == nullptr || handle->state == nullptr) return -1;
    const rt_locale_state_t *st = handle->state;
    auto match = [&](int32_t i, const char *kv) {
        return rt_locale_value_match(st->overrides[i], st->supplied & (1 << i), kv) == 0;
    };
    auto value = [&](int32_t i) { return match(i, key->values[i]); };
    // Locale names are tried as given and then normalised, because a key need not come from
    // rt_locale_env_snapshot. A null name that failed the first test cannot be normalised and
    // counts as a mismatch.
    for (int32_t i : {RT_OVR_CLIENT_LOCALE, RT_OVR_DB_LOCALE}) {
        if (value(i)) continue;
        if (key->values[i] == nullptr) return -1;
        char norm[RT_LOCALE_NAME_SIZE];
        rt_locale_name_normalize(key->values[i], norm);
        if (!match(i, norm)) return -1;
    }
    if (!value(RT_OVR_DBNLS)) return -1;
    // The language and category variables tell states apart just when DBNLS is set on both sides.
    // With DBNLS unset in both, two environments that differ in LANG alone share one state.
    if (st->overrides[RT_OVR_DBNLS] != nullptr && key->values[RT_OVR_DBNLS] != nullptr) {
        for (int32_t i : {RT_OVR_DBLANG, RT_OVR_LANG, RT_OVR_LC_CTYPE, RT_OVR_LC_COLLATE, RT_OVR_LC_NUMERIC,
                          RT_OVR_LC_MONETARY, RT_OVR_LC_TIME})
            if (!value(i)) return -1;
    }
    for (int32_t i : {RT_OVR_DBMONEY, RT_OVR_DBTIME, RT_OVR_DBDATE})
        if (!value(i)) return -1;
    // GL_DATE is compared when neither side has DBDATE. Once DBDATE is set, a different GL_DATE
    // does not lead to a separate state.
    if (st->overrides[RT_OVR_DBDATE] == nullptr && key->values[RT_OVR_DBDATE] == nullptr && !value(RT_OVR_GL_DATE))
        return -1;
    return value(RT_OVR_GL_DATETIME) ? 0 : -1;
}

/* ---- the cache ---- */

int32_t rt_locale_env_find(const rt_locale_env_t *key, rt_locale_handle_t **out)
{
    if (out == nullptr) return -1;
    *out = nullptr;
    // rt_locale_env_select already holds this mutex when it calls here and rt_locale_env_create,
    // so the mutex has to let its owner lock it again.
    if (rt_mutex_lock(rt_locale_cache_mutex) != 0) return -1;
    // The search begins with the default state, then goes from oldest to newest, so the earliest
    // match wins.
    for (rt_locale_cache_node_t *n = &g_sentinel; n != nullptr; n = n->next) {
        if (rt_locale_env_match(n->handle, key) == 0) {
            *out = n->handle;
            break;
        }
    }
    rt_mutex_unlock(rt_locale_cache_mutex);
    return *out != nullptr ? 0 : -1;
}

int32_t rt_locale_env_create(const rt_locale_env_t *key, rt_locale_handle_t **out, int32_t activate)
{
    if (out != nullptr) *out = nullptr;
    if (rt_mutex_lock(rt_locale_cache_mutex) != 0) return -1;
    int32_t rc = 0;
    auto *node = static_cast<rt_locale_cache_node_t *>(calloc(1, sizeof(rt_locale_cache_node_t)));
    auto *st = static_cast<rt_locale_state_t *>(calloc(1, sizeof(rt_locale_state_t)));
    rt_conventions_t *conv = rt_conventions_new();
    rt_conventions_t *builtin = rt_conventions_new();
    // The four allocations are checked together, before any of them is linked to another, so they
    // can be released one by one here. After this point node_free handles the whole structure.
    if (node == nullptr || st == nullptr || conv == nullptr || builtin == nullptr) {
        free(node);
        free(st);
        rt_conventions_free(conv);
        rt_conventions_free(builtin);
        rt_mutex_unlock(rt_locale_cache_mutex);
        return RT_ENOSTATE;
    }
    // The handle is a member of the node, so it stays valid exactly as long as the node does.
    node->handle = &node->own;
    node->own.state = st;
    st->mode = RT_LOCALE_CLIENT;
    st->money.conventions = conv;
    st->money.builtin_conventions = builtin;
    for (int32_t i = 0; i < RT_OVR_COUNT && rc == 0; i++) {
        // A variable the key leaves null is looked up again in the environment, so a null key
        // builds the state from the current settings. The texts are copied because the key is
        // freed by its owner.
        const char *v = key != nullptr ? key->values[i] : nullptr;
        if (v == nullptr) v = rt_getenv_settings(k_key_vars[i].name, k_key_vars[i].id);
        if (v == nullptr) continue;
        st->overrides[i] = i <= RT_OVR_DB_LOCALE ? normalized_copy(v) : strdup(v);
        /* What was made so far goes with the node rather than leak. */
        if (st->overrides[i] == nullptr) rc = RT_ENOSTATE;
    }
    if (rc != 0) {
        node_free(node);
        rt_mutex_unlock(rt_locale_cache_mutex);
        return rc;
    }
    dbmoney_reset(builtin);
    __atomic_add_fetch(&rt_locale_count, 1, __ATOMIC_ACQ_REL);
    // Activation comes before linking, so a state that failed to set up is not found by a later
    // search. On failure rt_locale_env_activate has put the thread back on its previous locale, so
    // freeing the node leaves no current handle pointing into it.
    if (activate) {
        rc = rt_locale_env_activate(node->handle);
        if (rc != 0) {
            node_free(node);
            rt_mutex_unlock(rt_locale_cache_mutex);
            return rc;
        }
    }
    // Nodes join at the end, behind the fixed head, which is why there is no empty-list case. The
    // new state joins the cache even if the caller passed no out.
    rt_locale_cache_node_t *tail = &g_sentinel;
    while (tail->next != nullptr) tail = tail->next;
    tail->next = node;
    if (out != nullptr) *out = node->handle;
    rt_mutex_unlock(rt_locale_cache_mutex);
    return 0;
}

int32_t rt_locale_env_activate(rt_locale_handle_t *handle)
{
    if (handle == nullptr || handle->state == nullptr) return -1;
    // Kept so that a failed set-up can hand the thread back the locale it had.
    rt_locale_handle_t *previous = rt_thread_locale();
    rt_thread_locale_set(handle);
    int32_t rc;
    {
        /* Set up the given state even where the thread has no client state
        ** to make it current in. */
        struct SetupTarget {
            rt_locale_handle_t *outer;
            // The swap returns the former target, and the destructor puts it back when the block
            // ends, before the result is examined below.
            explicit SetupTarget(rt_locale_handle_t *h) : outer(rt_locale_setup_swap(h)) {}
            ~SetupTarget() { rt_locale_setup_swap(outer); }
        } target(handle);
        /* As in rt_locale_ensure: a readying asked for by the set-up's own
        ** lookups finds the state busy instead of setting it up again. */
        rt_locale_state_t *st = handle->state;
        // A state that is already ready or busy is not marked, so this call does not clear a busy
        // mark set by somebody else.
        bool mark = st->ready == 0 && st->busy == 0;
        if (mark) st->busy = 1;
        rc = rt_locale_init(st->mode);
        if (mark) st->busy = 0;
        /* The conventions load on success; its answer (the conventions
        ** state once loaded) is not the activation's result. */
        if (rc == 0) dbmoney_load();
    }
    if (rc == 0) return 0;
    rt_thread_locale_set(previous);
    rt_locale_state_t *prev = previous->state;
    // The state fallen back to may lack a client locale. It gets the default one, owned by the
    // state, with the supplied bit set so that it still matches an environment with CLIENT_LOCALE
    // unset.
    if (prev->overrides[RT_OVR_CLIENT_LOCALE] == nullptr) {
        char *copy = normalized_copy(RT_DEFAULT_CLIENT_LOCALE);
        if (copy == nullptr) return RT_ELOCNOMEM;
        prev->overrides[RT_OVR_CLIENT_LOCALE] = copy;
        prev->supplied |= 1 << RT_OVR_CLIENT_LOCALE;
    }
    return rc;
}

// The lock spans snapshot, search and creation. If it were dropped between the last two, two
// threads with the same environment could both miss and add a state each. A found state is just
// made current, while a new one is activated as it is created.
int32_t rt_locale_env_select(void)
{
    if (rt_mutex_lock(rt_locale_cache_mutex) != 0) return -1;
    rt_locale_env_t *snap = rt_locale_env_snapshot();
    int32_t rc = -1;
    if (snap != nullptr) {
        rt_locale_handle_t *h = nullptr;
        if (rt_locale_env_find(snap, &h) == 0) {
            rt_thread_locale_set(h);
            rc = 0;
        } else {
            rc = rt_locale_env_create(snap, &h, 1);
        }
    }
    rt_mutex_unlock(rt_locale_cache_mutex);
    // Can be freed even though a state was just built from it, since that state holds its own
    // copies.
    rt_locale_env_snapshot_free(snap);
    return rc;
}

// Drops the contexts, converters and formats of the calling thread's current locale. Its overrides
// remain, so the cache can still match it by environment.
void rt_locale_state_release(void) { state_release(rt_thread_locale()); }

// Frees the cached states and empties the default one. Just the calling thread is moved off its
// handle, so no other thread may still be using a cached state.
int32_t rt_locale_cache_free(void)
{
    if (rt_mutex_lock(rt_locale_cache_mutex) != 0) return -1;
    rt_locale_cache_node_t *n = g_sentinel.next;
    g_sentinel.next = nullptr;
    while (n != nullptr) {
        rt_locale_cache_node_t *next = n->next;
        node_free(n);
        n = next;
    }
    rt_thread_locale_set(&rt_default_locale);
    rt_locale_state_t *st = rt_default_locale.state;
    // The default state is static and stays in place. If it was set up, its resources and the
    // overrides listed here go, and the supplied bits go with them so that a value stored later is
    // not taken for one the runtime filled in.
    if (st->ready != 0) {
        state_release(&rt_default_locale);
        for (int32_t i : {RT_OVR_CLIENT_LOCALE, RT_OVR_DB_LOCALE, RT_OVR_LC_CTYPE, RT_OVR_LC_COLLATE,
                          RT_OVR_LC_NUMERIC, RT_OVR_LC_MONETARY, RT_OVR_LC_TIME, RT_OVR_DBMONEY, RT_OVR_DBTIME}) {
            free(st->overrides[i]);
            st->overrides[i] = nullptr;
            st->supplied &= ~(1 << i);
        }
        /* Nothing may take the released contexts for a ready state's. */
        __atomic_store_n(&st->ready, (int16_t)0, __ATOMIC_RELEASE);
    }
    rt_mutex_unlock(rt_locale_cache_mutex);
    return 0;
}
