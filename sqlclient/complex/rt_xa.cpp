/*
** The XA switch and the association: the open entry (the open string read,
** the connection made, the XA open request), the close entry, the
** accessors, the reaction to a failed resource manager and the complete
** entry. The branch entries are in rt_xa_branch.cpp, the wire in
** rt_xa_wire.cpp.
**
** Distrusts the open string: at most 256 characters of it are read, each
** value goes into a 257-byte buffer only when it fits there in bytes (a
** multibyte value of 256 characters may not), and the connection name made
** from the prefix and the thread id must fit the XA connection-name room;
** anything that does not fit is XAER_INVAL, never cut.
*/
#include "sqlclient/complex/rt_xa.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "locale/core/gl_ctype.h"
#include "locale/core/gl_mbwc.h"
#include "locale/core/gl_query.h"
#include "oslib/os_thread.h"
#include "sqlclient/core/rt_conncalls.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_disconnect.h"
#include "sqlclient/stmt/sqli_reply.h"

xa_switch_t xa_switch = {
    "VIZURURI-TARROW", TMNOMIGRATE,   0,           rt_xa_open,   rt_xa_close,   rt_xa_start,    rt_xa_end,
    rt_xa_rollback,    rt_xa_prepare, rt_xa_commit, rt_xa_recover, rt_xa_forget, rt_xa_complete,
};

static_assert(sizeof(((rt_sql_state_t *)nullptr)->stmt_area128) >= RT_XA_CONN_NAME_SIZE, "XA name room");

namespace
{

constexpr int32_t E_NOT_OPEN = -459;
constexpr int32_t E_BUSY = -439;

/* ---- the open string ---- */

/* The characters of the open string, at most 256, as byte offsets. */
struct Walk {
    const char *s = nullptr;
    std::vector<size_t> at; /* offset of each character; at.back() the end */
};

Walk measure(const char *s)
{
    Walk w;
    w.s = s;
    GlLocale *loc = rt_thread_locale_context();
    bool single = loc == nullptr || rt_context_single_byte(loc) != 0;
    int32_t widest = single ? 1 : gl_mb_loc_max(loc);
    if (widest < 1) widest = 1;
    size_t off = 0;
    size_t total = strlen(s);
    while (off < total && w.at.size() < RT_XA_OPEN_CHARS) {
        w.at.push_back(off);
        int32_t n = 1;
        if (!single) {
            int32_t room = (int32_t)std::min<size_t>(total - off, (size_t)widest);
            n = gl_full_mblen(loc, s + off, room);
            /* a byte that starts no character counts as one */
            if (n <= 0) n = 1;
        }
        off += (size_t)n;
    }
    w.at.push_back(off);
    return w;
}

bool is_blank(const Walk &w, size_t i)
{
    const char *p = w.s + w.at[i];
    size_t n = w.at[i + 1] - w.at[i];
    if (n == 1) return *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v';
    GlLocale *loc = rt_thread_locale_context();
    return loc != nullptr && gl_mbclass(loc, p, GL_CLASS_SPACE) != 0;
}

bool is_byte(const Walk &w, size_t i, char c) { return w.at[i + 1] - w.at[i] == 1 && w.s[w.at[i]] == c; }

/* Whether key (ASCII) starts at character i. */
bool key_at(const Walk &w, size_t i, const char *key)
{
    size_t n = strlen(key);
    if (i + n > w.at.size() - 1) return false;
    for (size_t k = 0; k < n; k++)
        if (!is_byte(w, i + k, key[k])) return false;
    return true;
}

/* Copies characters [from, to) without their leading and trailing blanks
** into dst (RT_XA_VALUE_SIZE bytes) after prefix (0 or 1 byte): false
** when they do not fit. */
bool copy_value(const Walk &w, size_t from, size_t to, const char *prefix, char *dst)
{
    while (from < to && is_blank(w, from)) from++;
    while (to > from && is_blank(w, to - 1)) to--;
    size_t pre = prefix != nullptr ? strlen(prefix) : 0;
    size_t bytes = w.at[to] - w.at[from];
    if (pre + bytes >= RT_XA_VALUE_SIZE) return false;
    if (pre > 0) memcpy(dst, prefix, pre);
    memcpy(dst + pre, w.s + w.at[from], bytes);
    dst[pre + bytes] = '\0';
    return true;
}

/* The end of the value that starts at character i: the next ';' (or one of
** stops) or the end. */
size_t value_end(const Walk &w, size_t i, const char *stops)
{
    size_t n = w.at.size() - 1;
    while (i < n) {
        for (const char *c = stops; *c != '\0'; c++)
            if (is_byte(w, i, *c)) return i;
        i++;
    }
    return n;
}

/* ---- the association ---- */

/* Leaves the association and disconnects its connection: by name when the
** open entry made it, else the current one. */
void leave(rt_sql_state_t *state)
{
    char name[RT_XA_CONN_NAME_SIZE];
    memcpy(name, SQLI_XA_NAME(state), sizeof name);
    name[sizeof name - 1] = '\0';
    bool by_name = SQLI_XA_BYNAME(state) != 0 && name[0] != '\0';
    rt_xa_drop_association(state);
    SQLI_XA_BYNAME(state) = 0;
    SQLI_XA_NAME(state)[0] = '\0';
    /* the association's connection is the current one; a reply that lost
    ** it gave it up already */
    if (state->connection == nullptr) return;
    if (by_name)
        rt_disconnect_st(RT_DISC_NAMED, name, 1, 0, state);
    else
        rt_disconnect_current_st(state);
}

int32_t state_sqlcode(const rt_sql_state_t *state)
{
    return state->sqlcode != nullptr ? *state->sqlcode : 0;
}

} // namespace

