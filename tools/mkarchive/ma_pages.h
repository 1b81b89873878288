/*
** mkarchive: the page builders every part of the maker shares: an empty page
** with its header, records appended with their slots, the trailer and
** checksum, archive control pages and the maker's filled pages. Integers of
** page headers and slots are in host byte order (little-endian here).
*/
#ifndef TOOLS_MKARCHIVE_MA_PAGES_H
#define TOOLS_MKARCHIVE_MA_PAGES_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/mkarchive/ma_archive.h"

namespace ma {

typedef std::vector<uint8_t> Bytes;

inline void st16(uint8_t *p, size_t at, uint32_t v)
{
    uint16_t x = (uint16_t)v;
    memcpy(p + at, &x, 2);
}
inline void st32(uint8_t *p, size_t at, uint32_t v) { memcpy(p + at, &v, 4); }
inline void st64(uint8_t *p, size_t at, uint64_t v) { memcpy(p + at, &v, 8); }
inline uint16_t ld16(const uint8_t *p, size_t at)
{
    uint16_t v;
    memcpy(&v, p + at, 2);
    return v;
}

/* An empty page: header fields, size code, free pointer after the header. */
inline Bytes page_init(int32_t size, uint32_t pagenum, uint32_t chunk, uint32_t flags)
{
    Bytes p((size_t)size, 0);
    st32(p.data(), 0, pagenum);
    st16(p.data(), 4, chunk);
    st16(p.data(), 8, (uint32_t)((size - 4096) & 0xf800));
    st16(p.data(), 10, flags);
    st16(p.data(), 12, 24);
    st16(p.data(), 14, (uint32_t)(size - 24 - 4));
    return p;
}

/* Appends a record and its slot; false when it does not fit. */
inline bool add_slot(Bytes &p, const void *rec, int32_t len)
{
    int32_t size = (int32_t)p.size();
    int32_t n = ld16(p.data(), 8) & 0x7ff;
    int32_t fr = ld16(p.data(), 12);
    if (fr + len + 4 * (n + 1) + 4 > size) return false;
    memcpy(p.data() + fr, rec, (size_t)len);
    n++;
    st16(p.data(), (size_t)(size - 4 - 4 * n), (uint32_t)fr);
    st16(p.data(), (size_t)(size - 4 - 4 * n + 2), (uint32_t)len);
    st16(p.data(), 8, (uint32_t)((ld16(p.data(), 8) & 0xf800) | n));
    st16(p.data(), 12, (uint32_t)(fr + len));
    st16(p.data(), 14, (uint32_t)(size - (fr + len) - 4 * n - 4));
    return true;
}

/* Timestamp in the trailer, then the checksum over the address words and
** both halves of the trailer. */
inline void seal(Bytes &p, uint32_t ts)
{
    size_t n = p.size();
    st32(p.data(), n - 4, ts);
    uint16_t c = (uint16_t)(ld16(p.data(), 0) ^ ld16(p.data(), 2) ^ ld16(p.data(), 4) ^ ld16(p.data(), n - 4) ^
                            ld16(p.data(), n - 2));
    st16(p.data(), 6, c);
}

inline Bytes tape_page(int32_t size, uint32_t flags) { return page_init(size, 0xffffffffu, 0xffffu, flags); }

inline Bytes data_page(int32_t chunk, int64_t page, int32_t gen, int32_t size, uint32_t flags)
{
    Bytes p = page_init(size, (uint32_t)page, (uint32_t)chunk, flags);
    st16(p.data(), 12, (uint32_t)(size - 4));
    st16(p.data(), 14, 0);
    char mark[48] = {0};
    snprintf(mark, sizeof mark, "chunk %d page %lld generation %d", (int)chunk, (long long)page, (int)gen);
    memcpy(p.data() + 24, mark, sizeof mark);
    /* Bytes that a compressor cannot squeeze much, as real rows. */
    uint32_t x = (uint32_t)(chunk * 7919 + page * 104729 + gen * 1299709 + 1);
    for (int32_t i = 24 + (int32_t)sizeof mark; i < size - 4; i++) {
        x = x * 1103515245u + 12345u;
        p[(size_t)i] = (uint8_t)(x >> 16);
    }
    seal(p, ((uint32_t)gen << 24) | ((uint32_t)page & 0xffffff));
    return p;
}

/* A page of a smart-blob section: a control record, or a data page of
** chunk `chunk` at `page` (4 KB units). */
struct SblobItem {
    Bytes page;
    bool data = false;
    int32_t chunk = 0;
    int64_t pageno = 0;
};

/*
** The pages a space's partition-partition describes, by (chunk, page): the
** partition-partition (logical page 1), the tables' partition pages, their
** continuation and version pages, and unused partition pages (pg_flags 0)
** for the other logical pages of its extent. Nothing without a
** partition-partition. False with a message when they cannot be laid out.
*/
/* A table's rows as its partition page tells them: its largest row and
** its data-page count. */
struct RowInfo {
    int32_t maxrow = 0;
    int32_t data_pages = 0;
};

bool partition_pages(const Desc &d, const Space &s, int32_t gen, std::map<std::pair<int32_t, int64_t>, Bytes> &out,
                     std::string &err, const std::map<std::string, RowInfo> *rowinfo = nullptr);

/*
** The archived 4 KB units of a blob chunk, in order, with their unit
** numbers: the overhead pages (two free maps, a bitmap), then every blobpage
** in use, as many units as its header and data take. False with a message
** when a blob lies outside the chunk.
*/
bool blob_units(const Desc &d, const Chunk &c, int32_t gen, std::vector<std::pair<int64_t, Bytes>> &out,
                std::string &err);

/*
** A smart-blob chunk's section: its chunk records, the end-of-descriptors
** record, the pages of its extents, and, for the space's last such chunk,
** the end-of-chunk-records record. False with a message when an extent lies
** outside the chunk.
*/
/*
** The data, remainder and partition-blob pages of every table of the space
** that has columns, by (chunk, page): rows encoded in their stored form
** and laid out from logical page 0 of the table's extents; the other used
** pages of those extents are empty data pages. The table's largest row and
** its data-page count go to rowinfo (by table name) for its partition page.
** False with a message when the rows do not fit.
*/
bool row_pages(const Desc &d, const Space &s, int32_t gen, std::map<std::pair<int32_t, int64_t>, Bytes> &out,
               std::map<std::string, RowInfo> &rowinfo, std::string &err,
               std::map<std::string, std::vector<uint32_t>> *homes = nullptr);
/* Parses a row statement (column, row, rows, forward; raw is the whole
** line); false with a message in err. */
bool parse_row_statement(Desc &d, const std::string &word, const std::string &raw, const std::string &at,
                         std::string &err);
/* Row r (from 1: explicit rows, then generated) of table t in its stored
** form; each non-empty BYTE/TEXT value is left to the caller in blobs (its
** descriptor's offset in the row, the value), the descriptor's first-piece
** rowid 0. False with a message. */
bool encode_row(const Table &t, int64_t r, Bytes &row, std::vector<std::pair<size_t, std::string>> *blobs,
                std::string &err);
/* The texts of row r (from 1) of table t in its version's columns (null[k]
** for a NULL); false when the table has no such row. */
bool row_texts(const Table &t, int64_t r, std::vector<std::string> &values, std::vector<bool> &nulls);
/* A row of the given values in the stored form of columns cols (one of
** t's versions), as encode_row encodes a row of the description. Its
** smart-blob columns carry the handles `lo` gave row lo_row (from 1) of
** t; with lo_row 0 they are NULL. */
bool encode_row_values(const Table &t, const std::vector<Column> &cols, const std::vector<std::string> &values,
                       const std::vector<bool> &nulls, Bytes &row, std::vector<std::pair<size_t, std::string>> *blobs,
                       std::string &err, int64_t lo_row = 0);
/* Splits a row's text at unescaped bars (\| and \\ a bar and a
** backslash, \N alone a NULL), as the row statement does. */
void split_row(const std::string &text, std::vector<std::string> &vals, std::vector<bool> &nulls);
/* Encodes one value of a column in its stored form; false with a message. */
bool encode_value(const Column &c, const std::string &text, bool null, Bytes &out, std::string &err);
/* The text of generated row i's value of column k; false for a NULL. */
bool generated_value(const Column &c, int32_t k, int64_t i, std::string &out);

bool sblob_section(const Desc &d, const SblobChunk &sc, int32_t gen, bool last_chunk, std::vector<SblobItem> &out,
                   std::string &err);

} // namespace ma

#endif
