/*
** mkarchive: the description of an archive to make (block size, level,
** volume size, storage spaces and chunks, the pages to archive, logical-log
** backups, a backup filter and the faults to plant), its parser, the making
** of the volumes, the chunk files and the find file, and the check that
** chunk files hold the archived pages. The format is in docs/archive-maker.md.
** Every byte of a volume is laid out here; the reserve pages come from
** mkrestorepoint's writer.
*/
#ifndef TOOLS_MKARCHIVE_MA_ARCHIVE_H
#define TOOLS_MKARCHIVE_MA_ARCHIVE_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ma {

#define MA_UNIT 4096 /* page numbers, chunk sizes and offsets count these */
#define MA_SPACE_BLOB 0x10u    /* space flag: a blob space */
#define MA_SPACE_SBLOB 0x8000u /* space flag: a smart-blob space */
#define MA_CHUNK_BLOB 0x200u   /* chunk flag: a blob chunk */
#define MA_CP_FIRST 0x4010u    /* a space's first archive control page */
#define MA_CP_LAST 0x4020u     /* its closing control page, which ends its block */
#define MA_CP_MORE 0x40u       /* a control page continued by the next */

struct Space {
    int32_t num = 0;
    int32_t pagesize = MA_UNIT;
    uint32_t flags = 0;
    std::string name;
    std::vector<int32_t> chunks; /* in chunk order (computed) */
};

struct Chunk {
    int32_t num = 0;
    int32_t space = 0;
    int64_t units = 0;  /* chunk size in 4 KB units */
    int64_t offset = 0; /* in 4 KB units */
    std::string path;   /* absolute */
};

struct Fault {
    std::string kind;
    std::map<std::string, std::string> args;
    int64_t num(const std::string &key, int64_t dflt) const;
};

/* One extent of a table: chunk, first 4 KB unit in the chunk, pages. */
struct Extent {
    int32_t chunk = 0;
    int64_t offset = 0;
    int32_t pages = 0;
};

/* The partition-partition of a space: its pages lie from 4 KB unit `page`
** of `chunk` on; logical page L at page + L x (page size / 4096). */
struct PartitionPartition {
    int32_t space = 0, chunk = 0;
    int64_t page = 0;
    int32_t pages = 0;
};

/* A column of a table with rows: SQL type code and declared length word. */
struct Column {
    std::string name;
    int32_t type = 0;
    int32_t len = 0;
};

/* One explicit row: its values in column order; null[i] for a NULL; the
** table version whose layout it has (-1: the newest). */
struct Row {
    std::vector<std::string> values;
    std::vector<bool> null;
    int32_t version = -1;
};

/* One alteration of a table (one version more): kind 1 add, 3 drop, 4 a
** type change, 5 the row checksum (sub-operation 1 add, 2 drop, 3 move). */
struct Alter {
    int32_t kind = 0;
    Column col;           /* add, modify: the column after the alteration */
    std::string name;     /* drop, modify: the column altered */
    std::string def;      /* add: the default's text */
    bool has_def = false; /* add: without one the default is NULL */
    int32_t ck_op = 0, ck_off = 0;
};

/* How the pieces of a forwarded row are placed (row numbers from 1 over
** the explicit rows, then the generated ones). */
struct Forward {
    int32_t pieces = 2;
    std::string order = "home-first"; /* home-first, home-last, shuffled */
};

