/*
** The smart large objects of the table-level restore, first half: the
** three work tables in dizazevo (requests, extents, large-object map
** pieces), the insert cursors that record requests and extents, the
** set-up of a handle's smart-blob columns (create specifications, update
** and select statements), the set-up once the smart-blob space's chunk
** records come (the row path's cursors closed, the tracking index, the
** statements kept, statistics, the clean-up of unneeded extents, the
** request query), the extent query and the closing.
** Distrusted: every name that goes into a text (through mvu_sql_ident and
** mvu_sql_literal, the result built into a checked buffer: a name that does
** not fit is an error of its column, never a cut name), column numbers from
** the dictionary and from request rows (checked against the handle's
** array), and the server's answers (a failed FETCH is never a row). A
** request row never carries an address: it names its handle by process id
** and handle number.
*/
#include "kesprit/morvist/tablerestore/mvu_sblob.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/logrestore/ll_table.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_dict.h"
#include "kesprit/morvist/tablerestore/mvu_engine.h"
#include "kesprit/morvist/tablerestore/mvu_esql.h"
#include "kesprit/morvist/tablerestore/mvu_services.h"
#include "kesprit/morvist/tablerestore/mvu_sqlname.h"
#include "kesprit/morvist/tablerestore/mvu_storage.h"
#include "kesprit/morvist/tablerestore/mvu_tracking.h"
#include "platform/win_sync.h"
#include "sqlclient/complex/rt_lo.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/qrv_api.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_put.h"
#include "sqlclient/types/rt_types.h"

