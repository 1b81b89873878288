/*
** The statement registry: every cursor and prepared statement of a
** connection is an entry of the connection's statement list, found or made
** by name (rt_stmt_locate) and kept in order of recency. Also the XA branch
** copies of prepared statements, statement text pieces, and the operations
** that reset a statement, release it on the server and free entries.
**
** What it distrusts: names from the program (checked as identifiers, or, for
** host variables, bounded by the 255-byte room and never cut to fit), XA
** ids (lengths outside their 64-byte halves match nothing), and its own
** statements across a reply: a reply that gives the connection up frees the
** connection with every entry, so after reading one a statement is touched
** again only while it is still listed. A cursor and the prepared statement
** it was declared on share one described state; a pointer held by both is
** freed by whichever side keeps it last, never by both.
*/
#include <cstdlib>
#include <cstring>

#include "oslib/os_string.h"
#include "sqlclient/core/rt_core_calls.h"
#include "sqlclient/core/rt_names.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_util.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_request.h"

namespace
{

constexpr int32_t E_NOMEM = -406;
constexpr int32_t ENV_DELIMIDENT = 122;
constexpr int32_t MSG_RELEASE = 11;
constexpr int32_t XID_HALF = 64;
/* Capability byte 2: the server keeps prepared statements across XA
** branches itself. */
constexpr uint8_t CAP2_XA_SHARED = 0x80 | 0x40;

bool is_lost_connection(int32_t code)
{
    return code == -25587 || code == -25586 || code == -25583 || code == -25582 || code == -25580;
}

int32_t sqlcode_of(const rt_sql_state_t *state)
{
    return state != nullptr && state->sqlcode != nullptr ? *state->sqlcode : 0;
}

bool xid_null(const rt_xid_t *x) { return x == nullptr || x->formatID == -1; }

rt_stmt_entry_t *entry_of(const rt_statement_t *stmt, rt_sql_state_t *state, rt_stmt_entry_t ***link_out)
{
    if (stmt == nullptr || state == nullptr || state->connection == nullptr) return nullptr;
    rt_stmt_entry_t **link = &state->connection->stmt_list;
    for (; *link != nullptr; link = &(*link)->next) {
        if (&(*link)->stmt == stmt) {
            if (link_out != nullptr) *link_out = link;
            return *link;
        }
    }
    return nullptr;
}

/* Whether the partner holds p in the same field: then p is the partner's to
** keep, and this side only forgets it. */
template <typename T> bool shared(const rt_statement_t *partner, T rt_statement_t::*field, T p)
{
    return partner != nullptr && partner->*field == p;
}

template <typename T> void drop_field(rt_statement_t *stmt, const rt_statement_t *partner, T rt_statement_t::*field)
{
    T p = stmt->*field;
    if (p != nullptr && !shared(partner, field, p)) free(const_cast<void *>(static_cast<const void *>(p)));
    stmt->*field = nullptr;
}

/* Breaks the pairing of stmt and its partner on both sides. */
void dissolve(rt_statement_t *stmt)
{
    rt_statement_t *p = stmt->stmt_link;
    if (p == nullptr) return;
    if (p->stmt_link == stmt) p->stmt_link = nullptr;
    p->stmt_flags &= ~RT_STMT_LINKED;
    stmt->stmt_flags &= ~RT_STMT_LINKED;
    stmt->stmt_link = nullptr;
}

/* What an entry owns beyond its text and described state; the entry is off
** the list already. */
void free_entry(rt_stmt_entry_t *e, rt_sql_state_t *state)
{
    rt_statement_t *stmt = &e->stmt;
    free(stmt->stmt_name);
    free(stmt->stmt_putlens);
    free(stmt->stmt_open_values);
    free(stmt->stmt_open_descname);
    if (stmt->stmt_view != nullptr) {
        rt_stmt_image_unregister(static_cast<rt_stmt_image_t *>(stmt->stmt_view));
        free(stmt->stmt_view);
        if (state != nullptr) state->flags |= RT_SF_IMAGE_RELEASED;
    }
    sqlda_free_owned(stmt->stmt_inlist, state != nullptr ? state->cached_desc[0] : nullptr);
    sqlda_free_owned(stmt->stmt_outlist, state != nullptr ? state->cached_desc[1] : nullptr);
    free(e->stmt_xid);
    free(e);
}

/* Whether the entry's XA branch is among the thread's suspended ones. */
bool branch_suspended(const rt_xid_t *xid, const rt_sql_state_t *state)
{
    for (auto *b = static_cast<const rt_xa_branch_t *>(state->xa_branches); b != nullptr; b = b->next)
        if (rt_xid_equal(&b->xid, xid)) return true;
    return false;
}

/* A quick filter before the names are compared: programs look their
** statement up by name on every call, and long lists share prefixes. */
uint32_t name_hash(const char *name)
{
    uint32_t h = 2166136261u;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != 0; p++)
        h = (h ^ *p) * 16777619u;
    return h | 1;
}