/* The thread's current branch: one XID per thread, the state pointing at
** it; formatID -1 while the thread works for no branch. */
static thread_local rt_xid_t t_current_xid = {-1, 0, 0, {}};

rt_xid_t *rt_xa_current_xid(rt_sql_state_t *state)
{
    if (state->xa_current == nullptr) {
        t_current_xid.formatID = -1;
        state->xa_current = &t_current_xid;
    }
    return state->xa_current;
}

int32_t rt_xa_parse_open_string(const char *s, char *db, char *server, char *con, char *user, char *passwd,
                                int32_t *found)
{
    db[0] = server[0] = con[0] = user[0] = passwd[0] = '\0';
    *found = 0;
    if (s == nullptr) return 0;
    Walk w = measure(s);
    size_t n = w.at.size() - 1;
    bool keyed = false;
    size_t i = 0;
    while (i < n) {
        if (is_blank(w, i)) {
            i++;
            continue;
        }
        if (key_at(w, i, "DB=")) {
            keyed = true;
            size_t from = i + 3, to = value_end(w, from, ";@");
            if (!copy_value(w, from, to, nullptr, db)) return XAER_INVAL;
            if (to < n && is_byte(w, to, '@')) {
                size_t sfrom = to + 1, sto = value_end(w, sfrom, ";");
                size_t k = sfrom;
                while (k < sto && is_blank(w, k)) k++;
                if (k == sto) return XAER_RMERR;
                if (!copy_value(w, sfrom, sto, "@", server)) return XAER_INVAL;
                to = sto;
            }
            i = to < n ? to + 1 : n;
            continue;
        }
        struct {
            const char *key;
            char *dst;
            const char *prefix;
        } const items[] = {{"RM=", server, "@"}, {"CON=", con, nullptr}, {"USER=", user, nullptr},
                           {"PASSWD=", passwd, nullptr}};
        bool matched = false;
        for (const auto &it : items) {
            if (!key_at(w, i, it.key)) continue;
            keyed = matched = true;
            size_t from = i + strlen(it.key), to = value_end(w, from, ";");
            if (!copy_value(w, from, to, it.prefix, it.dst)) return XAER_INVAL;
            i = to < n ? to + 1 : n;
            break;
        }
        if (!matched) i++;
    }
    if (keyed) {
        *found = 1;
        return 0;
    }
    /* a plain text: the database, and from an '@' on the server */
    size_t at = value_end(w, 0, "@");
    if (!copy_value(w, 0, at, nullptr, db)) return XAER_INVAL;
    if (at < n) {
        if (!copy_value(w, at + 1, n, "@", server)) return XAER_INVAL;
        *found = 1;
    }
    return 0;
}

