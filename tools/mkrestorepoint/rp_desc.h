/*
** mkrestorepoint: the description of a server's storage that a restore
** point is made from (chunks and mirrors, storage spaces, physical and
** logical logs, the page-format version, the pages to save and the faults to
** plant), its parser and its checks. The format is in
** docs/restore-point-maker.md.
*/
#ifndef TOOLS_MKRESTOREPOINT_RP_DESC_H
#define TOOLS_MKRESTOREPOINT_RP_DESC_H

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace rp {

#define RP_UNIT 4096              /* chunk offsets count these; reserve pages are this size */
#define RP_RESERVE_MIN_PAGES 12   /* reserve pages 0 to 11 are always written */
#define RP_SKIP_SPACE_FLAGS 0x302000u /* spaces whose chunks the restore passes over */

struct Chunk {
    int32_t num = 0;
    int32_t space = 0;
    int32_t pagesize = RP_UNIT;   /* bytes */
    int32_t pages = 0;            /* the stored chunk size, in 4 KB units */
    int64_t offset = 0;           /* in 4 KB units */
    std::string path;             /* absolute */
    std::string mirror;           /* absolute, or empty */
    int64_t mirror_offset = -1;   /* -1: as offset */
    int32_t flags = 0;
    int32_t next = 0;             /* next chunk of the same space (computed) */
    /* 4 KB units of one page: page numbers of the chunk step by this. */
    int32_t units() const { return pagesize / RP_UNIT; }
    /* The bytes the chunk spans in its file, in 4 KB units. */
    int64_t span_units() const { return pages; }
};

struct Space {
    int32_t num = 0;
    uint32_t flags = 0;
    std::string name, owner;
    int32_t first = 0;            /* computed */
    int32_t nchunks = 0;          /* computed */
    int32_t pagesize = RP_UNIT;   /* computed from the first chunk */
};

struct Log {
    int32_t num = 0;
    int32_t id = 0;
    int32_t chunk = 0;
    int32_t page = 0;             /* first page and size, both in 4 KB */
    int32_t pages = 0;            /* units, whatever the chunk's page size */
    uint16_t flags = 0;
    int32_t used = 0;
};

struct Break {
    std::string kind;
    std::map<std::string, std::string> args;
    int64_t num(const std::string &key, int64_t dflt) const;
};

struct Desc {
    int32_t version = 15;
    uint32_t timestamp = 1000;     /* of the saved reserve pages */
    int32_t current = 2;           /* generation of the chunks' contents */
    int32_t saved = 1;             /* generation of the saved pages */
    int32_t per_page = 0;          /* at most this many records per reserve page; 0 no limit */
    bool newer_even = false;       /* the even copy of a base pair is the newer one */
    std::map<int32_t, Chunk> chunks;
    std::map<int32_t, Space> spaces;
    std::map<int32_t, Log> logs;
    Log plog;                      /* chunk, page, pages */
    bool plog_set = false;
    int32_t keep = 0;              /* kept log id */
    bool keep_set = false;
    /* chunk -> page lists as written (ranges a-b of 4 KB unit numbers) */
    std::map<int32_t, std::vector<std::pair<int32_t, int32_t>>> save_ranges;
    std::map<int32_t, std::set<int32_t>> saves; /* chunk -> saved page numbers (4 KB units), from save_ranges */
    std::vector<Break> breaks;

    const Break *find_break(const std::string &kind, int32_t chunk = -1) const;
    bool space_skipped(int32_t chunk) const;
};

/*
** Reads a description. Relative chunk paths are taken from base (the
** description's own directory when base is empty). False with a message
** ("file:line: ...") in err on a syntax or consistency error.
*/
bool parse_description(const std::string &file, const std::string &base, Desc &d, std::string &err);

} // namespace rp

#endif
