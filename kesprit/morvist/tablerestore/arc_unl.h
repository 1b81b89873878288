/*
** The table extraction: the records it keeps while the archive is scanned
** in table-restore mode (one per restored table, one per partition page of
** such a table, the blob compression dictionaries of a fragment) and the
** master extent list, one array of every extent of every selected
** partition, sorted by chunk and physical page, through which each data
** page finds its table. The page entries the scan calls are in
** mvu_services.h.
*/
#ifndef KESPRIT_MORVIST_TABLERESTORE_ARC_UNL_H
#define KESPRIT_MORVIST_TABLERESTORE_ARC_UNL_H

#include <cstdint>

#include "kesprit/morvist/archive/arc_partn.h"

struct row_dict;
struct mvu_handle;
struct mvu_command;

typedef struct arc_blob_dict {
    int32_t coloffset;               /* column offset of the BYTE/TEXT column */
    int32_t dictid;                  /* row id of the dictionary's copy */
    char state;                      /* 'C' current, 'M' to be read again */
    struct row_dict *expansion;
    struct row_dict *compression;
    struct arc_blob_dict *next;
} arc_blob_dict_t;

/* Fragment flags. */
#define ARC_FRAG_COMPRESSED 0x1u
#define ARC_FRAG_LOADED 0x2u
/* Table flags. */
#define ARC_UNL_DELAYED 0x1u

/* One partition page of a selected table. */
typedef struct arc_unl_fragment {
    struct arc_unl_fragment *next;
    uint32_t partnum;
    uint32_t flags;                  /* ARC_FRAG_* */
    int32_t dictid;                  /* first word of slot 7 */
    struct row_dict *expansion;
    struct row_dict *compression;
    int32_t maxrowsize;              /* descriptor word at 8 */
    arc_blob_dict_t *blobdicts;
} arc_unl_fragment_t;

/* One restored table (or the smart-blob header table, without handle). */
typedef struct arc_unl_table {
    struct arc_unl_table *next;
    struct mvu_handle *handle;
    uint32_t flags;                  /* ARC_UNL_DELAYED */
    uint32_t partnum;
    uint32_t blob_partnum;
    uint32_t partition_flags;
    struct mvu_command *command;
    double rows;
    uint32_t data_pages;
    uint32_t errors;
    uint32_t failed_pages;           /* pages the row path or the size-code check refused */
    uint32_t unread_pages;           /* pages of its extents the scan never read */
    uint32_t inserts_disabled;       /* its extents dropped after a handle error */
    uint32_t restart_needed;         /* pages went by before its partition page */
    arc_table_name_t names;
    int32_t maxrowsize;
    arc_unl_fragment_t *fragments;
} arc_unl_table_t;

/* One extent of the master list; size counts 4096-byte units. */
typedef struct arc_master_extent {
    int32_t page;
    int32_t chunk;
    uint32_t partnum;
    int32_t lpage;
    int32_t size;
    arc_unl_table_t *table;
    arc_unl_fragment_t *fragment;
} arc_master_extent_t;

/* Reads the extents of every table whose extent list waited for the
** dbspace's saved partition pages: 0, or -1 (the tables left stay
** waiting and the next data page tries again). */
int arc_populate_delayed_extlist(void);
/* The extraction record of the first enabled extracting command whose
** source is the partition page's table (opening its handle at the first
** fragment), or null when it is not selected or cannot be opened. */
arc_unl_table_t *arc_unl_match_table(arc_table_name_t *names, const uint8_t *page);
/* The record of a smart-blob space's header table, or null. */
arc_unl_table_t *arc_sblob_name_match(arc_table_name_t *names, const uint8_t *page);
/* Fills the command's missing target names and the target's extent sizes
** and lock mode from the partition descriptor desc: 0. */
int arc_unl_table_attributes(struct mvu_command *command, const arc_table_name_t *names, const uint8_t *desc);
/* Records the table's partition in the name interface: 0 / -1. */
int arc_unl_save_name(arc_unl_table_t *table);
/* Whether any page of the run of *count pages from *page in chunk was read
** already: 0 none (*count := 0), 1 one was (*page := it), -1 bad chunk, -2
** chunk not open, -4 no map or past the chunk. */
int arc_unl_pages_scanned(int32_t chunk, int32_t *page, int32_t *count);
/* The master-list entry holding the page, or null. */
arc_master_extent_t *arc_unl_find_extent(const uint8_t *page);
/* Removes the table's extents from the master list: the number removed. */
int arc_unl_drop_extents(arc_unl_table_t *table);
/* qsort order of the master list: chunk, then page, ascending. */
int arc_extent_compare(const void *a, const void *b);

/* Inspection for tests: the master list (its entries before the end
** entry) and the tables' list. */
const arc_master_extent_t *arc_unl_master_list(int32_t *count);
arc_unl_table_t *arc_unl_tables(void);
/* Adds the extents of a partition to the master list (the partition page
** pg of page size bytes, its map, pages used): 0, or -1 ("Unable to get
** extent information." for a size above 2^31 - 1 units). */
int arc_unl_add_extents(const arc_extent_t *map, int32_t pages_used, int32_t page_size, uint32_t partnum,
                        arc_unl_table_t *table, arc_unl_fragment_t *fragment);

#endif
