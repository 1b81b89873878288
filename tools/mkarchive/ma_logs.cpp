/*
** mkarchive: logical-log backups with records. The `record` lines of a log
** are built into record images (header fields at the server's offsets,
** the type's own fields, row data), laid out over the log's 4 KB pages from
** offset 24 (a record that does not fit goes on on the next page), with
** blob runs and volume control pages where the description puts them, and
** cut into blocks. Labels name records for compensation records and
** checkpoints. Every number of the description is checked before it lands
** in a page: a record too long, a field that does not fit its width or a
** label that names no record is an error, never a silently cut value.
*/
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <tuple>

#include "kesprit/morvist/logrestore/arc_log_read.h"
#include "tools/mkarchive/ma_pages.h"

namespace ma {

namespace {

// A log page keeps 24 bytes of header and 4 of trailer, which leaves 4092 - 24 = 4068 bytes for
// records.
const int32_t k_page = 4096;
const int32_t k_area_end = k_page - 4; /* records end before the trailer */

// Base 0 lets strtoll read the prefix: "16" and "0x10" both give 16, while "010" is octal and
// gives 8. The whole string must be consumed and must fit 64 bits; on failure v keeps its old
// value, which callers use as a default.
bool number(const std::string &s, int64_t &v)
{
    if (s.empty()) return false;
    char *end = nullptr;
    errno = 0;
    long long x = strtoll(s.c_str(), &end, 0);
    if (end == s.c_str() || *end != '\0' || errno != 0) return false;
    v = x;
    return true;
}

// Appends to out and does not clear it. An empty string succeeds and adds nothing; when a later
// pair is bad, the bytes before it have already been appended.
bool hex_bytes(const std::string &s, Bytes &out)
{
    if (s.size() % 2 != 0) return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        char b[3] = {s[i], s[i + 1], 0};
        char *end = nullptr;
        long v = strtol(b, &end, 16);
        // The isxdigit tests are needed because strtol also takes a sign or a blank: "+5" would
        // otherwise pass as the byte 5.
        if (*end != '\0' || !isxdigit((unsigned char)b[0]) || !isxdigit((unsigned char)b[1])) return false;
        out.push_back((uint8_t)v);
    }
    return true;
}

/* A named field of a record type: offset and width in bytes. */
struct Field {
    const char *name;
    int32_t off;
    int32_t width;
};

/* The fixed part of each type: its length and fields (row types add data). */
struct TypeLayout {
    int32_t type;
    // Length of the zero-filled image before names, lists or row data are appended. It must reach
    // the end of the widest-placed field, since store() writes without a bounds check.
    int32_t base;
    std::vector<Field> fields;
};

// The field names double as the keys of a `record` line, so a new entry here makes its fields
// settable without further code. Widths must be 2, 4 or 8, the ones store() accepts. Row and
// update types have no entry; build_record lays those out itself.
const std::vector<TypeLayout> &layouts()
{
    static const std::vector<TypeLayout> t = {
        {LOG_BEGIN, 56, {{"time", 40, 8}, {"user", 48, 4}, {"pid", 52, 4}}},
        {LOG_COMMIT, 48, {{"time", 40, 8}}},
        {LOG_ROLLBACK, 48, {{"time", 40, 8}}},
        {LOG_BEGCOM, 28, {}},
        {LOG_BUILD, 56, {{"partnum", 36, 4}, {"table", 40, 4}, {"first", 44, 4}, {"next", 48, 4}, {"bflags", 54, 2}}},
        {LOG_ERASE, 40, {{"partnum", 36, 4}}},
        {LOG_CINDEX, 60, {{"partnum", 36, 4}, {"iflags", 56, 4}}},
        {LOG_CLUSIDX, 60, {{"partnum", 36, 4}, {"iflags", 56, 4}}},
        {LOG_DINDEX, 40, {{"partnum", 36, 4}}},
        {LOG_PNSIZES, 60, {{"partnum", 36, 4}, {"first", 48, 4}, {"next", 56, 4}}},
        {LOG_ADDDBS, 176, {}},
        {LOG_DRPDBS, 180, {{"number", 176, 4}}},
        {LOG_BLDCL, 222, {{"partnum", 36, 4}, {"first", 44, 4}, {"next", 48, 4}, {"bflags", 56, 4}}},
        {LOG_PBINSERT, 60, {{"partnum", 36, 4}, {"rowid", 48, 4}, {"link", 56, 4}}},
        {LOG_PBDELETE, 60, {{"partnum", 36, 4}, {"rowid", 48, 4}, {"link", 56, 4}}},
        {LOG_LCKLVL, 52, {{"partnum", 36, 4}, {"mode", 48, 4}}},
        {LOG_CLR, 40, {{"partnum", 36, 4}, {"undopos", 28, 4}}},
        {LOG_CKPOINT, 44, {}},
        {LOG_PTRENAME, 40, {{"partnum", 36, 4}}},
        {LOG_DERASE, 40, {{"partnum", 36, 4}}},
        {LOG_PTALTER, 40, {{"partnum", 36, 4}}},
        {LOG_TRUNCATE, 48, {{"partnum", 36, 4}, {"reuse", 44, 4}}},
        {LOG_PNCOMPDICTADD, 64, {{"partnum", 36, 4}, {"column", 44, 2}, {"dict", 48, 4}, {"word", 60, 4}}},
    };
    return t;
}

uint32_t ld32(const uint8_t *p, size_t at)
{
    uint32_t v;
    memcpy(&v, p + at, 4);
    return v;
}

// A range test, so it depends on the numbering of the LOG_ constants from LOG_HINSERT to
// LOG_RUPAFT. build_record asks this before update_type, so a type matching both would get the row
// layout.
bool row_type(int32_t t) { return t >= LOG_HINSERT && t <= LOG_RUPAFT; }
bool update_type(int32_t t) { return t == LOG_HUPDATE || t == LOG_RUPDATE; }

// Narrow fields accept both the signed and the unsigned reading of their width. For 4 bytes, -1
// and 4294967295 both pass and both land as ffffffff; for 2 bytes the range is -32768 to 65535.
// The caller guarantees that off + width lies inside r.
bool store(Bytes &r, int32_t off, int32_t width, int64_t v, const std::string &name, std::string &err)
{
    bool fits = width == 8 || (width == 4 && v >= INT32_MIN && v <= (int64_t)UINT32_MAX) ||
                (width == 2 && v >= INT16_MIN && v <= UINT16_MAX);
    if (!fits) {
        err = "the value of " + name + " does not fit " + std::to_string(width) + " bytes";
        return false;
    }
    if (width == 8) st64(r.data(), (size_t)off, (uint64_t)v);
    if (width == 4) st32(r.data(), (size_t)off, (uint32_t)v);
    if (width == 2) st16(r.data(), (size_t)off, (uint32_t)v);
    return true;
}

/* The record image of one `record` line; the CLR's undone position is
** filled once every record has its place. */
bool build_record(const LogRecord &rec, Bytes &out, std::string &err)
{
    const auto &kv = rec.kv;
    auto has = [&](const char *w) { return rec.words.count(w) != 0; };
    // Returns 1 when the key is present and parsed, 0 when it is absent and -1 when its number is
    // bad, with err set. In the last two cases v is untouched, so a caller can preload a default.
    auto get = [&](const char *k, int64_t &v) -> int {
        auto it = kv.find(k);
        if (it == kv.end()) return 0;
        if (!number(it->second, v)) {
            err = "bad number '" + it->second + "' for " + k;
            return -1;
        }
        return 1;
    };
    int32_t type = rec.number;
    // Bytes of data= come first and those of text= after them when a line gives both.
    Bytes data;
    if (kv.count("data") && !hex_bytes(kv.at("data"), data)) {
        err = "bad hex in data=";
        return false;
    }
    if (kv.count("text")) {
        const std::string &t = kv.at("text");
        data.insert(data.end(), t.begin(), t.end());
    }
    Bytes r;
    // A raw record supplies only what follows the LOG_HDR_MIN header bytes; length, type and the
    // header keys are still filled in by the common code at the end.
    if (rec.raw) {
        Bytes body;
        if (kv.count("bytes") && !hex_bytes(kv.at("bytes"), body)) {
            err = "bad hex in bytes=";
            return false;
        }
        r.assign(LOG_HDR_MIN, 0);
        r.insert(r.end(), body.begin(), body.end());
    } else if (row_type(type)) {
        r.assign(64, 0);
        int64_t v = 0;
        int g;
        if ((g = get("partnum", v)) < 0) return false;
        if (g) st32(r.data(), 36, (uint32_t)v);
        // piece falls back to the partnum just read, or to 0 when neither key is given.
        int64_t piece = v;
        if ((g = get("piece", piece)) < 0) return false;
        st32(r.data(), 40, (uint32_t)piece);
        for (auto [k, off] : {std::pair<const char *, int32_t>{"rowid", 44}, {"link", 52}}) {
            if ((g = get(k, v)) < 0) return false;
            if (g) st32(r.data(), (size_t)off, (uint32_t)v);
        }
        /* A piece that more pieces follow counts the next piece's rowid
        ** in its length, as it does on a data page. */
        int64_t next = 0;
        if ((g = get("next", next)) < 0) return false;
        const size_t piece_len = data.size() + (g ? 4 : 0);
        // The length shares a 16-bit word with two flags, so only 14 bits are left for it. Ten
        // data bytes with next= count as 14, and the word becomes 0x8000 | 14 = 0x800e.
        if (piece_len > 0x3fff) {
            err = "row data longer than 16383 bytes";
            return false;
        }
        uint32_t word = (uint32_t)piece_len;
        if (has("compressed")) word |= 0x4000;
        if (g) {
            word |= 0x8000;
            // The next rowid goes in high byte first, unlike the fixed fields written by st32, and
            // stands between the 64 fixed bytes and the row data.
            uint8_t be[4] = {(uint8_t)(next >> 24), (uint8_t)(next >> 16), (uint8_t)(next >> 8), (uint8_t)next};
            r.insert(r.end(), be, be + 4);
        }
        st16(r.data(), 48, word);
        r.insert(r.end(), data.begin(), data.end());
        // The row data is already in the image; without this the common append at the end would
        // add it a second time.
        data.clear();
    } else if (update_type(type)) {
        r.assign(68, 0);
        int64_t v = 0;
        int g;
        for (auto [k, off, w] : {std::tuple<const char *, int32_t, int32_t>{"partnum", 36, 4}, {"piece", 40, 4},
                                  {"rowid", 44, 4}, {"link", 48, 4}, {"old", 52, 2}, {"new", 54, 2}}) {
            if ((g = get(k, v)) < 0) return false;
            if (g && !store(r, off, w, v, k, err)) return false;
        }
        // Each difference becomes a 4-byte head (offset, then length, both high byte first), the
        // before image and the after image. For example 16:0a0b:0c0d is stored as 00 10 00 02 0a
        // 0b 0c 0d. Without diffs= the count at offset 56 is 0.
        int32_t ndiff = 0;
        if (kv.count("diffs")) {
            std::stringstream ss(kv.at("diffs"));
            std::string item;
            while (std::getline(ss, item, ',')) {
                size_t a = item.find(':'), b = a == std::string::npos ? a : item.find(':', a + 1);
                int64_t off = 0;
                Bytes before, after;
                // The test for the second colon must stay first: the substr calls after it rely on
                // both a and b being real positions. One length field serves both images, hence
                // the demand that they be equally long.
                if (b == std::string::npos || !number(item.substr(0, a), off) || off < 0 || off > 0xffff ||
                    !hex_bytes(item.substr(a + 1, b - a - 1), before) || !hex_bytes(item.substr(b + 1), after) ||
                    before.size() != after.size() || before.size() > 0x3fff) {
                    err = "bad difference '" + item + "' (offset:BEFORE:AFTER, images of one length)";
                    return false;
                }
                uint8_t h[4] = {(uint8_t)(off >> 8), (uint8_t)off, (uint8_t)(before.size() >> 8),
                                (uint8_t)before.size()};
                r.insert(r.end(), h, h + 4);
                r.insert(r.end(), before.begin(), before.end());
                r.insert(r.end(), after.begin(), after.end());
                ndiff++;
            }
        }
        st16(r.data(), 56, (uint32_t)ndiff);
    } else {
        const TypeLayout *lay = nullptr;
        for (const TypeLayout &l : layouts())
            if (l.type == type) lay = &l;
        if (lay == nullptr) {
            err = "no record layout for type " + rec.type + " (use record raw type=N bytes=HEX)";
            return false;
        }
        r.assign((size_t)lay->base, 0);
        for (const Field &f : lay->fields) {
            // mode may be a number or one of two words. The words are skipped here because get()
            // would reject them as bad numbers; they are stored after this loop.
            if (strcmp(f.name, "mode") == 0 && kv.count("mode") && (kv.at("mode") == "page" || kv.at("mode") == "row"))
                continue;
            int64_t v = 0;
            int g = get(f.name, v);
            if (g < 0) return false;
            if (g && !store(r, f.off, f.width, v, f.name, err)) return false;
        }
        // The bit is ORed in so that other bits given through bflags= survive. This has to follow
        // the field loop, which would overwrite it.
        if (type == LOG_BUILD && has("nolog")) st16(r.data(), 54, ld16(r.data(), 54) | 0x8);
        if (type == LOG_BLDCL && has("nolog")) st32(r.data(), 56, ld32(r.data(), 56) | 0x8);
        if (type == LOG_CINDEX || type == LOG_CLUSIDX) {
            // The words add to whatever iflags= stored: unique, cluster and primary together on
            // zero flags give 0x1 | 0x2 | 0x20 = 0x23.
            uint32_t f = ld32(r.data(), 56);
            if (has("unique")) f |= 0x1;
            if (has("cluster")) f |= 0x2;
            if (has("primary")) f |= 0x20;
            st32(r.data(), 56, f);
        }
        if (type == LOG_LCKLVL && kv.count("mode") && (kv.at("mode") == "page" || kv.at("mode") == "row"))
            st32(r.data(), 48, kv.at("mode") == "page" ? 1 : 0);
        if (type == LOG_TRUNCATE && has("reuse")) st32(r.data(), 44, 1);
        if (type == LOG_ADDDBS || type == LOG_DRPDBS) {
            std::string n = kv.count("name") ? kv.at("name") : "";
            if (n.size() > 128) {
                err = "a space name holds at most 128 bytes";
                return false;
            }
            // The name field is padded with blanks, not zeros, and ends at 48 + 128 = 176. The
            // number of LOG_DRPDBS, stored at 176 by the field loop, is therefore left intact.
            memset(r.data() + 48, ' ', 128);
            memcpy(r.data() + 48, n.data(), n.size());
        }
        if (type == LOG_BLDCL) {
            std::string a = kv.count("name") ? kv.at("name") : "", b = kv.count("name2") ? kv.at("name2") : "";
            // The first name's field runs from 60 to the base length 222, which is 162 bytes; the
            // limit of 161 keeps at least one zero after it. The second name has no fixed room and
            // is appended at 222 with its own zero.
            if (a.size() >= 162) {
                err = "the first name holds at most 161 bytes";
                return false;
            }
            memcpy(r.data() + 60, a.data(), a.size());
            r.insert(r.end(), b.begin(), b.end());
            r.push_back(0);
        }
        // Each item of open= becomes a 24-byte entry appended to the 44 fixed bytes. The entry's
        // order differs from the text's: begin goes to 0, log to 4, offset to 8 and uid to 16, the
        // rest staying zero.
        if (type == LOG_CKPOINT && kv.count("open")) {
            std::stringstream ss(kv.at("open"));
            std::string item;
            uint32_t n = 0;
            while (std::getline(ss, item, ',')) {
                std::vector<int64_t> f;
                std::stringstream is(item);
                std::string x;
                while (std::getline(is, x, ':')) {
                    int64_t v;
                    if (!number(x, v)) {
                        err = "bad open transaction '" + item + "' (uid:begin:log:offset)";
                        return false;
                    }
                    f.push_back(v);
                }
                if (f.size() != 4) {
                    err = "bad open transaction '" + item + "' (uid:begin:log:offset)";
                    return false;
                }
                uint8_t e[24] = {0};
                st32(e, 0, (uint32_t)f[1]);
                st32(e, 4, (uint32_t)f[2]);
                st32(e, 8, (uint32_t)f[3]);
                st32(e, 16, (uint32_t)f[0]);
                r.insert(r.end(), e, e + 24);
                n++;
            }
            // The count defaults to the number of entries, but count= replaces it, so a
            // description can state a count that differs from the entries present.
            int64_t count = n;
            if (get("count", count) < 0) return false;
            st32(r.data(), 40, (uint32_t)count);
        }
    }
    // For types other than row types this is where data= and text= land, after any names, entries
    // or differences.
    r.insert(r.end(), data.begin(), data.end());
    int64_t v = 0;
    if (get("pad", v) < 0) return false;
    // pad is a minimum total length: pad=100 extends an 80-byte record by 20 zeros and leaves a
    // 120-byte one alone.
    if (v > 0 && (size_t)v > r.size()) r.resize((size_t)v, 0);
    if (r.size() > 0x7fffffff) {
        err = "record too long";
        return false;
    }
    // The length is taken only now, when nothing more will be appended. Later steps may patch
    // bytes in place but must not resize the record, as its position depends on its size.
    st32(r.data(), 0, (uint32_t)r.size());
    st16(r.data(), 6, (uint32_t)type);
    // Header keys are applied after the type's own fields and work for every type, raw ones
    // included.
    struct {
        const char *k;
        int32_t off, w;
    } hdr[] = {{"flags", 8, 4}, {"subsystem", 12, 2}, {"xid", 24, 4}, {"distance", 4, 2}};
    for (auto &h : hdr) {
        int g = get(h.k, v);
        if (g < 0) return false;
        if (g && !store(r, h.off, h.w, v, h.k, err)) return false;
    }
    // This follows the header loop because flags= stores the whole word and would wipe the bit.
    if (row_type(type) && has("last")) st32(r.data(), 8, ld32(r.data(), 8) | 0x2);
    out = r;
    return true;
}

/* One unit of a log volume after its block header: a page, or a break
** that makes the next page start a block. */
struct Unit {
    // When set, page stays empty and the unit takes no room itself.
    bool brk = false;
    Bytes page;
};

/* Lays out one log's items. With recs null only the positions are made. */
bool fill_log(const Desc &d, const LogBackup &l, const std::vector<Bytes> &recs, std::vector<uint32_t> &positions,
              std::vector<Unit> *units, std::string &err)
{
    // An explicit first page number wins. Otherwise numbering starts at 0 for a log with items and
    // at 1 for one that has only a page count.
    uint32_t pageno = (uint32_t)(l.first >= 0 ? l.first : (l.items.empty() ? 1 : 0));
    Bytes page;
    int32_t fill = 0;
    bool open = false;
    int64_t made = 0;
    // Finishes the current page, and does nothing when none is open, so it can be called at any
    // boundary. pageno and made advance even when units is null, which keeps the positions of a
    // dry run equal to those of the real one.
    auto close = [&]() {
        if (!open) return;
        st16(page.data(), 12, (uint32_t)fill);
        st16(page.data(), 14, (uint32_t)(k_area_end - fill));
        // These faults change the page before seal() so that its checksum still matches the
        // altered contents, and only the wrong field shows.
        for (const Fault &f : d.faults) {
            if (f.num("log", -1) != l.id || f.num("page", -1) != (int64_t)pageno) continue;
            if (f.kind == "log-page-number") st32(page.data(), 20, (uint32_t)f.num("to", pageno + 1));
            if (f.kind == "log-frptr") st16(page.data(), 12, (uint32_t)f.num("to", 10));
        }
        seal(page, pageno);
        // The checksum fault comes after seal(), which would otherwise compute a matching value
        // over it.
        for (const Fault &f : d.faults)
            if (f.kind == "log-checksum" && f.num("log", -1) == l.id && f.num("page", -1) == (int64_t)pageno)
                st16(page.data(), 6, ld16(page.data(), 6) ^ 0x5a5a);
        if (units) units->push_back({false, page});
        open = false;
        pageno++;
        made++;
    };
    auto start = [&]() {
        page = page_init(k_page, pageno, 2, 0);
        st32(page.data(), 16, (uint32_t)l.id);
        st32(page.data(), 20, pageno);
        fill = 24;
        open = true;
    };
    // Counts records only; recs and positions have no entries for blob runs and control pages.
    size_t ri = 0;
    for (const LogItem &it : l.items) {
        if (it.kind == 0) {
            const Bytes &b = recs[ri];
            size_t done = 0;
            // A 5000-byte record starting at offset 24 puts 4068 bytes on its first page and the
            // other 932 at offsets 24 to 955 of the next. Any byte may be the split point, even
            // one inside the record's header.
            while (done < b.size()) {
                if (!open) start();
                // A position packs the page number above a 12-bit offset: page 3, offset 24 gives
                // 3 * 4096 + 24 = 12312. Since a full page is closed at once, a record never
                // starts at the trailer.
                if (done == 0) positions[ri] = pageno << 12 | (uint32_t)fill;
                size_t n = std::min((size_t)(k_area_end - fill), b.size() - done);
                memcpy(page.data() + fill, b.data() + done, n);
                fill += (int32_t)n;
                done += n;
                if (fill == k_area_end) close();
            }
            ri++;
            continue;
        }
        // A blob run or control page cuts the current log page short, and the next record opens a
        // new one. Such pages do not advance pageno, so log page numbers run on across them.
        close();
        if (it.kind == 1) {
            /* A blob run: its head page and the rest of its pages. */
            int64_t run = (it.value + 4135) / k_page;
            // run is the value plus 40 bytes, rounded up to whole pages: 4056 gives one page and
            // 4057 gives two.
            if (units) {
                // The break makes the head page the first page of a block.
                units->push_back({true, {}});
                Bytes head = page_init(k_page, 0, 2, 0xc);
                st32(head.data(), 20, (uint32_t)it.value);
                st32(head.data(), 28, (uint32_t)l.id);
                seal(head, 7);
                units->push_back({false, head});
                for (int64_t k = 1; k < run; k++) {
                    Bytes bp(k_page, 0);
                    // The filler is computed from k and i alone, so the same description always
                    // yields the same bytes.
                    for (int32_t i = 0; i < k_page; i += 4) st32(bp.data(), (size_t)i, (uint32_t)(k * 2654435761u + i));
                    // Offset 10 is where page_init keeps a page's flags; clearing it after the
                    // fill keeps filler from appearing there. The first word then holds the page's
                    // index in the run. These pages get no trailer or checksum.
                    st16(bp.data(), 10, 0);
                    st32(bp.data(), 0, (uint32_t)k);
                    units->push_back({false, bp});
                }
            }
        } else {
            uint32_t fl = (uint32_t)it.value;
            if (units) {
                Bytes tp = tape_page(k_page, fl);
                seal(tp, 1000);
                // A page with bit 0x1 or 0x10 starts a block. Bit 0x1 also puts a break after it,
                // so that page has its block to itself apart from the closing page and padding.
                if (fl & 0x11) units->push_back({true, {}});
                units->push_back({false, tp});
                if (fl & 0x1) units->push_back({true, {}});
            }
        }
    }
    close();
    // pages is a minimum: a log whose records filled 3 pages with pages=5 gets 2 more that hold
    // only a header and trailer. Blob and control pages do not count towards it.
    while (made < l.pages) {
        start();
        close();
    }
    if (pageno > 0x7ffff + 1 && l.items.empty()) {
        err = "log " + std::to_string(l.id) + " has too many pages";
        return false;
    }
    return true;
}

} // namespace

