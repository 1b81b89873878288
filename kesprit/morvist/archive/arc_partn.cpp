/*
** Partition pages and extents (see arc_partn.h). Every partition page is
** saved under SAVE as PT.<partnum> (eight upper-case hex digits); the scan
** keeps the current dbspace's partition-partition page so that pages without
** a partnum of their own can be named by their place in it. Buffers for
** partition pages hold the largest page (67,584 bytes); every slot record is
** read only inside the page's record area, and every chain read from a file
** (extent continuations, version chains, chunk chains) is bounded. A page
** is read in its space's page size only: one whose size code names another
** size is neither saved nor noted as the current partition-partition page,
** and a saved one is not read back (arc_pg_size_code_ok).
*/
#include "kesprit/morvist/archive/arc_partn.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/arc_util.h"
#include "kesprit/morvist/archive/arc_chunk.h"
#include "oslib/nt_filio.h"
#include "platform/windows.h"

// Keeps partition pages as files and answers address questions from them. arc_pt_save checks a
// page, has arc_pt_path name it and writes it; arc_pt_read_saved brings it back, and
// mvu_pt_get_qvx_extentmap turns its extent list into a map that the translations between logical
// and physical pages search. Naming a page by its place needs the current partition-partition
// page, which arc_pt_note_pp_page sets; until then such pages are deferred under their address and
// renamed afterwards. The state sits in file-level variables without a lock, and arc_partn_reset
// releases it.
#define PT_PATH 256
#define PT_SLOT_DESC 1
#define PT_SLOT_NAMES 2
#define PT_SLOT_EXTENTS 5
#define PT_SLOT_VERSIONS 6
#define PT_EXT_ENTRY 10           /* bytes of an extent entry on the page */
#define PT_EXT_FIRST 19656        /* shared extent buffer at first */
#define PT_EXT_STEP 2400          /* and its growth */
#define PT_CONTINUED 0x8000u      /* slot 5's length word: the list goes on */
#define PT_MAX_CHUNK 32766
#define PT_CHAIN_STEPS 32765
#define PT_DEFER_STEP 100
#define PT_VERSION_ENTRY 24

namespace {

// Gates arc_pt_save: set by arc_partn_init, cleared by arc_partn_reset and when
// arc_pt_note_pp_page cannot load the saved page in pipe mode.
int g_partn_on;
uint8_t *g_pp;                    /* current partition-partition page (ARC_PT_BUF bytes) */
uint8_t g_pp_desc[ARC_PT_DESC_SIZE];

struct Deferred {
    int32_t pagenum, chunk;       /* chunk 0 and page -1: emptied */
};
Deferred *g_defer;
// Includes emptied entries and does not shrink before arc_partn_reset; the growth test in
// arc_pt_defer relies on that.
int32_t g_ndefer;

/* The shared extent buffer. */
arc_extent_t *g_ext;
size_t g_ext_cap;                 /* bytes */

/* The map of phys_to_partnum, cached by partnum. */
uint32_t g_cache_partnum;
// A copy of its own, because the shared extent buffer is rewritten whenever another map is built.
arc_extent_t *g_cache;
size_t g_cache_cap;               /* entries */

// Extent entries are stored high byte first, unlike the header and slot words, which pg_ld16 and
// pg_ld32 read in host order.
uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
int16_t be16(const uint8_t *p) { return (int16_t)((uint16_t)(p[0] << 8 | p[1])); }

// Taken as signed, so a chunk word of 0xFFFF gives -1 and fails the range tests on chunk numbers.
int32_t pg_chunk_s(const uint8_t *page) { return (int16_t)pg_ld16(page, 4); }

/* Slot s of a whole page: offset and length inside the record area. */
int slot(const uint8_t *page, int32_t s, int32_t *off, int32_t *len)
{
    return arc_pg_slot_record(page, arc_pg_size(page), s, off, len);
}

/* The raw length word of slot s (its top bit says "continued"). */
uint16_t slot_word(const uint8_t *page, int32_t s)
{
    // Read unmasked, because arc_pg_slot_record returns only the low 14 bits of the length. The
    // slot number is not checked here, so slot() must have accepted it first.
    return pg_ld16(page, (size_t)(arc_pg_size(page) - 4 - 4 * s + 2));
}

// Gives 0 when the name does not fit PT_PATH, so a cut-off path is not used. Partnum 0x0010000A
// becomes PT.0010000A.
int make_path(char *out, uint32_t partnum)
{
    int n = snprintf(out, PT_PATH, "%s/%s/%s.%08X", arc_config.work_dir, ARC_SAVE_DIR, "PT", partnum);
    return n > 0 && n < PT_PATH;
}

int make_cp_path(char *out, int32_t chunk, int32_t pagenum)
{
    int n = snprintf(out, PT_PATH, "%s/%s/%s.%d_%d", arc_config.work_dir, ARC_SAVE_DIR, "PT", chunk, pagenum);
    return n > 0 && n < PT_PATH;
}

char *new_path(void)
{
    char *p = (char *)malloc(PT_PATH);
    if (p == nullptr) MSGW(MSG_ERROR, "Error(%d) Unable to allocate memory(%d)\n", errno, PT_PATH);
    return p;
}

void close_retry(int64_t fd)
{
    while (NT_close(fd) < 0 && errno == OS_EINTR) {
    }
}

/* Reads exactly n bytes; the count read. */
int32_t read_full(int64_t fd, uint8_t *buf, int32_t n)
{
    // A count below n means the end of the file or an error; the callers compare it with n. An
    // interrupted read is repeated and loses nothing already read.
    int32_t got = 0;
    while (got < n) {
        int32_t r = NT_read(fd, buf + got, (uint32_t)(n - got));
        if (r < 0 && errno == OS_EINTR) continue;
        if (r <= 0) break;
        got += r;
    }
    return got;
}

/* Grows the shared extent buffer in its steps until it holds bytes. */
int ext_reserve(size_t bytes)
{
    // The capacity grows from its present value in steps of 2400: at 19656 bytes, a need of 20000
    // gives 22056. If realloc fails, the old buffer and its capacity stay as they were. On success
    // the buffer may have moved, so pointers into it are stale.
    size_t cap = g_ext_cap;
    while (cap < bytes) cap += PT_EXT_STEP;
    if (cap == g_ext_cap) return 0;
    arc_extent_t *n = (arc_extent_t *)realloc(g_ext, cap);
    if (n == nullptr) {
        MSGW(MSG_ERROR, "Error %d Malloc(%d) failed\n", errno, (int)cap);
        return -1;
    }
    // The added part is cleared, as mvu_pt_get_qvx_extentmap clears the rest, so entries not yet
    // written read as zero.
    memset((uint8_t *)n + g_ext_cap, 0, cap - g_ext_cap);
    g_ext = n;
    g_ext_cap = cap;
    return 0;
}

void ext_drop(void)
{
    free(g_ext);
    g_ext = nullptr;
    g_ext_cap = 0;
}

/* Decodes count 10-byte entries from p into the map at index at. */
void ext_decode(const uint8_t *p, int32_t count, int32_t at)
{
    // An entry is 4 bytes of logical page, 2 of chunk and 4 of offset. The chunk is widened with
    // its sign, so a value with the top bit set turns negative and fails the chunk range test that
    // follows the decoding. Room must have been reserved by ext_reserve.
    for (int32_t i = 0; i < count; i++, p += PT_EXT_ENTRY) {
        arc_extent_t *e = &g_ext[at + i];
        e->lpage = be32(p);
        e->chunk = (uint32_t)(int32_t)be16(p + 4);
        e->offset = be32(p + 6);
    }
}

/* Map of the partition-partition page pp (whole), or null. */
const arc_extent_t *pp_map(const uint8_t *pp) { return mvu_pt_get_qvx_extentmap(pp); }

/*
** Finds the logical page of a physical page in a map: the first extent of
** this chunk with offset <= phys < offset + (next first - first) x u.
*/
int map_search(const arc_extent_t *map, int32_t chunk, int64_t phys, int64_t u, uint32_t *lpage)
{
    // The length of an extent comes from the next entry's first logical page, so the terminator
    // must carry the total. With u 2 and entries starting at logical pages 0 and 8, the first at
    // offset 100 covers 100 to 115; physical page 107 gives (107 - 100) / 2 = 3, so logical page
    // 3.
    for (int32_t i = 0; map[i].chunk != 0; i++) {
        if ((int32_t)map[i].chunk != chunk) continue;
        int64_t first = map[i].offset;
        int64_t span = ((int64_t)map[i + 1].lpage - (int64_t)map[i].lpage) * u;
        if (phys >= first && phys < first + span) {
            *lpage = (uint32_t)((phys - first) / u + (int64_t)map[i].lpage);
            return 0;
        }
    }
    return -1;
}

int64_t units_of(const uint8_t *page)
{
    // Counts the 4096-byte units in a page: an 8192-byte page gives 2, a 6144-byte page 1.
    int64_t u = arc_pg_size(page) / PG_UNIT;
    return u < 1 ? 1 : u;
}

} // namespace

