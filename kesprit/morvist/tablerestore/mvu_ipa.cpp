/*
** The rebuild state of rows of older table versions: the per-table-handle
** ipa handle (the partition page, the rebuild and packing buffers), the
** engine-wide list of table histories shared by the fragments of a table,
** and the version-page chain each history is read from. The version pages
** are the archive's: the chain is followed once per page and at most 256
** descriptors are taken; a page that is not a version page, a row size out
** of range or a damaged slot refuses the history. Every page comes through
** arc_pt_read_saved, which gives back only a page whose size code names its
** space's page size: its own size is then the one its slots are read in.
*/
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_ipa.h"

mvu_ipa_elem_t *ipa_list = nullptr;
int32_t ipa_list_count = 0;
uint32_t ipa_generation = 1;

namespace
{

/* Row sizes beyond this are not rows of a table. */
constexpr int32_t kMaxRowSize = 0x10000;
/* Room for the largest value a type change encodes besides the row. */
constexpr int32_t kScratchExtra = 0x8010;
constexpr uint32_t kMaxPage = 0x100000u;

int32_t row_size_ok(int32_t n) { return n >= 0 && n <= kMaxRowSize; }

/* Builds a new element for the handle from its descriptors (taken over):
** 0 with h->ih_elem set and the element on the list, or -1. */
int build_element(mvu_ipa_handle_t *h, uint8_t *desc, int32_t ndesc, const arc_table_name_t &names)
{
    mvu_ipa_elem_t *e = static_cast<mvu_ipa_elem_t *>(calloc(1, sizeof *e));
    int32_t maxrow = h->ih_newrow;
    if (e != nullptr) {
        e->ie_desc = desc;
        e->ie_ndesc = ndesc;
        e->ie_vers = static_cast<mvu_ipa_vers_t *>(calloc((size_t)(ndesc > 0 ? ndesc : 1), sizeof(mvu_ipa_vers_t)));
        e->ie_warned = static_cast<uint8_t *>(calloc((size_t)h->ih_newrow / 8 + 1, 1));
    }
    if (e == nullptr || e->ie_vers == nullptr || e->ie_warned == nullptr) {
        msg_write(MSG_ERROR, "mvu_ipa_setup: memory allocation failed");
        if (e != nullptr)
            mvu_ipa_lfree(e);
        else
            free(desc);
        return -1;
    }
    for (int32_t i = 0; i < ndesc; i++) {
        const uint8_t *d = desc + (size_t)i * IPA_VERSDESC_SIZE;
        int32_t a = (int32_t)pg_ld32(d, 12), b = (int32_t)pg_ld32(d, 16);
        if (a > maxrow) maxrow = a;
        if (b > maxrow) maxrow = b;
    }
    e->ie_maxrow = maxrow;
    e->ie_newrow = h->ih_newrow;
    h->ih_elem = e;
    int32_t prev = -1;
    for (int32_t i = 0; i < ndesc; i++) {
        const uint8_t *d = desc + (size_t)i * IPA_VERSDESC_SIZE;
        e->ie_vers[i].pv_rowsize = (int32_t)pg_ld32(d, 12);
        if (mvu_ptalt_bld_oplist(h, d, &e->ie_vers[i], prev, ndesc - i) != 0) {
            h->ih_elem = nullptr;
            mvu_ipa_lfree(e);
            return -1;
        }
        prev = e->ie_vers[i].pv_first;
    }
    e->ie_names = names;
    e->ie_nvers = ndesc;
    /* Without plans (memory short) the lists are walked: same rows. */
    mvu_ipa_plan_build(e);
    if (ndesc > 0) {
        e->pts_oldvers = (uint8_t)pg_ld16(desc, 0);
        e->pts_newvers = (uint8_t)(pg_ld16(desc + (size_t)(ndesc - 1) * IPA_VERSDESC_SIZE, 0) + 1);
    }
    e->ie_next = ipa_list;
    if (ipa_list == nullptr) ipa_list_count = 0;
    ipa_list = e;
    e->ie_flags |= IPA_ELEM_COMPLETE;
    h->ih_num = ++ipa_list_count;
    return 0;
}

/* The buffers a ready handle needs for its element. 0 / -1. */
int size_buffers(mvu_ipa_handle_t *h)
{
    const mvu_ipa_elem_t *e = h->ih_elem;
    struct {
        uint8_t **buf;
        int32_t *len;
        int32_t want;
        int32_t slack;
        int32_t flag;
    } bufs[] = {
        {&h->ih_rowbuf, &h->ih_rowlen, e->ie_maxrow, 0, IPA_H_ROWBUF},
        {&h->ih_packbuf, &h->ih_packlen, h->ih_newrow, IPA_PACK_SLACK, IPA_H_PACKBUF},
        {&h->ih_scratch, &h->ih_scratchlen, e->ie_maxrow + kScratchExtra, 0, 0},
        {&h->ih_nullform, &h->ih_nulllen, e->ie_maxrow + kScratchExtra, 0, 0},
    };
    for (auto &b : bufs) {
        size_t bytes = (size_t)(b.want > 0 ? b.want : 1) + (size_t)b.slack;
        void *p = realloc(*b.buf, bytes);
        if (p == nullptr) {
            msg_write(MSG_ERROR, "mvu_ipa_setup: memory allocation failed");
            return -1;
        }
        /* Zeros: a checksum over an older version's larger row size reads
        ** past the newest row, where no rebuild writes. */
        memset(p, 0, bytes);
        *b.buf = static_cast<uint8_t *>(p);
        *b.len = b.want;
        h->ih_flags |= b.flag;
    }
    h->ih_nulllen = -1;
    return 0;
}

/* True (traced) when h is ready for partnum under the current list: the
** handle is used as it is. Inline: every row asks. */
inline bool reusable(const mvu_ipa_handle_t *h, uint32_t partnum)
{
    if (!mvu_ipa_ready(h, partnum)) return false;
    MVU_DBG(DBG_HIGH | DBG_IPA, "mvu_ipa_setup: the handle is to be reused");
    return true;
}

int setup_fail(mvu_ipa_handle_t **slot)
{
    mvu_ipa_hfree(slot);
    return -1;
}

} // namespace

