/*
** In-place-alter operation lists: for each old version of a table, the
** list of operations that turns a row of that version into a row of the
** newest version's full-width form, built from the column entries of the
** version's first alter-descriptor page and the alter descriptors of its
** own and every later alteration. The pages are the archive's: each chain
** is followed at most once per page, every descriptor and column entry must
** lie inside its slot and its version's row, and a default image may not be
** longer than the column it fills. A page is read through
** arc_pt_read_saved, which refuses one whose size code does not name its
** space's page size: the slots of a page given back lie where its own size
** says.
*/
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_ipa.h"
#include "oslib/os_string.h"

namespace
{

// new_op starts the operation array at 10 elements and then adds twice the present capacity, but
// no more than 800 at a time, so the capacity runs 10, 30, 90, 270, 810, 1610.
constexpr int32_t kFirstAlloc = 10;
constexpr int32_t kMaxGrowth = 800;
// Page numbers from here up are refused. The test stands ahead of arc_pt_read_saved in the same
// condition, so a number out of range causes no read.
constexpr uint32_t kMaxPage = 0x100000u;

// Sign-extends the stored 16 bits: an image length with its top bit set comes out negative and
// fails the L < 0 test in apply_page instead of passing as a large one.
inline int32_t ld16s(const uint8_t *p) { return (int16_t)pg_ld16(p, 0); }

bool is_vc(int32_t kind) { return kind == IPA_COL_VARCHAR || kind == IPA_COL_NVARCHAR || kind == IPA_COL_LVARCHAR; }
// A delete puts no bytes into the new row, so the list walks below give it no extent, although its
// pta_newlen holds the width it takes out.
bool is_delete(int32_t op) { return op == PTODELETE || op == PTODELETEVC; }

/* Writes the debug line that names the partition's table. */
void fail_names(const mvu_ipa_handle_t *h, const char *fmt)
{
    // fmt must take exactly two strings, the database and then the table. If the name record
    // cannot be read the names are zeroed, so the line is still written.
    if (!mvu_debug_on(DBG_LOW | DBG_IPA) || h == nullptr || h->ih_page == nullptr) return;
    arc_table_name_t names;
    int32_t off, len;
    if (arc_pg_slot_record(h->ih_page, arc_pg_size(h->ih_page), 2, &off, &len) == 0)
        arc_split_table_name(h->ih_page + off, len, &names);
    else
        memset(&names, 0, sizeof names);
    msg_write(DBG_LOW | DBG_IPA, fmt, names.database, names.table);
}

/* Makes room for one more operation (by min(2 x size, 800), or by exactly
** one when one is asked): its index, or -1. */
int32_t new_op(mvu_ipa_op_t **ops, int32_t *filled, int32_t *alloc, bool by_one, const char *nomem)
{
    // realloc may move the array, so a pointer or reference to an operation taken before this call
    // is stale after it; callers hold indices instead. On failure the old array stays valid in
    // *ops and is still the caller's to free.
    if (*filled >= *alloc) {
        int32_t grow = *alloc == 0 ? kFirstAlloc : (by_one ? 1 : (2 * *alloc < kMaxGrowth ? 2 * *alloc : kMaxGrowth));
        void *p = realloc(*ops, (size_t)(*alloc + grow) * sizeof(mvu_ipa_op_t));
        if (p == nullptr) {
            msg_write(MSG_ERROR, "%s", nomem);
            return -1;
        }
        *ops = static_cast<mvu_ipa_op_t *>(p);
        *alloc += grow;
    }
    mvu_ipa_op_t *op = &(*ops)[*filled];
    memset(op, 0, sizeof *op);
    // Zero is a valid offset and a valid index, hence -1 for "no source offset" and "end of
    // chain". The operation now sits in the array but belongs to no version's list until it is
    // linked.
    op->pta_srcoff = -1;
    op->pta_next = -1;
    return (*filled)++;
}

/* Appends n bytes of image (width bytes in all, the rest blanks or zeros)
** to a default buffer: the offset where it starts, or -1. */
int32_t append_default(uint8_t **buf, int32_t *len, const uint8_t *image, int32_t n, int32_t width, bool blanks)
{
    // Asking for at least one byte keeps a null result meaning failure even when the buffer and
    // the column are both empty.
    void *p = realloc(*buf, (size_t)(*len + width > 0 ? *len + width : 1));
    if (p == nullptr) {
        msg_write(MSG_ERROR, "mvu_ptalt_bld_oplist: memory allocation failed");
        return -1;
    }
    *buf = static_cast<uint8_t *>(p);
    // The start is given back as an offset because a later append may move the buffer. The caller
    // must have checked n <= width, or the fill length below would wrap. With *len 12, width 8 and
    // n 3, the image goes to 12..14, the fill to 15..19, *len becomes 20 and the result is 12.
    int32_t at = *len;
    block_copy(image, *buf + at, n);
    memset(*buf + at + n, blanks ? ' ' : 0, (size_t)(width - n));
    *len += width;
    return at;
}

/* A column entry that lies inside a row of rowsize bytes. */
bool entry_ok(const uint8_t *e, int32_t rowsize)
{
    int32_t off = mvu_ipa_col_off(e);
    int32_t width = mvu_ipa_col_width(e);
    // The sum is taken in 64 bits because both values come from the archive and could overflow 32.
    // A zero-width column at the very end of the row passes.
    return off >= 0 && width >= 0 && (int64_t)off + width <= rowsize;
}

/* A slot's record inside the page (a slot the page lacks is empty): 0, or
** -1 when its length runs past the page. */
int slot_of(const uint8_t *page, int32_t s, int32_t *off, int32_t *len)
{
    *off = 0;
    *len = 0;
    // The length stays 0, so the callers' loops find nothing to do and carry on.
    if (arc_pg_nslots(page) < s) return 0;
    return arc_pg_slot_record(page, arc_pg_size(page), s, off, len) == 0 ? 0 : -1;
}

// Returns -1 so that a caller can report and fail in one statement. Type 0 stands in where no
// descriptor type is at hand, as for a slot that cannot be read.
int invalid_desc(int32_t type)
{
    msg_write(MSG_ERROR, "mvu_ptalt_bld_oplist: Invalid alter descriptor (type 0x%x) encountered", type);
    return -1;
}

bool seen_before(std::vector<uint32_t> &seen, uint32_t page)
{
    // Call it once per page visited, since asking also records the page. Without it a chain that
    // leads back to an earlier page would be followed forever.
    for (uint32_t s : seen)
        if (s == page) return true;
    seen.push_back(page);
    return false;
}

/* What one list's build works on: the element's arrays, written back on
** success. */
struct Build {
    mvu_ipa_handle_t *h;
    // Working copies of the element's pointers. Growing an array may move it, so the element's own
    // pointers can be stale while a build runs, until mvu_ptalt_bld_oplist stores these back;
    // after a failure it stores nulls.
    mvu_ipa_op_t *ops;
    int32_t filled, alloc;
    uint8_t *bufA, *bufB;
    int32_t lenA, lenB;
    int32_t ck;      /* checksum position, -1 none */
    bool ck_seen;
};

/* Applies the descriptors of slot 6 of one alter page. before and after
** are the row sizes of the alteration's old and new version. */
int apply_page(Build &b, mvu_ipa_vers_t *ve, const uint8_t *page, int32_t before, int32_t after, int32_t *shift)
{
    // A descriptor is a head of IPA_ALTDESC_HEAD bytes (old column entry at 0, new one at 8, type
    // at 24, image length at 26) followed by the image. *shift sums the width this alteration has
    // added so far. It carries over from page to page of one chain, so the caller resets it per
    // alteration and not per page.
    int32_t off, len;
    if (slot_of(page, 6, &off, &len) != 0) return invalid_desc(0);
    const uint8_t *p = page + off;
    const uint8_t *end = page + off + len;
    while (end - p > 0) {
        // The head must be complete before the type and length are read from it; when even byte 24
        // is out of reach the message gives type 0.
        if (end - p < IPA_ALTDESC_HEAD) return invalid_desc(end - p > 24 ? p[24] : 0);
        int32_t type = p[24];
        int32_t L = ld16s(p + 26);
        if (L < 0 || end - p - IPA_ALTDESC_HEAD < L) return invalid_desc(type);
        // The image is padded to a multiple of 4 and takes at least 4 bytes: L = 0 steps 4 past
        // the head, L = 5 steps 8. The check above covers the image but not its padding; if the
        // last padding runs past the slot, end - p turns negative and the signed loop test ends
        // the walk.
        int32_t step = IPA_ALTDESC_HEAD + (L < 4 ? 4 : (L + 3) & ~3);
        const uint8_t *olde = p, *newe = p + 8;
        int32_t idx = -1;
        switch (type) {
        case 1:
        case 2: {
            // An added column exists in the new version, so its entry is checked against after.
            // The L > width test below is what append_default relies on for its fill length.
            if (!entry_ok(newe, after)) return invalid_desc(type);
            int32_t width = mvu_ipa_col_width(newe);
            int32_t kind = mvu_ipa_col_kind(newe);
            if (L > width) return invalid_desc(type);
            bool blanks = kind == IPA_COL_BLANKCHAR || kind == IPA_COL_BLANKCHAR2;
            // Types 1 and 2 differ in the buffer that takes the default. pta_source must name the
            // same buffer, as pta_srcoff is an offset into it.
            int32_t at = type == 1 ? append_default(&b.bufA, &b.lenA, p + IPA_ALTDESC_HEAD, L, width, blanks)
                                   : append_default(&b.bufB, &b.lenB, p + IPA_ALTDESC_HEAD, L, width, blanks);
            if (at < 0) return -1;
            idx = new_op(&b.ops, &b.filled, &b.alloc, false, "mvu_ptalt_bld_oplist: memory allocation failed");
            if (idx < 0) return -1;
            mvu_ipa_op_t &op = b.ops[idx];
            op.pta_op = PTOCOPY;
            op.pta_source = type == 1 ? PTA_DEFBUF_A : PTA_DEFBUF_B;
            op.pta_srcoff = at;
            op.pta_dstoff = mvu_ipa_col_off(newe);
            op.pta_oldlen = op.pta_newlen = width;
            op.pta_coltype = kind;
            *shift += width;
            break;
        }
        case 3: {
            // A dropped column's entry sits in the second entry field but describes the old row,
            // so it is checked against before.
            if (!entry_ok(newe, before)) return invalid_desc(type);
            int32_t width = mvu_ipa_col_width(newe);
            int32_t kind = mvu_ipa_col_kind(newe);
            idx = new_op(&b.ops, &b.filled, &b.alloc, false, "mvu_ptalt_bld_oplist: memory allocation failed");
            if (idx < 0) return -1;
            mvu_ipa_op_t &op = b.ops[idx];
            op.pta_op = is_vc(kind) ? PTODELETEVC : PTODELETE;
            op.pta_source = OLDROW;
            // The old offset is moved into the layout reached so far. If an 8-byte column was
            // added earlier in the chain, shift is 8, a 4-byte column at old offset 20 is deleted
            // at 28, and shift drops to 4.
            op.pta_dstoff = mvu_ipa_col_off(newe) + *shift;
            op.pta_oldlen = op.pta_newlen = width;
            op.pta_coltype = kind;
            op.pta_dropvc = is_vc(kind) ? kind : 0;
            *shift -= width;
            break;
        }
        case 4: {
            // The first entry describes the column in the old row and the second in the new one,
            // so each has its own row size as the limit.
            if (!entry_ok(olde, before) || !entry_ok(newe, after)) return invalid_desc(type);
            idx = new_op(&b.ops, &b.filled, &b.alloc, false, "mvu_ptalt_bld_oplist: memory allocation failed");
            if (idx < 0) return -1;
            mvu_ipa_op_t &op = b.ops[idx];
            op.pta_op = PTOTYPECHG;
            op.pta_source = OLDROW;
            op.pta_srcoff = mvu_ipa_col_off(olde);
            op.pta_dstoff = mvu_ipa_col_off(newe);
            op.pta_oldlen = mvu_ipa_col_width(olde);
            op.pta_newlen = mvu_ipa_col_width(newe);
            op.pta_oldtype = ld16s(p + 16);
            op.pta_oldcode = ld16s(p + 18);
            op.pta_newtype = ld16s(p + 20);
            op.pta_newcode = ld16s(p + 22);
            *shift += op.pta_newlen - op.pta_oldlen;
            break;
        }
        case 5: {
            // Checksum descriptors just track a position in b.ck across the alterations: 1 sets
            // it, 2 drops it, 3 moves it. At 2 or 3 a b.ck of -1 is accepted, because the position
            // has not been learnt from an earlier descriptor. A move from 40 to 48 followed by a
            // drop at 48 ends at -1; a drop at 40 would be refused.
            int32_t sub = ld16s(p + 16), oldoff = ld16s(p + 18), newoff = ld16s(p + 22);
            b.ck_seen = true;
            if (sub == 1) {
                if (b.ck != -1) {
                    msg_write(MSG_ERROR, "ptalt_build_operlist: Invalid chksum offset");
                    return -1;
                }
                b.ck = newoff;
            } else if (sub == 2 || sub == 3) {
                if (b.ck != -1 && b.ck != oldoff) {
                    msg_write(MSG_ERROR, "ptalt_build_operlist: Invalid chksum offset");
                    return -1;
                }
                b.ck = sub == 2 ? -1 : newoff;
            } else {
                msg_write(MSG_ERROR, "ptalt_build_operlist: Invalid chksum operation");
                return -1;
            }
            break;
        }
        default:
            return invalid_desc(type);
        }
        // A type 5 descriptor leaves idx at -1 and inserts nothing. The op references above end
        // with their case blocks, which matters because this call may move b.ops.
        if (idx >= 0 && mvu_ptalt_ins_op(b.h, &b.ops, &b.filled, &b.alloc, ve, idx) != 0) return -1;
        p += step;
    }
    return 0;
}

/* The rest of mvu_ptalt_bld_oplist once the first operation is in. */
int build(Build &b, const uint8_t *desc, mvu_ipa_vers_t *ve, int32_t nlater, uint8_t *page)
{
    mvu_ipa_handle_t *h = b.h;
    uint32_t first = pg_ld32(desc, 8);
    int32_t rowsize = (int32_t)pg_ld32(desc, 12);
    uint32_t addr = mvu_ipa_pageaddr(h->ih_partnum, first);
    if (first >= kMaxPage || arc_pt_read_saved(addr, page, ARC_PT_BUF) == nullptr) {
        msg_write(MSG_ERROR, "mvu_ptalt_bld_oplist: error reading first alter-desc page 0x%08X", addr);
        return -1;
    }
    if (!(arc_pg_flags(page) & IPA_PG_ALTER)) {
        msg_write(MSG_ERROR, "mvu_ptalt_bld_oplist: page flags found (0x%x): expected 0x42)", arc_pg_flags(page));
        return -1;
    }
    int32_t off, len;
    if (slot_of(page, 3, &off, &len) != 0) return invalid_desc(0);
    // Slot 3 holds the column entries of this version's row. Variable-length and blob columns get
    // operations of their own; other columns stay covered by the whole-row copy. Trailing bytes
    // too few for an entry are ignored.
    for (int32_t at = off; at + IPA_COLENTRY_SIZE <= off + len; at += IPA_COLENTRY_SIZE) {
        const uint8_t *e = page + at;
        int32_t kind = mvu_ipa_col_kind(e);
        if (!is_vc(kind) && kind != IPA_COL_BLOB) continue;
        if (!entry_ok(e, rowsize)) return invalid_desc(0);
        int32_t idx = new_op(&b.ops, &b.filled, &b.alloc, false, "mvu_ptalt_bld_oplist: memory allocation failed");
        if (idx < 0) return -1;
        mvu_ipa_op_t &op = b.ops[idx];
        op.pta_op = kind == IPA_COL_BLOB ? PTOBLOB : PTOCOPYVC;
        op.pta_source = OLDROW;
        op.pta_srcoff = kind == IPA_COL_BLOB ? mvu_ipa_col_off(e) : -1;
        op.pta_dstoff = mvu_ipa_col_off(e);
        op.pta_oldlen = op.pta_newlen = mvu_ipa_col_width(e);
        op.pta_coltype = kind;
        // The insertion carves the column out of the copy without changing widths: a varchar at
        // 12..32 of a 40-byte row gives copy 0..12, varchar 12..32, copy 32..40 (ends exclusive).
        if (mvu_ptalt_ins_op(h, &b.ops, &b.filled, &b.alloc, ve, idx) != 0) {
            msg_write(MSG_ERROR, "mvu_ptalt_bld_oplist: insert for VC expn failed");
            return -1;
        }
    }
    // desc is the first of nlater adjoining version descriptors, and k = 0 is this version's own
    // alteration. Each one's row size is the previous one's result: sizes 40, 48, 44 and a newest
    // row of 52 give the before/after pairs 40/48, 48/44 and 44/52.
    for (int32_t k = 0; k < nlater; k++) {
        const uint8_t *d = desc + (size_t)k * IPA_VERSDESC_SIZE;
        uint32_t pg = pg_ld32(d, 8);
        int32_t before = (int32_t)pg_ld32(d, 12);
        int32_t after = k + 1 < nlater ? (int32_t)pg_ld32(d + IPA_VERSDESC_SIZE, 12) : h->ih_newrow;
        int32_t shift = 0;
        std::vector<uint32_t> seen;
        while (pg != 0) {
            addr = mvu_ipa_pageaddr(h->ih_partnum, pg);
            if (pg >= kMaxPage || seen_before(seen, pg) || arc_pt_read_saved(addr, page, ARC_PT_BUF) == nullptr) {
                msg_write(MSG_ERROR, "mvu_ptalt_bld_oplist: error reading alter descriptor page");
                return -1;
            }
            if (apply_page(b, ve, page, before, after, &shift) != 0) return -1;
            // The link is read from the same buffer after apply_page, which therefore must not
            // change or reuse the page.
            pg = pg_ld32(page, 16);
        }
    }
    // Checked once the whole history is applied, because the list reaches the newest row size only
    // then.
    if (mvu_verify_oplist(h, ve->pv_first, b.ops, b.filled) != 0) {
        msg_write(MSG_ERROR, "mvu_ptalt_bld_oplist: verify list failed (for %dth version from end)", nlater);
        return -1;
    }
    /* A history whose checksum ends dropped has none in the newest layout:
    ** no checksum operation. */
    if (b.ck_seen && b.ck != -1) {
        if (b.ck < 0 || (int64_t)b.ck + 4 > h->ih_newrow) {
            msg_write(MSG_ERROR, "ptalt_build_operlist: Invalid chksum offset");
            return -1;
        }
        // The checksum's 4 bytes lie inside the row that the list already fills, so the operation
        // is linked by hand at the chain's end: mvu_ptalt_ins_op treats operations as adjoining
        // stretches and has no place for it.
        int32_t idx = new_op(&b.ops, &b.filled, &b.alloc, true, "mvu_ptalt_bld_oplist: memory allocation failed");
        if (idx < 0) return -1;
        b.ops[idx].pta_op = PTOCHKSUM;
        b.ops[idx].pta_source = OLDROW;
        b.ops[idx].pta_dstoff = b.ck;
        int32_t last = ve->pv_first;
        for (int32_t n = 0; last >= 0 && b.ops[last].pta_next >= 0 && n <= b.filled; n++) last = b.ops[last].pta_next;
        if (last < 0)
            ve->pv_first = idx;
        else
            b.ops[last].pta_next = idx;
    }
    return 0;
}

} // namespace

