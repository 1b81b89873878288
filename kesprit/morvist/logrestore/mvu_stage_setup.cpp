/*
** The stager's work tables and statements: mvu_control and mvu_log_stage
** with their indexes and statistics, their removal, and the statements the
** stager prepares once on the work-database connection. Values the stager
** sends (states, positions, record bytes) are always bound to markers;
** only the engine's own table names and numbers are put into the texts.
*/
#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/logrestore/mvu_stage.h"
#include "kesprit/morvist/logrestore/mvu_stage_sql.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_sqlphys.h"
#include "kesprit/morvist/tablerestore/mvu_storage.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_stmt.h"

namespace {

constexpr uint32_t kStager = DBG_STAGER | DBG_LOW;
// Tolerated when dropping, so that removing tables that are not there succeeds.
constexpr int32_t kNoTable = -206;
// Together with the index code below, this lets the set-up run again over existing tables. Such a
// table is kept as it stands, with its rows and its old definition.
constexpr int32_t kTableExists = -310;
constexpr int32_t kIndexExists = -316;
// The ls_type value that clr_list selects; it is written into the statement text as a number
// instead of being bound.
constexpr int kClr = 62;

/* One statement of the set-up, tolerating code (0: none). */
int32_t run(const std::string &text, int32_t tolerated)
{
    // The tolerated code goes in by address, and a null pointer stands for "tolerate nothing". The
    // result is cut down to 0 or -1, so callers can collect several with |= and still end up with
    // 0 or -1.
    int32_t code = tolerated;
    MVU_DBG(kStager, "SQL %s", text.c_str());
    return MVU_SQLRunImmediate(text.c_str(), tolerated != 0 ? &code : nullptr) != 0 ? -1 : 0;
}

/* "RAW", or a blank when MVU_NORAW is set and its second character is
** not '0' (a value of one character counts as set). */
const char *raw_word()
{
    const char *v = getenv("MVU_NORAW");
    if (v == nullptr) return "RAW";
    // The first character is tested before the second, so an empty value is not read past its end.
    // "10" gives RAW, while "1" and an empty value give the blank.
    if (v[0] != '\0' && v[1] == '0') return "RAW";
    return " ";
}

} // namespace

// A failed step does not stop the ones after it; rc only gathers that something went wrong. No
// connection is chosen here, so the caller's current one receives the tables.
int32_t mvu_stage_setup(void)
{
    MVU_DBG(kStager, "Entering mvu_stage_setup");
    msg_write(MSG_STATUS, "Creating log control tables");
    const char *c = MVU_CONTROL_TABLE;
    const char *s = MVU_STAGE_TABLE;
    int32_t rc = 0;
    std::string clause = MVU_Temp_Storage_Clause("lc_start_logpos");
    // lc_id numbers from 100 and is the value staged rows carry as ls_id, which ties each record
    // to its transaction's control row. The 16-bit lc_xid is wide enough because only transaction
    // ids from 0 to 32767 have an entry.
    rc |= run(mvu_sql_fmt("CREATE TABLE %s \n\t(\n\t  lc_id           SERIAL(100),\n\t      lc_xid          SMALLINT,"
                        "\n\t      lc_logstream    SMALLINT,\n\t      lc_start_loguid INTEGER,\n\t      "
                        "lc_start_logpos INTEGER,\n\t      lc_stop_loguid  INTEGER,\n\t      lc_stop_logpos  "
                        "INTEGER,\n\t      lc_state        CHAR(2)\n\t) %s LOCK MODE ROW\n",
                        c, clause.c_str()),
              kTableExists);
    rc |= run(mvu_sql_fmt("CREATE INDEX idx1_%s on %s (lc_id)", c, c), kIndexExists);
    rc |= run(mvu_sql_fmt("CREATE INDEX idx2_%s on %s (lc_stop_loguid,lc_stop_logpos,lc_state)", c, c), kIndexExists);
    // The clause is built anew for the second table, from a column of that table.
    clause = MVU_Temp_Storage_Clause("ls_id");
    // ls_cnt numbers the records from 1 across all transactions, so a search starting at 0 misses
    // none. BYTE IN TABLE keeps the record's bytes with the table instead of in a separate
    // blobspace.
    rc |= run(mvu_sql_fmt("CREATE %s TABLE %s \n\t(\n\t  ls_cnt          SERIAL(1),\n\t      ls_id           INTEGER,"
                        "\n\t      ls_xid          SMALLINT,\n\t      ls_logstream    SMALLINT,\n\t      "
                        "ls_loguniqid    INTEGER,\n\t      ls_logpos       INTEGER,\n\t      ls_flags        "
                        "INTEGER,\n\t      ls_type         INTEGER,\n\t      ls_partnum      INTEGER,\n\t      "
                        "ls_rowid        INTEGER,\n\t      ls_link         INTEGER,\n\t      ls_record       BYTE "
                        "IN TABLE\n\t) %s LOCK MODE ROW",
                        raw_word(), s, clause.c_str()),
              kTableExists);
    // Its two columns are those that the lookup by exact log position compares for equality.
    rc |= run(mvu_sql_fmt("CREATE INDEX idx1_%s on %s (ls_logpos,ls_loguniqid)", s, s), kIndexExists);
    // Matches the equality conditions of la_get_single_precord: transaction, partnum and link.
    rc |= run(mvu_sql_fmt("CREATE INDEX idx2_%s ON %s (ls_id,ls_partnum,ls_link)", s, s), kIndexExists);
    // Serves the next and previous searches, which compare ls_cnt, restrict ls_id and sort by
    // ls_cnt.
    rc |= run(mvu_sql_fmt("CREATE INDEX idx3_%s ON %s (ls_cnt,ls_id)", s, s), kIndexExists);
    /* The statistics only help the optimiser: their result is ignored. */
    run(mvu_sql_fmt("UPDATE STATISTICS LOW FOR TABLE %s", s), 0);
    run(mvu_sql_fmt("UPDATE STATISTICS LOW FOR TABLE %s", c), 0);
    MVU_DBG(kStager, "Exiting mvu_stage_setup(%d)", (int)rc);
    return rc;
}