int mvu_ipa_halloc(mvu_ipa_handle_t **slot, uint32_t partnum)
{
    mvu_ipa_handle_t *h = static_cast<mvu_ipa_handle_t *>(calloc(1, sizeof *h));
    if (h != nullptr) h->ih_page = static_cast<uint8_t *>(malloc(ARC_PT_BUF));
    if (h == nullptr || h->ih_page == nullptr) {
        msg_write(MSG_ERROR, "mvu_ipa_halloc: memory allocation failed");
        if (h != nullptr) free(h);
        return -1;
    }
    *slot = h;
    h->ih_flags = IPA_H_ALLOC;
    h->ih_partnum = partnum;
    uint8_t *page = h->ih_page;
    if (arc_pt_read_saved(partnum, page, ARC_PT_BUF) == nullptr) {
        msg_write(MSG_ERROR, "Unable to locate partition page 0x%08X", partnum);
        return -1;
    }
    if (!(arc_pg_flags(page) & IPA_PG_PARTITION)) {
        msg_write(MSG_ERROR, "mvu_ipa_halloc: page flags found (0x%x): expected 0x02)", arc_pg_flags(page));
        return -1;
    }
    int32_t off = 0, len = 0;
    if (arc_pg_slot_record(page, arc_pg_size(page), 1, &off, &len) != 0 || len < 14) {
        /* No descriptor that holds the fields read here: no partnum. */
        msg_write(MSG_ERROR, "mvu_ipa_halloc: partition page partnum(%x) does not match the argument partnum(%x)",
                  0u, partnum);
        return -1;
    }
    if (pg_ld32(page, (size_t)off) != partnum) {
        msg_write(MSG_ERROR, "mvu_ipa_halloc: partition page partnum(%x) does not match the argument partnum(%x)",
                  pg_ld32(page, (size_t)off), partnum);
        return -1;
    }
    h->ih_newrow = (int32_t)pg_ld32(page, (size_t)off + 8);
    int32_t count = (int16_t)pg_ld16(page, (size_t)off + 12);
    if (!row_size_ok(h->ih_newrow)) {
        msg_write(MSG_ERROR, "mvu_ipa_halloc: row size %d of partition 0x%x is invalid", h->ih_newrow, partnum);
        return -1;
    }
    int32_t coff = 0, clen = 0;
    if (arc_pg_nslots(page) >= 3 && arc_pg_slot_record(page, arc_pg_size(page), 3, &coff, &clen) != 0) {
        msg_write(MSG_ERROR, "mvu_ipa_halloc: column entries of partition 0x%x lie outside its page", partnum);
        return -1;
    }
    int32_t copied = clen / IPA_COLENTRY_SIZE;
    h->ih_ncols = count < copied ? (count > 0 ? count : 0) : copied;
    if (copied > 0) {
        h->ih_cols = static_cast<uint8_t *>(malloc((size_t)copied * IPA_COLENTRY_SIZE));
        if (h->ih_cols == nullptr) {
            msg_write(MSG_ERROR, "mvu_ipa_halloc: memory allocation failed");
            return -1;
        }
        memcpy(h->ih_cols, page + coff, (size_t)copied * IPA_COLENTRY_SIZE);
    } else {
        h->ih_ncols = 0;
    }
    return 0;
}

