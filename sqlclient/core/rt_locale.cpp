/*
** The client locale layer: the thread's current locale handle, readying a
** locale state once (client locale from CLIENT_LOCALE, the old DBNLS and LC_
** variables or the built-in default; database locale from DB_LOCALE or the
** client's CTYPE), making contexts with the "os/" fallback, the category
** names, the converters between client, database and system code sets, the
** mapping of the locale library's codes and the start-up locale check.
*/
#include "sqlclient/core/rt_locale.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "locale/core/gl_ext.h"
#include "locale/core/gl_glu.h"
#include "locale/core/gl_locale.h"
#include "locale/core/gl_nav.h"
#include "locale/core/gl_registry.h"
#include "locale/core/gl_spec.h"
#include "oslib/os_thread.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_gl_calls.h"
#include "sqlclient/core/rt_locale_deps.h"

namespace {

/* The default handle's state: mode 1 with the two static conventions
** records, everything else zero (constant-initialised, so it is in place
** before any constructor of the process runs). */
constexpr rt_locale_state_t default_state()
{
    rt_locale_state_t s{};
    s.mode = RT_LOCALE_CLIENT;
    s.money.conventions = &rt_default_conventions;
    s.money.builtin_conventions = &rt_default_builtin_conventions;
    return s;
}
constinit rt_locale_state_t g_default_state = default_state();

/* The handle whose state rt_locale_ensure or an activation is setting up on
** this thread: the set-up and every lookup it makes (rt_getenv's overrides)
** see that state even before it is the thread's current one. */
thread_local rt_locale_handle_t *t_setup_handle = nullptr;

/* The last code the locale library gave this thread's context creation; the
** start-up check reports it when the failed context is gone. */
thread_local int32_t t_last_library_code = 0;

/* Category keywords of the long form, in the order of the name fields. */
const char *const k_cat_keyword[RT_CAT_COUNT] = {"GL_CTYPE",    "GL_COLLATE", "GL_NUMERIC",
                                                 "GL_MONETARY", "GL_TIME",    "GL_MESSAGES"};

/* Settings-table rows of the overrides, in override order. */
struct OverrideVar {
    const char *name;
    int32_t id;
};
const OverrideVar k_override_vars[RT_OVR_COUNT] = {
    {"CLIENT_LOCALE", RT_ENV_CLIENT_LOCALE}, {"DB_LOCALE", RT_ENV_DB_LOCALE},
    {"DBNLS", RT_ENV_DBNLS},                 {"DBLANG", RT_ENV_DBLANG},
    {"LANG", RT_ENV_LANG},                   {"LC_CTYPE", RT_ENV_LC_CTYPE},
    {"LC_COLLATE", RT_ENV_LC_COLLATE},       {"LC_NUMERIC", RT_ENV_LC_NUMERIC},
    {"LC_MONETARY", RT_ENV_LC_MONETARY},     {"LC_TIME", RT_ENV_LC_TIME},
    {"DBTIME", RT_ENV_DBTIME},               {"DBMONEY", RT_ENV_DBMONEY},
    {"DBDATE", RT_ENV_DBDATE},               {"GL_DATE", RT_ENV_GL_DATE},
    {"GL_DATETIME", RT_ENV_GL_DATETIME},
};

/* Old code-set names and their locales. */
struct OldCodeset {
    const char *name;
    const char *locale;
};
const OldCodeset k_old_codesets[] = {
    {"ascii", "en_US.8859-1"}, {"gb", "zh_CN.gb"},       {"ksc1", "ko_KR.ksc"},
    {"ksc", "ko_KR.ksc"},      {"big5", "zh_TW.big5"},   {"sbig5", "zh_TW.sbig5"},
    {"ccdc", "zh_TW.ccdc"},    {"cccii", "zh_TW.cccii"}, {"8859-1", "en_US.8859-1"},
    {"gb2312", "zh_CN.gb"},    {"ks5601", "ko_KR.ksc"},  {"jis208", "ja_JP.ujis"},
    {"sjis208", "ja_JP.sjis"}, {"sjis", "ja_JP.sjis-s"}, {"ujis", "ja_JP.ujis"},
};

/* The calling thread's block as it stands, without completing it; null
** before the library is initialised. */
rt_thread_block_t *block_peek()
{
    int32_t created = 0;
    void *part = nullptr;
    if (!rt_library_initialised() || rt_tls_block_get(&created, RT_SLOT_BLOCK, &part) != 0) return nullptr;
    return static_cast<rt_thread_block_t *>(part);
}

int32_t lerr_set(int32_t code)
{
    rt_thread_block_t *b = block_peek();
    if (b != nullptr) rt_set_locale_error_state(code, b);
    return code;
}

int32_t lerr_get()
{
    rt_thread_block_t *b = block_peek();
    return b != nullptr ? rt_get_locale_error_state(b) : RT_ENOSTATE;
}

rt_locale_handle_t *current_handle() { return rt_thread_locale(); }

rt_locale_state_t *current_state() { return current_handle()->state; }

/* Copies src into a field of size bytes, cut and always terminated. */
void copy_cut(char *dst, size_t size, const char *src)
{
    size_t n = src != nullptr ? strnlen(src, size - 1) : 0;
    if (n > 0) memcpy(dst, src, n);
    dst[n] = '\0';
}

/* The override when the state holds one, else the settings lookup. */
const char *lookup(rt_locale_state_t *st, int32_t i)
{
    if (st->overrides[i] != nullptr) return st->overrides[i];
    return rt_getenv(k_override_vars[i].name, k_override_vars[i].id);
}

/* Replaces override i by a copy of value; -2 (stored as the locale error)
** when memory runs out, the old value kept. */
int32_t override_set(rt_locale_state_t *st, int32_t i, const char *value)
{
    char *copy = strdup(value);
    if (copy == nullptr) return lerr_set(RT_ELOCNOMEM);
    free(st->overrides[i]);
    st->overrides[i] = copy;
    return 0;
}

void names_fill(rt_locale_state_t *st, const char *name)
{
    for (char *field : st->category) copy_cut(field, RT_LOCALE_NAME_SIZE, name);
}

/* A category name from a library value: the short-form spec rebuilt from a
** locale object file name (flag 1), else the part after the first '/'
** (flag 0). */
int32_t fname_to_name(const char *value, char out[RT_LOCALE_NAME_SIZE])
{
    int32_t dummy = 0;
    char lt[GL_PIECE_LANG_SIZE + 8], cs[GL_PIECE_CS_SIZE + 8], mod[GL_PIECE_MOD_SIZE + 8];
    char spec[64];
    if (gl_lc_fname2lc_pieces(&dummy, value, lt, cs, mod) == 0 &&
        gl_lc_pieces2lc_spec(&dummy, lt, cs, mod, spec) == 0) {
        copy_cut(out, RT_LOCALE_NAME_SIZE, spec);
        return 1;
    }
    const char *slash = strchr(value, '/');
    copy_cut(out, RT_LOCALE_NAME_SIZE, slash != nullptr ? slash + 1 : value);
    return 0;
}

/* The object file name of a spec into out (RT_LOCALE_SPEC_BUF bytes): 0, or
** -1 when the locale spec does not map to one. */
int32_t spec_fname(const char *spec, char *out)
{
    int32_t dummy = 0;
    if (spec == nullptr || strlen(spec) > RT_LOCALE_SPEC_MAX) return -1;
    return gl_lc_spec2lc_fname(&dummy, spec, out, nullptr, nullptr) == 0 ? 0 : -1;
}

uint16_t spec_cs(const char *spec)
{
    int32_t dummy = 0;
    return spec != nullptr ? gl_lc_spec2cs_num(&dummy, spec, nullptr) : (uint16_t)0xE000;
}

/* The value after "KEYWORD = " in a long-form text, cut to 36 characters;
** empty when the keyword is missing. */
void clause_value(const char *text, const char *keyword, char out[RT_LOCALE_NAME_SIZE])
{
    out[0] = '\0';
    const char *p = strstr(text, keyword);
    if (p != nullptr && sscanf(p, "%*s = %36s", out) != 1) out[0] = '\0';
}

/* Releases a converter slot (gl_cv_unload ignores the fixed records). */
void cv_drop(CvoConverter **slot)
{
    if (*slot != nullptr) gl_cv_unload(*slot);
    *slot = nullptr;
}

/* Loads one converter into slot: 0 or the mapped failure. */
int32_t cv_load_slot(CvoConverter **slot, const char *target, const char *source)
{
    CvoConverter *cv = nullptr;
    int32_t rc = rt_cv_load(&cv, target, source);
    if (rc >= 0) {
        *slot = cv;
        return 0;
    }
    int32_t code = cv != nullptr ? *_gl_ext_errno(cv) : GL_ENOFILE;
    if (cv != nullptr) gl_cv_unload(cv);
    return lerr_set(code == GL_ENOMEM ? RT_EGLNOMEM : RT_ECVLOAD);
}

} // namespace

