/*
** CONNECT: the road from the public call to a ready connection. The
** connection layer is initialised once per process; the name is checked
** and the new record registered under the list mutex, which is let go
** before the connect request is handed to the layer; the server's reply is
** checked, the names of the server asked, the record made current, the
** protocol negotiated, the connect-time exchanges run, and the session
** environment sent. Whatever fails before the record is current takes the
** record out again and puts the process-wide state back as it was.
**
** The records the layer is handed (service block, open options,
** environment list) live on this side only for the call; the records it
** answers with (the server's service block and reply payload) belong to
** the association and go with it.
*/
#include "sqlclient/stmt/rt_connect.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "asf/al/asfapi.h"
#include "asf/ns/ns_server.h"
#include "asf/pfslsqi/pf_request.h"
#include "locale/core/gl_string.h"
#include "oslib/os_string.h"
#include "oslib/os_thread.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_names.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_connenv.h"
#include "sqlclient/stmt/rt_disconnect.h"
#include "sqlclient/stmt/rt_serverlist.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/sqli_negotiate.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "sqlclient/stmt/sqlidebug.h"
#include "sqlclient/types/rt_conventions.h"
#include "sqlclient/types/rt_nls.h"

/* A redirection block is handed to the layer as its open options: both
** records must lie the same way. */
static_assert(sizeof(rt_redirect_t) == sizeof(OpenParams), "redirect block and open options");
static_assert(offsetof(rt_redirect_t, open_kind) == offsetof(OpenParams, kind), "open kind");
static_assert(offsetof(rt_redirect_t, flags) == offsetof(OpenParams, flags), "open flags");
static_assert(offsetof(rt_redirect_t, server) == offsetof(OpenParams, server), "server");
static_assert(offsetof(rt_redirect_t, database) == offsetof(OpenParams, database), "database");
static_assert(offsetof(rt_redirect_t, text3) == offsetof(OpenParams, text3), "text 3");
static_assert(offsetof(rt_redirect_t, text4) == offsetof(OpenParams, text4), "text 4");
static_assert(offsetof(rt_redirect_t, null1) == offsetof(OpenParams, text5), "text 5");
static_assert(offsetof(rt_redirect_t, null2) == offsetof(OpenParams, text6), "text 6");