// Clears desc first, so after a failure it holds zeros and not an earlier descriptor. A record
// shorter than ARC_PT_DESC_SIZE but of at least ARC_PT_DESC_MIN bytes is accepted and its missing
// tail reads as zero. desc must have room for ARC_PT_DESC_SIZE bytes.
int32_t arc_pt_desc_read(const uint8_t *page, uint8_t *desc)
{
    int32_t off, len;
    memset(desc, 0, ARC_PT_DESC_SIZE);
    if (page == nullptr || slot(page, PT_SLOT_DESC, &off, &len) != 0 || len < ARC_PT_DESC_MIN) return -1;
    memcpy(desc, page + off, (size_t)(len < ARC_PT_DESC_SIZE ? len : ARC_PT_DESC_SIZE));
    return 0;
}

// Only turns saving on; pages and maps held from before are released by arc_partn_reset, not here.
int32_t arc_partn_init(void)
{
    g_partn_on = 1;
    return 0;
}

void arc_partn_reset(void)
{
    g_partn_on = 0;
    free(g_pp);
    g_pp = nullptr;
    free(g_defer);
    g_defer = nullptr;
    g_ndefer = 0;
    ext_drop();
    free(g_cache);
    g_cache = nullptr;
    g_cache_cap = 0;
    g_cache_partnum = 0;
    memset(g_pp_desc, 0, sizeof g_pp_desc);
}

// The page stays owned here: a new partition-partition page overwrites it and arc_partn_reset
// frees it.
const uint8_t *arc_pt_current_pp(void) { return g_pp; }
const uint8_t *arc_pt_pp_desc(void) { return g_pp_desc; }

// Returns a malloc'd path that the caller frees, or null. A page with flags 2 is named by the
// partnum in its descriptor, another one by its place in the current partition-partition page. If
// that page is not known yet, or does not map the address, the name is PT.<chunk>_<page>.
char *arc_pt_path(uint32_t partnum, const uint8_t *page)
{
    if (arc_config.work_dir[0] == '\0') {
        MSGW(MSG_ERROR, "base path not set.");
        return nullptr;
    }
    // Exactly one of partnum and page must be given; both or neither is refused.
    if ((partnum != 0) == (page != nullptr)) {
        MSGW(MSG_ERROR, "Invalid paramaters\n");
        return nullptr;
    }
    char *path = new_path();
    if (path == nullptr) return nullptr;
    if (page == nullptr) {
        if (make_path(path, partnum)) return path;
        free(path);
        return nullptr;
    }
    uint16_t fl = arc_pg_flags(page);
    int32_t chunk = pg_chunk_s(page), pagenum = arc_pg_pagenum(page);
    // Flags 0 pass as well as flags with bit 0x2. arc_pt_rename_deferred depends on this, since
    // its probe page has flags 0.
    if (fl != 0 && !(fl & 0x2)) {
        MSGW(MSG_ERROR, "Page (%d_%d) is not a partition page(%d)", chunk, pagenum, fl);
        free(path);
        return nullptr;
    }
    if (arc_pg_nslots(page) > 8) {
        MSGW(MSG_ERROR, "Partition page does not have the correct number of slots (%d)", arc_pg_nslots(page));
        free(path);
        return nullptr;
    }
    // Only the exact value 2 is named by its descriptor; 0x82 or 0x8002 goes on to be named by its
    // place.
    if (fl == 2) {
        uint8_t desc[ARC_PT_DESC_SIZE];
        if (arc_pt_desc_read(page, desc) != 0) {
            MSGW(MSG_ERROR, "Page (%d_%d) is a corrupt parition page->pg_flags = 0x%X", chunk, pagenum, fl);
            free(path);
            return nullptr;
        }
        if (make_path(path, arc_pt_desc_partnum(desc))) return path;
        free(path);
        return nullptr;
    }
    free(path);
    if (g_pp == nullptr) {
        MSGW(DBG_LOW | DBG_PARTITION, "Partition page deferred until later.");
        // Naming has a side effect here: the page's address is added to the deferred list.
        return arc_pt_defer(page);
    }
    int32_t space;
    uint32_t lpage;
    // The page number is widened without sign, so one above 0x7fffffff stays positive. An address
    // that cannot be mapped gets the same form of name as a deferred page but no entry in the
    // list.
    if (arc_pt_phys_to_logical(g_pp, chunk, (int64_t)(uint32_t)pagenum, &space, &lpage) != 0) {
        MSGW(DBG_LOW | DBG_PARTITION, "Unable to map physical address (%d_%d) with flags(0x%X) to partnumber.", chunk,
             pagenum, fl);
        MSGW(DBG_LOW | DBG_PARTITION, "Page saved as %s.%d_%d", "PT", chunk, pagenum);
        return arc_pt_deferred_path(chunk, pagenum);
    }
    path = new_path();
    if (path != nullptr && !make_path(path, ARC_PT_PARTNUM(space, lpage))) {
        free(path);
        path = nullptr;
    }
    return path;
}