/* ---- the thread's current handle ---- */

rt_locale_handle_t rt_default_locale = {nullptr, 1, 0, &g_default_state, {}, {}};
int32_t rt_locale_count = 0;
int32_t rt_8bit_filesystem = 1;

rt_locale_handle_t *rt_thread_locale(void)
{
    if (t_setup_handle != nullptr) return t_setup_handle;
    if (__atomic_load_n(&rt_locale_count, __ATOMIC_ACQUIRE) == 1) return &rt_default_locale;
    rt_thread_block_t *b = block_peek();
    if (b == nullptr) return &rt_default_locale;
    if (b->locale != nullptr) return static_cast<rt_locale_handle_t *>(b->locale);
    /* A block still being built has no client state yet: it is not given a
    ** handle until it is complete. */
    if (!b->complete) return &rt_default_locale;
    b->locale = &rt_default_locale;
    if (__atomic_load_n(&rt_locale_count, __ATOMIC_ACQUIRE) == 0 && rt_mutex_lock(rt_locale_cache_mutex) == 0) {
        if (rt_locale_count == 0) __atomic_store_n(&rt_locale_count, 1, __ATOMIC_RELEASE);
        rt_mutex_unlock(rt_locale_cache_mutex);
    }
    return &rt_default_locale;
}

