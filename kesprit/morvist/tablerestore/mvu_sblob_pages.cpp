/*
** The pages of a smart-blob space's large-object header partition: each
** header row ("SBHE") lists its object's extents, in the header itself or,
** for objects with many extents, in a chain of map pieces ("SBLM") that may
** lie on other pages and arrive in any order. Headers that must wait for
** their pieces are kept in the LO-map store; the last of an object's rows
** to arrive gathers the list, and every extent is recorded for the data
** pages that follow.
** Distrusted: everything in the rows. A header is read only inside its
** slot (256 bytes and the entries it says it holds), a map piece holds no
** more entries than its row; the extent list grows as pieces are read and
** is never sized from a count alone; the walk to the right reads at most
** the pieces the count needs, the walk to the left at most the pieces the
** partnum has stored, and a chain that meets a piece twice, runs past its
** count or ends early is broken (reported, nothing recorded). Extent sizes
** must come out positive and below 2^31 pages.
*/
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/arc_scan.h"
#include "kesprit/morvist/tablerestore/mvu_debug.h"
#include "kesprit/morvist/tablerestore/mvu_sblob.h"

namespace
{

constexpr uint32_t kSblob1 = DBG_SBLOB | DBG_LOW;
constexpr uint32_t kSblob3 = DBG_SBLOB | DBG_HIGH;

/* Header fields (host byte order). */
constexpr size_t kHdrSpace = 12, kHdrChunk = 16, kHdrSeq = 20, kHdrOid = 24, kHdrRefs = 92, kHdrStatus = 108,
                 kHdrSize = 112, kHdrBytes = 232, kHdrLastMap = 236, kHdrCount = 240, kHdrFirstMap = 252;
constexpr int32_t kHdrFixed = 256;
constexpr int32_t kEntry = 20;
constexpr int32_t kMapFixed = 8;
constexpr int32_t kMapEntries = 101;
constexpr int32_t kCleanEvery = 75000;

/* Rows handled by this process (the clean-up runs at every 75,000th), and
** the map rows stored per partnum (the bound of the walk to the left). */
int64_t g_rows = 0;
std::map<uint32_t, int64_t> g_stored;

uint32_t ld32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

qrv_int8_t ld_int8(const uint8_t *p)
{
    qrv_int8_t v;
    memcpy(&v.low, p, 4);
    memcpy(&v.high, p + 4, 4);
    memcpy(&v.sign, p + 8, 2);
    return v;
}

/* An INT8 of the archive as a 64-bit value: false when its sign word is
** neither 1 nor -1 or its magnitude passes 2^63 - 1. */
bool int8_value(const qrv_int8_t &v, int64_t *out)
{
    uint64_t mag = ((uint64_t)v.high << 32) | v.low;
    if ((v.sign != 1 && v.sign != -1) || mag > (uint64_t)INT64_MAX) return false;
    *out = v.sign < 0 ? -(int64_t)mag : (int64_t)mag;
    return true;
}

void object_error(uint32_t partnum, uint32_t rowid)
{
    char text[255];
    snprintf(text, sizeof text, "MVU_Sblob_Next: error on partnum %x, rowid %x", partnum, rowid);
    msg_write(MSG_ERROR, "%s", text);
}

/* The header's capacity (entries it holds room for) and count, checked
** against its row: false when the row cannot hold them. */
bool header_shape(const uint8_t *row, int32_t length, int32_t *capacity, int32_t *count)
{
    if (length < kHdrFixed) return false;
    uint32_t bytes = ld32(row + kHdrBytes), n = ld32(row + kHdrCount);
    if (bytes / kEntry > (uint32_t)(length - kHdrFixed) / kEntry || n > (uint32_t)INT32_MAX) return false;
    *capacity = (int32_t)(bytes / kEntry);
    *count = (int32_t)n;
    int32_t held = *count < *capacity ? *count : *capacity;
    return (int64_t)kHdrFixed + (int64_t)kEntry * held <= length;
}

} // namespace