// Returns 0 without writing while saving is off. Otherwise the size code is checked first, then an
// older deferred copy is dropped, and only then is the page named and written.
int32_t arc_pt_save(const uint8_t *page, int32_t len)
{
    if (!g_partn_on) return 0;
    /* A size code naming another size than the space's is not believed:
    ** the page's partnum (slot 1, which names its file) would be read from
    ** another page's bytes or from its own middle, and every later reader
    ** of the file would take its slots from there. */
    if (!arc_pg_size_code_ok(page, arc_pt_space_page_size(page, 0), MSG_ERROR, "space's", pg_chunk_s(page),
                             arc_pg_pagenum(page)))
        return -1;
    // The code has just been matched with the space's page size, so size is also what readers will
    // expect; len must hold all of it.
    int32_t size = arc_pg_size(page);
    if (size > len) {
        MSGW(MSG_ERROR, "Partition page %d_%d of %d bytes does not fit the %d bytes that hold it", pg_chunk_s(page),
             arc_pg_pagenum(page), size, len);
        return -1;
    }
    // Removes an earlier file and entry for the same address, which a later rename could otherwise
    // put over this newer page. It must come before arc_pt_path, since that may add a new entry
    // for this very address.
    arc_pt_undefer(pg_chunk_s(page), arc_pg_pagenum(page));
    char *path = arc_pt_path(0, page);
    if (path == nullptr) {
        MSGW(MSG_ERROR, "Unable to open a partition file");
        return -1;
    }
    int32_t rc = arc_sv_write_file(path, page, size, OS_O_TRUNC);
    if (rc != size) MSGW(MSG_ERROR, "Failed to save partition page(%s).", path);
    free(path);
    return rc == size ? 0 : -1;
}

// A partnum above ARC_PT_MAX_LPAGE names its space directly; otherwise the page's chunk leads to
// it through the chunk table. With no space found the answer is arc_page_size, and a space size
// below 4096 is raised to 4096.
int32_t arc_pt_space_page_size(const uint8_t *page, uint32_t partnum)
{
    const dbspace_desc_t *d = nullptr;
    if (partnum > ARC_PT_MAX_LPAGE) {
        d = arc_dbspace_get(ARC_PT_SPACE(partnum));
    } else if (page != nullptr) {
        int32_t c = pg_chunk_s(page);
        if (c > 0 && c < ARC_MAX_CHUNKS && arc_chunk_table[c] != nullptr) d = arc_dbspace_get(arc_chunk_table[c]->dbsnum);
    }
    if (d == nullptr) return arc_page_size;
    return d->pagesize >= PG_MIN_SIZE ? d->pagesize : PG_MIN_SIZE;
}

// Returns buf when the whole page was read and its size code fits the space, null otherwise. After
// a failure buf may already hold part of the page, so its contents must not be used.
uint8_t *arc_pt_read_saved(uint32_t partnum, uint8_t *buf, int32_t buflen)
{
    if (buf == nullptr || buflen < PG_MIN_SIZE) return nullptr;
    char *path = arc_pt_path(partnum, nullptr);
    if (path == nullptr) return nullptr;
    uint8_t *result = nullptr;
    int64_t fd;
    do {
        fd = arc_open(path, OS_O_BINARY | OS_O_RDONLY, 0);
    } while (fd < 0 && errno == OS_EINTR);
    if (fd < 0) {
        MSGW(MSG_ERROR, "Error(%d) failed to open(%s)\n", errno, path);
        free(path);
        return nullptr;
    }
    // The first 4096 bytes hold the size code, which has to be judged before it is known how much
    // follows. An 8192-byte page is thus read as 4096 and another 4096 bytes.
    if (read_full(fd, buf, PG_MIN_SIZE) != PG_MIN_SIZE) {
        MSGW(MSG_ERROR, "Error(%d) reading partition page failed.", errno);
    } else if (!arc_pg_size_code_ok(buf, arc_pt_space_page_size(buf, partnum), MSG_ERROR, "space's", pg_chunk_s(buf),
                                    arc_pg_pagenum(buf))) {
        /* Read in its coded size, the page's slot table would come from
        ** another page's bytes (a larger code) or from its own middle (a
        ** smaller one): none of it is believed. */
    } else {
        // The masked code is the number of bytes beyond the first 4096: 0x1000 means 4096 more.
        // The sum is held against buflen before the second read.
        int32_t more = (int32_t)(pg_ld16(buf, 8) & PG_SIZE_MASK);
        if (more + PG_MIN_SIZE > buflen)
            MSGW(MSG_ERROR, "Saved partition page %s of %d bytes is larger than its buffer (%d)", path,
                 more + PG_MIN_SIZE, buflen);
        else if (more > 0 && read_full(fd, buf + PG_MIN_SIZE, more) != more)
            MSGW(MSG_ERROR, "Error(%d) reading partition page failed.", errno);
        else
            result = buf;
    }
    close_retry(fd);
    free(path);
    return result;
}

// Gives 0 for a usable page; -1 when no path can be made or access fails in another way than the
// two errno values below; -2 for a page to pass over, whether absent, altered in place or dropped;
// -3 when it cannot be read; -4 when it is corrupt. After -2 from the validation the buffer does
// hold the page.
int32_t arc_pt_load(uint32_t partnum, uint8_t *buf, int32_t buflen)
{
    if (arc_config.work_dir[0] == '\0') {
        MSGW(MSG_ERROR, "Invalid base path\n");
        return -1;
    }
    char *path = arc_pt_path(partnum, nullptr);
    if (path == nullptr) return -1;
    int32_t rc;
    if (arc_access(path) != 0) {
        if (errno != 2 && errno != 13) {
            MSGW(MSG_ERROR, "Error(%d) failed to access(%s)\n", errno, path);
            rc = -1;
        } else {
            rc = -2;
        }
    } else if (arc_pt_read_saved(partnum, buf, buflen) == nullptr) {
        rc = -3;
    } else {
        int32_t v = arc_pt_validate(buf, partnum);
        if (v == -2) {
            MSGW(DBG_LOW | DBG_PARTITION, "In place alter in progress  partnum=0x%08X", partnum);
            rc = -2;
        } else if (v == -3) {
            MSGW(DBG_LOW | DBG_PARTITION, "Dropped partition page partnum 0x%08X", partnum);
            rc = -2;
        } else if (v != 0) {
            MSGW(MSG_ERROR, "Partition %d found but corrupt, skipping check.", (int32_t)partnum);
            rc = -4;
        } else {
            rc = 0;
        }
    }
    free(path);
    return rc;
}

