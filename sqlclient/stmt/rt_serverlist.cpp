/*
** Requests that concern servers rather than one connection. The connection
** layer's lookup answers with the servers the client may reach: their text
** goes into every connect request as DBPATH, their sorted names drive the
** database list of all servers (one transient connection per server). A
** server may answer a DATABASE statement with reply 86, naming where the
** database lives; the reader keeps the redirection in the thread's SQL
** state and rt_follow_redirect moves the implicit default connection there
** afterwards (or refuses with -1808 while explicit connections exist).
**
** Every length read from reply 86 is taken as an unsigned 16-bit count and
** each text is allocated to its size before a byte is stored.
*/
#include "sqlclient/stmt/rt_serverlist.h"

#include <cstdlib>
#include <cstring>

#include "asf/al/asfapi.h"
#include "asf/ns/ns_server.h"
#include "sqlclient/core/rt_csconv.h"
#include "sqlclient/core/rt_env.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_namecmp.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_sqlstate.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_disconnect.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/sqli_negotiate.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_stream.h"

#define E_NOMEM (-406)
#define E_NO_SERVER (-908)
#define E_REDIRECT_REFUSED (-1808)
#define E_FILE_EXCHANGE (-1809)
/* sqlerrm holds 71 characters and a NUL. */
#define ERRM_MAX 71

/* Open kinds of a redirection block. */
#define OPEN_KIND_PROBE 5
#define OPEN_KIND_NAMES_ONLY 2

static int32_t sqlcode_of(const rt_sql_state_t *state)
{
    return state->sqlcode != nullptr ? *state->sqlcode : 0;
}

/* ---- the server list ---- */

/* The text of a lookup answer: "//name[/path]" per entry, joined by ':'. */
char *rt_server_list_format(const ServerList *list)
{
    size_t need = 1;
    int32_t n = list != nullptr ? list->count : 0;
    if (n < 0) n = 0;
    if (n > NS_LIST_MAX) n = NS_LIST_MAX;
    for (int32_t i = 0; i < n; i++) {
        const ServerEntry *e = &list->entries[i];
        need += 3 + (e->server != nullptr ? strlen(e->server) : 0);
        if (e->database != nullptr) need += 1 + strlen(e->database);
    }
    char *text = (char *)malloc(need);
    if (text == nullptr) return nullptr;
    char *at = text;
    for (int32_t i = 0; i < n; i++) {
        const ServerEntry *e = &list->entries[i];
        if (i > 0) *at++ = ':';
        *at++ = '/';
        *at++ = '/';
        size_t len = e->server != nullptr ? strlen(e->server) : 0;
        memcpy(at, e->server, len);
        at += len;
        if (e->database != nullptr && e->database[0] != '\0') {
            if (e->database[0] != '/') *at++ = '/';
            len = strlen(e->database);
            memcpy(at, e->database, len);
            at += len;
        }
    }
    *at = '\0';
    return text;
}

char *rt_server_list_text(rt_sql_state_t *state)
{
    if (state == nullptr) return nullptr;
    AsfStatus status;
    memset(&status, 0, sizeof status);
    status.flags = ASF_SYNC;
    status.timeout = -1;
    AsfRequest req;
    req_init(ASF_REQ_LOOKUP, &req);

    int32_t saved_mark = state->conn_request;
    state->conn_request = 1;
    int32_t rc = asf_request(&status, &req);
    state->conn_request = saved_mark;

    ServerList *list = req.p.lookup.list;
    char *text = nullptr;
    if (rc != 0) {
        rt_set_error_text(sqli_status_code(&status), status.oserr, status.errstr, state->back);
    } else {
        text = rt_server_list_format(list);
        if (text == nullptr) rt_set_sqlcode(E_NOMEM, state->back);
    }
    if (list != nullptr) asf_server_list_release(list);
    return text;
}

void rt_server_names_free(rt_server_name_t *list)
{
    while (list != nullptr) {
        rt_server_name_t *next = list->next;
        free(list);
        list = next;
    }
}

