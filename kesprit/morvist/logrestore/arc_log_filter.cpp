/*
** The record filter of the logical-log restore. Every record the log reader
** cuts out passes here before the executor: only records of the restored
** tables that the restored archive does not already hold are handed on, and
** the ref's partnum, rowid and link are filled by record type.
**
** Distrusted: the record. Its type, flags, length and fields come from a log
** volume; a field is read only when the record's length covers it, and a
** record too short for the fields its type is read at is refused with a
** warning. The table list comes from the name interface; rows that cannot
** be read stay out of it, and the search over it is a binary search on the
** saved partnums (which drops never change), so the list stays sorted while
** tables go on and off the drop list.
*/
#include "kesprit/morvist/logrestore/arc_log_filter.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/logrestore/mvu_name.h"
#include "kesprit/morvist/logrestore/mvu_xid.h"
#include "kesprit/morvist/tablerestore/mvu_datetime.h"
#include "kesprit/morvist/tablerestore/mvu_dict.h"
#include "kesprit/morvist/tablerestore/mvu_sqlcache.h"
#include "kesprit/morvist/tablerestore/mvu_sqlopt.h"

namespace {

constexpr uint32_t kFilter = DBG_FILTER | DBG_LOW;
/* The flag a storage space gets once a restored table lives in it. */
constexpr int32_t kSpaceFiltered = 0x400;
// A record has to be at least 40 bytes long before the word at offset 36 may be read, so the
// length tests below ask for the offset plus 4.
constexpr uint32_t kOffPartnum = 36;
constexpr uint32_t kOffTime = 40;

/* The filter that arc_log_filter_setup made (arc_log_info points at it). */
arc_log_info_t *g_info = nullptr;

// These five readers use fixed offsets and make no length test of their own. Fields further on are
// read only after the record's length has been compared with the end of the field.
uint32_t rec_len(const log_record_ref_t *ref) { return pg_ld32(ref->rec, 0); }
uint32_t rec_type(const log_record_ref_t *ref) { return pg_ld16(ref->rec, 6); }
uint32_t rec_flags(const log_record_ref_t *ref) { return pg_ld32(ref->rec, 8); }
int16_t rec_subsys(const log_record_ref_t *ref) { return (int16_t)pg_ld16(ref->rec, 12); }
uint32_t rec_xid(const log_record_ref_t *ref) { return pg_ld32(ref->rec, 24); }

/* The filter, or null when none was set up for a restore. */
arc_log_info_t *filter()
{
    // The log dump points arc_log_info at a structure of its own that holds no table list.
    // Comparing with g_info keeps the functions here from taking such a structure for a filter.
    arc_log_info_t *li = arc_log_info;
    return li != nullptr && li == g_info ? li : nullptr;
}

// The space number is the upper 12 bits of the partnum: 0x00500012 gives 5. The unsigned cast
// makes the shift bring in zeros.
int space_of(int32_t partnum) { return (int)((uint32_t)partnum >> 20); }

/* The entry whose saved partnum is partnum, or null (binary search). */
log_filter_entry_t *find(arc_log_info_t *li, int32_t partnum)
{
    if (li->entries == nullptr || li->nentries <= 0) return nullptr;
    // A cheap way out for partnums outside the list. The bounds are taken once in store_entries
    // and still hold while tables are on the drop list, since saved_partnum does not change.
    if (partnum > li->max_partnum || partnum < li->min_partnum) return nullptr;
    int32_t lo = 0, hi = li->nentries - 1;
    while (lo <= hi) {
        // With saved partnums 0x100002, 0x100005 and 0x200003, a search for 0x200003 looks at
        // index 1, moves lo to 2 and finds it there. An entry on the drop list is found as well,
        // so callers must also compare its partnum.
        int32_t mid = lo + (hi - lo) / 2;
        int32_t p = li->entries[mid].saved_partnum;
        if (p == partnum) return &li->entries[mid];
        if (p < partnum) lo = mid + 1;
        else hi = mid - 1;
    }
    return nullptr;
}

/* Fills the checkpoint triples and the space flag of an entry read: false
** when its space has no descriptor. */
bool place_entry(log_filter_entry_t *e)
{
    dbspace_desc_t *d = arc_dbspace_get(space_of(e->partnum));
    if (d == nullptr) {
        MSGW(MSG_ERROR, "Adding filter for dbspace %d which has not been physically recovered", space_of(e->partnum));
        return false;
    }
    // Both triples start at the archive checkpoint of the space the table lives in: logpos[0] is
    // the log id, logpos[1] the position within that log.
    for (log_filter_acp_t &a : e->acp) {
        a.word = 0;
        a.logid = d->logpos[0];
        a.pos = d->logpos[1];
    }
    d->flags |= kSpaceFiltered;
    return true;
}

// This must stay the order that find searches in: ascending saved_partnum.
int cmp_entry(const void *a, const void *b)
{
    int32_t x = static_cast<const log_filter_entry_t *>(a)->saved_partnum;
    int32_t y = static_cast<const log_filter_entry_t *>(b)->saved_partnum;
    return x < y ? -1 : x > y ? 1 : 0;
}

/* Sorts the n entries read, drops repeated partnums and stores them. */
void store_entries(arc_log_info_t *li, log_filter_entry_t *entries, int32_t n)
{
    // Takes over the entries array. It must have room for n + 1 entries, and partnum and
    // saved_partnum must still be equal, because the sort uses one and the bounds the other.
    qsort(entries, (size_t)n, sizeof *entries, cmp_entry);
    int32_t kept = 0;
    for (int32_t i = 0; i < n; i++) {
        // After the sort equal partnums are neighbours, so comparing with the last kept entry is
        // enough: 7, 3, 7 becomes 3, 7, 7 and then 3, 7. qsort promises no order among equals, so
        // which of two repeated rows survives is not fixed.
        if (kept > 0 && entries[kept - 1].saved_partnum == entries[i].saved_partnum) continue;
        if (kept != i) entries[kept] = entries[i];
        kept++;
    }
    // Clears what the compaction left behind and the spare entry at the end. With n = 3 and kept =
    // 2 these are the two entries at indexes 2 and 3.
    memset(&entries[kept], 0, (size_t)(n - kept + 1) * sizeof *entries);
    li->entries = entries;
    li->nentries = kept;
    li->ndropped = 0;
    li->max_partnum = kept > 0 ? entries[kept - 1].partnum : 0;
    li->min_partnum = kept > 0 ? entries[0].partnum : 0;
}

arc_log_info_t *new_info()
{
    auto *li = (arc_log_info_t *)calloc(1, sizeof(arc_log_info_t));
    if (li == nullptr) {
        MSGW(MSG_ERROR, "Unable to allocate initialization structure %d", errno);
        return nullptr;
    }
    // The defaults mean no stream chosen and no stop: the highest log id stands for an open end.
    // The zeros from calloc mean no common rollforward point and no stop time.
    li->stream = -1;
    li->stop.logid = INT32_MAX;
    li->stop.pos = 0;
    return li;
}

void install(arc_log_info_t *li)
{
    // Both pointers have to be set together, since filter() accepts the structure only while they
    // are equal.
    g_info = li;
    arc_log_info = li;
}

/* Reads the rows of the name interface into entries (count + 1, zeroed):
** the number read; a row that cannot be fetched is reported and left out. */
int32_t read_rows(log_filter_entry_t *entries, int32_t count, int32_t *sqlrc)
{
    int32_t n = 0;
    for (int32_t i = 0; i < count; i++) {
        // n moves on only after a good row, so a row that failed leaves no hole and its slot is
        // used again by the next one.
        log_filter_entry_t *e = &entries[n];
        memset(e, 0, sizeof *e);
        e->rsc_status = 'U';
        int32_t blob = 0;
        char server[LOG_FILTER_NAME_SIZE] = "";
        // The first call opens the cursor and fetches in one go, the later ones only fetch.
        // Closing it is left to arc_log_filter_setup.
        int mode = i == 0 ? (MVU_NAME_CURSOR_OPEN | MVU_NAME_CURSOR_FETCH) : MVU_NAME_CURSOR_FETCH;
        int32_t rc = mvu_name_data_cursor(mode, &e->partnum, &blob, server, e->database, e->owner, e->table,
                                          &e->rsc_status, e->rsc_table, &e->rsc_rowid, &e->max_rsize);
        if (rc != 0 || e->partnum <= 0) {
            MSGW(MSG_ERROR, "Can not read logfilter %d.", (int)i);
            *sqlrc = -1;
            // The fetch may have filled part of the entry before it failed, and the slot has to be
            // zero again if no later row uses it.
            memset(e, 0, sizeof *e);
            continue;
        }
        // From here on saved_partnum is the key of the table; partnum may go to 0 and come back
        // with the drop list.
        e->saved_partnum = e->partnum;
        n++;
    }
    return n;
}

/* Dictionaries and checkpoints of the entries: 0, or -1 when a dictionary
** partition cannot be copied. */
int32_t prepare_entries(log_filter_entry_t *entries, int32_t n)
{
    for (int32_t i = 0; i < n; i++) {
        log_filter_entry_t *e = &entries[i];
        // A missing descriptor is not reported at this point, because place_entry below looks it
        // up again and writes the error line.
        dbspace_desc_t *d = arc_dbspace_get(space_of(e->partnum));
        if (d != nullptr) {
            msg_write(kFilter, "Filter added for partnum 0x%08X", (unsigned)e->partnum);
            // The two dictionary states fail differently. For 'C' a failed read is reported and
            // the table stays in the filter with null dictionaries; for 'D' a failed copy ends the
            // whole set-up with -1.
            if (e->rsc_status == 'C') {
                if (mvu_rsc_get_dictionaries(e->partnum, -1, e->rsc_table, e->rsc_rowid, &e->expansion,
                                             &e->compression, 2) != 0) {
                    MSGW(MSG_ERROR, "Cannot retrieve RSC dictionaries for partition 0x%x.", (unsigned)e->partnum);
                    e->expansion = e->compression = nullptr;
                }
            } else if (e->rsc_status == 'D') {
                // The name in the descriptor is a fixed-width field that need not end in a zero
                // byte, so it is copied into an array one byte longer and terminated there.
                char name[sizeof d->name + 1];
                memcpy(name, d->name, sizeof d->name);
                name[sizeof d->name] = '\0';
                if (MVU_AddCompressDictTarget(name, e->rsc_table) != 0) {
                    MSGW(MSG_ERROR, "Unable to add the compression partition for dbspace '%s'.", name);
                    return -1;
                }
                msg_write(kFilter, "Added Compression partition 0x%x (For dbspace '%s').", (unsigned)e->partnum, name);
            } else {
                e->expansion = e->compression = nullptr;
            }
        }
        place_entry(e);
    }
    return 0;
}

/* The stager's point in time as seconds: 0, or -1 (reported). */
int32_t stop_time(const dtime_t *pit, int64_t *seconds)
{
    *seconds = 0;
    // Without a point in time the stop time stays 0 and the set-up goes on.
    if (pit == nullptr) return 0;
    if (dt_to_time_t(pit, seconds) != 0) {
        MSGW(MSG_ERROR, "Unable to set stop time");
        *seconds = 0;
        return -1;
    }
    return 0;
}

/* Too short for the fields its type is read at: reported, true. */
bool too_short(const log_record_ref_t *ref, uint32_t need)
{
    // need is the end of the last field the caller will read, not the size of the record type. A
    // record of exactly that length passes.
    uint32_t len = rec_len(ref);
    if (len >= need) return false;
    MSGW(MSG_WARNING, "Log record %s at %04X:%05X:%04X too short (%u bytes)", log_type_name(rec_type(ref)),
         (unsigned)ref->logid, (unsigned)(ref->pos >> 12), (unsigned)(ref->pos & 0xfff), (unsigned)len);
    return true;
}

// A point of 0:0 stands for none. partn_mark_before_acp sets it back to that once the log has
// passed it.
bool crp_set(const arc_log_info_t *li) { return li->crp.logid != 0 || li->crp.pos != 0; }

/* The last step of the decision for a data record. */
int32_t final_test(log_record_ref_t *ref)
{
    // Without a common rollforward point only membership in the table list counts. With one, a
    // record of a listed table is also marked against its space's checkpoint. A record from before
    // the checkpoint is still handed on, with LH_F_BEFORE_ACP set for the receiver to see.
    arc_log_info_t *li = filter();
    if (li != nullptr && !crp_set(li)) return partn_in_filter(ref);
    if (partn_in_filter(ref) != 0) return 1;
    return partn_mark_before_acp(ref) == 0 ? 0 : 1;
}

/* ERASE, PTRENAME, DERASE, PTALTER, TRUNCATE. */
int32_t drop_record(log_record_ref_t *ref, uint32_t type)
{
    arc_log_info_t *li = filter();
    bool crp = li != nullptr && crp_set(li);
    // The mark must be made before the flag is read, as the call writes the flag into the record.
    // While a rollforward point is set, a drop older than the space's checkpoint is skipped: the
    // archive was taken after it, so the table in the archive is not the one it removed.
    if (!crp || (partn_mark_before_acp(ref) == 0 && (rec_flags(ref) & LH_F_BEFORE_ACP) == 0)) {
        msg_write(kFilter, "CRP %d  lh_flags 0x%X", crp ? 1 : 0, (unsigned)rec_flags(ref));
        msg_write(kFilter, "partn_dropped(logpos %d:%d ptnum 0x%X xid=%d)", (int)ref->logid, (int)ref->pos,
                  (unsigned)ref->partnum, (int)rec_xid(ref));
        // When MVU_SQLGetTruncate says so, a truncate is passed to the executor like a data record
        // and the table stays in the filter. Otherwise it takes the table out just as a drop does.
        if (type == LOG_TRUNCATE && MVU_SQLGetTruncate()) return partn_in_filter(ref);
        return partn_drop_add(ref->partnum, (int32_t)rec_xid(ref), (int32_t)type);
    }
    msg_write(kFilter, "Skipping drop table at 0x%x:0x%x, prior to archive checkpoint", (unsigned)ref->logid,
              (unsigned)ref->pos);
    return 1;
}

} // namespace