rt_locale_handle_t *rt_thread_locale_set(rt_locale_handle_t *handle)
{
    rt_thread_block_t *b = rt_thread_state();
    if (b == nullptr) return nullptr;
    if (handle == &rt_default_locale && __atomic_load_n(&rt_locale_count, __ATOMIC_ACQUIRE) <= 1) return handle;
    b->locale = handle;
    return handle;
}

rt_locale_handle_t *rt_thread_locale_peek(void)
{
    rt_thread_block_t *b = rt_thread_state();
    if (b == nullptr) return nullptr;
    return b->locale != nullptr ? static_cast<rt_locale_handle_t *>(b->locale) : &rt_default_locale;
}

GlLocale *rt_thread_locale_context(void)
{
    rt_locale_handle_t *h = rt_thread_locale_peek();
    return h != nullptr ? h->context : nullptr;
}

rt_locale_handle_t *rt_locale_setup_swap(rt_locale_handle_t *handle)
{
    rt_locale_handle_t *previous = t_setup_handle;
    t_setup_handle = handle;
    return previous;
}

rt_locale_state_t *rt_thread_locale_state(void) { return current_state(); }

int32_t rt_context_single_byte(const GlLocale *ctx) { return ctx == nullptr || ctx->single_byte != 0 ? 1 : 0; }

/* ---- readying ---- */

int32_t rt_locale_ready(void)
{
    rt_thread_block_t *b = rt_thread_state();
    if (b == nullptr) return -1;
    return rt_locale_ensure(b);
}

int32_t rt_client_locale_check(void)
{
    if (rt_locale_ready() >= 0) return 0;
    GlLocale *ctx = rt_thread_locale()->context;
    /* With the runtime's hooks in, every object's error cell is the thread's
    ** errno, so the cell is reached (and given the library's code) also when
    ** the failed context was released. */
    int32_t *cell = _gl_ext_errno(ctx);
    if (cell != nullptr) {
        if (ctx == nullptr && t_last_library_code != 0) *cell = t_last_library_code;
        if (*cell == GL_EINVAL) *cell = GL_ERANGE;
        else if (*cell == GL_EBADFILE) *cell = GL_ENOFILE;
    }
    return -1;
}

int32_t rt_locale_ensure(rt_thread_block_t *block)
{
    if (!rt_library_initialised()) {
        int32_t rc = rt_library_init();
        if (rc != 0) return rc;
    }
    rt_locale_handle_t *h;
    if (block != nullptr)
        h = block->locale != nullptr ? static_cast<rt_locale_handle_t *>(block->locale) : &rt_default_locale;
    else
        h = rt_thread_locale();
    rt_locale_state_t *st = h->state;
    if (__atomic_load_n(&st->ready, __ATOMIC_ACQUIRE) != 0) return 0;
    if (rt_mutex_lock(rt_locale_init_mutex) != 0) return -1;
    int32_t rc = 0;
    if (st->ready == 0 && st->busy == 0) {
        /* Busy from the start: installing the hooks and switching the ICU
        ** bridge already look variables up, and a lookup that builds the
        ** thread's state asks for the locale again. */
        rt_locale_handle_t *outer = rt_locale_setup_swap(h);
        st->busy = 1;
        rc = rt_locale_init_full(st->mode);
        st->busy = 0;
        rt_locale_setup_swap(outer);
    }
    rt_mutex_unlock(rt_locale_init_mutex);
    return rc;
}