namespace
{

constexpr int32_t E_NO_MEMORY = -406;
constexpr int32_t E_PROTOCOL = -408;
constexpr int32_t E_IN_XA = -701;
constexpr int32_t E_LEAVE = -1801;
constexpr int32_t E_NAME_TAKEN = -1802;
constexpr int32_t E_BAD_TARGET = -1804;
constexpr int32_t E_EMPTY_NAME = -1805;
constexpr int32_t E_EXCHANGE = -1809;
constexpr int32_t E_EXPLICIT_EXIST = -1811;
constexpr int32_t E_INTERNAL = -1812;

constexpr size_t SERVER_PART = 129;   /* 128 bytes and a NUL */
constexpr size_t DATABASE_PART = 261; /* 260 bytes and a NUL */

/* Open kinds and flags of the open-options record. */
constexpr int32_t OPEN_EXPLICIT = 11;
constexpr int32_t OPEN_IMPLICIT_DB = 2;
constexpr int32_t OPEN_IMPLICIT_NODB = 6;
constexpr uint32_t OPEN_FLAG_BASE = 2;
constexpr uint32_t OPEN_FLAG_FLAT_DB = 1;
constexpr uint32_t OPEN_FLAG_SECOND = 0x4000000;

/* Names query: sub-request and the address kind it answers with. */
constexpr int32_t INQUIRE_ENTRY = 7;
constexpr int32_t ADDRESS_TEXT = 1;

/* Edition letters of the names query: a server of family "ky", and every
** other family. */
constexpr char EDITION_KY = 'K';
constexpr char EDITION_OTHER = 'T';

int32_t sqlcode_of(const rt_sql_state_t *state)
{
    return state != nullptr && state->sqlcode != nullptr ? *state->sqlcode : 0;
}

/* A status block for a synchronous request without time-out on assoc. */
AsfStatus sync_status(asf_assoc *assoc)
{
    AsfStatus st;
    sqli_status_init(&st, assoc);
    return st;
}

bool asf_ready(void) { return __atomic_load_n(&rt_asf_initialised, __ATOMIC_ACQUIRE) != 0; }

/* The translation hooks of the statement layer take a copy of len bytes
** and a terminator. A table that cannot be loaded leaves the text as it is
** rather than an empty one. */
void plain_copy(const char *src, char *dst, int32_t len)
{
    if (len > 0) block_copy(src, dst, len);
    dst[len > 0 ? len : 0] = '\0';
}

void dbapicode_in(const char *src, char *dst, int32_t len)
{
    if (dbapicode_from_db(src, dst, len) != 0) plain_copy(src, dst, len);
}

void dbapicode_out(const char *src, char *dst, int32_t len)
{
    if (dbapicode_to_db(src, dst, len) != 0) plain_copy(src, dst, len);
}

/* The statement layer's translation hooks: DBAPICODE's tables, or the
** plain copy. They are process-wide and every connect sets them; they are
** written only when they change (while the switch is off the hooks copy
** plainly, whoever set them), so that connects running at the same time
** with the same setting do not write under each other's feet. */
typedef void (*translate_fn)(const char *src, char *dst, int32_t len);

void set_translation(bool dbapicode)
{
    translate_fn in = dbapicode_in, out = dbapicode_out, plain = plain_copy;
    int32_t active = __atomic_load_n(&sqli_dbapicode_active, __ATOMIC_ACQUIRE);
    if (dbapicode) {
        if (active != 0 && __atomic_load_n(&sqli_dbapicode_from_db, __ATOMIC_ACQUIRE) == in) return;
        __atomic_store_n(&sqli_dbapicode_from_db, in, __ATOMIC_RELEASE);
        __atomic_store_n(&sqli_dbapicode_to_db, out, __ATOMIC_RELEASE);
        __atomic_store_n(&sqli_dbapicode_active, 1, __ATOMIC_RELEASE);
    } else if (active != 0) {
        __atomic_store_n(&sqli_dbapicode_active, 0, __ATOMIC_RELEASE);
        __atomic_store_n(&sqli_dbapicode_from_db, plain, __ATOMIC_RELEASE);
        __atomic_store_n(&sqli_dbapicode_to_db, plain, __ATOMIC_RELEASE);
    }
}

/* A leading decimal number of text as a 64-bit value that saturates (no
** overflow), or false when text has no digits. Leading blanks and a sign
** are taken as atoi takes them; anything after the digits is ignored. */
bool leading_number(const char *text, int64_t *out)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t') p++;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        if (n < INT64_MAX / 100) n = n * 10 + (*p - '0');
    *out = negative ? -n : n;
    return true;
}

/* The connect time-out in milliseconds from VIZURURICONTIME (seconds):
** unset, not a number or 0: 60000; negative: -1 (no time-out); otherwise
** seconds * 1000, saturated at INT32_MAX (about 24.8 days) so that a
** large value can never wrap into a short or a negative time-out. */
int32_t connect_timeout_ms(void)
{
    const char *v = rt_getenv("VIZURURICONTIME", -1);
    int64_t n = 0;
    if (v == nullptr || !leading_number(v, &n) || n == 0) return 60000;
    if (n < 0) return -1;
    if (n > INT32_MAX / 1000) return INT32_MAX;
    return (int32_t)(n * 1000);
}

/* The retry count from VIZURURICONRETRY: 1 unless the text is a
** non-negative number; a 0 counts only when the text is "0". */
int32_t connect_retry(void)
{
    const char *v = rt_getenv("VIZURURICONRETRY", -1);
    int64_t n = 0;
    if (v == nullptr || !leading_number(v, &n) || n < 0) return 1;
    if (n == 0 && strcmp(v, "0") != 0) return 1;
    return n > INT32_MAX ? INT32_MAX : (int32_t)n;
}

/* Sends request 10 (abort) on an association that still exists, keeping
** the sqlca that tells why the connect failed. */
void abort_quietly(asf_assoc *assoc, int32_t mode, rt_sql_state_t *state)
{
    if (!asf_assoc_valid(assoc)) return;
    rt_sqlca_t saved = *state->sqlca;
    int32_t saved_code = *state->sqlcode;
    rt_conn_abort(assoc, mode, state);
    *state->sqlca = saved;
    *state->sqlcode = saved_code;
}

