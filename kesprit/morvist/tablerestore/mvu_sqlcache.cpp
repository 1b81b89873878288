/*
** The table-level restore's work tables in dizazevo and every statement
** sent to them: row pieces (mvu_tuple) and their links (mvu_request) kept
** until a row is whole, the compression-dictionary copy table and mvu_rsc.
** Distrusted: what the server hands back (a failed FETCH is never taken for
** a row, a BYTE value's size comes from its locator) and every name put
** into a text (work-table and copy-table names through mvu_sql_ident,
** names inside quotes through mvu_sql_literal). Texts are built to the
** size of their parts.
*/
#include "kesprit/morvist/tablerestore/mvu_sqlcache.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/logrestore/mvu_ll_esql.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/logrestore/mvu_name_rsc.h"
#include "kesprit/morvist/logrestore/mvu_stage_sql.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_engine.h"
#include "kesprit/morvist/tablerestore/mvu_esql.h"
#include "kesprit/morvist/tablerestore/mvu_sqlname.h"
#include "kesprit/morvist/tablerestore/mvu_storage.h"
#include "kesprit/morvist/tablerestore/mvu_tracking.h"
#include "platform/win_sync.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_disconnect.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/types/rt_types.h"

namespace
{

// Each mask joins one area with one level, so a trace line can be switched on by subsystem and by
// depth.
constexpr uint32_t kMvu = DBG_MVU | DBG_LOW;
constexpr uint32_t kMvu3 = DBG_MVU | DBG_HIGH;
constexpr uint32_t kSql1 = DBG_SQL | DBG_LOW;
constexpr uint32_t kSql2 = DBG_SQL | DBG_MEDIUM;
constexpr uint32_t kStager2 = DBG_STAGER | DBG_MEDIUM;

// The codes below are server answers that callers sort out themselves instead of treating as plain
// failures: a missing table holds nothing to delete or drop, and an existing table or index is as
// good as one just made.
constexpr int32_t kNoTable = -206;
constexpr int32_t kNotFound = 100;
constexpr int32_t kTableExists = -310;
constexpr int32_t kIndexExists = -316;
/* An index of the same columns exists: another process made it first. */
constexpr int32_t kIndexOnColumns = -350;
// The unique-index violation comes as a pair: -239 in sqlcode and -100, the ISAM code, in
// sqlerrd[1]. MVU_SQLInsertRequest wants both before it answers with a duplicate.
constexpr int32_t kDuplicate = -239;
constexpr int32_t kIsamDuplicate = -100;

// Bare table names. work_table puts the admin prefix before them for statements sent from another
// database, while create_tables and MVU_SQLCleanupCache use them without it and so depend on which
// database is current.
const char kTuple[] = "mvu_tuple";
const char kRequest[] = "mvu_request";
const char kRsc[] = "mvu_rsc";

/* The tables-created state: -1 not probed, 0 absent, else present. */
int g_created = -1;
/* The tables the probe found missing (mvu_tuple, mvu_request, the copy
** table, mvu_rsc) while the state is 0. */
bool g_missing[4] = {false, false, false, false};
/* "comp_dict_N", MVU_DICT_NAME_SIZE bytes, from the first set-up on. */
char *g_dict_name = nullptr;


/* name as it goes into a text; false (the error written) when refused. */
bool ident(const char *name, std::string *out)
{
    // The result goes through a fixed buffer and reaches *out only when the name was accepted, so
    // a refused name leaves the caller's string as it was.
    char buf[MVU_SQL_IDENT_SIZE];
    if (mvu_sql_ident(name, buf) != 0) return false;
    *out = buf;
    return true;
}

/* The admin prefix and name: "dizazevo:mvu_tuple". */
bool work_table(const char *name, std::string *out)
{
    // Only the name passes through ident; the prefix is put before the finished identifier,
    // because its colon is syntax and not part of the name.
    std::string id;
    if (!ident(name, &id)) return false;
    *out = std::string(mvu_admin_prefix()) + id;
    return true;
}

/* text inside the quotes of a value (tabname = "..."): false when it does
** not fit the quoting. */
bool literal(const char *text, std::string *out)
{
    // Room for the worst case: each character doubled, two enclosing quotes and the terminator. A
    // name of 4 characters gets 2 * 4 + 3 = 11 bytes, and a null text counts as empty and gets 3.
    std::string buf(2 * strlen(text != nullptr ? text : "") + 3, '\0');
    if (mvu_sql_literal(text, MVU_SQL_LIT_VALUE, buf.data(), buf.size()) != 0) {
        msg_write(MSG_ERROR, "Invalid name [%.*s] for an SQL statement", 256, text != nullptr ? text : "");
        return false;
    }
    // The buffer was sized for the worst case. Cutting it at the terminator keeps the unused zero
    // bytes out of the statement text that is built from it.
    buf.resize(strlen(buf.c_str()));
    *out = buf;
    return true;
}

// The code of the latest statement on the runtime's sqlca. It has to be read before another
// statement runs, which is why callers check it before they switch the connection back.
int32_t sqlcode() { return rt_sqlca()->sqlcode; }

// These descriptors carry the address of the caller's variable and not its value. The variable,
// and the locator for a BYTE column, must therefore stay alive until the EXECUTE or FETCH is over.
sqlvar var(int16_t type, void *p, int32_t len, int16_t *ind = nullptr) { return stage_var(type, p, len, ind); }
sqlvar int_var(int32_t *p, int16_t *ind = nullptr) { return var(HOST_INT, p, 4, ind); }
sqlvar short_var(int16_t *p, int16_t *ind = nullptr) { return var(HOST_SHORT, p, 2, ind); }
// The length given here is that of the locator structure. The size of the BYTE value itself
// travels inside the locator.
sqlvar loc_var(loc_t *l) { return var(HOST_LOCATOR, l, (int32_t)sizeof(loc_t)); }

/* A locator over bytes to send. */
void loc_send(loc_t *l, const uint8_t *data, int32_t length) { (void)stage_bytes(l, data, length); }
/* A locator receiving into a buffer the runtime allocates. */
void loc_receive(loc_t *l)
{
    // Any buffer the locator still holds is forgotten by this, so a locator used before goes
    // through loc_free first, as the retry loop in mvu_rsc_get_dictionaries does.
    memset(l, 0, sizeof *l);
    l->kind = LOC_MEMORY;
    l->blob_type = SQL_BYTE;
    // A memory size of -1 asks the runtime to allocate a buffer that fits the value; it then sets
    // LOC_ALLOC, which loc_free looks for.
    l->mem_size = -1;
    l->value_size = -1;
}
/* The bytes a receiving locator holds: null and 0 for NULL or nothing. */
void loc_bytes(const loc_t *l, uint8_t **data, int32_t *length)
{
    // A negative indicator means SQL NULL. It is tested along with the buffer because a buffer may
    // exist although the column is NULL.
    if (l->null_ind < 0 || l->mem_buffer == nullptr) {
        *data = nullptr;
        *length = 0;
        return;
    }
    // The size is held within the buffer. A value size of 500 with a buffer of 200 gives 200, and
    // so does a value size of -1; with both at -1 the result is 0. The pointer handed out is the
    // locator's own buffer, not a copy, so it ends with that buffer.
    int32_t n = l->value_size;
    if (n < 0 || (l->mem_size >= 0 && n > l->mem_size)) n = l->mem_size > 0 ? l->mem_size : 0;
    *data = reinterpret_cast<uint8_t *>(l->mem_buffer);
    *length = n;
}
// Releases the buffer only if the runtime allocated it (LOC_ALLOC); a buffer supplied by someone
// else is just let go. Pointer and flags are cleared afterwards, so a second call finds nothing to
// free.
void loc_free(loc_t *l)
{
    if (l->kind == LOC_MEMORY && (l->mem_flags & LOC_ALLOC) && l->mem_buffer != nullptr) free(l->mem_buffer);
    l->mem_buffer = nullptr;
    l->mem_flags = 0;
}

// Statements and cursors are found by name, and the last argument tells the two apart: 1 looks for
// a statement, 0 for a cursor. The name must match the one used at PREPARE or DECLARE.
rt_statement_t *stmt(const char *name) { return rt_stmt_locate(0, name, 1); }
rt_statement_t *cursor(const char *name) { return rt_stmt_locate(0, name, 0); }

/* EXECUTE name USING vars: the SQLCODE (-1 when the name gives nothing). */
int32_t execute(const char *name, sqlvar *in, int32_t nin, sqlvar *out = nullptr, int32_t nout = 0)
{
    rt_statement_t *s = stmt(name);
    // A lookup can come back empty while the SQLCODE is still 0. The -1 keeps the caller from
    // reading that as a success.
    if (s == nullptr) return sqlcode() != 0 ? sqlcode() : -1;
    sqlda inda, outda;
    memset(&inda, 0, sizeof inda);
    memset(&outda, 0, sizeof outda);
    inda.sqld = (int16_t)nin;
    inda.sqlvarp = in;
    outda.sqld = (int16_t)nout;
    outda.sqlvarp = out;
    // A count of 0 passes a null descriptor instead of an empty one. Rows come back through out
    // without a cursor, so a query run this way must yield a single row, as a count(*) does.
    return rt_execute(0, s, nin > 0 ? &inda : nullptr, nullptr, nullptr, nout > 0 ? &outda : nullptr, nullptr,
                      nullptr, 0);
}

/* OPEN name USING vars, then FETCH INTO out: the FETCH's SQLCODE, or the
** OPEN's when that failed (*opened 0). */
int32_t open_fetch(const char *name, sqlvar *in, int32_t nin, sqlvar *out, int32_t nout, int *opened)
{
    *opened = 0;
    // *opened tells the caller which step a negative result belongs to: still 0 means the lookup
    // or the OPEN, 1 means the FETCH. Callers use it to name the step in the error report.
    rt_statement_t *c = cursor(name);
    if (c == nullptr) return sqlcode() != 0 ? sqlcode() : -1;
    sqlda inda;
    memset(&inda, 0, sizeof inda);
    inda.sqld = (int16_t)nin;
    inda.sqlvarp = in;
    /* The cursor is left open by the last query: it is opened again. */
    if (rt_cursor_open(0, c, &inda, nullptr, nullptr, RT_OPEN_USING, 0) < 0) return sqlcode();
    *opened = 1;
    // The result has three cases: 0 is a row, 100 is no row and a negative code is a failure.
    // Callers test for below 0 and for exactly 0, so the end of data is neither an error nor a
    // row.
    return rt_cursor_fetch_args(c, nout, out, nullptr, RT_FETCH_NEXT, 0, 0, nullptr, nullptr, 0);
}

/* EXECUTE IMMEDIATE text taking tolerated (and also) as success: 0 / -1
** (reported). */
int run_immediate(const std::string &text, int32_t tolerated, const char *step, int32_t also = 0)
{
    MVU_DBG(kMvu, "Statement [%s] ", text.c_str());
    rt_execute_immediate(text.c_str());
    // The nonzero test keeps the default of 0 in also from matching a clean run. With tolerated
    // -310, a CREATE TABLE that lost the race to another process returns 0, while a syntax error
    // goes on to the check and returns -1.
    if (sqlcode() != 0 && (sqlcode() == tolerated || sqlcode() == also)) return 0;
    return MVU_SQL_CHECK(step) != 0 ? -1 : 0;
}

/* The work-table statements, prepared in this order. */
struct prepared_text {
    // The name under which the statement is prepared; the executing functions find it again
    // through stmt or execute, so a change here has to be made there too.
    const char *name;
    const char *cursor; /* declared on it, or null */
    std::string text;
};

// Fills in the texts for the row-piece and link functions. The markers carry no names: the sqlvar
// arrays in those functions must list their values in the order of the question marks here, and
// their outputs in the order of the SELECT columns.
bool build_texts(std::vector<prepared_text> *out)
{
    std::string t, r;
    if (!work_table(kTuple, &t) || !work_table(kRequest, &r)) return false;
    // Both pointers look into t and r, so the two strings must not change until the last text is
    // formatted.
    const char *tp = t.c_str(), *rp = r.c_str();
    *out = {
        {"at_ins_stmt", nullptr, mvu_sql_fmt("INSERT INTO %s VALUES (?, ?, ?, ?, ?, ?, ?, ?)", tp)},
        {"at_sel_stmt", "at_sel_cursor",
         mvu_sql_fmt("SELECT at_ptnum, at_rowid, at_chnum, at_pgnum,        at_flags, at_versn, at_state, at_tuple  FROM %s  "
             "WHERE at_ptnum = ? AND at_rowid = ? ",
             tp)},
        {"at_upd_stmt", nullptr,
         mvu_sql_fmt("UPDATE %s SET at_tuple = ? , at_state = ?  WHERE at_ptnum = ? AND at_rowid = ? ", tp)},
        {"at_del_stmt", nullptr, mvu_sql_fmt("DELETE FROM %s  WHERE at_ptnum = ? AND at_rowid = ?", tp)},
        {"ar_ins_stmt", nullptr, mvu_sql_fmt("INSERT INTO %s VALUES (?, ?, ?, ?, ?, ?, ?)", rp)},
        {"ar_sel_rq_stmt", "ar_sel_rq_cursor",
         mvu_sql_fmt("SELECT ar_smptnum, ar_smrowid, ar_smchnum,     ar_smpgnum, ar_smflags, ar_rqptnum, ar_rqrowid  FROM %s  "
             "WHERE ar_rqptnum = ? AND ar_rqrowid = ? ",
             rp)},
        {"ar_sel_sm_stmt", nullptr,
         mvu_sql_fmt("SELECT ar_smptnum, ar_smrowid, ar_smchnum,    ar_smpgnum,  ar_smflags, ar_rqptnum, ar_rqrowid  FROM %s  "
             "WHERE ar_smptnum = ? AND ar_smrowid = ? ",
             rp)},
        {"ar_upd_stmt", nullptr,
         mvu_sql_fmt("UPDATE %s  SET ar_smptnum = ? , ar_smrowid = ? , ar_smflags = ?  WHERE ar_rqptnum = ? AND ar_rqrowid = ? ",
             rp)},
        {"ar_upd_xfer_left", nullptr,
         mvu_sql_fmt("UPDATE %s  SET ar_smptnum = ? , ar_smrowid = ? , ar_smchnum = ?,   ar_smpgnum = ? , ar_smflags = ?  "
             "WHERE ar_smptnum = ? AND ar_smrowid = ?",
             rp)},
        {"ar_del_stmt", nullptr, mvu_sql_fmt("DELETE FROM %s WHERE ar_rqptnum = ? AND ar_rqrowid = ?", rp)},
        {"at_sel_merge_right", nullptr,
         mvu_sql_fmt("SELECT {+AVOID_FULL(%s), AVOID_FULL(%s)} r.ar_smptnum , r.ar_smrowid , r.ar_smchnum , r.ar_smpgnum , "
             "r.ar_smflags , r.ar_rqptnum , r.ar_rqrowid   , t.at_ptnum , t.at_rowid , t.at_chnum , t.at_pgnum , "
             "t.at_flags , t.at_versn , t.at_state  , t.at_tuple FROM %s r , %s t WHERE r.ar_rqptnum = t.at_ptnum AND "
             "r.ar_rqrowid = t.at_rowid AND r.ar_smptnum = ? AND r.ar_smrowid = ? AND r.ar_smflags = ? ",
             rp, tp, rp, tp)},
        {"at_sel_merge_left", nullptr,
         mvu_sql_fmt("SELECT {+AVOID_FULL(%s), AVOID_FULL(%s)} r.ar_smptnum , r.ar_smrowid , r.ar_smchnum , r.ar_smpgnum , "
             "r.ar_smflags , r.ar_rqptnum , r.ar_rqrowid   , t.at_ptnum , t.at_rowid , t.at_chnum , t.at_pgnum , "
             "t.at_flags , t.at_versn , t.at_state , t.at_tuple FROM %s r , %s t WHERE r.ar_smptnum = t.at_ptnum AND "
             "r.ar_smrowid = t.at_rowid AND r.ar_rqptnum = ? AND r.ar_rqrowid = ? AND r.ar_smflags = ? ",
             rp, tp, rp, tp)},
    };
    return true;
}

/* Probes one table: 1 present, 0 absent, -1 probe not prepared (counted
** present), -2 the EXECUTE failed. */
int probe(const char *table)
{
    std::string lit;
    if (!literal(table, &lit)) return -2;
    // systables describes the database it is read from. The admin prefix aims the lookup at the
    // database of the work tables, whatever connection is current.
    std::string text = mvu_sql_fmt("SELECT count(*) FROM %ssystables WHERE tabname = %s ", mvu_admin_prefix(), lit.c_str());
    MVU_DBG(kSql2, "PREPARE(table_exists) %s", text.c_str());
    rt_prepare(0, "table_exists", text.c_str(), nullptr, nullptr, -1, nullptr, 0);
    if (MVU_SQL_CHECK("Prepare (table_exists)") != 0) return -1;
    int32_t count = 0;
    int16_t ind = 0;
    sqlvar out = int_var(&count, &ind);
    execute("table_exists", nullptr, 0, &out, 1);
    // A count(*) yields a row even when nothing matches, so after a good EXECUTE a count of 0
    // really means that the table is absent.
    if (MVU_SQL_CHECK("EXECUTE (table_exists)") != 0) return -2;
    return count > 0 ? 1 : 0;
}

/* Creates what the probe found missing (missing[i] for mvu_tuple,
** mvu_request, the copy table, mvu_rsc) and the indexes: 0 / -1. */
int create_tables(const bool missing[4])
{
    // The CREATE statements name their tables without a database, so the admin connection has to
    // be the current one before they run. It stays current on return, and MVU_SQLSetupCache then
    // goes back to the handle's connection.
    if (mvu_admin_set_connection() != 0) return -1;
    // RAW tables are not logged by the server. The choice applies to the first three tables;
    // mvu_rsc is created as an ordinary table either way.
    const char *raw = MVU_SQLWorkTablesRaw() ? "RAW" : " ";
    std::string tuple, request, dict, rsc;
    if (!ident(kTuple, &tuple) || !ident(kRequest, &request) || !ident(g_dict_name, &dict) || !ident(kRsc, &rsc))
        return -1;
    // The slots follow the order of missing[]: row pieces, links, copy table, mvu_rsc. The column
    // order matters as well, because the INSERT statements give no column list and fill the
    // columns by position.
    std::string texts[4];
    texts[0] = mvu_sql_fmt("CREATE %s TABLE %s(         at_ptnum    INTEGER,         at_rowid    INTEGER,         at_chnum    "
                   "INTEGER,         at_pgnum    INTEGER,         at_flags    INTEGER,         at_versn    SMALLINT,  "
                   "       at_state    SMALLINT,         at_tuple    BYTE IN TABLE)  %s ",
                   raw, tuple.c_str(), MVU_Temp_Storage_Clause("at_rowid"));
    texts[1] = mvu_sql_fmt("CREATE %s TABLE %s ( \tar_smptnum\tINTEGER,\tar_smrowid\tINTEGER,\tar_smchnum\tINTEGER,\tar_smpgnum"
                   "\tINTEGER,\tar_smflags\tSMALLINT,\tar_rqptnum\tINTEGER,\tar_rqrowid\tINTEGER) %s ",
                   raw, request.c_str(), MVU_Temp_Storage_Clause("ar_rqrowid"));
    texts[2] = mvu_sql_fmt("CREATE %s TABLE \"vizururi\".%s(         dict_partnum            INTEGER,         dict_version    "
                   "        INTEGER,         dict_dbsnum             INTEGER,         dict_create_timestamp   INTEGER, "
                   "        dict_create_loguniqid   INTEGER,         dict_create_logpos      INTEGER,         "
                   "dict_drop_timestamp     INTEGER,         dict_drop_loguniqid     INTEGER,         dict_drop_logpos  "
                   "      INTEGER,         dict_dictionary         BYTE IN TABLE)  %s ",
                   raw, dict.c_str(), "");
    // mvu_rsc_blob_save inserts its four values in just this column order. LOCK MODE ROW makes the
    // server lock single rows instead of whole pages.
    texts[3] = mvu_sql_fmt("CREATE TABLE %s ( \n\t rsc_partnum      int, \n\t rsc_coloffset    int, \n\t rsc_table        "
                   "char(129) DEFAULT NULL, \n\t rsc_rowid        int DEFAULT 0 \n\t) %s LOCK MODE ROW",
                   rsc.c_str(), MVU_Temp_Storage_Clause(nullptr));
    // Only the tables marked missing are created. With missing at {false, true, false, false},
    // mvu_request alone is made and the other three texts go unused.
    for (int i = 0; i < 4; i++) {
        if (!missing[i]) continue;
        MVU_DBG(kSql2, "SQL: %s", texts[i].c_str());
        /* Another process may have made it since the probe. */
        if (run_immediate(texts[i], kTableExists, "EXECUTE IMMEDIATE") != 0) {
            MVU_DBG(kSql2, "Create table [%s]", texts[i].c_str());
            return -1;
        }
    }
    g_created = 1;
    MVU_DBG(kSql2, "tables created set to %d", g_created);

    // The unique key lets a partition hold one piece per rowid. That is why the query, update and
    // delete of a piece can address it by ptnum and rowid alone.
    std::string idx = mvu_sql_fmt("CREATE UNIQUE INDEX mvu_tuple_idx_01 ON %s (at_rowid, at_ptnum)  %s", tuple.c_str(),
                          MVU_Temp_Storage_Clause("at_rowid"));
    MVU_DBG(kSql2, "SQL: %s", idx.c_str());
    if (run_immediate(idx, kIndexExists, "CREATE INDEX (mvu_tuple_idx_01)", kIndexOnColumns) != 0) {
        MVU_DBG(kSql2, "Create Index [%s]", idx.c_str());
        return -1;
    }
    // The unique index on mvu_request makes a repeated link fail, which MVU_SQLInsertRequest turns
    // into -2. The second one serves lookups from the ar_sm side, where several links may share a
    // key. The one on mvu_rsc allows a single row per partnum and coloffset.
    static const char *const fixed[3][2] = {
        {"CREATE UNIQUE INDEX mvu_request_idx_01 ON mvu_request ( ar_rqrowid , ar_rqptnum , ar_smrowid )",
         "CREATE INDEX (mvu_request_idx_01)"},
        {"CREATE INDEX mvu_request_idx_02 ON mvu_request ( ar_smrowid , ar_smptnum )",
         "CREATE INDEX (mvu_request_idx_02)"},
        {"CREATE UNIQUE INDEX mvu_rsc_idx ON mvu_rsc ( rsc_partnum , rsc_coloffset )", "CREATE INDEX (mvu_rsc_qrv)"},
    };
    for (const auto &f : fixed)
        if (run_immediate(f[0], kIndexExists, f[1], kIndexOnColumns) != 0) return -1;
    return 0;
}

/* PREPAREs (and DECLAREs) the work-table statements on the connection the
** admin switch lands on: 0 / -1. */
int prepare_statements(void)
{
    std::vector<prepared_text> texts;
    if (!build_texts(&texts)) return -1;
    for (const prepared_text &p : texts) {
        MVU_DBG(kSql2, "SQL: %s", p.text.c_str());
        // All statements are prepared under fixed names on the current connection. The first
        // failure ends the loop, and the caller then leaves the connection unmarked, so a later
        // set-up prepares the whole list again.
        rt_statement_t *s = rt_prepare(0, p.name, p.text.c_str(), nullptr, nullptr, -1, nullptr, 0);
        if (MVU_SQL_CHECK("PREPARE") != 0 || s == nullptr) return -1;
        if (p.cursor != nullptr) {
            // A cursor is declared on the statement just prepared, so PREPARE has to come first.
            // Only the two queries read through open_fetch have one; the merge queries run as a
            // plain EXECUTE.
            rt_statement_t *c = cursor(p.cursor);
            if (c != nullptr) rt_cursor_declare(0, c, p.cursor, s, 0, 0);
            if (c == nullptr || MVU_SQL_CHECK("DECLARE") != 0) return -1;
        }
    }
    return 0;
}

/* The tracking column of the copy table that carries the source rowid. */
const char *copy_rowid_column(void) { return mvu_zez_rowid_colname(); }

} // namespace