int32_t rt_locale_init(int32_t mode)
{
    if (rt_install_gl_hooks(mode) != 0) return -1;
    gl_useglu(2);
    rt_locale_state_t *st = current_state();
    if ((st->ready & mode) == mode) return 0;
    st->busy = 1;
    int32_t rc = mode == RT_LOCALE_CLIENT ? rt_client_locale_init() : -1;
    if (rc != 0) {
        st->busy = 0;
        rc = rt_gl_error();
        /* A failed set-up never reads as success, whatever code it left. */
        if (rc >= 0) rc = lerr_set(RT_EGLSPEC);
        return rc;
    }
    st->mode = (int16_t)mode;
    rt_read_roz8bitfsys();
    /* Other threads go on at `ready` without a lock and read the monetary
    ** conventions and the DBMONEY override the load writes: it comes first.
    ** Its failure is answered by the caller's own load after this one. */
    rt_conventions_load_setup();
    __atomic_store_n(&st->ready, (int16_t)(st->ready | mode), __ATOMIC_RELEASE);
    st->busy = 0;
    lerr_set(0);
    return 0;
}

int32_t rt_locale_init_full(int32_t mode)
{
    int32_t rc = rt_locale_init(mode);
    if (rc != 0) return rc;
    /* The set-up loaded the conventions; this load answers their state (1
    ** or 2), or tries again a load that failed there. */
    int32_t loaded = dbmoney_load();
    return loaded < 0 ? loaded : 0;
}

int32_t rt_client_locale_init(void)
{
    rt_locale_handle_t *h = current_handle();
    rt_locale_state_t *st = h->state;
    gl_cache_registry(nullptr, nullptr);
    int32_t dbnls = rt_dbnls_mode();
    int32_t flags[RT_CAT_COUNT] = {};
    GlLocale *ctx = nullptr;
    bool given = false;
    int32_t rc;

    const char *cl = lookup(st, RT_OVR_CLIENT_LOCALE);
    if (cl != nullptr) {
        char norm[RT_LOCALE_NAME_SIZE];
        rt_locale_name_normalize(cl, norm);
        if (st->overrides[RT_OVR_CLIENT_LOCALE] == nullptr || strcmp(st->overrides[RT_OVR_CLIENT_LOCALE], norm) != 0) {
            if (override_set(st, RT_OVR_CLIENT_LOCALE, norm) != 0) return RT_ELOCNOMEM;
        }
        if (rt_locale_create(&ctx, norm, flags) != 0) return -1;
        names_fill(st, norm);
        given = true;
    } else if (dbnls == 1 || dbnls == 2) {
        int32_t missing = 0;
        rt_locale_names_from_lc(&missing);
        if (missing != 0) return lerr_set(RT_EDBNLSCTYPE);
        char spec[RT_LOCALE_SPEC_BUF];
        size_t used = 0;
        for (int32_t i = 0; i < RT_CAT_COUNT; i++)
            used += (size_t)snprintf(spec + used, sizeof spec - used, "%s = %s ; ", k_cat_keyword[i], st->category[i]);
        if (rt_locale_create(&ctx, spec, flags) != 0) return -1;
    } else {
        if (rt_locale_create(&ctx, RT_DEFAULT_LOCALE, flags) != 0) return -1;
        names_fill(st, RT_DEFAULT_LOCALE);
        if (override_set(st, RT_OVR_CLIENT_LOCALE, RT_DEFAULT_CLIENT_LOCALE) != 0) {
            gl_lc_unload(ctx);
            return RT_ELOCNOMEM;
        }
        st->supplied |= 1 << RT_OVR_CLIENT_LOCALE;
    }

    /* A set-up run again after a failure replaces what the failed run made. */
    if (h->context != nullptr && h->context != ctx) {
        if (st->db_context != nullptr && st->db_context != h->context) gl_lc_unload(st->db_context);
        gl_lc_unload(h->context);
        st->db_context = nullptr;
        st->client_context = nullptr;
    }
    h->context = ctx;

    /* ASCII letters must stay single bytes in the client code set. */
    static const char k_probe[] = "ABCDE";
    const char *second = ctx->single_byte ? k_probe + 1 : gl_full_mbsnext(ctx, k_probe);
    if (second == nullptr || *second != 'B') return lerr_set(RT_EASCII);

    for (int32_t i = 0; i < RT_CAT_COUNT; i++) {
        st->category_flags[i] = flags[i];
        if (flags[i] == 1) {
            char norm[RT_LOCALE_NAME_SIZE];
            rt_locale_name_normalize(st->category[i], norm);
            memcpy(st->category[i], norm, sizeof norm);
        }
    }

    if (given && dbnls != 0) {
        rc = 0;
        for (int32_t i = 0; i < RT_CAT_MESSAGES; i++) {
            int32_t ovr = RT_OVR_LC_CTYPE + i;
            if (override_set(st, ovr, st->category[i]) != 0) {
                rc = RT_ELOCNOMEM;
                continue;
            }
            st->supplied |= 1 << ovr;
        }
        if (rc != 0) return rc;
    }

    const char *db_spec;
    const char *db = lookup(st, RT_OVR_DB_LOCALE);
    if (db != nullptr) {
        char norm[RT_LOCALE_NAME_SIZE];
        rt_locale_name_normalize(db, norm);
        if (st->overrides[RT_OVR_DB_LOCALE] == nullptr || strcmp(st->overrides[RT_OVR_DB_LOCALE], norm) != 0) {
            if (override_set(st, RT_OVR_DB_LOCALE, norm) != 0) return RT_ELOCNOMEM;
        }
        db_spec = st->overrides[RT_OVR_DB_LOCALE];
    } else {
        db_spec = st->category[RT_CAT_CTYPE];
        if (given && dbnls == 0) {
            if (override_set(st, RT_OVR_DB_LOCALE, db_spec) != 0) return RT_ELOCNOMEM;
            st->supplied |= 1 << RT_OVR_DB_LOCALE;
        }
    }

    st->client_context = h->context;
    st->dbnls_mode = dbnls;

    const char *ctype = st->category[RT_CAT_CTYPE];
    if (rt_load_conversions(db_spec, ctype, ctype, ctype) != 0) return -1;

    if (st->client_to_db != nullptr) {
        int32_t db_flags[RT_CAT_COUNT] = {};
        if (rt_locale_create(&st->db_context, db_spec, db_flags) != 0) return -1;
    } else {
        st->db_context = st->client_context;
    }

    if (rt_locale_time_init() != 0) return -1;
    return 0;
}

