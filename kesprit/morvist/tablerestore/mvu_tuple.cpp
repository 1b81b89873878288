/*
** Row pieces and their assembly. Each used slot of an archived data,
** remainder or partition-blob page becomes a piece; a piece that continues
** elsewhere (or that others continue) is kept in the work tables mvu_tuple
** and mvu_request until its neighbours arrive, in whatever order the
** archive delivers them, and each whole row is rebuilt to the current
** version, decoded, filtered and delivered.
**
** The page comes from an archive: its size code must name the page size
** the archive is read in (arc_page_size), the slot table must fit the page, every
** used slot lie inside it, the slot and logical page numbers fit a rowid,
** and a piece hold the forward rowid or header its kind carries; otherwise
** the page is invalid and nothing past it is read. Stored pieces are not
** trusted either: merging follows forward rowids only to pieces it has not
** met yet, and merged lengths are added in 64 bits.
*/
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/arc_partn.h"
#include "kesprit/morvist/tablerestore/mvu_column.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_engine.h"
#include "kesprit/morvist/tablerestore/mvu_esql.h"
#include "kesprit/morvist/tablerestore/mvu_external.h"
#include "kesprit/morvist/tablerestore/mvu_filter.h"
#include "kesprit/morvist/tablerestore/mvu_ipa.h"
#include "kesprit/morvist/tablerestore/mvu_request.h"
#include "kesprit/morvist/tablerestore/mvu_sqlcache.h"
#include "sqlclient/types/stored_form.h"

