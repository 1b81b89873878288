/*
** The low-level applier's records: one staged record at a time applied to
** its target table by the row's tracking values: inserts, deletes, repack
** moves, truncates, logged dictionary changes, and the inversion of a
** record that must be undone. Updates live in mvu_ll_update.cpp, the
** tables' open and close in mvu_ll_open.cpp.
**
** A staged record comes from the work database and is distrusted: every
** field is read only after the record's length was checked, and a record
** too short for what its type needs fails its operation. An insert first
** removes a row with the same tracking values, so a transaction applied a
** second time (after an interrupted run) gives the same rows.
*/
#include "kesprit/morvist/logrestore/mvu_ll_main.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/logrestore/arc_log_read.h"
#include "kesprit/morvist/logrestore/ll_stmt.h"
#include "kesprit/morvist/logrestore/ll_table.h"
#include "kesprit/morvist/logrestore/log_row_record.h"
#include "kesprit/morvist/logrestore/mvu_ll_esql.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/logrestore/mvu_row_image.h"
#include "kesprit/morvist/logrestore/mvu_stage_fetch.h"
#include "kesprit/morvist/tablerestore/arc_unl.h"
#include "kesprit/morvist/tablerestore/mvu_column.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "sqlclient/complex/rt_loc.h"

namespace
{

using namespace logrec;

constexpr uint32_t kLow = DBG_LOWLEVEL | DBG_LOW;

/* Fields of the records only this file reads (the shared ones are logrec's). */
constexpr size_t kDeleteBits = 51;
/* PNCOMPDICTADD. */
constexpr size_t kDictColumn = 44;
constexpr size_t kDictRowid = 48;
constexpr size_t kDictSkip = 60;
constexpr size_t kDictRecord = 64;

constexpr uint32_t kRepack = 0x2000000u;
constexpr uint16_t kCompressedWord = 0x4000;
constexpr uint8_t kBeforeImageWanted = 0x08;
constexpr int32_t kUndone = 0x40000000;

const char *ok(int rc) { return rc == 0 ? "FUNCSUCC" : "FUNCFAIL"; }
const char *or_empty(const char *s) { return s != nullptr ? s : ""; }

void overruns(const la_record_t *rec)
{
    msg_write(MSG_ERROR, "Log record %d:%d overruns itself (ls_cnt %d)", (int)rec->ls_loguniqid, (int)rec->ls_logpos,
              (int)rec->ls_cnt);
}

/* The record's bytes when it holds at least need of them, else null with
** the overrun written. */
uint8_t *record_at_least(la_record_t *rec, int32_t need)
{
    int32_t len = 0;
    const uint8_t *r = la_record_bytes(rec, &len);
    if (r == nullptr || len < need) {
        overruns(rec);
        return nullptr;
    }
    return const_cast<uint8_t *>(r);
}

/* The recovery state of an entry, or null with the reason written. */
ll_table_t *state_of(ll_table_t *state, int32_t partnum)
{
    if (state == nullptr || state->tab_handle == nullptr) {
        msg_write(MSG_ERROR, "No target table is open for partition 0x%x", (unsigned)partnum);
        return nullptr;
    }
    return state;
}

int use_connection(ll_table_t *state)
{
    if (state->tab_conn == nullptr || ll_set_connection(state->tab_conn) != 0) {
        msg_write(MSG_ERROR, "Failed to set the current connection.");
        return -1;
    }
    return 0;
}

const char *target_db(const ll_table_t *st)
{
    return st->tab_handle->ah_dstobj != nullptr ? or_empty(st->tab_handle->ah_dstobj->database) : "";
}
const char *target_table(const ll_table_t *st)
{
    return st->tab_handle->ah_dstobj != nullptr ? or_empty(st->tab_handle->ah_dstobj->table) : "";
}

/* The work buffer of assembled insert rows, kept for the next call. */
uint8_t *g_row = nullptr;
int32_t g_row_size = 0;

void st16(uint8_t *p, uint16_t v) { memcpy(p, &v, sizeof v); }

} // namespace

void mvu_ll_record_release(void)
{
    free(g_row);
    g_row = nullptr;
    g_row_size = 0;
}