/* Puts name into the ordered list unless it is there: 0, or -1 when the
** node cannot be allocated. */
static int32_t insert_name(rt_server_name_t **head, const char *name, size_t len)
{
    char copy[RT_SERVER_NAME_MAX + 1];
    if (len > RT_SERVER_NAME_MAX) len = RT_SERVER_NAME_MAX;
    memcpy(copy, name, len);
    copy[len] = '\0';
    const char *mine = copy;
    rt_server_name_t **at = head;
    while (*at != nullptr) {
        const char *theirs = (*at)->name;
        int cmp = rt_name_compare(&mine, &theirs);
        if (cmp == 0 || strcmp(copy, theirs) == 0) return 0;
        if (cmp < 0) break;
        at = &(*at)->next;
    }
    auto *node = (rt_server_name_t *)calloc(1, sizeof(rt_server_name_t));
    if (node == nullptr) return -1;
    memcpy(node->name, copy, len + 1);
    node->next = *at;
    *at = node;
    return 0;
}

/* The distinct server names of a server list text in order (null for none);
** *failed is set when a node could not be allocated (nothing returned). */
rt_server_name_t *rt_server_names_parse(const char *text, int32_t *failed)
{
    *failed = 0;
    rt_server_name_t *head = nullptr;
    const char *p = text != nullptr ? strstr(text, "//") : nullptr;
    while (p != nullptr) {
        p += 2;
        size_t len = strcspn(p, ":/");
        if (insert_name(&head, p, len) != 0) {
            rt_server_names_free(head);
            *failed = 1;
            return nullptr;
        }
        p = strstr(p + len, "//");
    }
    return head;
}

rt_server_name_t *rt_server_names_sorted(rt_sql_state_t *state)
{
    char *text = rt_server_list_text(state);
    if (text == nullptr) return nullptr;
    int32_t failed = 0;
    rt_server_name_t *list = rt_server_names_parse(text, &failed);
    if (failed) rt_set_sqlcode(E_NOMEM, state->back);
    free(text);
    return list;
}

void rt_make_target(const char *server, const char *database, char *out)
{
    size_t len = database != nullptr ? strlen(database) : 0;
    memcpy(out, database != nullptr ? database : "", len);
    if (server != nullptr) {
        out[len++] = '@';
        size_t n = strlen(server);
        memcpy(out + len, server, n);
        len += n;
    }
    out[len] = '\0';
}

/* ---- database lists ---- */

/* SQLCODE back to 0 after one server's failure, so that the next server's
** list is read on a clean sqlca. */
static void reset_sqlcode(rt_sql_state_t *state)
{
    rt_clear_sqlca(state);
    if (state->sqlcode != nullptr) *state->sqlcode = 0;
    if (state->sqlca != nullptr) {
        state->sqlca->sqlcode = 0;
        state->sqlca->sqlerrm[0] = '\0';
    }
}

/* Adds server to the text of the servers that failed: the first alone, the
** later ones after ',' while the text stays within sqlerrm. */
static void note_server(char *noted, const char *server)
{
    size_t have = strlen(noted), add = strlen(server) + (have > 0 ? 1 : 0);
    if (have + add > ERRM_MAX) return;
    if (have > 0) noted[have++] = ',';
    memcpy(noted + have, server, strlen(server) + 1);
}

int32_t rt_dblist_all_servers(int32_t *count, char **names, int32_t max, char *area, int32_t space,
                              rt_sql_state_t *state)
{
    if (count == nullptr || state == nullptr) return 0;
    if (rt_asf_init(state) != 0) return 0;
    rt_server_name_t *servers = rt_server_names_sorted(state);
    if (servers == nullptr) return 0;

    char *at = area;
    int32_t room = space;
    int32_t sort_from = *count;
    bool no_answer = false, stopped = false;
    char noted[ERRM_MAX + 1] = "";
    for (rt_server_name_t *sv = servers; sv != nullptr && !stopped; sv = sv->next) {
        char target[RT_SERVER_NAME_MAX + 2];
        rt_make_target(sv->name, nullptr, target);
        rt_connection_t *conn = rt_conn_new(target, nullptr, nullptr, 0, state->back);
        if (conn == nullptr) break;
        if (rt_conn_open_request(conn, nullptr, 0, state, 0) != 0) {
            if (sqlcode_of(state) == E_NO_SERVER) {
                no_answer = true;
            } else {
                /* Anything but "no server answers" ends the list here with
                ** its own error in the sqlca. */
                stopped = true;
            }
        } else if (rt_conn_activate(conn, state) != 0) {
            rt_conn_release(conn->stream->status.ascid, state);
        } else {
            char suffix[RT_SERVER_NAME_MAX + 2];
            rt_make_target(sv->name, "", suffix);
            rt_dblist_current(count, names, max, &at, &room, suffix, sort_from, state);
            /* A reply that broke the connection has already given it up;
            ** otherwise the association is released whatever the list
            ** gave, so that none stays open. */
            if (state->connection == conn) {
                bool listed = sqlcode_of(state) == 0;
                if (rt_conn_release(conn->stream->status.ascid, state) == 0 && listed) sort_from = *count;
            }
        }
        if (!stopped && sqlcode_of(state) != 0) {
            reset_sqlcode(state);
            note_server(noted, sv->name);
        }
        rt_conn_free(conn);
        rt_conn_make_current(nullptr, state);
    }
    if (no_answer && !stopped) rt_set_error_text(E_NO_SERVER, 0, noted, state->back);
    rt_server_names_free(servers);
    return 0;
}