namespace
{

constexpr uint32_t kMvu = DBG_MVU | DBG_LOW;
constexpr uint32_t kMvu2 = DBG_MVU | DBG_MEDIUM;

/* Slot length word: continues elsewhere, compressed. */
constexpr uint32_t kSlotContinues = 0x8000;
constexpr uint32_t kSlotCompressed = 0x4000;
/* A rowid holds the slot in 8 bits and the logical page in 24. */
constexpr int32_t kMaxSlots = 255;
constexpr uint32_t kMaxLogicalPage = 1u << 24;
/* Bytes before a piece's data: a forward rowid, a partition-blob header. */
constexpr int32_t kForwardBytes = 4;
constexpr int32_t kBlobHeader = 8;
/* Version pages: slot 6 holds 24-byte records; page numbers of a dbspace. */
constexpr int32_t kVersionSlot = 6;
constexpr int32_t kVersionRecord = 24;
constexpr uint32_t kPageNumbers = 1u << 20;

/* The work tables, unless a caller set another store. */
const mvu_piece_store_t k_work_tables = {
    MVU_SQLSetConnection, MVU_SQLInsertTuple,   MVU_SQLQueryTuple,      MVU_SQLUpdateTuple,
    MVU_SQLDeleteTuple,   MVU_SQLInsertRequest, MVU_SQLQueryRequest,    MVU_SQLDeleteRequest,
    MVU_SQLTransferRequest, MVU_SQLQueryMerge,  MVU_InsertNext,
};
const mvu_piece_store_t *g_store = &k_work_tables;

int32_t page_type(uint16_t flags) { return flags & MVU_PAGE_TYPE_MASK; }

bool same_piece(const mvu_tuple_t &a, const mvu_tuple_t &b)
{
    return a.ptnum == b.ptnum && a.rowid == b.rowid && a.flags == b.flags;
}

void free_owned(mvu_tuple_t *t)
{
    if (t->state & MVU_TS_OWNED) free(t->data);
    t->data = nullptr;
    t->state &= (uint16_t)~MVU_TS_OWNED;
}

void invalid_merge(const mvu_tuple_t &l, const mvu_tuple_t &r)
{
    msg_write(MSG_ERROR, "Invalid merge: (0x%08x/0x%08x/0x%04x) (0x%08x/0x%08x/0x%04x)", l.ptnum, l.rowid, l.flags,
              r.ptnum, r.rowid, r.flags);
}

/* The pieces a merge has met, by partnum and rowid. */
struct Met {
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    bool add(const mvu_tuple_t &t)
    {
        for (auto &p : seen)
            if (p.first == t.ptnum && p.second == t.rowid) return false;
        seen.emplace_back(t.ptnum, t.rowid);
        return true;
    }
};

int merge(mvu_tuple_t *t, int direction, Met &met);

/* Appends r to l (steps 6 to 9 of a merge): 0 / -1. */
int join(mvu_tuple_t *l, mvu_tuple_t *r)
{
    int64_t total = (int64_t)l->length + r->length;
    if (l->length < 0 || r->length < 0 || total > INT32_MAX) {
        invalid_merge(*l, *r);
        return -1;
    }
    uint8_t *buf;
    if (l->state & MVU_TS_OWNED) {
        buf = static_cast<uint8_t *>(realloc(l->data, total > 0 ? (size_t)total : 1));
    } else {
        buf = static_cast<uint8_t *>(calloc(1, total > 0 ? (size_t)total : 1));
        if (buf != nullptr && l->length > 0) memcpy(buf, l->data, (size_t)l->length);
    }
    if (buf == nullptr) {
        msg_write(MSG_ERROR, "Out of memory");
        return -1;
    }
    if (r->length > 0) memcpy(buf + l->length, r->data, (size_t)r->length);
    l->data = buf;
    l->length = (int32_t)total;
    l->state |= MVU_TS_OWNED;
    if (r->state & MVU_TS_COMPLETE) l->state = (uint16_t)((l->state & ~MVU_TS_CONTINUES) | MVU_TS_COMPLETE);
    if (r->state & MVU_TS_COMPRESSED) l->state |= MVU_TS_COMPRESSED;
    if (g_store->update_tuple(l) != 0) return -1;
    if (r->state & MVU_TS_CONTINUES) {
        int32_t moved = 0;
        if (g_store->transfer_request(l, r, &moved) != 0) return -1;
        l->state = (uint16_t)((l->state & ~MVU_TS_COMPLETE) | MVU_TS_CONTINUES);
        if (moved != 1) {
            msg_write(MSG_ERROR, "Partial tuple (0x%08x/0x%08x) has %s outstanding requests", r->ptnum, r->rowid,
                      moved == 0 ? "zero" : "multiple");
            return -1;
        }
    } else if (page_type(l->flags) == MVU_PAGE_DATA || page_type(l->flags) == MVU_PAGE_PBLOB) {
        l->state = (uint16_t)((l->state & ~MVU_TS_CONTINUES) | MVU_TS_COMPLETE);
    }
    mvu_request_t req{};
    req.rq_ptnum = r->ptnum;
    req.rq_rowid = r->rowid;
    if (g_store->delete_request(&req) != 0) return -1;
    MVU_DBG(kMvu2, "Freeing right tuple");
    free_owned(r);
    if (r->state & MVU_TS_STORED) {
        MVU_DBG(kMvu2, "Deleting right tuple 0x%08x/0x%08x", r->ptnum, r->rowid);
        if (g_store->delete_tuple(r) != 0) return -1;
    }
    return 0;
}

int merge(mvu_tuple_t *t, int direction, Met &met)
{
    MVU_DBG(kMvu2, "MergeTuple(%s ptnum 0x%X rid 0x%X flg %x)", direction == MVU_MERGE_LEFT ? "LEFT" : "RIGHT",
            t->ptnum, t->rowid, t->flags);
    if (direction != MVU_MERGE_LEFT && direction != MVU_MERGE_RIGHT) {
        msg_write(MSG_ERROR, "Invalid op %d", direction);
        return -1;
    }
    mvu_request_t r{};
    mvu_tuple_t other{};
    mvu_tuple_t l{}, rt{};
    int found = 0;
    if (direction == MVU_MERGE_LEFT) {
        r.rq_ptnum = t->ptnum;
        r.rq_rowid = t->rowid;
        r.sm_flags = (int16_t)mvu_piece_kind(t->flags);
    } else {
        r.sm_ptnum = t->ptnum;
        r.sm_rowid = t->rowid;
        r.sm_flags = (int16_t)mvu_piece_kind(t->flags);
    }
    if (g_store->query_merge(&r, &other, direction, &found) != 0) return -1;
    if (!found) return 0;
    if (direction == MVU_MERGE_LEFT) {
        l = other;
        rt = *t;
    } else {
        l = *t;
        rt = other;
    }
    if (same_piece(l, rt)) {
        MVU_DBG(kMvu2, "Inflight row found  0x%08x  0x%08x", rt.ptnum, rt.rowid);
        free_owned(&other);
        mvu_request_t del{};
        del.rq_ptnum = rt.ptnum;
        del.rq_rowid = rt.rowid;
        return g_store->delete_request(&del) != 0 ? -1 : 0;
    }
    /* A piece met before closes a cycle of forward rowids. */
    if (!met.add(other)) {
        invalid_merge(l, rt);
        free_owned(&other);
        return -1;
    }
    MVU_DBG(kMvu2, "Merging %s (left 0x%08x right 0x%08x)", direction == MVU_MERGE_LEFT ? "left" : "right", l.rowid,
            rt.rowid);
    int32_t lt = page_type(l.flags), rtt = page_type(rt.flags);
    if (rtt == MVU_PAGE_DATA || ((lt == MVU_PAGE_DATA || lt == MVU_PAGE_REMAINDER) && rtt == MVU_PAGE_PBLOB) ||
        (lt == MVU_PAGE_PBLOB && rtt == MVU_PAGE_REMAINDER)) {
        invalid_merge(l, rt);
        free_owned(&other);
        return -1;
    }
    mvu_tuple_t *right = direction == MVU_MERGE_LEFT ? t : &other;
    mvu_tuple_t *left = direction == MVU_MERGE_LEFT ? &other : t;
    if (right->state & MVU_TS_CONTINUES) {
        if (merge(right, MVU_MERGE_RIGHT, met) != 0) {
            free_owned(&other);
            return -1;
        }
    }
    int32_t maxsize = t->maxsize;
    struct row_dict *expdict = t->expdict;
    struct arc_blob_dict *blobdicts = t->blobdicts;
    if (join(left, right) != 0) {
        free_owned(&other);
        return -1;
    }
    if (direction == MVU_MERGE_LEFT) *t = other;
    t->maxsize = maxsize;
    t->expdict = expdict;
    t->blobdicts = blobdicts;
    return 0;
}

/* The page-level checks: the slot table inside the page, a slot count and
** a logical page that fit a rowid. */
bool page_fits(const uint8_t *page, int32_t size, uint32_t logical_page)
{
    return arc_pg_slots_fit(page, size) && arc_pg_nslots(page) <= kMaxSlots && logical_page < kMaxLogicalPage;
}

void invalid_page(const uint8_t *page)
{
    msg_write(MSG_ERROR, "Invalid page %d_%d: flags 0x%04x", arc_pg_chunk(page), arc_pg_pagenum(page),
              arc_pg_flags(page));
}

/* A raw external target without BYTE/TEXT columns: its whole rows are
** written as they are, and no partition-blob piece is ever asked for. */
bool raw_without_blobs(const mvu_handle_t *handle)
{
    return (handle->ah_cmdflags & MVU_CMD_TO_EXTERNAL) && (handle->ah_external.format & MVU_TAB_RAW) &&
           (handle->ah_dsttab == nullptr || !(handle->ah_dsttab->attributes & MVU_ATTR_BLOB_IN_TABLE));
}

/* No partition-blob piece will be asked for: a raw target without
** BYTE/TEXT columns, and no BYTE/TEXT source column feeding it. */
bool no_blob_wanted(const mvu_handle_t *handle)
{
    if (!raw_without_blobs(handle)) return false;
    const mvu_table_t *src = handle->ah_srctab;
    if (src == nullptr) return false;
    int32_t j = 0, i = 1;
    for (const mvu_column_t *c = src->columns; c != nullptr && j < handle->ah_colmapsize; c = c->next, i++) {
        if ((int32_t)handle->ah_colmap[j].src_colno != i) continue;
        int32_t code = c->type & 0xff;
        if (code == SQL_BYTE || code == SQL_TEXT) return false;
        j++;
    }
    return true;
}

/* Step 6 of MVU_Next: a whole row rebuilt, decoded, filtered, delivered
** (or stored to wait for a BYTE/TEXT value). 0 / -1. */
int deliver(mvu_handle_t *handle, uint32_t partnum, mvu_tuple_t *row)
{
    if (handle->ah_srcobj != nullptr && handle->ah_srcobj->version < 0 && MVU_Getversion(partnum, handle) != 0)
        return -1;
    int32_t current = handle->ah_srcobj != nullptr ? handle->ah_srcobj->version : row->version;
    if (!(row->state & MVU_TS_REBUILT) && row->version != current) {
        uint8_t *out = nullptr;
        int32_t outlen = 0;
        if (MVU_RowAlter(&handle->ah_ipa, row->data, row->length, partnum, row->rowid, row->version, &out, &outlen) !=
                0 ||
            outlen < 0) {
            msg_write(MSG_ERROR, "IPA row alter failed for rowid 0x%08x", row->rowid);
            return -1;
        }
        /* The rebuilt row stays in the handle's buffer, not copied: it
        ** lives until the next rebuild, and this row is decoded, sent
        ** or stored (the work table keeps its own copy) before that. */
        free_owned(row);
        row->data = out;
        row->length = outlen;
        row->state |= MVU_TS_REBUILT;
    }
    bool external = (handle->ah_cmdflags & MVU_CMD_TO_EXTERNAL) != 0;
    if (raw_without_blobs(handle) && row->state == MVU_TS_COMPLETE) {
        MVU_DBG(kMvu2, "Skipping MVU_ProcessTuple state %d", row->state);
        row->state = MVU_TS_READY;
        if (handle->ah_filter != nullptr) {
            msg_write(MSG_WARNING, "Filters not allowed with vizururi raw format");
            handle->ah_filter = nullptr;
        }
    } else if (MVU_ProcessTuple(handle, row) != 0) {
        return -1;
    }
    if (!(row->state & MVU_TS_READY)) {
        if (!(row->state & MVU_TS_STORED) && g_store->insert_tuple(row) != 0) return -1;
        return 0;
    }
    int keep = 1;
    if (handle->ah_filter != nullptr && MVU_ProcessFilter(handle, handle->ah_filter, &keep) != 0) {
        msg_write(MSG_ERROR, "Error applying filter on table \"%s\", rowid 0x%08x",
                  handle->ah_srctab != nullptr && handle->ah_srctab->name != nullptr ? handle->ah_srctab->name : "",
                  row->rowid);
        /* Left out: the filter could not say whether the row is wanted.
        ** Counted for the table's result at the end. */
        keep = 0;
        handle->ah_rows_filter_failed += 1;
    }
    if (keep) {
        if (external) {
            if (mvu_external_write(handle, row) != 0) {
                msg_write(MSG_ERROR, "Failed to write external data");
                return -1;
            }
        } else if (g_store->insert_next(handle) != 0) {
            return -1;
        }
    }
    if (row->state & MVU_TS_STORED) {
        MVU_DBG(kMvu2, "Deleting home tuple 0x%08x/0x%08x", row->ptnum, row->rowid);
        if (g_store->delete_tuple(row) != 0) return -1;
    }
    if (handle->ah_blobcount > 0 && MVU_ClearPBLOBList(handle) != 0) return -1;
    return 0;
}

/* One slot of the page: 0 / -1. */
int next_slot(mvu_handle_t *handle, uint32_t partnum, uint32_t blob_partnum, uint32_t logical_page, int32_t maxsize,
              struct row_dict *expdict, struct arc_blob_dict *blobdicts, uint8_t *page, int32_t size, int32_t slot)
{
    int32_t off = 0, lenword = 0;
    /* The raw length word, for its two flag bits. */
    uint32_t word = pg_ld16(page, (size_t)(size - 4 - 4 * slot + 2));
    if (pg_ld16(page, (size_t)(size - 4 - 4 * slot)) == 0) return 0;
    if (arc_pg_slot_record(page, size, slot, &off, &lenword) != 0) {
        invalid_page(page);
        return -1;
    }
    int32_t len = lenword & PG_LEN_MASK;
    uint16_t flags = arc_pg_flags(page);
    mvu_tuple_t t{};
    t.ptnum = partnum;
    t.rowid = (logical_page << 8) + (uint32_t)slot;
    t.chunk = arc_pg_chunk(page);
    t.page = (uint32_t)arc_pg_pagenum(page);
    t.flags = flags;
    t.version = (int16_t)(pg_ld32(page, 16) >> 24);
    t.maxsize = maxsize;
    t.expdict = expdict;
    t.blobdicts = blobdicts;
    uint16_t compressed = (word & kSlotCompressed) ? MVU_TS_COMPRESSED : 0;
    int kind = mvu_piece_kind(flags);
    int32_t type = page_type(flags);
    /* Each is read only once set whole (have_row, have_blob): not zeroed
    ** first, as this runs for every slot of every page. */
    mvu_tuple_t row;
    bool have_row = false;
    mvu_tuple_t blob;
    bool have_blob = false;
    int rc = 0;
    if (type == MVU_PAGE_DATA || type == MVU_PAGE_REMAINDER) {
        if (word & kSlotContinues) {
            if (len < kForwardBytes) {
                invalid_page(page);
                return -1;
            }
            t.state = (uint16_t)(MVU_TS_CONTINUES | compressed);
            uint32_t forward = (uint32_t)ld_int4_be(page + off);
            t.data = page + off + kForwardBytes;
            t.length = len - kForwardBytes;
            mvu_request_t r{};
            r.sm_ptnum = t.ptnum;
            r.sm_rowid = t.rowid;
            r.sm_chunk = t.chunk;
            r.sm_page = t.page;
            r.sm_flags = (int16_t)kind;
            r.rq_ptnum = partnum;
            r.rq_rowid = forward;
            Met met;
            met.add(t);
            if (g_store->insert_tuple(&t) != 0 || g_store->insert_request(&r) == -1 || merge(&t, MVU_MERGE_RIGHT, met) != 0)
                rc = -1;
        } else {
            t.state = (uint16_t)(MVU_TS_COMPLETE | compressed);
            t.data = page + off;
            t.length = len;
        }
        if (rc == 0 && type == MVU_PAGE_REMAINDER) {
            Met met;
            met.add(t);
            if (merge(&t, MVU_MERGE_LEFT, met) != 0) rc = -1;
            else if (!(t.state & MVU_TS_STORED) && g_store->insert_tuple(&t) != 0) rc = -1;
        }
        row = t;
        have_row = true;
    } else if (type == MVU_PAGE_PBLOB) {
        if (len < kBlobHeader) {
            invalid_page(page);
            return -1;
        }
        /* Nothing will ask for it: not stored (it would stay in the work
        ** tables until the next run clears them). */
        if (no_blob_wanted(handle)) return 0;
        t.ptnum = blob_partnum;
        uint32_t forward = (uint32_t)ld_int4_be(page + off + 2);
        t.data = page + off + kBlobHeader;
        t.length = len - kBlobHeader;
        Met met;
        met.add(t);
        if (forward == 0xffffffffu) {
            t.state = MVU_TS_COMPLETE;
            if (g_store->insert_tuple(&t) != 0) rc = -1;
        } else {
            t.state = MVU_TS_CONTINUES;
            mvu_request_t r{};
            r.sm_ptnum = t.ptnum;
            r.sm_rowid = t.rowid;
            r.sm_chunk = t.chunk;
            r.sm_page = t.page;
            r.sm_flags = (int16_t)kind;
            r.rq_ptnum = t.ptnum;
            r.rq_rowid = forward;
            if (g_store->insert_tuple(&t) != 0 || g_store->insert_request(&r) == -1 || merge(&t, MVU_MERGE_RIGHT, met) != 0)
                rc = -1;
        }
        if (rc == 0 && merge(&t, MVU_MERGE_LEFT, met) != 0) rc = -1;
        blob = t;
        have_blob = true;
        if (rc == 0 && (t.state & MVU_TS_COMPLETE)) {
            mvu_request_t r{};
            r.rq_ptnum = t.ptnum;
            r.rq_rowid = t.rowid;
            int found = 0;
            if (g_store->query_request(&r, &found) != 0) {
                rc = -1;
            } else if (found) {
                mvu_tuple_t w{};
                w.ptnum = r.sm_ptnum;
                w.rowid = r.sm_rowid;
                int got = 0;
                if (g_store->query_tuple(&w, &got, nullptr) != 0) {
                    rc = -1;
                } else if (!got) {
                    msg_write(MSG_ERROR, "Partnum 0x%08x rowid 0x%08x not found", r.sm_ptnum, r.sm_rowid);
                    rc = -1;
                } else {
                    w.maxsize = maxsize;
                    w.expdict = expdict;
                    w.blobdicts = blobdicts;
                    w.state &= (uint16_t)~MVU_TS_COMPRESSED;
                    row = w;
                    have_row = true;
                }
            }
        }
    } else {
        invalid_page(page);
        return -1;
    }
    if (rc == 0 && have_row && page_type(row.flags) == MVU_PAGE_DATA && (row.state & MVU_TS_COMPLETE))
        rc = deliver(handle, partnum, &row);
    if (have_row && (row.state & MVU_TS_OWNED)) {
        MVU_DBG(kMvu2, "Freeing PG_DATA/PG_REMAINDER piece %p", (void *)row.data);
        free_owned(&row);
    }
    if (have_blob && (blob.state & MVU_TS_OWNED) && blob.data != row.data) {
        MVU_DBG(kMvu2, "Freeing PG_PBLOB piece %p", (void *)blob.data);
        free_owned(&blob);
    }
    return rc;
}

} // namespace