namespace
{

// Entry points and milestones trace at kSblob1; SQL texts and per-row work trace at kSblob2, so
// the low level stays readable while many rows are stored.
constexpr uint32_t kSblob1 = DBG_SBLOB | DBG_LOW;
constexpr uint32_t kSblob2 = DBG_SBLOB | DBG_MEDIUM;
// Server codes that a step may take as success because the wanted state already holds: no such
// table for the DROP and the DELETEs, table there for CREATE TABLE, and the two index codes for
// CREATE INDEX.
constexpr int32_t kNoTable = -206;
constexpr int32_t kTableExists = -310;
constexpr int32_t kIndexExists = -316;
constexpr int32_t kIndexOnColumns = -350;
constexpr int16_t kFetchBuffer = 16000;

// Bare table names. In SQL they get the admin prefix, through work() or spliced in directly; only
// the optimizer hints in store_clean use them bare.
const char kRequestTable[] = "mvu_sblob_request";
const char kExtentTable[] = "mvu_sblob_extent";
const char kLomapTable[] = "mvu_sblob_lomap";

/* Module flags. */
constexpr uint32_t kReqCursor = 0x1, kExtCursor = 0x2, kReqQuery = 0x4, kCleanStmt = 0x8, kLomapInsert = 0x10,
                   kLomapQueries = 0x20, kExtQuery = 0x40;

// A set bit says that the statement or cursor of that bit is prepared under its fixed name, so
// later calls reuse it. Code that frees one must clear its bit too, or the next use would look for
// a name that is gone.
uint32_t g_flags = 0;
// Set at the start of mvu_sblob_setup_once, so the walk over the commands runs at most once until
// mvu_sblob_reset.
bool g_once = false;
// Number appended to the names of the update and select statements. It is shared by all handles,
// so two tables whose names agree in the first 32 characters still get different statement names.
int32_t g_stmt_counter = 0;
// Made by mvu_name_sblob_init and freed by mvu_sblob_reset. It also holds the current extent that
// sb_extent_cursor fills when its caller passes no row of its own.
mvu_sblob_state_t *g_state = nullptr;
/* Partitions whose earlier run's rows this process has deleted: what is
** stored for them since is this run's own. */
std::vector<uint32_t> g_forgotten_requests, g_forgotten_lomap;

const char *or_empty(const char *s) { return s != nullptr ? s : ""; }
int32_t sqlcode() { return rt_sqlca()->sqlcode; }

// The last argument picks the name space: 1 finds a statement, 0 a cursor. The kind argument of
// free_named takes the same values.
rt_statement_t *stmt(const char *name) { return rt_stmt_locate(0, name, 1); }
rt_statement_t *cursor(const char *name) { return rt_stmt_locate(0, name, 0); }

// The descriptor holds only the address of the host variable, so p and ind must live until the
// execute, put or fetch that uses it has returned. Without an indicator a fetched NULL cannot be
// told from a value.
sqlvar var(int16_t type, void *p, int32_t len, int16_t *ind = nullptr)
{
    sqlvar v;
    memset(&v, 0, sizeof v);
    v.sqltype = type;
    v.sqllen = len;
    v.sqlvalue = static_cast<char *>(p);
    v.sqlnull = ind;
    return v;
}
sqlvar int_var(int32_t *p, int16_t *ind = nullptr) { return var(HOST_INT, p, 4, ind); }
sqlvar int8_var(qrv_int8_t *p, int16_t *ind = nullptr) { return var(HOST_INT8, p, (int32_t)sizeof *p, ind); }

// The sqlda points at the caller's array and copies nothing; v has to stay in scope as long as the
// list is used.
sqlda list_of(sqlvar *v, int32_t n)
{
    sqlda d;
    memset(&d, 0, sizeof d);
    d.sqld = (int16_t)n;
    d.sqlvarp = v;
    return d;
}

/* The work table with the admin prefix. */
std::string work(const char *name) { return std::string(mvu_admin_prefix()) + name; }

/* EXECUTE IMMEDIATE; tolerated codes count as success: 0 / -1 (reported). */
int run(const std::string &text, const char *step, int32_t ok1 = 0, int32_t ok2 = 0, int32_t *code = nullptr)
{
    MVU_DBG(kSblob2, "SQL %s", text.c_str());
    rt_execute_immediate(text.c_str());
    // Taken at once, before another runtime call can replace the code in the shared sqlca.
    int32_t c = sqlcode();
    if (code != nullptr) *code = c;
    // A zero in ok1 or ok2 means that the slot is not used. With kTableExists as ok1, a CREATE
    // that ends in -310 returns 0 here, and the caller tells "made now" from "was there" only
    // through *code.
    if (c == 0 || (ok1 != 0 && c == ok1) || (ok2 != 0 && c == ok2)) return 0;
    // Other nonzero codes are judged by MVU_SQL_CHECK; when it returns 0 for one, the step counts
    // as done.
    return MVU_SQL_CHECK(step) != 0 ? -1 : 0;
}

/* PREPARE text as name (a statement of that name is replaced); with a cursor name the
** cursor is declared on it: 0 / -1 (reported). */
int prepare(const char *name, const std::string &text, const char *cursor_name = nullptr)
{
    MVU_DBG(kSblob2, "PREPARE %s: %s", name, text.c_str());
    rt_statement_t *s = rt_prepare(0, name, text.c_str(), nullptr, nullptr, -1, nullptr, 0);
    if (MVU_SQL_CHECK("PREPARE") != 0 || s == nullptr) return -1;
    if (cursor_name != nullptr) {
        rt_statement_t *c = cursor(cursor_name);
        if (c != nullptr) rt_cursor_declare(0, c, cursor_name, s, 0, 0);
        if (c == nullptr || MVU_SQL_CHECK("DECLARE") != 0) return -1;
    }
    return 0;
}

/* FREE of a statement or cursor by name (nothing when it is not there). */
int free_named(const char *name, int32_t kind, const char *step)
{
    rt_statement_t *s = rt_stmt_locate(0, name, kind);
    if (s == nullptr) return 0;
    rt_cursor_free(0, s);
    return MVU_SQL_CHECK(step) != 0 ? -1 : 0;
}

// Makes the admin connection the current one for the work tables. The current connection is state
// shared with the target's path, so code that goes on with the target has to call
// MVU_SQLSetConnection afterwards.
int admin(void)
{
    if (mvu_admin_set_connection() == 0) return 0;
    msg_write(MSG_ERROR, "Unable to connect to dizazevo.");
    return -1;
}

/* ---- the store of the header pages ---- */

int store_lomap_insert(const char *, int32_t, int32_t, int32_t, const uint8_t *, int32_t);
int store_lomap_find(int32_t, int32_t, int32_t *, uint8_t **, int32_t *);
int store_ext_insert(int32_t, int32_t, int32_t, const qrv_int8_t *, const qrv_int8_t *, int32_t, int32_t, int32_t,
                     const qrv_int8_t *, int32_t);
int store_clean(void);

// The default store keeps map pieces and extents in the work tables. The public entries go through
// g_store, so mvu_set_sblob_store can put other functions in their place; requests do not pass
// through it and always go to their table.
const mvu_sblob_store_t k_work_tables = {store_lomap_insert, store_lomap_find, store_ext_insert, store_clean};
const mvu_sblob_store_t *g_store = &k_work_tables;

/* ---- the insert cursors ---- */

/* Prepares, declares and opens the insert cursor of flag once: its text
** is format with the work table named table (built only then). Nothing to do
** while flag is set; the flag is set once the cursor is open. 0 / -1. */
int open_insert(uint32_t flag, const char *name, const char *format, const char *table, const char *cursor_name)
{
    // The flag is set as the last step. When PREPARE, DECLARE or OPEN fails it stays clear, and
    // the next call starts again from PREPARE, which replaces a statement of the same name.
    if (g_flags & flag) return 0;
    MvuFetchBuffer fb(kFetchBuffer);
    if (prepare(name, mvu_sql_fmt(format, work(table).c_str()), cursor_name) != 0) return -1;
    rt_cursor_open(0, cursor(cursor_name), nullptr, nullptr, nullptr, RT_OPEN_PLAIN, 0);
    if (MVU_SQL_CHECK("OPEN CURSOR") != 0) return -1;
    g_flags |= flag;
    return 0;
}

/* PUT of n values through the cursor: 0 / -1. */
int put(const char *cursor_name, sqlvar *v, int32_t n)
{
    // An insert cursor gathers rows in a buffer, so a good PUT does not yet mean that the row is
    // in the table. Rows become visible to other statements, and some errors show up, only at the
    // FLUSH or CLOSE.
    sqlda d = list_of(v, n);
    rt_cursor_put(0, cursor(cursor_name), &d, nullptr);
    return MVU_SQL_CHECK("PUT") != 0 ? -1 : 0;
}

/* FLUSH (flush_only) or CLOSE and FREE of an insert cursor and its
** statement; the flag is cleared on close. 0 / -1. */
int close_insert(uint32_t flag, const char *name, const char *cursor_name, int flush_only)
{
    if (!(g_flags & flag)) return 0;
    rt_statement_t *c = cursor(cursor_name);
    // A flush leaves the cursor open and its flag set, so PUTs can go on after it.
    if (flush_only) {
        rt_cursor_flush(0, c);
        return MVU_SQL_CHECK("FLUSH") != 0 ? -1 : 0;
    }
    // The steps go on after a failure, cursor first and then its statement, and the flag is
    // cleared in every case. The caller learns of the failure from rc, and a later open_insert
    // prepares everything anew.
    int rc = 0;
    rt_cursor_close(0, c);
    if (MVU_SQL_CHECK("CLOSE") != 0) rc = -1;
    if (free_named(cursor_name, 0, "FREE CURSOR") != 0) rc = -1;
    if (free_named(name, 1, "FREE STATEMENT") != 0) rc = -1;
    g_flags &= ~flag;
    return rc;
}

// The two names must stay the same as those mvu_name_sblob_insert hands to open_insert; flag,
// statement and cursor belong together.
int mvu_name_sblob_close(int flush_only)
{
    return close_insert(kReqCursor, "name_sblob_insert", "sblob_insert_cursor", flush_only);
}

// Counterpart for the extent cursor that store_ext_insert opens under the same two names.
int mvu_sblob_partn_close(int flush_only)
{
    return close_insert(kExtCursor, "name_sb_pt_ins", "sb_pt_ins_cursor", flush_only);
}

/* Both insert cursors flushed on the admin connection: 0 / -1. */
int flush_inserts(void)
{
    // Does not switch connections itself: the caller must have made the admin connection current.
    // The second cursor is flushed even when the first one failed.
    int rc = 0;
    if (mvu_name_sblob_close(1) != 0) rc = -1;
    if (mvu_sblob_partn_close(1) != 0) rc = -1;
    return rc;
}

// Late start: the first path that needs the work tables runs mvu_name_sblob_init, and while the
// state exists no SQL is sent from here.
bool ensure_state(void) { return g_state != nullptr || mvu_name_sblob_init() == 0; }

/* ---- the per-handle column entries ---- */

bool is_sblob(const mvu_column_t *c)
{
    // Only the low byte of type is compared, so bits above it do not matter: 0x129 & 0xFF is 0x29,
    // which is 41 and passes. The type alone is not enough; xtype must be 10 or 11 as well.
    int32_t t = c->type & 0xFF;
    return (t == 40 || t == 41) && (c->xtype == 10 || c->xtype == 11);
}

/* The highest mapped smart-blob column number of the target, 0 none. */
int32_t highest_sblob(const mvu_handle_t *h)
{
    // With smart-blob columns mapped to target columns 2 and 5 the result is 5, and the handle's
    // array later gets the slots 0 to 5. The set-up loops then treat every smart-blob column up to
    // that number, mapped or not.
    int32_t highest = 0;
    if (h->ah_dsttab == nullptr || h->ah_colmap == nullptr) return 0;
    for (int32_t i = 0; i < h->ah_colmapsize; i++) {
        mvu_column_t *c = nullptr;
        if (MVU_GetColumnByNumber(h->ah_dsttab, (int32_t)h->ah_colmap[i].dst_colno, &c) == 0 && c != nullptr &&
            is_sblob(c) && c->number > highest)
            highest = c->number;
    }
    return highest;
}

bool owner_qualified(const mvu_table_t *t)
{
    // Only a table with the ANSI attribute and a non-empty owner gets its owner put in front;
    // otherwise the name stands without one.
    return (t->attributes & MVU_ATTR_ANSI) && t->owner != nullptr && t->owner[0] != '\0';
}

/* The target's server: its own, else its connection's, else the
** environment's. */
const char *server_of(const mvu_handle_t *h)
{
    // Returns a pointer into the table, the connection or the environment, which the caller must
    // not free. An empty result leaves the "@server" part out of the names.
    const mvu_table_t *t = h->ah_dsttab;
    if (t->server != nullptr && t->server[0] != '\0') return t->server;
    if (h->ah_conn != nullptr && h->ah_conn->server != nullptr && h->ah_conn->server[0] != '\0')
        return h->ah_conn->server;
    const char *env = getenv("VIZURURISERVER");
    return env != nullptr ? env : "";
}

/* The spliced parts of a target's names: false (reported) when one is
** refused. */
struct Names {
    // Parts ready for splicing: server is empty or already starts with "@", owner is empty or a
    // finished literal. Server can therefore be appended blindly, while owner needs a test,
    // because its dot is added by the user of the struct.
    std::string database, server, owner, table;
};
bool names_of(const mvu_handle_t *h, Names *n)
{
    const mvu_table_t *t = h->ah_dsttab;
    // One buffer serves all identifiers in turn, since each result is copied into its std::string
    // before the next call overwrites it.
    char buf[MVU_SQL_IDENT_SIZE];
    if (mvu_sql_ident(or_empty(t->database), buf) != 0) return false;
    n->database = buf;
    const char *server = server_of(h);
    if (server[0] != '\0') {
        if (mvu_sql_ident(server, buf) != 0) return false;
        n->server = std::string("@") + buf;
    }
    if (mvu_sql_ident(or_empty(t->name), buf) != 0) return false;
    n->table = buf;
    n->owner.clear();
    if (owner_qualified(t)) {
        // Room for every character doubled, two delimiters and the terminator: an owner of 8
        // characters gets 19 bytes.
        std::string q(2 * strlen(t->owner) + 3, '\0');
        if (mvu_sql_literal(t->owner, MVU_SQL_LIT_OWNER, q.data(), q.size()) != 0) {
            msg_write(MSG_ERROR, "Invalid name [%.*s] for an SQL statement", 256, t->owner);
            return false;
        }
        // Taken through c_str() so that the string ends at the literal's terminator and does not
        // carry the unused zero bytes of q into the SQL text.
        n->owner = q.c_str();
    }
    return true;
}

/* snprintf into out (size bytes); false when the text would not fit. */
bool fits(char *out, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Needs size of at least 1, because a refused text leaves out as an empty string. The statement
// names rely on this, as an empty name there means "not prepared".
bool fits(char *out, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(out, size, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text would have had. With size 10, a text of 10
    // characters gives n = 10 and is refused, because the terminator would no longer fit.
    if (n < 0 || (size_t)n >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

/* The qualified column name of column c of h's target into out: 0 / -1. */
int qualified_column(const mvu_handle_t *h, const mvu_column_t *c, char *out, size_t size)
{
    Names n;
    char col[MVU_SQL_IDENT_SIZE];
    if (!names_of(h, &n) || mvu_sql_ident(or_empty(c->name), col) != 0) return -1;
    // With database stores, server srv, table orders and column photo, and identifiers that come
    // back unchanged, the result is stores@srv:orders.photo. For an owner-qualified table the
    // owner literal and a dot stand before orders.
    bool ok = n.owner.empty()
                  ? fits(out, size, "%s%s:%s.%s", n.database.c_str(), n.server.c_str(), n.table.c_str(), col)
                  : fits(out, size, "%s%s:%s.%s.%s", n.database.c_str(), n.server.c_str(), n.owner.c_str(),
                         n.table.c_str(), col);
    if (!ok) {
        msg_write(MSG_ERROR, "The name of smart-blob column %s of table %s:%s does not fit %d bytes", or_empty(c->name),
                  or_empty(h->ah_dsttab->database), or_empty(h->ah_dsttab->name), (int)size - 1);
        return -1;
    }
    return 0;
}

/* The target column numbered colno at its position, checked: null (the
** error written) when the dictionary disagrees. */
const mvu_column_t *column_at(const mvu_table_t *t, int32_t colno)
{
    // Positions count from 1 along the list. The stored number has to equal the position, because
    // the number is used as the index into ah_sblobs. A colno outside the list, such as 0, gives
    // null without a message.
    int32_t pos = 1;
    for (const mvu_column_t *c = t->columns; c != nullptr; c = c->next, pos++) {
        if (pos != colno) continue;
        if (c->number != pos) {
            msg_write(MSG_ERROR, "Dictionary corrupted. adc_colno %d != %d", (int)c->number, (int)pos);
            return nullptr;
        }
        return c;
    }
    return nullptr;
}

// An array that is already there is kept with its count, so setting up the same handle again
// neither leaks it nor loses its entries.
int sb_setup_handles(mvu_handle_t *h, int32_t highest)
{
    if (h->ah_sblobs != nullptr) return 0;
    // Ends the target's open work and goes over to the admin connection. A failure here is only a
    // warning, and the entries are still allocated.
    if (MVU_SQLSetConnection(h) != 0 || MVU_SQLCommit(h, 0, 1) != 0 || mvu_admin_set_connection() != 0)
        msg_write(MSG_WARNING, "Unable to set connection. May fail to retrieve smart blob pieces.");
    // One slot more than the highest column number, so that a column number is the index directly
    // and slot 0 stays unused. The zero fill matters: a null spec and empty names are how later
    // steps see that an entry is not set up.
    h->ah_sblobs = static_cast<mvu_sblob_info_t *>(calloc((size_t)highest + 1, sizeof(mvu_sblob_info_t)));
    if (h->ah_sblobs == nullptr) {
        msg_write(MSG_ERROR, "Unable to allocate resources.");
        return -1;
    }
    // This is the highest valid index, not the number of slots: with 5 there are 6 slots, and
    // loops over all of them run up to and including it.
    h->ah_sblobcount = highest;
    return 0;
}

// For each smart-blob column up to highest, makes a create specification, builds the qualified
// column name and has the runtime look that column up on the target's connection. The results stay
// in the handle's entry until mvu_sblob_free_info.
int sb_setup_lospecs(mvu_handle_t *h, int32_t highest)
{
    if (highest < 0 || highest > h->ah_sblobcount || h->ah_sblobs == nullptr) {
        msg_write(MSG_ERROR, "sb_setup_lospecs: sblob colno=%d invalid max_col=%d", (int)highest,
                  (int)h->ah_sblobcount);
        return -1;
    }
    for (int32_t colno = 1; colno <= highest; colno++) {
        const mvu_column_t *c = column_at(h->ah_dsttab, colno);
        if (c == nullptr) return -1;
        if (!is_sblob(c)) continue;
        mvu_sblob_info_t *e = &h->ah_sblobs[colno];
        // A column done by an earlier call is skipped; a second specification would overwrite the
        // only pointer to the first.
        if (e->spec != nullptr) {
            MVU_DBG(kSblob1, "sb_setup_lospec: [colno=%d] already has lo_spec setup.", (int)colno);
            continue;
        }
        int32_t rc = qrv_lo_def_create_spec(&e->spec);
        if (rc != 0 || e->spec == nullptr) {
            msg_write(MSG_ERROR, "qrv_lo_def_create_spec returns %d [%s]", (int)rc, or_empty(c->name));
            return -1;
        }
        if (qualified_column(h, c, e->colname, sizeof e->colname) != 0) return -1;
        if (MVU_SQLSetConnection(h) != 0) {
            msg_write(MSG_ERROR, "Failed to set current connection");
            return -1;
        }
        rc = qrv_lo_col_info(e->colname, e->spec);
        // The admin connection is put back before rc is looked at, so the good and the failing
        // path leave the same connection current. rc already holds the result of the lookup.
        mvu_admin_set_connection();
        if (rc != 0) {
            msg_write(MSG_ERROR, "qrv_lo_col_info returns %d [%s]", (int)rc, e->colname);
            return -1;
        }
    }
    return 0;
}

/* Prepares (and unless keep frees again) the update and select statements
** of every smart-blob column of h's target: 0 / -1. */
int sb_setup_stmts(mvu_handle_t *h, int32_t highest, int keep)
{
    // With keep 0 this is a trial: the statements are prepared against the real target, so a bad
    // column or table shows at set-up, and then they are freed. With keep 1 they stay for writing
    // the objects. The emptied names let the later call pass its check for names already set.
    if (highest < 0 || highest > h->ah_sblobcount || h->ah_sblobs == nullptr) {
        msg_write(MSG_ERROR, "sb_setup_stmts: sblob colno=%d invalid max_col=%d", (int)highest,
                  (int)h->ah_sblobcount);
        return -1;
    }
    Names n;
    char rowid[MVU_SQL_IDENT_SIZE], partnum[MVU_SQL_IDENT_SIZE];
    // The two tracking columns by which the statements find a row of the target. Their names go
    // through the same identifier check as the user's names.
    if (!names_of(h, &n) || mvu_sql_ident(mvu_zez_rowid_colname(), rowid) != 0 ||
        mvu_sql_ident(mvu_zez_partnum_colname(), partnum) != 0)
        return -1;
    std::string target = n.database + n.server + ":" + (n.owner.empty() ? "" : n.owner + ".") + n.table;
    if (MVU_SQLSetConnection(h) != 0) {
        msg_write(MSG_ERROR, "Failed to set current connection");
        return -1;
    }
    for (int32_t colno = 1; colno <= highest; colno++) {
        const mvu_column_t *c = column_at(h->ah_dsttab, colno);
        if (c == nullptr) return -1;
        if (!is_sblob(c)) continue;
        mvu_sblob_info_t *e = &h->ah_sblobs[colno];
        // A name still set means that its statements are still prepared. Giving the entry new
        // names would leave those without an owner, so this is an error and not a skip.
        if (e->upd_name[0] != '\0') {
            msg_write(MSG_ERROR, "sb_setup_stmts: [colno=%d] already has sb_col_name setup (%s).", (int)colno,
                      e->upd_name);
            return -1;
        }
        char col[MVU_SQL_IDENT_SIZE];
        if (mvu_sql_ident(or_empty(c->name), col) != 0) return -1;
        int32_t k = ++g_stmt_counter;
        const char *tab = or_empty(h->ah_dsttab->name);
        // For table orders and counter 3 the names are orders_upd_sb_3 and orders_sel_sb_3. The
        // table name is cut to 32 characters; the counter keeps the names apart.
        if (!fits(e->upd_name, sizeof e->upd_name, "%.32s_upd_sb_%d", tab, (int)k) ||
            !fits(e->sel_name, sizeof e->sel_name, "%.32s_sel_sb_%d", tab, (int)k))
            return -1;
        std::string upd = mvu_sql_fmt("UPDATE %s SET %s = ? WHERE %s = ? AND %s = ? ", target.c_str(), col, rowid,
                                      partnum);
        std::string sel = mvu_sql_fmt("SELECT %s FROM %s WHERE %s = ? AND %s = ? ", col, target.c_str(), rowid,
                                      partnum);
        if (prepare(e->upd_name, upd) != 0 || prepare(e->sel_name, sel) != 0) {
            // Both names are cleared together, because a non-empty upd_name is taken as proof that
            // the pair is usable.
            e->upd_name[0] = e->sel_name[0] = '\0';
            return -1;
        }
    }
    if (MVU_SQLCommit(h, 0, 1) != 0) {
        msg_write(MSG_ERROR, "Failed to commit (after prepares of sblob update statements).");
        return -1;
    }
    if (keep) return 0;
    int rc = 0;
    for (int32_t colno = 1; colno <= highest; colno++) {
        // Walks the entries, not the columns: a non-empty upd_name alone marks an entry that has
        // statements to free.
        mvu_sblob_info_t *e = &h->ah_sblobs[colno];
        if (e->upd_name[0] == '\0') continue;
        if (free_named(e->upd_name, 1, "FREE") != 0 || free_named(e->sel_name, 1, "FREE") != 0) rc = -1;
        e->upd_name[0] = e->sel_name[0] = '\0';
    }
    if (MVU_SQLSetConnection(h) != 0 || MVU_SQLCommit(h, 0, 1) != 0) {
        msg_write(MSG_ERROR, "Failed to commit free of prepared stmts.");
        rc = -1;
    }
    return rc;
}

/* ---- after the scan ---- */

bool extracts(const mvu_command_t *c) { return (c->flags & MVU_CMD_EXTRACTS) != 0; }
bool disabled(const mvu_command_t *c) { return (c->flags & MVU_CMD_DISABLED) != 0; }

/* The row path's insert cursor of h flushed, committed, closed and freed:
** 0, or -1 (rolled back). */
int mvu_sblob_sqlclose(mvu_handle_t *h)
{
    if (MVU_SQLSetConnection(h) != 0) return -1;
    if (h->ah_cursorname[0] != '\0') {
        rt_statement_t *c = cursor(h->ah_cursorname);
        // The buffered rows go to the server before the commit, so a row that is refused shows up
        // here and leads to the rollback instead of being lost at the close.
        rt_cursor_flush(0, c);
        if (MVU_SQL_CHECK("FLUSH CURSOR") != 0) goto fail;
        if (MVU_SQLCommit(h, 0, 1) != 0) goto fail;
        rt_cursor_close(0, cursor(h->ah_cursorname));
        if (MVU_SQL_CHECK("CLOSE CURSOR") != 0) goto fail;
        if (free_named(h->ah_cursorname, 0, "FREE CURSOR") != 0) goto fail;
    }
    // Tested apart from the cursor, since a handle may have a prepared statement without a cursor.
    // The two names are emptied only after both are freed, so after an error they still say what
    // is there.
    if (h->ah_stmtname[0] != '\0' && free_named(h->ah_stmtname, 1, "FREE STATEMENT") != 0) goto fail;
    h->ah_cursorname[0] = '\0';
    h->ah_stmtname[0] = '\0';
    return MVU_SQLSetConnection(h) != 0 || MVU_SQLCommit(h, 0, 1) != 0 ? -1 : 0;
fail:
    MVU_SQLRollback(h);
    return -1;
}

/* 1 when a storage space of h's source table has not been read yet: the
** archive carries its spaces in number order, and the smart-blob space
** being read is the current one. */
int space_follows(mvu_handle_t *h)
{
    const dbspace_desc_t *cur = arc_session != nullptr ? arc_session->cur_dbspace : nullptr;
    // Without a current storage space nothing can be said to follow, and the table is handled as
    // fully read.
    if (cur == nullptr) return 0;
    char **names = nullptr;
    if (MVU_GetStorageForTable(h, &names) != 0 || names == nullptr) return 0;
    int follows = 0;
    for (char **p = names; *p != nullptr; p++) {
        // Only spaces with a higher number than the current one are still to come. With the
        // current space 4 and a highest number of 6, the table's space names are compared with
        // spaces 5 and 6; a table kept in space 3 gives 0.
        for (int32_t n = cur->number + 1; n <= arc_session->max_dbspace && !follows; n++) {
            const dbspace_desc_t *d = arc_dbspace_get(n);
            // The comparison stops at the size of the descriptor's name field, and the length test
            // keeps a longer name from matching on its first part alone.
            if (d != nullptr && strncasecmp(d->name, *p, sizeof d->name) == 0 && strlen(*p) < sizeof d->name)
                follows = 1;
        }
    }
    MVU_FreeStorageList(names);
    return follows;
}

int mvu_sblob_setup_once(void)
{
    if (g_once) return 0;
    g_once = true;
    for (mvu_command_t *c = mvu_commands; c != nullptr; c = c->next) {
        mvu_handle_t *h = c->handle;
        // Only handles that mvu_sblob_setup_table has given entries take part; disabled commands
        // and those without an extract are passed over.
        if (!extracts(c) || disabled(c) || h == nullptr || h->ah_sblobcount <= 0 || h->ah_sblobs == nullptr) continue;
        if (space_follows(h)) {
            /* Its rows are still to come: the insert cursor stays open and
            ** the smart-blob columns stay NULL. */
            msg_write(MSG_ERROR,
                      "Smart large objects of table %s:%s cannot be restored: its storage space follows the "
                      "smart-blob space in the archive",
                      or_empty(h->ah_dsttab->database), or_empty(h->ah_dsttab->name));
            continue;
        }
        // The row path's cursor has to be closed and its rows committed before the index and the
        // update statements are made on the same table. When that fails only this table is left
        // out and the loop goes on.
        if (mvu_sblob_sqlclose(h) != 0) continue;
        const mvu_table_t *t = h->ah_dsttab;
        if (MVU_SQLSetConnection(h) != 0) {
            msg_write(MSG_WARNING, "Failed to set current connection to [%s:%s] to create index.",
                      or_empty(t->database), or_empty(t->name));
        } else {
            int32_t code = 0;
            // A failed index is only a warning, because the statements prepared below do not name
            // it and still find their rows by the tracking columns.
            if (ll_create_index(h, owner_qualified(t) ? t->owner : "", or_empty(t->name), &code) != 0)
                msg_write(MSG_WARNING, "Failed to create index for table %s:%s, error %d.", or_empty(t->database),
                          or_empty(t->name), (int)code);
            MVU_SQLCommit(h, 0, 1);
        }
        // ah_sblobcount is the highest column number, so this covers the same columns as the trial
        // run. keep is 1: the statements now stay prepared. A failure here ends the whole set-up,
        // not just this table.
        if (sb_setup_stmts(h, h->ah_sblobcount, 1) != 0) {
            msg_write(MSG_ERROR, "Failed to setup smart blob update statements.");
            return -1;
        }
    }
    // The loop leaves a target's connection current, while the insert cursors belong to the admin
    // connection; this switch must come before the flush.
    if (mvu_admin_set_connection() != 0) msg_write(MSG_WARNING, "Unable to connect to dizazevo.");
    if (flush_inserts() != 0) {
        msg_write(MSG_ERROR, "Unable to flush insert cursors for sblob_request and sblob_extent tables.");
        return -1;
    }
    // Comes after the flush, so that the statistics count the rows that were still in the cursor's
    // buffer.
    return run("UPDATE STATISTICS MEDIUM FOR TABLE " + work(kRequestTable), "UPDATE STATISTICS");
}

/* The request table's sb_handle text of a handle key, and back. */
void key_text(int64_t key, char out[24]) { snprintf(out, 24, "%" PRId64, key); }
// Takes what key_text wrote, with the blanks a character column may add: "42  " gives 42, while
// "42x", an empty text and a number too large for 64 bits are refused.
bool key_parse(const char *text, int64_t *key)
{
    if (text == nullptr || text[0] == '\0') return false;
    char *end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old value would make a good key
    // look bad.
    errno = 0;
    long long v = strtoll(text, &end, 10);
    while (end != nullptr && *end == ' ') end++;
    if (errno != 0 || end == text || *end != '\0') return false;
    *key = v;
    return true;
}

/* ---- the work-table store ---- */

int store_lomap_insert(const char *kind, int32_t partnum, int32_t rowid, int32_t next, const uint8_t *data,
                       int32_t length)
{
    if (admin() != 0) return -1;
    if (!(g_flags & kLomapInsert)) {
        if (prepare("sblob_lomap_insert_stmt",
                    mvu_sql_fmt("INSERT INTO %s ( sblm_type, sblm_partnum,  sblm_rowid, sblm_next_rowid, sblm_data "
                                ")  VALUES (?, ?, ?, ?, ?)",
                                work(kLomapTable).c_str())) != 0)
            return -1;
        g_flags |= kLomapInsert;
    }
    // Exactly four bytes of kind are copied, so kind must have at least four; the fifth byte stays
    // zero as the terminator for the host string.
    char type[5] = {0};
    memcpy(type, kind, 4);
    // A BYTE value is passed by locator. This one points straight at the caller's data, which the
    // insert only reads; nothing is copied here, so data must stay valid until the execute
    // returns.
    loc_t loc;
    memset(&loc, 0, sizeof loc);
    loc.kind = LOC_MEMORY;
    loc.blob_type = SQL_BYTE;
    loc.mem_buffer = reinterpret_cast<char *>(const_cast<uint8_t *>(data));
    loc.mem_size = length;
    loc.value_size = length;
    sqlvar v[5] = {var(HOST_STRING, type, 5), int_var(&partnum), int_var(&rowid), int_var(&next),
                   var(HOST_LOCATOR, &loc, (int32_t)sizeof loc)};
    sqlda in = list_of(v, 5);
    rt_execute(0, stmt("sblob_lomap_insert_stmt"), &in, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    return MVU_SQL_CHECK("INSERT lomap") != 0 ? -1 : 0;
}

int store_lomap_find(int32_t operation, int32_t partnum, int32_t *rowid, uint8_t **data, int32_t *length)
{
    *data = nullptr;
    *length = 0;
    // LEFT looks for the piece whose next rowid is *rowid, RIGHT for the piece whose own rowid it
    // is. With pieces 10, 20 and the end mark -1, LEFT from 20 finds piece 10, RIGHT from 20 finds
    // piece 20, and LEFT from -1 finds a last piece.
    if (operation != MVU_LOMAP_LEFT && operation != MVU_LOMAP_RIGHT) {
        msg_write(MSG_ERROR, "mvu_sblob_lomap_find: invalid operation");
        return -1;
    }
    if (admin() != 0) return -1;
    if (!(g_flags & kLomapQueries)) {
        std::string t = work(kLomapTable);
        if (prepare("sblob_lomap_select_left_stmt",
                    mvu_sql_fmt("SELECT sblm_type,                sblm_partnum,             sblm_rowid,          "
                                "     sblm_next_rowid,          sblm_data            FROM %s                  "
                                "WHERE sblm_partnum    = ?   AND sblm_next_rowid = ?",
                                t.c_str())) != 0 ||
            prepare("sblob_lomap_select_right_stmt",
                    mvu_sql_fmt("SELECT sblm_type,             sblm_partnum,          sblm_rowid,            "
                                "sblm_next_rowid,       sblm_data         FROM %s               WHERE "
                                "sblm_partnum = ?   AND sblm_rowid   = ?",
                                t.c_str())) != 0)
            return -1;
        g_flags |= kLomapQueries;
    }
    // A copy is bound because *rowid is also the output: it is overwritten with the found piece's
    // rowid only on success and keeps its value on failure.
    int32_t key = *rowid;
    sqlvar in[2] = {int_var(&partnum), int_var(&key)};
    char type[5] = {0};
    int32_t o_part = 0, o_rowid = 0, o_next = 0;
    loc_t loc;
    memset(&loc, 0, sizeof loc);
    loc.kind = LOC_MEMORY;
    loc.blob_type = SQL_BYTE;
    // A size of -1 asks the runtime to allocate the buffer itself. On success that buffer goes out
    // through *data and nothing here frees it, so it becomes the caller's to free.
    loc.mem_size = -1;
    loc.value_size = -1;
    sqlvar out[5] = {var(HOST_STRING, type, 5), int_var(&o_part), int_var(&o_rowid), int_var(&o_next),
                     var(HOST_LOCATOR, &loc, (int32_t)sizeof loc)};
    sqlda inl = list_of(in, 2), outl = list_of(out, 5);
    rt_execute(0,
               stmt(operation == MVU_LOMAP_LEFT ? "sblob_lomap_select_left_stmt" : "sblob_lomap_select_right_stmt"),
               &inl, nullptr, nullptr, &outl, nullptr, nullptr, 0);
    int32_t code = sqlcode();
    bool got = code == 0;
    // Only a negative code is reported. A piece that is not found returns the same -1 without a
    // message.
    if (code < 0) MVU_SQL_CHECK("SELECT lomap");
    if (!got || loc.null_ind < 0 || loc.mem_buffer == nullptr) {
        // A row without usable data is treated as not found, and a buffer the runtime allocated is
        // released here because no caller will see it.
        if (loc.mem_buffer != nullptr && (loc.mem_flags & LOC_ALLOC)) free(loc.mem_buffer);
        return -1;
    }
    int32_t n = loc.value_size;
    // The length handed out never exceeds the buffer: a value size of 5000 with a buffer of 4096
    // gives 4096, and if neither size is usable the length is 0.
    if (n < 0 || (loc.mem_size >= 0 && n > loc.mem_size)) n = loc.mem_size > 0 ? loc.mem_size : 0;
    *data = reinterpret_cast<uint8_t *>(loc.mem_buffer);
    *length = n;
    *rowid = o_rowid;
    return 0;
}

int store_ext_insert(int32_t space, int32_t chunk, int32_t sequence, const qrv_int8_t *oid, const qrv_int8_t *size,
                     int32_t ext_chunk, int32_t ext_offset, int32_t ext_size, const qrv_int8_t *lpage, int32_t flags)
{
    MVU_DBG(kSblob2, "SBExtent Insert seq = %d", (int)sequence);
    if (!ensure_state() || admin() != 0) return -1;
    // The literal 0 for sp_id lets the serial column number the row. The ten placeholders follow
    // the column list, and the array below must keep exactly that order, since values are matched
    // by position only.
    if (open_insert(kExtCursor, "name_sb_pt_ins",
                    "INSERT INTO %s ( sp_id, sp_id_sbsnum, sp_id_chunknum,      sp_id_seqnum, sp_oid, "
                    "sp_sb_size, sp_ext_chunk,  sp_ext_offset, sp_ext_size, sp_ext_lpage, sp_flags  ) "
                    "VALUES ( 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? )",
                    kExtentTable, "sb_pt_ins_cursor") != 0)
        return -1;
    // Local copies, because the descriptors need addresses that are not const. They live until put
    // has returned.
    qrv_int8_t o = *oid, s = *size, l = *lpage;
    sqlvar v[10] = {int_var(&space),      int_var(&chunk),      int_var(&sequence), int8_var(&o),
                    int8_var(&s),         int_var(&ext_chunk),  int_var(&ext_offset), int_var(&ext_size),
                    int8_var(&l),         int_var(&flags)};
    return put("sb_pt_ins_cursor", v, 10);
}

// Deletes the extents for which no request has the same space, chunk and sequence numbers. Both
// cursors are flushed first: a request still in its buffer would not be seen, and the extents it
// needs would be deleted.
int store_clean(void)
{
    if (!ensure_state() || admin() != 0) return -1;
    if (!(g_flags & kCleanStmt)) {
        std::string e = work(kExtentTable), r = work(kRequestTable);
        if (prepare("sb_cln_ext_stmt",
                    mvu_sql_fmt("DELETE {+AVOID_FULL(%s)} FROM %s WHERE NOT EXISTS (SELECT {+AVOID_FULL(%s)}       "
                                "sb_id_sbsnum,sb_id_chunknum,sb_id_seqnum  FROM %s  WHERE   sp_id_sbsnum = "
                                "sb_id_sbsnum AND sp_id_chunknum = sb_id_chunknum AND sp_id_seqnum = sb_id_seqnum) ",
                                kExtentTable, e.c_str(), kRequestTable, r.c_str())) != 0)
            return -1;
        g_flags |= kCleanStmt;
    }
    /* Extents still in the insert cursor's buffer count too. */
    if (flush_inserts() != 0) return -1;
    rt_execute(0, stmt("sb_cln_ext_stmt"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    if (MVU_SQL_CHECK("Smart blob extent delete") != 0) return -1;
    // sqlerrd[2] holds the number of rows the DELETE processed.
    MVU_DBG(kSblob1, "sblob_clean_extents: %d extent(s) removed", (int)rt_sqlca()->sqlerrd[2]);
    return 0;
}

} // namespace

/* ---- entries ---- */

mvu_sblob_state_t *mvu_sblob_state(void) { return g_state; }

// Keeps the pointer and does not copy the table, so store must stay valid while it is set. Null
// goes back to the work tables.
void mvu_set_sblob_store(const mvu_sblob_store_t *store) { g_store = store != nullptr ? store : &k_work_tables; }

// Checks the pointers and the length before the store sees them, so a store function may rely on
// non-null arguments and a length of zero or more.
int mvu_sblob_lomap_insert(const char *kind, int32_t partnum, int32_t rowid, int32_t next_rowid, const uint8_t *data,
                           int32_t length)
{
    if (kind == nullptr || data == nullptr || length < 0) return -1;
    return g_store->lomap_insert(kind, partnum, rowid, next_rowid, data, length);
}

int mvu_sblob_lomap_find(int32_t operation, int32_t partnum, int32_t *rowid, uint8_t **data, int32_t *length)
{
    if (rowid == nullptr || data == nullptr || length == nullptr) return -1;
    return g_store->lomap_find(operation, partnum, rowid, data, length);
}

int sblob_clean_extents(void) { return g_store->clean_extents(); }

int mvu_sblob_ext_insert(int32_t space, int32_t chunk, int32_t sequence, const qrv_int8_t *oid,
                         const qrv_int8_t *size, int32_t ext_chunk, int32_t ext_offset, int32_t ext_size,
                         const qrv_int8_t *lpage, int32_t flags)
{
    if (oid == nullptr || size == nullptr || lpage == nullptr) return -1;
    return g_store->ext_insert(space, chunk, sequence, oid, size, ext_chunk, ext_offset, ext_size, lpage, flags);
}

int mvu_name_sblob_init(void)
{
    MVU_DBG(kSblob1, "mvu_name_sblob_init()");
    // The state is made before any SQL and only once; a repeated call keeps what is in it and goes
    // on to the tables.
    if (g_state == nullptr) {
        g_state = static_cast<mvu_sblob_state_t *>(calloc(1, sizeof(mvu_sblob_state_t)));
        if (g_state == nullptr) {
            msg_write(MSG_ERROR, "Unable to allocate resources.");
            return 12;
        }
    }
    if (admin() != 0) return -1;
    const char *raw = MVU_SQLWorkTablesRaw() ? "RAW" : "";
    std::string storage = MVU_Temp_Storage_Clause("sb_rowid");
    int32_t code = 0;
    std::string req = work(kRequestTable);
    // The request table comes first and serves as the mark of an earlier start: when it already
    // exists the function returns at once, and its rows, the indexes and the other two tables stay
    // as they are. mvu_sblob_forget_requests then removes old rows partition by partition.
    if (run(mvu_sql_fmt("CREATE %s TABLE %s ( \n\t sb_id           serial(1), \n\t sb_partnum      int,       \n\t "
                        "sb_rowid        int,       \n\t sb_colnum       int,       \n\t sb_id_sbsnum    int,       \n\t "
                        "sb_id_chunknum  int,       \n\t sb_id_seqnum    int,       \n\t sb_id_oid       int8,      \n\t "
                        "sb_handle       lvarchar   \n\t ) %s LOCK MODE ROW",
                        raw, req.c_str(), storage.c_str()),
            "Create table sblob request", kTableExists, 0, &code) != 0)
        return -1;
    if (code == kTableExists) {
        MVU_DBG(kSblob1, "mvu_name_sblob_init: the work tables of an earlier start are used");
        return 0;
    }
    // Unique by partition, row and column: a smart-blob column of a source row can have one
    // request only, so rows left from an earlier run have to go before the same partition is
    // recorded again. The second index covers the sequence and chunk numbers that the clean-up and
    // the request query compare.
    if (run(mvu_sql_fmt("CREATE UNIQUE INDEX arc_sbname_index ON %s  ( sb_partnum,sb_rowid,sb_colnum ) ", req.c_str()),
            "Create index (arc_sbname_index)", kIndexExists, kIndexOnColumns) != 0 ||
        run(mvu_sql_fmt("CREATE INDEX arc_sbname_index2 ON %s  ( sb_id_seqnum, sb_id_chunknum ) ", req.c_str()),
            "Create index (arc_sbname_index2)", kIndexExists, kIndexOnColumns) != 0)
        return -1;
    std::string ext = work(kExtentTable);
    storage = MVU_Temp_Storage_Clause("sp_oid");
    if (run(mvu_sql_fmt("CREATE %s TABLE %s ( \n\t sp_id           serial(1), \n\t sp_id_sbsnum    int,       \n\t "
                        "sp_id_chunknum  int,       \n\t sp_id_seqnum    int,       \n\t sp_oid          int8,      \n\t "
                        "sp_sb_size      int8,      \n\t sp_ext_chunk    int,       \n\t sp_ext_offset   int,       \n\t "
                        "sp_ext_size     int,       \n\t sp_ext_lpage    int8,      \n\t sp_flags        int        \n\t "
                        ") %s LOCK MODE ROW",
                        raw, ext.c_str(), storage.c_str()),
            "Create table sblob extent", kTableExists, 0, &code) != 0)
        return -1;
    // An existing extent table ends the set-up here, so the map table below is dropped and made
    // again only together with a new extent table.
    if (code == kTableExists) return 0;
    if (run(mvu_sql_fmt("CREATE INDEX arc_sb_ext_id ON %s  ( sp_id_seqnum, sp_id_chunknum) ", ext.c_str()),
            "Create index (arc_sb_ext_id)", kIndexExists, kIndexOnColumns) != 0)
        return -1;
    std::string lomap = work(kLomapTable);
    // A map table left over is dropped so that its old pieces cannot be found; "no such table" is
    // the normal case and is accepted.
    if (run("DROP TABLE " + lomap, "Drop table sblob lomap", kNoTable) != 0 ||
        run(mvu_sql_fmt("CREATE %s TABLE %s ( \n\t sblm_type       CHAR(4), \n\t sblm_partnum    INT,     \n\t "
                        "sblm_rowid      INT,     \n\t sblm_next_rowid INT,     \n\t sblm_data       BYTE     \n\t ) "
                        "LOCK MODE ROW       ",
                        raw, lomap.c_str()),
            "Create table sblob lomap", kTableExists) != 0 ||
        run(mvu_sql_fmt("CREATE UNIQUE INDEX mvu_sblob_lomap_idx1 ON %s  (sblm_partnum, sblm_rowid)            ",
                        lomap.c_str()),
            "Create index (mvu_sblob_lomap_idx1)", kIndexExists, kIndexOnColumns) != 0 ||
        /* Not unique: the last map piece of every object of a partnum has
        ** the next rowid -1. */
        run(mvu_sql_fmt("CREATE INDEX mvu_sblob_lomap_idx2 ON %s  (sblm_partnum, sblm_next_rowid)       ",
                        lomap.c_str()),
            "Create index (mvu_sblob_lomap_idx2)", kIndexExists, kIndexOnColumns) != 0)
        return -1;
    return 0;
}

namespace
{

/* Runs the DELETE texts in one transaction of their own on the admin
** connection (no lock on the work tables outlives the call); a table not
** made yet holds nothing. Once per partnum and list: 0 / -1 (reported). */
int forget_once(std::vector<uint32_t> &done, uint32_t partnum, const std::vector<std::string> &texts,
                const char *step)
{
    // A partnum on the list returns before any DELETE. Deleting again would remove rows that this
    // run has stored in the meantime.
    for (uint32_t p : done)
        if (p == partnum) return 0;
    if (mvu_admin_begin() != 0) return -1;
    int rc = 0;
    for (const std::string &text : texts)
        if (rc == 0) rc = run(text, step, kNoTable);
    // The partnum goes on the list only after the commit. A failed DELETE or commit is rolled back
    // and leaves it off, so the next call tries again.
    if (rc == 0 && mvu_admin_commit() != 0) rc = -1;
    if (rc != 0) mvu_admin_rollback();
    else done.push_back(partnum);
    return rc;
}

} // namespace

int mvu_sblob_forget_requests(uint32_t partnum)
{
    MVU_DBG(kSblob1, "mvu_sblob_forget_requests(%x)", partnum);
    std::string r = work(kRequestTable), e = work(kExtentTable);
    // The tables hold the partnum as a signed int, as mvu_name_sblob_insert stores it. 0x80000001
    // has to be written as -2147483647 here, or the comparison would miss its rows.
    int32_t pt = (int32_t)partnum;
    /* The extents first, while the requests that name them are there. */
    return forget_once(g_forgotten_requests, partnum,
                       {mvu_sql_fmt("DELETE FROM %s WHERE EXISTS (SELECT sb_id FROM %s WHERE sb_partnum = %d AND "
                                    "sb_id_sbsnum = sp_id_sbsnum AND sb_id_chunknum = sp_id_chunknum AND sb_id_seqnum "
                                    "= sp_id_seqnum)",
                                    e.c_str(), r.c_str(), (int)pt),
                        mvu_sql_fmt("DELETE FROM %s WHERE sb_partnum = %d", r.c_str(), (int)pt)},
                       "Forget smart blob requests");
}

int mvu_sblob_forget_lomap(uint32_t partnum)
{
    MVU_DBG(kSblob1, "mvu_sblob_forget_lomap(%x)", partnum);
    // Another store keeps its map pieces elsewhere, so there is nothing in the work table to
    // delete.
    if (g_store != &k_work_tables) return 0;
    return forget_once(g_forgotten_lomap, partnum,
                       {mvu_sql_fmt("DELETE FROM %s WHERE sblm_partnum = %d", work(kLomapTable).c_str(),
                                    (int)(int32_t)partnum)},
                       "Forget smart blob map pieces");
}

// First half of a target's set-up, done before its smart-blob data is written. The order is fixed:
// the entries must exist before specifications go into them, and the statements are only tried, to
// be prepared for good in mvu_sblob_setup_once.
int mvu_sblob_setup_table(mvu_handle_t *handle)
{
    MVU_DBG(kSblob1, "mvu_sblob_setup_table(%p)", (void *)handle);
    if (handle == nullptr || handle->ah_dsttab == nullptr) return -1;
    const mvu_table_t *t = handle->ah_dsttab;
    int32_t highest = highest_sblob(handle);
    if (highest <= 0) {
        msg_write(MSG_ERROR, "table %s:%s does not have any smart blob columns being restored.",
                  or_empty(t->database), or_empty(t->name));
        return -1;
    }
    if (!ensure_state() || admin() != 0) return -1;
    // An external table needs only the work tables: it gets no entries, so ah_sblobs is left alone
    // and the later walk passes over it unless entries exist.
    if (t->kind & MVU_TAB_EXTERNAL) return 0;
    if (sb_setup_handles(handle, highest) != 0 || sb_setup_lospecs(handle, highest) != 0 ||
        sb_setup_stmts(handle, highest, 0) != 0) {
        msg_write(MSG_ERROR, "Failed to setup smart blob handle");
        return -1;
    }
    return 0;
}

// Process id in the upper half, handle number in the lower: process 1234 and handle 3 give 1234 *
// 4294967296 + 3 = 5299989643267. The cast to uint32_t keeps a negative number from spreading its
// sign into the process id.
int64_t mvu_sblob_handle_key(const mvu_handle_t *handle)
{
    return (int64_t)(((uint64_t)(uint32_t)GetCurrentProcessId() << 32) | (uint32_t)handle->ah_number);
}

// A key of another process gives null, so a request left by a different run is not matched to a
// handle that happens to have the same number. The handle must also still hang on a command in
// mvu_commands.
mvu_handle_t *mvu_sblob_handle_of(int64_t key)
{
    if ((uint32_t)((uint64_t)key >> 32) != (uint32_t)GetCurrentProcessId()) return nullptr;
    int32_t number = (int32_t)(uint32_t)((uint64_t)key & 0xFFFFFFFFu);
    for (mvu_command_t *c = mvu_commands; c != nullptr; c = c->next)
        if (c->handle != nullptr && c->handle->ah_number == number) return c->handle;
    return nullptr;
}

int mvu_name_sblob_insert(uint32_t partnum, uint32_t rowid, int32_t column, int32_t space, int32_t chunk,
                          int32_t sequence, const uint8_t *oid, mvu_handle_t *handle)
{
    MVU_DBG(kSblob2, "mvu_name_sblob_insert(%x, %x, %d)", partnum, rowid, (int)column);
    if (oid == nullptr || handle == nullptr || !ensure_state()) return -1;
    /* The row being decoded goes on on the target's connection: left on
    ** the admin connection, the row path would find no current pooled
    ** connection marked prepared and prepare its work-table statements
    ** again for every row. */
    mvu_conn_t *was = MVU_SQLCurrentConnection();
    int rc = admin() != 0 ? -1 : 0;
    if (rc == 0 && open_insert(kReqCursor, "name_sblob_insert",
                               "INSERT INTO %s ( sb_id, sb_partnum, sb_rowid, sb_colnum, sb_id_sbsnum, "
                               "sb_id_chunknum, sb_id_seqnum,  sb_id_oid, sb_handle  ) VALUES ( 0, ?, ?, ?, ?, "
                               "?, ?, ?, ? )",
                               kRequestTable, "sblob_insert_cursor") != 0)
        rc = -1;
    int32_t p = (int32_t)partnum, r = (int32_t)rowid;
    // The ten bytes are taken as low word, high word and sign, in the machine's own byte order.
    // memcpy is used because oid may point into a page at any alignment.
    qrv_int8_t o;
    memcpy(&o.low, oid, 4);
    memcpy(&o.high, oid + 4, 4);
    memcpy(&o.sign, oid + 8, 2);
    // The longest 64-bit number, -9223372036854775808, has 20 characters and needs 21 bytes with
    // its terminator.
    char key[24];
    key_text(mvu_sblob_handle_key(handle), key);
    sqlvar v[8] = {int_var(&p),        int_var(&r),  int_var(&column), int_var(&space),
                   int_var(&chunk),    int_var(&sequence), int8_var(&o), var(HOST_STRING, key, (int32_t)sizeof key)};
    if (rc == 0) rc = put("sblob_insert_cursor", v, 8);
    // Runs after a failed PUT as well, so the caller gets its connection back either way. It is
    // skipped when the connection found at the start was not this handle's own.
    if (was != nullptr && was == handle->ah_conn && MVU_SQLSetConnection(handle) != 0) rc = -1;
    return rc;
}

// Returns one matching request per call: the first call with open set binds the object's id and
// starts the query, later calls with open 0 fetch on from the same cursor. The result is 0 with
// *out filled, 100 at the end, or -1.
int sb_get_request(const qrv_int8_t *oid, int32_t space, int32_t chunk, int32_t sequence,
                   mvu_sblob_request_row_t *out, int32_t *count, int open)
{
    MvuFetchBuffer fb(kFetchBuffer);
    if (oid == nullptr || out == nullptr || count == nullptr || admin() != 0) return -1;
    // The query is prepared by mvu_sblob_setup, which has to run first.
    if (!(g_flags & kReqQuery)) {
        msg_write(MSG_ERROR, "The smart blob request query is not prepared");
        return -1;
    }
    if (open) {
        qrv_int8_t o = *oid;
        sqlvar in[4] = {int8_var(&o), int_var(&space), int_var(&chunk), int_var(&sequence)};
        sqlda inl = list_of(in, 4);
        rt_cursor_open(0, cursor("sb_get_request_cursor"), &inl, nullptr, nullptr, RT_OPEN_USING, 0);
        if (MVU_SQL_CHECK("OPEN sb_get_request_cursor") != 0) return -1;
        *count = 0;
    } else {
        *count = -1;
    }
    // Loops only to pass over rows without a usable handle; a good row, the end or an error leaves
    // it at once.
    for (;;) {
        int32_t id = 0, part = 0, row = 0, col = 0;
        char key[64] = {0};
        int16_t key_ind = 0;
        sqlvar o[5] = {int_var(&id), int_var(&part), int_var(&row), int_var(&col),
                       var(HOST_STRING, key, (int32_t)sizeof key, &key_ind)};
        rt_cursor_fetch_args(cursor("sb_get_request_cursor"), 5, o, nullptr, RT_FETCH_NEXT, 0, 0, nullptr, nullptr,
                             0);
        int32_t code = sqlcode();
        if (code == 100) return 100;
        if (code < 0) {
            MVU_SQL_CHECK("FETCH sb_get_request_cursor");
            return -1;
        }
        // The row count is read from the sqlca after a fetch of the opening call. Calls that only
        // fetch on leave *count at -1, so the caller must keep the first value.
        if (open && *count == 0) *count = rt_sqlca()->sqlerrd[2];
        int64_t k = 0;
        // A NULL handle text, a text that is no number and a key of another process all end in a
        // null handle. Such a row is reported and skipped, so one stale request does not stop the
        // others.
        mvu_handle_t *h = key_ind >= 0 && key_parse(key, &k) ? mvu_sblob_handle_of(k) : nullptr;
        if (h == nullptr) {
            msg_write(MSG_ERROR, "Smart blob request %d belongs to no table of this run", (int)id);
            continue;
        }
        out->sb_id = id;
        out->partnum = part;
        out->rowid = row;
        out->colnum = col;
        out->handle = h;
        return 0;
    }
}

int mvu_sblob_setup(void)
{
    MVU_DBG(kSblob1, "mvu_sblob_setup()");
    if (!ensure_state()) return -1;
    // Does real work on the first call only; the steps below run each time, so extents recorded
    // since the last call are flushed and cleaned up too.
    int rc = mvu_sblob_setup_once();
    if (rc != 0) {
        msg_write(MSG_ERROR, "mvu_sblob_setup_once, error(%d)", rc);
        return -1;
    }
    if (admin() != 0) return -1;
    if (flush_inserts() != 0) return -1;
    // Flush, statistics, clean-up, in this order: the statistics need the buffered rows in the
    // table, and the delete is planned with fresh statistics.
    if (run("UPDATE STATISTICS MEDIUM FOR TABLE " + work(kExtentTable), "UPDATE STATISTICS") != 0) return -1;
    // Only a warning, because extents that stay behind find no request: sb_get_request answers 100
    // for them.
    if (sblob_clean_extents() != 0) msg_write(MSG_WARNING, "Unable to clean mvu_sblob_extent table.");
    // Set again because the clean-up runs through g_store, whose functions may have changed the
    // connection.
    if (admin() != 0) return -1;
    if (!(g_flags & kReqQuery)) {
        MvuFetchBuffer fb(kFetchBuffer);
        if (prepare("sb_get_request",
                    mvu_sql_fmt("SELECT sb_id, sb_partnum, sb_rowid, sb_colnum, sb_handle FROM %s WHERE  sb_id_oid = "
                                "? AND sb_id_sbsnum = ? AND sb_id_chunknum = ? AND sb_id_seqnum = ? ",
                                work(kRequestTable).c_str()),
                    "sb_get_request_cursor") != 0)
            return -1;
        g_flags |= kReqQuery;
    }
    return 0;
}

// The bits of flags run in the order open (1), fetch (2), close (4), so 3 opens and fetches the
// first extent and 6 fetches one and closes. Returns 0, 100 when no extent is left, or -1.
int sb_extent_cursor(int32_t flags, int32_t ext_chunk, mvu_sblob_extent_row_t *into)
{
    int rc = 0;
    if (mvu_admin_set_connection() != 0) {
        msg_write(MSG_ERROR, "Unable to set admin connection.");
        rc = -1;
    }
    if (into == nullptr && g_state != nullptr) into = &g_state->extent;
    if (flags & 1) {
        MvuFetchBuffer fb(kFetchBuffer);
        // The chunk number is part of the statement text, so a new opening frees the old pair and
        // prepares again.
        if (g_flags & kExtQuery) {
            free_named("sp_extent_cursor", 0, "FREE");
            free_named("sp_extent", 1, "FREE");
            g_flags &= ~kExtQuery;
        }
        // A positive ext_chunk limits the query to that chunk; 0 or less reads the extents of all
        // chunks. Either way they come by chunk and then by offset.
        std::string where = ext_chunk > 0 ? mvu_sql_fmt("WHERE sp_ext_chunk = %d", (int)ext_chunk) : "";
        if (prepare("sp_extent",
                    mvu_sql_fmt("SELECT sp_id, sp_id_sbsnum, sp_id_chunknum,  sp_id_seqnum, sp_oid, sp_sb_size,  "
                                "sp_ext_chunk, sp_ext_offset, sp_ext_size,  sp_ext_lpage, sp_flags  FROM %s%s   %s  "
                                "ORDER BY sp_ext_chunk, sp_ext_offset ",
                                mvu_admin_prefix(), kExtentTable, where.c_str()),
                    "sp_extent_cursor") != 0) {
            rc = -1;
        } else {
            g_flags |= kExtQuery;
            rt_cursor_open(0, cursor("sp_extent_cursor"), nullptr, nullptr, nullptr, RT_OPEN_PLAIN, 0);
            if (MVU_SQL_CHECK("OPEN sp_extent_cursor") != 0) rc = -1;
        }
        if (g_state != nullptr) g_state->extent_valid = 0;
    }
    if (flags & 2) {
        if (into == nullptr || !(g_flags & kExtQuery)) {
            rc = -1;
        } else {
            // Fetched into a local row first, so a failed fetch or the end of the data leaves the
            // caller's last extent unchanged.
            mvu_sblob_extent_row_t row;
            memset(&row, 0, sizeof row);
            sqlvar o[11] = {int_var(&row.sp_id),          int_var(&row.sp_id_sbsnum), int_var(&row.sp_id_chunknum),
                            int_var(&row.sp_id_seqnum),   int8_var(&row.sp_oid),      int8_var(&row.sp_sb_size),
                            int_var(&row.sp_ext_chunk),   int_var(&row.sp_ext_offset), int_var(&row.sp_ext_size),
                            int8_var(&row.sp_ext_lpage),  int_var(&row.sp_flags)};
            rt_cursor_fetch_args(cursor("sp_extent_cursor"), 11, o, nullptr, RT_FETCH_NEXT, 0, 0, nullptr, nullptr, 0);
            int32_t code = sqlcode();
            // extent_valid describes only the extent kept in the state; a fetch into the caller's
            // own row must not touch it.
            bool context = g_state != nullptr && into == &g_state->extent;
            if (code == 0) {
                *into = row;
                if (context) g_state->extent_valid = 1;
            } else {
                if (context) g_state->extent_valid = 0;
                if (code == 100) {
                    // The end of the data must not hide an error from the connection or the
                    // opening, so 100 is set only while rc is still 0.
                    if (rc == 0) rc = 100;
                } else {
                    MVU_SQL_CHECK("FETCH sp_extent_cursor");
                    rc = -1;
                }
            }
        }
    }
    if (flags & 4) {
        if (g_flags & kExtQuery) {
            rt_cursor_close(0, cursor("sp_extent_cursor"));
            if (MVU_SQL_CHECK("CLOSE sp_extent_cursor") != 0) rc = -1;
            if (free_named("sp_extent_cursor", 0, "FREE") != 0 || free_named("sp_extent", 1, "FREE") != 0) rc = -1;
            g_flags &= ~kExtQuery;
        }
        if (g_state != nullptr) g_state->extent_valid = 0;
    }
    return rc;
}

int mvu_sblob_close(int flush_only)
{
    if (!(arc_flags & ARC_F_TABLE_RESTORE)) return 0;
    MVU_DBG(kSblob1, "mvu_sblob_close(%d)", flush_only);
    if (g_state == nullptr && g_flags == 0) return 0;
    // All connections are committed before the cursors and statements go; a plain flush leaves
    // their transactions open.
    if (!flush_only) MVU_SQLCommitAll();
    if (admin() != 0) return -1;
    int rc = 0;
    if (mvu_name_sblob_close(flush_only) != 0 || mvu_sblob_partn_close(flush_only) != 0) {
        // Does not change rc: a cursor that fails to close is only warned about, and the remaining
        // statements are still freed.
        msg_write(MSG_WARNING, "Failed to close cursor, continuing");
    }
    if (!flush_only) {
        if (g_flags & kReqQuery) {
            if (free_named("sb_get_request_cursor", 0, "FREE (sb_get_request_cursor)") != 0 ||
                free_named("sb_get_request", 1, "FREE (sb_get_request)") != 0)
                rc = -1;
            g_flags &= ~kReqQuery;
        }
        if (g_flags & kCleanStmt) {
            if (free_named("sb_cln_ext_stmt", 1, "FREE (sb_cln_ext_stmt)") != 0) rc = -1;
            g_flags &= ~kCleanStmt;
        }
        // Flag 4 alone only closes, so no row to fill is needed.
        if (g_flags & kExtQuery) sb_extent_cursor(4, 0, nullptr);
    }
    return rc;
}

int mvu_sblob_free_info(mvu_handle_t *handle)
{
    if (handle == nullptr || handle->ah_sblobs == nullptr) return 0;
    int rc = 0;
    if (admin() != 0) rc = -1;
    // Runs up to and including the count, as that is the highest index. Slots of other columns,
    // and slot 0, have no specification and are skipped.
    for (int32_t i = 0; i <= handle->ah_sblobcount; i++) {
        mvu_sblob_info_t *e = &handle->ah_sblobs[i];
        if (e->spec == nullptr) continue;
        int32_t r = qrv_lo_spec_free(e->spec);
        if (r != 0) {
            msg_write(MSG_ERROR, "qrv_lo_spec_free returns %d [%s]", (int)r, e->colname);
            rc = -1;
        }
        e->spec = nullptr;
    }
    // Freed even when a specification could not be released. With the pointer null and the count 0
    // the handle looks as if it had never been set up, and a second call does nothing.
    free(handle->ah_sblobs);
    handle->ah_sblobs = nullptr;
    handle->ah_sblobcount = 0;
    return rc;
}

// Clears only the records of this process: the flags are dropped without freeing the statements
// and cursors they stand for, so those have to be closed with mvu_sblob_close(0) beforehand.
void mvu_sblob_reset(void)
{
    g_flags = 0;
    g_once = false;
    g_stmt_counter = 0;
    g_forgotten_requests.clear();
    g_forgotten_lomap.clear();
    if (g_state != nullptr) {
        if (g_state->chunks != nullptr) {
            // Each chunk owns its entries array, so these go before the chunk array that holds
            // their pointers.
            for (int32_t i = 0; i < g_state->nchunks; i++) free(g_state->chunks[i].entries);
            free(g_state->chunks);
        }
        free(g_state->buf);
        free(g_state);
        g_state = nullptr;
    }
    g_store = &k_work_tables;
    mvu_sblob_pages_reset();
    mvu_sblob_write_reset();
}
