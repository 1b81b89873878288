/*
** Dbspace checks after a validation's scan: for each table or fragment of a
** dbspace the used pages are mapped to chunk and page and looked up in the
** chunk maps; a page the archive lacked is reported and appended to the find
** file, so that a find run can copy it from another archive. The extents of
** every table, of the chunk free lists and of the reserve pages are written
** to the dbspace's extent file, which the overlap check sorts into the INFO
** report.
**
** The tables of a dbspace are the partnums of its partition-partition's
** used pages that have a saved partition page; the save directory is listed
** once for the checks and only those partnums are looked at (a count of used
** pages that is damaged, up to the 2^20 a partnum can name, costs nothing
** then). Where the directory cannot be listed, each partnum is looked up by
** its own path.
**
** Positions count 4 KB units, as the chunk maps do. A page of u x 4 KB takes
** u units, so the pages of a larger page size are tested one by one, u units
** apart (testing consecutive units would look at half of an 8 KB extent and
** leave the rest untested), and extent lengths are written in units too, so
** that the overlap check compares like with like.
*/
#include "kesprit/morvist/archive/arc_dbspace.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_archive.h"
#include "kesprit/morvist/archive/arc_chunk.h"
#include "kesprit/morvist/archive/arc_find.h"
#include "kesprit/morvist/archive/arc_page.h"

namespace {

const int k_st_tables = 13;
const int k_st_tables_missing = 15;
const int k_st_pages_missing = 16;
const int k_path = 512;
const int k_name = 260;

bool status_and_verbose(void)
{
    return (arc_flags & (ARC_F_STATUS | ARC_F_VERBOSE)) == (ARC_F_STATUS | ARC_F_VERBOSE);
}

FILE *console(void) { return arc_console_is_stderr() ? stderr : stdout; }

/* A progress line: in the log with the verbose flag, else a debug line. */
#define PROGRESS(...) msg_write((arc_flags & ARC_F_VERBOSE) ? MSG_STATUS_FILE : (DBG_LOW | DBG_OTHER), __VA_ARGS__)

bool extent_path(int32_t space, char *out)
{
    int w = snprintf(out, k_path, "%s/%s/%s.%d", arc_config.work_dir, ARC_SAVE_DIR, "DBS", (int)space);
    return w > 0 && w < k_path;
}

/* Units a page of the given size takes, at least one. */
int64_t units_of(int32_t pagesize) { return pagesize > PG_UNIT ? pagesize / PG_UNIT : 1; }

/* One missing page of a table: reported, counted and added to the find file. */
void missing_page(const arc_table_name_t *n, uint32_t partnum, int32_t chunk, int64_t page, int32_t *missing)
{
    MSGW(MSG_ERROR, "Table %s:%s partnum 0x%08X missing physical page %d_%d", n->database, n->table, partnum,
         (int)chunk, (int)page);
    if (*missing == 0) arc_scan_stat[k_st_tables_missing] += 1;
    arc_scan_stat[k_st_pages_missing] += 1;
    (*missing)++;
    if (arc_find_file_add(chunk, (int32_t)page) != 0) MSGW(MSG_ERROR, "Unable to add to %s", arc_config.find_file);
}

/*
** Tests count pages of u units each from unit first of chunk; every page
** not marked is a missing page. Pages of one unit go to the map as runs;
** larger pages one at a time, so that every page is looked at once.
*/
void test_run(const arc_table_name_t *n, uint32_t partnum, int32_t chunk, int64_t first, int64_t count, int64_t u,
              int32_t *missing)
{
    int64_t k = 0;
    while (k < count) {
        int64_t page = first + k * u;
        if (page < 0 || page > INT32_MAX) {
            missing_page(n, partnum, chunk, page, missing);
            k++;
            continue;
        }
        int32_t at = (int32_t)page;
        int32_t len = u == 1 ? (int32_t)std::min<int64_t>(count - k, INT32_MAX) : 1;
        int32_t want = len;
        if (arc_test_pages(chunk, &at, &len) == 0) {
            k += want;
            continue;
        }
        /* The test stops at the failing page; a chunk it cannot test at all
        ** leaves the first page. */
        int64_t bad = u == 1 && at >= page && at < first + count ? at : page;
        missing_page(n, partnum, chunk, bad, missing);
        k = (bad - first) / u + 1;
    }
}

} // namespace

