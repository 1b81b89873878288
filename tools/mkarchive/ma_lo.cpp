/*
** mkarchive: smart large objects. An `lo` statement makes an object of known
** bytes; here its extents are placed in the smart-blob space's data extents
** (in chunk order, each extent within one data extent), its bytes are
** written into those data pages (the space's page size - 28 bytes each,
** from offset 24; pages of 4, 8, 12 or 16 KB, numbered in 4 KB units), its header row and map pieces are laid on the pages of the space's
** LO_hdr_partn partition in the order asked for, and its handle is given to
** the rows that name it. The faults of header rows and map chains are
** planted here. Everything the description gives is checked before use:
** rows, columns, spaces, sizes and the room the pages have.
*/
#include "tools/mkarchive/ma_lo.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

namespace ma {

namespace {

/* Object bytes of a data page of the given size. */
int32_t data_bytes(int32_t pagesize) { return pagesize - 28; }
const int32_t k_max_slots = 255;
const char k_lo_table[] = "LO_hdr_partn";

bool to_num(const std::string &s, int64_t &v)
{
    if (s.empty()) return false;
    char *end = nullptr;
    errno = 0;
    long long x = strtoll(s.c_str(), &end, 0);
    if (errno != 0 || *end != 0) return false;
    v = x;
    return true;
}

std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, sep)) out.push_back(item);
    return out;
}

/* An INT8 in its 12-byte memory form: low word, high word, sign (16 bits),
** two bytes of padding. */
void int8_at(uint8_t *p, int64_t v)
{
    uint64_t mag = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
    st32(p, 0, (uint32_t)mag);
    st32(p, 4, (uint32_t)(mag >> 32));
    st16(p, 8, (uint32_t)(v < 0 ? 0xffff : 1));
    st16(p, 10, 0);
}

const Table *table_named(const Desc &d, const std::string &name)
{
    for (const Table &t : d.tables)
        if (t.name == name) return &t;
    return nullptr;
}

/* A type-41 column of t: the one named, else its only one; null when none. */
const Column *sblob_column(const Table &t, const std::string &name)
{
    const Column *only = nullptr;
    int n = 0;
    for (const Column &c : t.columns) {
        if (c.type != 41) continue;
        if (c.name == name) return &c;
        only = &c;
        n++;
    }
    return n == 1 ? only : nullptr;
}

bool fault_of(const Fault &f, const char *kind, int32_t number)
{
    return f.kind == kind && f.num("lo", -1) == number;
}

/* Slots of a header page that the large-object reader never reads (its
** rowid rule); the maker puts a filler row there. */
bool slot_skipped(int64_t lpage, int32_t slot)
{
    uint32_t r = (uint32_t)((lpage << 8) + slot);
    int64_t p = (r >> 8) & 0xFFFFFF;
    int64_t k = p - p / 8128 - 1;
    uint64_t v = (uint64_t)(8 * k + (int64_t)(r & 0xFF) - 1);
    return v % 8128 == 0;
}

/* Where logical page lp of table t lies: (chunk, 4 KB unit), or chunk 0;
** u is the 4 KB units of one of its pages. */
std::pair<int32_t, int64_t> where_of(const Table &t, int64_t lp, int32_t u)
{
    int64_t first = 0;
    for (const Extent &e : t.extents) {
        if (lp < first + e.pages) return {e.chunk, e.offset + (lp - first) * u};
        first += e.pages;
    }
    return {0, 0};
}

/* One placed extent of an object: chunk, first unit, pages, logical page. */
struct Placed {
    int32_t chunk = 0;
    int64_t unit = 0;
    int32_t pages = 0;
    int64_t lpage = 0;
};

/* A row to lay on the header pages: its bytes (built once rowids are
** known) and its rowid. */
struct HdrRow {
    int32_t lo = -1;      /* index in the space's objects; -1 a filler */
    int32_t piece = 0;    /* 0 the header, else the map piece's number */
    int32_t length = 0;
    uint32_t rowid = 0;
    int64_t lpage = 0;
};

} // namespace

std::vector<uint8_t> lo_bytes(uint32_t seed, int64_t n)
{
    std::vector<uint8_t> out((size_t)(n > 0 ? n : 0));
    uint32_t x = seed;
    for (int64_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        out[(size_t)i] = (uint8_t)(x >> 16);
    }
    return out;
}