// Works in three passes because a compensation record may name a record that comes later or sits
// in another log, so every position must be known before any is filled in. One list of blocks is
// appended to blocks_per_log for each log, in the order of d.logs; after a failure it may already
// hold those of earlier logs.
bool make_log_blocks(const Desc &d, std::vector<std::vector<Bytes>> &blocks_per_log, const std::string &refs_path,
                     std::string &err)
{
    /* Pass 1: every record's image and place; labels. */
    std::vector<std::vector<Bytes>> recs(d.logs.size());
    std::vector<std::vector<uint32_t>> pos(d.logs.size());
    std::map<std::string, std::pair<int32_t, uint32_t>> labels;
    for (size_t li = 0; li < d.logs.size(); li++) {
        const LogBackup &l = d.logs[li];
        for (const LogItem &it : l.items) {
            if (it.kind != 0) continue;
            Bytes b;
            if (!build_record(it.rec, b, err)) {
                err = "line " + std::to_string(it.rec.line) + ": " + err;
                return false;
            }
            recs[li].push_back(b);
        }
        pos[li].assign(recs[li].size(), 0);
        // A null units makes this a dry run that only fills pos.
        if (!fill_log(d, l, recs[li], pos[li], nullptr, err)) return false;
        size_t ri = 0;
        for (const LogItem &it : l.items) {
            if (it.kind != 0) continue;
            // Labels are shared by all logs; when two records carry the same label, the later one
            // replaces the earlier.
            if (!it.rec.label.empty()) labels[it.rec.label] = {l.id, pos[li][ri]};
            ri++;
        }
    }
    /* Pass 2: compensation records name the record they undo; faults. */
    std::ofstream refs(refs_path);
    for (size_t li = 0; li < d.logs.size(); li++) {
        const LogBackup &l = d.logs[li];
        size_t ri = 0;
        for (const LogItem &it : l.items) {
            if (it.kind != 0) continue;
            Bytes &b = recs[li][ri];
            auto u = it.rec.kv.find("undo");
            if (u != it.rec.kv.end()) {
                // The target may be written as @name or plain name.
                std::string name = u->second.size() > 1 && u->second[0] == '@' ? u->second.substr(1) : u->second;
                auto lb = labels.find(name);
                if (lb == labels.end()) {
                    err = "line " + std::to_string(it.rec.line) + ": no record is labelled '" + name + "'";
                    return false;
                }
                // Patches the image in place, so the positions from the first pass stay valid.
                st32(b.data(), 28, lb->second.second);
                // By default the distance is how many logs back the undone record lies: a record
                // in log 7 undoing one in log 5 gets 2. An explicit distance= is kept.
                if (!it.rec.kv.count("distance")) st16(b.data(), 4, (uint32_t)(l.id - lb->second.first));
            }
            // One line per record: log, page, offset, type, xid and length. It is written before
            // the length fault below, so it gives the record's real size.
            refs << l.id << " " << (pos[li][ri] >> 12) << " " << (pos[li][ri] & 0xfff) << " " << ld16(b.data(), 6)
                 << " " << ld32(b.data(), 24) << " " << b.size() << "\n";
            // Only the stored length changes. The image keeps its size, so the records after it
            // stay where they were placed.
            for (const Fault &f : d.faults)
                if (f.kind == "log-record-length" && f.args.count("label") && f.args.at("label") == it.rec.label)
                    st32(b.data(), 0, (uint32_t)f.num("to", 0));
            ri++;
        }
    }
    refs.close();
    // Checked after close() so that a failed open, a failed write and a failed final flush are all
    // caught here.
    if (!refs) {
        err = "cannot write " + refs_path;
        return false;
    }
    /* Pass 3: pages and blocks. */
    size_t per = (size_t)d.block / k_page;
    for (size_t li = 0; li < d.logs.size(); li++) {
        const LogBackup &l = d.logs[li];
        std::vector<Unit> units;
        // Each log opens with this control page, whose single 32-byte slot carries the log's id at
        // offset 12, and ends with the one built after fill_log.
        Bytes lbh = tape_page(k_page, 24);
        uint8_t rec[32] = {0};
        st32(rec, 12, (uint32_t)l.id);
        add_slot(lbh, rec, 32);
        seal(lbh, 1000);
        units.push_back({false, lbh});
        if (!fill_log(d, l, recs[li], pos[li], &units, err)) return false;
        Bytes tr = tape_page(k_page, 10);
        seal(tr, 1000);
        units.push_back({false, tr});
        std::vector<Bytes> blocks;
        Bytes cur;
        size_t n = 0;
        // Completes a block, zero-filled to d.block. With 16384-byte blocks (4 pages), a break
        // after 2 pages yields those 2, a closing control page and one page of zeros. An empty
        // block is skipped, so consecutive breaks do not produce blank ones.
        auto flush = [&](bool mark) {
            if (n == 0) return;
            if (mark && n < per) {
                /* Nothing more in this block. */
                Bytes end = tape_page(k_page, 0x28);
                seal(end, 1000);
                cur.insert(cur.end(), end.begin(), end.end());
            }
            cur.resize((size_t)d.block, 0);
            blocks.push_back(cur);
            cur.clear();
            n = 0;
        };
        for (const Unit &u : units) {
            if (u.brk) {
                flush(true);
                continue;
            }
            cur.insert(cur.end(), u.page.begin(), u.page.end());
            // A block is written out as soon as it is full, so a break that follows directly finds
            // nothing pending and adds no closing page.
            if (++n == per) flush(false);
        }
        flush(false);
        blocks_per_log.push_back(blocks);
    }
    return true;
}