const char *arc_star_blanks(char *text)
{
    if (text == nullptr) return "<NULL>";
    for (char *p = text; *p != '\0'; p++)
        if (*p == ' ' || *p == '\n' || *p == '\t') *p = '*';
    return text;
}

FILE *arc_dbs_open(int32_t space, int fresh)
{
    char path[k_path];
    FILE *f = extent_path(space, path) ? arc_fopen(path, fresh ? "w" : "a") : nullptr;
    if (f == nullptr) MSGW(MSG_ERROR, "Unable to open file(%s) error %d", path, errno);
    return f;
}

int32_t arc_dbs_table_extents(FILE *ext, int32_t count, const arc_extent_t *map, const arc_table_name_t *names,
                              int32_t units)
{
    if (ext == nullptr || map == nullptr) return 0;
    char name[2 * 130 + 2];
    snprintf(name, sizeof name, "%s:%s", names->database, names->table);
    arc_star_blanks(name);
    for (int32_t i = 0; i < count && map[i].chunk != 0; i++) {
        int64_t pages = (int64_t)map[i + 1].lpage - (int64_t)map[i].lpage;
        fprintf(ext, "%d %d %d %s\n", (int)map[i].chunk, (int)map[i].offset, (int)(pages * units), name);
    }
    return 0;
}

int32_t arc_extent_free_list(const uint8_t *page, int32_t space)
{
    char path[k_path];
    FILE *f = extent_path(space, path) ? arc_fopen(path, "a") : nullptr;
    if (f == nullptr) {
        MSGW(MSG_ERROR, "Unable to open extent file");
        return -1;
    }
    /* The saved copy holds the current page size; the entries must lie
    ** between the header and the trailing timestamp. */
    int32_t size = std::min(arc_pg_size(page), arc_page_size);
    int32_t n = arc_pg_nslots(page);
    int32_t fit = (size - PG_HEADER_SIZE - 4) / 8;
    if (n > fit) {
        MSGW(MSG_ERROR, "Chunk free list page %d_%d has %d entries, room for %d", arc_pg_chunk(page),
             arc_pg_pagenum(page), (int)n, (int)fit);
        n = fit;
    }
    for (int32_t i = 0; i < n; i++) {
        uint32_t first = pg_ld32(page, PG_HEADER_SIZE + 8 * (size_t)i);
        uint32_t count = pg_ld32(page, PG_HEADER_SIZE + 8 * (size_t)i + 4);
        fprintf(f, "%d %d %d %s\n", arc_pg_chunk(page), (int)first, (int)count, "FREE");
    }
    fclose(f);
    return 0;
}

int32_t arc_dbs_reserve_extents(int32_t p, FILE *ext)
{
    msg_write(DBG_MEDIUM | DBG_OTHER, "Adding Reserve page extents %d", (int)p);
    int32_t saved = arc_page_size;
    arc_page_size = ARC_RSV_SIZE;
    uint8_t *page = arc_read_saved_page("RS", 1, p);
    arc_page_size = saved;
    if (page == nullptr) {
        MSGW(MSG_ERROR, "Unable to read reserve page %d:%d\n", 1, (int)p);
        return -1;
    }
    if (ext == nullptr) {
        MSGW(MSG_ERROR, "Unable to open extent file.\n");
        free(page);
        return -1;
    }
    static const char *const names[12] = {"Reserve_PageZero",         "Reserve_PageConfiguration",
                                          "Reserve_PageCheckpoint",   "Reserve_PageCheckpoint",
                                          "Reserve_PageDbspace",      "Reserve_PageDbspace",
                                          "Reserve_PagePrimaryChunk", "Reserve_PagePrimaryChunk",
                                          "Reserve_PageMirrorChunk",  "Reserve_PageMirrorChunk",
                                          "Reserve_PageArchive",      "Reserve_PageArchive"};
    const char *name = p >= 0 && p <= 11 ? names[p] : "RESERVED_PAGES";
    fprintf(ext, "%d %d %d %s\n", arc_pg_chunk(page), arc_pg_pagenum(page), 1, name);
    uint32_t ext_page = pg_ld32(page, 16);
    uint32_t word = pg_ld32(page, 20);
    int32_t ext_chunk = 1;
    uint32_t ext_size = word;
    if (p >= 6 && p <= 9) {
        ext_chunk = (int32_t)(word >> 16);
        ext_size = word & 0xffffu;
    }
    if (ext_page != 0 || ext_size != 0)
        fprintf(ext, "%d %d %d  %sExtended\n", (int)ext_chunk, (int)ext_page, (int)ext_size, name);
    free(page);
    return 0;
}

