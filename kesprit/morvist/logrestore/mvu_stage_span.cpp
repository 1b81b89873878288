/*
** Rows whose pieces were logged partly before and partly after the archive
** checkpoint of their storage space: when the transaction ends, the
** records from the row's home record on are marked so that removing the
** part before the checkpoint keeps them. A storage space is partnum >> 20,
** grouped in SQL as trunc(ls_partnum/1048576). Bits are only set where
** they are clear, so no mark is ever counted twice.
*/
#include <cstring>
#include <vector>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/logrestore/arc_log_read.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/logrestore/mvu_stage.h"
#include "kesprit/morvist/logrestore/mvu_stage_sql.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_stmt.h"

namespace {

// Marks the pieces of rows that straddle the archive checkpoint, working through the statements on
// the work database that are prepared under lgs_ names. Reset_Spanning_Rows reads the distinct
// storage spaces of one transaction and hands each to the commit or the rollback variant. The
// commit variant works from the row's home record, the rollback variant from the first record that
// is not a piece. Results travel through the sqlca, so the SQLCODE and the row count have to be
// read before another statement replaces them.
constexpr uint32_t kStager = DBG_STAGER | DBG_LOW;
// This SQLCODE means no row came back. It is not an error, so it is tested separately once the
// error check has passed.
constexpr int32_t kNotFound = 100;
/* The smallest ls_cnt when a space has no record that is not a piece. */
constexpr int32_t kNoRecord = 2147483646;

bool piece_type(int32_t t)
{
    return t == LOG_RUPDATE || t == LOG_RINSERT || t == LOG_RDELETE || t == LOG_RUPBEF || t == LOG_RUPAFT;
}

} // namespace

// Commit variant, in up to three statements: lgs_check_span yields a record's count and type,
// lgs_span_recs finds its home record, and lgs_span_recs_upd marks using both counts. It ends with
// success and no marks when nothing is found or the record is not a piece.
int32_t Reset_Spanning_Rows_Dbspace(int32_t space, int32_t lc_id)
{
    int32_t rc = 0;
    int32_t updated = 0;
    int32_t v[3] = {lc_id, space, 0};
    int32_t cnt = 0, type = 0;
    int16_t ind[4] = {};
    {
        sqlvar in[2] = {stage_int(&v[0]), stage_int(&v[1])};
        sqlvar out[2] = {stage_int(&cnt, &ind[0]), stage_int(&type, &ind[1])};
        stage_execute("lgs_check_span", in, 2, out, 2);
    }
    if (MVU_SQL_CHECK("Execute (lgs_check_span)") != 0) {
        rc = -1;
    } else if (stage_sqlcode() != kNotFound && piece_type(type)) {
        MVU_DBG(kStager, "Found TX(%d) with row spanning archive checkpoint ", (int)lc_id);
        int32_t home = 0, htype = 0, hlog = 0, hpos = 0;
        // The input array is reused: v[1] held the space for the first query and now holds the
        // count of the record found, which is what lgs_span_recs takes as its second marker.
        v[1] = cnt;
        sqlvar in[2] = {stage_int(&v[0]), stage_int(&v[1])};
        sqlvar out[4] = {stage_int(&home, &ind[0]), stage_int(&htype, &ind[1]), stage_int(&hlog, &ind[2]),
                         stage_int(&hpos, &ind[3])};
        stage_execute("lgs_span_recs", in, 2, out, 4);
        if (MVU_SQL_CHECK("Execute (lgs_span_recs)") != 0) {
            rc = -1;
        } else if (stage_sqlcode() == kNotFound) {
            // A piece without a home record leaves no starting point for the marks, so this counts
            // as a failure, unlike an empty answer from the first query.
            msg_write(MSG_ERROR, "Home record not found for spanning transaction");
            rc = -1;
        } else if (htype == LOG_HDELETE) {
            // The home record itself deletes the row, so no mark is set and the call still
            // succeeds with a count of 0.
            MVU_DBG(kStager, "Home row delete found");
        } else {
            int32_t u[3] = {lc_id, home, cnt};
            sqlvar uin[3] = {stage_int(&u[0]), stage_int(&u[1]), stage_int(&u[2])};
            stage_execute("lgs_span_recs_upd", uin, 3);
            if (MVU_SQL_CHECK("Execute (lgs_span_recs_upd)") != 0) rc = -1;
            else updated = stage_rows();
        }
    }
    MVU_DBG(kStager, "Reset_Spanning_Rows_Dbspace( %s, %d, %d )", rc == 0 ? "FUNCSUCC" : "FUNCFAIL", (int)updated,
            (int)space);
    return rc;
}