/* Which bytes a plain lower-case identifier takes: bit 1 as its first byte
** ('a' to 'z', '_'), bit 2 after it (those and '0' to '9'). */
struct PlainBytes {
    uint8_t k[256] = {};
    PlainBytes()
    {
        for (int c = 'a'; c <= 'z'; c++) k[c] = 3;
        k[(unsigned char)'_'] = 3;
        for (int c = '0'; c <= '9'; c++) k[c] = 2;
    }
};
const PlainBytes kPlain;

/* The length of name when it is a plain lower-case identifier of at most
** RT_IDENT_MAX bytes ('a' to 'z' or '_' first, then those and '0' to '9'),
** with *hash its name_hash; else 0 (*hash untouched). Such a name resolves
** to itself under every flag and DELIMIDENT setting: every client locale
** classes these ASCII characters as letters, digits and the underscore,
** and none has another lower case for them (in a multibyte code set an
** ASCII byte that follows only ASCII bytes is a character of its own); it
** has no trailing blank to trim. Programs look their statements up by such
** names on every call (the restore's insert cursor on every row), so they
** skip the locale's check and downshift, and the name is classed and
** hashed in one pass and compared where it lies. */
size_t plain_lower_length(const char *name, uint32_t *hash)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
    if ((kPlain.k[*p] & 1) == 0) return 0;
    uint32_t h = (2166136261u ^ *p) * 16777619u;
    size_t n = 1;
    for (p++; *p != 0; p++, n++) {
        if ((kPlain.k[*p] & 2) == 0 || n >= RT_IDENT_MAX) return 0;
        h = (h ^ *p) * 16777619u;
    }
    *hash = h | 1;
    return n;
}

/* The resolved name into out (RT_STMT_NAME_MAX + 1 bytes) of a name that is
** not plain (plain_lower_length, whose names resolve to themselves): 0, or
** -1 for a name that is not valid or does not fit. DELIMIDENT is the
** connection's value (read at connect), or the settings' without a
** connection. */
int32_t resolve_name(const char *name, int32_t flags, rt_sql_state_t *state, char *out)
{
    if (name == nullptr) return -1;
    rt_connection_t *conn = state->connection;
    const char *delim = conn != nullptr ? conn->delimident : rt_getenv("DELIMIDENT", ENV_DELIMIDENT);
    bool delimident = delim != nullptr;
    if ((flags & RT_LOCATE_HOSTVAR) == 0 && (flags & RT_LOCATE_CHECKED) != 0) {
        size_t n = strlen(name);
        if (n == 0 || n > RT_IDENT_MAX) return -1;
        memcpy(out, name, n + 1);
    } else if ((flags & RT_LOCATE_HOSTVAR) == 0) {
        if (rt_ident_check(name, delimident, out) != 0) return -1;
    } else {
        size_t n = strlen(name);
        if ((flags & RT_LOCATE_EXACT) == 0)
            while (n > 0 && name[n - 1] == ' ') n--;
        /* Never cut to fit: two long names would become one entry. */
        if (n == 0 || n > RT_STMT_NAME_MAX) return -1;
        memcpy(out, name, n);
        out[n] = '\0';
    }
    if (!delimident && (flags & RT_LOCATE_EXACT) == 0) rt_downshift_state(out, state->back);
    return 0;
}