namespace {
struct ExtentRec {
    int32_t chunk;
    int32_t first;
    int32_t count;
    char name[k_name];
};
} // namespace

int32_t arc_extent_overlap_check(int32_t space)
{
    char path[k_path];
    if (!extent_path(space, path)) {
        MSGW(MSG_ERROR, "Unable to open extent file");
        return -1;
    }
    int32_t lines = arc_count_lines(path);
    msg_write(DBG_MEDIUM | DBG_OTHER, "extent file lines %d\n", (int)lines);
    FILE *f = lines >= 0 ? arc_fopen(path, "r") : nullptr;
    if (f == nullptr) {
        MSGW(MSG_ERROR, "Unable to open extent file");
        return -1;
    }
    std::vector<ExtentRec> recs;
    try {
        recs.reserve((size_t)lines + 1);
    } catch (...) {
        MSGW(MSG_ERROR, "Unable to allocate memory of size %d error %d", (int)((lines + 1) * sizeof(ExtentRec)), ENOMEM);
        fclose(f);
        return -1;
    }
    char line[k_path];
    while ((int32_t)recs.size() < lines && fgets(line, sizeof line, f) != nullptr) {
        ExtentRec r;
        memset(&r, 0, sizeof r);
        /* The name is the rest of the line, up to its room. */
        if (sscanf(line, "%d %d %d %259s", &r.chunk, &r.first, &r.count, r.name) != 4) break;
        recs.push_back(r);
    }
    fclose(f);
    std::stable_sort(recs.begin(), recs.end(), [](const ExtentRec &a, const ExtentRec &b) {
        return a.chunk != b.chunk ? a.chunk < b.chunk : a.first < b.first;
    });
    char report[64];
    snprintf(report, sizeof report, "%s.%d", "DBS", (int)space);
    FILE *out = arc_info_open(report, 1);
    if (out == nullptr) {
        MSGW(MSG_ERROR, "Unable to open extent file");
        return -1;
    }
    int32_t overlaps = 0;
    for (size_t i = 0; i < recs.size(); i++) {
        const ExtentRec &r = recs[i];
        if (i > 0) {
            const ExtentRec &b = recs[i - 1];
            if (r.chunk == b.chunk && (int64_t)r.first < (int64_t)b.first + b.count) {
                fputs("ERROR: Extent overlap\n", out);
                MSGW(MSG_ERROR, "Extent overlap in dbspace %d between %s and %s", (int)space, b.name, r.name);
                overlaps++;
            }
        }
        fprintf(out, "%-40s %d_%d %16d\n", r.name, (int)r.chunk, (int)r.first, (int)r.count);
    }
    arc_info_close(&out);
    return overlaps;
}