bool parse_lo(Desc &d, const std::vector<std::string> &pos, const std::map<std::string, std::string> &kv,
              const std::string &at, std::string &err)
{
    LargeObject lo;
    lo.number = (int32_t)d.los.size() + 1;
    auto num = [&](const char *key, int64_t &v, bool need, int64_t lo_v, int64_t hi_v) {
        auto it = kv.find(key);
        if (it == kv.end()) {
            if (need) err = at + "'lo' needs " + key + "=";
            return !need;
        }
        if (!to_num(it->second, v) || v < lo_v || v > hi_v) {
            err = at + "lo: bad " + key + "=" + it->second;
            return false;
        }
        return true;
    };
    int64_t row = 0, bytes = 0, seed = 1, ext = 1, cap = 0, space = 0, refs = 1;
    if (pos.size() != 1) {
        err = at + "'lo' needs one table name";
        return false;
    }
    if (!num("row", row, true, 1, INT32_MAX) || !num("bytes", bytes, true, 1, (int64_t)1 << 40) ||
        !num("seed", seed, false, 0, UINT32_MAX) || !num("extents", ext, false, 1, 100000) ||
        !num("capacity", cap, false, 1, 100000) || !num("space", space, false, 1, 2047) ||
        !num("refs", refs, false, 0, INT32_MAX))
        return false;
    if (!kv.count("column")) {
        err = at + "'lo' needs column=";
        return false;
    }
    lo.table = pos[0];
    lo.row = row;
    lo.column = kv.at("column");
    lo.bytes = bytes;
    lo.seed = (uint32_t)seed;
    lo.extents = (int32_t)ext;
    lo.refs = (int32_t)refs;

    /* The space: asked for, else the only smart-blob space with an
    ** LO_hdr_partn table. */
    std::set<int32_t> with;
    for (const Table &t : d.tables)
        if (t.name == k_lo_table && d.spaces.count(t.space) && (d.spaces.at(t.space).flags & MA_SPACE_SBLOB))
            with.insert(t.space);
    if (space == 0 && with.size() == 1) space = *with.begin();
    if (space == 0 || !with.count((int32_t)space)) {
        err = at + "lo: no smart-blob space with an LO_hdr_partn table (give space=)";
        return false;
    }
    lo.space = (int32_t)space;
    const int32_t psize = d.spaces.at(lo.space).pagesize, k_data = data_bytes(psize);
    for (const auto &[n, c] : d.chunks)
        if (c.space == lo.space) {
            lo.id_chunk = n;
            break;
        }
    int64_t pages = (bytes + k_data - 1) / k_data;
    if (ext > pages) {
        err = at + "lo: more extents than the object's " + std::to_string(pages) + " pages";
        return false;
    }
    const int32_t room = (psize - 24 - 8 - MA_LO_HEADER) / MA_LO_ENTRY; /* entries a header row can hold */
    int64_t count = ext + 1;
    if (cap == 0) cap = std::min<int64_t>(count, room);
    if (cap > room) {
        err = at + "lo: a header holds at most " + std::to_string(room) + " entries";
        return false;
    }
    lo.capacity = (int32_t)cap;
    int64_t npieces = count > cap ? (count - cap + MA_LO_PIECE - 1) / MA_LO_PIECE : 0;

    /* Order of its rows in the archive: a permutation of h, 1 .. pieces. */
    std::set<std::string> want = {"h"};
    for (int64_t i = 1; i <= npieces; i++) want.insert(std::to_string(i));
    if (kv.count("order")) {
        lo.order = split(kv.at("order"), ',');
        std::set<std::string> got(lo.order.begin(), lo.order.end());
        if (got != want || lo.order.size() != want.size()) {
            err = at + "lo: order= lists h and the map pieces 1 to " + std::to_string(npieces) + ", each once";
            return false;
        }
    } else {
        lo.order.push_back("h");
        for (int64_t i = 1; i <= npieces; i++) lo.order.push_back(std::to_string(i));
    }

    /* The rows that name it get its handle. */
    std::vector<std::pair<std::string, int64_t>> names = {{lo.table, lo.row}};
    if (kv.count("also"))
        for (const std::string &item : split(kv.at("also"), ',')) {
            size_t colon = item.rfind(':');
            int64_t r = 0;
            if (colon == std::string::npos || !to_num(item.substr(colon + 1), r) || r < 1) {
                err = at + "lo: also= lists TABLE:ROW items";
                return false;
            }
            lo.also.push_back({item.substr(0, colon), r});
            names.push_back(lo.also.back());
        }
    std::vector<uint8_t> handle(MA_LO_HANDLE, 0);
    st32(handle.data(), 8, (uint32_t)lo.space);
    st32(handle.data(), 12, (uint32_t)lo.id_chunk);
    st32(handle.data(), 16, (uint32_t)lo.number);
    int8_at(handle.data() + 20, lo.number);
    for (size_t i = 0; i < names.size(); i++) {
        const auto &[tname, r] = names[i];
        Table *t = nullptr;
        for (Table &x : d.tables)
            if (x.name == tname) t = &x;
        const Column *c = t != nullptr ? sblob_column(*t, lo.column) : nullptr;
        if (i == 0 && c != nullptr && c->name != lo.column) c = nullptr; /* TABLE's own column is named */
        if (c == nullptr) {
            err = at + "lo: table " + tname + " has no smart-blob column " + lo.column + " (type blob or clob)";
            return false;
        }
        t->lo_handles[{r, c->name}] = handle;
    }
    d.los.push_back(lo);
    return true;
}

