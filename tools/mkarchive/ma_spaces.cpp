/*
** mkarchive: the pages that describe what a space holds, beyond the plain
** data pages: the partition-partition with its tables' partition pages
** (names, versions, extent lists, continued on further pages), the blobpages
** of a blob space with their free maps, and the chunk records and data pages
** of a smart-blob space. Each is laid out byte by byte here; the faults that
** belong to them (slots, extent lists, chains, blob and smart-blob counts)
** are planted as the pages are made.
*/
#include <algorithm>
#include <set>

#include "tools/mkarchive/ma_archive.h"
#include "tools/mkarchive/ma_pages.h"

namespace ma {

namespace {

void be32(uint8_t *p, size_t at, uint32_t v)
{
    p[at] = (uint8_t)(v >> 24);
    p[at + 1] = (uint8_t)(v >> 16);
    p[at + 2] = (uint8_t)(v >> 8);
    p[at + 3] = (uint8_t)v;
}

void be16(uint8_t *p, size_t at, uint32_t v)
{
    p[at] = (uint8_t)(v >> 8);
    p[at + 1] = (uint8_t)v;
}

/* Sets the top bit of slot s's length word: its record continues elsewhere. */
void mark_continued(Bytes &p, int32_t s)
{
    size_t at = p.size() - 4 - 4 * (size_t)s + 2;
    st16(p.data(), at, (uint32_t)(ld16(p.data(), at) | 0x8000));
}

/* Adds empty slots (offset at the free pointer, length 0) up to slot n. */
void empty_slots_to(Bytes &p, int32_t n)
{
    while ((ld16(p.data(), 8) & 0x7ff) < n) add_slot(p, "", 0);
}

bool fault_here(const Fault &f, const char *kind, const std::string &table)
{
    return f.kind == kind && f.args.count("table") && f.args.at("table") == table;
}

/* Sets the slot count to n: empty slots are added, or the count is cut. */
void set_slot_count(Bytes &p, int32_t n)
{
    if (n > (ld16(p.data(), 8) & 0x7ff)) empty_slots_to(p, n);
    st16(p.data(), 8, (uint32_t)((ld16(p.data(), 8) & 0xf800) | ((uint32_t)n & 0x7ff)));
}

/* One 10-byte extent entry, big-endian. */
void extent_entry(Bytes &rec, uint32_t first, uint32_t chunk, uint32_t offset)
{
    size_t at = rec.size();
    rec.resize(at + 10);
    be32(rec.data(), at, first);
    be16(rec.data(), at + 4, chunk);
    be32(rec.data(), at + 6, offset);
}

struct Entry {
    uint32_t first, chunk, offset;
};

/* The partition page of a table (or of the partition-partition). */
Bytes partition_page(int32_t size, int32_t chunk, int64_t page, uint32_t pflags, uint32_t partnum, uint32_t tflags,
                     int32_t nextents, int64_t alloc, int64_t used, const std::string names[4], uint32_t chain)
{
    Bytes p = page_init(size, (uint32_t)page, (uint32_t)chunk, pflags);
    st32(p.data(), 16, chain);
    uint8_t desc[136] = {0};
    st32(desc, 0, partnum);
    st32(desc, 4, tflags);
    st16(desc, 16, (uint32_t)nextents);
    st16(desc, 18, (uint32_t)size);
    st32(desc, 36, (uint32_t)alloc);
    st32(desc, 40, (uint32_t)used);
    add_slot(p, desc, sizeof desc);
    std::string n;
    for (int i = 0; i < 4; i++) n.append(names[i]).push_back('\0');
    add_slot(p, n.data(), (int32_t)n.size());
    return p;
}

} // namespace

std::map<std::string, int32_t> table_lpages(const Desc &d, int32_t space)
{
    /* The same choice as partition_pages makes below. */
    std::set<int32_t> taken = {0, 1};
    for (const Table &t : d.tables)
        if (t.space == space && t.lpage > 0) taken.insert(t.lpage);
    int32_t next = 2;
    std::map<std::string, int32_t> out;
    for (const Table &t : d.tables) {
        if (t.space != space) continue;
        if (t.lpage > 0) {
            out[t.name] = t.lpage;
            continue;
        }
        while (taken.count(next)) next++;
        taken.insert(next);
        out[t.name] = next;
    }
    return out;
}

bool partition_pages(const Desc &d, const Space &s, int32_t gen, std::map<std::pair<int32_t, int64_t>, Bytes> &out,
                     std::string &err, const std::map<std::string, RowInfo> *rowinfo)
{
    auto ppi = d.pps.find(s.num);
    if (ppi == d.pps.end()) return true;
    const PartitionPartition &pp = ppi->second;
    const int32_t size = s.pagesize, u = size / MA_UNIT;
    const uint32_t dbits = (uint32_t)s.num << 20;
    auto where_of = [&](int32_t lp) { return std::make_pair(pp.chunk, pp.page + (int64_t)lp * u); };

    /* Logical pages: 1 the partition-partition, then the tables' own pages
    ** (asked for, else the next free), then their continuation and
    ** version pages. */
    std::set<int32_t> taken = {0, 1};
    std::vector<const Table *> tabs;
    for (const Table &t : d.tables)
        if (t.space == s.num) {
            tabs.push_back(&t);
            if (t.lpage > 0 && !taken.insert(t.lpage).second) {
                err = "table " + t.name + ": logical page " + std::to_string(t.lpage) + " is taken";
                return false;
            }
        }
    int32_t next = 2;
    auto take = [&]() {
        while (taken.count(next)) next++;
        taken.insert(next);
        return next;
    };
    std::map<const Table *, int32_t> own;
    for (const Table *t : tabs) own[t] = t->lpage > 0 ? t->lpage : take();
    int32_t dict_lpage = 0; /* the compression-dictionary partition's page */
    for (const Table *t : tabs)
        if (t->dict_partition) dict_lpage = own[t];
    for (int32_t lp : taken)
        if (lp >= pp.pages) {
            err = "space " + std::to_string(s.num) + ": the partition-partition of " + std::to_string(pp.pages) +
                  " pages has no logical page " + std::to_string(lp);
            return false;
        }

    int32_t highest = 1;
    for (const Table *t : tabs) {
        const int32_t tp = own[t];
        const std::string names[4] = {t->database, t->owner, t->name, t->locale};
        std::vector<Entry> ents;
        uint32_t first = 0;
        for (const Extent &e : t->extents) {
            ents.push_back({first, (uint32_t)e.chunk, (uint32_t)e.offset});
            first += (uint32_t)e.pages;
        }
        for (const Fault &f : d.faults)
            if (fault_here(f, "extent-chunk", t->name)) {
                int64_t i = f.num("extent", 1) - 1;
                if (i >= 0 && i < (int64_t)ents.size()) ents[(size_t)i].chunk = (uint32_t)f.num("to", 0);
            }
        int64_t used = t->used < 0 ? first : t->used;
        int32_t next_count = (int32_t)t->extents.size();
        for (const Fault &f : d.faults)
            if (fault_here(f, "extent-count", t->name)) next_count = (int32_t)f.num("to", -1);

        /* Version pages, oldest descriptors first, chained from the table's
        ** page through the header word at 16. */
        /* An altered table: its history (one version page of n
        ** descriptors, one alter-descriptor page per alteration). */
        std::vector<Bytes> alt_entries, alt_descs;
        std::vector<int32_t> alt_sizes;
        Bytes newest;
        std::vector<int32_t> apages;
        if (!t->alters.empty()) {
            if (!t->versions.empty()) {
                err = "table " + t->name + ": versions= and alter statements do not go together";
                return false;
            }
            if (!alter_history(*t, alt_entries, alt_descs, alt_sizes, newest, err)) return false;
        }
        std::vector<int32_t> vversions = t->versions;
        if (!t->alters.empty()) vversions.push_back((int32_t)t->alters.size());
        std::vector<int32_t> vpages;
        for (size_t i = 0; i < vversions.size(); i++) vpages.push_back(take());
        for (size_t i = 0; i < t->alters.size(); i++) apages.push_back(take());
        for (size_t i = 0; i < apages.size(); i++) {
            /* pg_flags 0x42; word 16 the next page of the alteration (none);
            ** slot 3 version i's column entries, slot 6 its descriptors. */
            auto at = where_of(apages[i]);
            Bytes a = page_init(size, (uint32_t)at.second, (uint32_t)at.first, 0x42);
            empty_slots_to(a, 2);
            add_slot(a, alt_entries[i].data(), (int32_t)alt_entries[i].size());
            empty_slots_to(a, 5);
            if (!add_slot(a, alt_descs[i].data(), (int32_t)alt_descs[i].size())) {
                err = "table " + t->name + ": an alteration does not fit a page";
                return false;
            }
            seal(a, ((uint32_t)gen << 24) | ((uint32_t)at.second & 0xffffff));
            out[at] = a;
        }
        uint32_t chain = vpages.empty() ? 0 : (uint32_t)vpages[0];
        for (const Fault &f : d.faults)
            if (fault_here(f, "version-chain", t->name)) chain = (uint32_t)f.num("to", pp.pages + 10);
        int32_t vnum = 0;
        for (size_t i = 0; i < vpages.size(); i++) {
            auto at = where_of(vpages[i]);
            Bytes v = page_init(size, (uint32_t)at.second, (uint32_t)at.first, 0x22);
            st32(v.data(), 16, i + 1 < vpages.size() ? (uint32_t)vpages[i + 1] : 0);
            empty_slots_to(v, 5);
            Bytes recs((size_t)vversions[i] * 24, 0);
            for (int32_t k = 0; k < vversions[i]; k++) {
                bool real = !t->alters.empty();
                st16(recs.data(), (size_t)k * 24, (uint32_t)vnum++);
                if (real) st32(recs.data(), (size_t)k * 24 + 8, (uint32_t)apages[(size_t)k]);
                st32(recs.data(), (size_t)k * 24 + 12, real ? (uint32_t)alt_sizes[(size_t)k] : 100 + (uint32_t)k);
                st32(recs.data(), (size_t)k * 24 + 16, real ? (uint32_t)alt_sizes[(size_t)k] : 100 + (uint32_t)k);
            }
            if (!add_slot(v, recs.data(), (int32_t)recs.size())) {
                err = "table " + t->name + ": too many versions for one page";
                return false;
            }
            seal(v, ((uint32_t)gen << 24) | ((uint32_t)at.second & 0xffffff));
            out[at] = v;
        }

        /* The extent list: on the page itself, or split over continuation
        ** pages of `split` entries each (the last with the terminator); the
        ** first page then holds only the pointer. */
        Bytes term;
        extent_entry(term, first, 0, 0);
        if (t->marked_end) {
            be16(term.data(), 4, 0x8000);
            term.resize(30, 0);
        }
        std::vector<std::vector<Entry>> parts;
        if (t->split > 0) {
            for (size_t i = 0; i < ents.size(); i += (size_t)t->split)
                parts.emplace_back(ents.begin() + (long)i, ents.begin() + (long)std::min(ents.size(), i + (size_t)t->split));
            if (parts.empty()) parts.emplace_back();
        }
        std::vector<int32_t> cpages;
        for (size_t i = 0; i < parts.size(); i++) cpages.push_back(take());
        uint32_t cflags = 0x8002;
        for (const Fault &f : d.faults)
            if (fault_here(f, "continuation-flags", t->name)) cflags = (uint32_t)f.num("flags", 2);
        for (size_t i = 0; i < cpages.size(); i++) {
            auto at = where_of(cpages[i]);
            Bytes c = page_init(size, (uint32_t)at.second, (uint32_t)at.first, cflags);
            empty_slots_to(c, 4);
            Bytes rec;
            bool more = i + 1 < cpages.size();
            if (more) {
                rec.resize(4);
                be32(rec.data(), 0, (uint32_t)cpages[i + 1]);
            }
            for (const Entry &e : parts[i]) extent_entry(rec, e.first, e.chunk, e.offset);
            if (!more) rec.insert(rec.end(), term.begin(), term.end());
            if (!add_slot(c, rec.data(), (int32_t)rec.size())) {
                err = "table " + t->name + ": split=" + std::to_string(t->split) + " does not fit a page";
                return false;
            }
            if (more) mark_continued(c, 5);
            seal(c, ((uint32_t)gen << 24) | ((uint32_t)at.second & 0xffffff));
            out[at] = c;
        }

        auto at = where_of(tp);
        Bytes p = partition_page(size, at.first, at.second, t->pflags, dbits | (uint32_t)tp,
                                 t->flags | (t->compress ? 0x8000000u : 0u) | (t->alters.empty() ? 0u : 0x10u),
                                 next_count, first, used, names, chain);
        /* A table with rows: its largest row (descriptor word 8) and its
        ** data pages (word 44); slot 1 is the first record, at 24. */
        if (rowinfo != nullptr && rowinfo->count(t->name)) {
            st32(p.data(), 24 + 8, (uint32_t)rowinfo->at(t->name).maxrow);
            st32(p.data(), 24 + 44, (uint32_t)rowinfo->at(t->name).data_pages);
        }
        if (!t->alters.empty()) {
            /* The newest version: its full-width row size (word 8), its
            ** column entries in slot 3 and their count (word 12). */
            st32(p.data(), 24 + 8, (uint32_t)alt_sizes.back());
            st16(p.data(), 24 + 12, (uint32_t)(newest.size() / 8));
            add_slot(p, newest.data(), (int32_t)newest.size());
        }
        empty_slots_to(p, 4);
        Bytes rec;
        if (!cpages.empty()) {
            uint32_t to = (uint32_t)cpages[0];
            for (const Fault &f : d.faults)
                if (fault_here(f, "extent-chain", t->name)) to = (uint32_t)f.num("to", tp);
            rec.resize(4);
            be32(rec.data(), 0, to);
        } else {
            for (const Entry &e : ents) extent_entry(rec, e.first, e.chunk, e.offset);
            rec.insert(rec.end(), term.begin(), term.end());
        }
        if (!add_slot(p, rec.data(), (int32_t)rec.size())) {
            err = "table " + t->name + ": the extent list does not fit its page (use split=)";
            return false;
        }
        if (!cpages.empty()) mark_continued(p, 5);
        add_slot(p, "", 0); /* slot 6: the versions live on the version pages */
        if (t->compress) {
            /* Slot 7 the row dictionary's id; slot 8 one 16-byte entry per
            ** blob dictionary (column offset at 0, id at 4). */
            uint8_t id[4];
            st32(id, 0, (uint32_t)t->dictid);
            add_slot(p, id, 4);
            Bytes ents;
            for (const auto &[off, bid] : t->blob_dictids) {
                uint8_t e[16] = {0};
                st16(e, 0, (uint32_t)off);
                st32(e, 4, (uint32_t)bid);
                ents.insert(ents.end(), e, e + 16);
            }
            add_slot(p, ents.data(), (int32_t)ents.size());
        }
        for (const Fault &f : d.faults)
            if (fault_here(f, "slots", t->name)) set_slot_count(p, (int32_t)f.num("count", 4));
        seal(p, ((uint32_t)gen << 24) | ((uint32_t)at.second & 0xffffff));
        out[at] = p;
        highest = std::max(highest, *taken.rbegin());
    }
    highest = std::max(highest, *taken.rbegin());
    if (highest >= pp.pages) {
        err = "space " + std::to_string(s.num) + ": the partition-partition of " + std::to_string(pp.pages) +
              " pages is too small for its tables' pages";
        return false;
    }

    /* The partition-partition itself, then every other logical page of its
    ** extent as an unused partition page (pg_flags 0, no slots). */
    const std::string names[4] = {s.name, "server", "partitions", ""};
    auto at = where_of(1);
    int64_t pp_used = highest + 1;
    for (const Fault &f : d.faults)
        if (f.kind == "pp-used" && f.num("space", -1) == s.num) pp_used = f.num("to", ((int64_t)1 << 20) + 4);
    Bytes p = partition_page(size, at.first, at.second, 2, dbits | 1, 0, 1, pp.pages, pp_used, names, 0);
    /* Descriptor word 48: the compression-dictionary partition (0 none). */
    if (dict_lpage > 0) st32(p.data(), 24 + 48, dbits | (uint32_t)dict_lpage);
    empty_slots_to(p, 4);
    Bytes rec;
    extent_entry(rec, 0, (uint32_t)pp.chunk, (uint32_t)pp.page);
    extent_entry(rec, (uint32_t)pp.pages, 0, 0);
    add_slot(p, rec.data(), (int32_t)rec.size());
    add_slot(p, "", 0);
    seal(p, ((uint32_t)gen << 24) | ((uint32_t)at.second & 0xffffff));
    out[at] = p;
    for (int32_t lp = 0; lp < pp.pages; lp++) {
        auto w = where_of(lp);
        if (out.count(w)) continue;
        Bytes e = page_init(size, (uint32_t)w.second, (uint32_t)w.first, 0);
        seal(e, ((uint32_t)gen << 24) | ((uint32_t)w.second & 0xffffff));
        out[w] = e;
    }
    return true;
}

bool blob_units(const Desc &d, const Chunk &c, int32_t gen, std::vector<std::pair<int64_t, Bytes>> &out,
                std::string &err)
{
    const Space &s = d.spaces.at(c.space);
    const int32_t size = s.pagesize, u = size / MA_UNIT;
    std::map<int32_t, const Blob *> in_use;
    for (const Blob &b : d.blobs)
        if (b.chunk == c.num) in_use[b.index] = &b;
    int64_t nblob = (c.units - MA_BLOB_OVERHEAD) / u;
    for (const auto &[i, b] : in_use)
        if (i < 0 || i >= nblob) {
            err = "blob index " + std::to_string(i) + " lies outside chunk " + std::to_string(c.num);
            return false;
        }

    /* Overhead: free-map pages 0 and 1 (entry i of page n stands for blobpage
    ** n x 508 + i; in use: first word -1), then the blob bitmap page. */
    for (int32_t n = 0; n < MA_BLOB_OVERHEAD - 1; n++) {
        Bytes f = page_init(MA_UNIT, (uint32_t)n, (uint32_t)c.num, 14);
        for (int32_t i = 0; i < MA_BFREE_ENTRIES; i++)
            if (in_use.count(n * MA_BFREE_ENTRIES + i)) st32(f.data(), 24 + 8 * (size_t)i, 0xffffffffu);
        st16(f.data(), 12, 24 + 8 * MA_BFREE_ENTRIES);
        st16(f.data(), 14, MA_UNIT - 24 - 8 * MA_BFREE_ENTRIES - 4);
        seal(f, ((uint32_t)gen << 24) | (uint32_t)n);
        out.push_back({n, f});
    }
    out.push_back({MA_BLOB_OVERHEAD - 1, data_page(c.num, MA_BLOB_OVERHEAD - 1, gen, MA_UNIT, 13)});

    /* Blobpages: the units their 40-byte header and data take; the first
    ** unit begins with the header, the last ends with the stamp big-endian. */
    for (const auto &[i, b] : in_use) {
        int64_t first = MA_BLOB_OVERHEAD + (int64_t)i * u;
        uint32_t stamp = 0x5a000000u | ((uint32_t)gen << 16) | ((uint32_t)c.num << 8) | ((uint32_t)i & 0xff);
        int64_t used = b->used, bsize = size;
        bool bad_stamp = false;
        for (const Fault &f : d.faults) {
            if (f.num("chunk", -1) != c.num || f.num("index", -1) != i) continue;
            if (f.kind == "blob-used") used = f.num("to", size);
            if (f.kind == "blob-size") bsize = f.num("to", 2 * (int64_t)size);
            if (f.kind == "blob-stamp") bad_stamp = true;
        }
        int64_t units = (b->used + 40 + MA_UNIT - 1) / MA_UNIT;
        Bytes area((size_t)(units * MA_UNIT), 0);
        st32(area.data(), 0, (uint32_t)first);
        st32(area.data(), 4, stamp);
        st16(area.data(), 8, (uint32_t)c.num);
        st16(area.data(), 10, 12);
        st32(area.data(), 12, 1);
        st32(area.data(), 16, (uint32_t)bsize);
        st32(area.data(), 20, (uint32_t)used);
        uint32_t x = (uint32_t)(c.num * 7919 + i * 104729 + gen * 1299709 + 1);
        for (int64_t k = 0; k < b->used; k++) {
            x = x * 1103515245u + 12345u;
            area[(size_t)(40 + k)] = (uint8_t)(x >> 16);
        }
        for (const auto &[off, bytes] : b->set)
            std::copy(bytes.begin(), bytes.end(), area.begin() + off);
        be32(area.data(), area.size() - 4, bad_stamp ? stamp ^ 1 : stamp);
        for (int64_t k = 0; k < units; k++)
            out.push_back({first + k, Bytes(area.begin() + k * MA_UNIT, area.begin() + (k + 1) * MA_UNIT)});
    }
    return true;
}

bool sblob_section(const Desc &d, const SblobChunk &sc, int32_t gen, bool last_chunk, std::vector<SblobItem> &out,
                   std::string &err)
{
    const Chunk &c = d.chunks.at(sc.chunk);
    const int32_t size = d.spaces.at(c.space).pagesize, u = size / MA_UNIT;
    const int32_t room = (size - 44 - 4) / 8;
    const int32_t per = sc.per_record > 0 ? std::min(sc.per_record, room) : room;
    std::vector<std::pair<uint32_t, uint32_t>> ents;
    for (const auto &[p, n] : sc.extents) ents.push_back({(uint32_t)p, (uint32_t)n});
    for (const Fault &f : d.faults)
        if (f.kind == "sblob-count" && f.num("chunk", -1) == sc.chunk) {
            int64_t e = f.num("entry", 1) - 1;
            if (e >= 0 && e < (int64_t)ents.size()) ents[(size_t)e].second = (uint32_t)f.num("to", ents[(size_t)e].second + 1);
        }
    auto record = [&](uint32_t type, uint32_t flags, size_t from, size_t to) {
        for (const Fault &f : d.faults)
            if (f.kind == "sblob-type" && f.num("chunk", -1) == sc.chunk && f.num("record", 1) == (int64_t)type)
                type = (uint32_t)f.num("to", 9);
        Bytes r = tape_page(size, flags);
        st32(r.data(), 24, type);
        st32(r.data(), 28, (uint32_t)sc.chunk);
        st32(r.data(), 32, (uint32_t)(to - from));
        for (const Fault &f : d.faults)
            if (f.kind == "sblob-entries" && f.num("chunk", -1) == sc.chunk && f.num("record", 1) == (int64_t)type)
                st32(r.data(), 32, (uint32_t)f.num("to", (size - 44) / 8 + 1));
        for (size_t i = from; i < to; i++) {
            st32(r.data(), 44 + 8 * (i - from), ents[i].first);
            st32(r.data(), 48 + 8 * (i - from), ents[i].second);
        }
        st16(r.data(), 12, (uint32_t)(44 + 8 * (to - from)));
        st16(r.data(), 14, (uint32_t)(size - 44 - 8 * (int32_t)(to - from) - 4));
        seal(r, 1000);
        out.push_back(SblobItem{r, false, 0, 0});
    };
    /* Chunk records, all but the last marked as continued (0x40). */
    for (size_t i = 0; i < ents.size() || i == 0; i += (size_t)per) {
        size_t to = std::min(ents.size(), i + (size_t)per);
        record(1, to < ents.size() ? 0x8054 : 0x8014, i, to);
        if (ents.empty()) break;
    }
    record(2, 0x8014, 0, 0);
    for (const auto &[p, n] : sc.extents) {
        if (p < 0 || p % u != 0 || p + (int64_t)n * u > c.units) {
            err = "smart-blob extent " + std::to_string(p) + ":" + std::to_string(n) + " lies outside chunk " +
                  std::to_string(sc.chunk) + " or off its pages";
            return false;
        }
        for (int32_t k = 0; k < n; k++) out.push_back(SblobItem{data_page(sc.chunk, p + (int64_t)k * u, gen, size, 1), true, sc.chunk,
                                    p + (int64_t)k * u});
    }
    if (last_chunk) record(3, 0x8014, 0, 0);
    return true;
}

} // namespace ma
