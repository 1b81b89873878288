/*
** Writing the smart large objects of the table-level restore: each piece
** the archive reader assembles for the current extent's object is written
** into the object (created by the first piece of the object's first
** extent, reopened through the select statement for every later piece) and
** the object's handle into every target row whose request names it; an
** external target gets a piece file per request instead.
** Distrusted: the request rows (their handle must be one of this run's,
** their column inside the handle's array), the counts the server gives (a
** request cursor is read until it answers 100, whatever a fetch's row
** count says), and the piece-file names (built into a checked buffer; a
** name that does not fit is an error of the piece). A piece file is made
** afresh the first time this run writes it, so an older, longer file
** leaves no tail.
*/
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_dict.h"
#include "kesprit/morvist/tablerestore/mvu_esql.h"
#include "kesprit/morvist/tablerestore/mvu_sblob.h"
#include "oslib/nt_filio.h"
#include "oslib/os_const.h"
#include "sqlclient/complex/rt_lo.h"
#include "sqlclient/complex/rt_vardesc.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/types/rt_types.h"

namespace
{

constexpr uint32_t kSblob1 = DBG_SBLOB | DBG_LOW;
constexpr uint32_t kSblob2 = DBG_SBLOB | DBG_MEDIUM;
constexpr int32_t kLoFlags = 18;
constexpr int32_t kLoMode = 1032;
constexpr size_t kPieceName = 1040;
/* One write of qrv_lo_writewithseek or NT_write at most. */
constexpr int64_t kChunk = 0x40000000;

/* The piece files this run has written (made afresh at their first write). */
std::set<std::string> g_written;

int32_t sqlcode() { return rt_sqlca()->sqlcode; }

sqlvar int_var(int32_t *p)
{
    sqlvar v;
    memset(&v, 0, sizeof v);
    v.sqltype = HOST_INT;
    v.sqllen = 4;
    v.sqlvalue = reinterpret_cast<char *>(p);
    return v;
}

/* The command of handle h, or null. */
mvu_command_t *command_of(const mvu_handle_t *h)
{
    for (mvu_command_t *c = mvu_commands; c != nullptr; c = c->next)
        if (c->handle == h) return c;
    return nullptr;
}

bool is_external(const mvu_handle_t *h)
{
    return h->ah_dsttab != nullptr && (h->ah_dsttab->kind & MVU_TAB_EXTERNAL) != 0;
}

/* EXECUTE of the update statement name with (handle, rowid, partnum): the
** rows it touched, or -1. */
int64_t run_update(const char *name, char *handle, int32_t rowid, int32_t partnum)
{
    rt_statement_t *s = rt_stmt_locate(0, name, 1);
    if (s == nullptr) return -1;
    sqlvar v[3];
    var_desc_t desc;
    memset(v, 0, sizeof v);
    memset(&desc, 0, sizeof desc);
    rt_lo_bind_handle(&v[0], &desc, handle);
    v[1] = int_var(&rowid);
    v[2] = int_var(&partnum);
    sqlda in;
    memset(&in, 0, sizeof in);
    in.sqld = 3;
    in.sqlvarp = v;
    rt_execute(0, s, &in, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    if (sqlcode() < 0) {
        MVU_SQL_CHECK("UPDATE smart blob handle");
        return -1;
    }
    return rt_sqlca()->sqlerrd[2];
}

/* EXECUTE of the select statement name with (rowid, partnum) into handle:
** 0, or -1 (no row, a NULL or a failure). */
int run_select(const char *name, char *handle, int32_t rowid, int32_t partnum)
{
    rt_statement_t *s = rt_stmt_locate(0, name, 1);
    if (s == nullptr) return -1;
    sqlvar in[2] = {int_var(&rowid), int_var(&partnum)};
    sqlvar out;
    var_desc_t desc;
    memset(&out, 0, sizeof out);
    memset(&desc, 0, sizeof desc);
    rt_lo_bind_handle(&out, &desc, handle);
    int16_t ind = 0;
    out.sqlnull = &ind;
    sqlda inl, outl;
    memset(&inl, 0, sizeof inl);
    memset(&outl, 0, sizeof outl);
    inl.sqld = 2;
    inl.sqlvarp = in;
    outl.sqld = 1;
    outl.sqlvarp = &out;
    rt_execute(0, s, &inl, nullptr, nullptr, &outl, nullptr, nullptr, 0);
    if (sqlcode() < 0) MVU_SQL_CHECK("SELECT smart blob handle");
    return sqlcode() == 0 && ind >= 0 ? 0 : -1;
}

/* Writes length bytes at offset into the open object fd: 0, or -1
** (reported). */
int write_object(int32_t fd, const uint8_t *data, int64_t offset, int64_t length)
{
    for (int64_t done = 0; done < length;) {
        int64_t n64 = length - done > kChunk ? kChunk : length - done;
        int32_t n = (int32_t)n64;
        qrv_int8_t off;
        int8_from_long8(offset + done, &off);
        int32_t err = 0;
        int32_t got = qrv_lo_writewithseek(fd, reinterpret_cast<const char *>(data + done), n, &off, 0, &err);
        if (got != n || err != 0) {
            msg_write(MSG_ERROR, "qrv_lo_writewithseek returns %d, len %d [rc=%d]", (int)got, (int)n, (int)err);
            return -1;
        }
        done += n;
    }
    return 0;
}

/* Writes the piece into the piece file of request r: 0 / -1. */
int write_piece_file(const mvu_sblob_request_row_t *r, const uint8_t *data, int64_t offset, int64_t length)
{
    mvu_command_t *c = command_of(r->handle);
    const char *file = c != nullptr && c->external != nullptr ? c->external->file : nullptr;
    char name[kPieceName];
    if (mvu_sblob_piece_name(file, r->colnum, r->partnum, r->rowid, name, sizeof name) != 0) {
        msg_write(MSG_ERROR, "The piece file name of column %d, partnum %d, rowid %d does not fit %d bytes",
                  (int)r->colnum, (int)r->partnum, (int)r->rowid, (int)sizeof name - 1);
        return -1;
    }
    bool first = g_written.find(name) == g_written.end();
    int flags = OS_O_RDWR | OS_O_CREAT | (first ? OS_O_TRUNC : 0);
    int64_t fd;
    do {
        fd = arc_open(name, flags, 0664);
    } while (fd < 0 && errno == OS_EINTR);
    if (fd < 0) {
        msg_write(MSG_ERROR, "Cannot open file %s errno %d", name, errno);
        return -1;
    }
    g_written.insert(name);
    int rc = 0;
    if (NT_lseeki64(fd, offset, OS_SEEK_SET) != offset) {
        msg_write(MSG_ERROR, "sblob external write returns [rc=%d], len=%d", -1, (int)length);
        rc = -1;
    }
    for (int64_t done = 0; rc == 0 && done < length;) {
        uint32_t n = (uint32_t)(length - done > kChunk ? kChunk : length - done);
        int32_t got;
        do {
            got = NT_write(fd, data + done, n);
        } while (got < 0 && errno == OS_EINTR);
        if (got <= 0) {
            msg_write(MSG_ERROR, "sblob external write returns [rc=%d], len=%d", (int)got, (int)length);
            rc = -1;
            break;
        }
        done += got;
    }
    NT_close(fd);
    return rc;
}

void close_request_cursor(void)
{
    mvu_admin_set_connection();
    rt_statement_t *c = rt_stmt_locate(0, "sb_get_request_cursor", 0);
    if (c != nullptr) {
        rt_cursor_close(0, c);
        MVU_SQL_CHECK("CLOSE sb_get_request_cursor");
    }
}

} // namespace

int mvu_sblob_piece_name(const char *file, int32_t colno, int32_t partnum, int32_t rowid, char *out, size_t size)
{
    if (out == nullptr || size == 0) return -1;
    size_t dir = 0;
    if (file != nullptr) {
        const char *a = strrchr(file, '/'), *b = strrchr(file, '\\');
        const char *last = a > b ? a : b;
        /* A name ending with the separator has no directory part. */
        if (last != nullptr && last[1] != '\0') dir = (size_t)(last - file) + 1;
    }
    int n = snprintf(out, size, "%.*ssb%d_%d_%d", (int)dir, file != nullptr ? file : "", (int)colno, (int)partnum,
                     (int)rowid);
    if (n < 0 || (size_t)n >= size) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

int sb_write_sblob(const uint8_t *data, int64_t offset, int64_t length, int32_t *count)
{
    mvu_sblob_state_t *st = mvu_sblob_state();
    if (st == nullptr || data == nullptr || count == nullptr) return -1;
    int rc = 0;
    for (;;) {
        if (write_piece_file(&st->request, data, offset, length) != 0) {
            rc = -1;
            break;
        }
        /* Every request of the object: read on until the cursor ends. */
        const mvu_sblob_extent_row_t &x = st->extent;
        int r = sb_get_request(&x.sp_oid, x.sp_id_sbsnum, x.sp_id_chunknum, x.sp_id_seqnum, &st->request, count, 0);
        if (r == 100) break;
        if (r != 0) {
            rc = -1;
            break;
        }
    }
    close_request_cursor();
    return rc;
}

int sb_insert_sblob(const uint8_t *data, int64_t offset, int64_t length, int32_t partial)
{
    mvu_sblob_state_t *st = mvu_sblob_state();
    if (st == nullptr || data == nullptr || length < 0 || offset < 0) return -1;
    const mvu_sblob_extent_row_t &x = st->extent;
    MVU_DBG(kSblob1, "sb_insert_sblob(sp_id=%d, offset=%lld, length=%lld, partial=%d)", (int)x.sp_id,
            (long long)offset, (long long)length, (int)partial);
    int32_t count = 0;
    int r = sb_get_request(&x.sp_oid, x.sp_id_sbsnum, x.sp_id_chunknum, x.sp_id_seqnum, &st->request, &count, 1);
    if (r == 100) {
        MVU_DBG(kSblob1, "sb_insert_sblob: no request names object sp_id=%d", (int)x.sp_id);
        close_request_cursor();
        return 100;
    }
    if (r != 0) {
        close_request_cursor();
        return -1;
    }
    if (is_external(st->request.handle)) return sb_write_sblob(data, offset, length, &count);

    bool create = (x.sp_flags & 1) && partial == 0;
    char handle[QRV_LO_HANDLE_SIZE];
    memset(handle, 0, sizeof handle);
    int rc = 0;
    bool first = true;
    mvu_handle_t *last = nullptr;
    while (rc == 0) {
        mvu_sblob_request_row_t q = st->request;
        mvu_handle_t *h = q.handle;
        last = h;
        if (MVU_SQLSetConnection(h) != 0) {
            msg_write(MSG_ERROR, "Failed to set current connection");
            rc = -1;
            break;
        }
        if (q.colnum < 0 || q.colnum > h->ah_sblobcount || h->ah_sblobs == nullptr) {
            msg_write(MSG_ERROR, "sb_insert_sblob: sblob colno=%d invalid max_col=%d", (int)q.colnum,
                      (int)h->ah_sblobcount);
            rc = -1;
            break;
        }
        mvu_sblob_info_t *e = &h->ah_sblobs[q.colnum];
        if (e->upd_name[0] == '\0' || e->spec == nullptr) {
            msg_write(MSG_ERROR, "sb_insert_sblob: column %d of table %s has no smart blob statements",
                      (int)q.colnum, h->ah_dsttab != nullptr && h->ah_dsttab->name ? h->ah_dsttab->name : "");
            rc = -1;
            break;
        }
        if (first) {
            int32_t fd = -1, err = 0;
            MVU_DBG(kSblob2, "sb_insert_sblob: %s object for rowid=%d partnum=%d colnum=%d", create ? "new" : "existing",
                    (int)q.rowid, (int)q.partnum, (int)q.colnum);
            if (create) {
                int32_t c = qrv_lo_col_info(e->colname, e->spec);
                if (c != 0) {
                    msg_write(MSG_ERROR, "qrv_lo_col_info returns %d [%s]", (int)c, e->colname);
                    rc = -1;
                    break;
                }
                if (qrv_lo_specset_flags(e->spec, kLoFlags) != 0)
                    msg_write(MSG_WARNING, "qrv_lo_specset_flags returns FUNCFAIL");
                if (qrv_lo_specset_estbytes(e->spec, &x.sp_sb_size) != 0)
                    msg_write(MSG_WARNING, "qrv_lo_specset_estbytes returns FUNCFAIL");
                fd = qrv_lo_create(e->spec, kLoMode, handle, &err);
                if (fd < 0) {
                    msg_write(MSG_ERROR, "qrv_lo_create returns %d", (int)(err != 0 ? err : fd));
                    rc = -1;
                    break;
                }
                if (write_object(fd, data, offset, length) != 0) rc = -1;
                if (rc == 0 && run_update(e->upd_name, handle, q.rowid, q.partnum) != 1) {
                    msg_write(MSG_ERROR, "Failed update sblob info [rowid=%d partnum=%d colnum=%d sb_id=%d]",
                              (int)q.rowid, (int)q.partnum, (int)q.colnum, (int)q.sb_id);
                    rc = -1;
                }
            } else {
                if (run_select(e->sel_name, handle, q.rowid, q.partnum) != 0) {
                    msg_write(MSG_ERROR, "Failed select sblob descr [rowid=%d partnum=%d colnum=%d sb_id=%d]",
                              (int)q.rowid, (int)q.partnum, (int)q.colnum, (int)q.sb_id);
                    rc = -1;
                    break;
                }
                fd = qrv_lo_open(handle, kLoMode, &err);
                if (fd < 0) {
                    msg_write(MSG_ERROR, "qrv_lo_open returns %d", (int)(err != 0 ? err : fd));
                    rc = -1;
                    break;
                }
                if (write_object(fd, data, offset, length) != 0) rc = -1;
            }
            if (qrv_lo_close(fd) != 0) msg_write(MSG_ERROR, "qrv_lo_close returns FUNCFAIL");
            first = false;
        } else if (create) {
            MVU_DBG(kSblob2, "sb_insert_sblob: MULTIREP INS rowid=%d partnum=%d colnum=%d sb_id=%d", (int)q.rowid,
                    (int)q.partnum, (int)q.colnum, (int)q.sb_id);
            if (run_update(e->upd_name, handle, q.rowid, q.partnum) != 1) {
                msg_write(MSG_ERROR, "Failed multi update sblob info [rowid=%d partnum=%d colnum=%d sb_id=%d]",
                          (int)q.rowid, (int)q.partnum, (int)q.colnum, (int)q.sb_id);
                rc = -1;
                break;
            }
        }
        if (rc != 0) break;
        /* Every request of the object: read on until the cursor ends. */
        r = sb_get_request(&x.sp_oid, x.sp_id_sbsnum, x.sp_id_chunknum, x.sp_id_seqnum, &st->request, &count, 0);
        if (r != 0 && r != 100) {
            rc = -1;
            break;
        }
        /* Work of this target row is committed before another connection's
        ** target is made current; the last target's at the end. */
        if (r == 0 && st->request.handle->ah_conn != h->ah_conn &&
            (MVU_SQLSetConnection(h) != 0 || MVU_SQLCommit(h, 0, 1) != 0)) {
            rc = -1;
            break;
        }
        if (r == 100) break;
    }
    close_request_cursor();
    if (last != nullptr && MVU_SQLSetConnection(last) == 0) {
        if (rc != 0) MVU_SQLRollback(last);
        else if (MVU_SQLCommit(last, 0, 1) != 0) rc = -1;
    }
    MVU_DBG(kSblob1, "sb_insert_sblob(%s)", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}

void mvu_sblob_write_reset(void) { g_written.clear(); }