// The result is in ascending order and is cleared first, so a failure leaves it empty. A search
// that matches no file is a success with no entries.
int32_t arc_pt_saved_partnums(std::vector<uint32_t> *out)
{
    out->clear();
    char pattern[PT_PATH];
    if (arc_config.work_dir[0] == '\0') return -1;
    int n = snprintf(pattern, sizeof pattern, "%s/%s/%s.*", arc_config.work_dir, ARC_SAVE_DIR, "PT");
    if (n <= 0 || n >= PT_PATH) return -1;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pattern, &fd);
    /* No entry matching: a directory without saved partition pages. */
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : -1;
    do {
        /* Only the name make_path gives a partnum: "PT." and eight
        ** upper-case hex digits (the pattern matches without case, and
        ** PT.<chunk>_<page> names are not partnums). */
        const char *name = fd.cFileName;
        if (strlen(name) != 11 || strncmp(name, "PT.", 3) != 0) continue;
        char *end = nullptr;
        unsigned long p = strtoul(name + 3, &end, 16);
        char again[16];
        // Formatting the number again and comparing rejects spellings that strtoul would take:
        // PT.0010000a comes back as PT.0010000A and is left out.
        snprintf(again, sizeof again, "%s.%08X", "PT", (unsigned)p);
        if (end != nullptr && *end == '\0' && strcmp(again, name) == 0) out->push_back((uint32_t)p);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    std::sort(out->begin(), out->end());
    return 0;
}

// Gives -3 for flags 0, -2 for flags that have bit 0x2 but are neither 2 nor 0x82, -1 for other
// flags or a damaged page, and 0 for a page to use. Flags 0x42, for example, give -2.
int32_t arc_pt_validate(const uint8_t *page, uint32_t partnum)
{
    uint16_t fl = arc_pg_flags(page);
    if (fl == 0) return -3;
    if (fl != 2 && fl != 0x82) return (fl & 0x2) ? -2 : -1;
    int32_t n = arc_pg_nslots(page);
    uint8_t desc[ARC_PT_DESC_SIZE];
    if (n < 5 || n > 8 || !arc_pg_slots_fit(page, arc_pg_size(page)) || arc_pt_desc_read(page, desc) != 0) {
        MSGW(MSG_ERROR, "Page (%d_%d) is a corrupt parition page->pg_flags = 0x%X", pg_chunk_s(page),
             arc_pg_pagenum(page), fl);
        return -1;
    }
    if (arc_pt_desc_npused(desc) > arc_pt_desc_npalloc(desc)) return 0;
    if (arc_dbspace_get(ARC_PT_SPACE(partnum)) == nullptr) {
        MSGW(MSG_ERROR, "dbspace %d is not open for parition 0x%08X", ARC_PT_SPACE(partnum), partnum);
        return -1;
    }
    if (arc_pt_desc_nextns(desc) < 0) {
        MSGW(MSG_ERROR, "Parition 0x%08X has incorrect number of extents %d", partnum, arc_pt_desc_nextns(desc));
        return -1;
    }
    // Builds the map in the shared buffer, so a map that a caller obtained earlier is overwritten.
    const arc_extent_t *map = mvu_pt_get_qvx_extentmap(page);
    if (map == nullptr) {
        MSGW(MSG_ERROR, "Unable to get extent information.");
        return -1;
    }
    // The terminator's logical page is the number of pages the extents cover. A larger npused is
    // only warned about and the page still passes.
    uint32_t total = map[arc_pt_extent_count(map)].lpage;
    if ((int64_t)arc_pt_desc_npused(desc) > (int64_t)total)
        MSGW(MSG_WARNING, "Parition 0x%08X has bad npused %d", partnum, arc_pt_desc_npused(desc));
    return 0;
}

// Gives 0 for a partition in use, 2 when its space's partition-partition page cannot be had, 3 for
// an old partition, 4 for a dropped one and 5 for a page without a proper slot count or
// descriptor.
int32_t arc_pt_classify(const uint8_t *page, uint32_t partnum)
{
    int32_t n = arc_pg_nslots(page);
    uint8_t desc[ARC_PT_DESC_SIZE];
    if (n < 5 || n > 8 || arc_pt_desc_read(page, desc) != 0) {
        MSGW(MSG_ERROR, "Partition page does not have the correct number of slots (%d)", n);
        return 5;
    }
    uint32_t p = arc_pt_desc_partnum(desc);
    if (arc_pt_desc_nextns(desc) == 0 || p != partnum || p <= ARC_PT_MAX_LPAGE) {
        MSGW(DBG_LOW | DBG_PARTITION, "Skipping 0x%08X -- dropped partition.", p);
        return 4;
    }
    uint8_t ppd[ARC_PT_DESC_SIZE];
    if (arc_pt_dbspace_header(ARC_PT_SPACE(p), ppd) != 0) {
        MSGW(MSG_ERROR, "Unable to the get paritition parition page for dbspace %d", ARC_PT_SPACE(p));
        return 2;
    }
    // The low 20 bits of a partnum are its logical page in the partition-partition, so it must lie
    // below the pages used there: with npused 50, page 49 is current and page 50 is old.
    if ((int64_t)(p & ARC_PT_MAX_LPAGE) < (int64_t)arc_pt_desc_npused(ppd)) return 0;
    MSGW(DBG_LOW | DBG_PARTITION, "Skipping 0x%08X -- old partition.", p);
    return 3;
}

int32_t arc_pt_extent_count(const arc_extent_t *map)
{
    int32_t n = 0;
    while (map[n].chunk != 0) n++;
    return n;
}