bool lo_pages(const Desc &d, const Space &s, int32_t gen, std::map<std::pair<int32_t, int64_t>, Bytes> &pages,
              std::vector<SblobItem> &sbl, std::string &err)
{
    std::vector<const LargeObject *> los;
    for (const LargeObject &lo : d.los)
        if (lo.space == s.num) los.push_back(&lo);
    if (los.empty()) return true;
    const std::string sp = "space " + std::to_string(s.num) + ": ";
    const int32_t k_page = s.pagesize, k_data = data_bytes(k_page), u = k_page / MA_UNIT;
    const Table *hdr = nullptr;
    for (const Table &t : d.tables)
        if (t.name == k_lo_table && t.space == s.num) hdr = &t;
    if (hdr == nullptr) {
        err = sp + "smart large objects need an LO_hdr_partn table";
        return false;
    }

    /* The data extents, in the order the archive carries them. */
    std::vector<Placed> data;
    for (int32_t cn : s.chunks) {
        auto it = d.sblobs.find(cn);
        if (it == d.sblobs.end()) continue;
        for (const auto &[unit, n] : it->second.extents) data.push_back({cn, unit, n, 0});
    }
    std::map<std::pair<int32_t, int64_t>, size_t> at_item;
    for (size_t i = 0; i < sbl.size(); i++)
        if (sbl[i].data) at_item[{sbl[i].chunk, sbl[i].pageno}] = i;

    /* Each object's extents: its pages shared out (the first ones one page
    ** longer), each placed whole in the next data extent with room. */
    std::vector<std::vector<Placed>> placed;
    size_t di = 0;
    int64_t used = 0;
    for (const LargeObject *lo : los) {
        const Table *t = table_named(d, lo->table);
        for (const auto &[tname, r] : [&] {
                 std::vector<std::pair<std::string, int64_t>> v = {{lo->table, lo->row}};
                 v.insert(v.end(), lo->also.begin(), lo->also.end());
                 return v;
             }()) {
            const Table *x = table_named(d, tname);
            if (x == nullptr || r > (int64_t)x->rows.size() + x->generated) {
                err = sp + "lo " + std::to_string(lo->number) + ": table " + tname + " has no row " +
                      std::to_string(r);
                return false;
            }
        }
        (void)t;
        int64_t npages = (lo->bytes + k_data - 1) / k_data;
        std::vector<Placed> mine;
        int64_t lpage = 0;
        for (int32_t e = 0; e < lo->extents; e++) {
            int32_t n = (int32_t)(npages / lo->extents + (e < npages % lo->extents ? 1 : 0));
            while (di < data.size() && data[di].pages - used < n) {
                di++;
                used = 0;
            }
            if (di == data.size()) {
                err = sp + "lo " + std::to_string(lo->number) + ": the smart-blob extents have no room for an extent of " +
                      std::to_string(n) + " pages";
                return false;
            }
            mine.push_back({data[di].chunk, data[di].unit + used * u, n, lpage});
            used += n;
            lpage += n;
        }
        /* Its bytes into the data pages. */
        std::vector<uint8_t> bytes = lo_bytes(lo->seed, lo->bytes);
        for (const Placed &p : mine)
            for (int32_t k = 0; k < p.pages; k++) {
                const int64_t unit = p.unit + (int64_t)k * u;
                auto it = at_item.find({p.chunk, unit});
                if (it == at_item.end()) {
                    err = sp + "lo " + std::to_string(lo->number) + ": page " + std::to_string(unit) +
                          " of chunk " + std::to_string(p.chunk) + " is not in the smart-blob section";
                    return false;
                }
                Bytes pg = page_init(k_page, (uint32_t)unit, (uint32_t)p.chunk, 1);
                int64_t from = (p.lpage + k) * k_data;
                int64_t n = std::min<int64_t>(k_data, lo->bytes - from);
                if (n > 0) memcpy(pg.data() + 24, bytes.data() + from, (size_t)n);
                st16(pg.data(), 12, k_page - 4);
                st16(pg.data(), 14, 0);
                seal(pg, ((uint32_t)gen << 24) | ((uint32_t)unit & 0xffffff));
                sbl[it->second].page = pg;
            }
        placed.push_back(mine);
    }

    /* The header rows: every object's rows in its order, on the pages of
    ** LO_hdr_partn from logical page 0, a page taking rows while they fit
    ** (at most 255); a slot the reader passes over gets a filler row. */
    std::vector<HdrRow> rows;
    std::vector<std::map<int32_t, size_t>> row_of(los.size()); /* piece -> index in rows */
    int64_t lp = 0;
    int32_t fr = 24, nslots = 0;
    auto fits = [&](int32_t len) { return nslots < k_max_slots && fr + len + 4 * (nslots + 1) + 4 <= k_page; };
    auto place = [&](HdrRow r) {
        for (;;) {
            if (!fits(r.length) || (slot_skipped(lp, nslots + 1) && !fits(r.length + 4 + 4))) {
                lp++;
                fr = 24;
                nslots = 0;
                continue;
            }
            if (slot_skipped(lp, nslots + 1)) {
                HdrRow f;
                f.length = 4;
                f.lpage = lp;
                f.rowid = (uint32_t)((lp << 8) + nslots + 1);
                rows.push_back(f);
                fr += 4;
                nslots++;
                continue;
            }
            r.lpage = lp;
            r.rowid = (uint32_t)((lp << 8) + nslots + 1);
            fr += r.length;
            nslots++;
            rows.push_back(r);
            return rows.size() - 1;
        }
    };
    for (size_t i = 0; i < los.size(); i++) {
        const LargeObject *lo = los[i];
        int32_t count = lo->extents + 1;
        for (const std::string &o : lo->order) {
            HdrRow r;
            r.lo = (int32_t)i;
            if (o == "h") {
                r.piece = 0;
                r.length = MA_LO_HEADER + MA_LO_ENTRY * lo->capacity;
            } else {
                r.piece = atoi(o.c_str());
                int32_t first = lo->capacity + MA_LO_PIECE * (r.piece - 1);
                int32_t n = std::min(MA_LO_PIECE, count - first);
                r.length = 8 + MA_LO_ENTRY * n;
            }
            row_of[i][r.piece] = place(r);
        }
    }
    const int64_t allocated = [&] {
        int64_t n = 0;
        for (const Extent &e : hdr->extents) n += e.pages;
        return n;
    }();
    if (lp >= allocated) {
        err = sp + "the large-object header rows need " + std::to_string(lp + 1) + " pages of LO_hdr_partn, which has " +
              std::to_string(allocated);
        return false;
    }

    /* Their bytes, now that every rowid is known. */
    std::map<int64_t, Bytes> hpages;
    for (const HdrRow &r : rows) {
        Bytes rec((size_t)r.length, 0);
        if (r.lo < 0) {
            memcpy(rec.data(), "SBNU", 4);
        } else {
            const LargeObject *lo = los[(size_t)r.lo];
            const std::vector<Placed> &ex = placed[(size_t)r.lo];
            int32_t count = lo->extents + 1;
            /* The extent entries, the last the end entry (chunk 0, page 0,
            ** the object's page count). */
            std::vector<std::array<uint8_t, MA_LO_ENTRY>> ents((size_t)count);
            for (int32_t e = 0; e < count; e++) {
                std::array<uint8_t, MA_LO_ENTRY> &a = ents[(size_t)e];
                a.fill(0);
                int64_t lpage = e < lo->extents ? ex[(size_t)e].lpage : ex.back().lpage + ex.back().pages;
                if (e < lo->extents) {
                    st32(a.data(), 0, (uint32_t)ex[(size_t)e].chunk);
                    st32(a.data(), 4, (uint32_t)ex[(size_t)e].unit);
                }
                int8_at(a.data() + 8, lpage);
            }
            for (const Fault &f : d.faults)
                if (fault_of(f, "lo-offsets-down", lo->number)) {
                    int64_t i = f.num("entry", 2);
                    if (i >= 2 && i <= count) {
                        uint64_t lo8 = 0;
                        memcpy(&lo8, ents[(size_t)i - 2].data() + 8, 4); /* its predecessor: low word */
                        int8_at(ents[(size_t)i - 1].data() + 8, (int64_t)(uint32_t)lo8 - 1);
                    }
                }
            int32_t npieces = (int32_t)row_of[(size_t)r.lo].size() - 1;
            auto rowid_of = [&](int32_t piece) { return rows[row_of[(size_t)r.lo].at(piece)].rowid; };
            bool loop = false;
            for (const Fault &f : d.faults)
                if (fault_of(f, "lo-map-loop", lo->number)) loop = true;
            if (r.piece == 0) {
                memcpy(rec.data(), "SBHE", 4);
                st32(rec.data(), 12, (uint32_t)lo->space);
                st32(rec.data(), 16, (uint32_t)lo->id_chunk);
                st32(rec.data(), 20, (uint32_t)lo->number);
                int8_at(rec.data() + 24, lo->number);
                st32(rec.data(), 92, (uint32_t)lo->refs);
                st32(rec.data(), 108, 1);
                int8_at(rec.data() + 112, lo->bytes);
                int32_t held = std::min(lo->capacity, count);
                uint32_t cap_bytes = (uint32_t)(MA_LO_ENTRY * lo->capacity);
                uint32_t claimed = (uint32_t)count;
                for (const Fault &f : d.faults)
                    if (fault_of(f, "lo-header-past-row", lo->number)) {
                        int64_t by = f.num("by", 1);
                        cap_bytes += (uint32_t)(MA_LO_ENTRY * by);
                        if (count <= lo->capacity) claimed += (uint32_t)by;
                    }
                st32(rec.data(), 232, cap_bytes);
                st32(rec.data(), 236, npieces > 0 ? rowid_of(npieces) : 0xffffffffu);
                st32(rec.data(), 240, claimed);
                st32(rec.data(), 252, npieces > 0 ? rowid_of(1) : 0xffffffffu);
                for (int32_t e = 0; e < held; e++)
                    memcpy(rec.data() + MA_LO_HEADER + MA_LO_ENTRY * e, ents[(size_t)e].data(), MA_LO_ENTRY);
            } else {
                memcpy(rec.data(), "SBLM", 4);
                uint32_t next = r.piece < npieces ? rowid_of(r.piece + 1) : (loop ? rowid_of(1) : 0xffffffffu);
                st32(rec.data(), 4, next);
                int32_t first = lo->capacity + MA_LO_PIECE * (r.piece - 1);
                for (int32_t e = 0; 8 + MA_LO_ENTRY * e < r.length; e++)
                    memcpy(rec.data() + 8 + MA_LO_ENTRY * e, ents[(size_t)(first + e)].data(), MA_LO_ENTRY);
            }
        }
        auto where = where_of(*hdr, r.lpage, u);
        auto hp = hpages.find(r.lpage);
        if (hp == hpages.end())
            hp = hpages.emplace(r.lpage, page_init(k_page, (uint32_t)where.second, (uint32_t)where.first, 1)).first;
        if (!add_slot(hp->second, rec.data(), (int32_t)rec.size())) {
            err = sp + "a large-object header row does not fit its page";
            return false;
        }
    }
    for (auto &[l, pg] : hpages) {
        auto where = where_of(*hdr, l, u);
        if (where.first == 0 || at_item.count(where)) {
            err = sp + "logical page " + std::to_string(l) + " of LO_hdr_partn lies outside its extents or in a "
                                                             "smart-blob extent";
            return false;
        }
        seal(pg, ((uint32_t)gen << 24) | ((uint32_t)where.second & 0xffffff));
        pages[where] = pg;
    }
    return true;
}

} // namespace ma