/* A table (a partition) of a space with a partition-partition. */
struct Table {
    std::vector<Column> columns;  /* with rows: its columns in order */
    std::vector<Row> rows;        /* explicit rows */
    int64_t generated = 0;        /* rows made by the formula of docs/archive-maker.md */
    std::map<int64_t, Forward> forwards;
    int32_t version_byte = 0;     /* top byte of word 16 of its data pages */
    int32_t blob_piece = 1000;    /* largest partition-blob piece (data bytes) */
    std::string name, database = "db", owner = "owner", locale = "en_US.819";
    int32_t space = 0;
    int32_t lpage = 0;            /* logical page of its partition page; 0: the next free */
    std::vector<Extent> extents;
    int64_t used = -1;            /* pages used; -1: all allocated */
    uint32_t flags = 0;           /* descriptor flags */
    uint32_t pflags = 2;          /* pg_flags of its partition page */
    std::vector<int32_t> versions; /* one version page each, with this many descriptors */
    int32_t split = 0;            /* extent entries per continuation page; 0: none */
    bool marked_end = false;      /* terminator marked, two entries behind it */
    /* In-place alters (docs/archive-maker.md, "Altered tables"). */
    std::vector<Alter> alters;
    std::vector<std::vector<Column>> layouts; /* columns of versions 0 .. n-1; the newest is columns */
    std::vector<std::pair<int32_t, int64_t>> gen_versions; /* generated rows: (version, count) in order */
    /* Compression (docs/archive-maker.md, "Compressed tables"). */
    bool compress = false;        /* compress=yes: rows and BYTE/TEXT values compressed */
    bool dict_partition = false;  /* the space's compression-dictionary partition */
    std::vector<uint8_t> row_dict; /* compress: the row dictionary's image */
    std::map<int32_t, std::vector<uint8_t>> blob_dicts; /* by column offset */
    int32_t dictid = 0;           /* the row dictionary's number in the dictionary partition */
    std::map<int32_t, int32_t> blob_dictids; /* by column offset */
    /* Smart large objects (ma_lo.h): the 72-byte handle of (row, column). */
    std::map<std::pair<int64_t, std::string>, std::vector<uint8_t>> lo_handles;
};

/* A blobpage in use: its index in its blob chunk and the bytes it holds. */
struct Blob {
    int32_t chunk = 0, index = 0;
    int64_t used = 0;
    /* Bytes chosen in place of the made-up data: (offset in the blobpage,
    ** at 40 or more, bytes). */
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> set;
};

/* The smart-blob extents of a chunk (first 4 KB unit, pages). */
struct SblobChunk {
    int32_t chunk = 0;
    std::vector<std::pair<int64_t, int32_t>> extents;
    int32_t per_record = 0;       /* entries per chunk-records page; 0: as many as fit */
};

#define MA_BLOB_OVERHEAD 3  /* overhead pages of a blob chunk: two free maps, a bitmap */
#define MA_BFREE_ENTRIES 508 /* blob free-map entries per page */

/* A smart large object (`lo` statement, ma_lo.h). */
struct LargeObject {
    int32_t number = 0;           /* from 1: its sequence number and object id */
    int32_t space = 0, id_chunk = 0;
    std::string table, column;
    int64_t row = 0, bytes = 0;
    uint32_t seed = 1;
    int32_t extents = 1;          /* its extents (the header adds the end entry) */
    int32_t capacity = 0;         /* entries its header holds */
    int32_t refs = 1;             /* reference count */
    std::vector<std::pair<std::string, int64_t>> also; /* more rows naming it */
    std::vector<std::string> order; /* its rows in archive order: "h", "1", "2" ... */
};

/* One `record` line of a log: its type (by name, or raw with a number),
** label, header and field values, and flag words. */
struct LogRecord {
    std::string type;
    int32_t number = 0;
    bool raw = false;
    std::string label;
    std::map<std::string, std::string> kv;
    std::set<std::string> words;
    int32_t line = 0;
    /* A table-aware record (hinsert, hdelete, hupdate, hupbef, hupaft,
    ** repack, truncate, erase: docs/archive-maker.md, "Table records"):
    ** its row= or set= text, which runs to the end of its line. The
    ** parse turns it into plain records (expand_table_records). */
    bool table_aware = false;
    std::string tail_key, tail;
};

/* An item of a log: a record (kind 0), a blob run of `value` bytes (1) or a
** volume control page with pg_flags `value` (2). */
struct LogItem {
    int32_t kind = 0;
    LogRecord rec;
    int64_t value = 0;
};

struct LogBackup {
    int32_t id = 0;
    int32_t pages = 0;  /* at least this many 4 KB log pages */
    int64_t first = -1; /* number of the first page; -1: 0 with items, else 1 */
    std::vector<LogItem> items;
};

/* The recovery position written into a space's control pages. */
struct LogCheckpoint {
    int32_t log = 1;
    uint32_t pos = 0x1018;
    std::string label; /* when set, the position of the labelled record */
    int32_t oldest = 0;
};