// Returns the shared buffer, which the caller must not free and which holds only until the next
// call. The list is in slot 5, or spread over a chain of saved pages. On failure the buffer is
// dropped and null returned, so a half-built map cannot be used.
arc_extent_t *mvu_pt_get_qvx_extentmap(const uint8_t *page)
{
    if (page == nullptr) return nullptr;
    if (g_ext == nullptr) {
        g_ext = (arc_extent_t *)malloc(PT_EXT_FIRST);
        if (g_ext == nullptr) {
            MSGW(MSG_ERROR, "Error %d Malloc(%d) failed\n", errno, PT_EXT_FIRST);
            return nullptr;
        }
        g_ext_cap = PT_EXT_FIRST;
    }
    memset(g_ext, 0, g_ext_cap);

    // Declared ahead of the first goto, because C++ does not let a jump to done pass over
    // initialised variables.
    uint8_t desc[ARC_PT_DESC_SIZE];
    int32_t off, len;
    uint8_t *buf = nullptr;
    const uint8_t *cur = page;
    int32_t used = 0;
    int ok = 0;
    std::vector<uint32_t> seen;
    uint32_t space = 0;
    if (arc_pt_desc_read(page, desc) != 0 || slot(page, PT_SLOT_EXTENTS, &off, &len) != 0) {
        MSGW(MSG_ERROR, "Partition page %d_%d has no readable extent list", pg_chunk_s(page), arc_pg_pagenum(page));
        goto done;
    }
    space = (uint32_t)ARC_PT_SPACE(arc_pt_desc_partnum(desc));
    if (slot_word(page, PT_SLOT_EXTENTS) & PT_CONTINUED) {
        buf = (uint8_t *)malloc(ARC_PT_BUF);
        if (buf == nullptr) {
            MSGW(MSG_ERROR, "Error %d Malloc(%d) failed\n", errno, ARC_PT_BUF);
            goto done;
        }
        // The page's own logical page is the first one seen, so a chain that leads back to it is
        // caught too.
        seen.push_back(arc_pt_desc_partnum(desc) & ARC_PT_MAX_LPAGE);
    }
    while (slot_word(cur, PT_SLOT_EXTENTS) & PT_CONTINUED) {
        if (len < 4) {
            MSGW(MSG_ERROR, "mvu_pt_get_qvx_extentmap: continued extent list of %d bytes", len);
            goto done;
        }
        // The first four bytes of a continued list name the logical page of the next partition
        // page in the same space, high byte first. Adding each one to seen bounds the loop, as a
        // page is followed once at most.
        uint32_t next = be32(cur + off);
        uint32_t partnum = ARC_PT_PARTNUM(space, next);
        int loop = 0;
        for (uint32_t s : seen) loop |= s == next;
        if (next > ARC_PT_MAX_LPAGE || loop) {
            MSGW(MSG_ERROR, "mvu_pt_get_qvx_extentmap: unable to read\t\tpartition page 0x%08X",
                 next > ARC_PT_MAX_LPAGE ? next : partnum);
            goto done;
        }
        seen.push_back(next);
        if (arc_pt_read_saved(partnum, buf, ARC_PT_BUF) == nullptr) {
            MSGW(MSG_ERROR, "mvu_pt_get_qvx_extentmap: unable to read\t\tpartition page 0x%08X", partnum);
            goto done;
        }
        cur = buf;
        uint16_t fl = arc_pg_flags(cur);
        // A continuation needs type bits 2 with 0x8000 set. More than 5 slots are refused, and
        // slot() needs at least 5, so it has exactly 5. off and len now describe the new page in
        // buf.
        if ((fl & 0x111f) != 2 || !(fl & 0x8000) || arc_pg_nslots(cur) > 5 || !arc_pg_slots_fit(cur, arc_pg_size(cur)) ||
            slot(cur, PT_SLOT_EXTENTS, &off, &len) != 0) {
            MSGW(MSG_ERROR, "mvu_pt_get_qvx_extentmap:page flags found (0x%x): expected (0x%x)", fl, 0x8002);
            goto done;
        }
        if (!(slot_word(cur, PT_SLOT_EXTENTS) & PT_CONTINUED)) break;
        if (len < 4) continue; /* reported at the top of the loop */
        // The link takes the first 4 bytes, so a list of 44 bytes holds 4 entries.
        int32_t n = (len - 4) / PT_EXT_ENTRY;
        if (ext_reserve((size_t)(used + n) * sizeof(arc_extent_t)) != 0) goto done;
        ext_decode(cur + off + 4, n, used);
        used += n;
    }
    {
        /* The last page: its entries, then the terminator (marked, with two
        ** zero entries behind it, or plain). */
        int32_t n = len / PT_EXT_ENTRY, take;
        // Two endings are told apart. With 60 bytes there are 6 entries: if the chunk of the
        // fourth has its top bit set, it is the terminator and 3 extents count; otherwise the last
        // entry is the terminator and 5 count.
        if (n >= 3 && (be16(cur + off + (n - 3) * PT_EXT_ENTRY + 4) & 0x8000)) take = n - 3;
        else take = n > 0 ? n - 1 : 0;
        if (ext_reserve((size_t)(used + take + 1) * sizeof(arc_extent_t)) != 0) goto done;
        ext_decode(cur + off, take, used);
        used += take;
        // The terminator keeps its logical page, which gives the last extent its length, and gets
        // chunk 0, which stops the searches.
        g_ext[used].lpage = n > 0 ? be32(cur + off + take * PT_EXT_ENTRY) : 0;
        g_ext[used].chunk = 0;
        g_ext[used].offset = 0;
    }
    // Chunks must lie in 1 to 32766 and the starts must not fall, the terminator's included.
    // Searches take the difference of neighbouring starts as a length, which would otherwise go
    // negative.
    for (int32_t i = 0; i < used; i++) {
        int32_t c = (int32_t)g_ext[i].chunk;
        if (c < 1 || c > PT_MAX_CHUNK) {
            MSGW(MSG_ERROR, "Invalid chunk number %d  ", c);
            goto done;
        }
        if (g_ext[i + 1].lpage < g_ext[i].lpage) {
            MSGW(MSG_ERROR, "Extent %d of partition 0x%08X starts at logical page %u, before the one before it", i + 2,
                 arc_pt_desc_partnum(desc), g_ext[i + 1].lpage);
            goto done;
        }
    }
    ok = 1;
done:
    free(buf);
    if (!ok) {
        ext_drop();
        return nullptr;
    }
    return g_ext;
}

// Finds the extent that holds lpage. With starts 0, 8 and a terminator of 20, the second extent at
// chunk 4, offset 40 and u 1, lpage 10 gives chunk 4, phys 42 and left 10, the pages up to the
// extent's end with this one included. left is 1 after a failure, so a caller stepping by it still
// moves on.
int32_t arc_pt_lpage_to_phys(const uint8_t *desc, const arc_extent_t *map, uint32_t lpage, int32_t *chunk,
                             int64_t *phys, int64_t *left)
{
    *left = 1;
    if ((int64_t)lpage >= (int64_t)arc_pt_desc_npalloc(desc)) {
        MSGW(MSG_ERROR, "requesting %ld pages in partnum 0x%08X - only %ld", (long)lpage, arc_pt_desc_partnum(desc),
             (long)arc_pt_desc_npalloc(desc));
        return -1;
    }
    int32_t i = 0;
    while (map[i].chunk != 0 && map[i + 1].lpage <= lpage) i++;
    // Fails when the terminator was reached, when the first extent starts beyond lpage, or when
    // the extent lies past the number the descriptor counts.
    if (map[i].chunk == 0 || map[i].lpage > lpage || i >= arc_pt_desc_nextns(desc)) {
        MSGW(MSG_ERROR, "bad extent number %ld -- only %ld extents", (long)i, (long)arc_pt_desc_nextns(desc));
        return -1;
    }
    // The unit count comes from the descriptor's page size, and sizes below 4096 count as one
    // unit.
    int64_t u = arc_pt_desc_pagesize(desc) / PG_UNIT;
    if (u < 1) u = 1;
    *chunk = (int32_t)map[i].chunk;
    *phys = (int64_t)map[i].offset + ((int64_t)lpage - (int64_t)map[i].lpage) * u;
    *left = (int64_t)map[i + 1].lpage - (int64_t)lpage;
    return 0;
}