int32_t rt_server_locale_init(void)
{
    rt_locale_handle_t *h = current_handle();
    rt_locale_state_t *st = h->state;
    gl_cache_registry(nullptr, nullptr);
    st->setup_flags |= 0x1;

    int32_t flags[RT_CAT_COUNT] = {};
    GlLocale *ctx = nullptr;
    if (rt_locale_create(&ctx, RT_DEFAULT_LOCALE, flags) != 0) return -1;
    /* A set-up run again replaces what an earlier run made. */
    if (h->context != nullptr && h->context != ctx) {
        if (st->db_context != nullptr && st->db_context != h->context) gl_lc_unload(st->db_context);
        if (st->client_context != nullptr && st->client_context != h->context &&
            st->client_context != st->db_context)
            gl_lc_unload(st->client_context);
        gl_lc_unload(h->context);
    }
    st->db_context = nullptr;
    st->client_context = nullptr;
    h->context = ctx;
    for (int32_t i = 0; i < RT_CAT_COUNT; i++) st->category_flags[i] = flags[i];
    names_fill(st, RT_DEFAULT_LOCALE);

    const char *server = rt_getenv("SERVER_LOCALE", RT_ENV_SERVER_LOCALE_ROW);
    if (server == nullptr) {
        server = RT_DEFAULT_LOCALE;
        int32_t rc = rt_settings_store_set("SERVER_LOCALE", server, nullptr);
        if (rc != 0) return lerr_set(rc);
    }
    /* The locale text is copied: the settings lookup's text may be replaced by
    ** what the set-up itself stores. */
    char spec[RT_LOCALE_SPEC_MAX + 1];
    if (strlen(server) > RT_LOCALE_SPEC_MAX) return lerr_set(RT_EGLSPEC);
    memcpy(spec, server, strlen(server) + 1);

    int32_t server_flags[RT_CAT_COUNT] = {};
    GlLocale *server_ctx = nullptr;
    if (rt_locale_create(&server_ctx, spec, server_flags) != 0) return -1;
    st->client_context = server_ctx;
    /* No database converter is loaded: the database context is the client
    ** context, as in the client set-up (and is released with the state). */
    st->db_context = server_ctx;

    /* Operating-system text is "en_US.1252": client-to-system turns
    ** SERVER_LOCALE text into it. Without a database spec a failed load is
    ** no failure. */
    int32_t kept = lerr_get();
    rt_load_conversions(nullptr, nullptr, RT_DEFAULT_LOCALE, spec);
    lerr_set(kept);

    if (rt_locale_time_init() != 0) return -1;
    return 0;
}