int MVU_LL_Insert(la_table_t *table, la_record_t *rec, int32_t *code)
{
    MVU_DBG(kLow, "MVU_LL_Insert( %p, 0x%08X, 0x%X )", static_cast<void *>(table), (unsigned)rec->ls_partnum,
            (unsigned)rec->ls_rowid);
    *code = -1;
    ll_table_t *st = state_of(table != nullptr ? table->recovery : nullptr, rec->ls_partnum);
    uint8_t *r = st != nullptr ? record_at_least(rec, (int32_t)kRowData) : nullptr;
    int32_t len = 0;
    const uint8_t *data = nullptr;
    mvu_tuple_t row{};
    if (r == nullptr) goto done;
    /* A repack move was carried out with its delete. */
    if (pg_ld32(r, kFlags) & kRepack) {
        *code = 0;
        goto done;
    }
    {
        uint16_t word = pg_ld16(r, kLenWord);
        /* The whole row in this record only when it is the last piece and
        ** no further piece is announced. */
        if ((pg_ld32(r, kFlags) & LH_F_LAST_PIECE) && !(word & kMorePieces)) {
            la_record_bytes(rec, &len);
            if ((int64_t)kRowData + (word & kLenMask) > len) {
                overruns(rec);
                goto done;
            }
            data = r + kRowData;
            len = word & kLenMask;
        } else {
            int32_t err = 0;
            if (get_ins_rem(rec, &g_row, &len, &g_row_size, &err) != 0) {
                msg_write(MSG_ERROR, "Failed to get the remainder row information.");
                goto done;
            }
            data = g_row;
        }
        row.state = (word & kCompressedWord) ? MVU_TS_COMPRESSED : 0;
    }
    if (use_connection(st) != 0) goto done;
    /* A row left by an earlier run of this transaction goes first. Only a
    ** target committed apart from the work database can hold one: on the
    ** work database's own connection one COMMIT ends both, so a killed run
    ** left either all of the transaction (and no staged rows) or none. */
    if (st->tab_conn != mvu_admin_slot() && ll_exec_delete_before_insert(st, rec->ls_partnum, rec->ls_rowid) != 0) {
        msg_write(MSG_ERROR, "Failed to delete %d.%d.", (int)rec->ls_partnum, (int)rec->ls_rowid);
        goto done;
    }
    row.ptnum = (uint32_t)rec->ls_partnum;
    row.rowid = (uint32_t)rec->ls_rowid;
    row.data = const_cast<uint8_t *>(data);
    row.length = len;
    row.maxsize = table->max_rsize;
    row.expdict = table->expansion;
    row.blobdicts = table->blobdicts;
    st->tab_handle->ah_replay_partnum = (uint32_t)table->blobptnum;
    if (MVU_ProcessTuple(st->tab_handle, &row) != 0) {
        msg_write(MSG_ERROR, "Failed to process the current log record.");
    } else if (ll_exec_insert(st) != 0) {
        msg_write(MSG_ERROR, "Failed to insert row for table %s.%s.", target_db(st), target_table(st));
    } else {
        st->tab_inserted++;
        *code = 0;
    }
    if (row.state & MVU_TS_OWNED) free(row.data);
done:
    MVU_DBG(kLow, "MVU_LL_Insert( %s , %d )", ok(*code), (int)*code);
    return *code == 0 ? 0 : -1;
}

