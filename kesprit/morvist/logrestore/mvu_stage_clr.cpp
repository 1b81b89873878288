/*
** Compensation records (CLR, type 62) of a staged transaction, resolved
** when the transaction ends: each CLR is matched with the record it undoes,
** and the pair is removed or marked compensated by where the two lie
** against the archive checkpoint of the CLR's storage space. Distrusted:
** the staged rows. The undone position comes from the log; the record
** taken after an update's before image must be the after image of the
** same row, else the transaction is not applied at all.
*/
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/logrestore/arc_log_filter.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/logrestore/mvu_stage.h"
#include "kesprit/morvist/logrestore/mvu_stage_fetch.h"
#include "kesprit/morvist/logrestore/mvu_stage_sql.h"
#include "kesprit/morvist/logrestore/mvu_xid.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_stmt.h"

namespace {

constexpr uint32_t kStager = DBG_STAGER | DBG_LOW;
constexpr int32_t kNotFound = 100;
// Byte offsets into a raw staged record. Each value is four bytes long, so reading partnum needs a
// record of at least 40 bytes and reading rowid at least 48; the callers test the length before
// each load.
constexpr size_t kOffPartnum = 36;
constexpr size_t kOffRowid = 44;

/* The transaction (by lc_id) whose CLRs are being resolved: its xid, so
** that a CLR that cannot be resolved soundly marks it. */
uint32_t g_xid = 0;

/* The staged record a CLR undoes. */
struct undone {
    int32_t ls_cnt = 0;
    int32_t ls_flags = 0;
    // -1 stands for a type that could not be read (a record shorter than a log header); it equals
    // no type the resolvers test for, so such a record falls to their last branches.
    int32_t type = -1;
    int32_t partnum = 0;
    int32_t rowid = 0;
    bool by_position = false; /* found at the undone position itself */
};

/* DELETE name USING the ls_cnt values: the rows removed, or -1. */
int32_t delete_rows(const char *name, int32_t a, int32_t b = 0, int32_t c = 0)
{
    int32_t v[3] = {a, b, c};
    sqlvar in[3] = {stage_int(&v[0]), stage_int(&v[1]), stage_int(&v[2])};
    // The statement name fixes how many ls_cnt values are bound: one for clr_delete, two for
    // clr_delete2, three for anything else. A new statement name with fewer parameters needs its
    // own case here.
    int32_t n = strcmp(name, "clr_delete") == 0 ? 1 : strcmp(name, "clr_delete2") == 0 ? 2 : 3;
    stage_execute(name, in, n);
    std::string check = std::string("Execute (") + name + ")";
    if (MVU_SQL_CHECK(check.c_str()) != 0) return -1;
    return stage_rows();
}

/* The record staged at the undone position, else (flag 0x2) the first
** record of the transaction after it when that is an HUPAFT: 0 found, 1
** none (*flags says what was done), -1 failure. */
int32_t find_undone(int32_t ls_cnt, int32_t lc_id, int32_t stream, int32_t undo_logid, int32_t undo_pos,
                    undone *u, int32_t *flags)
{
    uint8_t *rec = nullptr;
    int32_t length = 0;
    int32_t rc = mvu_name_get_logpos_lr(stream, undo_logid, undo_pos, &u->ls_cnt, &u->ls_flags, &rec, &length);
    if (rc == 0) {
        u->by_position = true;
        if (rec != nullptr && length >= (int32_t)LOG_HDR_MIN) {
            // The type is a 16-bit little-endian number at offset 6: the bytes 3E 00 give 62, a
            // CLR.
            u->type = (int32_t)rec[6] | (int32_t)rec[7] << 8;
            if (length >= (int32_t)kOffPartnum + 4) u->partnum = (int32_t)pg_ld32(rec, kOffPartnum);
            if (length >= (int32_t)kOffRowid + 4) u->rowid = (int32_t)pg_ld32(rec, kOffRowid);
        }
        // A row at the undone position counts as found even when its record is too short to read;
        // type, partnum and rowid then keep their defaults.
        return 0;
    }
    if (rc != kNotFound) {
        msg_write(MSG_ERROR, "Failed to find the log record the CLR(%d) points to", (int)ls_cnt);
        return -1;
    }
    *flags |= 0x2;
    // The order of these values has to match the parameters of lg_stage_clr_sel, which takes the
    // undone log id twice, as the third and the fifth.
    int32_t v[5] = {lc_id, stream, undo_logid, undo_pos, undo_logid};
    sqlvar in[5];
    for (int i = 0; i < 5; i++) in[i] = stage_int(&v[i]);
    double order = 0;
    int16_t ind[4] = {0, 0, 0, 0};
    int32_t cnt = 0, type = 0, lsf = 0;
    sqlvar out[4];
    // This sqlvar is filled member by member, so it is zeroed first; otherwise the members not set
    // below would hold stack garbage.
    memset(&out[0], 0, sizeof out[0]);
    out[0].sqltype = HOST_DOUBLE;
    out[0].sqllen = (int32_t)sizeof order;
    out[0].sqlvalue = reinterpret_cast<char *>(&order);
    out[0].sqlnull = &ind[0];
    out[1] = stage_int(&cnt, &ind[1]);
    out[2] = stage_int(&type, &ind[2]);
    out[3] = stage_int(&lsf, &ind[3]);
    stage_execute("lg_stage_clr_sel", in, 5, out, 4);
    if (MVU_SQL_CHECK("Execute (lg_stage_clr_sel)") != 0) return -1;
    // Only an HUPAFT is accepted in place of the missing record. Any other type is some unrelated
    // operation of the transaction, and pairing it with the CLR would delete a valid row.
    if (stage_sqlcode() == kNotFound || type != LOG_HUPAFT) return 1;
    MVU_DBG(kStager, "CLR(id=%d) logpos %d:0x%X, ls_cnt %d found=%d", (int)ls_cnt, (int)undo_logid,
            (unsigned)undo_pos, (int)cnt, 1);
    u->ls_cnt = cnt;
    u->ls_flags = lsf;
    // partnum and rowid stay 0 on this path. That does no harm, because only an HUPBEF is compared
    // by them and the type here is HUPAFT.
    u->type = type;
    return 0;
}

/* The record after u in its transaction when it is the after image of
** u's row: 0 with *next, 1 when it is not (the transaction is marked), -1
** failure. */
int32_t after_image(int32_t ls_cnt, int32_t lc_id, const undone &u, int32_t *next)
{
    int32_t rc = mvu_get_next_ls_cnt(lc_id, u.ls_cnt, next);
    if (rc < 0) return -1;
    int32_t type = -1, partnum = 0, rowid = 0;
    if (rc == 0) {
        int32_t v = *next;
        sqlvar in = stage_int(&v);
        int16_t ind[3] = {0, 0, 0};
        sqlvar out[3] = {stage_int(&type, &ind[0]), stage_int(&partnum, &ind[1]), stage_int(&rowid, &ind[2])};
        stage_execute("clr_next_sel", &in, 1, out, 3);
        if (MVU_SQL_CHECK("Execute (clr_next_sel)") != 0) return -1;
        // With no row the type goes back to -1, so the test below fails and the transaction is
        // marked, just as when there is no next record.
        if (stage_sqlcode() == kNotFound) type = -1;
    }
    if (type == LOG_HUPAFT && partnum == u.partnum && rowid == u.rowid) return 0;
    msg_write(MSG_ERROR, "CLR(%d) undoes an update whose after image does not follow", (int)ls_cnt);
    // The mark is kept on the transaction's entry through g_xid; mvu_stage_update_control asks for
    // it when it writes the end and then stores "E" in place of "C" or "R".
    mvu_xid_mark_failed(g_xid);
    return 1;
}

/* mvu_stage_clr_delete (hm 0) and mvu_stage_clr_del_hm (hm 1). */
int32_t clr_remove(bool hm, int32_t ls_cnt, int32_t lc_id, int32_t stream, int32_t clr_logid, int32_t clr_pos,
                   int32_t undo_logid, int32_t undo_pos)
{
    (void)clr_logid;
    (void)clr_pos;
    // The bits only record the path taken, for the trace line, which prints them in decimal: a
    // record found by the fallback and removed with its CLR shows 35 (1 + 2 + 32).
    int32_t flags = 1;
    int32_t removed = 0;
    int32_t rc = 0;
    undone u;
    mvu_stage_begin_work();
    int32_t found = find_undone(ls_cnt, lc_id, stream, undo_logid, undo_pos, &u, &flags);
    if (found < 0) {
        rc = -1;
    } else if (found > 0) {
        // Nothing is left to undo, so the CLR goes alone.
        flags |= 0x30;
        removed = delete_rows("clr_delete", ls_cnt);
    } else if (u.ls_flags & LS_F_COMPENSATED) {
        // The undone record is already marked compensated and must stay in the table with its
        // mark; only the CLR is removed.
        flags |= 0x8;
        removed = delete_rows("clr_delete", ls_cnt);
    } else if (u.type == LOG_HUPBEF) {
        int32_t next = 0;
        int32_t a = after_image(ls_cnt, lc_id, u, &next);
        if (a < 0) rc = -1;
        else if (a == 0) {
            // Before image, after image and CLR go in one statement, so that half an update is
            // never left behind. When after_image answers 1, nothing is deleted and the result
            // stays 0: the failed mark on the transaction carries the outcome.
            flags |= 0x10;
            removed = delete_rows("clr_delete3", u.ls_cnt, next, ls_cnt);
        }
    } else if (!hm || u.type == LOG_HDELETE || u.type == LOG_HINSERT || u.type == LOG_HUPDATE) {
        flags |= 0x20;
        removed = delete_rows("clr_delete2", u.ls_cnt, ls_cnt);
    } else {
        flags |= 0x40;
        removed = delete_rows("clr_delete", ls_cnt);
    }
    if (removed < 0) rc = -1;
    // The commit is forced for each CLR, so its rows go for good before the next one is resolved,
    // and a later failure does not bring them back.
    if (do_commit(1) != 0) rc = -1;
    MVU_DBG(kStager, "%s( %s  rm %d class %d)", hm ? "mvu_stage_clr_del_hm" : "mvu_stage_clr_delete",
            rc == 0 ? "FUNCSUCC" : "FUNCFAIL", (int)(removed > 0 ? removed : 0), (int)flags);
    return rc;
}

} // namespace