/* Takes the record out of where its kind registered it, puts back the
** default kind and the connection state, and frees it. The caller holds
** the list mutex. -1 with -1812 when a listed record is not found. */
int32_t unregister(int32_t kind, rt_connection_t *conn, int32_t saved_kind, int32_t saved_state)
{
    int32_t rc = 0;
    if (kind == RT_CONNECT_NAMED || kind == RT_CONNECT_TAPE) {
        if (rt_conn_unlink(conn) != 0) {
            rt_set_error(E_INTERNAL);
            rc = -1;
        }
        rt_conn_state = saved_state;
    } else {
        if (rt_default_conn == conn) rt_default_conn = nullptr;
        rt_default_conn_kind = saved_kind;
        rt_conn_state = saved_state;
        rt_conn_free(conn);
    }
    return rc;
}

/* Steps the connect runs before anything else: the thread's locale state
** found or created for its locale environment and made current. 0, or the
** error (set in the sqlca). */
int32_t ready_locale(rt_thread_block_t *block)
{
    rt_locale_env_t *record = block->locale_env;
    if (record == nullptr) {
        rt_set_error(E_NO_MEMORY);
        return E_NO_MEMORY;
    }
    rt_locale_env_t *snapshot = nullptr;
    const rt_locale_env_t *key = record;
    if (record->words[0] == 0) {
        snapshot = rt_locale_env_snapshot();
        if (snapshot == nullptr) {
            rt_set_error(E_NO_MEMORY);
            return E_NO_MEMORY;
        }
        key = snapshot;
    }
    int32_t rc = 0;
    if (rt_mutex_lock(rt_locale_cache_mutex) != 0) {
        rc = E_INTERNAL;
    } else {
        rt_locale_handle_t *h = nullptr;
        if (rt_locale_env_find(key, &h) == 0 && h != nullptr)
            rc = rt_locale_env_activate(h);
        else
            rc = rt_locale_env_create(key, &h, 1);
        rt_mutex_unlock(rt_locale_cache_mutex);
    }
    rt_locale_env_snapshot_free(snapshot);
    if (rc != 0) rt_set_error(rc < 0 ? rc : E_INTERNAL);
    return rc;
}

} // namespace

/* ================= the layer's initialisation ================= */

int32_t rt_asf_init(rt_sql_state_t *state)
{
    if (asf_ready()) return 0;
    if (rt_asf_init_lock() != 0) return -1;
    int32_t rc = 0;
    if (!asf_ready()) {
        /* Every protocol of the layer's table, as the identity pairs name
        ** none: an empty family and type with the numbers -1. */
        AsfProtocolSelect identity = {"", -1, "", -1, 1};
        int32_t extra = state != nullptr ? state->asf_init_flags : 0;
        AsfRequest req;
        req_init(ASF_REQ_INIT, &req);
        req.p.init.flags = 0x11u | (uint32_t)extra;
        req.p.init.conn_value = extra;
        req.p.init.value_a = 10;
        req.p.init.value_b = 0;
        req.p.init.value_c = 100;
        req.p.init.nselect = 1;
        req.p.init.select = &identity;
        AsfStatus st = sync_status(nullptr);
        if (asf_request(&st, &req) != 0) {
            sqli_status_to_sqlca(&st);
            rc = -1;
        } else {
            sqlidebug_init();
            __atomic_store_n(&rt_asf_initialised, (int16_t)1, __ATOMIC_RELEASE);
        }
    }
    if (rt_asf_init_unlock() != 0) rc = -1;
    return rc;
}

rt_sql_state_t *rt_set_asf_init_flags(int32_t mode)
{
    rt_sql_state_t *state = rt_sql_state();
    if (asf_ready()) return mode != 0 ? nullptr : state;
    if (state != nullptr) state->asf_init_flags = (mode == 0 || mode == 2) ? 4 : 0;
    return state;
}

void rt_asf_exec_prepare(void)
{
    if (!asf_ready()) return;
    AsfRequest req;
    req_init(ASF_REQ_EXEC, &req);
    AsfStatus st = sync_status(nullptr);
    asf_request(&st, &req);
    __atomic_store_n(&rt_asf_initialised, (int16_t)0, __ATOMIC_RELEASE);
}

/* ================= targets ================= */