int mvu_ptalt_bld_oplist(mvu_ipa_handle_t *h, const uint8_t *desc, mvu_ipa_vers_t *ve, int32_t prevfirst,
                         int32_t nlater)
{
    mvu_ipa_elem_t *e = h->ih_elem;
    MVU_DBG(DBG_MEDIUM | DBG_IPA, "mvu_ptalt_bld_oplist: version %d, previous list %d", pg_ld16(desc, 0),
            prevfirst);
    ve->pv_first = -1;
    // Without an alter-descriptor page there is nothing to convert: the list stays empty (pv_first
    // is -1) and the call succeeds.
    if (pg_ld32(desc, 8) == 0) return 0;
    // Starts from what the element already holds, so new operations and defaults go behind the
    // existing ones and indices and offsets given out earlier keep their meaning.
    Build b{h, e->ie_ops, e->ie_opfill, e->ie_opalloc, e->ie_bufA, e->ie_bufB, e->ie_lenA, e->ie_lenB, -1, false};
    int rc = -1;
    uint8_t *page = static_cast<uint8_t *>(malloc(ARC_PT_BUF));
    if (page == nullptr) {
        msg_write(MSG_ERROR, "mvu_ptalt_bld_oplist: memory allocation failed");
    } else {
        int32_t rowsize = (int32_t)pg_ld32(desc, 12);
        // The list begins as a single copy of the whole old row to offset 0; later insertions
        // carve it up or move its parts. Insertion needs this base, since into an empty list it
        // accepts nothing but an operation starting at 0.
        int32_t idx = new_op(&b.ops, &b.filled, &b.alloc, false, "mvu_ptalt_bld_oplist: memory allocation failed");
        if (idx >= 0) {
            mvu_ipa_op_t &op = b.ops[idx];
            op.pta_op = PTOCOPY;
            op.pta_source = OLDROW;
            op.pta_oldlen = op.pta_newlen = rowsize;
            if (rowsize >= 0 && mvu_ptalt_ins_op(h, &b.ops, &b.filled, &b.alloc, ve, idx) == 0 &&
                build(b, desc, ve, nlater, page) == 0)
                rc = 0;
        }
    }
    free(page);
    if (rc != 0) {
        // A failure frees the complete arrays, including what they held before this build. The
        // reset to nulls then keeps the write-back below from leaving freed pointers in the
        // element.
        free(b.ops);
        free(b.bufA);
        free(b.bufB);
        b = Build{h, nullptr, 0, 0, nullptr, nullptr, 0, 0, -1, false};
        ve->pv_first = -1;
        fail_names(h, "mvu_ptalt_bld_oplist: Building partition alter structure in memory failed for (%s:%s)");
    }
    // Done on both outcomes, because the arrays may have moved even when nothing else changed.
    e->ie_ops = b.ops;
    e->ie_opfill = b.filled;
    e->ie_opalloc = b.alloc;
    e->ie_bufA = b.bufA;
    e->ie_lenA = b.lenA;
    e->ie_bufB = b.bufB;
    e->ie_lenB = b.lenB;
    return rc;
}