rt_statement_t *take(rt_stmt_entry_t **link, rt_connection_t *conn)
{
    rt_stmt_entry_t *e = *link;
    if (link != &conn->stmt_list) {
        *link = e->next;
        e->next = conn->stmt_list;
        conn->stmt_list = e;
    }
    conn->stmt_flags = e->stmt.stmt_flags;
    return &e->stmt;
}

} // namespace

/* ---- lookup ---- */

rt_statement_t *rt_stmt_locate(int32_t version, const char *name, int32_t flags)
{
    rt_thread_block_t *block = rt_thread_state();
    if (block == nullptr || block->sql_state == nullptr) return nullptr;
    return rt_stmt_locate_st(version, name, flags, block->sql_state);
}

rt_statement_t *rt_stmt_locate_st(int32_t version, const char *name, int32_t flags, rt_sql_state_t *state)
{
    (void)version;
    if (state == nullptr) return nullptr;
    if (is_lost_connection(sqlcode_of(state))) return nullptr;
    rt_clear_sqlca(state);
    if (rt_ensure_connection(nullptr, state) != 0 || state->connection == nullptr) return nullptr;
    rt_connection_t *conn = state->connection;

    char resolved[RT_STMT_NAME_MAX + 1];
    const char *key = name;
    uint32_t hash = 0;
    if (name == nullptr || plain_lower_length(name, &hash) == 0) {
        if (resolve_name(name, flags, state, resolved) != 0) return nullptr;
        key = resolved;
        hash = name_hash(resolved);
    }
    int32_t kind = flags & RT_LOCATE_KIND_MASK;

    bool xa_rules = state->xa_assoc != 0 && kind == 1 && (conn->caps[2] & CAP2_XA_SHARED) == 0;
    const rt_xid_t *current = xid_null(state->xa_current) ? nullptr : state->xa_current;
    rt_stmt_entry_t *text_source = nullptr;
    rt_stmt_entry_t *candidate = nullptr;
    bool suspended_met = false;

    for (rt_stmt_entry_t **link = &conn->stmt_list; *link != nullptr; link = &(*link)->next) {
        rt_stmt_entry_t *e = *link;
        if (e->name_hash != hash && e->name_hash != 0) continue;
        if (e->stmt.stmt_name == nullptr || strcmp(e->stmt.stmt_name, key) != 0) continue;
        if (kind != 2 && kind != e->stmt_kind) continue;
        if (!xa_rules || e->stmt_kind != 1) return take(link, conn);
        if (e->stmt.stmt_flags & RT_STMT_XA_RETIRED) continue;
        if (current == nullptr || (!xid_null(e->stmt_xid) && rt_xid_equal(e->stmt_xid, current)))
            return take(link, conn);
        text_source = e;
        if (candidate == nullptr && !suspended_met && !xid_null(e->stmt_xid)) {
            if (branch_suspended(e->stmt_xid, state)) suspended_met = true;
            else candidate = e;
        }
    }
    if (candidate != nullptr) return &candidate->stmt;

    rt_stmt_entry_t *e = static_cast<rt_stmt_entry_t *>(rt_zeroed_alloc(1, sizeof *e));
    bool ok = e != nullptr;
    if (ok) {
        e->stmt_kind = kind;
        e->stmt.stmt_id = -1;
        e->stmt.stmt_name = strdup(key);
        e->name_hash = hash;
        ok = e->stmt.stmt_name != nullptr;
    }
    if (ok && kind == 1 && (conn->caps[2] & CAP2_XA_SHARED) == 0 && (current != nullptr || text_source != nullptr)) {
        if (current != nullptr) {
            e->stmt_xid = static_cast<rt_xid_t *>(malloc(sizeof(rt_xid_t)));
            if (e->stmt_xid != nullptr) *e->stmt_xid = *current;
            else ok = false;
        }
        if (ok && text_source != nullptr && text_source->stmt.stmt_text != nullptr)
            ok = rt_stmt_set_text(text_source->stmt.stmt_text, &e->stmt) == 0;
        e->stmt.stmt_flags |= RT_STMT_XA_COPY;
    }
    if (!ok) {
        if (e != nullptr) {
            rt_strvec_free(e->stmt.stmt_text);
            free(e->stmt.stmt_name);
            free(e->stmt_xid);
            free(e);
        }
        rt_set_sqlcode(E_NOMEM, state->back);
        return nullptr;
    }
    e->next = conn->stmt_list;
    conn->stmt_list = e;
    conn->stmt_flags = e->stmt.stmt_flags;
    return &e->stmt;
}