// All steps run even when closing the cursor fails, and a failed close still counts in the result.
// Dropping a table removes its indexes too.
int32_t mvu_stage_drop_tables(void)
{
    msg_write(MSG_STATUS, "Dropping old log control tables");
    /* The record cursor inserts into the table dropped here. */
    int32_t rc = mvu_stage_close_records();
    rc |= run(mvu_sql_fmt("DROP TABLE %s", MVU_CONTROL_TABLE), kNoTable);
    rc |= run(mvu_sql_fmt("DROP TABLE %s", MVU_STAGE_TABLE), kNoTable);
    return rc;
}

// The statements name both work tables, so mvu_stage_setup has to come first. The admin connection
// is made current and left current. A failed prepare does not stop the others, but the result is
// then -1.
int32_t mvu_stage_prepare(void)
{
    if (mvu_admin_set_connection() != 0) {
        msg_write(MSG_ERROR, "Unable to set admin connection");
        return -1;
    }
    const char *c = MVU_CONTROL_TABLE;
    const char *s = MVU_STAGE_TABLE;
    const char *pre = mvu_admin_prefix();
    // This order decides which marker means what in the two INSERTs that share it. For
    // lg_begin_stmt the markers are state, xid, start log, start position and stream; the leading
    // 0 for the SERIAL column makes the server assign the next lc_id.
    const std::string columns = std::string("( lc_id") + ", lc_state" + ", lc_xid" + ", lc_start_loguid" +
                                ", lc_start_logpos" + ", lc_stop_loguid" + ", lc_stop_logpos" + ", lc_logstream" +
                                ")  VALUES\n\t (";
    /* The record cursor is declared on the INSERT prepared again here: it
    ** is closed first and opened again by the next record. */
    int32_t rc = mvu_stage_close_records();
    /* The state of a new control row is bound, as every state is. */
    rc |= stage_prepare("lg_begin_stmt", std::string("INSERT INTO ") + c + columns + "0,?,?,?,?,0,0,? )",
                        "Prepare (lg_begin_stmt)");
    // Here lc_id is given by the caller, so the markers are id, state and start log. The fixed xid
    // -1 lies outside the valid range 0 to 32767 and cannot be confused with a transaction's row.
    rc |= stage_prepare("lg_value_stmt", std::string("INSERT INTO ") + c + columns + "?,?,-1,?,0,0,0,0 )",
                        "Prepare (lg_value_stmt)");
    // A row whose state begins with D is left as it is, and the UPDATE then changes no row. The
    // markers are state, stop log, stop position and lc_id.
    rc |= stage_prepare("lg_commit_stmt",
                        std::string("UPDATE ") + c + " SET lc_state = ? , " + " lc_stop_loguid = ? , lc_stop_logpos = ?" +
                            " WHERE lc_id = ? AND lc_state NOT LIKE 'D%' ",
                        "Prepare (lg_commit_stmt)");
    // The eleven markers follow the array that mvu_stage_insert_record binds: ten integers, then
    // the record. A column added here must be added there at the same place. ls_cnt is left out so
    // that the server numbers the row.
    rc |= stage_prepare("lg_insert_stmt",
                        mvu_sql_fmt("INSERT INTO %s (  ls_id,  ls_xid,  ls_logstream,  ls_loguniqid,  ls_logpos,  "
                                  "ls_flags,  ls_type,  ls_partnum,  ls_rowid,  ls_link,  ls_record ) VALUES ( ?, ?, ?, "
                                  "?, ?, ?, ?, ?, ?, ?, ? ) ",
                                  s),
                        "Prepare (lg_insert_data_stmt)");
    int32_t list = stage_prepare("clr_list",
                                 mvu_sql_fmt("SELECT ls_cnt, ls_logstream, ls_loguniqid, ls_logpos,  ls_flags, ls_type, "
                                           "ls_partnum, ls_link, ls_rowid  FROM %s  WHERE ls_id = ? AND ls_type = %d",
                                           s, kClr),
                                 "Prepare (clr_list)");
    rc |= list;
    // The cursor is declared on the statement just prepared, so it is skipped when that prepare
    // failed; the failure is already in rc.
    if (list == 0) {
        rt_statement_t *cur = rt_stmt_locate(0, "clr_list_cur", 0);
        if (cur != nullptr) rt_cursor_declare(0, cur, "clr_list_cur", rt_stmt_locate(0, "clr_list", 1), 0, 0);
        // The comparison with null belongs to the condition: a cursor that could not be located
        // counts as a failure even when the check itself finds no error.
        rc |= MVU_SQL_CHECK("DECLARE (clr_list_cur)") != 0 || cur == nullptr ? -1 : 0;
    }
    // The three deletes take one, two or three row numbers, so that rows belonging together can go
    // in a single statement.
    rc |= stage_prepare("clr_delete", mvu_sql_fmt("DELETE FROM %s%s WHERE ls_cnt = ? ", pre, s), "Prepare (clr_delete)");
    rc |= stage_prepare("clr_delete2", mvu_sql_fmt("DELETE FROM %s%s WHERE ls_cnt = ? OR ls_cnt = ? ", pre, s),
                        "Prepare (clr_delete2)");
    rc |= stage_prepare("clr_delete3", mvu_sql_fmt("DELETE FROM %s%s  WHERE ls_cnt = ? OR ls_cnt = ? OR ls_cnt = ? ", pre, s),
                        "Prepare (clr_delete3)");
    /* Staging bits are set, never added twice: a row whose bit is set
    ** already is left alone. */
    rc |= stage_prepare("clr_update",
                        mvu_sql_fmt("UPDATE %s%s SET ls_flags = (ls_flags+%d)  WHERE ls_cnt = ?  AND  "
                                  "zeviririv:bitval(ls_flags, %d)=0",
                                  pre, s, LS_F_COMPENSATED, LS_F_COMPENSATED),
                        "Prepare (clr_update)");
    // The parentheses around the OR are needed: AND binds tighter, and without them the bit test
    // would guard only the second row. The first could then have the value added again; with a bit
    // of 4, flags 5 would become 9.
    rc |= stage_prepare("clr_update2",
                        mvu_sql_fmt("UPDATE %s%s SET ls_flags = (ls_flags+%d)  WHERE (ls_cnt = ? OR ls_cnt = ?)  AND  "
                                  "zeviririv:bitval(ls_flags, %d)=0",
                                  pre, s, LS_F_COMPENSATED, LS_F_COMPENSATED),
                        "Prepare (clr_update2)");
    /* The record that follows a staged one in a transaction: whether it
    ** is the after image of the same row. */
    rc |= stage_prepare("clr_next_sel",
                        mvu_sql_fmt("SELECT ls_type, ls_partnum, ls_rowid FROM %s  WHERE ls_cnt = ? ", s),
                        "Prepare (clr_next_sel)");
    // Finds the oldest row of the transaction after a position within one stream, using the same
    // combined sort key as the single-record fetches.
    rc |= stage_prepare("lg_stage_clr_sel",
                        mvu_sql_fmt("SELECT FIRST 1 (4294967295*ls_loguniqid)+ls_logpos,  ls_cnt, ls_type, ls_flags FROM "
                                  "%s  WHERE ls_id = ? AND  ls_logstream = ?  AND ((ls_loguniqid = ? AND ls_logpos > ?) "
                                  "OR ls_loguniqid > ?) ORDER BY 1 ",
                                  s),
                        "Prepare (lg_stage_clr_sel)");
    /* A storage space is partnum >> 20: the partnum divided by 2^20. */
    rc |= stage_prepare("lgs_check_span",
                        mvu_sql_fmt("SELECT FIRST 1 ls_cnt,ls_type FROM %s  WHERE ls_id = ? AND ls_flags < %d  AND trunc "
                                  "(ls_partnum/1048576) = ?  ORDER BY ls_loguniqid, ls_logpos",
                                  s, LS_F_BEFORE_ACP),
                        "Prepare (lgs_check_span)");
    // Picks the latest of the four listed types below a given ls_cnt. "Latest" goes by log
    // position, not by ls_cnt, which only sets the upper limit.
    rc |= stage_prepare("lgs_span_recs",
                        mvu_sql_fmt("SELECT  FIRST 1 ls_cnt, ls_type,ls_loguniqid, ls_logpos  FROM %s  WHERE    ls_id = ? "
                                  "AND ls_cnt  < ?    AND   (ls_type = %d OR ls_type = %d OR ls_type = %d OR ls_type = "
                                  "%d) ORDER BY ls_loguniqid DESC, ls_logpos DESC",
                                  s, 41, 40, 73, 43),
                        "Prepare (lgs_span_recs)");
    /* Each of the two spanning bits is added only where it is clear. */
    rc |= stage_prepare("lgs_span_recs_upd",
                        mvu_sql_fmt("UPDATE %s set ls_flags = (ls_flags+%d*(1-zeviririv:bitval(ls_flags, %d))+%d*(1-"
                                  "zeviririv:bitval(ls_flags, %d)))  WHERE ls_id = ? AND ls_cnt >= ? AND ls_cnt  < ? ",
                                  s, LS_F_COMPENSATED, LS_F_COMPENSATED, LS_F_SPAN_LOW, LS_F_SPAN_LOW),
                        "Prepare (lgs_span_recs_upd)");
    // MIN over no rows gives NULL, which NVL turns into 2147483646, one below the largest signed
    // 32-bit number. Used as the limit of lgs_span_recs_rb, it lets through all lower row numbers.
    // Partnum 1048578 divided by 1048576 truncates to storage space 1.
    rc |= stage_prepare("lgs_span_recs_rbq",
                        mvu_sql_fmt(" SELECT NVL( MIN(ls_cnt), 2147483646 )   FROM %s   WHERE ls_type NOT IN ( %d, %d, %d, "
                                  "%d, %d, %d, %d)   AND ls_id = ?    AND zeviririv:bitval(ls_flags, %d)=0   AND trunc "
                                  "(ls_partnum/1048576) = ? ",
                                  s, 74, 44, 45, 46, 47, 39, 38, LS_F_BEFORE_ACP),
                        "Prepare (lgs_span_recs_rbq)");
    // Markers are transaction, storage space and an exclusive upper ls_cnt. Rows with either
    // tested bit already set are skipped, so running it twice adds nothing the second time.
    rc |= stage_prepare("lgs_span_recs_rb",
                        mvu_sql_fmt("UPDATE %s SET ls_flags = (ls_flags+%d)  WHERE ls_id = ?  AND trunc "
                                  "(ls_partnum/1048576) = ?  AND  zeviririv:bitval(ls_flags, %d)=0  AND "
                                  "zeviririv:bitval(ls_flags, %d)=0 AND ls_cnt  <  ? ",
                                  s, LS_F_COMPENSATED, LS_F_COMPENSATED, LS_F_BEFORE_ACP),
                        "Prepare (lgs_span_recs_rb)");
    // OR-ing different codes can mix them into a meaningless number but never back to 0, so only
    // the fact of a failure is passed on.
    return rc != 0 ? -1 : 0;
}