int32_t mvu_stage_clr_delete(int32_t ls_cnt, int32_t lc_id, int32_t stream, int32_t clr_logid, int32_t clr_pos,
                             int32_t undo_logid, int32_t undo_pos)
{
    return clr_remove(false, ls_cnt, lc_id, stream, clr_logid, clr_pos, undo_logid, undo_pos);
}

int32_t mvu_stage_clr_del_hm(int32_t ls_cnt, int32_t lc_id, int32_t stream, int32_t clr_logid, int32_t clr_pos,
                             int32_t undo_logid, int32_t undo_pos)
{
    return clr_remove(true, ls_cnt, lc_id, stream, clr_logid, clr_pos, undo_logid, undo_pos);
}

// Keeps the undone record but marks it, then removes the CLR. Unlike clr_remove it has no fallback
// to a following HUPAFT: a record missing at the undone position is a failure, and the CLR then
// stays staged.
int32_t stage_clr_update(int32_t ls_cnt, int32_t lc_id, int32_t stream, int32_t clr_logid, int32_t clr_pos,
                         int32_t undo_logid, int32_t undo_pos)
{
    (void)clr_logid;
    (void)clr_pos;
    int32_t flags = 1;
    int32_t updated = 0;
    int32_t rc = 0;
    mvu_stage_begin_work();
    uint8_t *rec = nullptr;
    int32_t length = 0;
    undone u;
    int32_t got = mvu_name_get_logpos_lr(stream, undo_logid, undo_pos, &u.ls_cnt, &u.ls_flags, &rec, &length);
    if (got == 0 && rec != nullptr && length >= (int32_t)LOG_HDR_MIN) {
        u.type = (int32_t)rec[6] | (int32_t)rec[7] << 8;
        if (length >= (int32_t)kOffPartnum + 4) u.partnum = (int32_t)pg_ld32(rec, kOffPartnum);
        if (length >= (int32_t)kOffRowid + 4) u.rowid = (int32_t)pg_ld32(rec, kOffRowid);
    }
    if (got != 0) {
        msg_write(MSG_ERROR, "Failed to find the log record the CLR(%d) points to", (int)ls_cnt);
        // Closes the batch opened above, so that the early return leaves no work open.
        do_commit(1);
        return -1;
    }
    // v[0] is the undone record; v[1] is filled by after_image for an update, so that both images
    // are marked by the same statement.
    int32_t v[2] = {u.ls_cnt, 0};
    if (u.type == LOG_HUPBEF) {
        int32_t a = after_image(ls_cnt, lc_id, u, &v[1]);
        if (a < 0) rc = -1;
        if (a == 0) {
            flags |= 0x10;
            sqlvar in[2] = {stage_int(&v[0]), stage_int(&v[1])};
            stage_execute("clr_update2", in, 2);
            if (MVU_SQL_CHECK("Execute (clr_update2)") != 0) rc = -1;
            else updated = stage_rows();
        }
    } else {
        flags |= 0x20;
        sqlvar in = stage_int(&v[0]);
        stage_execute("clr_update", &in, 1);
        if (MVU_SQL_CHECK("Execute (clr_update)") != 0) rc = -1;
        else updated = stage_rows();
    }
    if (delete_rows("clr_delete", ls_cnt) < 0) rc = -1;
    if (do_commit(1) != 0) rc = -1;
    MVU_DBG(kStager, "stage_clr_update( %s  upd %d class %d)", rc == 0 ? "FUNCSUCC" : "FUNCFAIL", (int)updated,
            (int)flags);
    return rc;
}