int32_t rt_locale_create(GlLocale **out, const char *spec, int32_t flags[RT_CAT_COUNT])
{
    if (out == nullptr || spec == nullptr || strlen(spec) > RT_LOCALE_SPEC_MAX) return lerr_set(RT_EGLSPEC);
    *out = nullptr;
    int32_t fallback = 0;
    for (;;) {
        GlLocale *ctx = nullptr;
        if (gl_create_null_locale_4(&ctx) != 0) {
            lerr_set(ctx != nullptr ? *_gl_ext_errno(ctx) : GL_ENOMEM);
            return -1;
        }
        char built[RT_LOCALE_SPEC_BUF];
        if (rt_locale_spec_build(spec, built, flags, &fallback) != 0) {
            gl_lc_unload(ctx);
            return lerr_set(RT_EGLSPEC);
        }
        int32_t *cell = _gl_ext_errno(ctx);
        *cell = 0;
        char *result = gl_setlocale_4(ctx, GL_ALL, built);
        int32_t code = *_gl_ext_errno(ctx);
        if (result != nullptr && code != GL_ECSMIX) {
            *_gl_ext_errno(ctx) = 0;
            gl_destroystring(result);
            *out = ctx;
            return 0;
        }
        lerr_set(code);
        t_last_library_code = code;
        if (result != nullptr) gl_destroystring(result);
        gl_lc_unload(ctx);
        if (fallback) return -1;
        if (code != GL_ENOFILE && code != GL_ERANGE && code != GL_EBADFILE) return -1;
        fallback = 1;
    }
}

int32_t rt_locale_spec_build(const char *spec, char *out, int32_t flags[RT_CAT_COUNT], int32_t *fallback)
{
    if (spec == nullptr || out == nullptr || fallback == nullptr) return -1;
    char fname[RT_LOCALE_SPEC_BUF];
    if (!*fallback && spec_fname(spec, fname) == 0) {
        copy_cut(out, RT_LOCALE_SPEC_BUF, fname);
        for (int32_t i = 0; i < RT_CAT_COUNT; i++) flags[i] = 1;
        return 0;
    }
    if (strstr(spec, "GL_CTYPE") == nullptr) {
        if (strlen(spec) + 4 > RT_LOCALE_SPEC_BUF) return -1;
        snprintf(out, RT_LOCALE_SPEC_BUF, "os/%s", spec);
        for (int32_t i = 0; i < RT_CAT_COUNT; i++) flags[i] = 0;
        *fallback = 1;
        return 0;
    }
    size_t used = 0;
    bool any_os = false;
    out[0] = '\0';
    for (int32_t i = 0; i < RT_CAT_COUNT; i++) {
        char token[RT_LOCALE_NAME_SIZE];
        clause_value(spec, k_cat_keyword[i], token);
        char name[RT_LOCALE_SPEC_BUF];
        if (*fallback || spec_fname(token, name) != 0) {
            snprintf(name, sizeof name, "os/%s", token);
            flags[i] = 0;
            any_os = true;
        } else {
            flags[i] = 1;
        }
        int n = snprintf(out + used, RT_LOCALE_SPEC_BUF - used, "%s = %s ; ", k_cat_keyword[i], name);
        if (n < 0 || (size_t)n >= RT_LOCALE_SPEC_BUF - used) return -1;
        used += (size_t)n;
    }
    if (any_os) *fallback = 1;
    return 0;
}

int32_t rt_cv_load(CvoConverter **out, const char *target, const char *source)
{
    return gl_cv_load(out, target, source, nullptr, nullptr);
}

int32_t rt_load_conversions(const char *db_spec, const char *client_spec, const char *first, const char *second)
{
    rt_locale_state_t *st = current_state();
    cv_drop(&st->client_to_db);
    cv_drop(&st->db_to_client);
    cv_drop(&st->client_to_sys);
    cv_drop(&st->sys_to_client);
    int32_t rc = 0;
    if (db_spec != nullptr && spec_cs(db_spec) != 0xE000 && spec_cs(client_spec) != 0xE000) {
        rc = cv_load_slot(&st->client_to_db, db_spec, client_spec);
        if (rc == 0) rc = cv_load_slot(&st->db_to_client, client_spec, db_spec);
        if (rc != 0) return rc;
    }
    if (first != nullptr && second != nullptr && spec_cs(first) != 0xE000 && spec_cs(second) != 0xE000) {
        rc = cv_load_slot(&st->client_to_sys, first, second);
        if (rc == 0) rc = cv_load_slot(&st->sys_to_client, second, first);
    }
    return db_spec != nullptr ? rc : 0;
}

int32_t rt_gl_error(void)
{
    int32_t code = lerr_get();
    int32_t mapped;
    switch (code) {
    case GL_ENOMEM:
    case RT_ELOCNOMEM: mapped = RT_EGLNOMEM; break;
    case GL_ENOFILE:
    case GL_ERANGE:
    case GL_EBADFILE:
    case 21: mapped = RT_EGLSPEC; break;
    case GL_ECSMIX:
    case GL_ECSCTYPE: mapped = RT_ECSMIX; break;
    case -8: case -7: case -6: case -5: case -4: case -3: case -1: mapped = RT_EGLINTERNAL; break;
    default:
        /* Callers test for a negative result: a library code without a
        ** runtime meaning still reports the failure. */
        if (code <= 0) return code;
        mapped = RT_EGLSPEC;
        break;
    }
    return lerr_set(mapped);
}

