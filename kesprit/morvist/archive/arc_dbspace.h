/*
** The checks a validation runs over the dbspaces once the archive has been
** scanned: every table's pages against the chunk maps (missing ones go to
** the find file), the per-dbspace extent files (tables, chunk free lists,
** reserve pages) and the overlap report built from them.
*/
#ifndef KESPRIT_MORVIST_ARCHIVE_ARC_DBSPACE_H
#define KESPRIT_MORVIST_ARCHIVE_ARC_DBSPACE_H

#include <cstdint>
#include <cstdio>

#include "kesprit/morvist/archive/arc_partn.h"

/* Checks one dbspace: 0 passed, else the number of missing pages or a
** negative value. Leaves the current page size at the dbspace's. */
int32_t arc_check_dbspace(int32_t space);

/*
** Checks one table or fragment: its extents go to ext (may be null), each
** of its used pages is looked up in the chunk maps. The number of pages
** missing (each reported and added to the find file), 0, or -1.
*/
int32_t arc_check_table(uint32_t partnum, FILE *ext);

/* The dbspace's extent file SAVE/DBS.<space>, truncated (fresh non-zero) or
** for appending; null after the error line. */
FILE *arc_dbs_open(int32_t space, int fresh);

/* Writes a table's extents (count entries of map, 4 KB units) under the
** name "database:table" with blanks starred; 0. */
int32_t arc_dbs_table_extents(FILE *ext, int32_t count, const arc_extent_t *map, const arc_table_name_t *names,
                              int32_t units);

/* Appends the extent lines of reserve page p of chunk 1 (and of its
** extension); 0, or -1 after the error line. */
int32_t arc_dbs_reserve_extents(int32_t p, FILE *ext);

/*
** Sorts the dbspace's extent file by chunk and first page into the INFO
** report DBS.<space>, marking every extent that starts inside the one before
** it. The number of overlaps, or -1 after the error line.
*/
int32_t arc_extent_overlap_check(int32_t space);

/* text with blanks, newlines and tabs replaced by '*' in place; "<NULL>"
** for none. */
const char *arc_star_blanks(char *text);

#endif