int mvu_ipa_hfree(mvu_ipa_handle_t **slot)
{
    if (slot == nullptr || *slot == nullptr) return 0;
    mvu_ipa_handle_t *h = *slot;
    free(h->ih_page);
    free(h->ih_rowbuf);
    free(h->ih_packbuf);
    free(h->ih_scratch);
    free(h->ih_nullform);
    free(h->ih_cols);
    free(h->ih_pack);
    free(h->ih_direct);
    free(h->ih_fast);
    free(h);
    *slot = nullptr;
    return 0;
}

int mvu_ipa_lfree(mvu_ipa_elem_t *e)
{
    if (e == nullptr) return 0;
    free(e->ie_vers);
    free(e->ie_bufA);
    free(e->ie_bufB);
    free(e->ie_desc);
    mvu_ipa_plan_free(e);
    free(e->ie_ops);
    free(e->ie_warned);
    free(e);
    return 0;
}

int mvu_ipa_delete_element(mvu_ipa_elem_t *elem)
{
    for (mvu_ipa_elem_t **p = &ipa_list; *p != nullptr; p = &(*p)->ie_next) {
        if (*p == elem) {
            *p = elem->ie_next;
            elem->ie_next = nullptr;
            ipa_list_count--;
            return 0;
        }
    }
    msg_write(MSG_ERROR, "mvu_ipa_delete_element: can not find element in ipa_list ");
    return -1;
}

int MVU_IPAfreelist(void)
{
    while (ipa_list != nullptr) {
        mvu_ipa_elem_t *e = ipa_list;
        ipa_list = e->ie_next;
        mvu_ipa_lfree(e);
    }
    ipa_list_count = 0;
    ipa_generation++;
    return 0;
}

int mvu_ipa_loadvers(mvu_ipa_handle_t *h, uint8_t **desc, int32_t *ndesc)
{
    *desc = nullptr;
    *ndesc = 0;
    uint32_t pg = pg_ld32(h->ih_page, 16);
    if (pg == 0) return 0;
    uint8_t *page = static_cast<uint8_t *>(malloc(ARC_PT_BUF));
    std::vector<uint8_t> all;
    std::vector<uint32_t> seen{h->ih_partnum & ARC_PT_MAX_LPAGE};
    int rc = -1;
    if (page == nullptr) {
        msg_write(MSG_ERROR, "mvu_ipa_loadvers: memory allocation failed");
        return -1;
    }
    while (pg != 0) {
        uint32_t addr = mvu_ipa_pageaddr(h->ih_partnum, pg);
        bool again = pg >= kMaxPage;
        for (uint32_t s : seen) again |= s == pg;
        if (again || arc_pt_read_saved(addr, page, ARC_PT_BUF) == nullptr) {
            msg_write(MSG_ERROR, "mvu_ipa_loadvers: unable to read partition page 0x%08X", addr);
            goto done;
        }
        seen.push_back(pg);
        if (!(arc_pg_flags(page) & IPA_PG_VERSION)) {
            msg_write(MSG_ERROR, "mvu_ipa_loadvers: page flags found (0x%x): expected 0x22)", arc_pg_flags(page));
            goto done;
        }
        int32_t off = 0, len = 0;
        if (arc_pg_nslots(page) >= 6 && arc_pg_slot_record(page, arc_pg_size(page), 6, &off, &len) != 0) {
            msg_write(MSG_ERROR, "mvu_ipa_loadvers: unable to read partition page 0x%08X", addr);
            goto done;
        }
        int32_t n = len / IPA_VERSDESC_SIZE;
        if ((int64_t)all.size() / IPA_VERSDESC_SIZE + n > IPA_MAX_VERSIONS) {
            msg_write(MSG_ERROR, "mvu_ipa_loadvers: too many versions (%d)",
                      (int32_t)(all.size() / IPA_VERSDESC_SIZE) + n);
            goto done;
        }
        for (int32_t i = 0; i < n; i++) {
            const uint8_t *d = page + off + i * IPA_VERSDESC_SIZE;
            int32_t a = (int32_t)pg_ld32(d, 12), b = (int32_t)pg_ld32(d, 16);
            if (!row_size_ok(a) || !row_size_ok(b)) {
                msg_write(MSG_ERROR, "mvu_ipa_loadvers: row size %d of version %d is invalid",
                          row_size_ok(a) ? b : a, pg_ld16(d, 0));
                goto done;
            }
        }
        all.insert(all.end(), page + off, page + off + (size_t)n * IPA_VERSDESC_SIZE);
        pg = pg_ld32(page, 16);
    }
    if (!all.empty()) {
        *desc = static_cast<uint8_t *>(malloc(all.size()));
        if (*desc == nullptr) {
            msg_write(MSG_ERROR, "mvu_ipa_loadvers: memory allocation failed");
            goto done;
        }
        memcpy(*desc, all.data(), all.size());
        *ndesc = (int32_t)(all.size() / IPA_VERSDESC_SIZE);
    }
    rc = 0;
done:
    free(page);
    return rc;
}