// A null pp stands for the current partition-partition page. space and lpage are written only when
// the address is found. The map is built again in the shared buffer on each call that gets that
// far; arc_pt_phys_to_partnum caches it instead.
int32_t arc_pt_phys_to_logical(const uint8_t *pp, int32_t chunk, int64_t phys, int32_t *space, uint32_t *lpage)
{
    if (pp == nullptr) pp = g_pp;
    if (pp == nullptr) {
        MSGW(DBG_LOW | DBG_PARTITION, "Parition page not set.");
        return -1;
    }
    uint8_t desc[ARC_PT_DESC_SIZE];
    if (arc_pt_desc_read(pp, desc) != 0) return -1;
    uint32_t partnum = arc_pt_desc_partnum(desc);
    if (arc_chunk_in_dbspace(chunk, ARC_PT_SPACE(partnum)) != 0) {
        MSGW(DBG_LOW | DBG_PARTITION, "Page(%d_%d) does not belong to this dbspaces(%d)", chunk, (int32_t)phys,
             ARC_PT_SPACE(partnum));
        return -1;
    }
    const arc_extent_t *map = pp_map(pp);
    if (map == nullptr) return -1;
    if (map_search(map, chunk, phys, units_of(pp), lpage) == 0) {
        *space = ARC_PT_SPACE(partnum);
        return 0;
    }
    MSGW(DBG_LOW | DBG_PARTITION, "Partition 0x%08X has %d extents slot 1 %d", partnum, arc_pt_extent_count(map),
         arc_pt_desc_nextns(desc));
    MSGW(DBG_LOW | DBG_PARTITION, "Looking for page %d_%d", chunk, (int32_t)phys);
    for (int32_t i = 0; map[i].chunk != 0; i++)
        MSGW(DBG_LOW | DBG_PARTITION, "Extent(%d) chunk %d   start(%d)  end(%d)", i, (int32_t)map[i].chunk,
             (int32_t)map[i].offset, (int32_t)(map[i].offset + (map[i + 1].lpage - map[i].lpage) * units_of(pp)));
    return -1;
}

// Returns 0 when the address cannot be mapped, which is no partnum of a found page.
uint32_t arc_pt_phys_to_partnum(int32_t chunk, int64_t phys)
{
    if (g_pp == nullptr) {
        MSGW(DBG_LOW | DBG_PARTITION, "Parition page not set.");
        return 0;
    }
    uint8_t desc[ARC_PT_DESC_SIZE];
    if (arc_pt_desc_read(g_pp, desc) != 0) return 0;
    uint32_t partnum = arc_pt_desc_partnum(desc);
    // The cache is keyed by partnum alone, so whoever replaces g_pp must also clear
    // g_cache_partnum, as arc_pt_note_pp_page does.
    if (g_cache == nullptr || g_cache_partnum != partnum) {
        const arc_extent_t *map = pp_map(g_pp);
        if (map == nullptr) return 0;
        /* Sized by the map's own entries: slot 5 may hold more than slot 1 counts. */
        size_t need = (size_t)arc_pt_extent_count(map) + 1;
        if (need > g_cache_cap) {
            arc_extent_t *n = (arc_extent_t *)realloc(g_cache, need * sizeof(arc_extent_t) + 24);
            if (n == nullptr) {
                MSGW(MSG_ERROR, "Unable to allocate memory %d", errno);
                return 0;
            }
            g_cache = n;
            g_cache_cap = need;
        }
        memcpy(g_cache, map, need * sizeof(arc_extent_t));
        g_cache_partnum = partnum;
    }
    if (arc_chunk_in_dbspace(chunk, ARC_PT_SPACE(partnum)) != 0) return 0;
    uint32_t lpage;
    if (map_search(g_cache, chunk, phys, units_of(g_pp), &lpage) != 0) return 0;
    // The upper 12 bits carry the space: partnum 0x00200001 and logical page 0x3C give 0x0020003C.
    return (partnum & 0xfff00000u) + lpage;
}

// Reads the page at logical page 1 of the space. The descriptor goes through g_pp_desc, so each
// successful read replaces what arc_pt_pp_desc shows; out may be null. If the page cannot be read,
// both are left as they were.
int32_t arc_pt_dbspace_header(int32_t space, uint8_t *out)
{
    uint8_t *buf = (uint8_t *)malloc(ARC_PT_BUF);
    if (buf == nullptr) {
        MSGW(MSG_ERROR, "malloc(%d) failed errno(%d)", ARC_PT_BUF, errno);
        return -1;
    }
    int32_t rc = 0;
    uint32_t partnum = ARC_PT_PARTNUM(space, 1);
    if (space < 1 || space >= ARC_MAX_DBSPACES || arc_pt_read_saved(partnum, buf, ARC_PT_BUF) == nullptr) {
        MSGW(MSG_ERROR, "Unable to find partition page 0x%08X\n", partnum);
        free(buf);
        return -1;
    }
    if (arc_pg_nslots(buf) < 5) {
        MSGW(MSG_ERROR, "Partition page(0x%08X) has incorrect number of slots", partnum);
        rc = -1;
    }
    if (arc_pt_desc_read(buf, g_pp_desc) != 0) rc = -1;
    if (out != nullptr) memcpy(out, g_pp_desc, ARC_PT_DESC_SIZE);
    free(buf);
    return rc;
}

// Returns 0 when no page is missing and otherwise the number missing, negated. Spaces with a flag
// in 0x2010 are not expected to have one.
int32_t arc_pt_check_dbspaces(struct arc_session *)
{
    uint8_t *buf = (uint8_t *)malloc(ARC_PT_BUF);
    if (buf == nullptr) {
        MSGW(MSG_ERROR, "malloc(%d) failed errno(%d)", ARC_PT_BUF, errno);
        return -1;
    }
    int32_t missing = 0;
    for (int32_t d = 1; d < ARC_MAX_DBSPACES; d++) {
        dbspace_desc_t *ds = arc_dbspace_get(d);
        if (ds == nullptr || (ds->flags & 0x2010)) continue;
        if (arc_pt_read_saved(ARC_PT_PARTNUM(d, 1), buf, ARC_PT_BUF) == nullptr) {
            MSGW(MSG_ERROR, "Unable to locate partition page 0x%08X", ARC_PT_PARTNUM(d, 1));
            missing++;
        }
    }
    free(buf);
    return -missing;
}