int MVU_LL_Delete(struct ll_table_t *state, la_record_t *rec, int32_t *code)
{
    MVU_DBG(kLow, "MVU_LL_Delete( %p, 0x%08X, 0x%X )", static_cast<void *>(state), (unsigned)rec->ls_partnum,
            (unsigned)rec->ls_rowid);
    *code = -1;
    ll_table_t *st = state_of(state, rec->ls_partnum);
    uint8_t *r = st != nullptr ? record_at_least(rec, (int32_t)kLink) : nullptr;
    if (r == nullptr || use_connection(st) != 0) goto done;
    if (pg_ld32(r, kFlags) & kRepack) {
        /* The first half of a repack move: the row keeps its data and
        ** takes the rowid of the insert that follows. The target row is
        ** found by the partnum the staged row carries (the one every
        ** insert wrote), never by the record's row-piece partnum. */
        int32_t partnum = rec->ls_partnum;
        uint32_t old_rowid = pg_ld32(r, kRowid);
        int32_t cnt = rec->ls_cnt, nlen = 0;
        uint8_t *next = nullptr;
        if (mvu_name_get_next_lr(rec->ls_id, &cnt, &next, &nlen) != 0 || next == nullptr ||
            nlen < (int32_t)kLenWord) {
            msg_write(MSG_ERROR, "Cannot get the next log record record to get the new rowid.");
        } else if (pg_ld16(next, kType) != LOG_HINSERT) {
            msg_write(MSG_ERROR, "The next log record is not of LG_HINSERT type.");
        } else if (!(pg_ld32(next, kFlags) & kRepack)) {
            msg_write(MSG_ERROR, "The next log record was not product of a REPACK operation.");
        } else {
            uint32_t new_rowid = pg_ld32(next, kRowid);
            if (new_rowid == old_rowid ||
                ll_exec_rowid_update(st, partnum, (int32_t)old_rowid, (int32_t)new_rowid) == 0)
                *code = 0;
            else
                msg_write(MSG_ERROR, "Cannot update the new rowid in the new table.");
        }
        goto done;
    }
    if (st->tab_handle->ah_blobcount > 0 && (r[kDeleteBits] & kBeforeImageWanted) &&
        update_read_row(st, rec->ls_partnum, (int32_t)pg_ld32(r, kRowid), 0) != 0) {
        msg_write(MSG_ERROR, "Failed to get the before image.");
        goto done;
    }
    {
        int32_t removed = 0;
        if (ll_exec_delete(st->tab_delete, rec->ls_partnum, rec->ls_rowid, &removed) != 0) {
            msg_write(MSG_ERROR, "Failed to delete %d.%d.", (int)rec->ls_partnum, (int)rec->ls_rowid);
            goto done;
        }
        if (removed > 0)
            st->tab_deleted++;
        else
            MVU_DBG(kLow, "MVU_LL_Delete removed 0 rows (%d:%d)", (int)rec->ls_partnum, (int)rec->ls_rowid);
        *code = 0;
    }
done:
    MVU_DBG(kLow, "MVU_LL_Delete( %s , %d )", ok(*code), (int)*code);
    return *code == 0 ? 0 : -1;
}

int MVU_LL_Truncate(la_table_t *table, la_record_t *rec, int32_t *code)
{
    ll_table_t *st = state_of(table != nullptr ? table->recovery : nullptr, rec->ls_partnum);
    uint8_t *r = st != nullptr ? record_at_least(rec, (int32_t)kRowid + 4) : nullptr;
    int32_t reuse = r != nullptr ? (int32_t)pg_ld32(r, kRowid) : 0;
    MVU_DBG(kLow, "MVU_LL_Truncate( %p, 0x%08X, %d, %d )", static_cast<void *>(table), (unsigned)rec->ls_partnum,
            (int)rec->ls_rowid, (int)reuse);
    *code = 0;
    if (r == nullptr || use_connection(st) != 0) {
        *code = -1;
    } else {
        /* Only the rows of the record's partition go: the target may hold
        ** other fragments of the table, or rows of another source. A target
        ** that cannot tell them apart refuses the record (the transaction
        ** fails and stays staged) rather than remove rows it cannot prove
        ** were truncated. */
        int32_t c = 0, whole = -1;
        if (ll_exec_truncate(st, rec->ls_partnum, reuse, &c, &whole) != 0 || c != 0) {
            msg_write(MSG_ERROR, "Failed to truncate %d", (int)rec->ls_partnum);
            if (whole < 0)
                msg_write(MSG_ERROR,
                          "Cannot tell the rows of partition 0x%x in table %s.%s from its other rows: the TRUNCATE "
                          "of log record %d:%d is not applied",
                          (unsigned)rec->ls_partnum, target_db(st), target_table(st), (int)rec->ls_loguniqid,
                          (int)rec->ls_logpos);
            *code = -1;
        } else {
            st->tab_truncated++;
        }
    }
    MVU_DBG(kLow, "MVU_LL_Truncate( %s , %d )", ok(*code), (int)*code);
    return *code == 0 ? 0 : -1;
}