int32_t arc_check_table(uint32_t partnum, FILE *ext)
{
    int32_t rc = 0;
    int32_t missing = 0;
    uint8_t desc[ARC_PT_DESC_SIZE];
    arc_table_name_t names;
    memset(&names, 0, sizeof names);
    strcpy(names.database, "unknown");
    strcpy(names.owner, " ");
    strcpy(names.table, " ");
    strcpy(names.locale, " ");
    /* Any partition page fits this buffer, whatever the current page size. */
    uint8_t *page = (uint8_t *)malloc(ARC_PT_BUF);
    if (page == nullptr) {
        MSGW(MSG_ERROR, "malloc(%d) failed errno(%d)", ARC_PT_BUF, errno);
        return -1;
    }
    int32_t lr = arc_pt_load(partnum, page, ARC_PT_BUF);
    if (lr == -2) goto done;
    if (lr != 0 || arc_pt_desc_read(page, desc) != 0) {
        MSGW(MSG_ERROR, "Unable to located partition page %d", (int)partnum);
        rc = -1;
        goto done;
    }
    if (arc_config.ol_version == 9 && (arc_pt_desc_flags(desc) & 0xE0)) {
        msg_write(DBG_MEDIUM | DBG_PARTITION, "Parition page is a temp table that is not archived 0x%X", partnum);
        goto done;
    }
    {
        arc_scan_stat[k_st_tables] += 1;
        int32_t off = 0, len = 0;
        int32_t size = arc_pg_size(page);
        if (arc_pg_slot_record(page, size, 2, &off, &len) == 0 && len != 0)
            arc_split_table_name(page + off, len, &names);
        else
            snprintf(names.database, sizeof names.database, "0x%08X", partnum);
        if (status_and_verbose()) {
            fprintf(console(), "Checking %s:%-18s            \n", names.database, names.table);
            fflush(console());
        }
        PROGRESS("Checking %s:%-18s", names.database, names.table);

        arc_extent_t *map = mvu_pt_get_qvx_extentmap(page);
        if (map == nullptr) {
            MSGW(MSG_ERROR, "Unable to get extent information.");
            rc = -1;
            goto done;
        }
        int64_t u = units_of(arc_pt_desc_pagesize(desc));
        arc_dbs_table_extents(ext, arc_pt_extent_count(map), map, &names, (int32_t)u);

        int64_t used = arc_pt_desc_npused(desc);
        int64_t lpage = 0;
        for (int64_t steps = 0; steps < used && lpage < used; steps++) {
            int32_t chunk = 0;
            int64_t phys = 0, left = 0;
            if (arc_pt_lpage_to_phys(desc, map, (uint32_t)lpage, &chunk, &phys, &left) != 0) {
                MSGW(MSG_ERROR, "Unable to convert logical address to physical address");
                rc = -1;
                break;
            }
            int64_t run = std::min(left, used - lpage);
            if (run < 1) run = 1;
            test_run(&names, partnum, chunk, phys, run, u, &missing);
            lpage += run;
        }
    }
    if (status_and_verbose()) {
        fprintf(console(), "%55s\n", "");
        fflush(console());
    }
    if (missing != 0) MSGW(MSG_ERROR, "Table %s:%-18s missing %d pages", names.database, names.table, (int)missing);
    if (rc == 0) rc = missing;
done:
    free(page);
    return rc;
}