// Rollback variant: one query gets the limit for the space and one update uses it. No home record
// is looked up, and the update runs even when the query finds nothing.
int32_t Reset_Spanning_Rows_Dbspace_rb(int32_t space, int32_t lc_id)
{
    int32_t rc = 0;
    int32_t updated = 0;
    int32_t v[2] = {lc_id, space};
    int32_t first = kNoRecord;
    int16_t ind = 0;
    sqlvar in[2] = {stage_int(&v[0]), stage_int(&v[1])};
    sqlvar out = stage_int(&first, &ind);
    stage_execute("lgs_span_recs_rbq", in, 2, &out, 1);
    if (MVU_SQL_CHECK("Execute (lgs_span_recs_rbq)") != 0) {
        rc = -1;
    } else {
        // No row and a null value are treated alike: the limit becomes 2147483646, so the update
        // still receives a usable number.
        if (stage_sqlcode() == kNotFound || ind < 0) first = kNoRecord;
        int32_t u[3] = {lc_id, space, first};
        sqlvar uin[3] = {stage_int(&u[0]), stage_int(&u[1]), stage_int(&u[2])};
        stage_execute("lgs_span_recs_rb", uin, 3);
        if (MVU_SQL_CHECK("Execute (lgs_span_recs_rb)") != 0) rc = -1;
        else updated = stage_rows();
    }
    MVU_DBG(kStager, "Reset_Spanning_Rows_Dbspace_rb( %s, %d, %d )", rc == 0 ? "FUNCSUCC" : "FUNCFAIL",
            (int)updated, (int)space);
    return rc;
}

int32_t Reset_Spanning_Rows(int32_t lc_id, int commit)
{
    int32_t rc = 0;
    // Rows still held by the insert cursor are not yet in the stage table, and the queries below
    // would miss them.
    mvu_stage_flush_records();
    mvu_stage_begin_work();
    // Dividing by 1048576 drops the low 20 bits: partnum 5242883 is 5 * 1048576 + 3 and gives
    // space 5.
    std::string text =
        mvu_sql_fmt("SELECT  UNIQUE trunc(ls_partnum/1048576)  FROM %s  WHERE  ls_id = %d ", MVU_STAGE_TABLE, (int)lc_id);
    if (stage_prepare("lgs_span_recs_dbs", text, "Prepare (lgs_span_recs_dbs)") != 0) return -1;
    rt_statement_t *cur = rt_stmt_locate(0, "lgs_span_recs_dbs_cur", 0);
    if (cur != nullptr) rt_cursor_declare(0, cur, "lgs_span_recs_dbs_cur", rt_stmt_locate(0, "lgs_span_recs_dbs", 1), 0, 0);
    if (cur == nullptr || MVU_SQL_CHECK("DECLARE (lgs_span_recs_dbs_cur)") != 0) {
        rc = -1;
    } else {
        rt_cursor_open(0, cur, nullptr, nullptr, nullptr, 0, 0);
        if (MVU_SQL_CHECK("Opening (lgs_span_recs_dbs_cur)") != 0) rc = -1;
        // The list is read to its end and the cursor closed before any space is handled, so the
        // marking does not change the table under an open scan.
        std::vector<int32_t> spaces;
        while (rc == 0) {
            int32_t space = 0;
            int16_t ind = 0;
            sqlvar out = stage_int(&space, &ind);
            rt_cursor_fetch_args(cur, 1, &out, nullptr, RT_FETCH_NEXT, 0, 0, nullptr, nullptr, 0);
            if (MVU_SQL_CHECK("Fetching (lgs_span_recs_dbs_cur)") != 0) rc = -1;
            if (rc != 0 || stage_sqlcode() == kNotFound) break;
            if (ind >= 0) spaces.push_back(space);
        }
        rt_cursor_close(0, cur);
        for (int32_t space : spaces) {
            int32_t r = commit ? Reset_Spanning_Rows_Dbspace(space, lc_id) : Reset_Spanning_Rows_Dbspace_rb(space, lc_id);
            // A failed space does not stop the loop; the others are still handled, and the failure
            // is kept for the return value.
            if (r != 0) rc = -1;
        }
        rt_cursor_free(0, rt_stmt_locate(0, "lgs_span_recs_dbs_cur", 0));
    }
    stage_free("lgs_span_recs_dbs");
    do_commit(1);
    MVU_DBG(kStager, "Reset_Spanning_Rows( %s )", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}