int32_t rt_conn_split_target(const char *target, char *server, size_t server_size, char *database,
                             size_t db_size, int32_t *db_slash, int32_t *slashslash)
{
    if (db_slash != nullptr) *db_slash = 0;
    if (slashslash != nullptr) *slashslash = 0;
    if (target == nullptr || server == nullptr || database == nullptr || server_size == 0 || db_size == 0)
        return -1;
    server[0] = '\0';
    database[0] = '\0';
    const char *srv = nullptr;
    size_t srv_len = 0;
    const char *db = target;
    size_t db_len = 0;
    bool form = false;
    if (target[0] == '/' && target[1] == '/') {
        form = true;
        srv = target + 2;
        const char *slash = strchr(srv, '/');
        srv_len = slash != nullptr ? (size_t)(slash - srv) : strlen(srv);
        db = srv + srv_len;
        db_len = strlen(db);
        if (srv_len < 1) return -1;
    } else {
        const char *at = nullptr;
        GlLocale *ctx = rt_thread_locale_context();
        if (ctx != nullptr && rt_context_single_byte(ctx) == 0)
            at = gl_full_mbschr(ctx, target, "@");
        else
            at = strchr(target, '@');
        if (at != nullptr) {
            db_len = (size_t)(at - target);
            srv = at + 1;
            srv_len = strlen(srv);
            if (srv_len < 1) return -1;
        } else {
            db_len = strlen(target);
        }
    }
    if (srv_len > SERVER_PART - 1 || srv_len >= server_size) return -1;
    if (db_len > DATABASE_PART - 1 || db_len >= db_size) return -1;
    if (srv != nullptr) memcpy(server, srv, srv_len);
    server[srv_len] = '\0';
    memcpy(database, db, db_len);
    database[db_len] = '\0';
    const char *own = form && database[0] == '/' ? database + 1 : database;
    if (db_slash != nullptr) *db_slash = strchr(own, '/') != nullptr ? 1 : 0;
    if (slashslash != nullptr) *slashslash = form ? 1 : 0;
    return 0;
}

/* ================= the connect request ================= */

int32_t rt_conn_check_reply(const ConnectPayload *reply, rt_sql_state_t *state)
{
    const ReplyStatus *rs = nullptr;
    if (reply != nullptr && reply->kind == PF_PAYLOAD_REPLY && reply->record != nullptr &&
        ((const ReplyStatus *)reply->record)->subkind == PF_REPLY_STATUS)
        rs = (const ReplyStatus *)reply->record;
    if (rs == nullptr) {
        /* Only this connect failed: the thread's current connection is
        ** another one and stays as it is. */
        rt_set_error(E_PROTOCOL);
        return -1;
    }
    if (rs->error == 0) {
        rt_diag_record(state);
        sqlca_set_warnings(rs->third, state);
        return 0;
    }
    rt_set_error_text(rs->error, rs->second, nullptr, state->back);
    if (rs->count > 0 && rs->entries != nullptr) {
        const ReplyEntry *e = &rs->entries[0];
        state->sqlca->sqlerrd[4] = e->id;
        size_t n = 0;
        if (e->bytes != nullptr && e->length > 0) n = (size_t)e->length;
        if (n > sizeof state->sqlca->sqlerrm - 1) n = sizeof state->sqlca->sqlerrm - 1;
        if (n > 0) memcpy(state->sqlca->sqlerrm, e->bytes, n);
        state->sqlca->sqlerrm[n] = '\0';
    }
    return -1;
}