void rt_locale_name_normalize(const char *name, char out[RT_LOCALE_NAME_SIZE])
{
    char fname[RT_LOCALE_SPEC_BUF];
    if (name != nullptr && spec_fname(name, fname) == 0) {
        fname_to_name(fname, out);
        return;
    }
    copy_cut(out, RT_LOCALE_NAME_SIZE, name);
}

int32_t rt_locale_names_refresh(GlLocale *ctx)
{
    rt_locale_state_t *st = current_state();
    char *text = ctx != nullptr ? gl_setlocale_4(ctx, GL_ALL, nullptr) : nullptr;
    if (text == nullptr) {
        lerr_set(ctx != nullptr ? *_gl_ext_errno(ctx) : GL_ERANGE);
        return rt_gl_error();
    }
    for (int32_t i = 0; i < RT_CAT_COUNT; i++) {
        char value[RT_LOCALE_NAME_SIZE];
        clause_value(text, k_cat_keyword[i], value);
        st->category_flags[i] = fname_to_name(value, st->category[i]);
    }
    gl_destroystring(text);
    return 0;
}

/* One old variable into category cat (override ovr). */
static void name_from_lc(rt_locale_state_t *st, int32_t ovr, int32_t cat)
{
    const char *v = rt_getenv(k_override_vars[ovr].name, k_override_vars[ovr].id);
    char *&slot = st->overrides[ovr];
    bool same = (v == nullptr && slot == nullptr) || (v != nullptr && slot != nullptr && strcmp(v, slot) == 0);
    if (!same) {
        if (v != nullptr) {
            char *copy = strdup(v);
            if (copy == nullptr) return;
            free(slot);
            slot = copy;
        } else {
            free(slot);
            slot = nullptr;
        }
    }
    if (v != nullptr) copy_cut(st->category[cat], RT_LOCALE_NAME_SIZE, slot);
}

void rt_locale_names_from_lc(int32_t *missing)
{
    rt_locale_state_t *st = current_state();
    name_from_lc(st, RT_OVR_LC_COLLATE, RT_CAT_COLLATE);
    name_from_lc(st, RT_OVR_LC_CTYPE, RT_CAT_CTYPE);
    name_from_lc(st, RT_OVR_LC_NUMERIC, RT_CAT_NUMERIC);
    name_from_lc(st, RT_OVR_LC_MONETARY, RT_CAT_MONETARY);
    name_from_lc(st, RT_OVR_LC_TIME, RT_CAT_TIME);
    if (st->category[RT_CAT_CTYPE][0] == '0') {
        if (missing != nullptr) (*missing)++;
        copy_cut(st->category[RT_CAT_MESSAGES], RT_LOCALE_NAME_SIZE, "0");
    } else {
        memcpy(st->category[RT_CAT_MESSAGES], st->category[RT_CAT_CTYPE], RT_LOCALE_NAME_SIZE);
    }
}

int32_t rt_locale_context_install(int32_t dbnls_mode, GlLocale *client, GlLocale *saved, CvoConverter *client_to_sys,
                                  CvoConverter *saved_client_to_sys, CvoConverter *sys_to_client,
                                  CvoConverter *saved_sys_to_client)
{
    rt_locale_handle_t *h = current_handle();
    rt_locale_state_t *st = h->state;
    st->dbnls_mode = dbnls_mode;
    st->saved_context = saved;
    h->context = client;
    st->client_to_sys = client_to_sys;
    st->saved_client_to_sys = saved_client_to_sys;
    st->sys_to_client = sys_to_client;
    st->saved_sys_to_client = saved_sys_to_client;
    int32_t rc = rt_locale_names_refresh(client);
    __atomic_store_n(&st->money.conventions_state, (int8_t)0, __ATOMIC_RELEASE);
    rt_coll_trie_reset();
    return rc;
}

int32_t rt_locale_context_restore(void)
{
    rt_locale_handle_t *h = current_handle();
    rt_locale_state_t *st = h->state;
    st->dbnls_mode = rt_dbnls_mode() == 1 ? 1 : 2;
    int32_t rc = 0;
    if (st->saved_context != nullptr) {
        h->context = st->saved_context;
        st->saved_context = nullptr;
        rc = rt_locale_names_refresh(h->context);
        st->client_to_sys = st->saved_client_to_sys;
        st->sys_to_client = st->saved_sys_to_client;
        st->saved_client_to_sys = nullptr;
        st->saved_sys_to_client = nullptr;
    }
    __atomic_store_n(&st->money.conventions_state, (int8_t)0, __ATOMIC_RELEASE);
    rt_coll_trie_reset();
    return rc;
}