int32_t log_filter_setup_entries(const log_filter_entry_t *entries, int32_t n)
{
    // A filter already in place is kept and the entries given are ignored. To build another one,
    // arc_log_filter_free has to come first.
    if (filter() != nullptr) return 0;
    if (n < 0 || (n > 0 && entries == nullptr)) return -1;
    arc_log_info_t *li = new_info();
    if (li == nullptr) return -1;
    // The extra entry keeps the request above zero bytes when n is 0 and is the spare one that
    // store_entries clears.
    auto *list = (log_filter_entry_t *)calloc((size_t)n + 1, sizeof(log_filter_entry_t));
    if (list == nullptr) {
        free(li);
        return -1;
    }
    int32_t k = 0;
    for (int32_t i = 0; i < n; i++) {
        if (entries[i].partnum <= 0) continue;
        list[k] = entries[i];
        // The caller's drop state and dictionary pointers are not taken over. The entry starts
        // outside the drop list, and the filter holds no pointer into the caller's dictionaries.
        list[k].saved_partnum = list[k].partnum;
        list[k].drop_xid = 0;
        list[k].drop_kind = 0;
        list[k].expansion = list[k].compression = nullptr;
        // The last byte of each name is forced to zero, so that a name filling its whole field can
        // still be printed as a string.
        list[k].database[LOG_FILTER_NAME_SIZE - 1] = list[k].owner[LOG_FILTER_NAME_SIZE - 1] = '\0';
        list[k].table[LOG_FILTER_NAME_SIZE - 1] = list[k].rsc_table[LOG_FILTER_NAME_SIZE - 1] = '\0';
        place_entry(&list[k]);
        k++;
    }
    store_entries(li, list, k);
    install(li);
    return 0;
}

