/*
** mkarchive: smart large objects (`lo` statements). Each object's bytes come
** from a seeded generator; they are laid into the smart-blob space's data
** extents (the pages after its chunk records), its large-object header row
** ("SBHE") and map pieces ("SBLM") go on the data pages of the space's
** partition "LO_hdr_partn", and its 72-byte handle into the smart-blob
** column of every row that names it. The format is in docs/archive-maker.md.
*/
#ifndef TOOLS_MKARCHIVE_MA_LO_H
#define TOOLS_MKARCHIVE_MA_LO_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/mkarchive/ma_pages.h"

namespace ma {

#define MA_LO_HANDLE 72     /* bytes of a smart-large-object handle */
#define MA_LO_HEADER 256    /* bytes of a header row before its extent entries */
#define MA_LO_ENTRY 20      /* an extent entry: chunk, page, INT8 logical page */
#define MA_LO_PIECE 101     /* extent entries of a full map piece */

/*
** Parses `lo TABLE row=R column=C bytes=N [seed=S] [extents=K] [capacity=E]
** [also=TABLE:ROW,...] [space=S] [order=h,1,2...] [refs=N]` (pos the words
** without '=', kv the others): the object is added to d.los and its handle
** to the naming rows' tables. False with a message.
*/
bool parse_lo(Desc &d, const std::vector<std::string> &pos, const std::map<std::string, std::string> &kv,
              const std::string &at, std::string &err);

/*
** The objects of smart-blob space s: their header and map rows on the
** pages of its LO_hdr_partn partition (into pages, by chunk and 4 KB
** unit), their bytes into the data pages of its smart-blob section sbl.
** False with a message (no room, a row outside its table, no LO_hdr_partn).
*/
bool lo_pages(const Desc &d, const Space &s, int32_t gen, std::map<std::pair<int32_t, int64_t>, Bytes> &pages,
              std::vector<SblobItem> &sbl, std::string &err);

/* The object's n bytes from seed: x := x * 1103515245 + 12345 (32 bits)
** before each byte, the byte being bits 16-23 of x. */
std::vector<uint8_t> lo_bytes(uint32_t seed, int64_t n);

} // namespace ma

#endif