/* The short-form spec of CLIENT_LOCALE's language and code set with the
** territory of name, when both split into pieces; else CLIENT_LOCALE's
** normal form. */
static void compose_base(const char *client, const char *name, char out[RT_LOCALE_NAME_SIZE])
{
    int32_t dummy = 0;
    char f1[RT_LOCALE_SPEC_BUF], f2[RT_LOCALE_SPEC_BUF];
    char lt1[16], cs1[16], mod1[16], lt2[16], cs2[16], mod2[16];
    if (spec_fname(client, f1) == 0 && spec_fname(name, f2) == 0 &&
        gl_lc_fname2lc_pieces(&dummy, f1, lt1, cs1, mod1) == 0 &&
        gl_lc_fname2lc_pieces(&dummy, f2, lt2, cs2, mod2) == 0) {
        const char *u1 = strchr(lt1, '_'), *u2 = strchr(lt2, '_');
        if (u1 != nullptr && u2 != nullptr) {
            char lt[32], spec[64];
            snprintf(lt, sizeof lt, "%.*s%s", (int)(u1 - lt1), lt1, u2);
            if (gl_lc_pieces2lc_spec(&dummy, lt, cs1, mod1, spec) == 0) {
                copy_cut(out, RT_LOCALE_NAME_SIZE, spec);
                return;
            }
        }
    }
    rt_locale_name_normalize(client, out);
}

void rt_locale_spec_compose(const char *ctype_name, const char *collate_name, char *out, int32_t first_flag,
                            int32_t second_flag, int32_t store)
{
    rt_locale_state_t *st = current_state();
    if (out == nullptr || ctype_name == nullptr || collate_name == nullptr) return;
    const char *cl = rt_getenv("CLIENT_LOCALE", RT_ENV_CLIENT_LOCALE);
    bool same = strcmp(ctype_name, collate_name) == 0;
    bool single = false, keep_current = false;
    char base[RT_LOCALE_NAME_SIZE];
    copy_cut(base, sizeof base, ctype_name);
    if ((st->setup_flags & 0x2) != 0 && cl == nullptr) {
        if (first_flag && second_flag) single = true;
        else keep_current = true;
    } else if (cl == nullptr) {
        single = same;
    } else {
        char ncl[RT_LOCALE_NAME_SIZE], nfirst[RT_LOCALE_NAME_SIZE];
        rt_locale_name_normalize(cl, ncl);
        rt_locale_name_normalize(ctype_name, nfirst);
        if (strcmp(ncl, nfirst) != 0) compose_base(cl, ctype_name, base);
        else single = same || second_flag;
    }
    if (single) {
        copy_cut(out, RT_LOCALE_SPEC_BUF, ctype_name);
        st->setup_flags |= 0x1;
        if (store) names_fill(st, ctype_name);
        return;
    }
    char names[RT_CAT_COUNT][RT_LOCALE_NAME_SIZE];
    copy_cut(names[RT_CAT_CTYPE], RT_LOCALE_NAME_SIZE, ctype_name);
    copy_cut(names[RT_CAT_COLLATE], RT_LOCALE_NAME_SIZE, collate_name);
    char fname[RT_LOCALE_SPEC_BUF];
    bool splits = spec_fname(ctype_name, fname) == 0;
    for (int32_t i = RT_CAT_NUMERIC; i < RT_CAT_COUNT; i++) {
        if (!keep_current) copy_cut(names[i], RT_LOCALE_NAME_SIZE, base);
        else if (splits) rt_locale_name_normalize(st->category[i], names[i]);
        else memcpy(names[i], st->category[i], RT_LOCALE_NAME_SIZE);
    }
    size_t used = 0;
    out[0] = '\0';
    for (int32_t i = 0; i < RT_CAT_COUNT; i++)
        used += (size_t)snprintf(out + used, RT_LOCALE_SPEC_BUF - used, "%s = %s ; ", k_cat_keyword[i], names[i]);
    if (store) memcpy(st->category, names, sizeof names);
}

const char *rt_old_codeset_locale(const char *name)
{
    if (name == nullptr) return nullptr;
    for (const OldCodeset &row : k_old_codesets)
        if (strcmp(row.name, name) == 0) return row.locale;
    return nullptr;
}

int32_t rt_read_roz8bitfsys(void)
{
    const char *v = rt_getenv("ROZ8BITFSYS", -1);
    if (v != nullptr && strcmp(v, "1") == 0) rt_8bit_filesystem = 1;
    else if (v != nullptr && strcmp(v, "0") == 0) rt_8bit_filesystem = 0;
    return 0;
}
