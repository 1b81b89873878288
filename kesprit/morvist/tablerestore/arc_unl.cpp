/*
** The table extraction: in table-restore mode the archive scan hands every
** current partition page and every data, remainder, partition-blob and
** smart-blob page here. A partition page of a table some command restores
** opens that table's handle and adds its extents to the master extent list;
** a page inside one of those extents goes to the row path (MVU_Next) or to
** the smart-blob path. At the end every table is closed and its result line
** written. The dbspace's compression-dictionary partition is followed so
** that compressed fragments can be expanded.
**
** Distrusted: every field of an archived partition page. Extent sizes are
** computed in 64 bits and an extent that covers no page is never listed
** (the list ends at its first empty entry, so one sorted into the middle
** would hide every later table's pages); slots are read only inside the
** page; a page entry made before the extraction was opened (pipe mode, a
** failed start) takes nothing and reads no engine state.
*/
#include "kesprit/morvist/tablerestore/arc_unl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_chunk.h"
#include "kesprit/morvist/archive/arc_scan.h"
#include "kesprit/morvist/logrestore/arc_log_driver.h"
#include "kesprit/morvist/logrestore/mvu_log_stage.h"
#include "kesprit/morvist/logrestore/mvu_name.h"
#include "kesprit/morvist/logrestore/mvu_name_rsc.h"
#include "kesprit/morvist/tablerestore/mvu_dict.h"
#include "kesprit/morvist/tablerestore/mvu_engine.h"
#include "kesprit/morvist/tablerestore/mvu_esql.h"
#include "kesprit/morvist/tablerestore/mvu_handle.h"
#include "kesprit/morvist/tablerestore/mvu_request.h"
#include "kesprit/morvist/tablerestore/mvu_roz.h"
#include "kesprit/morvist/tablerestore/mvu_sblob.h"
#include "kesprit/morvist/tablerestore/mvu_services.h"
#include "kesprit/morvist/tablerestore/mvu_sqlcache.h"
#include "kesprit/morvist/tablerestore/mvu_sqlopt.h"
#include "kesprit/morvist/tablerestore/mvu_storage.h"
#include "oslib/nt_security.h"