int MVU_LL_CompDictAdd(la_table_t *table, la_record_t *rec, int32_t *code)
{
    MVU_DBG(kLow, "MVU_LL_CompDictAdd( %p, 0x%08X )", static_cast<void *>(table), (unsigned)rec->ls_partnum);
    *code = 0;
    uint8_t *r = record_at_least(rec, (int32_t)kDictRecord);
    if (r == nullptr || table == nullptr) {
        *code = -1;
    } else if (pg_ld32(r, kDictSkip) == 0) {
        int32_t column = (int16_t)pg_ld16(r, kDictColumn);
        int32_t dictid = (int32_t)pg_ld32(r, kDictRowid);
        if (column == -1) {
            table->dict_state = LA_DICT_MODIFIED;
            table->dict_rowid = dictid;
        } else if (column >= 0) {
            for (arc_blob_dict_t *d = table->blobdicts; d != nullptr; d = d->next) {
                if (d->coloffset != column) continue;
                d->state = LA_DICT_MODIFIED;
                d->dictid = dictid;
                break;
            }
        }
    }
    MVU_DBG(kLow, "MVU_LL_CompDictAdd( %s , %d )", ok(*code), (int)*code);
    return *code == 0 ? 0 : -1;
}

int MVU_LL_Rollback(la_table_t *table, la_record_t *rec, int32_t *code)
{
    *code = 0;
    int rc = 0;
    if (rec->ls_type == LOG_HINSERT || rec->ls_type == LOG_HDELETE) {
        uint8_t *r = record_at_least(rec, (int32_t)kType + 2);
        if (r == nullptr) {
            rc = -1;
            *code = -1;
        } else {
            int32_t inverse = rec->ls_type == LOG_HINSERT ? LOG_HDELETE : LOG_HINSERT;
            st16(r + kType, (uint16_t)inverse);
            rec->ls_type = inverse;
        }
    } else if (rec->ls_type == LOG_HUPAFT) {
        rc = MVU_Rollback_HUpAft(table, rec, code);
    }
    MVU_DBG(kLow, "MVU_LL_Rollback( %s , %d )", ok(rc), (int)*code);
    return rc;
}

int MVU_Rollback_HUpAft(la_table_t *table, la_record_t *rec, int32_t *code)
{
    (void)table;
    *code = -1;
    int32_t cnt = rec->ls_cnt, uid = 0, pos = 0, plen = 0;
    uint8_t *prev = nullptr;
    if (mvu_name_get_prev_lr(rec->ls_id, &cnt, &uid, &pos, &prev, &plen) != 0 || prev == nullptr) {
        msg_write(MSG_ERROR, "Unable to locate Update Before Image for rollback (ls_cnt = %d)", (int)rec->ls_cnt);
    } else if (plen < (int32_t)kLink + 4 || pg_ld16(prev, kType) != LOG_HUPBEF ||
               (int32_t)pg_ld32(prev, kTablePartnum) != rec->ls_partnum ||
               (int32_t)pg_ld32(prev, kRowid) != rec->ls_rowid) {
        /* Only the before image of the same row (partnum and rowid) undoes
        ** an after image: another row's would be written over this one. */
        msg_write(MSG_ERROR, "Unable to locate Update Before Image");
    } else {
        loc_t *l = &rec->ls_record;
        char *buf = l->mem_buffer;
        if (buf == nullptr || l->mem_size < plen) {
            /* Grown in place when the runtime's (it reuses and frees it on
            ** the next fetch); a buffer of someone else's is left to them. */
            bool ours = buf != nullptr && (l->mem_flags & LOC_ALLOC);
            buf = static_cast<char *>(ours ? realloc(l->mem_buffer, (size_t)plen) : malloc((size_t)plen));
            if (buf == nullptr) {
                msg_write(MSG_ERROR, "Unable to allocate memory, error %d", errno);
                goto done;
            }
            l->mem_buffer = buf;
            l->mem_size = plen;
            l->mem_flags |= LOC_ALLOC;
        }
        memcpy(buf, prev, (size_t)plen);
        l->value_size = plen;
        l->null_ind = 0;
        rec->ls_cnt = cnt;
        rec->ls_loguniqid = uid;
        rec->ls_logpos = pos;
        rec->ls_flags = (int32_t)(pg_ld32(prev, kFlags) | (uint32_t)kUndone);
        rec->ls_type = LOG_HUPBEF;
        rec->ls_rowid = (int32_t)pg_ld32(prev, kRowid);
        rec->ls_link = (int32_t)pg_ld32(prev, kLink);
        *code = 0;
    }
done:
    MVU_DBG(kLow, "MVU_Rollback_HUpAft( %s )", ok(*code));
    return *code == 0 ? 0 : -1;
}