int mvu_piece_kind(uint16_t flags)
{
    // Only the page-type bits decide. A row's first piece and its remainder pieces fall together
    // as one kind, a blob page is the other, and a type outside these gives -1.
    // MVU_SQLTransferRequest stores the result as the link's ar_smflags.
    switch (flags & MVU_PAGE_TYPE_MASK) {
    case MVU_PAGE_DATA:
    case MVU_PAGE_REMAINDER:
        return MVU_KIND_ROW;
    case MVU_PAGE_PBLOB:
        return MVU_KIND_BLOB;
    default:
        return -1;
    }
}

int mvu_sqlcache_created(void) { return g_created; }

// Makes the next MVU_SQLSetupCache probe the tables again, which also refreshes g_missing. The
// copy-table name is kept, so the same table is looked for.
void mvu_sqlcache_reset(void) { g_created = -1; }

// Null until the first set-up and again after mvu_drop_comp_dict_table. The memory belongs to this
// module, so a pointer kept across that drop is no longer valid.
const char *mvu_comp_dict_table_name(void) { return g_dict_name; }

// Works in up to three stages: probe the tables while the state is -1, create the missing ones
// while it is 0, then prepare the statements once per connection. With a null handle it stops
// after the tables and prepares nothing.
int MVU_SQLSetupCache(mvu_handle_t *handle)
{
    MVU_DBG(kMvu, "MVU_SQLSetupCache(created=%d)", g_created);
    if (g_created == -1) {
        if (g_dict_name == nullptr) {
            g_dict_name = static_cast<char *>(calloc(1, MVU_DICT_NAME_SIZE));
            if (g_dict_name == nullptr) {
                msg_write(MSG_ERROR, "Cannot allocate %d bytes for the compression dictionary table name",
                          MVU_DICT_NAME_SIZE);
                return -1;
            }
            // The thread id keeps the copy tables of concurrent restores apart: thread 4711 uses
            // comp_dict_4711. The name is fixed by the first thread that gets here and is not
            // changed by later callers.
            snprintf(g_dict_name, MVU_DICT_NAME_SIZE, "comp_dict_%d", (int)GetCurrentThreadId());
        }
        /* Every table is probed: a set-up cut short may have left only
        ** some of them. */
        const char *names[4] = {kTuple, kRequest, g_dict_name, kRsc};
        // Probe results of 1, 0, 1, 1 give state 0 and only mvu_request marked missing. Results of
        // 1, -1, 1, 1 give state -1: this call goes on without creating anything, and the next one
        // probes again.
        bool any_missing = false, unprobed = false;
        for (int i = 0; i < 4; i++) {
            int p = probe(names[i]);
            if (p == -2) return -1;
            if (p == -1) unprobed = true;
            g_missing[i] = p == 0;
            any_missing = any_missing || g_missing[i];
        }
        /* A probe that could not be prepared counts as present. */
        g_created = any_missing ? 0 : (unprobed ? -1 : 1);
        MVU_DBG(kSql2, "tables created set to %d", g_created);
    }
    if (g_created == 0) {
        // The array tells create_tables which tables to make. On success the state is 1, so this
        // branch is not entered again until mvu_sqlcache_reset and a new probe.
        if (create_tables(g_missing) != 0) return -1;
        /* A handle of the logical applier has no pooled connection (its
        ** table's recovery connection is made current by the applier). */
        if (handle != nullptr && handle->ah_conn != nullptr && MVU_SQLSetConnection(handle) != 0) {
            // The destination object and its two names may each be null at this point, so the
            // message falls back to empty strings.
            const mvu_object_t *o = handle->ah_dstobj;
            msg_write(MSG_ERROR, "Unable to make a connection for %s.%s",
                      o != nullptr && o->database != nullptr ? o->database : "",
                      o != nullptr && o->table != nullptr ? o->table : "");
            return -1;
        }
    }

    mvu_conn_t *c = MVU_SQLCurrentConnection();
    // Prepared statements belong to a connection, so the mark that they exist sits on the
    // connection and not in a global. A connection already marked skips the prepares.
    if (handle == nullptr || (c != nullptr && (c->flags & MVU_CONN_PREPARED) != 0)) return 0;
    mvu_switch_to_admin();
    int rc = prepare_statements();
    // The switch back comes before rc is looked at, so a failed prepare also leaves the caller on
    // its own connection.
    mvu_switch_back();
    if (rc != 0) return -1;
    // Read again after the switches, because the mark has to go on the connection that is current
    // now. It is set only after every statement was prepared.
    c = MVU_SQLCurrentConnection();
    if (c != nullptr) c->flags |= MVU_CONN_PREPARED;
    return 0;
}