/* ---- redirection ---- */

/* One counted text of the reply into *slot (an empty one leaves none):
** 0, or -1 when the stream failed or memory ran out (*slot then none). */
static int32_t read_counted_text(char **slot, sqli_stream_t *s)
{
    free(*slot);
    *slot = nullptr;
    int32_t n = sqli_get_ushort(s);
    if (n < 0 || n > 0xFFFF) return -1;
    char *text = (char *)malloc((size_t)n + 1);
    if (text == nullptr) {
        rt_set_error(E_NOMEM);
        sqli_skip(n, s);
        return -1;
    }
    if (sqli_get_padded(text, n, s) != 0) {
        free(text);
        return -1;
    }
    text[n] = '\0';
    if (n > 0) *slot = text;
    else free(text);
    return 0;
}

int32_t sqli_read_redirect(rt_sql_state_t *state)
{
    sqli_stream_t *s = state != nullptr ? sqli_state_stream(state) : nullptr;
    if (s == nullptr) return -1;
    rt_redirect_t *rd = &state->redirect;
    state->redirect_pending = 0;
    if (read_counted_text(&rd->server, s) != 0) return -1;
    if (read_counted_text(&rd->database, s) != 0) return -1;
    CvoConverter *cv = sqli_incoming_converter();
    if (cv != nullptr && rd->database != nullptr) {
        char *converted = nullptr;
        int32_t len = (int32_t)strlen(rd->database);
        rt_cs_convert_alloc(cv, rd->database, &len, &converted);
        if (converted == nullptr) {
            rt_set_error(E_NOMEM);
            return -1;
        }
        free(rd->database);
        rd->database = converted;
    }
    int32_t kind = sqli_get_short(s);
    uint32_t flags = (uint32_t)sqli_get_long(s);
    if (read_counted_text(&rd->text3, s) != 0) return -1;
    if (read_counted_text(&rd->text4, s) != 0) return -1;
    rd->open_kind = kind;
    rd->flags = flags;
    rd->null1 = nullptr;
    rd->null2 = nullptr;
    state->redirect_pending = 1;
    return 0;
}

/* Ends the association a transient record holds and frees the record. */
static void drop_transient(rt_connection_t *conn, bool opened, int32_t mode, rt_sql_state_t *state)
{
    if (opened && conn->stream != nullptr && conn->stream->status.ascid != nullptr)
        rt_conn_abort(conn->stream->status.ascid, mode, state);
    if (state->connection == conn) rt_conn_make_current(nullptr, state);
    rt_conn_free(conn);
}