namespace
{

int ins_fail(mvu_ipa_handle_t *h)
{
    fail_names(h, "mvu_ptalt_ins_op: Building partition alter structure in memory failed for (%s:%s)");
    return -1;
}

/* How far the operations after an inserted one move. */
int32_t shift_of(const mvu_ipa_op_t &op)
{
    // A copy pushes what follows back by its length, a delete pulls it forward, and a type change
    // moves it by the difference. Variable-length and blob operations replace bytes of the same
    // width, hence 0.
    if (op.pta_op == PTOCOPY) return op.pta_newlen;
    if (is_delete(op.pta_op)) return -op.pta_newlen;
    if (op.pta_op == PTOTYPECHG) return op.pta_newlen - op.pta_oldlen;
    return 0;
}

} // namespace

int mvu_ptalt_ins_op(mvu_ipa_handle_t *h, mvu_ipa_op_t **ops, int32_t *filled, int32_t *alloc, mvu_ipa_vers_t *ve,
                     int32_t idx)
{
    mvu_ipa_op_t *o = *ops;
    const int32_t kind = o[idx].pta_op;
    const int32_t nst = o[idx].pta_dstoff;
    // Offsets refer to the row as the list builds it so far. There a type change still covers the
    // column's old width: from 4 to 8 bytes at offset 16 it takes 16..20, and what follows moves
    // by 4 afterwards.
    const int32_t extent = kind == PTOTYPECHG ? o[idx].pta_oldlen : o[idx].pta_newlen;
    const int32_t ned = nst + extent;
    /* 1. The operation whose new bytes hold nst; prev is the one before it
    ** in the chain, last the chain's end. */
    int32_t cur = -1, prev = -1, last = -1, lastend = 0, steps = 0;
    // Deletes and checksums hold no bytes and cannot be chosen as cur, but they do become prev, so
    // a new operation lands behind a delete at the same offset.
    for (int32_t i = ve->pv_first; i >= 0; i = o[i].pta_next) {
        if (++steps > *filled + 1) {
            msg_write(MSG_ERROR, "mvu_verify_oplist: list's last element not null");
            return ins_fail(h);
        }
        if (!is_delete(o[i].pta_op) && o[i].pta_op != PTOCHKSUM) {
            if (nst >= o[i].pta_dstoff && nst < o[i].pta_dstoff + o[i].pta_newlen) {
                cur = i;
                break;
            }
            lastend = o[i].pta_dstoff + o[i].pta_newlen;
        }
        prev = i;
        last = i;
    }
    /* 2. Past the end: appended. */
    if (cur < 0) {
        // No gap is allowed: with the last operation ending at 40, an append must start at 40, and
        // in an empty list at 0.
        if (nst != lastend) {
            msg_write(MSG_ERROR,
                      "mvu_ptalt_ins_op: New operation's start offset (0x%x) does not match last operation's end "
                      "offset(0x%x)",
                      nst, lastend);
            return ins_fail(h);
        }
        if (last < 0)
            ve->pv_first = idx;
        else
            o[last].pta_next = idx;
        o[idx].pta_next = -1;
        return 0;
    }
    int32_t crst = o[cur].pta_dstoff, cred = crst + o[cur].pta_newlen;
    // The range test depends on the numeric order of the operation codes from PTOCOPYVC to
    // PTOBLOB.
    bool inner = kind >= PTOCOPYVC && kind <= PTOBLOB;
    /* 3. */
    if (inner) {
        if (ned > cred) {
            msg_write(MSG_ERROR,
                      "mvu_ptalt_ins_op: newop's end offset beyond  curop's end offset(nst 0x%x, ned 0x%x "
                      "crst:0x%x,cred:0x%x)",
                      nst, ned, crst, cred);
            return ins_fail(h);
        }
        // Overrides the source the caller set: the bytes come from wherever the enclosing
        // operation takes them, which may be a default buffer and not the old row.
        o[idx].pta_source = o[cur].pta_source;
    }
    /* 4. A split at nst. */
    if ((kind == PTOCOPY && nst > crst) || (inner && nst != crst && ned != cred)) {
        if (o[cur].pta_op != PTOCOPY) {
            msg_write(MSG_ERROR, "mvu_ptalt_ins_op: Invalid alter request encountered - requires splitting an "
                                 "operation which is not of type PTOCOPY or does not copy bytes from old version "
                                 "row");
            return ins_fail(h);
        }
        int32_t j = new_op(ops, filled, alloc, false, "mvu_ptalt_ins_op: memory allocation failed");
        if (j < 0) return ins_fail(h);
        // new_op may have moved the array, so o is fetched again, and the references c and n are
        // taken only after this block. The copy below also hands j the rest of the chain.
        o = *ops;
        o[j] = o[cur];
        int32_t head = nst - crst;
        o[cur].pta_oldlen = o[cur].pta_newlen = head;
        o[j].pta_dstoff = nst;
        o[j].pta_oldlen = o[j].pta_newlen = cred - nst;
        // The second half starts head bytes further into its source; -1 means there is no offset
        // to advance.
        if (o[j].pta_srcoff != -1) o[j].pta_srcoff += head;
        o[cur].pta_next = j;
        prev = cur;
        cur = j;
        crst = nst;
    }
    mvu_ipa_op_t &c = o[cur];
    mvu_ipa_op_t &n = o[idx];
    int32_t after;      /* the first operation that moves by the shift */
    if (kind == PTOCOPY) {
        if (nst != crst) {
            msg_write(MSG_ERROR,
                      "mvu_ptalt_ins_op: PTOCOPY: newop start offset != curop start off(nst 0x%x, ned 0x%x "
                      "crst:0x%x,cred:0x%x)",
                      nst, ned, crst, cred);
            return ins_fail(h);
        }
        // The new copy goes in front of cur, which then moves back. An 8-byte copy at 16 into a
        // copy 0..40 gives 0..16, the new 16..24, and 24..48.
        n.pta_next = cur;
        if (prev < 0)
            ve->pv_first = idx;
        else
            o[prev].pta_next = idx;
        prev = idx;
        after = cur;
    } else if (nst == crst && extent == c.pta_newlen) {
        /* 5b. The current operation takes the new one's place. */
        if (c.pta_op != PTOTYPECHG) {
            // The first old type is kept when c is already a type change, so successive changes
            // fold into one operation from the oldest type to the newest.
            c.pta_oldtype = n.pta_oldtype;
            c.pta_oldcode = n.pta_oldcode;
        } else if (n.pta_op == PTOTYPECHG && (c.pta_oldtype & 0xff) == (c.pta_newtype & 0xff) &&
                   (n.pta_oldtype & 0xff) == (n.pta_newtype & 0xff)) {
            /* The code the value passed through on the way: the smallest of
            ** the intermediate ones. */
            int32_t mid = c.pta_newcode;
            // 0 means none recorded yet. For new codes 6, 12 and 20 in turn, the second change
            // records 6 and the third compares 12 with it and keeps 6.
            c.pta_mincode = c.pta_mincode != 0 && c.pta_mincode < mid ? c.pta_mincode : mid;
        }
        if (n.pta_op == PTOBLOB) c.pta_srcoff = n.pta_srcoff;
        // c keeps its own pta_oldlen, the width in the source. A change from 2 to 4 bytes followed
        // by one from 4 to 8 leaves a single operation from 2 to 8, and the rest moves by 4. The
        // new element stays in the array unlinked.
        int32_t shift = shift_of(n);
        c.pta_op = n.pta_op;
        c.pta_newlen = n.pta_newlen;
        c.pta_newtype = n.pta_newtype;
        c.pta_newcode = n.pta_newcode;
        c.pta_coltype = n.pta_coltype;
        c.pta_dropvc = n.pta_dropvc;
        for (int32_t i = c.pta_next, s = 0; i >= 0 && s <= *filled; i = o[i].pta_next, s++) o[i].pta_dstoff += shift;
        return 0;
    } else if (nst == crst && extent < c.pta_newlen) {
        // The new operation takes the front of c. Deleting 4 bytes at 16 from a copy 16..40 trims
        // it to 20..40, and the shift of -4 below brings it to 16..36.
        n.pta_next = cur;
        if (prev < 0)
            ve->pv_first = idx;
        else
            o[prev].pta_next = idx;
        c.pta_dstoff += extent;
        if (c.pta_srcoff != -1) c.pta_srcoff += extent;
        c.pta_oldlen -= extent;
        c.pta_newlen -= extent;
        prev = idx;
        after = cur;
    } else if (ned == cred) {
        // The new operation takes the tail of c and is linked behind it, so the shift starts after
        // the new one. Widening 36..40 to 8 bytes in a copy 0..40 gives 0..36 and 36..44.
        c.pta_oldlen -= extent;
        c.pta_newlen -= extent;
        n.pta_next = c.pta_next;
        c.pta_next = idx;
        prev = cur;
        after = n.pta_next;
    } else {
        msg_write(MSG_ERROR,
                  "mvu_ptalt_ins_op: Unknown case for inserting TYPECHG operator(nst 0x%x, ned 0x%x "
                  "crst:0x%x,cred:0x%x)",
                  nst, ned, crst, cred);
        return ins_fail(h);
    }
    /* 6. */
    if (c.pta_newlen == 0) {
        int32_t before = -1;
        for (int32_t i = ve->pv_first, s = 0; i >= 0 && i != cur && s <= *filled; i = o[i].pta_next, s++) before = i;
        if (before < 0)
            ve->pv_first = c.pta_next;
        else
            o[before].pta_next = c.pta_next;
        if (after == cur) after = c.pta_next;
    }
    /* 7. */
    int32_t shift = shift_of(n);
    for (int32_t i = after, s = 0; i >= 0 && s <= *filled; i = o[i].pta_next, s++) o[i].pta_dstoff += shift;
    return 0;
}