// Returns 0 whether or not the page was taken; -2 means that the session has no current dbspace.
// Only the page whose partnum is logical page 1 of that dbspace replaces g_pp.
int32_t arc_pt_note_pp_page(const uint8_t *page, struct arc_session *session)
{
    if (session == nullptr || session->cur_dbspace == nullptr) {
        MSGW(DBG_LOW | DBG_PARTITION, "Scan not correct");
        return -2;
    }
    uint8_t desc[ARC_PT_DESC_SIZE];
    /* A page whose size code is not its space's is not read (its saving
    ** reports it). */
    if (!arc_pg_size_code_ok(page, arc_pt_space_page_size(page, 0)) || arc_pt_desc_read(page, desc) != 0) return 0;
    if (arc_pt_desc_partnum(desc) == ARC_PT_PARTNUM(session->cur_dbspace->number, 1)) {
        if (g_pp == nullptr) g_pp = (uint8_t *)malloc(ARC_PT_BUF);
        if (g_pp == nullptr) {
            MSGW(MSG_ERROR, "Error %d Malloc(%d) failed\n", errno, ARC_PT_BUF);
            return 0;
        }
        // Cleared first because the new page may be smaller than the one it replaces.
        memset(g_pp, 0, ARC_PT_BUF);
        memcpy(g_pp, page, (size_t)arc_pg_size(page));
        g_cache_partnum = 0; /* another page may carry the same partnum */
        arc_pt_rename_deferred();
    } else if (arc_pipe_mode() != 0 && g_partn_on && g_pp == nullptr) {
        g_pp = (uint8_t *)malloc(ARC_PT_BUF);
        if (g_pp == nullptr || arc_pt_load(ARC_PT_PARTNUM(session->cur_dbspace->number, 1), g_pp, ARC_PT_BUF) != 0) {
            // Without the page, others could not be named by their place, so saving is turned off
            // until arc_partn_init runs again.
            g_partn_on = 0;
            free(g_pp);
            g_pp = nullptr;
        }
        g_cache_partnum = 0;
        arc_pt_rename_deferred();
    }
    return 0;
}

char *arc_pt_deferred_path(int32_t chunk, int32_t pagenum)
{
    char *path = new_path();
    if (path != nullptr && !make_cp_path(path, chunk, pagenum)) {
        free(path);
        path = nullptr;
    }
    return path;
}

char *arc_pt_defer(const uint8_t *page)
{
    // Grows at counts 0, 100, 200 and so on. This holds only because the count goes up by one at a
    // time and is not lowered when an entry is emptied.
    if (g_ndefer % PT_DEFER_STEP == 0) {
        size_t bytes = (size_t)(g_ndefer + PT_DEFER_STEP) * sizeof(Deferred);
        Deferred *n = (Deferred *)realloc(g_defer, bytes);
        if (n == nullptr) {
            MSGW(MSG_ERROR, "Error(%d) Unable to allocate memory(%d)\n", errno, (int)bytes);
            return nullptr;
        }
        g_defer = n;
    }
    g_defer[g_ndefer].pagenum = arc_pg_pagenum(page);
    g_defer[g_ndefer].chunk = pg_chunk_s(page);
    g_ndefer++;
    return arc_pt_deferred_path(pg_chunk_s(page), arc_pg_pagenum(page));
}

void arc_pt_undefer(int32_t chunk, int32_t pagenum)
{
    for (int32_t i = 0; i < g_ndefer; i++) {
        // Emptied entries have chunk 0, so that chunk is never matched.
        if (g_defer[i].chunk != chunk || g_defer[i].pagenum != pagenum || chunk == 0) continue;
        char *path = arc_pt_deferred_path(chunk, pagenum);
        if (path != nullptr) NT_unlink(path);
        free(path);
        g_defer[i].chunk = 0;
        g_defer[i].pagenum = -1;
    }
}

int32_t arc_pt_rename_deferred(void)
{
    // Needed for more than an early exit: without g_pp, arc_pt_path would defer the probe again
    // and reallocate the list being walked.
    if (g_pp == nullptr) return -2;
    uint8_t probe[PG_HEADER_SIZE + 8];
    for (int32_t i = 0; i < g_ndefer; i++) {
        if (g_defer[i].chunk == 0) continue;
        /* A page with only its address: pg_flags 0 names it by its place. */
        memset(probe, 0, sizeof probe);
        pg_st32(probe, 0, (uint32_t)g_defer[i].pagenum);
        pg_st16(probe, 4, (uint16_t)g_defer[i].chunk);
        char *from = arc_pt_deferred_path(g_defer[i].chunk, g_defer[i].pagenum);
        char *to = arc_pt_path(0, probe);
        // For an address that still cannot be mapped, arc_pt_path gives the deferred name back,
        // and equal names mean there is nothing to rename.
        if (from != nullptr && to != nullptr && strcmp(from, to) != 0) {
            int e = arc_rename_file(from, to);
            if (e != 0) MSGW(MSG_ERROR, "Failed to rename %s to %s error %d", from, to, e);
        }
        free(from);
        free(to);
    }
    return 0;
}

// The number of entries made since the last reset, emptied ones included, not the number of files
// still waiting.
int32_t arc_pt_deferred_count(void) { return g_ndefer; }

// Returns 0, not 1, when the chunk belongs to the space. The walk starts at fchunk and follows
// nxchunk until 0; the step limit ends a chain that loops.
int32_t arc_chunk_in_dbspace(int32_t chunk, int32_t space)
{
    dbspace_desc_t *d = arc_dbspace_get(space);
    if (d == nullptr) {
        MSGW(DBG_LOW | DBG_PARTITION, "Dbspace number (%d) out of range", space);
        return -1;
    }
    int32_t c = d->fchunk;
    for (int32_t steps = 0; c != 0; steps++) {
        if (steps > PT_CHAIN_STEPS) {
            MSGW(MSG_ERROR, "Dbspace %d has a bad chunk list", space);
            return -1;
        }
        if (c < 0 || c >= ARC_MAX_CHUNKS || arc_chunk_table[c] == nullptr) {
            MSGW(MSG_ERROR, "Invalid chunk number %d", c);
            return -1;
        }
        if (c == chunk) return 0;
        c = arc_chunk_table[c]->nxchunk;
    }
    return -1;
}