int32_t arc_log_filter_setup(const dtime_t *pit)
{
    msg_write(kFilter, "Trying to init log setup");
    if (filter() != nullptr) {
        msg_write(kFilter, "Trying to reinit log setup");
        return 0;
    }
    arc_log_info_t *li = new_info();
    if (li == nullptr) return -1;
    // These are declared ahead of the first goto because C++ does not let a jump to done pass over
    // an initialization.
    log_filter_entry_t *entries = nullptr;
    int32_t result = -1;
    int32_t count = 0;
    int32_t sqlrc = 0;
    int32_t n = 0;
    if (stop_time(pit, &li->stop_time) != 0) goto done;
    count = mvu_name_count();
    if (count < 0) {
        MSGW(MSG_ERROR, "Unable to open log restore table error %d", (int)count);
        goto done;
    }
    if (count == 0) {
        msg_write(MSG_STATUS, "No logs to rollforward");
        // An empty filter is installed too. find then returns null for every partnum, so table
        // records are dropped, while BEGIN, COMMIT and ROLLBACK still go through.
        install(li);
        li = nullptr;
        result = 0;
        goto done;
    }
    entries = (log_filter_entry_t *)calloc((size_t)count + 1, sizeof(log_filter_entry_t));
    if (entries == nullptr) {
        MSGW(MSG_ERROR, "Can not allocate logfilter .");
        goto done;
    }
    n = read_rows(entries, count, &sqlrc);
    // The cursor is closed before the dictionaries are fetched, and a failed close is only
    // reported: the rows are already in memory.
    if (mvu_name_data_cursor(MVU_NAME_CURSOR_CLOSE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr) != 0)
        MSGW(MSG_ERROR, "Can not CLOSE logfilter");
    if (prepare_entries(entries, n) != 0) goto done;
    store_entries(li, entries, n);
    // Ownership moves step by step: store_entries gives the array to li, install gives li to the
    // globals. The local pointers are cleared at each step so that the cleanup at done frees only
    // what was not handed over.
    entries = nullptr;
    install(li);
    li = nullptr;
    result = n;
done:
    if (li != nullptr) {
        free(li->entries);
        free(li);
    }
    free(entries);
    return result;
}