/* ---- text pieces ---- */

void rt_strvec_free(char **pieces)
{
    if (pieces == nullptr) return;
    for (char **p = pieces; *p != nullptr; p++) free(*p);
    free(pieces);
}

int32_t rt_strvec_differ(const char *const *a, const char *const *b)
{
    if (a == nullptr || b == nullptr) return a == b ? 0 : 1;
    for (; *a != nullptr && *b != nullptr; a++, b++)
        if (str_compare(*a, *b) != 0) return 1;
    return *a == nullptr && *b == nullptr ? 0 : 1;
}

int32_t rt_stmt_set_text(const char *const *pieces, rt_statement_t *stmt)
{
    if (stmt == nullptr) return -1;
    rt_strvec_free(stmt->stmt_text);
    stmt->stmt_text = nullptr;
    if (pieces == nullptr) return 0;
    size_t n = 0;
    while (pieces[n] != nullptr) n++;
    char **copy = static_cast<char **>(rt_zeroed_alloc(n + 1, sizeof(char *)));
    if (copy == nullptr) return -1;
    for (size_t i = 0; i < n; i++) {
        size_t len = strlen(pieces[i]);
        if (i + 1 == n && len > 0 && pieces[i][len - 1] == ' ')
            while (len > 0 && pieces[i][len - 1] == ' ') len--;
        copy[i] = static_cast<char *>(malloc(len + 1));
        if (copy[i] == nullptr) {
            rt_strvec_free(copy);
            return -1;
        }
        memcpy(copy[i], pieces[i], len);
        copy[i][len] = '\0';
    }
    stmt->stmt_text = copy;
    return 0;
}

/* ---- the list ---- */

rt_stmt_entry_t **rt_conn_stmt_list(rt_sql_state_t *state)
{
    if (state == nullptr || state->connection == nullptr) return nullptr;
    return &state->connection->stmt_list;
}

int32_t rt_stmt_still_listed(const rt_statement_t *stmt, rt_sql_state_t *state)
{
    return entry_of(stmt, state, nullptr) != nullptr ? 1 : 0;
}

rt_stmt_rowmap_t *rt_stmt_rowmap(rt_statement_t *stmt, rt_sql_state_t *state)
{
    rt_stmt_entry_t *e = entry_of(stmt, state, nullptr);
    return e != nullptr ? &e->rowmap : nullptr;
}

/* ---- described state ---- */

void rt_coldesc_free(sqlvar *array, int32_t count)
{
    if (array == nullptr) return;
    for (int32_t i = 0; i < count; i++) {
        free(array[i].sqlextname);
        free(array[i].sqlextowner);
    }
    free(array);
}