/* The implicit default connection P is replaced by conn, whose association
** is open and named. 0, or the failure's code with the sqlca set (conn
** freed). */
static int32_t replace_implicit_default(rt_connection_t *conn, rt_sql_state_t *state)
{
    rt_sqlca_t saved_ca;
    memset(&saved_ca, 0, sizeof saved_ca);
    if (state->sqlca != nullptr) saved_ca = *state->sqlca;
    int32_t saved_code = sqlcode_of(state);
    if (rt_conn_list_lock() != 0) {
        drop_transient(conn, true, 2, state);
        return -1;
    }
    rt_conn_take_busy(conn);
    /* The old association goes without a word to its server. */
    rt_disconnect_st(RT_DISC_IMPLICIT, nullptr, 2, 1, state);
    if (state->sqlca != nullptr) *state->sqlca = saved_ca;
    if (state->sqlcode != nullptr) *state->sqlcode = saved_code;

    const char *optofc = rt_getenv("OPTOFC", -1);
    if (optofc != nullptr && optofc[0] >= '1' && optofc[0] <= '7' && optofc[1] == '\0') conn->optofc = 1;

    int32_t result = 0;
    if (sqlcode_of(state) != 0 || rt_conn_activate(conn, state) != 0) {
        drop_transient(conn, true, 2, state);
        result = -1;
    } else if (sqli_negotiate_version(state, conn->caps, conn->server_level) != 0) {
        drop_transient(conn, true, 2, state);
        result = -1;
    } else if ((conn->caps[7] & 0x10) != 0 && sqli_auth_file_exchange(state) != 0) {
        rt_set_sqlcode(E_FILE_EXCHANGE, state->back);
        drop_transient(conn, true, 0, state);
        result = E_FILE_EXCHANGE;
    } else {
        if ((conn->caps[0] & 0x80) == 0) {
            conn->sqlwarn4 = 1;
            if (state->sqlca != nullptr) state->sqlca->sqlwarn[4] = 'W';
        }
        rt_default_conn = conn;
        rt_default_conn_kind = 1;
        rt_conn_state = 1;
        rt_session_set_open(1, state->back);
        rt_set_diag_conn_names(conn->server_name, conn->name, state);
    }
    rt_conn_list_unlock();
    if (result != 0) return result;
    rt_diag_record(state);
    rt_conn_send_env(conn, state);
    return 0;
}

int32_t rt_follow_redirect(rt_sql_state_t *state)
{
    if (state == nullptr || state->connection == nullptr) return -1;
    if (state->redirect_pending == 0) return 0;
    state->redirect_pending = 0;
    rt_redirect_t *rd = &state->redirect;
    rt_connection_t *prev = state->connection;
    bool implicit = prev == rt_default_conn && rt_default_conn_kind == 1;

    /* database, '@' and a server of at most RT_SERVER_NAME_MAX bytes. */
    size_t dblen = rd->database != nullptr ? strlen(rd->database) : 0;
    size_t svlen = rd->server != nullptr ? strlen(rd->server) : 0;
    char *target = (char *)malloc(dblen + svlen + 2);
    if (target == nullptr) {
        rt_set_sqlcode(E_NOMEM, state->back);
        return -1;
    }
    if (rd->server != nullptr) {
        if (rt_conn_state != 1 && !implicit) {
            char errm[ERRM_MAX + 1];
            errm[0] = '@';
            size_t n = svlen < ERRM_MAX - 1 ? svlen : ERRM_MAX - 1;
            memcpy(errm + 1, rd->server, n);
            errm[n + 1] = '\0';
            rt_set_error_text(E_REDIRECT_REFUSED, 0, errm, state->back);
            free(target);
            return E_REDIRECT_REFUSED;
        }
    }
    rt_make_target(rd->server, rd->database, target);
    rt_connection_t *conn = rt_conn_new(target, nullptr, nullptr, 0, state->back);
    free(target);
    if (conn == nullptr) return -1;

    if (implicit && rd->open_kind == OPEN_KIND_PROBE) {
        /* The server only wants to know that the client can reach the new
        ** place: the association is opened and dropped at once. */
        if (rt_conn_open_request(conn, rd, 1, state, 0) == 0)
            rt_conn_abort(conn->stream->status.ascid, 2, state);
        rt_conn_free(conn);
        return sqlcode_of(state);
    }

    if (rt_conn_state == 1 || implicit) {
        if (rt_conn_open_request(conn, rd, 1, state, 0) != 0) {
            rt_conn_free(conn);
            return -1;
        }
        if (rt_conn_query_names(conn->stream->status.ascid, &conn->server_name, &conn->host_name,
                                &conn->edition, state) != 0) {
            drop_transient(conn, true, 2, state);
            return -1;
        }
        return replace_implicit_default(conn, state);
    }

    /* Explicit connections exist: the server's name is asked of the new
    ** place and handed back with -1808; nothing else changes. */
    rd->open_kind = OPEN_KIND_NAMES_ONLY;
    if (rt_conn_open_request(conn, rd, 1, state, 0) == 0) {
        char *server = nullptr, *host = nullptr;
        char edition = 0;
        if (rt_conn_query_names(conn->stream->status.ascid, &server, &host, &edition, state) != 0) {
            rt_conn_abort(conn->stream->status.ascid, 2, state);
        } else if (rt_conn_release(conn->stream->status.ascid, state) == 0) {
            rt_set_error_text(E_REDIRECT_REFUSED, 0, server, state->back);
        }
        free(server);
        free(host);
    }
    rt_conn_free(conn);
    return sqlcode_of(state);
}