int32_t rt_conn_open_request(rt_connection_t *conn, const rt_redirect_t *block, int32_t implicit,
                             rt_sql_state_t *state, int32_t tape)
{
    if (conn == nullptr || state == nullptr) return -1;
    dbmoney_load();
    int32_t lrc = rt_locale_ensure(state->back);
    if (lrc != 0) {
        rt_set_error(lrc);
        return -1;
    }
    char *dbpath = rt_server_list_text(state);
    if (dbpath == nullptr) return -1;

    const char *dbapicode = rt_getenv("DBAPICODE", -1);
    set_translation(dbapicode != nullptr);

    int32_t rc = -1;
    char server[SERVER_PART];
    char database[DATABASE_PART];
    char *converted = nullptr;
    char *password = nullptr;
    rt_connenv_t *env = nullptr;
    ServiceBlock svc;
    OpenParams open;
    ConnectPayload options;
    AsfRequest req;
    AsfStatus st;
    asf_link_status *link = (asf_link_status *)(void *)&conn->connect_word;
    memset(&svc, 0, sizeof svc);
    memset(&open, 0, sizeof open);
    server[0] = '\0';
    database[0] = '\0';

    int32_t db_slash = 0, slashslash = 0;
    if (conn->target != nullptr) {
        if (rt_conn_split_target(conn->target, server, sizeof server, database, sizeof database, &db_slash,
                                 &slashslash) != 0 ||
            slashslash != 0) {
            rt_set_error(E_BAD_TARGET);
            goto done;
        }
        CvoConverter *cv = rt_thread_locale_state()->client_to_db;
        if (cv != nullptr && dbapicode == nullptr) {
            if (rt_cs_convert_alloc(cv, conn->target, nullptr, &converted) < 0 || converted == nullptr) {
                free(converted);
                converted = nullptr;
                rt_set_error(E_BAD_TARGET);
                goto done;
            }
        }
    }

    if (block != nullptr) {
        if (block->open_kind != 1) rt_clear_sqlca(state);
        memcpy(&open, block, sizeof open);
    } else {
        if (implicit != 0)
            open.kind = database[0] != '\0' ? OPEN_IMPLICIT_DB : OPEN_IMPLICIT_NODB;
        else
            open.kind = OPEN_EXPLICIT;
        open.flags = OPEN_FLAG_BASE;
        if (db_slash == 0) open.flags |= OPEN_FLAG_FLAT_DB;
        if (conn->second_option != 0) open.flags |= OPEN_FLAG_SECOND;
        open.server = server[0] != '\0' ? server : nullptr;
    }
    options.kind = PF_PAYLOAD_OPEN;
    options.record = &open;

    /* The service record. The layer wipes the password it was handed once
    ** the connect is through, so it gets a copy. */
    snprintf(svc.name, sizeof svc.name, "%s", tape != 0 ? "sarnel" : "norvald");
    svc.client_version = (char *)"9.410";
    svc.protocol = (char *)"sqli";
    svc.level = 316;
    svc.word1 = 0;
    svc.word2 = 0;
    svc.user_kind = conn->cred_kind;
    svc.user = conn->user;
    if (conn->password != nullptr) {
        password = strdup(conn->password);
        if (password == nullptr) {
            rt_set_error(E_NO_MEMORY);
            goto done;
        }
    }
    svc.password = password;
    svc.pointer = conn->opaque_cred;
    svc.family.version = -1;
    svc.family.word3 = -1;

    if (rt_connenv_new(&env) != 0 || rt_connenv_set("CLNT_PAM_CAPABLE", "1", env) != 0 ||
        rt_connenv_set("DBPATH", dbpath, env) != 0) {
        rt_set_error(E_NO_MEMORY);
        goto done;
    }

    req_init(ASF_REQ_CONNECT, &req);
    req.p.connect.flags = 0;
    if (conn->target != nullptr) {
        req.p.connect.target.kind = NS_TARGET_TEXT;
        req.p.connect.target.text = converted != nullptr ? converted : conn->target;
    } else {
        req.p.connect.target.kind = NS_TARGET_SERVER_ONLY;
        req.p.connect.target.text = nullptr;
    }
    req.p.connect.retry = connect_retry();
    req.p.connect.link = link;
    req.p.connect.service = &svc;
    req.p.connect.env = env;
    req.p.connect.options = &options;
    st = sync_status(nullptr);
    st.timeout = connect_timeout_ms();

    if (asf_request(&st, &req) != 0) {
        asf_assoc *assoc = req.p.connect.handle;
        if (!asf_assoc_valid(assoc)) assoc = st.ascid;
        if (st.asfcode == ASF_REJECTED) {
            /* A refusal whose reply claims success is no success. */
            if (rt_conn_check_reply(req.p.connect.reply_payload, state) == 0 || sqlcode_of(state) >= 0)
                sqli_status_to_sqlca(&st);
        } else {
            /* Any code the layer leaves (also 2, 6, 8, 10, 128 or a
            ** handler's 0 and 1) is a failure: never a non-negative
            ** sqlcode after a connect that did not connect. */
            sqli_status_to_sqlca(&st);
        }
        abort_quietly(assoc, 1, state);
        st.ascid = nullptr;
        conn->stream->status = st;
        conn->stream->status.asyncid = req.p.connect.retry;
        goto done;
    }
    {
        asf_assoc *assoc = req.p.connect.handle != nullptr ? req.p.connect.handle : st.ascid;
        if (rt_conn_check_reply(req.p.connect.reply_payload, state) != 0) {
            abort_quietly(assoc, 1, state);
            goto done;
        }
        conn->server_level =
            req.p.connect.reply_service != nullptr ? (uint32_t)req.p.connect.reply_service->level : 0;
        /* The connect's status block stays with the stream (its caller tag
        ** holding the retry count) until activation readies the stream. */
        st.ascid = assoc;
        conn->stream->status = st;
        conn->stream->status.asyncid = req.p.connect.retry;
        rc = 0;
    }

done:
    rt_connenv_free(env);
    if (password != nullptr) {
        memset(password, 0, strlen(password));
        free(password);
    }
    free(converted);
    free(dbpath);
    return rc;
}