int32_t rt_xa_open(char *info, int32_t rmid, int32_t flags)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr || rt_clear_sqlca(state) != 0) return XAER_RMERR;
    if (info == nullptr || (flags > 0 && flags != RT_XA_OPEN_FLAG)) return XAER_INVAL;
    if (flags < 0) return XAER_ASYNC;
    rt_thread_block_t *block = state->back;
    if (rt_session_is_open(block) != 0 && state->xa_assoc != 0) return XA_OK;

    char db[RT_XA_VALUE_SIZE], server[RT_XA_VALUE_SIZE], con[RT_XA_VALUE_SIZE], user[RT_XA_VALUE_SIZE],
        passwd[RT_XA_VALUE_SIZE];
    int32_t found = 0;
    int32_t parsed = rt_xa_parse_open_string(info, db, server, con, user, passwd, &found);
    if (parsed == XAER_RMERR) return XAER_RMERR;
    if (parsed != 0) return XAER_INVAL;

    rt_credentials_t *cred = nullptr;
    char name[RT_XA_CONN_NAME_SIZE] = "";
    int32_t result = XAER_RMERR;
    if (found != 0) {
        if (passwd[0] != '\0' && user[0] == '\0') return XAER_INVAL;
        const char *prefix = con[0] != '\0' ? con : RT_XA_CONN_PREFIX;
        int32_t tid = 0;
        thr_self(&tid);
        int n = snprintf(name, sizeof name, "%s%d", prefix, tid);
        if (n < 0 || (size_t)n >= sizeof name) return XAER_INVAL;
        if (user[0] != '\0') {
            cred = rt_credentials_new(user, passwd);
            if (cred == nullptr) return XAER_RMERR;
        }
        std::string target;
        int32_t kind = RT_CONNECT_NAMED;
        if (server[0] != '\0') {
            target = server;
        } else {
            const char *dflt = rt_getenv("VIZURURISERVER", -1);
            if (dflt != nullptr && dflt[0] != '\0') target = std::string("@") + dflt;
            else kind = RT_CONNECT_DEFAULT;
        }
        rt_connect_st(0, kind, kind == RT_CONNECT_NAMED ? target.c_str() : nullptr, name, cred, 0, block);
        if (state_sqlcode(state) != 0) goto out;
        SQLI_XA_BYNAME(state) = kind == RT_CONNECT_NAMED ? 1 : 0;
        memcpy(SQLI_XA_NAME(state), name, sizeof name);
    } else {
        SQLI_XA_BYNAME(state) = 0;
        SQLI_XA_NAME(state)[0] = '\0';
    }
    if (rt_session_is_open(block) == 0) {
        if (rt_connect_default(state) != 0) goto out;
        rt_session_set_open(1, block);
    }
    {
        const char *text = found != 0 ? db : info;
        if (sqli_put_xa_open(text, rmid, flags, state) != 0) {
            result = XAER_RMERR;
        } else {
            int32_t r = XAER_RMFAIL;
            rt_xa_read_reply(&r, state);
            result = state_sqlcode(state) != 0 ? XAER_RMERR : r;
        }
    }
    if (result == XA_OK) {
        state->xa_assoc = 1;
        SQLI_XA_RMID(state) = rmid;
        rt_xa_current_xid(state)->formatID = -1;
        rt_xa_end_callback.store(rt_xa_thread_end_rollback, std::memory_order_release);
    } else if (SQLI_XA_BYNAME(state) != 0) {
        /* The connection made for a failed open would hold its name and
        ** refuse every later open of this thread. */
        int32_t code = state_sqlcode(state);
        rt_disconnect_st(RT_DISC_NAMED, name, 1, 1, state);
        if (code != 0 && state->back != nullptr) rt_set_sqlcode(code, state->back);
        SQLI_XA_BYNAME(state) = 0;
        SQLI_XA_NAME(state)[0] = '\0';
    }
out:
    rt_credentials_free(&cred);
    return result;
}

int32_t rt_xa_close(char *info, int32_t rmid, int32_t flags)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr || rt_clear_sqlca(state) != 0) return XAER_RMERR;
    if (rt_session_is_open(state->back) == 0) {
        rt_set_sqlcode(E_NOT_OPEN, state->back);
        return XAER_RMERR;
    }
    if ((flags != 0 && flags != TMASYNC) || info == nullptr) return XAER_INVAL;
    if (flags == TMASYNC) return XAER_ASYNC;
    int32_t r = XAER_RMFAIL;
    if (sqli_put_xa_close(info, rmid, flags, state) == 0) rt_xa_read_reply(&r, state);
    if (r != XA_OK && r != XAER_RMFAIL) return r;
    leave(state);
    return r;
}

int32_t rt_xa_complete(int32_t *handle, int32_t *retval, int32_t rmid, int32_t flags)
{
    (void)handle;
    (void)retval;
    (void)rmid;
    (void)flags;
    rt_sql_state();
    return XAER_PROTO;
}

int32_t rt_conn_is_xa(void)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return -1;
    return state->xa_assoc != 0 ? 1 : 0;
}

int32_t rt_xa_rmid(void)
{
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr || state->xa_assoc == 0) return -1;
    return SQLI_XA_RMID(state);
}

void rt_xa_drop_association(rt_sql_state_t *state)
{
    if (state == nullptr) return;
    state->xa_assoc = 0;
    SQLI_XA_RMID(state) = -1;
    rt_xa_current_xid(state)->formatID = -1;
    /* what was set aside goes back to the list, to be freed with it (a
    ** thread without a connection has nothing set aside: letting go of
    ** the connection gave it back) */
    rt_conn_branches_return(state);
}

void rt_xa_check_rmfail(int32_t result, rt_sql_state_t *state)
{
    if (result != XAER_RMFAIL || state == nullptr) return;
    int32_t remembered = 0;
    /* the state's own mark: this also runs while its thread ends */
    if (state->busy != 0) {
        rt_send_interrupt();
        remembered = E_BUSY;
    }
    state->busy = 0;
    leave(state);
    if (remembered != 0 && state->back != nullptr) rt_set_sqlcode(remembered, state->back);
}