namespace {

/* The table checks of a dbspace's used partnums: those with a saved page in
** saved (the save directory's listing), or every one of them looked up by
** its own path when saved is null (the directory could not be listed). A
** partnum without a saved page is no table: its check does nothing. */
int32_t check_tables(int32_t space, int64_t used, const std::vector<uint32_t> *saved, FILE *ext,
                     const dbspace_desc_t *d)
{
    int32_t result = 0;
    bool failed = false;
    auto one = [&](uint32_t partnum) {
        int32_t r = arc_check_table(partnum, ext);
        /* A failure must not be cancelled by another table's missing pages. */
        if (r < 0) failed = true;
        else result += r;
        /* A table's check may set the page size; the dbspace's holds. */
        arc_page_size = d->pagesize >= PG_MIN_SIZE ? d->pagesize : PG_MIN_SIZE;
    };
    if (saved == nullptr) {
        for (int64_t i = 0; i < used; i++) one(ARC_PT_PARTNUM(space, i));
    } else if (used > 0) {
        /* used is at most 2^20 (the caller's bound): last stays in the space. */
        const uint32_t first = ARC_PT_PARTNUM(space, 0), last = first + (uint32_t)(used - 1);
        for (auto it = std::lower_bound(saved->begin(), saved->end(), first); it != saved->end() && *it <= last; ++it)
            one(*it);
    }
    return failed ? -1 : result;
}

/* Checks one dbspace, its tables found through saved (check_tables). */
int32_t check_dbspace(int32_t space, const std::vector<uint32_t> *saved)
{
    dbspace_desc_t *d = arc_dbspace_get(space);
    if (d == nullptr) return -1;
    int32_t result = 0;
    arc_page_size = d->pagesize >= PG_MIN_SIZE ? d->pagesize : PG_MIN_SIZE;
    char name[sizeof d->name + 1];
    memcpy(name, d->name, sizeof d->name);
    name[sizeof d->name] = '\0';
    arc_trim_trailing(name);
    PROGRESS("Starting checks of dbspace %s.", name);
    if (space == 1) {
        PROGRESS("Validating reserve pages.");
        int32_t r = arc_reserve_pages_check();
        if (r < 0) MSGW(MSG_ERROR, "Failed to validate reserve pages.");
        else if (r == 0) msg_write(MSG_STATUS, "Reserve page validation PASSED");
        else MSGW(MSG_ERROR, "Missing (%d) reserve pages", (int)r);
    }
    uint8_t pp[ARC_PT_DESC_SIZE];
    if (arc_pt_dbspace_header(space, pp) != 0) {
        MSGW(MSG_ERROR, "Messing Partition page for dbspace %d, unable to check tables.", (int)space);
        result = -1;
    } else {
        FILE *ext = arc_dbs_open(space, 1);
        /* Partnums carry the logical page in 20 bits: none lies beyond. */
        int64_t used = std::min<int64_t>(arc_pt_desc_npused(pp), (int64_t)ARC_PT_MAX_LPAGE + 1);
        result = check_tables(space, used, saved, ext, d);
        if (ext != nullptr) fclose(ext);
        if (arc_chunk_free_lists_read(space, d->fchunk, arc_session) != 0) {
            MSGW(MSG_ERROR, "Dbspace %d has bad chunk free list page(s).", (int)space);
            result = -1;
        } else {
            msg_write(DBG_LOW | DBG_OTHER, "Dbspace %d passed chunk free list checks.", (int)space);
        }
        if (space == 1) {
            ext = arc_dbs_open(space, 0);
            if (ext == nullptr) return -1;
            for (int32_t p = 0; p <= 11; p++) {
                if (arc_dbs_reserve_extents(p, ext) != 0) {
                    fclose(ext);
                    return -1;
                }
            }
            fclose(ext);
        }
        arc_extent_overlap_check(space);
    }
    PROGRESS("Finished checking dbspace %s (status = %s).", name, result != 0 ? "Failed" : "Pass");
    return result;
}

/* The save directory's partition pages, listed once for the checks that
** follow (a check saves none); null when it could not be listed. */
const std::vector<uint32_t> *list_saved(std::vector<uint32_t> *saved)
{
    return arc_pt_saved_partnums(saved) == 0 ? saved : nullptr;
}

} // namespace

int32_t arc_check_dbspace(int32_t space)
{
    std::vector<uint32_t> saved;
    return check_dbspace(space, list_saved(&saved));
}

int32_t arc_check_dbspaces(const char *name)
{
    if (name != nullptr) {
        int32_t space = arc_dbspace_by_name(name);
        if (space <= 0) {
            MSGW(MSG_ERROR, "Unable to locate dbspace (%s)", name);
            return -1;
        }
        return arc_check_dbspace(space);
    }
    if (arc_pt_check_dbspaces(arc_session) != 0)
        MSGW(MSG_ERROR, "Missing Partition pages - All tables might not be checked.");
    std::vector<uint32_t> listing;
    const std::vector<uint32_t> *saved = list_saved(&listing);
    int32_t sum = 0;
    bool failed = false;
    int32_t top = 0;
    for (int32_t d = 1; d < ARC_MAX_DBSPACES; d++)
        if (arc_dbspace_get(d) != nullptr) top = d;
    for (int32_t d = 1; d <= top; d++) {
        dbspace_desc_t *ds = arc_dbspace_get(d);
        if (ds == nullptr || (ds->flags & 0x2010)) {
            msg_write(DBG_LOW | DBG_OTHER, "Skipping dbspace %d", (int)d);
            continue;
        }
        msg_write(DBG_LOW | DBG_OTHER, "Start checking dbspace %d", (int)d);
        int32_t r = check_dbspace(d, saved);
        if (r < 0) failed = true;
        else sum += r;
    }
    /* A failed dbspace stays failed whatever the others' counts add to. */
    return failed ? -1 : sum;
}