void rt_inputdesc_free(rt_statement_t *stmt)
{
    if (stmt == nullptr || stmt->stmt_indesc == nullptr) return;
    sqlda *d = static_cast<sqlda *>(stmt->stmt_indesc);
    if (d->sqlvarp != nullptr) {
        for (int32_t i = 0; i < d->sqld; i++) {
            sqlvar *v = &d->sqlvarp[i];
            free(v->sqlvalue);
            free(v->sqlnull);
            free(v->sqlname);
            free(v->sqlextname);
            free(v->sqlextowner);
            free(v->sqlindvalue);
        }
    }
    free(d);
    stmt->stmt_indesc = nullptr;
}

void rt_stmt_reset(rt_statement_t *stmt, rt_sql_state_t *state)
{
    if (stmt == nullptr) return;
    rt_statement_t *partner = stmt->stmt_link;
    if (stmt->stmt_coldesc != nullptr && !shared(partner, &rt_statement_t::stmt_coldesc, stmt->stmt_coldesc))
        rt_colrecs_free(stmt->stmt_coldesc, stmt->stmt_ncols, 1);
    stmt->stmt_coldesc = nullptr;
    if (stmt->stmt_indesc != nullptr && !shared(partner, &rt_statement_t::stmt_indesc, stmt->stmt_indesc))
        rt_inputdesc_free(stmt);
    stmt->stmt_indesc = nullptr;
    drop_field(stmt, partner, &rt_statement_t::stmt_colnames);
    drop_field(stmt, partner, &rt_statement_t::stmt_buf);
    drop_field(stmt, partner, &rt_statement_t::stmt_colnames_cv);
    stmt->stmt_bufpos = nullptr;

    rt_stmt_rowmap_t *map = rt_stmt_rowmap(stmt, state);
    if (map != nullptr && map->bits != nullptr) {
        rt_stmt_rowmap_t *other = partner != nullptr ? rt_stmt_rowmap(partner, state) : nullptr;
        if (other == nullptr || other->bits != map->bits) free(map->bits);
        map->bits = nullptr;
        map->capacity = 0;
        map->initialised = 0;
    }

    rt_coldesc_free(static_cast<sqlvar *>(stmt->stmt_valdesc), stmt->stmt_nvaldesc);
    stmt->stmt_valdesc = nullptr;
    free(stmt->stmt_putlens);
    stmt->stmt_putlens = nullptr;
    free(stmt->stmt_coll_values);
    stmt->stmt_coll_values = nullptr;
    free(stmt->stmt_coll_template);
    stmt->stmt_coll_template = nullptr;
    stmt->stmt_flags &= ~(RT_STMT_OPEN_NO_NAME | RT_STMT_VALDESC_SENT | RT_STMT_STATIC_RUN | RT_STMT_VALDESC_KEPT);
    stmt->stmt_nvaldesc = 0;
    stmt->stmt_rowlens_mode = 0;
    stmt->stmt_ncols = 0;
    stmt->stmt_id = -1;
    free(stmt->stmt_open_values);
    stmt->stmt_open_values = nullptr;
    dissolve(stmt);
}

