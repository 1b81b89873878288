/*
** mkrestorepoint: page builders. Reserve-page records are written byte by
** byte at the offsets of each format version's stored layout, apart from the
** reader's in-memory records, so that a reader that decodes a layout wrongly
** shows in the tests. Page headers, slots and checksums use the archive
** reader's page helpers.
*/
#include "tools/mkrestorepoint/rp_pages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kesprit/morvist/archive/arc_page.h"

namespace rp {

namespace {

// Produces pages in memory; nothing here touches a file. reserve_pages turns the description into
// records, fill_kind packs them into slotted pages, and the result is a list in which the index of
// a page is also its page number. data_page makes the patterned pages of ordinary chunk space.
// as_restored and to_older_header then edit finished pages into the form a restore leaves, and
// they depend on the record offsets and slot order chosen by the builders, so a layout change has
// to be made on both sides.
typedef std::vector<uint8_t> Bytes;

void put16(Bytes &b, size_t at, uint32_t v) { pg_st16(b.data(), at, (uint16_t)v); }
void put32(Bytes &b, size_t at, uint32_t v) { pg_st32(b.data(), at, v); }
void put64(Bytes &b, size_t at, uint64_t v) { pg_st64(b.data(), at, v); }

// Packs a chunk into the upper 12 bits and a page into the lower 20: chunk 2, page 5 gives
// 0x200005. A chunk number above 4095 does not fit.
uint32_t address(int32_t chunk, int32_t page) { return ((uint32_t)chunk << 20) | ((uint32_t)page & 0xfffff); }

// The filler constants all differ, so a field read from a wrong offset gives a recognisably wrong
// number. Up to version 12 the log's place is one packed address; later versions store page and
// chunk as separate words.
Bytes checkpoint_record(const Desc &d)
{
    const Log &p = d.plog;
    if (d.version <= 12) {
        Bytes r(40, 0);
        put32(r, 0, 0x11);
        put32(r, 4, 0x22);
        put32(r, 8, address(p.chunk, p.page));
        put32(r, 12, (uint32_t)p.pages);
        put32(r, 16, 0x33);
        put32(r, 20, (uint32_t)d.keep);
        put32(r, 24, 0x44);
        put32(r, 28, 0x55);
        put32(r, 32, 0x66);
        put32(r, 36, 0x77);
        return r;
    }
    Bytes r(d.version <= 14 ? 44 : 48, 0);
    put32(r, 0, 0x11);
    put32(r, 4, 0x22);
    put32(r, 8, (uint32_t)p.page);
    put32(r, 12, (uint32_t)p.chunk);
    put32(r, 16, (uint32_t)p.pages);
    put32(r, 20, 0x33);
    put32(r, 24, (uint32_t)d.keep);
    put32(r, 28, 0x44);
    // The last three words close the record exactly: from 32 they end at byte 44, from 36 at byte
    // 48.
    size_t at = d.version <= 14 ? 32 : 36; /* version 15 has its conversion word at 32 */
    put32(r, at, 0x55);
    put32(r, at + 4, 0x66);
    put32(r, at + 8, 0x77);
    return r;
}

// Three layouts by version. The oldest and the newest are both 32 bytes long but keep the id at 16
// and at 12, so the length alone does not identify a layout; as_restored has to look at the
// version as well.
Bytes logfile_record(const Desc &d, const Log &l)
{
    // The log number is part of both values, so entries mixed up between logs show: log 5 gets
    // 0x1005 and 0x2005.
    uint32_t c16 = 0x1000u + (uint32_t)l.num, c20 = 0x2000u + (uint32_t)l.num;
    if (d.version < 8) {
        Bytes r(32, 0);
        put16(r, 0, (uint32_t)l.num);
        put16(r, 2, l.flags);
        put32(r, 8, c16);
        put32(r, 12, c20);
        put32(r, 16, (uint32_t)l.id);
        put32(r, 20, address(l.chunk, l.page));
        put32(r, 24, (uint32_t)l.pages);
        put32(r, 28, (uint32_t)l.used);
        return r;
    }
    if (d.version <= 12) {
        Bytes r(28, 0);
        put16(r, 0, (uint32_t)l.num);
        put16(r, 2, l.flags);
        put32(r, 4, c16);
        put32(r, 8, c20);
        put32(r, 12, (uint32_t)l.id);
        put32(r, 16, address(l.chunk, l.page));
        put32(r, 20, (uint32_t)l.pages);
        put32(r, 24, (uint32_t)l.used);
        return r;
    }
    Bytes r(32, 0);
    put16(r, 0, (uint32_t)l.num);
    put16(r, 2, l.flags);
    put32(r, 4, c16);
    put32(r, 8, c20);
    put32(r, 12, (uint32_t)l.id);
    put32(r, 16, (uint32_t)l.page);
    put32(r, 20, (uint32_t)l.chunk);
    put32(r, 24, (uint32_t)l.pages);
    put32(r, 28, (uint32_t)l.used);
    return r;
}

// ts is stored in the record too, so the saved and current editions differ here and not only in
// their page timestamps.
Bytes dbspace_record(const Desc &d, const Space &s, uint32_t ts)
{
    Bytes r(288, 0);
    put32(r, 0, (uint32_t)s.num);
    put32(r, 4, s.flags);
    put32(r, 8, (uint32_t)s.first);
    put32(r, 12, (uint32_t)s.nchunks);
    put32(r, 16, ts);
    put32(r, 28, (uint32_t)s.pagesize);
    put32(r, 44, (uint32_t)d.keep); /* log position entry 0: log id, position */
    put32(r, 48, 0x1018);
    // The name has the bytes from 128 to 255 and the owner those from 256 to 287. Both must fit,
    // as the lengths are taken from the strings; what they leave over stays zero.
    memcpy(r.data() + 128, s.name.data(), s.name.size());
    memcpy(r.data() + 256, s.owner.data(), s.owner.size());
    return r;
}

Bytes chunk_record(const Desc &d, const Chunk &c, bool mirror)
{
    const std::string &path = mirror ? c.mirror : c.path;
    uint64_t offset = (uint64_t)(mirror ? c.mirror_offset : c.offset);
    // Counts the closing zero byte, which the zero-filled record already supplies: "/a/b" gives 5,
    // and 24 + 5 = 29 bytes in the oldest layout.
    uint32_t namlen = (uint32_t)path.size() + 1;
    uint32_t size = (uint32_t)c.pages; /* "Chunk size" counts 4 KB units */
    uint32_t nfree = (uint32_t)c.pages / 2;
    if (d.version <= 12) {
        Bytes r(24 + namlen, 0);
        put16(r, 0, (uint32_t)c.num);
        put16(r, 2, (uint32_t)c.next);
        // Only 32 bits of the offset are kept here; from version 13 on it has a 64-bit field.
        put32(r, 4, (uint32_t)offset);
        put32(r, 8, size);
        put32(r, 12, nfree);
        put16(r, 16, (uint32_t)c.space);
        put16(r, 18, 3);
        put16(r, 20, (uint32_t)c.flags);
        put16(r, 22, namlen);
        memcpy(r.data() + 24, path.data(), path.size());
        return r;
    }
    // From version 14 on a 16-bit page size is inserted at 36, which moves space, name length and
    // name up by two bytes.
    size_t head = d.version == 13 ? 40 : 42;
    Bytes r(head + namlen, 0);
    put32(r, 0, 0);
    put16(r, 4, (uint32_t)c.num);
    put16(r, 6, (uint32_t)c.next);
    put32(r, 8, size);
    put32(r, 12, 0x0c0c);
    put32(r, 16, nfree);
    put32(r, 20, 3);
    put64(r, 24, offset);
    put32(r, 32, (uint32_t)c.flags);
    if (d.version == 13) {
        put16(r, 36, (uint32_t)c.space);
        put16(r, 38, namlen);
    } else {
        put16(r, 36, (uint32_t)c.pagesize);
        put16(r, 38, (uint32_t)c.space);
        put16(r, 40, namlen);
    }
    memcpy(r.data() + head, path.data(), path.size());
    return r;
}

// The page is not sealed yet; callers add slots and links first and seal it afterwards.
Page empty_reserve_page(int32_t pgno)
{
    Page p(RP_UNIT);
    arc_pg_init(p.data(), RP_UNIT, (uint32_t)pgno, 1, RP_RESERVE_FLAGS);
    return p;
}

void seal(Page &p, uint32_t ts)
{
    // The timestamp is set first so that the seal is taken over the page as it will be stored.
    arc_pg_set_timestamp(p.data(), (int32_t)p.size(), ts);
    arc_pg_seal(p.data(), (int32_t)p.size());
}

/* The newer base copy of a kind and its continuation pages, numbered from
** next_cont on. */
bool fill_kind(const Desc &d, int32_t base_pgno, const Bytes *ckpt, const std::vector<Bytes> &records,
               int32_t &next_cont, std::vector<Page> &out, std::string &err)
{
    // out[0] is the base page and the rest are its continuations. next_cont runs on from one kind
    // to the next, so no two continuation pages get the same number.
    out.clear();
    out.push_back(empty_reserve_page(base_pgno));
    // The checkpoint must become slot 1: as_restored skips that slot and treats the later ones as
    // log entries.
    if (ckpt && arc_pg_add_slot(out.back().data(), RP_UNIT, ckpt->data(), (int32_t)ckpt->size()) != 1) {
        err = "the checkpoint record does not fit its page";
        return false;
    }
    int32_t in_page = 0;
    for (const Bytes &r : records) {
        // A per_page of 0 leaves the limit to the space in the page. With per_page 2 and five
        // records, the base takes two, the first continuation two and the second one. The
        // checkpoint is not counted.
        bool full = d.per_page > 0 && in_page >= d.per_page;
        if (full || arc_pg_add_slot(out.back().data(), RP_UNIT, r.data(), (int32_t)r.size()) < 0) {
            out.push_back(empty_reserve_page(next_cont++));
            in_page = 0;
            // A record refused by an empty page would be refused by every further one, so this
            // ends the build.
            if (arc_pg_add_slot(out.back().data(), RP_UNIT, r.data(), (int32_t)r.size()) < 0) {
                err = "a record does not fit an empty reserve page";
                return false;
            }
        }
        in_page++;
    }
    // Only the base page carries the link and the count: with continuations 10 and 11 it holds 10
    // at offset 16 and 2 at offset 20.
    pg_st32(out[0].data(), 16, out.size() > 1 ? (uint32_t)arc_pg_pagenum(out[1].data()) : 0);
    pg_st32(out[0].data(), 20, (uint32_t)(out.size() - 1));
    return true;
}

/* A slot that points beyond the end of its page (its record is never written). */
bool plant_bad_slot(Page &p, std::string &err)
{
    uint8_t *b = p.data();
    int32_t n = arc_pg_nslots(b) + 1;
    // Slots grow down from the last four bytes of the page: a third slot starts at 4096 - 4 - 12 =
    // 4080. The test below makes sure that the used area does not reach into it.
    int32_t table = RP_UNIT - 4 - 4 * n;
    if (pg_ld16(b, 12) > table) {
        err = "reserve page " + std::to_string(arc_pg_pagenum(b)) + " is too full for a bad slot";
        return false;
    }
    // Offset 4000 plus length 300 is 4300, beyond the 4096 bytes of the page.
    pg_st16(b, (size_t)table, 4000);
    pg_st16(b, (size_t)table + 2, 300);
    // The slot count shares its word with the bits of PG_SIZE_MASK, which must be kept.
    pg_st16(b, 8, (uint16_t)((pg_ld16(b, 8) & PG_SIZE_MASK) | (uint16_t)n));
    return true;
}

} // namespace

Page data_page(int32_t chunk, int32_t page, int32_t generation, int32_t size)
{
    Page p((size_t)size);
    uint8_t *b = p.data();
    arc_pg_init(b, size, (uint32_t)page, (uint16_t)chunk, RP_DATA_FLAGS);
    pg_st16(b, 12, (uint16_t)(size - 4)); /* no free space */
    pg_st16(b, 14, 0);
    char mark[48] = {0};
    snprintf(mark, sizeof mark, "chunk %d page %d generation %d", (int)chunk, (int)page, (int)generation);
    memcpy(b + PG_HEADER_SIZE, mark, sizeof mark);
    // Fills the page with bytes that depend on chunk, page, generation and position: chunk 2, page
    // 8, generation 1 at byte 200 gives 14 + 104 + 29 + 200 = 347, stored as 0x5B. The last four
    // bytes are left out; to_older_header copies that word into the header.
    for (int32_t i = PG_HEADER_SIZE + (int32_t)sizeof mark; i < size - 4; i++)
        b[i] = (uint8_t)(chunk * 7 + page * 13 + generation * 29 + i);
    // The generation takes the top byte and the page the other 24 bits: generation 1, page 8 gives
    // 0x01000008.
    seal(p, ((uint32_t)generation << 24) | ((uint32_t)page & 0xffffff));
    return p;
}

bool reserve_pages(const Desc &d, uint32_t ts, std::vector<Page> &out, std::string &err)
{
    // The four lists are log files, spaces, chunks and mirrors, in the order of the page pairs
    // 2/3, 4/5, 6/7 and 8/9. A list may be empty; its pair is still made.
    std::vector<std::vector<Bytes>> records(4);
    for (const auto &[n, l] : d.logs) records[0].push_back(logfile_record(d, l));
    for (const auto &[n, s] : d.spaces) records[1].push_back(dbspace_record(d, s, ts));
    for (const auto &[n, c] : d.chunks) {
        records[2].push_back(chunk_record(d, c, false));
        if (!c.mirror.empty()) records[3].push_back(chunk_record(d, c, true));
    }
    Bytes ckpt = checkpoint_record(d);

    std::vector<Page> pages(10);
    pages[0] = empty_reserve_page(0);
    pg_st32(pages[0].data(), 116, (uint32_t)d.version);
    pages[1] = empty_reserve_page(1);
    std::vector<Page> conts;
    int32_t next_cont = 10;
    for (int k = 0; k < 4; k++) {
        int32_t even = 2 + 2 * k, odd = even + 1;
        int32_t newer = d.newer_even ? even : odd, older = d.newer_even ? odd : even;
        std::vector<Page> kind;
        if (!fill_kind(d, newer, k == 0 ? &ckpt : nullptr, records[k], next_cont, kind, err)) return false;
        /* The older copy: the same base records, no continuation pages. */
        Page old = kind[0];
        // The copy still bears the number of the newer page and its continuation link, so all
        // three words are corrected before it is sealed.
        pg_st32(old.data(), 0, (uint32_t)older);
        pg_st32(old.data(), 16, 0);
        pg_st32(old.data(), 20, 0);
        seal(old, ts);
        // One more than the older copy's timestamp marks this one as newer: 1001 against 1000 for
        // a ts of 1000.
        seal(kind[0], ts + 1);
        pages[newer] = kind[0];
        pages[older] = old;
        for (size_t i = 1; i < kind.size(); i++) conts.push_back(kind[i]);
    }
    // Continuations are appended in the order in which they were numbered, starting at index 10,
    // which keeps index and page number equal.
    for (Page &c : conts) pages.push_back(c);
    while (pages.size() < RP_RESERVE_MIN_PAGES) pages.push_back(empty_reserve_page((int32_t)pages.size()));
    // Pages 2 to 9 are left out because they are already sealed; stamping them again would make
    // both copies of a pair equally new.
    for (size_t i = 0; i < pages.size(); i++)
        if (i < 2 || i >= 10) seal(pages[i], ts + 1);
    out = pages;
    return true;
}

// Breaks apply in list order, each to what the earlier ones left. Kinds not handled here are
// passed over.
bool plant_reserve_faults(const Desc &d, std::vector<Page> &pages, std::string &err)
{
    for (const Break &b : d.breaks) {
        if (b.kind == "bad-slot") {
            int64_t pgno = b.num("page", 6);
            if (pgno < 0 || pgno >= (int64_t)pages.size()) {
                err = "break bad-slot: no reserve page " + std::to_string(pgno);
                return false;
            }
            if (!plant_bad_slot(pages[(size_t)pgno], err)) return false;
        } else if (b.kind == "no-page-zero") {
            pages[0] = data_page(2, 1, d.saved, RP_UNIT);
        }
    }
    return true;
}

void to_older_header(int32_t chunk, Page &page)
{
    uint8_t *b = page.data();
    // The plain page number is read before the next steps overwrite its word; the test for pages 6
    // to 9 needs it.
    uint32_t p = pg_ld32(b, 0);
    int32_t size = arc_pg_size(b);
    if ((size_t)size > page.size()) return;
    // Chunk 3, page 7 becomes 0x300007.
    pg_st32(b, 0, ((uint32_t)chunk << 20) + p);
    pg_st32(b, 4, pg_ld32(b, (size_t)size - 4));
    uint16_t flags = (uint16_t)(pg_ld16(b, 10) & ~0x800u);
    pg_st16(b, 10, flags);
    uint32_t w16 = pg_ld32(b, 16);
    if ((flags & 0x8) && w16 != 0) {
        w16 = ((uint32_t)chunk << 20) + w16;
    } else if (flags & 0x1000) {
        uint32_t k = 1;
        // On pages 6 to 9 the upper half of the word at 20 gives the chunk of the link and the
        // lower half stays behind. With 0x00020003 there and a link of 10, the link becomes
        // 0x20000A and the word 3. Other reserve pages use chunk 1, and a zero link stays zero.
        if (w16 != 0 && p >= 6 && p <= 9) {
            k = pg_ld32(b, 20) >> 16;
            pg_st32(b, 20, pg_ld32(b, 20) & 0xffff);
        }
        if (w16 != 0) w16 = (k << 20) + w16;
    }
    pg_st32(b, 16, w16);
}

void as_restored(const Desc &d, int32_t chunk, Page &page)
{
    uint8_t *b = page.data();
    uint32_t pgno = pg_ld32(b, 0);
    // Relies on the plain page number in the header, so the conversion to the older header has to
    // come last.
    if (chunk == 1 && (pgno == 2 || pgno == 3)) {
        int32_t size = arc_pg_size(b);
        int32_t n = arc_pg_nslots(b);
        for (int32_t s = 2; s <= n && (size_t)size <= page.size(); s++) {
            int32_t at = size - 4 - 4 * s;
            if (at < PG_HEADER_SIZE) break;
            int32_t off = (int16_t)pg_ld16(b, (size_t)at);
            int32_t len = pg_ld16(b, (size_t)at + 2) & 0x3fff;
            size_t id, last;
            // Picks where the id and the last word lie in the entry, matching the three layouts of
            // logfile_record.
            if (d.version < 8 && len == 32) {
                id = 16;
                last = 28;
            } else if (len == 28) {
                id = 12;
                last = 24;
            } else {
                id = 12;
                last = 28;
            }
            // An entry that would reach outside the page is passed over: offset 4070 with its last
            // word at 28 would end at 4102.
            if (off < PG_HEADER_SIZE || (int64_t)off + (int64_t)last + 4 > size) continue;
            if ((int32_t)pg_ld32(b, (size_t)off + id) == d.keep) continue;
            // Clears the flags, the id and the used count; the log's number, place and size
            // remain.
            pg_st16(b, (size_t)off + 2, 0);
            pg_st32(b, (size_t)off + id, 0);
            pg_st32(b, (size_t)off + last, 0);
        }
    }
    if (d.version <= 12) to_older_header(chunk, page);
}

} // namespace rp