// Walks the space's chunks until one ends beyond offset. With chunks starting at 0 and 1000 of
// sizes 1000 and 500, offset 1200 gives the second chunk and page 200, while 1500 is not found.
// Only the upper end is tested, so the chain has to be in ascending order.
int32_t arc_dbspace_offset_to_chunk(uint32_t partnum, int64_t offset, int32_t *chunk, int64_t *page)
{
    dbspace_desc_t *d = partnum > ARC_PT_MAX_LPAGE ? arc_dbspace_get(ARC_PT_SPACE(partnum)) : nullptr;
    if (d == nullptr) {
        MSGW(DBG_LOW | DBG_PARTITION, "Dbspace number (%d) out of range.", ARC_PT_SPACE(partnum));
        return -1;
    }
    char name[129];
    // Copied with a terminator of its own, so a name that fills all 128 bytes can still be
    // printed.
    memcpy(name, (const char *)d + offsetof(dbspace_desc_t, name), 128);
    name[128] = '\0';
    int32_t c = d->fchunk;
    if (c < 1 || c >= ARC_MAX_CHUNKS || arc_chunk_table[c] == nullptr) {
        MSGW(MSG_ERROR, "Invalid first chunk number %d for dbspace '%s'", c, name);
        return -1;
    }
    for (int32_t steps = 0; c != 0; steps++) {
        if (steps > PT_CHAIN_STEPS) {
            MSGW(MSG_ERROR, "Dbspace %d has a bad chunk list", d->number);
            return -1;
        }
        if (c < 0 || c >= ARC_MAX_CHUNKS || arc_chunk_table[c] == nullptr) {
            MSGW(MSG_ERROR, "Invalid chunk number %d for dbspace '%s'", c, name);
            return -1;
        }
        const chunk_desc_t *cd = arc_chunk_table[c];
        int64_t first = (int64_t)(int32_t)pg_ld32((const uint8_t *)cd, 12);
        if (first + (int64_t)cd->size > offset) {
            *chunk = c;
            *page = offset - first;
            return 0;
        }
        c = cd->nxchunk;
    }
    MSGW(MSG_ERROR, "Offset %d no found in dbspace '%s'", (int32_t)offset, name);
    return -1;
}

// Follows the chain of version pages and adds up the 24-byte entries in their slot 6; the starting
// page's own slot is not counted. Two chained pages with 48 and 72 bytes give 2 + 3 = 5. count is
// written only on success.
int32_t MVU_getversion(uint32_t partnum, int32_t *count)
{
    MSGW(DBG_LOW | DBG_PARTITION, "MVU_getversion(%x)", partnum);
    uint8_t *buf = (uint8_t *)malloc(ARC_PT_BUF);
    int32_t rc = -1, n = 0;
    std::vector<uint32_t> seen;
    char *path = nullptr;
    if (buf == nullptr) {
        MSGW(MSG_ERROR, "Unable to allocate %s bytes of memory", "67584");
        goto done;
    }
    path = arc_pt_path(partnum, nullptr);
    if (path == nullptr || arc_access(path) != 0) {
        MSGW(MSG_ERROR, "Unable to find partition page (0x%X), restart required", partnum);
        goto done;
    }
    if (arc_pt_read_saved(partnum, buf, ARC_PT_BUF) == nullptr) {
        MSGW(MSG_ERROR, "Unable to locate partition page 0x%x", partnum);
        goto done;
    }
    seen.push_back(partnum & ARC_PT_MAX_LPAGE);
    for (;;) {
        // The link is the header word at offset 16, in host order, and 0 ends the chain.
        uint32_t next = pg_ld32(buf, 16);
        if (next == 0) break;
        if (arc_access(path) != 0) {
            MSGW(MSG_ERROR, "Unable to find partition page (0x%X), restart required", partnum);
            goto done;
        }
        uint32_t vp = (partnum & 0xfff00000u) + next;
        int loop = next > ARC_PT_MAX_LPAGE;
        // A page met before, or a link too large for a logical page, fails the call, so the chain
        // cannot run on for ever.
        for (uint32_t s : seen) loop |= s == next;
        if (loop || arc_pt_read_saved(vp, buf, ARC_PT_BUF) == nullptr) {
            MSGW(MSG_ERROR, "Unable to read partition page 0x%08X", vp);
            goto done;
        }
        seen.push_back(next);
        int32_t off, len;
        // A page without a readable slot 6 adds nothing and the walk goes on.
        if (slot(buf, PT_SLOT_VERSIONS, &off, &len) == 0) n += len / PT_VERSION_ENTRY;
    }
    rc = 0;
done:
    if (rc == 0) {
        *count = n;
        MSGW(DBG_LOW | DBG_PARTITION, "MVU_getversion() FUNCSUCC %d count = %d", rc, n);
    } else {
        MSGW(DBG_LOW | DBG_PARTITION, "MVU_getversion() FUNCFAIL");
    }
    free(path);
    free(buf);
    return rc;
}

// Splits up to four fields that are separated by zero bytes. An overlong field is cut to its
// limit, but the position moves past its full length, so the next field still starts in the right
// place. Fields that are absent stay empty, as does everything when data is null.
void arc_split_table_name(const uint8_t *data, int32_t len, arc_table_name_t *out)
{
    memset(out, 0, sizeof *out);
    char *fields[4] = {out->database, out->owner, out->table, out->locale};
    const int32_t max[4] = {128, 32, 128, 32};
    int32_t at = 0;
    for (int f = 0; f < 4 && data != nullptr; f++) {
        int32_t n = 0;
        while (at + n < len && data[at + n] != 0) n++;
        memcpy(fields[f], data + at, (size_t)(n < max[f] ? n : max[f]));
        at += n + 1;
        if (at > len) break;
    }
}

const char *arc_dbspace_name(int32_t space)
{
    // The static buffer is overwritten by the next call, so a name needed for longer, or two names
    // in one message, must be copied.
    static char name[129];
    dbspace_desc_t *d = arc_dbspace_get(space);
    if (space <= 0 || d == nullptr) return "<unknown>";
    memcpy(name, (const char *)d + offsetof(dbspace_desc_t, name), 128);
    name[128] = '\0';
    int32_t n = (int32_t)strlen(name);
    while (n > 0 && name[n - 1] == ' ') name[--n] = '\0';
    return name;
}

// Returns the lowest space number whose name begins with the given text, ignoring case; 0 for a
// null or empty name and -1 when none fits.
int32_t arc_dbspace_by_name(const char *name)
{
    if (name == nullptr || name[0] == '\0') return 0;
    size_t n = strlen(name);
    if (n > 128) n = 128;
    for (int32_t d = 1; d < ARC_MAX_DBSPACES; d++) {
        dbspace_desc_t *ds = arc_dbspace_get(d);
        if (ds == nullptr) continue;
        if (strncasecmp((const char *)ds + offsetof(dbspace_desc_t, name), name, n) == 0) return d;
    }
    return -1;
}