int32_t rt_conn_query_names(asf_assoc *assoc, char **server, char **host, char *edition, rt_sql_state_t *)
{
    if (server != nullptr) *server = nullptr;
    if (host != nullptr) *host = nullptr;
    AsfRequest req;
    req_init(ASF_REQ_INQUIRE, &req);
    req.p.inquire.code = INQUIRE_ENTRY;
    AsfStatus st = sync_status(assoc);
    if (asf_request(&st, &req) != 0) {
        sqli_status_to_sqlca(&st);
        return -1;
    }
    const ServerEntry *entry = (const ServerEntry *)req.p.inquire.value;
    if (entry == nullptr || entry->address_kind != ADDRESS_TEXT || entry->address == nullptr) {
        rt_set_error(E_INTERNAL);
        return -1;
    }
    const char *bar = strchr(entry->address, '|');
    size_t host_len = bar != nullptr ? (size_t)(bar - entry->address) : strlen(entry->address);
    char *s = strdup(entry->server != nullptr ? entry->server : "");
    char *h = strndup(entry->address, host_len);
    if (s == nullptr || h == nullptr) {
        free(s);
        free(h);
        rt_set_error(E_NO_MEMORY);
        return -1;
    }
    if (server != nullptr) *server = s; else free(s);
    if (host != nullptr) *host = h; else free(h);
    if (edition != nullptr) *edition = strncmp(entry->family, "ky", sizeof entry->family) == 0 ? EDITION_KY : EDITION_OTHER;
    return 0;
}

int32_t rt_conn_activate(rt_connection_t *conn, rt_sql_state_t *state)
{
    rt_conn_make_current(conn, state);
    sqli_stream_reset(conn->stream);
    int32_t code = sqlcode_of(state);
    if (code != 0) {
        rt_conn_make_current(nullptr, state);
        return code;
    }
    const char *w = state->sqlca->sqlwarn;
    conn->sqlwarn1 = w[1] == 'W';
    conn->sqlwarn2 = w[2] == 'W';
    conn->sqlwarn3 = w[3] == 'W';
    conn->sqlwarn4 = w[4] == 'W';
    conn->sqlwarn6 = w[6] == 'W';
    conn->sqlwarn7 = w[7] == 'W';
    rt_set_db_mode_global(conn->sqlwarn2);
    return 0;
}

int32_t rt_conn_send_env(rt_connection_t *conn, rt_sql_state_t *state)
{
    int32_t code = sqlcode_of(state);
    if (code != 0 || (conn->caps[0] & 0x80) == 0) return code;
    rt_connenv_t *env = nullptr;
    if (rt_connenv_full(&env) != 0) {
        rt_set_error(E_NO_MEMORY);
        return E_NO_MEMORY;
    }
    sqli_send_env(env, state);
    rt_connenv_free(env);
    return sqlcode_of(state);
}

void rt_connect_refused(int32_t kind, rt_connection_t *conn, rt_sql_state_t *state, int32_t saved_default_kind,
                        int32_t saved_state)
{
    if (conn->stream != nullptr) abort_quietly(conn->stream->status.ascid, 0, state);
    rt_set_error(E_EXCHANGE);
    if (state->connection == conn) rt_conn_make_current(nullptr, state);
    if (rt_conn_list_lock() != 0) return;
    unregister(kind, conn, saved_default_kind, saved_state);
    if (rt_conn_list_unlock() != 0) rt_set_error(E_INTERNAL);
    if (sqlcode_of(state) == 0) rt_set_error(E_EXCHANGE);
}