// Chooses by the archive checkpoint of the CLR's space. With the checkpoint at log 7, position
// 0x100: undone 0x40 and CLR 0x80 leave both rows alone (class 1); undone 0x200 and CLR 0x300 are
// deleted (class 2); undone 0x80 and CLR 0x300 straddle it, so the undone record is marked and
// only the CLR goes (class 3).
int32_t mvu_stage_clr_commit(int32_t ls_cnt, int32_t lc_id, int32_t partnum, int32_t stream, int32_t clr_logid,
                             int32_t clr_pos, int32_t undo_logid, int32_t undo_pos)
{
    int cls = 1;
    int32_t rc = 0;
    if (log_before_space_acp(partnum, (uint32_t)clr_logid, (uint32_t)clr_pos)) {
        cls = 1;
    } else if (log_after_space_acp(partnum, (uint32_t)undo_logid, (uint32_t)undo_pos)) {
        cls = 2;
        rc = mvu_stage_clr_delete(ls_cnt, lc_id, stream, clr_logid, clr_pos, undo_logid, undo_pos);
    } else {
        cls = 3;
        rc = stage_clr_update(ls_cnt, lc_id, stream, clr_logid, clr_pos, undo_logid, undo_pos);
    }
    MVU_DBG(kStager, "mvu_stage_clr_commit( %s  class %d)", rc == 0 ? "FUNCSUCC" : "FUNCFAIL", cls);
    return rc;
}