void rt_stmt_share_desc(rt_statement_t *target, rt_statement_t *source, rt_thread_block_t *block)
{
    if (target == nullptr || source == nullptr || target == source) return;
    rt_sql_state_t *state = block != nullptr ? block->sql_state : nullptr;
    /* The target's own pointers that the source does not hold go now; a
    ** third statement paired with the target keeps what it holds. */
    rt_statement_t *other = target->stmt_link != source ? target->stmt_link : nullptr;
    auto mine = [&](auto field) {
        auto p = target->*field;
        return p != nullptr && p != source->*field && !shared(other, field, p);
    };
    if (mine(&rt_statement_t::stmt_coldesc)) rt_colrecs_free(target->stmt_coldesc, target->stmt_ncols, 1);
    if (mine(&rt_statement_t::stmt_colnames)) free(target->stmt_colnames);
    if (mine(&rt_statement_t::stmt_buf)) free(target->stmt_buf);
    if (mine(&rt_statement_t::stmt_colnames_cv)) free(target->stmt_colnames_cv);

    target->stmt_type = source->stmt_type;
    target->stmt_id = source->stmt_id;
    target->stmt_rowlen = source->stmt_rowlen;
    target->stmt_ncols = source->stmt_ncols;
    target->stmt_coldesc = source->stmt_coldesc;
    target->stmt_bufsize = source->stmt_bufsize;
    target->stmt_rows = source->stmt_rows;
    target->stmt_buf = source->stmt_buf;
    target->stmt_bufpos = source->stmt_bufpos;
    target->stmt_colnames = source->stmt_colnames;
    target->stmt_colnames_cv = source->stmt_colnames_cv;
    target->stmt_rowlens_mode = source->stmt_rowlens_mode;

    rt_stmt_rowmap_t *tm = rt_stmt_rowmap(target, state);
    rt_stmt_rowmap_t *sm = rt_stmt_rowmap(source, state);
    if (tm != nullptr && sm != nullptr) {
        if (tm->bits != nullptr && tm->bits != sm->bits) {
            rt_stmt_rowmap_t *om = other != nullptr ? rt_stmt_rowmap(other, state) : nullptr;
            if (om == nullptr || om->bits != tm->bits) free(tm->bits);
        }
        tm->bits = sm->bits;
        tm->capacity = sm->capacity;
    }
}

void rt_stmt_share_desc_public(rt_statement_t *target, rt_statement_t *source)
{
    rt_stmt_share_desc(target, source, rt_thread_state());
}

/* ---- release and freeing ---- */

int32_t rt_stmt_release(rt_statement_t *stmt, rt_sql_state_t *state)
{
    if (stmt == nullptr || state == nullptr) return -1;
    rt_connection_t *conn = state->connection;
    if (stmt->stmt_coll != 1 && stmt->stmt_link == nullptr && conn != nullptr) {
        bool listed = rt_stmt_still_listed(stmt, state) != 0;
        /* The mark shows an unlink made while the reply was read. */
        int32_t word = conn->stmt_flags;
        conn->stmt_flags &= ~RT_STMT_UNLINKED_MARK;
        sqli_put_stmt_id(stmt->stmt_id, state);
        sqli_put_code(MSG_RELEASE, state);
        sqli_read_reply(stmt, rt_optmsg_defer_value(), state);
        /* A reply that gave the connection up freed it, and its entries. */
        if (state->connection != conn) {
            if (listed) return sqlcode_of(state);
        } else {
            if (listed && !rt_stmt_still_listed(stmt, state)) return sqlcode_of(state);
            if (conn->stmt_flags & RT_STMT_UNLINKED_MARK) return sqlcode_of(state);
            conn->stmt_flags = word;
        }
    }
    stmt->stmt_flags = 0;
    rt_strvec_free(stmt->stmt_text);
    stmt->stmt_text = nullptr;
    rt_stmt_reset(stmt, state);
    return sqlcode_of(state);
}

void rt_stmt_unlink(rt_statement_t **handle, rt_sql_state_t *state)
{
    if (handle == nullptr || *handle == nullptr) return;
    rt_statement_t *stmt = *handle;
    rt_strvec_free(stmt->stmt_text);
    stmt->stmt_text = nullptr;
    rt_stmt_reset(stmt, state);
    stmt->stmt_flags = 0;
    *handle = nullptr;
    rt_stmt_entry_t **link = nullptr;
    rt_stmt_entry_t *e = entry_of(stmt, state, &link);
    /* A statement object that is no entry of the current connection is
    ** only reset: there is no entry to free. */
    if (e == nullptr) return;
    *link = e->next;
    free_entry(e, state);
    state->connection->stmt_flags = RT_STMT_UNLINKED_MARK;
}

