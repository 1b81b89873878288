/*
** Partition pages and extents: the saved partition pages of the working
** directory (SAVE/PT.<partnum>, or SAVE/PT.<chunk>_<page> while the partnum
** is not known), their validity checks, the extent map of a partition
** (logical page to chunk and physical page and back), the current
** partition-partition page of the dbspace being scanned, the pages deferred
** until it arrives, the table versions and the dbspace names.
**
** A partnum is dbspace << 20 | logical page in the dbspace's
** partition-partition. Physical pages count 4 KB units of their chunk; a
** page of u x 4 KB takes u units.
*/
#ifndef KESPRIT_MORVIST_ARCHIVE_ARC_PARTN_H
#define KESPRIT_MORVIST_ARCHIVE_ARC_PARTN_H

#include <cstdint>
#include <vector>

#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/arc_reader.h"

struct arc_session;

/* One entry of an extent map. The map ends with an entry whose chunk is 0
** and whose first logical page is the number of logical pages covered. */
typedef struct arc_extent {
    uint32_t lpage;   /* first logical page */
    uint32_t offset;  /* physical page offset in the chunk, 4 KB units */
    uint32_t chunk;   /* chunk number; 0 in the terminator */
} arc_extent_t;

typedef struct arc_table_name {
    char database[129];
    char owner[33];
    char table[129];
    char locale[33];
} arc_table_name_t;

/* Buffers that hold any partition page: the largest page size. */
#define ARC_PT_BUF PG_MAX_SIZE
/* Bytes of the partition descriptor (slot 1) that are kept. */
#define ARC_PT_DESC_SIZE 136
/* Slot 1 must hold at least the fields read from it (up to pages used). */
#define ARC_PT_DESC_MIN 44
#define ARC_PT_PARTNUM(space, lpage) (((uint32_t)(space) << 20) | (uint32_t)(lpage))
#define ARC_PT_SPACE(partnum) ((int32_t)((uint32_t)(partnum) >> 20))
#define ARC_PT_MAX_LPAGE 0xfffffu

/* Descriptor fields, read from a 136-byte copy of slot 1. */
inline uint32_t arc_pt_desc_partnum(const uint8_t *d) { return pg_ld32(d, 0); }
inline uint32_t arc_pt_desc_flags(const uint8_t *d) { return pg_ld32(d, 4); }
inline int16_t arc_pt_desc_nextns(const uint8_t *d) { return (int16_t)pg_ld16(d, 16); }
inline uint16_t arc_pt_desc_pagesize(const uint8_t *d) { return pg_ld16(d, 18); }
inline int32_t arc_pt_desc_npalloc(const uint8_t *d) { return (int32_t)pg_ld32(d, 36); }
inline int32_t arc_pt_desc_npused(const uint8_t *d) { return (int32_t)pg_ld32(d, 40); }

/*
** Copies slot 1 of a whole partition page into desc (136 bytes): only the
** bytes the slot holds, the rest zero. 0; -1 when slot 1 lies outside the
** page's record area or is shorter than the fields read from it.
*/
int32_t arc_pt_desc_read(const uint8_t *page, uint8_t *desc);

/* Turns the partition section on (pages are then saved); 0. */
int32_t arc_partn_init(void);
/* Turns it off and releases the current partition-partition page, the
** deferred list and the extent buffers (end of run, tests). */
void arc_partn_reset(void);

/*
** The saved file of a partnum (page null), or of a partition page (partnum
** 0): a new 256-byte path (free()), or null with an error line. A page whose
** partnum cannot be known yet is named by chunk and page (and deferred when
** there is no current partition-partition page).
*/
char *arc_pt_path(uint32_t partnum, const uint8_t *page);
/*
** Saves a partition page met by the scan; len is the bytes that hold it,
** which must cover its coded size. 0, or -1 (reported): among others a
** page whose size code does not name its space's page size
** (arc_pt_space_page_size; "Page C_P: size code N (S bytes) is not the
** space's page size Z."). Does nothing (0) while the partition section is
** off.
*/
int32_t arc_pt_save(const uint8_t *page, int32_t len);
/*
** Reads the saved page of a partnum into buf of buflen bytes: buf, or null
** (reported) when the file is missing or short, its page asks for more than
** buflen, or its size code does not name the page size of the partnum's
** space (arc_pg_size_code_ok: error "Page C_P: size code N (S bytes) is not
** the space's page size Z."). A page given back is then read in its own
** size, which is its space's.
*/
uint8_t *arc_pt_read_saved(uint32_t partnum, uint8_t *buf, int32_t buflen);
/*
** The page size of a partition page's space: the space of partnum when it
** is not 0, else the space of the chunk the page's header names; the
** space's descriptor's page size (4096 when it gives less), or the current
** page size (arc_page_size) when there is no descriptor to ask.
*/
int32_t arc_pt_space_page_size(const uint8_t *page, uint32_t partnum);
/* Reads and validates a saved page: 0 valid, -1 error, -2 none or not
** current, -3 unreadable, -4 corrupt. */
int32_t arc_pt_load(uint32_t partnum, uint8_t *buf, int32_t buflen);
/*
** The partnums of every saved partition page (SAVE/PT.<partnum>, the name
** exactly as arc_pt_path makes it), from one listing of the save directory,
** in increasing order: 0 (none is an empty list), or -1 when the directory
** cannot be listed (no working directory, a path too long, the directory
** missing or unreadable); out is then empty and only a lookup of each
** partnum's own path can tell.
*/
int32_t arc_pt_saved_partnums(std::vector<uint32_t> *out);
/* A whole partition page: 0 valid, -1 corrupt, -2 in-place alter or not
** current, -3 dropped. */
int32_t arc_pt_validate(const uint8_t *page, uint32_t partnum);
/* 0 current, 2 no partition-partition, 3 old, 4 dropped, 5 bad slot count. */
int32_t arc_pt_classify(const uint8_t *page, uint32_t partnum);