int mvu_ipa_setup(mvu_ipa_handle_t **slot, uint32_t partnum)
{
    if (partnum & 0x80000000u) {
        msg_write(MSG_ERROR, "mvu_ipa_setup: invalid partnum 0x%x", partnum);
        return setup_fail(slot);
    }
    mvu_ipa_handle_t *h = *slot;
    if (reusable(h, partnum)) return 0;
    if (h != nullptr) {
        MVU_DBG(DBG_MEDIUM | DBG_IPA, "mvu_ipa_setup: handle flags 0x%d, reallocating the handle.. ", h->ih_flags);
        mvu_ipa_hfree(slot);
    }
    if (mvu_ipa_halloc(slot, partnum) != 0) {
        msg_write(MSG_ERROR, "mvu_ipa_setup: unable to allocate ipa handle:partnum %d errno %d", (int32_t)partnum,
                  errno);
        return setup_fail(slot);
    }
    h = *slot;
    uint8_t *desc = nullptr;
    int32_t ndesc = 0;
    if (mvu_ipa_loadvers(h, &desc, &ndesc) != 0) {
        msg_write(MSG_ERROR, "mvu_ipa_setup: unable to load version strs:partnum %d errno %d", (int32_t)partnum,
                  errno);
        return setup_fail(slot);
    }
    arc_table_name_t names;
    int32_t off, len;
    if (arc_pg_nslots(h->ih_page) >= 2 && arc_pg_slot_record(h->ih_page, arc_pg_size(h->ih_page), 2, &off, &len) == 0)
        arc_split_table_name(h->ih_page + off, len, &names);
    else
        memset(&names, 0, sizeof names);
    uint8_t oldest = ndesc > 0 ? (uint8_t)pg_ld16(desc, 0) : 0;
    uint8_t onepast =
        ndesc > 0 ? (uint8_t)(pg_ld16(desc + (size_t)(ndesc - 1) * IPA_VERSDESC_SIZE, 0) + 1) : 0;
    h->ih_elem = nullptr;
    for (mvu_ipa_elem_t *e = ipa_list; e != nullptr; e = e->ie_next) {
        /* The same table and the same version range (8-bit numbers, so a
        ** range that ends at 255 matches too). */
        if (!arc_same_table(1, nullptr, e->ie_names.database, e->ie_names.table, nullptr, names.database,
                            names.table) ||
            e->ie_nvers != ndesc || e->pts_oldvers != oldest || e->pts_newvers != onepast ||
            e->ie_newrow != h->ih_newrow)
            continue;
        if (e->ie_flags & IPA_ELEM_COMPLETE) {
            MVU_DBG(DBG_MEDIUM | DBG_IPA, "mvu_ipa_setup: ipa_list element exists for the handle.");
            free(desc);
            desc = nullptr;
            h->ih_elem = e;
        } else {
            mvu_ipa_delete_element(e);
            mvu_ipa_lfree(e);
        }
        break;
    }
    if (h->ih_elem == nullptr && build_element(h, desc, ndesc, names) != 0) return setup_fail(slot);
    if (size_buffers(h) != 0) return setup_fail(slot);
    /* Without the compiled entries (memory short, or entries a row could
    ** fail on) mvu_ipa_compress_row packs: same rows, same messages. */
    mvu_ipa_pack_build(h);
    h->ih_generation = ipa_generation;
    h->ih_flags |= IPA_H_READY;
    return 0;
}

int MVU_IPAClose(struct mvu_ipa_handle **slot)
{
    mvu_ipa_hfree(slot);
    MVU_IPAfreelist();
    return 0;
}