int mvu_verify_oplist(mvu_ipa_handle_t *h, int32_t first, const mvu_ipa_op_t *ops, int32_t steps)
{
    int32_t rowsize = h->ih_newrow;
    int32_t lastst = 0, lasted = 0, n = 0;
    for (int32_t i = first; i >= 0; i = ops[i].pta_next) {
        // The index is tested before ops[i] is read, and the count ends the walk on a chain that
        // loops.
        if (++n > steps + 1 || i >= steps) {
            msg_write(MSG_ERROR, "mvu_verify_oplist: list's last element not null");
            goto fail;
        }
        const mvu_ipa_op_t &op = ops[i];
        if (op.pta_op == PTOCHKSUM) continue;
        int32_t st = op.pta_dstoff, ed = op.pta_dstoff + op.pta_newlen;
        int32_t nx = op.pta_next;
        // Checksum operations take no part in the adjoining order, so the neighbour to compare
        // with is the next operation of another kind.
        for (int32_t k = 0; nx >= 0 && nx < steps && ops[nx].pta_op == PTOCHKSUM && k <= steps; k++)
            nx = ops[nx].pta_next;
        if (nx >= steps) nx = -1;
        if (is_delete(op.pta_op)) {
            // A delete writes nothing, so its successor must start at the same offset: copy 0..16,
            // delete at 16, copy 16..36 is a valid list for a 36-byte row.
            if (nx >= 0 && ops[nx].pta_dstoff != st) {
                msg_write(MSG_ERROR,
                          "mvu_verify_oplist: incorrect operation list. Next operation does not start at the start "
                          "of this delete operation. opstart 0x%x, opend 0x%x, next_opstart 0x%x next_opend 0x%x",
                          st, ed, ops[nx].pta_dstoff, ops[nx].pta_dstoff + ops[nx].pta_newlen);
                goto fail;
            }
            continue;
        }
        if (nx >= 0 && ops[nx].pta_dstoff != ed) {
            msg_write(MSG_ERROR,
                      "mvu_verify_oplist: incorrect operation list. Next operation does not start at the end of "
                      "this operation. opstart 0x%x, opend 0x%x, next_opstart 0x%x, next_opend 0x%x",
                      st, ed, ops[nx].pta_dstoff, ops[nx].pta_dstoff + ops[nx].pta_newlen);
            goto fail;
        }
        lastst = st;
        lasted = ed;
    }
    // lasted is the end of the last operation that writes bytes, so a delete at the end of the
    // chain does not disturb the comparison. An empty list passes for a row size of 0.
    if (lasted != rowsize) {
        msg_write(MSG_ERROR,
                  "mvu_verify_oplist: incorrect operation list. Last operation's end does not match rowsize opstart "
                  "0x%x, opend 0x%x, rowsize 0x%x",
                  lastst, lasted, rowsize);
        goto fail;
    }
    return 0;
fail:
    fail_names(h, "mvu_verify_oplist: building partition alter structure in memory failed for (%s:%s)");
    return -1;
}