/*
** The extent map of a whole partition page (following continuation pages
** through the saved pages), in the shared buffer that the next build
** overwrites; null (reported) when the list is damaged: a continuation
** chain that loops or leaves the dbspace, a continuation page of the wrong
** kind, a chunk outside 1..32766, first logical pages not ascending.
*/
arc_extent_t *mvu_pt_get_qvx_extentmap(const uint8_t *page);
/* Entries of a map before its terminator. */
int32_t arc_pt_extent_count(const arc_extent_t *map);

/*
** Logical page lpage of the partition whose descriptor (136 bytes) and map
** are given: its chunk, its physical page (4 KB units: the extent's offset
** + (lpage - first) x page size / 4096) and the logical pages left in the
** extent from it. 0, or -1 (reported) beyond the pages allocated or the
** extents.
*/
int32_t arc_pt_lpage_to_phys(const uint8_t *desc, const arc_extent_t *map, uint32_t lpage, int32_t *chunk,
                             int64_t *phys, int64_t *left);
/* The partition-partition page given (null: the current one) maps a
** physical page of a chunk to its dbspace and logical page: 0 or -1. */
int32_t arc_pt_phys_to_logical(const uint8_t *pp, int32_t chunk, int64_t phys, int32_t *space, uint32_t *lpage);
/* The partnum of the partition page at a physical page, by the current
** partition-partition page; 0 when there is none. */
uint32_t arc_pt_phys_to_partnum(int32_t chunk, int64_t phys);
/* Slot 1 of a dbspace's partition-partition into the process-wide copy and
** into desc (136 bytes) when given. 0 or -1. */
int32_t arc_pt_dbspace_header(int32_t space, uint8_t *desc);
/* The process-wide copy of the last partition-partition descriptor read. */
const uint8_t *arc_pt_pp_desc(void);
/* 0, or minus the number of dbspaces without a saved partition-partition. */
int32_t arc_pt_check_dbspaces(struct arc_session *session);
/* A partition page met by the scan (whole): keeps it when it is the
** partition-partition of the dbspace being scanned. 0, or -2. */
int32_t arc_pt_note_pp_page(const uint8_t *page, struct arc_session *session);
/* The current partition-partition page, or null. */
const uint8_t *arc_pt_current_pp(void);

/* Deferred partition pages (saved by chunk and page until the
** partition-partition arrives). */
char *arc_pt_defer(const uint8_t *page);
void arc_pt_undefer(int32_t chunk, int32_t pagenum);
int32_t arc_pt_rename_deferred(void);
char *arc_pt_deferred_path(int32_t chunk, int32_t pagenum);
/* Entries on the deferred list (emptied ones included). */
int32_t arc_pt_deferred_count(void);

/* 0 when the chunk is on the dbspace's chunk chain, else -1. */
int32_t arc_chunk_in_dbspace(int32_t chunk, int32_t space);
/* The chunk and page holding a page offset of the partnum's dbspace. 0 or -1. */
int32_t arc_dbspace_offset_to_chunk(uint32_t partnum, int64_t offset, int32_t *chunk, int64_t *page);
/* Older table versions along the version chain of a saved partition page. 0 or -1. */
int32_t MVU_getversion(uint32_t partnum, int32_t *count);
/* The four names of slot 2 (len bytes; each ends at a zero byte or the slot's end). */
void arc_split_table_name(const uint8_t *data, int32_t len, arc_table_name_t *out);
/* The dbspace's name ("<unknown>" when there is none), in a buffer the next call overwrites. */
const char *arc_dbspace_name(int32_t space);
/* The first dbspace whose name begins with name (case ignored); 0 for no name, -1 none. */
int32_t arc_dbspace_by_name(const char *name);

#endif