struct Desc {
    int32_t block = 32768;      /* bytes */
    int32_t level = 0;
    int64_t volume_size = 0;    /* KB; 0: to the end of the medium */
    int32_t volumes = 1;        /* with volume size 0: volumes to spread the blocks over */
    std::string form = "files"; /* files, dir or stream */
    std::string host = "alpha";
    int32_t servernum = 0;
    std::string date = "2026-12-12 10:00:00";
    std::string version = "8.0";
    int32_t generation = 1;     /* of the archived pages */
    int32_t chunk_generation = 2; /* of the chunk files as made */
    std::string filter;         /* backup filter command, or empty */
    std::map<int32_t, Space> spaces;
    std::map<int32_t, Chunk> chunks;
    std::set<std::pair<int32_t, int64_t>> after_images; /* chunk, page */
    std::set<std::pair<int32_t, int64_t>> free_lists;   /* chunk, page */
    std::vector<LogBackup> logs;
    std::map<int32_t, LogCheckpoint> checkpoints; /* by space */
    std::map<int32_t, PartitionPartition> pps; /* by space */
    std::vector<Table> tables;
    std::vector<Blob> blobs;
    std::map<int32_t, SblobChunk> sblobs;      /* by chunk */
    std::vector<LargeObject> los;
    std::vector<Fault> faults;

    const Fault *fault(const std::string &kind) const;
};

/* Learns the dictionaries of every compressed table and gives each
** space's compression-dictionary partition its rows (one per dictionary).
** False with a message (a compressed table without such a partition in its
** space, a table whose rows teach nothing). */
bool prepare_compression(Desc &d, std::string &err);
/* The logical page of each table's partition page in space s's
** partition-partition (asked for, else the next free), by table name. */
std::map<std::string, int32_t> table_lpages(const Desc &d, int32_t space);

/* The version of row r (from 1: explicit, then generated) of table t, and
** the columns of version v (the newest: t.columns). */
int32_t row_version(const Table &t, int64_t r);
const std::vector<Column> &version_columns(const Table &t, int32_t v);

/* A column entry of the full-width row form: offset, entry size, kind and
** width in the row. */
struct ColEntry {
    int32_t off = 0, size = 0, kind = 0, width = 0;
};
/* The full-width layout of columns; its row size in rowsize. */
std::vector<ColEntry> full_layout(const std::vector<Column> &cols, int32_t &rowsize);
/* The history of an altered table: per alteration a (from version a to
** a + 1) the column entries of version a (slot 3 of its alter-descriptor
** page) and its alter descriptors (slot 6); the full-width row size of
** every version 0 .. n; the newest version's entries. False with a
** message. */
bool alter_history(const Table &t, std::vector<std::vector<uint8_t>> &entries, std::vector<std::vector<uint8_t>> &descs,
                   std::vector<int32_t> &sizes, std::vector<uint8_t> &newest, std::string &err);

/* True for the type words of table-aware records (lower case). */
bool is_table_record_type(const std::string &word);
/* Turns every table-aware record of the logs into the plain records it
** stands for (row data in the stored form of its table's encoder, the
** table's partnum, rowids of the rows as laid out); false with
** "line N: ..." in err. */
bool expand_table_records(Desc &d, std::string &err);

/* Reads a description; relative chunk paths are taken from base (the
** description's directory when empty). False with "file:line: ..." in err. */
bool parse_description(const std::string &file, const std::string &base, Desc &d, std::string &err);

/*
** The blocks of every log-backup volume after its header block, in the
** order of d.logs, and the record reference file (one line per record:
** log id, page, offset, type, xid, length). False with a message.
*/
bool make_log_blocks(const Desc &d, std::vector<std::vector<std::vector<uint8_t>>> &blocks_per_log,
                     const std::string &refs_path, std::string &err);
/* Turns checkpoint labels into positions; false with a message. */
bool resolve_checkpoints(Desc &d, std::string &err);

/*
** Writes the volumes (and log-backup volumes) into outdir by the form, the
** chunk files with the chunk generation of every page, and outdir/find_file
** with one line "chunk first count" per archived run. 0; 1 a file cannot be
** written or the filter fails; 2 the description cannot be laid out; a
** message in err.
*/
int make_archive(const Desc &d, const std::string &outdir, std::string &err);

/*
** Compares every archived page (its last copy in the archive) with the chunk
** file at (chunk offset + page) x 4096. One line per chunk and one per wrong
** page (at most 10 per chunk) to out. The number of wrong pages; -1 when a
** chunk file cannot be read, -2 when the description cannot be laid out.
*/
int64_t verify_chunks(const Desc &d, FILE *out, std::string &err);

} // namespace ma

#endif