// Turns checkpoint labels into log positions by repeating the build and dry-run layout of
// make_log_blocks. Undo positions can be ignored here because filling them in never changes a
// record's length. It must run before anything reads the pos of a labelled checkpoint.
bool resolve_checkpoints(Desc &d, std::string &err)
{
    std::map<std::string, std::pair<int32_t, uint32_t>> labels;
    for (const LogBackup &l : d.logs) {
        std::vector<Bytes> recs;
        for (const LogItem &it : l.items) {
            if (it.kind != 0) continue;
            Bytes b;
            if (!build_record(it.rec, b, err)) return false;
            recs.push_back(b);
        }
        std::vector<uint32_t> pos(recs.size(), 0);
        if (!fill_log(d, l, recs, pos, nullptr, err)) return false;
        size_t ri = 0;
        for (const LogItem &it : l.items) {
            if (it.kind != 0) continue;
            if (!it.rec.label.empty()) labels[it.rec.label] = {l.id, pos[ri]};
            ri++;
        }
    }
    for (auto &[s, c] : d.checkpoints) {
        // A checkpoint without a label keeps the pos it already has.
        if (c.label.empty()) continue;
        auto lb = labels.find(c.label);
        if (lb == labels.end()) {
            err = "checkpoint of space " + std::to_string(s) + ": no record is labelled '" + c.label + "'";
            return false;
        }
        // Only the page and offset are taken; the id of the log that holds the record is not
        // stored here.
        c.pos = lb->second.second;
    }
    return true;
}

} // namespace ma