void arc_log_filter_free(void)
{
    if (g_info == nullptr) return;
    // arc_log_info is cleared only while it still points at this filter; another owner may have
    // put its own structure there.
    if (arc_log_info == g_info) arc_log_info = nullptr;
    free(g_info->entries);
    free(g_info);
    g_info = nullptr;
}

const log_filter_entry_t *log_filter_entries(int32_t *count)
{
    arc_log_info_t *li = filter();
    if (count != nullptr) *count = li != nullptr ? li->nentries : 0;
    // The array stays the filter's property and is gone after arc_log_filter_free.
    return li != nullptr ? li->entries : nullptr;
}

int32_t partn_in_filter(const log_record_ref_t *ref)
{
    arc_log_info_t *li = filter();
    if (li == nullptr) {
        MSGW(MSG_ERROR, "partnum filter no setup");
        return 1;
    }
    if (ref == nullptr || ref->rec == nullptr || rec_len(ref) < kOffPartnum + 4) return 1;
    int32_t partnum = (int32_t)pg_ld32(ref->rec, kOffPartnum);
    const log_filter_entry_t *e = find(li, partnum);
    // find goes by saved_partnum and so also meets tables on the drop list. Their partnum is 0, so
    // the comparison turns them away.
    return e != nullptr && e->partnum == partnum && partnum != 0 ? 0 : 1;
}