// Drops the three fixed-name tables by bare name, so the connection that is current must be on
// their database. A missing table is no error, a failed drop is only reported, and the result is 0
// in each case. The copy table is left to mvu_drop_comp_dict_table, and the created state is not
// touched.
int MVU_SQLCleanupCache(void)
{
    MVU_DBG(kMvu, "MVU_SQLCleanupCache");
    for (const char *name : {kTuple, kRequest, kRsc}) {
        std::string id;
        if (!ident(name, &id)) continue;
        rt_execute_immediate(mvu_sql_fmt("DROP TABLE %s", id.c_str()).c_str());
        if (sqlcode() != kNoTable) MVU_SQL_CHECK("drop table");
    }
    return 0;
}

int MVU_SQLInsertTuple(mvu_tuple_t *t)
{
    MVU_DBG(kStager2, "InsertTuple(pt %X, rid %X %d %d %X %d %X)", t->ptnum, t->rowid, t->chunk, (int)t->page,
            t->flags, t->version, t->state);
    // The server's INTEGER is signed, so the unsigned fields are carried over bit for bit: a rowid
    // of 0x80000101 is stored as -2147483391, and the cast back in MVU_SQLQueryTuple restores it.
    int32_t ptnum = (int32_t)t->ptnum, rowid = (int32_t)t->rowid, chunk = t->chunk, page = (int32_t)t->page;
    // The 16-bit flags travel as a full INTEGER, since a value such as 0x8000 (32768) is beyond
    // the largest SMALLINT, 32767.
    int32_t flags = t->flags;
    // The stored row already carries MVU_TS_STORED, but the caller's piece gets it only after the
    // INSERT succeeded. A failed insert thus leaves the piece marked as held in memory alone.
    int16_t version = t->version, state = (int16_t)(t->state | MVU_TS_STORED);
    loc_t l;
    loc_send(&l, t->data, t->length);
    sqlvar in[8] = {int_var(&ptnum), int_var(&rowid),    int_var(&chunk),     int_var(&page),
                    int_var(&flags), short_var(&version), short_var(&state), loc_var(&l)};
    mvu_switch_to_admin();
    execute("at_ins_stmt", in, 8);
    // Checked before the switch back, while the sqlca still speaks of this EXECUTE.
    int rc = MVU_SQL_CHECK("EXECUTE") != 0 ? -1 : 0;
    mvu_switch_back();
    if (rc == 0) t->state |= MVU_TS_STORED;
    MVU_DBG(kStager2, "MVU_SQLInsertTuple() %s", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}

// Looks a piece up by ptnum and rowid and overwrites *t with the stored one. No match returns 0
// with *found at 0 and leaves *t alone. With loc null the data buffer passes to t, marked
// MVU_TS_OWNED; otherwise it stays with the caller's locator. A buffer t already owns must be
// released beforehand, as its pointer is overwritten.
int MVU_SQLQueryTuple(mvu_tuple_t *t, int *found, loc_t *loc)
{
    MVU_DBG(kStager2, "QueryTuple( ptnum 0x%X rid %X)", t->ptnum, t->rowid);
    *found = 0;
    int32_t ptnum = (int32_t)t->ptnum, rowid = (int32_t)t->rowid;
    int32_t o_ptnum = 0, o_rowid = 0, o_chunk = 0, o_page = 0, o_flags = 0;
    int16_t o_version = 0, o_state = 0;
    int16_t ind[7] = {0};
    loc_t l;
    if (loc != nullptr) {
        l = *loc;
        // The size left by an earlier fetch is wiped, so that it cannot be taken for the size of
        // this row's value.
        if (l.kind == LOC_MEMORY) l.value_size = -1;
    } else {
        loc_receive(&l);
    }
    sqlvar in[2] = {int_var(&ptnum), int_var(&rowid)};
    sqlvar out[8] = {int_var(&o_ptnum, &ind[0]),     int_var(&o_rowid, &ind[1]),   int_var(&o_chunk, &ind[2]),
                     int_var(&o_page, &ind[3]),      int_var(&o_flags, &ind[4]),   short_var(&o_version, &ind[5]),
                     short_var(&o_state, &ind[6]),   loc_var(&l)};
    mvu_switch_to_admin();
    int opened = 0;
    int32_t code = open_fetch("at_sel_cursor", in, 2, out, 8, &opened);
    int rc = 0;
    if (code < 0) {
        MVU_SQL_CHECK(opened ? "FETCH" : "OPEN");
        rc = -1;
    }
    mvu_switch_back();
    // Copied back on failure too, because the fetch may have changed the buffer or its flags and
    // the caller needs the current ones to release it.
    if (loc != nullptr) *loc = l;
    if (rc == 0 && code == 0) {
        t->ptnum = (uint32_t)o_ptnum;
        t->rowid = (uint32_t)o_rowid;
        t->chunk = o_chunk;
        t->page = (uint32_t)o_page;
        t->flags = (uint16_t)o_flags;
        t->version = o_version;
        t->state = (uint16_t)o_state;
        loc_bytes(&l, &t->data, &t->length);
        /* The buffer is the caller's locator's, or ours to hand over. */
        if (loc != nullptr) t->state &= (uint16_t)~MVU_TS_OWNED;
        else if (t->data != nullptr) t->state |= MVU_TS_OWNED;
        *found = 1;
    } else if (loc == nullptr) {
        // No row was handed over, so a buffer the runtime may have allocated for the local locator
        // ends here. A locator from the caller is left for the caller to release.
        loc_free(&l);
    }
    MVU_DBG(kStager2, "MVU_SQLQueryTuple( match %d ) %s", *found, rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}

// Writes just the bytes and the state; chunk, page, flags and version in the table keep their
// values. The state is stored as it stands, without MVU_TS_STORED being added as in
// MVU_SQLInsertTuple, so the caller has to have that bit in it.
int MVU_SQLUpdateTuple(mvu_tuple_t *t)
{
    MVU_DBG(kStager2, "UpdateTuple(pt 0x%X rid 0x%X state %X)", t->ptnum, t->rowid, t->state);
    int32_t ptnum = (int32_t)t->ptnum, rowid = (int32_t)t->rowid;
    int16_t state = (int16_t)t->state;
    loc_t l;
    loc_send(&l, t->data, t->length);
    // The SET values come first and the key last, as in the text of at_upd_stmt. In the INSERT the
    // locator stands at the end instead.
    sqlvar in[4] = {loc_var(&l), short_var(&state), int_var(&ptnum), int_var(&rowid)};
    mvu_switch_to_admin();
    execute("at_upd_stmt", in, 4);
    int rc = MVU_SQL_CHECK("EXECUTE") != 0 ? -1 : 0;
    mvu_switch_back();
    MVU_DBG(kStager2, "MVU_SQLUpdateTuple() %s", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}

int MVU_SQLDeleteTuple(mvu_tuple_t *t)
{
    MVU_DBG(kStager2, "DeleteTuple(pt 0x%X 0x%X)", t->ptnum, t->rowid);
    int32_t ptnum = (int32_t)t->ptnum, rowid = (int32_t)t->rowid;
    sqlvar in[2] = {int_var(&ptnum), int_var(&rowid)};
    mvu_switch_to_admin();
    execute("at_del_stmt", in, 2);
    int rc = MVU_SQL_CHECK("EXECUTE") != 0 ? -1 : 0;
    // sqlerrd[2] is the number of rows the statement touched. It is read before the switch back
    // for the same reason as the SQLCODE.
    MVU_DBG(kMvu3, "%d tuple(s) deleted", (int)rt_sqlca()->sqlerrd[2]);
    mvu_switch_back();
    // The piece itself stays usable: only its stored mark goes, and only when the DELETE worked.
    // Its data buffer is not released here.
    if (rc == 0) t->state &= (uint16_t)~MVU_TS_STORED;
    MVU_DBG(kStager2, "MVU_SQLDeleteTuple() %s", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}

// Stores one link between an sm piece and an rq piece. Returns 0, -1 for a reported failure, or -2
// when a link with the same rq_rowid, rq_ptnum and sm_rowid is there already.
int MVU_SQLInsertRequest(mvu_request_t *r)
{
    MVU_DBG(kStager2, "InsertRequest(%X %X %d %d %X %X %X)", r->sm_ptnum, r->sm_rowid, r->sm_chunk, (int)r->sm_page,
            r->sm_flags, r->rq_ptnum, r->rq_rowid);
    int32_t v[6] = {(int32_t)r->sm_ptnum, (int32_t)r->sm_rowid, r->sm_chunk, (int32_t)r->sm_page,
                    (int32_t)r->rq_ptnum, (int32_t)r->rq_rowid};
    int16_t kind = r->sm_flags;
    // The kind is the fifth column and stands between v[3] and v[4]; the array holds only the six
    // integers, so its index does not match the column number.
    sqlvar in[7] = {int_var(&v[0]), int_var(&v[1]), int_var(&v[2]), int_var(&v[3]),
                    short_var(&kind), int_var(&v[4]), int_var(&v[5])};
    mvu_switch_to_admin();
    execute("ar_ins_stmt", in, 7);
    int rc = 0;
    // Tested ahead of MVU_SQL_CHECK so that a duplicate, an expected outcome for the caller, is
    // not reported as an SQL error.
    if (sqlcode() == kDuplicate && rt_sqlca()->sqlerrd[1] == kIsamDuplicate) {
        MVU_DBG(kStager2, "MVU_SQLInsertRequest() MVU_DUP");
        rc = -2;
    } else if (MVU_SQL_CHECK("EXECUTE") != 0) {
        rc = -1;
    }
    mvu_switch_back();
    return rc;
}

// Looks a link up by its rq side and fills in the whole request. That pair alone is not unique,
// since the index also includes ar_smrowid; if several links match, the first one fetched is
// returned. No match gives 0 with *found at 0.
int MVU_SQLQueryRequest(mvu_request_t *r, int *found)
{
    MVU_DBG(kStager2, "QueryRequest(pt 0x%X rid 0x%X)", r->rq_ptnum, r->rq_rowid);
    *found = 0;
    int32_t rq_ptnum = (int32_t)r->rq_ptnum, rq_rowid = (int32_t)r->rq_rowid;
    int32_t o[6] = {0};
    int16_t kind = 0;
    int16_t ind[7] = {0};
    sqlvar in[2] = {int_var(&rq_ptnum), int_var(&rq_rowid)};
    sqlvar out[7] = {int_var(&o[0], &ind[0]), int_var(&o[1], &ind[1]), int_var(&o[2], &ind[2]),
                     int_var(&o[3], &ind[3]), short_var(&kind, &ind[4]), int_var(&o[4], &ind[5]),
                     int_var(&o[5], &ind[6])};
    mvu_switch_to_admin();
    int opened = 0;
    int32_t code = open_fetch("ar_sel_rq_cursor", in, 2, out, 7, &opened);
    int rc = 0;
    if (code < 0) {
        MVU_SQL_CHECK(opened ? "FETCH" : "OPEN");
        rc = -1;
    }
    mvu_switch_back();
    if (rc == 0 && code == 0) {
        MVU_DBG(kStager2, "QueryFound(0x%X 0x%X %d %d %X %X %X)", o[0], o[1], o[2], o[3], kind, o[4], o[5]);
        r->sm_ptnum = (uint32_t)o[0];
        r->sm_rowid = (uint32_t)o[1];
        r->sm_chunk = o[2];
        r->sm_page = (uint32_t)o[3];
        r->sm_flags = kind;
        r->rq_ptnum = (uint32_t)o[4];
        r->rq_rowid = (uint32_t)o[5];
        *found = 1;
    }
    return rc;
}

// Deletes by the rq side alone, so all links of that piece go at once, whatever their sm side is.
// The caller's structure is not changed.
int MVU_SQLDeleteRequest(mvu_request_t *r)
{
    MVU_DBG(kStager2, "DeleteRequest(ptnum 0x%X rid 0%X)", r->rq_ptnum, r->rq_rowid);
    int32_t rq_ptnum = (int32_t)r->rq_ptnum, rq_rowid = (int32_t)r->rq_rowid;
    sqlvar in[2] = {int_var(&rq_ptnum), int_var(&rq_rowid)};
    mvu_switch_to_admin();
    execute("ar_del_stmt", in, 2);
    int rc = MVU_SQL_CHECK("EXECUTE") != 0 ? -1 : 0;
    MVU_DBG(kStager2, "MVU_SQLDeleteRequest( %d ) %s", (int)rt_sqlca()->sqlerrd[2], rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    mvu_switch_back();
    return rc;
}

// Clears what an earlier run left for the partition, once per process. A second call for the same
// partnum returns 0 without touching the tables, which protects the pieces this run has stored in
// between.
int mvu_sql_forget_pieces(uint32_t partnum)
{
    /* Partitions already cleared by this process: pieces stored since are
    ** this run's own. */
    static std::vector<uint32_t> cleared;
    for (uint32_t p : cleared)
        if (p == partnum) return 0;
    // Both names are built before the transaction begins, so a refused name can return at once
    // with nothing to roll back.
    std::string t, r;
    if (!work_table(kTuple, &t) || !work_table(kRequest, &r)) return -1;
    int32_t pt = (int32_t)partnum;
    MVU_DBG(kStager2, "ForgetPieces(pt 0x%X)", partnum);
    /* In a transaction of its own on the admin connection, so that no lock
    ** on the work tables outlives the call. Tables not made yet hold
    ** nothing. */
    if (mvu_admin_begin() != 0) return -1;
    // A missing mvu_tuple counts as emptied and the links are still cleared. They are matched on
    // either side, so a link with only one end in this partition goes too.
    int rc = run_immediate(mvu_sql_fmt("DELETE FROM %s WHERE at_ptnum = %d", t.c_str(), (int)pt), kNoTable,
                           "DELETE (mvu_tuple)");
    if (rc == 0)
        rc = run_immediate(
            mvu_sql_fmt("DELETE FROM %s WHERE ar_smptnum = %d OR ar_rqptnum = %d", r.c_str(), (int)pt, (int)pt),
            kNoTable, "DELETE (mvu_request)");
    // A failed commit counts as a failed clearing. The partition is remembered only after the
    // commit succeeded, so after a rollback the next call tries again.
    if (rc == 0 && mvu_admin_commit() != 0) rc = -1;
    if (rc != 0) mvu_admin_rollback();
    else cleared.push_back(partnum);
    return rc;
}

// Counts the stored pieces whose page type is MVU_PAGE_DATA. Remainder and blob pieces are passed
// over, so a row waiting with one data piece and two remainders counts once. When -1 is returned,
// *rows may hold a partial count.
int mvu_sql_count_unfinished_rows(uint32_t partnum, int32_t *rows)
{
    *rows = 0;
    std::string t;
    if (!work_table(kTuple, &t)) return -1;
    /* The page type is a mask of the flags: read here, not in the
    ** statement, whose bit operators the servers do not share. */
    std::string text = mvu_sql_fmt("SELECT at_flags FROM %s WHERE at_ptnum = %d", t.c_str(), (int)(int32_t)partnum);
    mvu_switch_to_admin();
    int rc = 0;
    rt_statement_t *s = rt_prepare(0, "at_unfinished", text.c_str(), nullptr, nullptr, -1, nullptr, 0);
    // The server already refuses the PREPARE when the table does not exist, so that case shows up
    // here and not at the OPEN. It ends as success with 0 rows.
    if (s == nullptr || sqlcode() != 0) {
        /* No work table: nothing waits. */
        rc = sqlcode() == kNoTable ? 0 : -1;
        if (rc != 0) MVU_SQL_CHECK("PREPARE (mvu_tuple)");
        if (s != nullptr) rt_cursor_free(0, s);
        mvu_switch_back();
        return rc;
    }
    rt_statement_t *c = cursor("at_unfinished_cursor");
    if (c != nullptr) rt_cursor_declare(0, c, "at_unfinished_cursor", s, 0, 0);
    if (c == nullptr || MVU_SQL_CHECK("DECLARE (mvu_tuple)") != 0) rc = -1;
    if (rc == 0) {
        rt_cursor_open(0, c, nullptr, nullptr, nullptr, RT_OPEN_PLAIN, 0);
        if (MVU_SQL_CHECK("OPEN (mvu_tuple)") != 0) rc = -1;
    }
    // Ends in two ways: a failed FETCH sets rc, and the end of the rows breaks out with rc still
    // 0. The flags are read only when the SQLCODE is not 100, so a fetch without a row is not
    // counted.
    while (rc == 0) {
        int32_t flags = 0;
        int16_t ind = 0;
        sqlvar out = int_var(&flags, &ind);
        rt_cursor_fetch_args(c, 1, &out, nullptr, RT_FETCH_NEXT, 0, 0, nullptr, nullptr, 0);
        if (MVU_SQL_CHECK("FETCH (mvu_tuple)") != 0) rc = -1;
        else if (sqlcode() == kNotFound) break;
        else if (ind >= 0 && ((uint32_t)flags & MVU_PAGE_TYPE_MASK) == MVU_PAGE_DATA) ++*rows;
    }
    // Reached after failures as well. The cursor is closed and freed before the statement it was
    // declared on.
    if (c != nullptr) {
        rt_cursor_close(0, c);
        rt_cursor_free(0, c);
    }
    rt_cursor_free(0, s);
    mvu_switch_back();
    return rc;
}

// Moves the links whose sm side is the right piece over to the left one, with its chunk, page and
// kind; the rq side stays. If three links pointed at the right piece, *count becomes 3. On failure
// *count is 0.
int MVU_SQLTransferRequest(mvu_tuple_t *left, mvu_tuple_t *right, int32_t *count)
{
    int16_t kind = (int16_t)mvu_piece_kind(left->flags);
    MVU_DBG(kStager2, "TransferRequest(R %X %X L %X %X %d %d %X)", right->ptnum, right->rowid, left->ptnum,
            left->rowid, left->chunk, (int)left->page, kind);
    // The left piece supplies the new values, the right one the key of the WHERE. The kind is
    // bound between the two groups, following the order of markers in ar_upd_xfer_left.
    int32_t v[6] = {(int32_t)left->ptnum,  (int32_t)left->rowid,  left->chunk,
                    (int32_t)left->page,   (int32_t)right->ptnum, (int32_t)right->rowid};
    sqlvar in[7] = {int_var(&v[0]), int_var(&v[1]), int_var(&v[2]), int_var(&v[3]),
                    short_var(&kind), int_var(&v[4]), int_var(&v[5])};
    *count = 0;
    mvu_switch_to_admin();
    execute("ar_upd_xfer_left", in, 7);
    int rc = MVU_SQL_CHECK("EXECUTE") != 0 ? -1 : 0;
    if (rc == 0) *count = (int32_t)rt_sqlca()->sqlerrd[2];
    mvu_switch_back();
    if (rc == 0) MVU_DBG(kStager2, "TransferRequest(count=%d) FUNCSUCC", (int)*count);
    return rc;
}

// Fetches a link together with the stored piece at its other end. LEFT starts from the rq key and
// returns the piece on the sm side; RIGHT starts from the sm key and returns the one on the rq
// side. In both, r->sm_flags must hold the wanted kind on entry. No match is 0 with *found at 0.
int MVU_SQLQueryMerge(mvu_request_t *r, mvu_tuple_t *t, int direction, int *found)
{
    const char *side = direction == MVU_MERGE_LEFT ? "LEFT" : direction == MVU_MERGE_RIGHT ? "RIGHT" : "?";
    *found = 0;
    int32_t a, b, kind = r->sm_flags;
    const char *name;
    if (direction == MVU_MERGE_LEFT) {
        MVU_DBG(kStager2, "QueryMerge(%s, pt %X, rid %X, flg %X)", side, r->rq_ptnum, r->rq_rowid, kind);
        a = (int32_t)r->rq_ptnum;
        b = (int32_t)r->rq_rowid;
        name = "at_sel_merge_left";
    } else if (direction == MVU_MERGE_RIGHT) {
        MVU_DBG(kStager2, "QueryMerge(%s, pt %X, rid %X, flg %X)", side, r->sm_ptnum, r->sm_rowid, kind);
        a = (int32_t)r->sm_ptnum;
        b = (int32_t)r->sm_rowid;
        name = "at_sel_merge_right";
    } else {
        MVU_DBG(kStager2, "QueryMerge(%s, pt %X, rid %X, flg %X)", side, r->sm_ptnum, r->sm_rowid, kind);
        // An unknown direction is turned away before any connection switch, so there is nothing to
        // undo.
        return -1;
    }
    // The 15 outputs are 7 link columns and 8 piece columns: 11 integers here, 3 shorts and the
    // locator. The locator has its own null indicator, hence 14 entries in ind.
    int32_t o[11] = {0};
    int16_t smflags = 0, version = 0, state = 0;
    int16_t ind[14] = {0};
    loc_t l;
    loc_receive(&l);
    sqlvar in[3] = {int_var(&a), int_var(&b), int_var(&kind)};
    sqlvar out[15] = {int_var(&o[0], &ind[0]),    int_var(&o[1], &ind[1]),   int_var(&o[2], &ind[2]),
                      int_var(&o[3], &ind[3]),    short_var(&smflags, &ind[4]), int_var(&o[4], &ind[5]),
                      int_var(&o[5], &ind[6]),    int_var(&o[6], &ind[7]),   int_var(&o[7], &ind[8]),
                      int_var(&o[8], &ind[9]),    int_var(&o[9], &ind[10]),  int_var(&o[10], &ind[11]),
                      short_var(&version, &ind[12]), short_var(&state, &ind[13]), loc_var(&l)};
    mvu_switch_to_admin();
    // Run without a cursor, so the query has to match at most one row. The returned code sorts the
    // outcome as in open_fetch: 0 a row, 100 none, negative a failure.
    int32_t code = execute(name, in, 3, out, 15);
    int rc = 0;
    if (code < 0) {
        MVU_SQL_CHECK("EXECUTE");
        rc = -1;
    }
    mvu_switch_back();
    if (rc == 0 && code == 0) {
        r->sm_ptnum = (uint32_t)o[0];
        r->sm_rowid = (uint32_t)o[1];
        r->sm_chunk = o[2];
        r->sm_page = (uint32_t)o[3];
        r->sm_flags = smflags;
        r->rq_ptnum = (uint32_t)o[4];
        r->rq_rowid = (uint32_t)o[5];
        t->ptnum = (uint32_t)o[6];
        t->rowid = (uint32_t)o[7];
        t->chunk = o[8];
        t->page = (uint32_t)o[9];
        t->flags = (uint16_t)o[10];
        t->version = version;
        // The buffer was allocated by the runtime for the local locator and now passes to t, whose
        // user has to free it. For this reason loc_free runs only on the other branch.
        t->state = (uint16_t)(state | MVU_TS_OWNED);
        loc_bytes(&l, &t->data, &t->length);
        *found = 1;
    } else {
        loc_free(&l);
    }
    return rc;
}

// Fetches a dictionary image from the copy table and has it built into the two results. A logical
// restore picks the row by its source rowid; otherwise the log position decides which dictionary
// was valid. Returns 0, or -1 with both results null. The kind matters only in a logical restore,
// where 1 saves and 2 updates what mvu_rsc records.
int mvu_rsc_get_dictionaries(int32_t partnum, int32_t coloffset, const char *table, int32_t rowid,
                             struct row_dict **expansion, struct row_dict **compression, int kind)
{
    static const char fn[] = "mvu_rsc_get_dictionaries";
    *expansion = nullptr;
    *compression = nullptr;
    int32_t uid = 0, pos = 0;
    // The upper bits of a partnum name its dbspace: partnum 0x300012 shifted right by 20 gives 3.
    // The position comes back as log id and offset within the log.
    arc_dbspace_log_position(partnum >> 20, 0, &uid, &pos);
    bool logical = (arc_flags & ARC_F_LOGICAL) != 0;
    std::string name, column;
    if (!work_table(table, &name)) return -1;
    if (logical && !ident(copy_rowid_column(), &column)) return -1;
    // Outside a logical restore, the first text wants a dictionary created before the position and
    // not dropped. Id and offset compare as a pair: at position 12/500, one created at 12/400 or
    // 11/900 qualifies, one created at 12/500 does not.
    const char *n = name.c_str();
    std::string text =
        logical ? mvu_sql_fmt("SELECT dict_dictionary    FROM %s                 WHERE                         dict_partnum = %d "
                      "AND     dict_version = %d AND     %s = %d               ",
                      n, (int)partnum, (int)coloffset, column.c_str(), (int)rowid)
                : mvu_sql_fmt("SELECT dict_dictionary FROM %s WHERE     dict_partnum = %d and     dict_version = %d and   ( "
                      "dict_create_loguniqid < %d or    (dict_create_loguniqid = %d and dict_create_logpos < %d) ) "
                      "and     dict_drop_timestamp = 0 and     dict_drop_loguniqid = 0 and     dict_drop_logpos = 0",
                      n, (int)partnum, (int)coloffset, (int)uid, (int)uid, (int)pos);
    loc_t l;
    loc_receive(&l);
    sqlvar out = loc_var(&l);
    int rc = -1;
    mvu_switch_to_admin();
    // Runs at most twice: first for a dictionary never dropped, then with the text rewritten for
    // one dropped later. The statement is prepared again each time because its text differs.
    for (int attempt = 0;; attempt++) {
        rt_prepare(0, "get_comp_dict", text.c_str(), nullptr, nullptr, -1, nullptr, 0);
        if (MVU_SQL_CHECK("Prepare (get_comp_dict)") != 0) {
            msg_write(MSG_ERROR, "%s: Cannot prepare statement 'get_comp_dict'.", fn);
            goto done;
        }
        // The second pass starts with a fresh locator, so a buffer from the first is freed and no
        // old size is carried over.
        loc_free(&l);
        loc_receive(&l);
        execute("get_comp_dict", nullptr, 0, &out, 1);
        if (MVU_SQL_CHECK("EXECUTE (table_exists)") != 0) {
            msg_write(MSG_ERROR, "%s: Cannot execute statement", fn);
            goto done;
        }
        if (sqlcode() != 100) break;
        // The rowid of a logical restore names one row, so there is no second text to try. For the
        // others the retry accepts a drop after the position: at 12/500, a drop at 12/600 or 13/0
        // qualifies, one at 12/500 does not.
        if (logical || attempt > 0) {
            msg_write(MSG_ERROR, "Cannot get the compression dictionary for partnum %d.", (int)partnum);
            goto done;
        }
        /* Not found as current: a dictionary dropped after the position. */
        text = mvu_sql_fmt("SELECT dict_dictionary FROM %s WHERE     dict_partnum = %d and     dict_version = %d and   ( "
                   "dict_create_loguniqid < %d or    (dict_create_loguniqid = %d and dict_create_logpos < %d) ) and   "
                   "( dict_drop_loguniqid > %d or    (dict_drop_loguniqid = %d and dict_drop_logpos > %d) )",
                   n, (int)partnum, (int)coloffset, (int)uid, (int)uid, (int)pos, (int)uid, (int)uid, (int)pos);
    }
    {
        // The extra block keeps these variables out of the scope of done, since C++ does not allow
        // a goto past an initialised variable into its scope. The image is the locator's own
        // buffer, so it has to be used before done frees it.
        uint8_t *image = nullptr;
        int32_t length = 0;
        loc_bytes(&l, &image, &length);
        if (mvu_rsc_build_dictionaries(image, length, expansion, compression) != 0) {
            msg_write(MSG_ERROR, "%s: Cannot build the expansion and compression dictionaries for partnum %d.", fn,
                      (int)partnum);
            goto done;
        }
    }
    // A failure here is reported but does not change the result: the dictionaries already built
    // are still returned.
    if (logical && kind == 2 && coloffset == -1) {
        if (mvu_name_update_rsc(partnum, 'C', table, rowid) != 0) {
            /* The lone percent sign of this line's stored form is shown as
            ** it stands. */
            msg_write(MSG_ERROR, "%s: Cannot update the BED in the '%%' for partnum %d.", fn, (int)partnum);
            msg_write(MSG_ERROR, "%s: Logical restore for partnum %d will fail if attempted.", fn, (int)partnum);
        }
    }
    if (logical && coloffset >= 0) {
        // The two kinds differ on failure. A row that cannot be saved fails the whole call, while
        // a rowid that cannot be updated is reported and the call still succeeds.
        if (kind == 1) {
            if (mvu_name_update_dicttabname(partnum, table) != 0 ||
                mvu_rsc_blob_save(partnum, coloffset, table, rowid) != 0) {
                msg_write(MSG_ERROR, "%s: Cannot save blob RSC for partnum 0x%x, coloffset %d.", fn,
                          (unsigned)partnum, (int)coloffset);
                msg_write(MSG_ERROR, "%s: Logical restore for partnum %d will fail if attempted.", fn, (int)partnum);
                goto done;
            }
        } else if (kind == 2) {
            if (mvu_rsc_blob_update(partnum, coloffset, rowid) != 0)
                msg_write(MSG_ERROR, "%s: Cannot update RSC rowid,  partnum 0x%x, coloffset %d.", fn,
                          (unsigned)partnum, (int)coloffset);
        }
    }
    rc = 0;

done:
    // Every path after the switch to the admin connection comes through here. The early returns
    // for refused names lie before the switch and need none of this.
    loc_free(&l);
    rt_cursor_free(0, stmt("get_comp_dict"));
    mvu_switch_back();
    if (rc != 0) {
        /* Nothing built is handed out; the builder refuses today, so no
        ** dictionary exists to release here. */
        *expansion = nullptr;
        *compression = nullptr;
        MVU_DBG(kMvu, "%s: %s(%d)", fn, "FUNCFAIL", -1);
    }
    return rc;
}

int mvu_drop_comp_dict_table(const char *name)
{
    std::string text;
    // Keeps two cases apart: no name at all means there is nothing to drop and is no error, while
    // a refused name ends as -1. In both, the connecting, freeing and disconnecting below still
    // take place.
    bool have = name != nullptr && name[0] != '\0', refused = false;
    if (have) {
        std::string id;
        refused = !ident(name, &id);
        have = !refused;
        if (have) text = mvu_sql_fmt("DROP TABLE %s", id.c_str());
    }
    // Opens a connection of its own to the admin database, because the DROP names the table
    // without a database prefix.
    rt_connect(0, RT_CONNECT_NAMED, "dizazevo", nullptr, nullptr, 0);
    int rc = MVU_SQL_CHECK("CONNECT") != 0 || refused ? -1 : 0;
    if (rc == 0 && have) {
        rt_execute_immediate(text.c_str());
        if (sqlcode() != kNoTable && MVU_SQL_CHECK("Drop the compression-dictionary table") != 0) rc = -1;
    }
    // The name is released even when the DROP failed. The caller may have passed this very
    // pointer, which is why the text was built beforehand. A new name is made only by a set-up
    // that finds the state at -1.
    free(g_dict_name);
    g_dict_name = nullptr;
    // Closes the current connection, so both caches of what is current have to be cleared next;
    // otherwise they would still name a connection that is gone.
    rt_disconnect(RT_DISC_CURRENT, nullptr, 0, 0);
    /* No connection is current now: the next statement sets its own. */
    MVU_SQLClearConnection();
    ll_clear_connection();
    return rc;
}

// Records which copy table and row hold the dictionary of one column. A second save for the same
// partnum and coloffset violates the unique index; a changed rowid goes through
// mvu_rsc_blob_update instead.
int mvu_rsc_blob_save(int32_t partnum, int32_t coloffset, const char *table, int32_t rowid)
{
    std::string rsc, lit;
    if (!work_table(kRsc, &rsc) || !literal(table, &lit)) return -1;
    std::string text = mvu_sql_fmt("INSERT INTO %s              VALUES (%d, %d, %s, %d)       ", rsc.c_str(), (int)partnum,
                           (int)coloffset, lit.c_str(), (int)rowid);
    mvu_switch_to_admin();
    MVU_DBG(kSql2, "saving blob compdict");
    rt_execute_immediate(text.c_str());
    int rc = 0;
    if (MVU_SQL_CHECK("Execute (mvu_rsc_blob_save)") != 0) {
        msg_write(MSG_ERROR, "mvu_rsc_blob_save fail %d", (int)sqlcode());
        // The rollback has to happen before the switch back, while the admin connection on which
        // the INSERT failed is still current.
        mvu_admin_rollback();
        rc = -1;
    }
    mvu_switch_back();
    return rc;
}

// Walks the mvu_rsc rows of a partition in steps chosen by bits: 1 opens, 2 fetches one row, 4
// closes. So 3 opens and reads the first row, and 7 does all three. The position lives in the
// named cursor between calls. At the end of the rows the result is still 0 and the outputs are
// unchanged, so the caller has to preset them to notice it.
int mvu_rsc_blob_cursor(int bits, int32_t partnum, int32_t *coloffset, int32_t *rowid)
{
    int rc = 0;
    mvu_switch_to_admin();
    if (bits & 1) {
        std::string rsc;
        if (!work_table(kRsc, &rsc)) {
            rc = -1;
        } else {
            std::string text = mvu_sql_fmt("SELECT   rsc_coloffset,   rsc_rowid  FROM %s WHERE rsc_partnum = %d ORDER BY "
                                   "rsc_coloffset ",
                                   rsc.c_str(), (int)partnum);
            MVU_DBG(kSql2, "lg_rsc_blob_data %s", text.c_str());
            rt_statement_t *s = rt_prepare(0, "lg_rsc_blob_data", text.c_str(), nullptr, nullptr, -1, nullptr, 0);
            if (MVU_SQL_CHECK("Prepare (lg_rsc_blob_data)") != 0 || s == nullptr) {
                rc = -1;
            } else {
                rt_statement_t *c = cursor("lg_rsc_blob_data_cursor");
                if (c != nullptr) rt_cursor_declare(0, c, "lg_rsc_blob_data_cursor", s, 0, 0);
                if (c == nullptr || MVU_SQL_CHECK("Declaring (lg_rsc_blob_data_cursor)") != 0) {
                    rc = -1;
                } else {
                    rt_cursor_open(0, c, nullptr, nullptr, nullptr, RT_OPEN_PLAIN, 0);
                    if (MVU_SQL_CHECK("Openning (lg_rsc_blob_data_cursor)") != 0) rc = -1;
                }
            }
        }
    }
    // The fetch is skipped when the open in the same call failed, whereas the close below is done
    // regardless, so that no cursor stays behind.
    if ((bits & 2) && rc == 0) {
        int32_t off = 0, rid = 0;
        int16_t ind[2] = {0};
        sqlvar out[2] = {int_var(&off, &ind[0]), int_var(&rid, &ind[1])};
        rt_statement_t *c = cursor("lg_rsc_blob_data_cursor");
        if (c != nullptr) rt_cursor_fetch_args(c, 2, out, nullptr, RT_FETCH_NEXT, 0, 0, nullptr, nullptr, 0);
        if (c == nullptr || MVU_SQL_CHECK("Fetching (lg_rsc_blob_data_cursor)") != 0) {
            rc = -1;
        } else if (sqlcode() == 0) {
            // Either output may be null if the caller does not need it. Both are written only for
            // a row that was really fetched.
            if (coloffset != nullptr) *coloffset = off;
            if (rowid != nullptr) *rowid = rid;
        }
    }
    // A failure in one step does not stop the next: close, freeing the cursor and freeing the
    // statement are each tried, and one error among them is enough for -1.
    if (bits & 4) {
        rt_statement_t *c = cursor("lg_rsc_blob_data_cursor");
        rt_cursor_close(0, c);
        if (MVU_SQL_CHECK("Close (lg_rsc_blob_data_cursor)") != 0) rc = -1;
        rt_cursor_free(0, cursor("lg_rsc_blob_data_cursor"));
        if (MVU_SQL_CHECK("FREE (lg_rsc_blob_data_cursor)") != 0) rc = -1;
        rt_cursor_free(0, stmt("lg_rsc_blob_data"));
        if (MVU_SQL_CHECK("FREE (lg_rsc_blob_data)") != 0) rc = -1;
    }
    mvu_switch_back();
    return rc;
}

// Points an existing mvu_rsc row at another dictionary row. Only the new rowid is bound as a
// parameter; partnum and coloffset stand in the text, so the statement is prepared for this call
// and freed at its end.
int mvu_rsc_blob_update(int32_t partnum, int32_t coloffset, int32_t rowid)
{
    std::string rsc;
    if (!work_table(kRsc, &rsc)) return -1;
    std::string text = mvu_sql_fmt("UPDATE %s SET   rsc_rowid = ?   WHERE              rsc_partnum = %d AND   rsc_coloffset = "
                           "%d  ",
                           rsc.c_str(), (int)partnum, (int)coloffset);
    int rc = 0;
    mvu_switch_to_admin();
    MVU_DBG(kSql2, "rsc_blob_update %s", text.c_str());
    rt_prepare(0, "rsc_blob_update", text.c_str(), nullptr, nullptr, -1, nullptr, 0);
    if (MVU_SQL_CHECK("PREPARE rsc_blob_update") != 0) {
        msg_write(MSG_ERROR, "%s: Cannot prepare statement '%s'", "mvu_rsc_blob_update", text.c_str());
        rc = -1;
    } else {
        int32_t rid = rowid;
        sqlvar in = int_var(&rid);
        execute("rsc_blob_update", &in, 1);
        if (MVU_SQL_CHECK("EXECUTE rsc_blob_update") != 0) {
            msg_write(MSG_ERROR, "%s: Cannot execute statement", "mvu_rsc_blob_update");
            rc = -1;
        }
        // Freed whether or not the EXECUTE worked; after a failed PREPARE this is not reached.
        rt_cursor_free(0, stmt("rsc_blob_update"));
    }
    mvu_switch_back();
    return rc;
}

// Returns the number of mvu_rsc rows for the partition. Since 0 is a valid answer, failure is -1,
// and callers have to test for below 0 before they use the count.
int mvu_rsc_blob_count(int32_t partnum)
{
    std::string rsc;
    if (!work_table(kRsc, &rsc)) return -1;
    std::string text = mvu_sql_fmt("SELECT count(*) FROM %s where rsc_partnum = %d", rsc.c_str(), (int)partnum);
    int32_t count = 0;
    int16_t ind = 0;
    int rc = 0;
    mvu_switch_to_admin();
    MVU_DBG(kSql2, "lg_rsc_blob_count %s", text.c_str());
    rt_prepare(0, "lg_rsc_blob_count", text.c_str(), nullptr, nullptr, -1, nullptr, 0);
    if (MVU_SQL_CHECK("Prepare (lg_rsc_blob_count)") != 0) {
        rc = -1;
    } else {
        sqlvar out = int_var(&count, &ind);
        execute("lg_rsc_blob_count", nullptr, 0, &out, 1);
        if (MVU_SQL_CHECK("Execute (lg_rsc_blob_count)") != 0) rc = -1;
        // Freed after a failed EXECUTE as well. A failure to free also turns the result into -1,
        // even if the count had been read.
        rt_cursor_free(0, stmt("lg_rsc_blob_count"));
        if (MVU_SQL_CHECK("FREE (lg_rsc_blob_count)") != 0) rc = -1;
    }
    mvu_switch_back();
    MVU_DBG(kSql1, "mvu_rsc_blob_count( %s )", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc == 0 ? count : -1;
}