// The reverse of the commit case: rows are removed only when the CLR lies before the checkpoint.
// In classes 2 and 3 the staged rows stay as they are, and the class is worked out just for the
// trace.
int32_t mvu_stage_clr_rollback(int32_t ls_cnt, int32_t lc_id, int32_t partnum, int32_t stream, int32_t clr_logid,
                               int32_t clr_pos, int32_t undo_logid, int32_t undo_pos)
{
    int cls = 1;
    int32_t rc = 0;
    if (log_before_space_acp(partnum, (uint32_t)clr_logid, (uint32_t)clr_pos)) {
        rc = mvu_stage_clr_del_hm(ls_cnt, lc_id, stream, clr_logid, clr_pos, undo_logid, undo_pos);
    } else {
        cls = log_after_space_acp(partnum, (uint32_t)undo_logid, (uint32_t)undo_pos) ? 2 : 3;
    }
    MVU_DBG(kStager, "mvu_stage_clr_rollback( %s  class %d)", rc == 0 ? "FUNCSUCC" : "FUNCFAIL", cls);
    return rc;
}

int32_t mvu_stage_clr_compress(uint32_t xid, int commit)
{
    if (mvu_xid_has_clr(xid) != 1) return 0;
    // The record cursor may still hold rows of this transaction; unsent, they would be missed by
    // the CLR list and by the lookups of undone records.
    mvu_stage_flush_records();
    xid_entry_t *e = mvu_xid_entry(xid);
    int32_t lc_id = e->lc_id;
    // Must be set before the first CLR is resolved, since after_image marks whichever transaction
    // is named here. It also means that one transaction is resolved at a time.
    g_xid = xid;
    int32_t rc = 0;
    mvu_stage_begin_work();
    rt_statement_t *cur = rt_stmt_locate(0, "clr_list_cur", 0);
    int32_t v = lc_id;
    sqlvar in = stage_int(&v);
    sqlda inda;
    memset(&inda, 0, sizeof inda);
    inda.sqld = 1;
    inda.sqlvarp = &in;
    if (cur != nullptr) rt_cursor_open(0, cur, &inda, nullptr, nullptr, RT_OPEN_USING, 0);
    // The null test comes first: without a cursor no open was tried, and the SQL check would
    // report on an earlier statement.
    if (cur == nullptr || MVU_SQL_CHECK("Opening (clr_list_cur)") != 0) {
        rc = -1;
    } else {
        /* The CLRs are read whole first: resolving one deletes rows of the
        ** table the cursor reads. */
        struct clr_row {
            int32_t cnt, stream, logid, pos, flags, type, partnum, link, rowid;
        };
        std::vector<clr_row> rows;
        for (;;) {
            // The host variables point into this r, so they are built anew on each pass together
            // with it.
            clr_row r{};
            int16_t ind[9] = {};
            sqlvar out[9] = {stage_int(&r.cnt, &ind[0]),   stage_int(&r.stream, &ind[1]), stage_int(&r.logid, &ind[2]),
                             stage_int(&r.pos, &ind[3]),   stage_int(&r.flags, &ind[4]),  stage_int(&r.type, &ind[5]),
                             stage_int(&r.partnum, &ind[6]), stage_int(&r.link, &ind[7]), stage_int(&r.rowid, &ind[8])};
            rt_cursor_fetch_args(cur, 9, out, nullptr, RT_FETCH_NEXT, 0, 0, nullptr, nullptr, 0);
            if (MVU_SQL_CHECK("Fetching (clr_list_cur)") != 0) {
                // The CLRs read before the failed fetch are still resolved below; the -1 tells the
                // caller that the list was not complete.
                rc = -1;
                break;
            }
            if (stage_sqlcode() == kNotFound) break;
            rows.push_back(r);
        }
        rt_cursor_close(0, cur);
        for (const clr_row &r : rows) {
            // In a CLR row, link holds the log id and rowid the log position of the undone record,
            // not a row address; they are passed on as undo_logid and undo_pos.
            int32_t h = commit ? mvu_stage_clr_commit(r.cnt, lc_id, r.partnum, r.stream, r.logid, r.pos, r.link, r.rowid)
                               : mvu_stage_clr_rollback(r.cnt, lc_id, r.partnum, r.stream, r.logid, r.pos, r.link,
                                                        r.rowid);
            // A failure does not stop the loop: the remaining CLRs are still resolved, and the
            // result is -1 if any of them failed.
            if (h != 0) rc = -1;
        }
    }
    MVU_DBG(kStager, "mvu_stage_clr_compress( %s )", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}