int32_t partn_mark_before_acp(log_record_ref_t *ref)
{
    arc_log_info_t *li = filter();
    // The space is taken from ref->partnum, not from the record, so the caller has to fill the ref
    // first.
    dbspace_desc_t *d = arc_dbspace_get(space_of(ref->partnum));
    if (d == nullptr || li == nullptr) return 1;
    // The first record beyond the rollforward point switches the marking off for the rest of the
    // log: with crp at 0:0, final_test no longer calls this function. The record that triggers it
    // keeps the flags it came with.
    if (crp_set(li) && log_pos_cmp(ref->logid, ref->pos, (uint32_t)li->crp.logid, (uint32_t)li->crp.pos) > 0) {
        li->crp.logid = 0;
        li->crp.pos = 0;
        return 0;
    }
    uint32_t flags = rec_flags(ref);
    // Strictly before counts. With a checkpoint at 12:0x5018, a record at 12:0x4F00 is marked, and
    // one at exactly 12:0x5018 has the bit cleared.
    if (log_pos_cmp(ref->logid, ref->pos, (uint32_t)d->logpos[0], (uint32_t)d->logpos[1]) < 0)
        flags |= LH_F_BEFORE_ACP;
    else
        flags &= ~LH_F_BEFORE_ACP;
    // The flag is written into the record's own bytes, so a later log_record_flags on the same ref
    // sees it.
    pg_st32(ref->rec, 8, flags);
    return 0;
}