void rt_conn_stmts_drop(rt_sql_state_t *state)
{
    if (state == nullptr || state->connection == nullptr) return;
    rt_stmt_entry_t **head = &state->connection->stmt_list;
    while (*head != nullptr) {
        rt_stmt_entry_t *e = *head;
        rt_strvec_free(e->stmt.stmt_text);
        e->stmt.stmt_text = nullptr;
        rt_stmt_reset(&e->stmt, state);
        *head = e->next;
        if (e->stmt.stmt_coll == 1) rt_coll_cursor_detach(&e->stmt);
        free_entry(e, state);
    }
}

void rt_conn_branches_return(rt_sql_state_t *state)
{
    rt_stmt_entry_t **list = rt_conn_stmt_list(state);
    if (list == nullptr) return;
    auto *node = static_cast<rt_xa_branch_t *>(state->xa_branches);
    state->xa_branches = nullptr;
    rt_stmt_entry_t **tail = list;
    while (node != nullptr) {
        rt_xa_branch_t *next = node->next;
        while (*tail != nullptr) tail = &(*tail)->next;
        *tail = node->entries;
        free(node);
        node = next;
    }
}

void rt_cursor_autofree_local(rt_sql_state_t *state, rt_statement_t *stmt)
{
    if (stmt == nullptr) return;
    rt_statement_t *partner = stmt->stmt_link;
    if (stmt->stmt_name != nullptr) {
        rt_coldesc_free(static_cast<sqlvar *>(stmt->stmt_valdesc), stmt->stmt_nvaldesc);
        stmt->stmt_valdesc = nullptr;
        stmt->stmt_nvaldesc = 0;
        rt_statement_t *h = stmt;
        rt_stmt_unlink(&h, state);
    }
    if (partner != nullptr) {
        rt_statement_t *h = partner;
        rt_stmt_unlink(&h, state);
    }
}

/* ---- XA ---- */

int32_t rt_xid_equal(const rt_xid_t *a, const rt_xid_t *b)
{
    if (a == nullptr || b == nullptr) return 0;
    if (a->formatID == -1 && b->formatID == -1) return 0;
    int32_t g = a->gtrid_length, q = a->bqual_length;
    if (g < 0 || g > XID_HALF || q < 0 || q > XID_HALF) return 0;
    if (b->gtrid_length != g || b->bqual_length != q) return 0;
    return memcmp(a->data, b->data, (size_t)(g + q)) == 0 ? 1 : 0;
}

int32_t rt_stmt_name_linked(const rt_statement_t *stmt, rt_sql_state_t *state)
{
    if (stmt == nullptr || stmt->stmt_name == nullptr || state == nullptr || state->connection == nullptr) return 0;
    for (rt_stmt_entry_t *e = state->connection->stmt_list; e != nullptr; e = e->next) {
        if (e->stmt.stmt_name == nullptr || str_compare(e->stmt.stmt_name, stmt->stmt_name) != 0) continue;
        if (e->stmt.stmt_flags & (RT_STMT_XA_REPREPARED | RT_STMT_XA_RETIRED)) continue;
        return (e->stmt.stmt_flags & RT_STMT_LINKED) ? 1 : 0;
    }
    return 0;
}

void rt_stmt_retire_xa_copies(const char *name, rt_thread_block_t *block)
{
    rt_sql_state_t *state = block != nullptr ? block->sql_state : nullptr;
    if (name == nullptr || state == nullptr || state->connection == nullptr) return;
    for (rt_stmt_entry_t *e = state->connection->stmt_list; e != nullptr; e = e->next) {
        if (e->stmt_kind != 1 || e->stmt.stmt_name == nullptr || str_compare(e->stmt.stmt_name, name) != 0) continue;
        if (e->stmt.stmt_flags & (RT_STMT_XA_COPY | RT_STMT_XA_REPREPARED)) e->stmt.stmt_flags |= RT_STMT_XA_RETIRED;
    }
}

void rt_free_kind(void *block, int32_t kind)
{
    if (kind >= 1 && kind <= 5) free(block);
}
