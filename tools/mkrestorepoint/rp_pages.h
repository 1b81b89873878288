/*
** mkrestorepoint: the pages of a restore point and of the chunks it belongs
** to: data pages with a pattern that names their chunk, page and generation,
** the reserve pages that describe the storage in the layouts of a page-format
** version, and the changes a restore makes to the pages it writes back.
*/
#ifndef TOOLS_MKRESTOREPOINT_RP_PAGES_H
#define TOOLS_MKRESTOREPOINT_RP_PAGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/mkrestorepoint/rp_desc.h"

namespace rp {

typedef std::vector<uint8_t> Page;

#define RP_DATA_FLAGS 0x0001    /* pg_flags of a data page */
#define RP_RESERVE_FLAGS 0x1000 /* pg_flags of a reserve page */
#define RP_TS_CURRENT_SHIFT 100 /* the chunk's own reserve pages are this much newer */

/* A data page of chunk, page number (a 4 KB unit number, as everywhere)
** and generation, size bytes, in the current header layout. */
Page data_page(int32_t chunk, int32_t page, int32_t generation, int32_t size);

/*
** The reserve pages of the description, in file order (page zero first),
** with timestamps from ts. False with a message when something does not fit.
*/
bool reserve_pages(const Desc &d, uint32_t ts, std::vector<Page> &out, std::string &err);
/* Plants the description's faults of reserve pages: a slot pointing past
** its page ("bad-slot"), a first page that is not page zero ("no-page-zero"). */
bool plant_reserve_faults(const Desc &d, std::vector<Page> &pages, std::string &err);

/* What the restore makes of a page it writes to chunk `chunk`: the log-file
** entries of reserve pages 2 and 3 other than the kept one cleared, and with
** format version 12 or lower the older page header. */
void as_restored(const Desc &d, int32_t chunk, Page &page);
/* The older page header (format version 12 or lower) of a page of chunk. */
void to_older_header(int32_t chunk, Page &page);

} // namespace rp

#endif