int32_t partn_dropped(log_record_ref_t *ref)
{
    if (ref == nullptr || ref->rec == nullptr) return 1;
    arc_log_info_t *li = filter();
    if (li != nullptr) {
        // The position follows the log even for records dropped below, so it has to be set before
        // the first test.
        li->cur.logid = (int32_t)ref->logid;
        li->cur.pos = (int32_t)ref->pos;
    }
    uint32_t type = rec_type(ref);
    uint32_t flags = rec_flags(ref);
    uint32_t len = rec_len(ref);
    // These tests come before the switch because they hold whatever the type: a flagged record,
    // types 28 and 29 and records of another subsystem are refused without touching the ref.
    if (flags & LH_F_NEVER) return 1;
    if (type == 28 || type == 29 || rec_subsys(ref) != 0) return 1;
    if ((flags & LH_F_ONLY_HROWS) && type != LOG_HINSERT && type != LOG_HDELETE) return 1;
    uint32_t xid = rec_xid(ref);
    const uint8_t *r = ref->rec;
    switch (type) {
    case LOG_BEGIN:
    case LOG_COMMIT:
    case LOG_ROLLBACK:
        // Transaction records name no table and are handed on for every transaction, including
        // those that touch no restored table.
        if (too_short(ref, kOffTime + 4)) return 1;
        ref->partnum = 0;
        ref->rowid = ref->link = 0;
        return 0;
    case LOG_ERASE:
    case LOG_PTRENAME:
    case LOG_DERASE:
    case LOG_PTALTER:
    case LOG_TRUNCATE:
        if (too_short(ref, kOffPartnum + 4)) return 1;
        ref->partnum = (int32_t)pg_ld32(r, kOffPartnum);
        ref->rowid = 0;
        return drop_record(ref, type);
    case LOG_PBINSERT:
    case LOG_PBDELETE:
        // The lengths asked for in these cases are the offset of the last field read plus 4. Here
        // link is at 56, which makes 60.
        if (too_short(ref, 60)) return 1;
        ref->partnum = (int32_t)pg_ld32(r, kOffPartnum);
        ref->rowid = pg_ld32(r, 48);
        ref->link = pg_ld32(r, 56);
        // This record and the group with HUPBEF below are wanted only when
        // mvu_xid_started_before_crp accepts the transaction. The ref is already filled when they
        // are refused.
        if (type == LOG_PBDELETE && !mvu_xid_started_before_crp(xid)) return 1;
        return final_test(ref);
    case LOG_HINSERT:
    case LOG_HDELETE:
    case LOG_HUPAFT:
    case LOG_RINSERT:
    case LOG_RUPAFT:
        if (too_short(ref, 56)) return 1;
        ref->partnum = (int32_t)pg_ld32(r, kOffPartnum);
        ref->rowid = pg_ld32(r, 44);
        ref->link = pg_ld32(r, 52);
        return final_test(ref);
    case LOG_HUPBEF:
    case LOG_RDELETE:
    case LOG_RUPBEF:
        if (too_short(ref, 48)) return 1;
        ref->partnum = (int32_t)pg_ld32(r, kOffPartnum);
        ref->rowid = pg_ld32(r, 44);
        // These types carry no separate link, so it repeats the rowid from offset 44.
        ref->link = pg_ld32(r, 44);
        if (!mvu_xid_started_before_crp(xid)) return 1;
        return final_test(ref);
    case LOG_HUPDATE:
    case LOG_RUPDATE:
        if (too_short(ref, 52)) return 1;
        ref->partnum = (int32_t)pg_ld32(r, kOffPartnum);
        ref->rowid = pg_ld32(r, 44);
        ref->link = pg_ld32(r, 48);
        return final_test(ref);
    case LOG_PNCOMPDICTADD:
        if (too_short(ref, kOffPartnum + 4)) return 1;
        ref->partnum = (int32_t)pg_ld32(r, kOffPartnum);
        ref->rowid = ref->link = 0;
        return final_test(ref);
    case LOG_CLR:
        if (len != 48) {
            if (too_short(ref, kOffPartnum + 4)) return 1;
            // Membership is tested here although final_test does it again, because
            // mvu_xid_mark_clr changes the transaction's state and must not run for a table
            // outside the filter.
            if (mvu_xid_count(xid) > 0 && partn_in_filter(ref) == 0) {
                ref->partnum = (int32_t)pg_ld32(r, kOffPartnum);
                ref->rowid = pg_ld32(r, 28);
                // The 16-bit field at offset 4 is a distance back in log ids, turned here into an
                // absolute one: in log 120 a field of 2 gives 118.
                ref->link = ref->logid - pg_ld16(r, 4);
                mvu_xid_mark_clr(xid);
                return final_test(ref);
            }
        }
        ref->partnum = 0;
        ref->rowid = 0;
        return 1;
    default:
        ref->partnum = 0;
        ref->rowid = 0;
        return 1;
    }
}