void mvu_set_piece_store(const mvu_piece_store_t *store) { g_store = store != nullptr ? store : &k_work_tables; }

const mvu_piece_store_t *mvu_piece_store(void) { return g_store; }

int MVU_MergeTuple(mvu_tuple_t *t, int direction)
{
    Met met;
    met.add(*t);
    return merge(t, direction, met);
}

int MVU_Next(mvu_handle_t *handle, uint32_t partnum, uint32_t blob_partnum, uint32_t partition_flags,
             uint32_t logical_page, int32_t maxsize, struct row_dict *expdict, struct arc_blob_dict *blobdicts,
             uint8_t *page)
{
    (void)partition_flags;
    MVU_DBG(kMvu, "MVU_Next(%p, %x, %x, %p)", (void *)handle, partnum, blob_partnum, (void *)page);
    /* The slot table lies at the end of the page as it is read: a size code
    ** naming another size is not believed (arc_unl_data_page refuses such a
    ** page before it comes here). */
    int32_t size = arc_page_size;
    MVU_DBG(kMvu, "addr %d_%d flags 0x%04x slots %d vers 0x%02x", arc_pg_chunk(page), arc_pg_pagenum(page),
            arc_pg_flags(page), arc_pg_nslots(page), (unsigned)(pg_ld32(page, 16) >> 24));
    if (g_store->set_connection(handle) != 0) return -1;
    int rc = 0;
    if (!arc_pg_size_code_ok(page, size, MSG_ERROR, "space's", arc_pg_chunk(page), arc_pg_pagenum(page))) {
        invalid_page(page);
        rc = -1;
    } else if (!page_fits(page, size, logical_page)) {
        invalid_page(page);
        rc = -1;
    }
    if (rc == 0 && blob_partnum != 0 && handle->ah_blobcount > 0 && handle->ah_blobs != nullptr)
        handle->ah_blobs[0].ptnum = blob_partnum;
    for (int32_t i = 1; rc == 0 && i <= arc_pg_nslots(page); i++)
        rc = next_slot(handle, partnum, blob_partnum, logical_page, maxsize, expdict, blobdicts, page, size, i);
    if (rc != 0) {
        arc_save_page("ER", page, 0);
        MVU_DBG(kMvu, "MVU_Next() FUNCFAIL");
        return -1;
    }
    MVU_DBG(kMvu, "MVU_Next() FUNCSUCC");
    return 0;
}