/* ================= CONNECT ================= */

int32_t rt_connect(int32_t ignored, int32_t kind, const char *target, const char *name,
                   const rt_credentials_t *credentials, int32_t options)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr) return 0;
    return rt_connect_st(ignored, kind, target, name, credentials, options, block);
}

int32_t rt_connect_default(rt_sql_state_t *state)
{
    if (state == nullptr || state->back == nullptr) return -1;
    rt_connect_st(0, RT_CONNECT_IMPLICIT, nullptr, nullptr, nullptr, 0, state->back);
    return sqlcode_of(state);
}

int32_t rt_connect_st(int32_t, int32_t kind, const char *target, const char *name,
                      const rt_credentials_t *credentials, int32_t options, rt_thread_block_t *block)
{
    rt_sql_state_t *state = block != nullptr ? block->sql_state : nullptr;
    if (state == nullptr) return -1;
    if (rt_getenv("BLANK_STRINGS_NOT_NULL", -1) != nullptr) state->flags |= RT_SF_BLANK_NOT_NULL;

    int32_t lrc = ready_locale(block);
    if (lrc == E_NO_MEMORY) return E_NO_MEMORY;
    if (lrc != 0) return 0;
    rt_locale_handle_t *locale = rt_thread_locale();

    rt_dbnls_init_state(block);
    int32_t crc = rt_clear_sqlca(state);
    if (crc != 0) return crc;
    if (rt_asf_init(state) != 0) return sqlcode_of(state);

    if (state->xa_assoc != 0) {
        rt_set_error(E_IN_XA);
        return E_IN_XA;
    }
    rt_mark_connect_stmt(state);

    if (kind != RT_CONNECT_NAMED && kind != RT_CONNECT_DEFAULT && kind != RT_CONNECT_IMPLICIT &&
        kind != RT_CONNECT_TAPE) {
        rt_set_error(E_INTERNAL);
        return E_INTERNAL;
    }
    if (kind == RT_CONNECT_NAMED && (target == nullptr || target[0] == '\0')) {
        rt_set_error(E_BAD_TARGET);
        return E_BAD_TARGET;
    }
    if (name != nullptr && name[0] == '\0') {
        rt_set_error(E_EMPTY_NAME);
        return E_EMPTY_NAME;
    }
    const char *conn_name = name;
    if (conn_name == nullptr) conn_name = target;
    if (conn_name == nullptr && kind == RT_CONNECT_TAPE) conn_name = RT_TAPE_CONN_NAME;

    rt_connection_t *prev = state->connection;
    if (prev != nullptr && prev->concurrent_tx == 0 && rt_conn_check_leave(prev, E_LEAVE, state) != 0)
        return sqlcode_of(state);

    /* The name check and the registration. */
    if (rt_conn_list_lock() != 0) return sqlcode_of(state);
    int32_t refuse = 0;
    if (kind == RT_CONNECT_NAMED || kind == RT_CONNECT_TAPE) {
        if (conn_name != nullptr && rt_conn_find(conn_name) != nullptr) refuse = E_NAME_TAKEN;
    } else if (kind == RT_CONNECT_IMPLICIT && rt_conn_state == 2) {
        refuse = E_EXPLICIT_EXIST;
    } else if (rt_default_conn != nullptr) {
        refuse = E_NAME_TAKEN;
    }
    rt_connection_t *conn = nullptr;
    if (refuse == 0) {
        conn = rt_conn_new(target, conn_name, credentials, options, block);
        if (conn == nullptr) {
            refuse = E_NO_MEMORY;
        } else {
            conn->locale_state = locale;
            if (rt_conn_take_busy(conn) != 0) {
                rt_conn_free(conn);
                conn = nullptr;
                refuse = E_NAME_TAKEN;
            }
        }
    }
    if (refuse != 0) {
        rt_conn_list_unlock();
        rt_set_error(refuse);
        return refuse;
    }
    int32_t saved_kind = rt_default_conn_kind;
    int32_t saved_state = rt_conn_state;
    if (kind == RT_CONNECT_NAMED || kind == RT_CONNECT_TAPE) {
        conn->next = rt_conn_list;
        rt_conn_list = conn;
        rt_conn_state = 2;
    } else if (kind == RT_CONNECT_DEFAULT) {
        rt_default_conn = conn;
        rt_default_conn_kind = 2;
        rt_conn_state = 2;
    } else {
        rt_default_conn = conn;
        rt_default_conn_kind = 1;
        rt_conn_state = 1;
    }
    if (rt_conn_list_unlock() != 0) {
        /* Registered but the list cannot be let go: nothing more is safe. */
        return sqlcode_of(state);
    }

    /* The request, the names and the activation. */
    int32_t step = rt_conn_open_request(conn, nullptr, kind == RT_CONNECT_IMPLICIT, state, kind == RT_CONNECT_TAPE);
    if (step == 0) {
        asf_assoc *assoc = conn->stream->status.ascid;
        step = rt_conn_query_names(assoc, &conn->server_name, &conn->host_name, &conn->edition, state);
        if (step == 0) step = rt_conn_activate(conn, state);
        if (step != 0) abort_quietly(assoc, 1, state);
    }
    if (step != 0) {
        int32_t code = sqlcode_of(state);
        if (state->connection == conn) rt_conn_make_current(nullptr, state);
        if (rt_conn_list_lock() == 0) {
            unregister(kind, conn, saved_kind, saved_state);
            rt_conn_list_unlock();
        }
        if (code >= 0) code = SQLI_E_LAYER_FAILED;
        if (sqlcode_of(state) >= 0) rt_set_error(code);
        return sqlcode_of(state);
    }

    if (prev != nullptr && rt_conn_list_lock() == 0) {
        rt_conn_release_busy(prev);
        rt_conn_list_unlock();
    }

    int32_t rc = sqli_negotiate_version(state, conn->caps, conn->server_level);
    if (rc != 0) return rc;

    if ((conn->caps[7] & 0x10) != 0 && sqli_auth_file_exchange(state) != 0) {
        rt_connect_refused(kind, conn, state, saved_kind, saved_state);
        return E_EXCHANGE;
    }
    if ((conn->caps[5] & 0x08) != 0 && sqli_auth_callback_exchange(state) != 0) {
        rt_connect_refused(kind, conn, state, saved_kind, saved_state);
        return E_EXCHANGE;
    }

    if ((conn->caps[0] & 0x80) == 0) {
        conn->sqlwarn4 = 1;
        state->sqlca->sqlwarn[4] = 'W';
    }

    switch (kind) {
    case RT_CONNECT_NAMED:
        if (target[0] != '@') conn->db_open = 1;
        rt_set_diag_conn_names(conn->server_name, conn->name, state);
        break;
    case RT_CONNECT_DEFAULT:
        rt_set_diag_conn_names(nullptr, nullptr, state);
        break;
    case RT_CONNECT_IMPLICIT:
        conn->db_open = 1;
        rt_set_diag_conn_names(nullptr, nullptr, state);
        break;
    default:
        rt_set_diag_conn_names(conn->server_name, conn->name, state);
        break;
    }

    const char *optofc = rt_getenv("OPTOFC", -1);
    if (optofc != nullptr && optofc[0] >= '1' && optofc[0] <= '7' && optofc[1] == '\0') conn->optofc = 1;
    const char *optmsg = rt_getenv("OPTMSG", -1);
    if (optmsg != nullptr && strcmp(optmsg, "1") == 0) conn->optmsg = 1;
    conn->delimident = rt_getenv("DELIMIDENT", -1);
    rt_session_set_open(1, block);
    rt_diag_record(state);
    rc = rt_conn_send_env(conn, state);
    if (sqlidebug_mode.load(std::memory_order_relaxed) != 0) rc = sqlidebug_trace_event(0, target, name, kind);
    return rc;
}

/* ================= before a statement ================= */

int32_t rt_ensure_connection(void *, rt_sql_state_t *state)
{
    if (state == nullptr) return -1;
    int32_t code = sqlcode_of(state);
    if (code < 0) return code;
    /* A thread's current connection is never replaced behind its back. */
    if (state->connection != nullptr) return code;
    rt_dbnls_init_state(state->back);
    if (rt_conn_list_lock() != 0) return sqlcode_of(state);
    int32_t conn_state = rt_conn_state;
    rt_conn_list_unlock();
    if (conn_state == 0 || (conn_state == 1 && rt_session_is_open(state->back) == 0))
        return rt_connect_default(state);
    rt_set_error(conn_state == 2 ? E_EXPLICIT_EXIST : -1803);
    return sqlcode_of(state);
}