int32_t partn_drop_add(int32_t partnum, int32_t xid, int32_t kind)
{
    arc_log_info_t *li = filter();
    if (li == nullptr) return 1;
    log_filter_entry_t *e = find(li, partnum);
    // A table already on the drop list has partnum 0 and fails this test, so a second drop record
    // neither counts twice nor replaces the first xid.
    if (e == nullptr || e->partnum != partnum || partnum == 0) return 1;
    // The drop works at once, not at commit: partn_in_filter refuses later records of the table
    // from now on. saved_partnum stays as the sort key and is what a rollback puts back.
    e->partnum = 0;
    e->saved_partnum = partnum;
    e->drop_xid = xid;
    e->drop_kind = kind;
    li->ndropped++;
    msg_write(kFilter, "%s %s.%s partnum %d encountered (drop list size %d).", partn_drop_kind_name(kind), e->database,
              e->table, (int)partnum, (int)li->ndropped);
    return 1;
}

int32_t arc_partn_dropped_commit(int32_t xid)
{
    arc_log_info_t *li = filter();
    if (li == nullptr || li->ndropped == 0) return 0;
    msg_write(kFilter, "Committing drops (xid=%d drop list size %d)", (int)xid, (int)li->ndropped);
    for (int32_t i = 0; i < li->nentries; i++) {
        log_filter_entry_t *e = &li->entries[i];
        // The last test keeps a caller's xid of -2 from matching drops that are already final.
        if (e->partnum != 0 || e->drop_xid != xid || xid == LOG_DROP_COMMITTED) continue;
        e->drop_xid = LOG_DROP_COMMITTED;
        // ndropped counts pending drops only. If xid 40 dropped two tables and xid 41 one, it goes
        // from 3 to 1 when 40 commits, and the two entries stay at partnum 0.
        li->ndropped--;
        msg_write(MSG_STATUS, "%s on %s partnum 0x%X, log replay disabled.", partn_drop_kind_name(e->drop_kind),
                  e->table, (unsigned)e->saved_partnum);
    }
    msg_write(kFilter, "arc_partn_dropped_commit(size %d)", (int)li->ndropped);
    return 0;
}