namespace {

/* Descriptor words read from slot 1 of a partition page. */
const size_t k_d_maxrow = 8;
const size_t k_d_kind = 14;
const size_t k_d_first_ext = 28;
const size_t k_d_next_ext = 32;
const size_t k_d_alloc = 36;
const size_t k_d_data = 44;
const size_t k_d_comp = 48;
const uint32_t k_flag_compressed = 0x8000000u;
const uint32_t k_flag_ipa = 0x10u;
const uint32_t k_flag_blobtype = 0x1000u;
const uint16_t k_slot_continued = 0x8000u;
const int32_t k_blobdict_entry = 16;

struct ExtractState {
    bool open = false;
    bool delayed_pending = false;
    int32_t compress_partnum = -1;
    int32_t highest_space = 0;
    bool compressed_in_space = false;
    bool compressed_any = false;
    int32_t sblob_tables = -1;
    arc_unl_table_t *tables = nullptr;
    std::vector<arc_master_extent_t> master;
};
ExtractState g;

/* The log mode asks for the logs to be staged or applied after this. */
bool mvu_unl_logs_follow(void) { return arc_log_test_mode(ARC_LOG_STAGE | ARC_LOG_APPLY) != 0; }

const char *or_not_set(const char *s) { return (s != nullptr && s[0] != '\0') ? s : "<Not Set>"; }
const char *or_blank(const char *s) { return (s != nullptr && s[0] != '\0') ? s : " "; }
const char *or_empty(const char *s) { return s != nullptr ? s : ""; }
/* An object's database and table names for a message: "" for a missing
** object or name. */
const char *db_of(const mvu_object_t *o) { return o != nullptr ? or_empty(o->database) : ""; }
const char *table_of(const mvu_object_t *o) { return o != nullptr ? or_empty(o->table) : ""; }

bool is_copy(const mvu_command_t *c) { return (c->state & MVU_STATE_COMPRESS_COPY) != 0; }
bool extracts(const mvu_command_t *c) { return (c->flags & MVU_CMD_EXTRACTS) != 0; }
bool disabled(const mvu_command_t *c) { return (c->flags & MVU_CMD_DISABLED) != 0; }

/* The raw length word of slot s (its top bit: continued), 0 when the slot
** table does not hold it. */
uint16_t slot_word(const uint8_t *page, int32_t size, int32_t s)
{
    int64_t at = (int64_t)size - 4 - 4 * (int64_t)s + 2;
    if (s < 1 || s > arc_pg_nslots(page) || at < PG_HEADER_SIZE || !arc_pg_slots_fit(page, size)) return 0;
    return pg_ld16(page, (size_t)at);
}

/* A slot's bytes inside the page: null when it lies outside or is empty. */
const uint8_t *slot_bytes(const uint8_t *page, int32_t size, int32_t s, int32_t *len)
{
    int32_t off = 0;
    *len = 0;
    if (!arc_pg_slots_fit(page, size) || arc_pg_slot_record(page, size, s, &off, len) != 0 || *len <= 0)
        return nullptr;
    return page + off;
}

/* The first enabled extracting command whose source table has the names'
** database and table (owners not compared), or null. */
mvu_command_t *selecting_command(const arc_table_name_t *names)
{
    for (mvu_command_t *c = mvu_commands; c != nullptr; c = c->next) {
        if (!extracts(c) || disabled(c) || c->source == nullptr) continue;
        if (arc_same_table(1, nullptr, c->source->database, c->source->table, nullptr, names->database,
                           names->table))
            return c;
    }
    return nullptr;
}

/*
** A partition page whose size code does not name its space's page size
** (size): none of it is believed, neither its descriptor nor its extents,
** and its partition is not selected. The page scan has reported the page
** with its code already (arc_pt_save refuses to save it: "Page C_P: size
** code N (S bytes) is not the space's page size Z."); here the table it
** belongs to is told from its names alone, read in the space's size when
** the code names a larger one (the bytes that hold the page then cover
** that size); a smaller code leaves only its own bytes, whose names are in
** doubt and seldom readable. The command that restores that table is
** refused, so that the end names the table ("not selected", or "not
** restored whole" when another partition of it was taken); a table that
** cannot be told is the one not located at the end.
*/
void refuse_partition_page(const uint8_t *page, int32_t size)
{
    int32_t coded = arc_pg_size(page);
    int32_t nlen = 0;
    const uint8_t *s2 = slot_bytes(page, coded > size ? size : coded, 2, &nlen);
    arc_table_name_t names;
    memset(&names, 0, sizeof names);
    if (s2 != nullptr) arc_split_table_name(s2, nlen, &names);
    MSGW(DBG_MEDIUM | DBG_MVU, "Refused partition page %d_%d (%s.%s): size code %d, space's page size %d",
         arc_pg_chunk(page), arc_pg_pagenum(page), names.database, names.table, (int)(pg_ld16(page, 8) >> 11),
         (int)size);
    bool sblob_space = arc_session != nullptr && (arc_session->scan_flags & 0x8000);
    mvu_command_t *c = s2 != nullptr && !sblob_space ? selecting_command(&names) : nullptr;
    if (c == nullptr) return;
    c->unl_refused = "its partition page's size code is not its space's page size";
    MSGW(MSG_ERROR, "Table %s.%s is being skipped", names.database, names.table);
}

void free_fragment(arc_unl_fragment_t *f)
{
    while (f->blobdicts != nullptr) {
        arc_blob_dict_t *b = f->blobdicts;
        f->blobdicts = b->next;
        free(b);
    }
    free(f);
}

void free_table(arc_unl_table_t *t)
{
    while (t->fragments != nullptr) {
        arc_unl_fragment_t *f = t->fragments;
        t->fragments = f->next;
        free_fragment(f);
    }
    free(t);
}

void sort_master(void)
{
    std::stable_sort(g.master.begin(), g.master.end(), [](const arc_master_extent_t &a, const arc_master_extent_t &b) {
        return arc_extent_compare(&a, &b) < 0;
    });
}

/* At the end: the record's names become the target's (owner when set). */
void names_of_target(arc_unl_table_t *t)
{
    mvu_command_t *c = t->command;
    if (c == nullptr || c->target == nullptr) return;
    snprintf(t->names.database, sizeof t->names.database, "%s", or_empty(c->target->database));
    snprintf(t->names.table, sizeof t->names.table, "%s", or_empty(c->target->table));
    if (c->target->owner != nullptr && c->target->owner[0] != '\0')
        snprintf(t->names.owner, sizeof t->names.owner, "%s", c->target->owner);
}

/* Step 6 of the start: undoes the tracking columns added to the targets
** when the list of spaces to scan cannot be built. */
void unalter_targets(void)
{
    for (mvu_command_t *c = mvu_commands; c != nullptr; c = c->next) {
        mvu_handle_t *h = c->handle;
        if (h == nullptr || h->ah_dsttab == nullptr || !(h->ah_dsttab->attributes & MVU_ATTR_TRACK_ADDED)) continue;
        if (MVU_SQLSetConnection(h) != 0 || MVU_SQLBegin(h) != 0 || MVU_SQLUnAlterTable(h->ah_dsttab) != 0) {
            MVU_SQLCommit(h, 0, 1);
            continue;
        }
        MVU_SQLCommit(h, 0, 1);
    }
}

/* Step 4 of the partition page: the compression partition of the dbspace.
** 1 when the page was taken (saved), -1 on failure, 0 to go on. */
int compression_partition(const uint8_t *page, int32_t size, const uint8_t *desc, const arc_table_name_t *names)
{
    uint32_t partnum = arc_pt_desc_partnum(desc);
    if ((partnum & ARC_PT_MAX_LPAGE) == 1) {
        int32_t comp = (int32_t)pg_ld32(desc, k_d_comp);
        g.compress_partnum = (comp == 0 || comp == -1) ? -1 : comp;
        int32_t space = (int32_t)((partnum >> 20) & 0xFFF);
        if (space > g.highest_space) {
            g.highest_space = space;
            arc_compress_state = 1;
            g.compressed_in_space = false;
        }
        return 0;
    }
    if (g.compress_partnum == -1 || partnum != (uint32_t)g.compress_partnum) return 0;
    if (arc_compress_state == 2) {
        int32_t space = ARC_PT_SPACE(partnum);
        MSGW(DBG_LOW | DBG_MVU, "Processing the compression partition-page for dbspace '%d.", (int)space);
        if (MVU_AddCompressDictTarget(names->database, mvu_comp_dict_table_name()) == -1) {
            MSGW(MSG_ERROR, "Unable to add the compression partition for dbspace '%s'.", arc_dbspace_name(space));
            return -1;
        }
        MSGW(DBG_LOW | DBG_MVU, "Added Compression partition 0x%x (For dbspace '%s').", partnum,
             arc_dbspace_name(space));
        return 0;
    }
    if (arc_compress_state == 1) {
        MSGW(DBG_LOW | DBG_MVU, "Saving the compression partition-page for dbspace %d.", (int)ARC_PT_SPACE(partnum));
        uint8_t *copy = (uint8_t *)malloc((size_t)size);
        if (copy == nullptr) {
            MSGW(MSG_ERROR, "Cannot allocate memory to save the compression dictionary                             "
                            "partition page.");
            return -1;
        }
        memcpy(copy, page, (size_t)size);
        free(arc_compress_page);
        arc_compress_page = copy;
        return 1;
    }
    return 0;
}

/* Step 6: a new fragment of a selected table, its compression and blob
** dictionaries read from slots 7 and 8. Null (reported) on allocation
** failure. */
arc_unl_fragment_t *new_fragment(const uint8_t *page, int32_t size, const uint8_t *desc, uint32_t pflags)
{
    uint32_t partnum = arc_pt_desc_partnum(desc);
    arc_unl_fragment_t *f = (arc_unl_fragment_t *)calloc(1, sizeof *f);
    if (f == nullptr) {
        MSGW(MSG_ERROR, "Cannot allocate memory to hold new fragment (partnum=%d).\n.", (int)partnum);
        return nullptr;
    }
    f->partnum = partnum;
    f->maxrowsize = (int32_t)pg_ld32(desc, k_d_maxrow);
    if (pflags & k_flag_compressed) {
        int32_t len = 0;
        const uint8_t *s7 = slot_bytes(page, size, 7, &len);
        f->flags |= ARC_FRAG_COMPRESSED;
        f->dictid = (s7 != nullptr && len >= 4) ? (int32_t)pg_ld32(s7, 0) : 0;
        MSGW(DBG_LOW | DBG_MVU, "Fragment %d is compressed.", (int)partnum);
        g.compressed_in_space = true;
        g.compressed_any = true;
    } else {
        MSGW(DBG_LOW | DBG_MVU, "Fragment %d is NOT compressed.", (int)partnum);
    }
    if (arc_pg_nslots(page) >= 8) {
        int32_t len = 0;
        const uint8_t *s8 = slot_bytes(page, size, 8, &len);
        int32_t n = s8 != nullptr ? len / k_blobdict_entry : 0;
        for (int32_t i = 0; i < n; i++) {
            arc_blob_dict_t *b = (arc_blob_dict_t *)calloc(1, sizeof *b);
            if (b == nullptr) {
                MSGW(MSG_ERROR, "Cannot allocate memory to hold compress dict (partnum=%d).\n.", (int)partnum);
                free_fragment(f);
                return nullptr;
            }
            const uint8_t *e = s8 + (size_t)i * k_blobdict_entry;
            b->coloffset = (int16_t)pg_ld16(e, 0);
            b->dictid = (int32_t)pg_ld32(e, 4);
            b->state = 'C';
            b->next = f->blobdicts;
            f->blobdicts = b;
        }
        if (n > 0) g.compressed_in_space = true;
    }
    return f;
}

/* The extent map of a partition page, copied into copy (the map lives in a
** shared buffer that the next build overwrites); null, reported, when the
** page's extent list cannot be read. */
const arc_extent_t *extent_map_copy(const uint8_t *page, std::vector<arc_extent_t> &copy)
{
    const arc_extent_t *map = mvu_pt_get_qvx_extentmap(page);
    if (map == nullptr) {
        MSGW(MSG_ERROR, "Unable to get extent information.");
        return nullptr;
    }
    copy.assign(map, map + arc_pt_extent_count(map) + 1);
    return copy.data();
}

bool extent_listed(const arc_extent_t *map)
{
    if (map == nullptr || map[0].chunk == 0) return false;
    for (const arc_master_extent_t &e : g.master)
        if (e.chunk == (int32_t)map[0].chunk && e.page == (int32_t)map[0].offset) return true;
    return false;
}

/* Step 11: whether pages of the partition went by before its partition
** page. 0 none, non-zero some (or a run that could not be checked). */
int pages_already_scanned(const uint8_t *desc, const arc_extent_t *map, int32_t page_size)
{
    int32_t used = arc_pt_desc_npused(desc);
    int32_t runs = 0;
    for (int64_t lp = 0; lp < used && runs < used; runs++) {
        int32_t chunk = 0;
        int64_t phys = 0, left = 0;
        if (arc_pt_lpage_to_phys(desc, map, (uint32_t)lp, &chunk, &phys, &left) != 0 || left <= 0) {
            MSGW(MSG_ERROR, "Unable to convert logical address to physical address");
            return -1;
        }
        int64_t n = std::min<int64_t>(left, used - lp);
        int32_t units = std::max<int32_t>(1, page_size / PG_UNIT);
        int32_t page = (int32_t)phys;
        int64_t count64 = n * units;
        int32_t count = count64 > INT32_MAX ? INT32_MAX : (int32_t)count64;
        int r = arc_unl_pages_scanned(chunk, &page, &count);
        if (r != 0) return r;
        lp += n;
    }
    return 0;
}

/* The BYTE/TEXT pieces and the smart-blob requests an earlier run left
** for partnum: 0 / -1 (reported). */
int forget_partition(uint32_t partnum)
{
    return mvu_sql_forget_pieces(partnum) != 0 || mvu_sblob_forget_requests(partnum) != 0 ? -1 : 0;
}

/* The rows of t's fragments still waiting in the work tables at the end:
** a piece or a BYTE/TEXT value they need never came. -1 when they could
** not be counted (reported). Only the SQL work tables are asked. */
int32_t unfinished_rows(const arc_unl_table_t *t)
{
    if (mvu_piece_store()->insert_tuple != MVU_SQLInsertTuple) return 0;
    /* The work tables are reached from the table's own connection, as its
    ** close reaches them: another table's close may have left none
    ** current. */
    if (MVU_SQLSetConnection(t->handle) != 0) return -1;
    int32_t total = 0;
    std::vector<uint32_t> seen;
    for (const arc_unl_fragment_t *f = t->fragments; f != nullptr; f = f->next) {
        if (std::find(seen.begin(), seen.end(), f->partnum) != seen.end()) continue;
        seen.push_back(f->partnum);
        int32_t n = 0;
        if (mvu_sql_count_unfinished_rows(f->partnum, &n) != 0) return -1;
        total += n;
    }
    return total;
}

/* One error line for a table whose target did not get every row the
** archive holds, with what was skipped; nothing for a whole table. */
void report_incomplete(const arc_unl_table_t *t, int32_t unfinished, double filter_failed)
{
    const mvu_command_t *c = t->command;
    std::string why;
    auto add = [&why](const std::string &part) { why += (why.empty() ? "" : ", ") + part; };
    auto count = [](uint32_t n, const char *one, const char *many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    if (t->failed_pages > 0) add(count(t->failed_pages, "page failed", "pages failed"));
    if (t->unread_pages > 0) add(count(t->unread_pages, "page not read from the archive", "pages not read from the archive"));
    if (t->inserts_disabled) add("its inserts disabled after an error, its later pages not read");
    if (t->restart_needed) add("pages read before its partition page, restart required");
    if (filter_failed > 0) {
        char n[32];
        snprintf(n, sizeof n, "%0.10g", filter_failed);
        add(std::string(n) + (filter_failed == 1 ? " row" : " rows") + " whose filter failed");
    }
    if (unfinished > 0) add(count((uint32_t)unfinished, "row left incomplete", "rows left incomplete"));
    if (unfinished < 0) add("rows left incomplete not counted");
    if (c->unl_refused != nullptr) add(std::string("a partition not selected: ") + c->unl_refused);
    if (why.empty()) return;
    MSGW(MSG_ERROR, "Table %s:%s was not restored whole (%s); target %s:%s is missing rows",
         db_of(c->source), table_of(c->source), why.c_str(), db_of(c->target), table_of(c->target));
}

} // namespace

/* ---- the master extent list ---- */

int arc_extent_compare(const void *a, const void *b)
{
    const arc_master_extent_t *x = (const arc_master_extent_t *)a;
    const arc_master_extent_t *y = (const arc_master_extent_t *)b;
    if (x->chunk != y->chunk) return x->chunk < y->chunk ? -1 : 1;
    if (x->page != y->page) return x->page < y->page ? -1 : 1;
    return 0;
}

int arc_unl_add_extents(const arc_extent_t *map, int32_t pages_used, int32_t page_size, uint32_t partnum,
                        arc_unl_table_t *table, arc_unl_fragment_t *fragment)
{
    int32_t n = arc_pt_extent_count(map);
    int64_t units = std::max<int64_t>(1, page_size / PG_UNIT);
    std::vector<arc_master_extent_t> add;
    for (int32_t i = 0; i < n; i++) {
        int64_t end = std::min<int64_t>((int64_t)map[i + 1].lpage, (int64_t)pages_used);
        int64_t size = (end - (int64_t)map[i].lpage) * units;
        if (size > INT32_MAX) {
            MSGW(MSG_ERROR, "Unable to get extent information.");
            return -1;
        }
        /* An extent holding no used page is not listed: the list ends at
        ** its first empty entry. */
        if (size <= 0) continue;
        arc_master_extent_t e;
        e.page = (int32_t)map[i].offset;
        e.chunk = (int32_t)map[i].chunk;
        e.partnum = partnum;
        e.lpage = (int32_t)map[i].lpage;
        e.size = (int32_t)size;
        e.table = table;
        e.fragment = fragment;
        add.push_back(e);
    }
    g.master.insert(g.master.end(), add.begin(), add.end());
    sort_master();
    return 0;
}

arc_master_extent_t *arc_unl_find_extent(const uint8_t *page)
{
    if (g.master.empty()) return nullptr;
    arc_master_extent_t key;
    memset(&key, 0, sizeof key);
    key.chunk = arc_pg_chunk(page);
    key.page = arc_pg_pagenum(page);
    /* The last entry at or before (chunk, page). */
    auto it = std::upper_bound(g.master.begin(), g.master.end(), key,
                               [](const arc_master_extent_t &a, const arc_master_extent_t &b) {
                                   return arc_extent_compare(&a, &b) < 0;
                               });
    if (it == g.master.begin()) return nullptr;
    --it;
    if (it->chunk != key.chunk) return nullptr;
    if ((int64_t)key.page < (int64_t)it->page + it->size) return &*it;
    return nullptr;
}

int arc_unl_drop_extents(arc_unl_table_t *table)
{
    size_t before = g.master.size();
    g.master.erase(std::remove_if(g.master.begin(), g.master.end(),
                                  [table](const arc_master_extent_t &e) { return e.table == table; }),
                   g.master.end());
    return (int)(before - g.master.size());
}

/* The pages of a listed extent that the scan never read (their bits clear
** in the chunk's map) are added to its table's unread pages: pages left
** out of the archive, whose rows are not restored. An extent whose chunk
** map cannot be had is not counted. */
static void count_unread_pages(const arc_master_extent_t &e)
{
    arc_unl_table_t *t = e.table;
    if (t == nullptr || t->handle == nullptr || t->command == nullptr || is_copy(t->command)) return;
    arc_chunk_map_t *m = nullptr;
    if (!arc_chunk_is_open(e.chunk) || arc_getmap(e.chunk, arc_session) != 0 || (m = arc_chunk_map(e.chunk)) == nullptr)
        return;
    const uint8_t *bits = arc_chunk_bits(m);
    int64_t units = std::max<int64_t>(1, m->desc.pagesize / PG_UNIT);
    int64_t limit = (int64_t)m->nbytes * 8;
    for (int64_t u = e.page; u < (int64_t)e.page + e.size; u += units)
        if (u < 0 || u >= limit || !arc_bit_test(bits, (uint32_t)u)) t->unread_pages++;
}

int arc_free_master_extlist_impl(int32_t space)
{
    MSGW(DBG_MEDIUM | DBG_MVU, "Freeing master extent list dbs = %d", (int)space);
    size_t before = g.master.size();
    for (const arc_master_extent_t &e : g.master)
        if (space == 0 || (e.table != nullptr && ARC_PT_SPACE(e.table->partnum) == space)) count_unread_pages(e);
    if (space == 0) {
        g.master.clear();
        g.master.shrink_to_fit();
    } else {
        g.master.erase(std::remove_if(g.master.begin(), g.master.end(),
                                      [space](const arc_master_extent_t &e) {
                                          return e.table != nullptr && ARC_PT_SPACE(e.table->partnum) == space;
                                      }),
                       g.master.end());
    }
    MSGW(DBG_MEDIUM | DBG_MVU, "EXIT Freed master extent list (remove=%d)", (int)(before - g.master.size()));
    return 0;
}

void arc_free_master_extlist(int32_t space) { arc_free_master_extlist_impl(space); }

const arc_master_extent_t *arc_unl_master_list(int32_t *count)
{
    if (count != nullptr) *count = (int32_t)g.master.size();
    return g.master.empty() ? nullptr : g.master.data();
}

arc_unl_table_t *arc_unl_tables(void) { return g.tables; }

/* ---- start ---- */

int arc_unl_open(void *, struct arc_session *)
{
    MSGW(DBG_LOW | DBG_MVU, "Starting Table Extraction");
    if (g.open) {
        MSGW(MSG_WARNING, "Trying to re-int arc_unl_open");
        return 0;
    }
    g = ExtractState();
    if (arc_pipe_mode() != 0) {
        MSGW(MSG_WARNING, "Table extraction for level 0 archive only");
        return 0;
    }
    mvu_command_t *commands = nullptr;
    /* The engine logs in to its database server as the process user, whom
    ** only the security layer knows. */
    bool secure = security_init() == 0;
    if (!secure) MSGW(MSG_CRITICAL, "Could not initialize the security subsystem.");
    if (!secure || MVU_Init(arc_config_command_file(), &commands) != 0) {
        MSGW(MSG_CRITICAL, "Unable to initialize extraction");
        return -1;
    }
    int32_t counted = 0;
    for (mvu_command_t *c = mvu_commands; c != nullptr; c = c->next) {
        if (!extracts(c) || c->target == nullptr) continue;
        const char *sd = c->source != nullptr ? c->source->database : nullptr;
        const char *st = c->source != nullptr ? c->source->table : nullptr;
        if (disabled(c)) {
            MSGW(MSG_STATUS, "Restore disabled for %s:%s into %s:%s", or_not_set(sd), or_not_set(st),
                 or_not_set(c->target->database), or_not_set(c->target->table));
        } else {
            MSGW(MSG_STATUS, "Extracting table %s:%s into %s:%s", or_not_set(sd), or_not_set(st),
                 or_not_set(c->target->database), or_not_set(c->target->table));
            counted++;
        }
    }
    if (counted == 0) {
        MSGW(MSG_CRITICAL, "Unable to continue -- no tables to restore.");
        return -1;
    }
    if (arc_config.dbspace_list != nullptr) {
        MSGW(DBG_LOW | DBG_MVU, "Using dbspace list from config file.");
    } else if (mvu_dbslice_expand() != 0) {
        unalter_targets();
        return -1;
    }
    bool have_pit = false;
    if (arc_config.point_in_time != nullptr) {
        MSGW(DBG_LOW | DBG_MVU, "Using time from config file.");
        have_pit = true;
    } else {
        mvu_datetime_t *pit = nullptr;
        if (MVU_GetPIT(&pit) != 0)
            MSGW(MSG_WARNING, "Unable to retrieve restore time, using latest.");
        have_pit = pit != nullptr;
        dt_free(pit);
    }
    MSGW(DBG_LOW | DBG_MVU, "Table(s) will be restored to <%s> with%s logs", have_pit ? "PIT specified" : "current",
         mvu_unl_logs_follow() ? "" : "out");
    g.open = true;
    return 0;
}

/* ---- partition pages ---- */

int arc_unl_pages_scanned(int32_t chunk, int32_t *page, int32_t *count)
{
    int32_t skip = (count != nullptr && *count > 0) ? *count : 1;
    if (!arc_chunk_is_open(chunk)) {
        MSGW(MSG_ERROR, "chunk number %d not open\n", (int)chunk);
        MSGW(MSG_ERROR, "Skipping %d pages starting at %d\n", (int)skip, (int)*page);
        *count = 0;
        return -2;
    }
    int32_t highest = arc_session != nullptr ? arc_session->max_chunk : 0;
    if (chunk == 0 || chunk > highest + 1) {
        MSGW(MSG_ERROR, "Invalid chunk number %d\n", (int)chunk);
        MSGW(MSG_ERROR, "Skipping %d pages starting at %d\n", (int)skip, (int)*page);
        return -1;
    }
    arc_chunk_map_t *m = nullptr;
    if (arc_getmap(chunk, arc_session) != 0 || (m = arc_chunk_map(chunk)) == nullptr) {
        MSGW(MSG_ERROR, "Could not get chunk %d\n", (int)chunk);
        MSGW(MSG_ERROR, "Skipping %d pages starting at %d\n", (int)skip, (int)*page);
        return -4;
    }
    const uint8_t *bits = arc_chunk_bits(m);
    int64_t limit = std::min<int64_t>((int64_t)m->desc.size, (int64_t)m->nbytes * 8);
    for (int64_t p = *page; p < (int64_t)*page + *count; p++) {
        if (p >= limit || p < 0) {
            MSGW(MSG_ERROR, "Page offset %d larger than chunk %d\n", (int)p, (int)chunk);
            *page = (int32_t)p;
            return -4;
        }
        if (arc_bit_test(bits, (uint32_t)p)) {
            MSGW(MSG_ERROR, "Page 0x%08x scanned found in bitmaps", (unsigned)p);
            *page = (int32_t)p;
            return 1;
        }
    }
    *count = 0;
    return 0;
}

int arc_unl_table_attributes(mvu_command_t *command, const arc_table_name_t *names, const uint8_t *desc)
{
    mvu_object_t *t = command->target;
    const mvu_object_t *s = command->source;
    if (t != nullptr) {
        auto fill = [](char **field, const char *from_source, const char *from_archive) {
            if (*field != nullptr && (*field)[0] != '\0') return;
            const char *v = (from_source != nullptr && from_source[0] != '\0') ? from_source : from_archive;
            char *copy = strdup(v != nullptr ? v : "");
            if (copy == nullptr) return;
            free(*field);
            *field = copy;
        };
        fill(&t->database, s != nullptr ? s->database : nullptr, names->database);
        fill(&t->owner, s != nullptr ? s->owner : nullptr, names->owner);
        fill(&t->table, s != nullptr ? s->table : nullptr, names->table);
    }
    mvu_table_t *target = nullptr;
    if (t == nullptr || MVU_GetDictionaryEntry(t, &target) != 0 || target == nullptr) return 0;
    uint32_t k = (uint32_t)(arc_page_size / 1024);
    uint32_t alloc = (uint32_t)pg_ld32(desc, k_d_alloc);
    if (target->first_extent < 16) {
        uint64_t first = (uint64_t)k * pg_ld32(desc, k_d_first_ext);
        if (first < alloc) first = (uint64_t)k * alloc;
        target->first_extent = (uint32_t)std::min<uint64_t>(first, UINT32_MAX);
    }
    if (target->next_extent < 16)
        target->next_extent = (uint32_t)std::min<uint64_t>((uint64_t)k * pg_ld32(desc, k_d_next_ext), UINT32_MAX);
    if (target->lock_mode == 0) {
        uint32_t pflags = arc_pt_desc_flags(desc);
        if (pflags & 0x4u)
            target->lock_mode = 2;
        else if (pflags & 0x2u)
            target->lock_mode = 1;
        else
            MSGW(MSG_ERROR, "Unknown lock mode 0x(%X)", pflags);
    }
    return 0;
}

int arc_unl_save_name(arc_unl_table_t *table)
{
    int32_t space = ARC_PT_SPACE(table->partnum);
    if (arc_dbspace_get(space) == nullptr) {
        MSGW(MSG_ERROR, "Unable to locate dbspace %d skipping %s.%s", (int)space, table->names.database,
             table->names.table);
        return -1;
    }
    mvu_command_t *c = table->command;
    /* Pieces an earlier run left for this partition are never completed by
    ** this one and would clash with the same pieces arriving again; a
    ** restarted run reads on from them and keeps them. An external target
    ** has no name entry but meets them all the same (a raw file without
    ** BYTE/TEXT columns never asks for the pieces it stored). Its
    ** smart-blob requests likewise: left, they clash with the same requests
    ** of this run and name handles of a process that is gone. */
    bool forget = !(arc_flags & ARC_F_RESTART) && mvu_piece_store()->insert_tuple == MVU_SQLInsertTuple;
    if (c != nullptr && (c->flags & MVU_CMD_TO_EXTERNAL)) return forget ? forget_partition(table->partnum) : 0;
    const mvu_object_t *t = c != nullptr ? c->target : nullptr;
    int32_t log_id = 0, log_pos = 0;
    arc_dbspace_log_position(space, 0, &log_id, &log_pos);
    int32_t r = mvu_name_save((int32_t)table->partnum, (int32_t)table->blob_partnum, "", table->names.database, "",
                              table->names.table, or_blank(t != nullptr ? t->server : nullptr),
                              or_blank(t != nullptr ? t->database : nullptr), or_blank(t != nullptr ? t->owner : nullptr),
                              or_blank(t != nullptr ? t->table : nullptr), arc_tcp_log_id(), 1, log_id, log_pos, 0,
                              table->maxrowsize);
    if (r == -239) {
        MSGW(DBG_LOW | DBG_MVU, "Partition 0x%X page seen twice for table %s.%s", table->partnum, table->names.database,
             table->names.table);
    } else if (r != 0) {
        return -1;
    }
    if (forget && forget_partition(table->partnum) != 0)
        return -1;
    if (c != nullptr && is_copy(c)) {
        /* In a transaction of its own on the admin connection: a lock on
        ** mvu_restore kept open here would stop the work-table writes of
        ** the rows that follow on the other connections to the work
        ** database. */
        if (mvu_admin_begin() != 0 ||
            mvu_name_update_rsc((int32_t)table->partnum, 68, mvu_comp_dict_table_name(), 0) == -1 ||
            mvu_admin_commit() != 0) {
            mvu_admin_rollback();
            MSGW(MSG_ERROR, "Cannot update the RSC information in table '%s'", "mvu_restore");
            return -1;
        }
    }
    return 0;
}

arc_unl_table_t *arc_unl_match_table(arc_table_name_t *names, const uint8_t *page)
{
    MSGW(DBG_MEDIUM | DBG_MVU, "Checking to see if %s.%s table needs to be extraced", names->database, names->table);
    mvu_command_t *c = selecting_command(names);
    if (c == nullptr) {
        MSGW(DBG_MEDIUM | DBG_MVU, "The table %s:%s.%s is not in source table list.", names->database, names->owner,
             names->table);
        return nullptr;
    }
    uint8_t desc[ARC_PT_DESC_SIZE];
    if (arc_pt_desc_read(page, desc) != 0) return nullptr;
    uint32_t partnum = arc_pt_desc_partnum(desc);
    uint32_t pflags = arc_pt_desc_flags(desc);
    if (pg_ld32(page, 16) != 0 && (pflags & k_flag_ipa))
        MSGW(MSG_STATUS, "Partition %s.%s (0x%08X) has outstanding IPA", names->database, names->table, partnum);
    if (pflags & k_flag_blobtype) {
        MSGW(MSG_ERROR, "We do not support this type of blobs yet.");
        c->unl_refused = "its blobs are of a kind we do not restore";
        return nullptr;
    }
    if (pg_ld16(desc, k_d_kind) == 1 && pg_ld32(desc, k_d_data) == 0) {
        MSGW(DBG_MEDIUM | DBG_MVU, "Partition 0x%08X skipped because of it is an index fragment.", partnum);
        return nullptr;
    }
    if (!is_copy(c) && mvu_same_db_codeset(names->locale) != 0) {
        MSGW(MSG_ERROR, "Table %s.%s (0x%08X) locale does not match the current locale.", names->database,
             names->table, partnum);
        MSGW(MSG_ERROR, "Partition locale %s does not equal Current Locale %s", names->locale, mvu_default_locale());
        c->unl_refused = "its code set is not the database's";
        return nullptr;
    }
    arc_unl_table_attributes(c, names, desc);
    arc_unl_table_t *t = c->extraction;
    bool error = false;
    if (t != nullptr) {
        t->partnum = partnum;
        t->blob_partnum = partnum;
        if (arc_unl_save_name(t) != 0) {
            t->errors++;
            c->unl_refused = "its partition could not be recorded";
            error = true;
            t = nullptr;
        }
    } else {
        t = (arc_unl_table_t *)calloc(1, sizeof *t);
        if (t == nullptr) {
            MSGW(MSG_ERROR, "Unable to allocate %d bytes of memory", (int)sizeof(arc_unl_table_t));
            error = true;
        } else {
            t->command = c;
            t->partnum = partnum;
            t->blob_partnum = partnum;
            t->partition_flags = pflags;
            t->maxrowsize = (int32_t)pg_ld32(desc, k_d_maxrow);
            t->names = *names;
            c->extraction = t;
            mvu_handle_t *h = nullptr;
            if (arc_unl_save_name(t) != 0 || MVU_Open(&h, c) != 0 || h == nullptr) {
                MSGW(MSG_ERROR, "Unable to open table %s:%s", db_of(c->target), table_of(c->target));
                error = true;
                c->unl_refused = "its target could not be opened";
                free_table(t);
                c->extraction = nullptr;
                t = nullptr;
            } else {
                t->handle = h;
                t->next = g.tables;
                g.tables = t;
            }
        }
    }
    if (t == nullptr) {
        MSGW(error ? MSG_ERROR : (DBG_MEDIUM | DBG_MVU), "Table %s.%s is being skipped", names->database,
             names->table);
        return nullptr;
    }
    MSGW(DBG_LOW | DBG_MVU, "Table %s.%s (0x%08X) found on the archive has %ld pages (%p)", names->database,
         names->table, partnum, (long)pg_ld32(desc, k_d_data), (void *)t);
    return t;
}

arc_unl_table_t *arc_sblob_name_match(arc_table_name_t *names, const uint8_t *page)
{
    MSGW(DBG_MEDIUM | DBG_SBLOB, "arc_sblob_name_match( %s:%s )", names->database, names->table);
    if (strcmp(names->table, "LO_hdr_partn") != 0) {
        MSGW(DBG_MEDIUM | DBG_SBLOB, "Table %s.%s is being skipped", names->database, names->table);
        return nullptr;
    }
    uint8_t desc[ARC_PT_DESC_SIZE];
    if (arc_pt_desc_read(page, desc) != 0) return nullptr;
    /* Header rows and map pieces an earlier run stored for this partition
    ** would clash with the same rows read again; a restarted run keeps
    ** them. */
    if (!(arc_flags & ARC_F_RESTART) && mvu_sblob_forget_lomap(arc_pt_desc_partnum(desc)) != 0) {
        MSGW(MSG_ERROR, "Table %s.%s is being skipped", names->database, names->table);
        return nullptr;
    }
    arc_unl_table_t *t = (arc_unl_table_t *)calloc(1, sizeof *t);
    if (t == nullptr) {
        MSGW(MSG_ERROR, "Unable to allocate %d bytes of memory", (int)sizeof(arc_unl_table_t));
        MSGW(MSG_ERROR, "Table %s.%s is being skipped", names->database, names->table);
        return nullptr;
    }
    t->partnum = arc_pt_desc_partnum(desc);
    t->blob_partnum = t->partnum;
    t->partition_flags = arc_pt_desc_flags(desc);
    t->names = *names;
    t->next = g.tables;
    g.tables = t;
    MSGW(DBG_LOW | DBG_SBLOB, "Table %s.%s (0x%08X) found on the archive has %ld pages (%p)", names->database,
         names->table, t->partnum, (long)pg_ld32(desc, k_d_data), (void *)t);
    return t;
}

int arc_unl_partition_page(void *, uint8_t *page)
{
    if (!g.open || page == nullptr) return 0;
    if (arc_pg_flags(page) == 0 || arc_pg_nslots(page) == 0) {
        MSGW(DBG_MEDIUM | DBG_MVU, "Rejected partition page %d_%d pg_flags %d", arc_pg_chunk(page),
             arc_pg_pagenum(page), (int)arc_pg_flags(page));
        return 0;
    }
    /* The page is read in its space's page size; a size code naming another
    ** size is not believed (its slots would come from the next page's bytes
    ** or from its own middle). */
    int32_t size = arc_pt_space_page_size(page, 0);
    if (!arc_pg_size_code_ok(page, size)) {
        refuse_partition_page(page, size);
        return 0;
    }
    uint8_t desc[ARC_PT_DESC_SIZE];
    if (arc_pt_desc_read(page, desc) != 0) return 0;
    bool continued = (slot_word(page, size, 5) & k_slot_continued) != 0;
    const arc_extent_t *map = nullptr;
    std::vector<arc_extent_t> map_copy;
    if (!continued && (map = extent_map_copy(page, map_copy)) == nullptr) return -1;
    int32_t nlen = 0;
    const uint8_t *s2 = slot_bytes(page, size, 2, &nlen);
    if (s2 == nullptr) return 0;
    arc_table_name_t names;
    memset(&names, 0, sizeof names);
    arc_split_table_name(s2, nlen, &names);

    int r = compression_partition(page, size, desc, &names);
    if (r < 0) return -1;
    if (r > 0) return 0;

    arc_unl_table_t *t = nullptr;
    arc_unl_fragment_t *f = nullptr;
    bool sblob_space = arc_session != nullptr && (arc_session->scan_flags & 0x8000);
    if (sblob_space) {
        if (mvu_count_sblob_tables() == 0) {
            MSGW(DBG_LOW | DBG_SBLOB, "Sbspace seen -- not restoring sblob columns, return.");
            return 0;
        }
        t = arc_sblob_name_match(&names, page);
        if (t == nullptr) return 0;
    } else {
        t = arc_unl_match_table(&names, page);
        if (t == nullptr) return 0;
        f = new_fragment(page, size, desc, arc_pt_desc_flags(desc));
        if (f == nullptr) return -1;
        if (arc_compress_state == 1 && continued) {
            t->flags |= ARC_UNL_DELAYED;
            g.delayed_pending = true;
        }
    }
    if (map != nullptr && extent_listed(map)) {
        if (f != nullptr) free_fragment(f);
        return 0;
    }
    if (f != nullptr) {
        f->next = t->fragments;
        t->fragments = f;
        if (t->flags & ARC_UNL_DELAYED) return 0;
    }
    if (map == nullptr) {
        /* A continued list outside the delayed case: read it through the
        ** saved continuation pages. */
        if ((map = extent_map_copy(page, map_copy)) == nullptr) return -1;
    }
    uint32_t partnum = arc_pt_desc_partnum(desc);
    if (arc_unl_add_extents(map, arc_pt_desc_npused(desc), size, partnum, t, f) != 0) return -1;
    if (t->command != nullptr && !is_copy(t->command))
        MSGW(MSG_TIME, "Found Partition %s in space %s (0x%08X).", or_empty(t->command->source->table),
             arc_dbspace_name(ARC_PT_SPACE(partnum)), partnum);
    for (size_t i = 0; i < g.master.size(); i++)
        MSGW(DBG_HIGH | DBG_MVU, "Extent(%5d)\tAddress %d_%d   size %d", (int)i, (int)g.master[i].chunk,
             (int)g.master[i].page, (int)g.master[i].size);
    if (!(arc_flags & ARC_F_RESTART) && pages_already_scanned(desc, map, size) != 0) {
        if (t->command != nullptr) t->restart_needed = 1;
        MSGW(MSG_WARNING, "Restart required in order to get all the data for table %s:%s", names.database,
             names.table);
    }
    return 0;
}

int arc_populate_delayed_extlist(void)
{
    int rc = 0;
    for (arc_unl_table_t *t = g.tables; t != nullptr; t = t->next) {
        if (!(t->flags & ARC_UNL_DELAYED)) continue;
        const char *db = t->names.database, *tab = t->names.table;
        std::vector<uint8_t> buf(ARC_PT_BUF);
        if (arc_pt_read_saved(t->partnum, buf.data(), (int32_t)buf.size()) == nullptr) {
            MSGW(MSG_ERROR, "Unable to read partition page for table %s:%s, partition %x", db, tab, t->partnum);
            rc = -1;
            continue;
        }
        uint8_t desc[ARC_PT_DESC_SIZE];
        const arc_extent_t *map = arc_pt_desc_read(buf.data(), desc) == 0 ? mvu_pt_get_qvx_extentmap(buf.data())
                                                                            : nullptr;
        if (map == nullptr) {
            MSGW(MSG_ERROR, "Unable to get extent information for table %s:%s", db, tab);
            rc = -1;
            continue;
        }
        try {
            /* The saved page's size code names its space's page size
            ** (arc_pt_read_saved refuses any other). */
            if (arc_unl_add_extents(map, arc_pt_desc_npused(desc), arc_pt_space_page_size(buf.data(), t->partnum),
                                    t->partnum, t, t->fragments) != 0) {
                rc = -1;
                continue;
            }
        } catch (const std::bad_alloc &) {
            MSGW(MSG_ERROR, "arc_populate_delayed_extlist(): memory allocation failed");
            return -1;
        }
        t->flags &= ~ARC_UNL_DELAYED;
    }
    if (rc == 0) g.delayed_pending = false;
    return rc;
}

/* ---- data pages ---- */

int arc_unl_data_page(void *, uint8_t *page)
{
    if (!g.open || page == nullptr) return 0;
    if (g.delayed_pending && arc_populate_delayed_extlist() < 0) return -1;
    arc_master_extent_t *e = arc_unl_find_extent(page);
    if (e == nullptr) return 0;
    arc_unl_table_t *t = e->table;
    /* The page is read in the space's page size, the step of the read loop
    ** between pages. A size code naming another size is not believed: the
    ** slot table would be taken from the next page's tail (a larger code)
    ** or from the middle of this one (a smaller code), and its rows and
    ** rowids would be wrong without an error. The page is refused as a
    ** page that cannot be converted: an error of its table and one of its
    ** failed pages, as a page the row path refuses, which the run's end
    ** reports (exit 3, "N pages failed"); its rows are not restored. */
    if (!arc_pg_size_code_ok(page, arc_page_size, MSG_ERROR, "space's", arc_pg_chunk(page), arc_pg_pagenum(page))) {
        t->data_pages++;
        t->errors++;
        t->failed_pages++;
        MSGW(MSG_ERROR, "Unable to convert page(%d_%d) for partnum %d", arc_pg_chunk(page), arc_pg_pagenum(page),
             (int)e->partnum);
        return 0;
    }
    bool sblob_space = arc_session != nullptr && (arc_session->scan_flags & 0x8000);
    arc_unl_fragment_t *f = e->fragment;
    if (!sblob_space && f != nullptr && (f->flags & ARC_FRAG_COMPRESSED) && !(f->flags & ARC_FRAG_LOADED)) {
        /* The dictionary rows copied so far are committed first: the lookup
        ** reads them through another connection, and a transaction of the
        ** copy left open would hold the work database's tables against the
        ** row pieces the other handles store there. */
        MVU_SQLCommitAll();
        if (mvu_rsc_get_dictionaries((int32_t)f->partnum, -1, mvu_comp_dict_table_name(), f->dictid, &f->expansion,
                                     &f->compression, 2) == -1) {
            MSGW(MSG_ERROR, "Cannot retrieve Kelvox-compression dictionaries for partition 0x%x.", f->partnum);
            return -1;
        }
        for (arc_blob_dict_t *b = f->blobdicts; b != nullptr; b = b->next) {
            if (mvu_rsc_get_dictionaries((int32_t)f->partnum, b->coloffset, mvu_comp_dict_table_name(), b->dictid,
                                         &b->expansion, &b->compression, 1) != 0) {
                MSGW(MSG_ERROR, "Cannot retrieve Kelvox-compression dictionaries for partition 0x%x, blob (coloffset) %d.",
                     f->partnum, (int)b->coloffset);
                return -1;
            }
        }
        f->flags |= ARC_FRAG_LOADED;
    }
    int32_t units = std::max<int32_t>(1, arc_page_size / PG_UNIT);
    int32_t lpage = (arc_pg_pagenum(page) - e->page) / units + e->lpage;
    MSGW(DBG_HIGH | DBG_PAGE, "PAGE ADDRESS %d:%d pg_flgs %X Partnum %d lpage %d", arc_pg_chunk(page),
         arc_pg_pagenum(page), (unsigned)arc_pg_flags(page), (int)e->partnum, (int)lpage);
    t->data_pages++;
    if (t->handle != nullptr) {
        if (MVU_Next(t->handle, e->partnum, e->partnum, t->partition_flags, (uint32_t)lpage,
                     f != nullptr ? f->maxrowsize : t->maxrowsize, f != nullptr ? f->expansion : nullptr,
                     f != nullptr ? f->blobdicts : nullptr, page) != 0) {
            t->errors++;
            t->failed_pages++;
            MSGW(MSG_ERROR, "Unable to convert page(%d_%d) for partnum %d", arc_pg_chunk(page), arc_pg_pagenum(page),
                 (int)e->partnum);
            int32_t line = 0;
            if (mvu_get_error(t->handle, &line) != 0 && arc_unl_drop_extents(t) > 0) {
                t->inserts_disabled = 1;
                MSGW(MSG_STATUS, "Insert into table %s.%s has been disabled", t->names.database, t->names.table);
            }
        }
    } else if (MVU_Sblob_Next(e->partnum, t->partition_flags, (uint32_t)lpage, page) != 0) {
        t->errors++;
        MSGW(MSG_ERROR, "Unable to convert sblob page(%d_%d) ", arc_pg_chunk(page), arc_pg_pagenum(page));
    }
    return 0;
}

/* ---- end ---- */

int arc_unl_close(void *)
{
    if (!g.open) return -1;
    g.open = false;
    int32_t commands = 0, found = 0;
    for (mvu_command_t *c = mvu_commands; c != nullptr; c = c->next) {
        if (!extracts(c) || is_copy(c)) continue;
        commands++;
        if (c->extraction != nullptr) found++;
    }
    MSGW(MSG_STATUS, "Table extraction commands %d", (int)commands);
    MSGW(MSG_STATUS, "Tables found on archive %d", (int)found);
    if (commands - found > 0) MSGW(MSG_STATUS, "Tables not located on archive %d", (int)(commands - found));
    for (mvu_command_t *c = mvu_commands; c != nullptr; c = c->next) {
        if (!extracts(c) || is_copy(c) || c->extraction != nullptr) continue;
        /* A table asked for and not found (or found and refused) is a
        ** failed restore, not an empty one: an error, so that the run ends
        ** non-zero and the console says which table it was and why. */
        const char *sd = db_of(c->source), *st = table_of(c->source);
        const char *td = db_of(c->target), *tt = table_of(c->target);
        const char *why = c->unl_refused != nullptr ? c->unl_refused
                          : disabled(c)             ? "its restore was disabled at set-up"
                                                    : nullptr;
        if (why != nullptr)
            MSGW(MSG_ERROR, "Table %s:%s was not selected (%s); target %s:%s was not restored", sd, st, why, td, tt);
        else
            MSGW(MSG_ERROR, "Table %s:%s not located on archive; target %s:%s was not restored", sd, st, td, tt);
        MSGW(MSG_STATUS, "LOADED: %s:%s produced %0.10g rows", td, tt, 0.0);
    }
    int32_t result = found;
    /* Extents still listed (a scan cut short): their unread pages count. */
    for (const arc_master_extent_t &e : g.master) count_unread_pages(e);
    for (arc_unl_table_t *t = g.tables; t != nullptr; t = t->next) {
        if (t->handle == nullptr) continue;
        mvu_command_t *c = t->command;
        int32_t unfinished = c != nullptr && !is_copy(c) ? unfinished_rows(t) : 0;
        double filter_failed = t->handle->ah_rows_filter_failed;
        char text[300];
        const mvu_object_t *target = c != nullptr ? c->target : nullptr;
        snprintf(text, sizeof text, "%s:%s", db_of(target), table_of(target));
        names_of_target(t);
        double rows = 0;
        if (MVU_Close(&t->handle, &rows) != 0) {
            t->errors++;
            MSGW(MSG_ERROR, "Unable to close %s", text);
            MSGW(MSG_STATUS, "LOADED: %s produced ??? rows.", text);
            MSGW(MSG_STATUS, "         Data Pages %ld errors %ld", (long)t->data_pages, (long)t->errors);
        } else if (c == nullptr || !is_copy(c)) {
            t->rows = rows;
            MSGW(MSG_STATUS, "LOADED: %s produced %0.10g rows.", text, rows);
            MSGW(DBG_LOW | DBG_MVU, "         Data Pages %ld errors %ld", (long)t->data_pages, (long)t->errors);
        }
        if (c != nullptr && !is_copy(c)) report_incomplete(t, unfinished, filter_failed);
        t->handle = nullptr;
    }
    if (!((arc_flags & ARC_F_LOGICAL) && g.compressed_any)) mvu_drop_comp_dict_table(mvu_comp_dict_table_name());
    if (MVU_Exit() != 0) MSGW(MSG_ERROR, "Unable to Exit");
    while (g.tables != nullptr) {
        arc_unl_table_t *t = g.tables;
        g.tables = t->next;
        if (t->command != nullptr) t->command->extraction = nullptr;
        free_table(t);
    }
    g.master.clear();
    g.master.shrink_to_fit();
    free(arc_compress_page);
    arc_compress_page = nullptr;
    return result;
}

/* ---- smart-blob and compression questions ---- */

int mvu_has_sblob_columns(mvu_handle_t *handle)
{
    if (handle == nullptr) return 0;
    if (handle->ah_cmdflags & MVU_CMD_TO_EXTERNAL) {
        for (int32_t i = 0; i < handle->ah_colmapsize && handle->ah_colmap != nullptr; i++) {
            mvu_column_t *col = nullptr;
            if (handle->ah_srctab == nullptr ||
                MVU_GetColumnByNumber(handle->ah_srctab, (int32_t)handle->ah_colmap[i].src_colno, &col) != 0 ||
                col == nullptr)
                continue;
            int16_t type = (int16_t)(col->type & 0xFF);
            if ((type == 40 || type == 41) && (col->xtype == 10 || col->xtype == 11) &&
                handle->ah_colmap[i].dst_colno > 0)
                return 1;
        }
        return 0;
    }
    return handle->ah_sblobcount;
}

int mvu_count_sblob_tables(void)
{
    if (g.sblob_tables >= 0) return g.sblob_tables;
    int32_t n = 0;
    for (mvu_command_t *c = mvu_commands; c != nullptr; c = c->next) {
        if (c->handle == nullptr || c->target == nullptr) continue;
        if (c->flags & MVU_CMD_TO_EXTERNAL) {
            if (mvu_has_sblob_columns(c->handle) > 0) n++;
        } else if (extracts(c) && !disabled(c) && mvu_has_sblob_columns(c->handle) > 0) {
            n++;
        }
    }
    g.sblob_tables = n;
    return n;
}

int mvu_compressed_fragment_seen(void) { return g.open && g.compressed_in_space ? 1 : 0; }
