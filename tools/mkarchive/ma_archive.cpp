/*
** mkarchive: lays out an archive from its description. The page stream is
** the reserve pages, then per storage space its control pages, the pages of
** its chunks (after images behind the chunk's pages) and a closing control
** page that ends its block, then the trailer and the end page. Pages of a
** block lie at multiples of their own size, as the reader steps through a
** block; a space starts a new block. Volumes are a header block (the volume
** header page alone) and their share of the stream's blocks; through a
** backup filter the blocks carry a count word and filtered bytes instead.
*/
#include "tools/mkarchive/ma_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/mkrestorepoint/rp_desc.h"
#include "tools/mkrestorepoint/rp_pages.h"

namespace fs = std::filesystem;

namespace ma {

namespace {

typedef std::vector<uint8_t> Bytes;

void st16(uint8_t *p, size_t at, uint32_t v)
{
    uint16_t x = (uint16_t)v;
    memcpy(p + at, &x, 2);
}
void st32(uint8_t *p, size_t at, uint32_t v) { memcpy(p + at, &v, 4); }
void st64(uint8_t *p, size_t at, uint64_t v) { memcpy(p + at, &v, 8); }
uint16_t ld16(const uint8_t *p, size_t at)
{
    uint16_t v;
    memcpy(&v, p + at, 2);
    return v;
}

/* An empty page: header fields, size code, free pointer after the header. */
Bytes page_init(int32_t size, uint32_t pagenum, uint32_t chunk, uint32_t flags)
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
bool add_slot(Bytes &p, const void *rec, int32_t len)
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
void seal(Bytes &p, uint32_t ts)
{
    size_t n = p.size();
    st32(p.data(), n - 4, ts);
    uint16_t c = (uint16_t)(ld16(p.data(), 0) ^ ld16(p.data(), 2) ^ ld16(p.data(), 4) ^ ld16(p.data(), n - 4) ^
                            ld16(p.data(), n - 2));
    st16(p.data(), 6, c);
}

Bytes tape_page(int32_t size, uint32_t flags) { return page_init(size, 0xffffffffu, 0xffffu, flags); }

Bytes data_page(int32_t chunk, int64_t page, int32_t gen, int32_t size, uint32_t flags)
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

std::string where(const std::string &file, int line) { return file + ":" + std::to_string(line) + ": "; }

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

/* The rest of a line after its first word. */
std::string rest_of(const std::string &line, const std::string &word)
{
    size_t at = line.find(word);
    std::string r = line.substr(at + word.size());
    size_t b = r.find_first_not_of(" \t");
    return b == std::string::npos ? "" : r.substr(b);
}

/* One archived page: where it goes in the stream and what it holds. */
struct Item {
    Bytes page;
    bool ends_block = false;
    bool starts_block = false;
};

/* The reserve pages of chunk 1, through mkrestorepoint's writer. */
bool reserve(const Desc &d, uint32_t ts, std::vector<rp::Page> &out, std::string &err)
{
    rp::Desc r;
    for (const auto &[n, s] : d.spaces) {
        rp::Space rs;
        rs.num = n;
        rs.flags = s.flags;
        rs.name = s.name;
        rs.owner = "server";
        rs.pagesize = s.pagesize;
        rs.first = s.chunks.empty() ? 0 : s.chunks.front();
        rs.nchunks = (int32_t)s.chunks.size();
        r.spaces[n] = rs;
        for (size_t i = 0; i < s.chunks.size(); i++) {
            const Chunk &c = d.chunks.at(s.chunks[i]);
            rp::Chunk rc;
            rc.num = c.num;
            rc.space = n;
            rc.pagesize = s.pagesize;
            rc.pages = (int32_t)(c.units / (s.pagesize / MA_UNIT));
            rc.offset = c.offset;
            rc.path = c.path;
            rc.next = i + 1 < s.chunks.size() ? s.chunks[i + 1] : 0;
            r.chunks[c.num] = rc;
        }
    }
    r.plog.chunk = 1;
    r.plog.page = 0;
    r.plog.pages = 1;
    r.plog_set = true;
    return rp::reserve_pages(r, ts, out, err);
}

int32_t unit_of(const Desc &d, int32_t chunk) { return d.spaces.at(d.chunks.at(chunk).space).pagesize / MA_UNIT; }

/* Control pages of a space: recovery bytes, the space's descriptor, then its
** chunk descriptors, continued on further pages (flag 0x40). */
std::vector<Bytes> control_pages(const Desc &d, const Space &s)
{
    std::vector<Bytes> out;
    uint8_t rec[16] = {0};
    st32(rec, 8, 1);      /* log id of the archive checkpoint */
    st32(rec, 12, 0x1018); /* its position */
    uint8_t dbs[288] = {0};
    st32(dbs, 0, (uint32_t)s.num);
    st32(dbs, 4, s.flags);
    st32(dbs, 8, (uint32_t)(s.chunks.empty() ? 0 : s.chunks.front()));
    st32(dbs, 12, (uint32_t)s.chunks.size());
    st32(dbs, 16, 1000);
    st32(dbs, 28, (uint32_t)s.pagesize);
    snprintf((char *)dbs + 128, 18, "%s", s.name.c_str());
    Bytes p = tape_page(s.pagesize, 0x10);
    add_slot(p, rec, 16);
    add_slot(p, dbs, 288);
    for (size_t i = 0; i < s.chunks.size(); i++) {
        const Chunk &c = d.chunks.at(s.chunks[i]);
        uint8_t cd[304] = {0};
        st16(cd, 4, (uint32_t)c.num);
        st16(cd, 6, (uint32_t)(i + 1 < s.chunks.size() ? s.chunks[i + 1] : 0));
        st32(cd, 8, (uint32_t)c.units);
        st32(cd, 16, (uint32_t)(c.units / 2));
        st32(cd, 20, 3);
        st64(cd, 24, (uint64_t)c.offset);
        st16(cd, 36, (uint32_t)s.pagesize);
        st16(cd, 38, (uint32_t)s.num);
        st16(cd, 40, (uint32_t)(c.path.size() + 1));
        snprintf((char *)cd + 42, 262, "%s", c.path.c_str());
        if (!add_slot(p, cd, 304)) {
            st16(p.data(), 10, 0x10 | 0x40);
            out.push_back(p);
            p = tape_page(s.pagesize, 0x10);
            add_slot(p, cd, 304);
        }
    }
    out.push_back(p);
    for (Bytes &b : out) seal(b, 1000);
    return out;
}

/* The page stream, in order, with the last archived copy of every page. */
bool page_stream(const Desc &d, std::vector<Item> &items, std::map<std::pair<int32_t, int64_t>, Bytes> &last,
                 std::string &err)
{
    std::vector<rp::Page> rsv;
    if (!reserve(d, 1000, rsv, err)) return false;
    if ((int64_t)rsv.size() >= d.chunks.at(1).units) {
        err = "chunk 1 is too small for its " + std::to_string(rsv.size()) + " reserve pages";
        return false;
    }
    const Fault *missing = nullptr, *dup = nullptr;
    auto put = [&](int32_t chunk, int64_t page, Bytes p, bool is_copy) {
        for (const Fault &f : d.faults) {
            if (f.num("chunk", -1) != chunk || f.num("page", -1) != page) continue;
            if (f.kind == "missing-page") return;
            if (f.kind == "page-number") st32(p.data(), 0, (uint32_t)f.num("to", page + 1));
            if (f.kind == "chunk-number") st16(p.data(), 4, (uint32_t)f.num("to", chunk + 1));
            if (f.kind == "page-too-long") st16(p.data(), 8, (uint32_t)((f.num("size", 16384) - 4096) & 0xf800));
        }
        if (!is_copy) last[{chunk, page}] = p;
        Item it;
        it.page = p;
        items.push_back(it);
        for (const Fault &f : d.faults)
            if (f.kind == "duplicate-page" && f.num("chunk", -1) == chunk && f.num("page", -1) == page && !is_copy)
                items.push_back(items.back());
    };
    (void)missing;
    (void)dup;
    for (size_t i = 0; i < rsv.size(); i++) put(1, (int64_t)i, rsv[i], false);
    for (const auto &[n, s] : d.spaces) {
        std::vector<Bytes> cps = control_pages(d, s);
        for (size_t i = 0; i < cps.size(); i++) {
            Item it;
            it.page = cps[i];
            it.starts_block = (i == 0);
            items.push_back(it);
        }
        int32_t u = s.pagesize / MA_UNIT;
        for (int32_t cn : s.chunks) {
            const Chunk &c = d.chunks.at(cn);
            for (int64_t p = 0; p + u <= c.units; p += u) {
                if (cn == 1 && p < (int64_t)rsv.size()) continue;
                if (d.free_lists.count({cn, p}))
                    put(cn, p, data_page(cn, p, d.generation, s.pagesize, 0x8), false);
                else
                    put(cn, p, data_page(cn, p, d.generation, s.pagesize, 0x1), false);
            }
            for (const auto &[ac, ap] : d.after_images)
                if (ac == cn) put(cn, ap, data_page(cn, ap, d.generation + 1, s.pagesize, 0x101), false);
        }
        Item end;
        end.page = tape_page(s.pagesize, 0x20);
        seal(end.page, 1000);
        end.ends_block = true;
        items.push_back(end);
    }
    Item tr;
    tr.page = tape_page(MA_UNIT, 6);
    seal(tr.page, 1000);
    tr.starts_block = true;
    items.push_back(tr);
    Item ep;
    ep.page = tape_page(MA_UNIT, 0x24);
    seal(ep.page, 1000);
    ep.ends_block = true;
    items.push_back(ep);
    return true;
}

/* Packs the stream into blocks: each page at a multiple of its size. */
bool blocks_of(const Desc &d, const std::vector<Item> &items, std::vector<Bytes> &blocks, std::string &err)
{
    Bytes cur((size_t)d.block, 0);
    size_t pos = 0;
    bool dirty = false;
    auto flush = [&]() {
        if (!dirty) return;
        blocks.push_back(cur);
        std::fill(cur.begin(), cur.end(), 0);
        pos = 0;
        dirty = false;
    };
    for (const Item &it : items) {
        size_t sz = (size_t)((ld16(it.page.data(), 8) & 0xf800) + 4096);
        size_t real = it.page.size();
        if (it.starts_block) flush();
        if (pos % real) pos += real - pos % real;
        if (pos + real > (size_t)d.block) flush();
        if (real > (size_t)d.block) {
            err = "a page of " + std::to_string(real) + " bytes does not fit the block";
            return false;
        }
        (void)sz;
        memcpy(cur.data() + pos, it.page.data(), real);
        pos += real;
        dirty = true;
        if (it.ends_block) flush();
    }
    flush();
    return true;
}

/* The volume header page of volume v. */
Bytes volume_header(const Desc &d, uint32_t flags, int32_t v, uint64_t prev_blocks)
{
    Bytes p = tape_page(MA_UNIT, flags);
    std::string type = flags == 9 ? "Log Backup" : "Archive";
    add_slot(p, type.c_str(), (int32_t)type.size() + 1);
    add_slot(p, d.version.c_str(), (int32_t)d.version.size() + 1);
    add_slot(p, d.date.c_str(), (int32_t)d.date.size() + 1);
    uint32_t zero = 0;
    add_slot(p, &zero, 4);
    add_slot(p, &zero, 4);
    uint32_t lvl = (uint32_t)d.level;
    add_slot(p, &lvl, 4);
    add_slot(p, &zero, 4);
    uint32_t bs = (uint32_t)d.block;
    add_slot(p, &bs, 4);
    uint64_t ts = (uint64_t)d.volume_size;
    add_slot(p, &ts, 8);
    uint32_t num = (uint32_t)v;
    add_slot(p, &num, 4);
    add_slot(p, &prev_blocks, 8);
    for (const Fault &f : d.faults) {
        if (f.num("volume", 1) != v || (flags == 9) != (f.args.count("log") != 0)) continue;
        int32_t size = (int32_t)p.size();
        auto slot_off = [&](int s) { return (size_t)ld16(p.data(), (size_t)(size - 4 - 4 * s)); };
        if (f.kind == "bad-header") st16(p.data(), 10, (uint32_t)f.num("flags", 0x1));
        if (f.kind == "not-tape") st32(p.data(), 0, 7);
        if (f.kind == "block-size") st32(p.data(), slot_off(8), (uint32_t)f.num("value", d.block * 2));
        if (f.kind == "volume-number") st32(p.data(), slot_off(10), (uint32_t)f.num("value", v + 1));
        if (f.kind == "slot11") st64(p.data(), slot_off(11), (uint64_t)f.num("value", 1));
        if (f.kind == "bad-slot") st16(p.data(), (size_t)(size - 4 - 4 * f.num("slot", 3)), 4000);
    }
    seal(p, 1000);
    return p;
}

Bytes header_block(const Desc &d, uint32_t flags, int32_t v, uint64_t prev_blocks)
{
    Bytes b((size_t)d.block, 0);
    Bytes h = volume_header(d, flags, v, prev_blocks);
    memcpy(b.data(), h.data(), h.size());
    return b;
}

bool write_file(const std::string &path, const Bytes &data, std::string &err)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write((const char *)data.data(), (std::streamsize)data.size());
    f.close();
    if (!f) {
        err = "cannot write " + path;
        return false;
    }
    return true;
}

/* Runs the backup filter over data; false when it fails. */
bool run_filter(const std::string &cmd, const std::string &tmpdir, const Bytes &in, Bytes &out, std::string &err)
{
    std::string a = tmpdir + "/.filter_in", b = tmpdir + "/.filter_out";
    if (!write_file(a, in, err)) return false;
    std::string line = cmd + " < '" + a + "' > '" + b + "'";
    int rc = system(line.c_str());
    if (rc != 0) {
        err = "the backup filter '" + cmd + "' failed";
        return false;
    }
    std::ifstream f(b, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    fs::remove(a);
    fs::remove(b);
    return true;
}

/* Volume names by the form. */
std::string volume_name(const Desc &d, int32_t v)
{
    if (d.form == "dir") return d.host + "_" + std::to_string(d.servernum) + "_L0";
    if (d.form == "stream") return "stream";
    return "vol" + std::to_string(v);
}

/* Spreads data blocks over volumes; each volume is its header block and
** its share. Filtered volumes but the last end with a PG_TAPE block. */
bool write_volumes(const Desc &d, const std::vector<Bytes> &data, bool filtered, const std::string &outdir,
                   std::string &err)
{
    size_t per;
    if (d.volume_size > 0) {
        int64_t cap = d.volume_size * 1024 / d.block - 1 - (filtered ? 1 : 0);
        if (cap < 1) {
            err = "volume size too small for the block size";
            return false;
        }
        per = (size_t)cap;
    } else {
        per = (data.size() + (size_t)d.volumes - 1) / (size_t)d.volumes;
        if (per == 0) per = 1;
    }
    size_t nvol = (data.size() + per - 1) / per;
    if (nvol == 0) nvol = 1;
    if (nvol > 1 && d.form != "files") {
        err = "the " + d.form + " form holds one volume";
        return false;
    }
    uint64_t prev = 0;
    for (size_t v = 1; v <= nvol; v++) {
        Bytes vol = header_block(d, 5, (int32_t)v, prev);
        size_t from = (v - 1) * per, to = std::min(data.size(), v * per);
        for (size_t i = from; i < to; i++) vol.insert(vol.end(), data[i].begin(), data[i].end());
        uint64_t blocks = 1 + (to - from);
        if (filtered && v < nvol) {
            Bytes mark((size_t)d.block, 0);
            Bytes tr = tape_page(MA_UNIT, 10);
            seal(tr, 1000);
            memcpy(mark.data(), tr.data(), tr.size());
            vol.insert(vol.end(), mark.begin(), mark.end());
            blocks++;
        }
        prev = blocks;
        bool skip = false;
        for (const Fault &f : d.faults) {
            if (f.num("volume", -1) != (int64_t)v) continue;
            if (f.kind == "missing-volume") skip = true;
            if (f.kind == "truncate") {
                size_t cut = (size_t)f.num("bytes", d.block / 2);
                vol.resize(vol.size() > cut ? vol.size() - cut : 0);
            }
            if (f.kind == "empty-volume") vol.clear();
        }
        if (!skip && !write_file(outdir + "/" + volume_name(d, (int32_t)v), vol, err)) return false;
    }
    return true;
}

/* One log-backup volume: header, log block header and the log's pages,
** then the trailer. */
bool write_log(const Desc &d, const LogBackup &l, const std::string &outdir, std::string &err)
{
    std::vector<Bytes> pages;
    Bytes lbh = tape_page(MA_UNIT, 24);
    uint8_t rec[32] = {0};
    st32(rec, 12, (uint32_t)l.id);
    add_slot(lbh, rec, 32);
    seal(lbh, 1000);
    pages.push_back(lbh);
    for (int32_t p = 1; p <= l.pages; p++) {
        Bytes lp = page_init(MA_UNIT, (uint32_t)p, 2, 0);
        st32(lp.data(), 16, (uint32_t)l.id);
        st32(lp.data(), 20, (uint32_t)p);
        seal(lp, (uint32_t)p);
        pages.push_back(lp);
    }
    Bytes tr = tape_page(MA_UNIT, 10);
    seal(tr, 1000);
    pages.push_back(tr);
    Bytes vol = header_block(d, 9, 1, 0);
    Bytes cur((size_t)d.block, 0);
    size_t pos = 0;
    for (const Bytes &p : pages) {
        if (pos + p.size() > (size_t)d.block) {
            vol.insert(vol.end(), cur.begin(), cur.end());
            std::fill(cur.begin(), cur.end(), 0);
            pos = 0;
        }
        memcpy(cur.data() + pos, p.data(), p.size());
        pos += p.size();
    }
    vol.insert(vol.end(), cur.begin(), cur.end());
    char name[64];
    if (d.form == "dir")
        snprintf(name, sizeof name, "%s_%d_Log%010lu", d.host.c_str(), (int)d.servernum, (unsigned long)l.id);
    else
        snprintf(name, sizeof name, "logvol%d", (int)l.id);
    return write_file(outdir + "/" + name, vol, err);
}

bool write_at(const std::string &path, int64_t at, const Bytes &b, std::string &err)
{
    FILE *f = fopen(path.c_str(), "r+b");
    if (f == nullptr) f = fopen(path.c_str(), "w+b");
    bool ok = f != nullptr && fseeko(f, (off_t)at, SEEK_SET) == 0 && fwrite(b.data(), 1, b.size(), f) == b.size();
    if (f != nullptr && fclose(f) != 0) ok = false;
    if (!ok) err = "cannot write " + path;
    return ok;
}

} // namespace

int64_t Fault::num(const std::string &key, int64_t dflt) const
{
    auto it = args.find(key);
    int64_t v;
    if (it == args.end() || !to_num(it->second, v)) return dflt;
    return v;
}

const Fault *Desc::fault(const std::string &kind) const
{
    for (const Fault &f : faults)
        if (f.kind == kind) return &f;
    return nullptr;
}

bool parse_description(const std::string &file, const std::string &base_in, Desc &d, std::string &err)
{
    std::ifstream in(file);
    if (!in) {
        err = "cannot read " + file;
        return false;
    }
    std::string base = base_in.empty() ? fs::absolute(fs::path(file)).parent_path().string() : base_in;
    std::string line;
    int ln = 0;
    while (std::getline(in, line)) {
        ln++;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream ws(line);
        std::string word;
        if (!(ws >> word)) continue;
        std::vector<std::string> pos;
        std::map<std::string, std::string> kv;
        std::string w;
        while (ws >> w) {
            size_t eq = w.find('=');
            if (eq == std::string::npos) pos.push_back(w);
            else kv[w.substr(0, eq)] = w.substr(eq + 1);
        }
        std::string at = where(file, ln);
        auto num = [&](const std::string &key, int64_t &v, bool need) -> bool {
            auto it = kv.find(key);
            if (it == kv.end()) {
                if (need) err = at + "'" + word + "' needs " + key + "=";
                return !need;
            }
            if (!to_num(it->second, v)) {
                err = at + "bad number '" + it->second + "'";
                return false;
            }
            return true;
        };
        auto first = [&](int64_t &v) -> bool {
            if (pos.empty() || !to_num(pos[0], v)) {
                err = at + "'" + word + "' needs a number";
                return false;
            }
            return true;
        };
        int64_t v = 0;
        if (word == "block" || word == "level" || word == "volume-size" || word == "volumes" ||
            word == "servernum" || word == "generation" || word == "chunk-generation") {
            if (!first(v)) return false;
            if (word == "block") d.block = (int32_t)v;
            if (word == "level") d.level = (int32_t)v;
            if (word == "volume-size") d.volume_size = v;
            if (word == "volumes") d.volumes = (int32_t)v;
            if (word == "servernum") d.servernum = (int32_t)v;
            if (word == "generation") d.generation = (int32_t)v;
            if (word == "chunk-generation") d.chunk_generation = (int32_t)v;
        } else if (word == "form" || word == "host") {
            if (pos.size() != 1) {
                err = at + "'" + word + "' needs one word";
                return false;
            }
            (word == "form" ? d.form : d.host) = pos[0];
            if (d.form != "files" && d.form != "dir" && d.form != "stream") {
                err = at + "form is files, dir or stream";
                return false;
            }
        } else if (word == "date" || word == "version" || word == "filter") {
            std::string r = rest_of(line, word);
            (word == "date" ? d.date : word == "version" ? d.version : d.filter) = r;
        } else if (word == "space") {
            Space s;
            int64_t ps = MA_UNIT, fl = 0;
            if (!first(v) || !num("pagesize", ps, false) || !num("flags", fl, false)) return false;
            s.num = (int32_t)v;
            s.pagesize = (int32_t)ps;
            s.flags = (uint32_t)fl;
            s.name = kv.count("name") ? kv["name"] : "space" + std::to_string(v);
            if (ps < 4096 || ps > 16384 || ps % 4096 != 0) {
                err = at + "a page size is 4096, 8192, 12288 or 16384";
                return false;
            }
            if (v < 1 || v > 2047 || d.spaces.count((int32_t)v)) {
                err = at + "bad or repeated space number";
                return false;
            }
            d.spaces[s.num] = s;
        } else if (word == "chunk") {
            Chunk c;
            int64_t sp, un, off = 0;
            if (!first(v) || !num("space", sp, true) || !num("units", un, true) || !num("offset", off, false))
                return false;
            if (!kv.count("path")) {
                err = at + "'chunk' needs path=";
                return false;
            }
            if (!d.spaces.count((int32_t)sp)) {
                err = at + "chunk " + std::to_string(v) + " names an unknown space";
                return false;
            }
            if (v < 1 || v > 32766 || d.chunks.count((int32_t)v) || un < 1 || off < 0) {
                err = at + "bad or repeated chunk";
                return false;
            }
            c.num = (int32_t)v;
            c.space = (int32_t)sp;
            c.units = un;
            c.offset = off;
            fs::path p(kv["path"]);
            c.path = p.is_absolute() ? p.string() : (fs::path(base) / p).string();
            d.chunks[c.num] = c;
            d.spaces[c.space].chunks.push_back(c.num);
        } else if (word == "after-image" || word == "free-list") {
            int64_t c, p;
            if (!num("chunk", c, true) || !num("page", p, true)) return false;
            (word == "after-image" ? d.after_images : d.free_lists).insert({(int32_t)c, p});
        } else if (word == "log") {
            LogBackup l;
            int64_t id, pg = 4;
            if (!num("id", id, true) || !num("pages", pg, false)) return false;
            l.id = (int32_t)id;
            l.pages = (int32_t)pg;
            d.logs.push_back(l);
        } else if (word == "break") {
            if (pos.empty()) {
                err = at + "'break' needs a kind";
                return false;
            }
            Fault f;
            f.kind = pos[0];
            f.args = kv;
            for (size_t i = 1; i < pos.size(); i++) f.args[pos[i]] = "1";
            d.faults.push_back(f);
        } else {
            err = at + "unknown statement '" + word + "'";
            return false;
        }
    }
    if (!d.chunks.count(1) || unit_of(d, 1) != 1) {
        err = file + ": chunk 1 (the reserve pages' chunk) with 4096-byte pages is required";
        return false;
    }
    if (d.block < 4096 || d.block % 1024 != 0 || d.volumes < 1 || d.volume_size < 0) {
        err = file + ": the block size is a multiple of 1024 from 4096; volumes at least 1";
        return false;
    }
    for (const auto &[n, s] : d.spaces) {
        if (d.block % s.pagesize != 0) {
            err = file + ": the block size is not a multiple of space " + std::to_string(n) + "'s page size";
            return false;
        }
        for (int32_t c : s.chunks)
            if (d.chunks.at(c).units % (s.pagesize / MA_UNIT) != 0) {
                err = file + ": chunk " + std::to_string(c) + " is not a whole number of pages";
                return false;
            }
    }
    return true;
}

int make_archive(const Desc &d, const std::string &outdir, std::string &err)
{
    std::vector<Item> items;
    std::map<std::pair<int32_t, int64_t>, Bytes> last;
    if (!page_stream(d, items, last, err)) return 2;
    std::vector<Bytes> blocks;
    if (!blocks_of(d, items, blocks, err)) return 2;
    std::error_code ec;
    fs::create_directories(outdir, ec);
    bool filtered = !d.filter.empty();
    if (filtered) {
        Bytes all;
        for (const Bytes &b : blocks) all.insert(all.end(), b.begin(), b.end());
        Bytes out;
        if (!run_filter(d.filter, outdir, all, out, err)) return 1;
        size_t room = (size_t)d.block - 4;
        std::vector<Bytes> fb;
        size_t at = 0;
        for (;;) {
            size_t n = std::min(room, out.size() - at);
            Bytes b((size_t)d.block, 0);
            st32(b.data(), 0, (uint32_t)n);
            memcpy(b.data() + 4, out.data() + at, n);
            fb.push_back(b);
            at += n;
            if (n < room) break;
        }
        for (const Fault &f : d.faults) {
            int64_t i = f.num("block", 1) - 1;
            if (i < 0 || i >= (int64_t)fb.size()) continue;
            if (f.kind == "count-word") st32(fb[(size_t)i].data(), 0, (uint32_t)f.num("value", d.block));
            if (f.kind == "corrupt-filtered") fb[(size_t)i][(size_t)f.num("at", 100)] ^= 0x5a;
        }
        blocks = fb;
    }
    if (!write_volumes(d, blocks, filtered, outdir, err)) return 1;
    for (const LogBackup &l : d.logs)
        if (!write_log(d, l, outdir, err)) return 1;

    /* The chunk files: every page of every chunk in the chunk generation. */
    std::set<std::string> fresh;
    for (const auto &[n, c] : d.chunks) {
        if (!fresh.count(c.path)) {
            fs::remove(c.path, ec);
            fresh.insert(c.path);
        }
        int32_t u = unit_of(d, n), size = u * MA_UNIT;
        Bytes all;
        for (int64_t p = 0; p + u <= c.units; p += u) {
            Bytes pg = data_page(n, p, d.chunk_generation, size, 1);
            all.insert(all.end(), pg.begin(), pg.end());
        }
        if (!write_at(c.path, c.offset * MA_UNIT, all, err)) return 1;
    }

    /* The find file: one line per run of archived 4 KB units. */
    std::ofstream ff(outdir + "/find_file");
    for (const auto &[n, c] : d.chunks) {
        int32_t u = unit_of(d, n);
        int64_t start = -1, next = -1;
        for (int64_t p = 0; p + u <= c.units; p += u) {
            bool in = last.count({n, p}) != 0;
            if (in && start < 0) start = p;
            if (!in && start >= 0) {
                ff << n << " " << start << " " << (p - start) << "\n";
                start = -1;
            }
            next = p + u;
        }
        if (start >= 0) ff << n << " " << start << " " << (next - start) << "\n";
    }
    ff.close();
    if (!ff) {
        err = "cannot write " + outdir + "/find_file";
        return 1;
    }
    return 0;
}

int64_t verify_chunks(const Desc &d, FILE *out, std::string &err)
{
    std::vector<Item> items;
    std::map<std::pair<int32_t, int64_t>, Bytes> last;
    if (!page_stream(d, items, last, err)) return -2;
    int64_t wrong = 0;
    for (const auto &[n, c] : d.chunks) {
        FILE *f = fopen(c.path.c_str(), "rb");
        if (f == nullptr) {
            err = "cannot read " + c.path;
            return -1;
        }
        int64_t ok = 0, bad = 0;
        for (const auto &[key, page] : last) {
            if (key.first != n) continue;
            Bytes got(page.size(), 0);
            bool same = fseeko(f, (off_t)((c.offset + key.second) * MA_UNIT), SEEK_SET) == 0 &&
                        fread(got.data(), 1, got.size(), f) == got.size() && got == page;
            if (same) {
                ok++;
                continue;
            }
            if (bad++ < 10) fprintf(out, "chunk %d page %lld: not the archived page\n", n, (long long)key.second);
        }
        fclose(f);
        fprintf(out, "chunk %d %s: %lld archived pages, %lld wrong\n", n, c.path.c_str(), (long long)(ok + bad),
                (long long)bad);
        wrong += bad;
    }
    return wrong;
}

} // namespace ma