int MVU_Sblob_Next_Row(const uint8_t *header, int32_t count, const uint8_t *entries)
{
    MVU_DBG(kSblob1, "MVU_Sblob_Next_Row(lohead:%p, loext:%p)", (const void *)header, (const void *)entries);
    int rc = 0;
    uint32_t space = ld32(header + kHdrSpace);
    int32_t chunk = (int32_t)ld32(header + kHdrChunk), seq = (int32_t)ld32(header + kHdrSeq);
    qrv_int8_t oid = ld_int8(header + kHdrOid), size = ld_int8(header + kHdrSize);
    int64_t oid_value = 0;
    int8_value(oid, &oid_value);
    int32_t first = 1;
    if (count >= 2 && !(space & MVU_SBLOB_NO_EXTENTS)) {
        std::vector<int32_t> pairs((size_t)count * 2);
        for (int32_t i = 0; i < count; i++) {
            pairs[2 * (size_t)i] = (int32_t)ld32(entries + (size_t)i * kEntry);
            pairs[2 * (size_t)i + 1] = (int32_t)ld32(entries + (size_t)i * kEntry + 4);
        }
        first = arc_sblob_first_extent((int32_t)space, count, pairs.data());
        if (first < 0) {
            msg_write(MSG_ERROR, "MVU_Sblob_Next_Row: could not find first extent");
            rc = -1;
        }
    }
    if (rc == 0 && count >= 2 && !(space & MVU_SBLOB_NO_EXTENTS)) {
        /* Every size first: an object with one bad extent records none. */
        std::vector<int32_t> sizes((size_t)count);
        for (int32_t i = 1; i < count && rc == 0; i++) {
            int64_t a = 0, b = 0;
            if (!int8_value(ld_int8(entries + (size_t)(i - 1) * kEntry + 8), &a) ||
                !int8_value(ld_int8(entries + (size_t)i * kEntry + 8), &b)) {
                msg_write(MSG_ERROR, "MVU_Sblob_Next_Row: int8sub: error in ext_size calc.");
                rc = -1;
                break;
            }
            /* Both within +-2^63: the difference is computed without
            ** overflow in 128 bits' worth of care. */
            __int128 d = (__int128)b - (__int128)a;
            if (d <= 0 || d > INT32_MAX) {
                msg_write(MSG_ERROR, "MVU_Sblob_Next_Row: extent %d of object %d has size %lld", (int)i,
                          (int)oid_value, (long long)(d > INT64_MAX ? INT64_MAX : d < INT64_MIN ? INT64_MIN : d));
                rc = -1;
                break;
            }
            sizes[(size_t)i] = (int32_t)d;
        }
        for (int32_t i = 1; i < count && rc == 0; i++) {
            const uint8_t *e = entries + (size_t)(i - 1) * kEntry;
            qrv_int8_t lpage = ld_int8(e + 8);
            if (mvu_sblob_ext_insert((int32_t)space, chunk, seq, &oid, &size, (int32_t)ld32(e), (int32_t)ld32(e + 4),
                                     sizes[(size_t)i], &lpage, i == first ? 1 : 0) != 0) {
                msg_write(MSG_ERROR, "MVU_Sblob_Next_Row: Failed to insert sblob meta data");
                rc = -1;
            }
        }
    }
    MVU_DBG(kSblob1, "MVU_Sblob_Next_Row(%s)", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}

int MVU_Sblob_lomap_merge(const uint8_t *row, int32_t length, uint32_t partnum, uint32_t rowid)
{
    if (row == nullptr || length < 4) return -2;
    MVU_DBG(kSblob1, "MVU_Sblob_lomap_merge(type=%.4s, partnum=%x, rowid=%x", (const char *)row, partnum, rowid);
    std::vector<uint8_t *> owned;
    const uint8_t *header = row;
    int32_t header_len = length;
    uint32_t header_rowid = rowid;
    int rc = 0;
    std::set<int32_t> seen;
    seen.insert((int32_t)rowid);
    std::set<int32_t> walked;
    if (memcmp(row, "SBLM", 4) == 0) {
        /* Left, to the header; at most as many steps as pieces stored. */
        int64_t limit = g_stored.count(partnum) ? g_stored[partnum] : 0;
        int32_t at = (int32_t)rowid;
        for (int64_t steps = 0;; steps++) {
            if (steps > limit) {
                rc = -2;
                break;
            }
            uint8_t *data = nullptr;
            int32_t len = 0, found = at;
            if (mvu_sblob_lomap_find(MVU_LOMAP_LEFT, (int32_t)partnum, &found, &data, &len) != 0) {
                rc = -1;
                break;
            }
            owned.push_back(data);
            MVU_DBG(kSblob3, "Found %.4s @ %x:%x", len >= 4 ? (const char *)data : "????", partnum, (uint32_t)found);
            if (len < 4 || !seen.insert(found).second) {
                rc = -2;
                break;
            }
            if (memcmp(data, "SBHE", 4) == 0) {
                header = data;
                header_len = len;
                header_rowid = (uint32_t)found;
                MVU_DBG(kSblob3, "Found header @ %x:%x", partnum, (uint32_t)found);
                break;
            }
            if (memcmp(data, "SBLM", 4) != 0) {
                rc = -2;
                break;
            }
            at = found;
        }
    } else if (memcmp(row, "SBHE", 4) != 0) {
        rc = -2;
    }
    int32_t capacity = 0, count = 0;
    std::vector<uint8_t> entries;
    if (rc == 0 && !header_shape(header, header_len, &capacity, &count)) rc = -2;
    if (rc == 0) {
        MVU_DBG(kSblob3, "lohead:%p", (const void *)header);
        int32_t held = count < capacity ? count : capacity;
        entries.assign(header + kHdrFixed, header + kHdrFixed + (size_t)held * kEntry);
        int64_t remaining = (int64_t)count - held;
        int64_t pieces = (remaining + kMapEntries - 1) / kMapEntries;
        int32_t at = (int32_t)ld32(header + kHdrFirstMap);
        for (int64_t p = 0; p < pieces && rc == 0; p++) {
            uint8_t *data = nullptr;
            int32_t len = 0, found = at;
            if (!walked.insert(at).second || at == (int32_t)header_rowid) {
                rc = -2;
                break;
            }
            if (mvu_sblob_lomap_find(MVU_LOMAP_RIGHT, (int32_t)partnum, &found, &data, &len) != 0) {
                rc = -1;
                break;
            }
            owned.push_back(data);
            int32_t n = remaining > kMapEntries ? kMapEntries : (int32_t)remaining;
            if (len < kMapFixed || memcmp(data, "SBLM", 4) != 0 || (int64_t)kMapFixed + (int64_t)kEntry * n > len) {
                rc = -2;
                break;
            }
            entries.insert(entries.end(), data + kMapFixed, data + kMapFixed + (size_t)n * kEntry);
            remaining -= n;
            int32_t next = (int32_t)ld32(data + 4);
            bool last = p + 1 == pieces;
            if (last != (next == -1)) {
                rc = -2;
                break;
            }
            at = next;
        }
        if (rc == 0) {
            MVU_DBG(kSblob3, "Got all pieces - lohead:%p loext:%p", (const void *)header, (const void *)entries.data());
            if (MVU_Sblob_Next_Row(header, count, entries.data()) != 0) rc = -2;
        }
    }
    if (rc == -2) object_error(partnum, header_rowid);
    for (uint8_t *d : owned) free(d);
    MVU_DBG(kSblob1, "MVU_Sblob_lomap_merge(%s)", rc == 0 ? "FUNCSUCC" : "FUNCFAIL");
    return rc;
}

int MVU_Sblob_Next(uint32_t partnum, uint32_t partition_flags, uint32_t logical_page, uint8_t *page)
{
    MVU_DBG(kSblob1, "MVU_Sblob_Next(%x, %x, %X_%X)", partnum, partition_flags, (unsigned)arc_pg_chunk(page),
            (unsigned)arc_pg_pagenum(page));
    if (page == nullptr) return 0;
    int32_t size = arc_pg_size(page);
    if (!arc_pg_slots_fit(page, size)) return 0;
    int32_t nslots = arc_pg_nslots(page);
    for (int32_t i = 1; i <= nslots; i++) {
        uint32_t r = (logical_page << 8) + (uint32_t)i;
        int64_t P = (r >> 8) & 0xFFFFFF;
        int64_t k = P - P / 8128 - 1;
        if ((uint64_t)(8 * k + (int64_t)(r & 0xFF) - 1) % 8128 == 0) continue;
        int32_t off = 0, len = 0;
        if (arc_pg_slot_record(page, size, i & 0xFF, &off, &len) != 0 || off == 0 || len <= 0) continue;
        const uint8_t *row = page + off;
        if (len < 4) continue;
        MVU_DBG(kSblob3, "MVU_Sblob_Next: %x:%x %.4s", partnum, r, (const char *)row);
        if (memcmp(row, "SBNU", 4) == 0 || memcmp(row, "SBDE", 4) == 0) {
            g_rows++;
        } else if (memcmp(row, "SBHE", 4) == 0) {
            int32_t capacity = 0, count = 0;
            if (len < kHdrFixed) {
                object_error(partnum, r);
                continue;
            }
            uint32_t refs = ld32(row + kHdrRefs);
            MVU_DBG(kSblob3,
                    "MVU_Sblob_Next: h_stype=%.4s h_ref_count=%d h_status=%d extents=%d nextrow=%x lastrow=%x",
                    (const char *)row, (int)refs, (int)ld32(row + kHdrStatus), (int)ld32(row + kHdrCount),
                    ld32(row + kHdrFirstMap), ld32(row + kHdrLastMap));
            if (refs == 0) continue;
            g_rows++;
            if (!header_shape(row, len, &capacity, &count)) {
                object_error(partnum, r);
            } else if (count <= capacity) {
                if (MVU_Sblob_Next_Row(row, count, row + kHdrFixed) != 0) object_error(partnum, r);
            } else {
                uint32_t first = ld32(row + kHdrFirstMap), last = ld32(row + kHdrLastMap);
                MVU_DBG(kSblob1, "MVU_Sblob_Next: SBHE %x:%x needs SBLM %x:%x, last SBLM %x:%x (%d/%d)", partnum, r,
                        partnum, first, partnum, last, (int)capacity, (int)count);
                if (mvu_sblob_lomap_insert("SBHE", (int32_t)partnum, (int32_t)r, (int32_t)first, row, len) != 0) {
                    msg_write(MSG_ERROR, "Could not insert SBHE lomap data");
                } else {
                    g_stored[partnum]++;
                    MVU_Sblob_lomap_merge(row, len, partnum, r);
                }
            }
        } else if (memcmp(row, "SBLM", 4) == 0) {
            g_rows++;
            uint32_t next = len >= kMapFixed ? ld32(row + 4) : 0xFFFFFFFFu;
            MVU_DBG(kSblob1, "MVU_Sblob_Next: SBLM %x:%x last %x:%x", partnum, r, partnum, next);
            if (len < kMapFixed) {
                object_error(partnum, r);
            } else if (mvu_sblob_lomap_insert("SBLM", (int32_t)partnum, (int32_t)r, (int32_t)next, row, len) != 0) {
                msg_write(MSG_ERROR, "Could not insert SBLM lomap data");
            } else {
                g_stored[partnum]++;
                MVU_Sblob_lomap_merge(row, len, partnum, r);
            }
        } else {
            g_rows++;
        }
        if (g_rows % kCleanEvery == 0 && sblob_clean_extents() != 0)
            msg_write(MSG_WARNING, "Unable to clean mvu_sblob_extent table.");
    }
    return 0;
}

void mvu_sblob_pages_reset(void)
{
    g_rows = 0;
    g_stored.clear();
}