int32_t arc_partn_dropped_rollback(int32_t xid)
{
    arc_log_info_t *li = filter();
    if (li == nullptr) return 0;
    msg_write(kFilter, "Rolling back of drops (xid=%d drop list size %d)", (int)xid, (int)li->ndropped);
    // The loop can stop as soon as no pending drop is left. Drops already committed carry
    // LOG_DROP_COMMITTED as their xid, so a rollback does not bring them back.
    for (int32_t i = 0; i < li->nentries && li->ndropped > 0; i++) {
        log_filter_entry_t *e = &li->entries[i];
        if (e->partnum != 0 || e->drop_xid != xid || xid == LOG_DROP_COMMITTED) continue;
        e->partnum = e->saved_partnum;
        e->drop_xid = 0;
        li->ndropped--;
        msg_write(kFilter, "Rollback [%s] on %s partnum %d.", partn_drop_kind_name(e->drop_kind), e->table,
                  (int)e->saved_partnum);
    }
    msg_write(kFilter, "arc_partn_dropped_rollback(size %d)", (int)li->ndropped);
    return 0;
}

const char *partn_drop_kind_name(int32_t kind)
{
    switch (kind) {
    case LOG_PTRENAME: return "Rename Table";
    case 82: return "Reset Table";
    case LOG_PTALTER: return "Alter Table";
    default: return "Drop Table";
    }
}

int32_t log_filter_stream(void)
{
    arc_log_info_t *li = filter();
    return li != nullptr ? li->stream : -1;
}

int32_t log_before_min_acp(uint32_t logid, uint32_t pos)
{
    arc_log_info_t *li = filter();
    if (li == nullptr) return 0;
    // Until min_acp is filled in it is 0:0, and no position lies before that, so the answer is 0.
    return log_pos_cmp(logid, pos, (uint32_t)li->min_acp.logid, (uint32_t)li->min_acp.pos) < 0 ? 1 : 0;
}

int32_t log_before_crp(uint32_t logid, uint32_t pos)
{
    arc_log_info_t *li = filter();
    if (li == nullptr) return 0;
    // The copy is used because partn_mark_before_acp resets crp itself once the log has passed it.
    return log_pos_cmp(logid, pos, (uint32_t)li->crp_copy.logid, (uint32_t)li->crp_copy.pos) < 0 ? 1 : 0;
}

int32_t log_before_space_acp(int32_t partnum, uint32_t logid, uint32_t pos)
{
    dbspace_desc_t *d = arc_dbspace_get(space_of(partnum));
    if (d == nullptr || filter() == nullptr) return 0;
    return log_pos_cmp(logid, pos, (uint32_t)d->logpos[0], (uint32_t)d->logpos[1]) < 0 ? 1 : 0;
}

int32_t log_after_space_acp(int32_t partnum, uint32_t logid, uint32_t pos)
{
    dbspace_desc_t *d = arc_dbspace_get(space_of(partnum));
    if (d == nullptr || filter() == nullptr) return 0;
    // A position equal to the checkpoint is neither before nor after it, so this is not the
    // opposite of log_before_space_acp. Both also answer 0 for a space without a descriptor.
    return log_pos_cmp(logid, pos, (uint32_t)d->logpos[0], (uint32_t)d->logpos[1]) > 0 ? 1 : 0;
}

int32_t log_record_type(const log_record_ref_t *ref)
{
    if (ref == nullptr || ref->rec == nullptr) return -1;
    return (int32_t)rec_type(ref);
}

int64_t log_record_flags(const log_record_ref_t *ref)
{
    // The wider return type keeps a flag word of 0xFFFFFFFF apart from the -1 for no record.
    if (ref == nullptr || ref->rec == nullptr) return -1;
    return (int64_t)rec_flags(ref);
}