int MVU_Getversion(uint32_t partnum, mvu_handle_t *handle)
{
    MVU_DBG(kMvu, "MVU_Getversion(%x, %p)", partnum, (void *)handle);
    std::vector<uint8_t> buf(PG_MAX_SIZE);
    if (arc_pt_read_saved(partnum, buf.data(), (int32_t)buf.size()) == nullptr) {
        msg_write(MSG_ERROR, "Unable to locate partition page 0x%x", partnum);
        return -1;
    }
    std::vector<uint32_t> met;
    uint32_t next = pg_ld32(buf.data(), 16);
    int64_t total = 0;
    int32_t version = 0;
    while (next != 0) {
        uint32_t pn = (partnum & 0xFFF00000u) + next;
        bool again = false;
        for (uint32_t m : met) again = again || m == next;
        if (again || next >= kPageNumbers || arc_pt_read_saved(pn, buf.data(), (int32_t)buf.size()) == nullptr) {
            msg_write(MSG_ERROR, "Unable to read partition page 0x%08X", pn);
            return -1;
        }
        met.push_back(next);
        int32_t size = arc_pg_size(buf.data());
        int32_t off = 0, len = 0;
        if (arc_pg_slots_fit(buf.data(), size) && arc_pg_nslots(buf.data()) >= kVersionSlot &&
            arc_pg_slot_record(buf.data(), size, kVersionSlot, &off, &len) == 0) {
            int32_t n = (len & PG_LEN_MASK) / kVersionRecord;
            total += n;
            if (n > 0) version = (pg_ld16(buf.data(), (size_t)(off + (n - 1) * kVersionRecord)) + 1) & 0xFF;
        }
        next = pg_ld32(buf.data(), 16);
    }
    if (total == 0) version = 0;
    if (handle->ah_srcobj != nullptr) handle->ah_srcobj->version = version;
    return 0;
}
