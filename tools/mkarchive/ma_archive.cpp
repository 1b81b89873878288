/*
** mkarchive: lays out an archive from its description. The page stream is
** the reserve pages, then per storage space its control pages, the pages of
** its chunks (after images behind the chunk's pages; partition, blob and
** smart-blob pages from ma_spaces.cpp in their places) and a closing control
** page that ends its block, then the trailer and the end page. Pages of a
** block lie at multiples of their own size, as the reader steps through a
** block; a space starts a new block. Volumes are a header block (the volume
** header page alone) and their share of the stream's blocks; through a
** backup filter the blocks carry a count word and filtered bytes instead.
*/
#include "tools/mkarchive/ma_archive.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kesprit/morvist/logrestore/arc_log_read.h"
#include "tools/mkarchive/ma_lo.h"
#include "tools/mkarchive/ma_pages.h"
#include "tools/mkrestorepoint/rp_desc.h"
#include "tools/mkrestorepoint/rp_pages.h"

namespace fs = std::filesystem;

namespace ma {

namespace {

// Gives the "file:12: " prefix that parse errors carry.
std::string where(const std::string &file, int line) { return file + ":" + std::to_string(line) + ": "; }

// Base 0 lets the description write numbers as C does: 16, 0x10 and 020 are the same value. The
// whole string must be used up, and v is left alone on failure, which callers rely on to keep a
// default.
bool to_num(const std::string &s, int64_t &v)
{
    // strtoll reads nothing from an empty string and stops at its terminator, which the check
    // below would take for a good 0.
    if (s.empty()) return false;
    char *end = nullptr;
    errno = 0;
    long long x = strtoll(s.c_str(), &end, 0);
    if (errno != 0 || *end != 0) return false;
    v = x;
    return true;
}

/* Numbers separated by commas, and within an item by sep (when not empty). */
bool num_list(const std::string &text, const std::string &sep, std::vector<int64_t> &out)
{
    // Turning sep into a comma flattens the groups: "2:0:8,2:16:4" with ":" becomes 2, 0, 8, 2,
    // 16, 4. The grouping is lost here, so callers check that the count is a multiple of their
    // group size.
    std::string t = text;
    if (!sep.empty())
        for (char &ch : t)
            if (ch == sep[0]) ch = ',';
    std::stringstream ss(t);
    std::string item;
    while (std::getline(ss, item, ',')) {
        int64_t v;
        if (!to_num(item, v)) return false;
        out.push_back(v);
    }
    // An empty text counts as a failure, so callers need no check of their own for an empty list.
    return !out.empty();
}

/* The rest of a line after its first word. */
std::string rest_of(const std::string &line, const std::string &word)
{
    // word is the line's first word, with nothing but blanks before it, so the first match is the
    // word itself and find cannot miss.
    size_t at = line.find(word);
    std::string r = line.substr(at + word.size());
    size_t b = r.find_first_not_of(" \t");
    return b == std::string::npos ? "" : r.substr(b);
}

/* One archived page: where it goes in the stream and what it holds. */
struct Item {
    // The two flags steer blocks_of: starts_block closes the block under way before this page is
    // placed, and ends_block closes the block right after it.
    Bytes page;
    bool ends_block = false;
    bool starts_block = false;
};

/* The reserve pages of chunk 1, through mkrestorepoint's writer. */
bool reserve(const Desc &d, uint32_t ts, std::vector<rp::Page> &out, std::string &err)
{
    // The spaces and chunks are copied into mkrestorepoint's own description types. d.chunks.at
    // throws for an unknown number, but parse_description adds a number to a space's list together
    // with its chunk.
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
            rc.pages = (int32_t)c.units; /* the chunk size counts 4 KB units */
            if (s.flags & MA_SPACE_BLOB) rc.flags = MA_CHUNK_BLOB;
            rc.offset = c.offset;
            rc.path = c.path;
            // Links a space's chunks in list order, with 0 ending the chain: chunks 2, 5 and 7 get
            // next values 5, 7 and 0. control_pages writes the same chain into its chunk
            // descriptors, so the two must agree.
            rc.next = i + 1 < s.chunks.size() ? s.chunks[i + 1] : 0;
            r.chunks[c.num] = rc;
        }
    }
    // This placement is fixed and does not come from the description; chunk 1 exists because
    // parse_description insists on it.
    r.plog.chunk = 1;
    r.plog.page = 0;
    r.plog.pages = 1;
    r.plog_set = true;
    return rp::reserve_pages(r, ts, out, err);
}

// Turns a chunk's page size into 4 KB units, so a 16384-byte page gives 4. Page numbers in this
// file step by this amount. The chunk must exist, since at throws otherwise.
int32_t unit_of(const Desc &d, int32_t chunk) { return d.spaces.at(d.chunks.at(chunk).space).pagesize / MA_UNIT; }

// Throws for an unknown chunk, so a caller holding an unchecked number tests d.chunks.count first,
// as the blob statement does.
bool is_blob_chunk(const Desc &d, int32_t chunk) { return (d.spaces.at(d.chunks.at(chunk).space).flags & MA_SPACE_BLOB) != 0; }

/* The size of a space's control pages: the step the reader takes after the
** first one, which is 4 KB in a blob space (its blobpages go by units). */
int32_t control_size(const Space &s) { return (s.flags & MA_SPACE_BLOB) ? MA_UNIT : s.pagesize; }

/* Control pages of a space: recovery bytes, the space's descriptor, then its
** chunk descriptors, continued on further pages (flag 0x40). */
std::vector<Bytes> control_pages(const Desc &d, const Space &s)
{
    std::vector<Bytes> out;
    uint8_t rec[16] = {0};
    LogCheckpoint cp;
    // A space without a checkpoint statement keeps the default values of LogCheckpoint. A position
    // given as a label must have been resolved before this point, which make_archive does ahead of
    // page_stream.
    if (d.checkpoints.count(s.num)) cp = d.checkpoints.at(s.num);
    st32(rec, 8, (uint32_t)cp.log); /* log id of the archive checkpoint */
    st32(rec, 12, cp.pos);          /* its position */
    uint8_t dbs[288] = {0};
    st32(dbs, 0, (uint32_t)s.num);
    st32(dbs, 4, s.flags);
    st32(dbs, 8, (uint32_t)(s.chunks.empty() ? 0 : s.chunks.front()));
    st32(dbs, 12, (uint32_t)s.chunks.size());
    st32(dbs, 16, 1000);
    st32(dbs, 28, (uint32_t)s.pagesize);
    // The name is cut to 17 characters and a terminator, so a long one cannot run on into the
    // bytes behind its field.
    snprintf((char *)dbs + 128, 18, "%s", s.name.c_str());
    Bytes p = tape_page(control_size(s), MA_CP_FIRST);
    add_slot(p, rec, 16);
    add_slot(p, dbs, 288);
    // A 4096-byte page cannot hold more than twelve of these 304-byte descriptors beside the two
    // slots before them, so a space with many chunks needs the continuation below.
    for (size_t i = 0; i < s.chunks.size(); i++) {
        const Chunk &c = d.chunks.at(s.chunks[i]);
        uint8_t cd[304] = {0};
        st16(cd, 4, (uint32_t)c.num);
        st16(cd, 6, (uint32_t)(i + 1 < s.chunks.size() ? s.chunks[i + 1] : 0));
        st32(cd, 8, (uint32_t)c.units);
        st32(cd, 16, (uint32_t)((s.flags & MA_SPACE_BLOB) ? 1 : c.units / 2)); /* blob chunk: creation log */
        st32(cd, 20, 3);
        st64(cd, 24, (uint64_t)c.offset);
        if (s.flags & MA_SPACE_BLOB) st32(cd, 32, MA_CHUNK_BLOB);
        st16(cd, 36, (uint32_t)s.pagesize);
        st16(cd, 38, (uint32_t)s.num);
        st16(cd, 40, (uint32_t)(c.path.size() + 1));
        snprintf((char *)cd + 42, 262, "%s", c.path.c_str());
        // A descriptor that does not fit closes the page. The flag must be stored before the push,
        // because out receives a copy of p; the refused descriptor then becomes the first slot of
        // the next page, which has no recovery bytes or space descriptor.
        if (!add_slot(p, cd, 304)) {
            st16(p.data(), 10, MA_CP_FIRST | MA_CP_MORE);
            out.push_back(p);
            p = tape_page(control_size(s), MA_CP_FIRST);
            add_slot(p, cd, 304);
        }
    }
    out.push_back(p);
    // Done in a pass of its own so that continuation pages get the oldest log id as well as the
    // first page. seal comes last, when the contents of a page no longer change.
    for (Bytes &b : out) {
        st32(b.data(), 16, (uint32_t)cp.oldest); /* oldest log id */
        seal(b, 1000);
    }
    return out;
}

/* The page stream, in order, with the last archived copy of every page. */
bool page_stream(const Desc &d, std::vector<Item> &items, std::map<std::pair<int32_t, int64_t>, Bytes> &last,
                 std::string &err)
{
    // The reserve pages are 4 KB each and chunk 1 has 4 KB pages, so their count compares directly
    // with its units. At least one unit must remain behind them: 12 reserve pages need a chunk of
    // 13 units or more.
    std::vector<rp::Page> rsv;
    if (!reserve(d, 1000, rsv, err)) return false;
    if ((int64_t)rsv.size() >= d.chunks.at(1).units) {
        err = "chunk 1 is too small for its " + std::to_string(rsv.size()) + " reserve pages";
        return false;
    }
    // The way into the stream for pages that have a chunk address. Faults are applied first, so
    // last holds the damaged copy, and a missing page enters neither last nor items. A second put
    // for the same address replaces the entry in last, while both pages stay in the stream.
    auto put = [&](int32_t chunk, int64_t page, Bytes p, bool is_copy) {
        for (const Fault &f : d.faults) {
            // A fault without chunk= or page= yields -1, which matches no page, so both must be
            // given for it to act.
            if (f.num("chunk", -1) != chunk || f.num("page", -1) != page) continue;
            if (f.kind == "missing-page") return;
            if (f.kind == "page-number") st32(p.data(), 0, (uint32_t)f.num("to", page + 1));
            if (f.kind == "chunk-number") st16(p.data(), 4, (uint32_t)f.num("to", chunk + 1));
            if (f.kind == "page-too-long")
                st16(p.data(), 8, (uint32_t)(((f.num("size", 16384) - 4096) & 0xf800) | (ld16(p.data(), 8) & 0x7ff)));
        }
        if (!is_copy) last[{chunk, page}] = p;
        Item it;
        it.page = p;
        items.push_back(it);
        // The copy directly follows its page and has the same bytes, so last needs no change.
        // std::vector allows push_back of one of its own elements.
        for (const Fault &f : d.faults)
            if (f.kind == "duplicate-page" && f.num("chunk", -1) == chunk && f.num("page", -1) == page && !is_copy)
                items.push_back(items.back());
    };
    // They lie in chunk 1 from page 0 upward; the walk over chunk 1 further down leaves these
    // addresses out.
    for (size_t i = 0; i < rsv.size(); i++) put(1, (int64_t)i, rsv[i], false);
    for (const auto &[n, s] : d.spaces) {
        std::vector<Bytes> cps = control_pages(d, s);
        // The first control page alone opens a new block. Continuation pages and the space's data
        // follow in the same block as far as there is room.
        for (size_t i = 0; i < cps.size(); i++) {
            Item it;
            it.page = cps[i];
            it.starts_block = (i == 0);
            items.push_back(it);
        }
        // Units per page, the step between page addresses: 8192-byte pages lie at units 0, 2, 4
        // and so on.
        int32_t u = s.pagesize / MA_UNIT;
        if (s.flags & MA_SPACE_BLOB) {
            // A blob space takes its pages from blob_units as they come, each with its own unit.
            // There is no filler for other units and no partition or row pages here.
            for (int32_t cn : s.chunks) {
                std::vector<std::pair<int64_t, Bytes>> units;
                if (!blob_units(d, d.chunks.at(cn), d.generation, units, err)) return false;
                for (auto &[unit, b] : units) put(cn, unit, b, false);
            }
        } else {
            // Pages with real contents, by chunk and first unit. row_pages, partition_pages and,
            // for a smart-blob space, lo_pages work on this one map, and rowinfo carries results
            // from row_pages to partition_pages, so the calls must keep this order.
            std::map<std::pair<int32_t, int64_t>, Bytes> special;
            std::map<std::string, RowInfo> rowinfo;
            if (!row_pages(d, s, d.generation, special, rowinfo, err)) return false;
            if (!partition_pages(d, s, d.generation, special, err, &rowinfo)) return false;
            std::vector<SblobItem> sbl;
            std::set<std::pair<int32_t, int64_t>> in_sblob;
            if (s.flags & MA_SPACE_SBLOB) {
                // Collects the chunks that have an sblob statement before the first section is
                // made, because sblob_section has to be told which one is the last of the space.
                std::vector<int32_t> with;
                for (int32_t cn : s.chunks)
                    if (d.sblobs.count(cn)) with.push_back(cn);
                for (size_t i = 0; i < with.size(); i++)
                    if (!sblob_section(d, d.sblobs.at(with[i]), d.generation, i + 1 == with.size(), sbl, err))
                        return false;
                if (!lo_pages(d, s, d.generation, special, sbl, err)) return false;
                // These pages are written with their section after the chunk walks. Without this
                // set the walk would put a second page at the same address.
                for (const SblobItem &it : sbl)
                    if (it.data) in_sblob.insert({it.chunk, it.pageno});
            }
            // The walk below stops at a chunk's end and would silently drop a page beyond it, so
            // this is refused beforehand. In a chunk of 100 units with 4-unit pages, the last page
            // starts at unit 96.
            for (const auto &[key, b] : special)
                if (key.second + u > d.chunks.at(key.first).units) {
                    err = "space " + std::to_string(n) + ": a partition page lies past the end of chunk " +
                          std::to_string(key.first);
                    return false;
                }
            for (int32_t cn : s.chunks) {
                const Chunk &c = d.chunks.at(cn);
                // Visits each page address that lies wholly inside the chunk: 12 units with 4-unit
                // pages give 0, 4 and 8.
                for (int64_t p = 0; p + u <= c.units; p += u) {
                    if (cn == 1 && p < (int64_t)rsv.size()) continue;
                    if (in_sblob.count({cn, p})) continue;
                    // A page with contents wins over a free-list entry for the same address, and
                    // whatever is left becomes a plain data page.
                    auto sp = special.find({cn, p});
                    if (sp != special.end())
                        put(cn, p, sp->second, false);
                    else if (d.free_lists.count({cn, p}))
                        put(cn, p, data_page(cn, p, d.generation, s.pagesize, 0x8), false);
                    else
                        put(cn, p, data_page(cn, p, d.generation, s.pagesize, 0x1), false);
                }
                // An after image carries the next generation and is put behind the chunk's
                // ordinary pages. Since put replaces the entry in last, this newer copy is the one
                // that verify_chunks expects in the chunk.
                for (const auto &[ac, ap] : d.after_images)
                    if (ac == cn) put(cn, ap, data_page(cn, ap, d.generation + 1, s.pagesize, 0x101), false);
            }
            // Smart-blob data pages have a chunk address and go through put. The other items of
            // the section go straight into the stream, so page faults do not touch them and they
            // appear in neither last nor the find file.
            for (SblobItem &it : sbl) {
                if (it.data) {
                    put(it.chunk, it.pageno, it.page, false);
                    continue;
                }
                Item rec;
                rec.page = it.page;
                items.push_back(rec);
            }
        }
        Item end;
        end.page = tape_page(control_size(s), MA_CP_LAST);
        seal(end.page, 1000);
        end.ends_block = true;
        items.push_back(end);
    }
    // The trailer opens a block and the end page closes it, so the two share the last block
    // whenever it has 8192 bytes or more.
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

/* Packs the stream into blocks: each page at a multiple of its size. Each
** item's page is released once it is in its block (items is emptied), so
** the archive's pages are held once, not twice, while it is packed. */
bool blocks_of(const Desc &d, std::vector<Item> &items, std::vector<Bytes> &blocks, std::string &err)
{
    // One buffer is filled and copied out by flush. pos is the next free byte, and dirty tells
    // whether a page has been placed since the last flush.
    Bytes cur((size_t)d.block, 0);
    size_t pos = 0;
    bool dirty = false;
    auto flush = [&]() {
        // Without this test, a closing control page followed by a page that starts a block would
        // put an empty block between two spaces, since both ask for a flush.
        if (!dirty) return;
        blocks.push_back(cur);
        // Pages seldom fill a block to the end, so the buffer is cleared lest padding and tail of
        // the next block repeat bytes of this one.
        std::fill(cur.begin(), cur.end(), 0);
        pos = 0;
        dirty = false;
    };
    for (Item &it : items) {
        size_t real = it.page.size();
        if (it.starts_block) flush();
        // Moves up to the next multiple of the page's size: a 16384-byte page after one 4096-byte
        // page goes to byte 16384. The gap stays zero. This comes before the room check, because
        // the padding itself may use up the block.
        if (pos % real) pos += real - pos % real;
        if (pos + real > (size_t)d.block) flush();
        // Tested after the flush, when pos is 0 for a page that did not fit, so what fails here is
        // larger than a whole block. It must stay ahead of the memcpy.
        if (real > (size_t)d.block) {
            err = "a page of " + std::to_string(real) + " bytes does not fit the block";
            return false;
        }
        memcpy(cur.data() + pos, it.page.data(), real);
        // Swapping with an empty vector gives the memory back at once; clear would keep the
        // capacity.
        Bytes().swap(it.page);
        pos += real;
        dirty = true;
        if (it.ends_block) flush();
    }
    flush();
    std::vector<Item>().swap(items);
    return true;
}

/* The volume header page of volume v. */
Bytes volume_header(const Desc &d, uint32_t flags, int32_t v, uint64_t prev_blocks, const std::string &date)
{
    // Slots are counted from 1 in the order of the add_slot calls, and the faults below reach the
    // block size, volume number and previous block count as slots 8, 10 and 11. A slot added or
    // moved here changes those numbers.
    Bytes p = tape_page(MA_UNIT, flags);
    std::string type = flags == 9 ? "Log Backup" : "Archive";
    add_slot(p, type.c_str(), (int32_t)type.size() + 1);
    add_slot(p, d.version.c_str(), (int32_t)d.version.size() + 1);
    add_slot(p, date.c_str(), (int32_t)date.size() + 1);
    // The zero slots hold positions 4, 5 and 7 in the sequence, so that the ones behind them keep
    // their numbers.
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
        // Without volume= a fault is meant for volume 1. The word log on a break line directs it
        // to a log volume's header (flags 9); without that word it applies to archive volumes.
        if (f.num("volume", 1) != v || (flags == 9) != (f.args.count("log") != 0)) continue;
        int32_t size = (int32_t)p.size();
        // The slot table grows downward from the end of the page. On a 4096-byte page the entry of
        // slot 8 lies at 4096 - 4 - 32 = 4060, and its first two bytes give the place of the
        // slot's data.
        auto slot_off = [&](int s) { return (size_t)ld16(p.data(), (size_t)(size - 4 - 4 * s)); };
        if (f.kind == "bad-header") st16(p.data(), 10, (uint32_t)f.num("flags", 0x1));
        if (f.kind == "not-tape") st32(p.data(), 0, 7);
        if (f.kind == "block-size") st32(p.data(), slot_off(8), (uint32_t)f.num("value", d.block * 2));
        if (f.kind == "volume-number") st32(p.data(), slot_off(10), (uint32_t)f.num("value", v + 1));
        if (f.kind == "slot11") st64(p.data(), slot_off(11), (uint64_t)f.num("value", 1));
        // Damages the table entry and leaves the slot's data alone: slot 3 has its entry at byte
        // 4080, whose offset becomes 4000.
        if (f.kind == "bad-slot") st16(p.data(), (size_t)(size - 4 - 4 * f.num("slot", 3)), 4000);
    }
    // Comes after the faults, so that seal works on the header as it will be written.
    seal(p, 1000);
    return p;
}

// The block size is at least 4096 by the check in parse_description, so the header page fits; the
// rest of the block stays zero.
Bytes header_block(const Desc &d, uint32_t flags, int32_t v, uint64_t prev_blocks, const std::string &date)
{
    Bytes b((size_t)d.block, 0);
    Bytes h = volume_header(d, flags, v, prev_blocks, date);
    memcpy(b.data(), h.data(), h.size());
    return b;
}

// Replaces whatever the file held. The stream is tested after close, since buffered bytes may fail
// to be written only then, and that one test also catches a failed open.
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
    // The filter is a shell command that reads the whole input on stdin and answers on stdout.
    // Both ends are files in tmpdir, so that directory must exist already and be writable.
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
    // Host "h" with server number 3 gives "h_3_L0". The dir and stream names hold no volume
    // number, so a second volume would overwrite the first; write_volumes refuses more than one
    // for them.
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
        // Data blocks per volume, from a size in KB: 1024 KB with 32768-byte blocks is 32 blocks,
        // less the header block is 31, and 30 when filtered. The place for the closing block is
        // set aside on the last volume too, though that one does not use it.
        int64_t cap = d.volume_size * 1024 / d.block - 1 - (filtered ? 1 : 0);
        if (cap < 1) {
            err = "volume size too small for the block size";
            return false;
        }
        per = (size_t)cap;
    } else {
        // Rounds up, so 10 blocks over 3 volumes become 4, 4 and 2. It can also give fewer volumes
        // than asked for: 4 blocks over 3 volumes are 2 each and fill two.
        per = (data.size() + (size_t)d.volumes - 1) / (size_t)d.volumes;
        // per divides below, so it must not be 0.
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
        /* Written block by block: a volume is never copied whole. */
        size_t from = (v - 1) * per, to = std::min(data.size(), v * per);
        // Holds pointers instead of copies. head and mark live for this round of the loop and data
        // is not changed, so the pointers stay good until the volume is written.
        std::vector<const Bytes *> parts;
        Bytes head = header_block(d, 5, (int32_t)v, prev, d.date), mark;
        parts.push_back(&head);
        for (size_t i = from; i < to; i++) parts.push_back(&data[i]);
        // Counts the header, the data share and, where present, the closing block. The next
        // volume's header records this number in slot 11; volume 1 records 0.
        uint64_t blocks = 1 + (to - from);
        if (filtered && v < nvol) {
            mark.assign((size_t)d.block, 0);
            Bytes tr = tape_page(MA_UNIT, 10);
            seal(tr, 1000);
            memcpy(mark.data(), tr.data(), tr.size());
            parts.push_back(&mark);
            blocks++;
        }
        prev = blocks;
        uint64_t size = 0;
        for (const Bytes *b : parts) size += b->size();
        bool skip = false;
        // These faults change what reaches the disk and not the counting: prev is already set, so
        // the header behind a missing volume still names that volume's blocks.
        for (const Fault &f : d.faults) {
            if (f.num("volume", -1) != (int64_t)v) continue;
            if (f.kind == "missing-volume") skip = true;
            if (f.kind == "truncate") {
                uint64_t cut = (uint64_t)f.num("bytes", d.block / 2);
                // size is unsigned, so a cut larger than the volume is clamped to 0 instead of
                // wrapping to a huge length.
                size = size > cut ? size - cut : 0;
            }
            if (f.kind == "empty-volume") size = 0;
        }
        if (skip) continue;
        std::string path = outdir + "/" + volume_name(d, (int32_t)v);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (const Bytes *b : parts) {
            // size is what is left to write, so a truncated volume may end in the middle of a
            // block. With size 0 from the start the file is still created, but empty.
            if (size == 0) break;
            size_t n = (size_t)std::min<uint64_t>(size, b->size());
            out.write((const char *)b->data(), (std::streamsize)n);
            size -= n;
        }
        out.close();
        if (!out) {
            err = "cannot write " + path;
            return false;
        }
    }
    return true;
}

/* One log-backup volume: the header block, then the log's blocks (log
** block header, pages, trailer). */
bool write_log(const Desc &d, const LogBackup &l, const std::vector<Bytes> &blocks, const std::string &outdir,
               std::string &err)
{
    /* Logs are backed up at different times: each volume its own date. */
    Bytes vol = header_block(d, 9, 1, 0, d.date + " log " + std::to_string(l.id));
    for (const Bytes &b : blocks) vol.insert(vol.end(), b.begin(), b.end());
    char name[64];
    // In the dir form, log 7 of server 3 on host "h" is "h_3_Log0000000007"; the other two forms
    // use "logvol7". snprintf cuts a name that would pass 63 characters.
    if (d.form == "dir")
        snprintf(name, sizeof name, "%s_%d_Log%010lu", d.host.c_str(), (int)d.servernum, (unsigned long)l.id);
    else
        snprintf(name, sizeof name, "logvol%d", (int)l.id);
    return write_file(outdir + "/" + name, vol, err);
}

// Opens with r+b first because it keeps the file's contents: several chunks may share one path at
// different offsets. w+b, which empties a file, is the fallback that creates a new one.
bool write_at(const std::string &path, int64_t at, const Bytes &b, std::string &err)
{
    FILE *f = fopen(path.c_str(), "r+b");
    if (f == nullptr) f = fopen(path.c_str(), "w+b");
    bool ok = f != nullptr && fseeko(f, (off_t)at, SEEK_SET) == 0 && fwrite(b.data(), 1, b.size(), f) == b.size();
    // fclose must run even if the write failed, and its own failure counts, as it may be the first
    // sign that buffered bytes were not written.
    if (f != nullptr && fclose(f) != 0) ok = false;
    if (!ok) err = "cannot write " + path;
    return ok;
}

} // namespace

// A missing key and a text that is not a number both give dflt, so a mistyped value in a break
// line raises no error here.
int64_t Fault::num(const std::string &key, int64_t dflt) const
{
    auto it = args.find(key);
    int64_t v;
    if (it == args.end() || !to_num(it->second, v)) return dflt;
    return v;
}

// Returns the first fault of the kind in statement order, or null. The pointer leads into faults
// and is good until that vector changes.
const Fault *Desc::fault(const std::string &kind) const
{
    for (const Fault &f : faults)
        if (f.kind == kind) return &f;
    return nullptr;
}

// Reads one statement per line and stops at the first error, with d filled up to that point.
// Statements build on earlier ones: a space comes before its chunks, those before the
// partition-partition, that before the space's tables, and a log before its records. Conditions on
// the description as a whole are checked after the last line.
bool parse_description(const std::string &file, const std::string &base_in, Desc &d, std::string &err)
{
    std::ifstream in(file);
    if (!in) {
        err = "cannot read " + file;
        return false;
    }
    // Relative chunk paths are taken from this directory, which is the description's own unless
    // the caller names another.
    std::string base = base_in.empty() ? fs::absolute(fs::path(file)).parent_path().string() : base_in;
    std::string line;
    int ln = 0;
    while (std::getline(in, line)) {
        ln++;
        {
            /* A row's values may hold '#': row lines are taken whole. */
            std::istringstream rs(line);
            std::string first_word;
            rs >> first_word;
            if (first_word == "row") {
                if (!parse_row_statement(d, first_word, line, where(file, ln), err)) return false;
                continue;
            }
        }
        /* A table-aware record's row= or set= text runs to the end of its
        ** line, '#' included, as a row statement's values do. */
        std::string tail_key, tail;
        bool table_aware = false;
        {
            std::istringstream rs(line);
            std::string w0, w1;
            rs >> w0 >> w1;
            table_aware = w0 == "record" && is_table_record_type(w1);
            if (table_aware) {
                // npos is the largest size_t, so min picks whichever key is present, the earlier
                // one if both are, and npos if neither is.
                size_t a = line.find(" row="), b = line.find(" set=");
                size_t at = std::min(a, b);
                if (at != std::string::npos) {
                    tail_key = at == a ? "row" : "set";
                    // Both " row=" and " set=" are five characters long, so one offset serves
                    // either.
                    tail = line.substr(at + 5);
                    while (!tail.empty() && (tail.back() == '\r' || tail.back() == '\n')) tail.pop_back();
                    // Cut off before the line is split into words; otherwise blanks, '=' and '#'
                    // inside the values would be read as syntax.
                    line.resize(at);
                }
            }
        }
        /* In a table-aware record a comment starts at a '#' after a blank
        ** (rowid=#N names a row). */
        size_t hash = line.find('#');
        // In "record TYPE rowid=#5 # note" the first '#' follows '=' and is passed over, while the
        // second follows a blank and starts the comment. For other statements the loop does not
        // run and the first '#' cuts the line.
        while (table_aware && hash != std::string::npos && hash > 0 && line[hash - 1] != ' ' && line[hash - 1] != '\t')
            hash = line.find('#', hash + 1);
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream ws(line);
        std::string word;
        if (!(ws >> word)) continue;
        std::vector<std::string> pos;
        std::map<std::string, std::string> kv;
        std::string w;
        while (ws >> w) {
            // Splits at the first '=', so a value may contain further ones. A key given twice
            // keeps its last value.
            size_t eq = w.find('=');
            if (eq == std::string::npos) pos.push_back(w);
            else kv[w.substr(0, eq)] = w.substr(eq + 1);
        }
        std::string at = where(file, ln);
        // An absent optional key succeeds and leaves v alone, so callers set their default
        // beforehand. An absent required key or a bad number fails with err already filled in.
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
            // Takes the text as it stands, blanks included, since the word split above would break
            // up a date or a command line. A '#' still ends it, because the line was cut before.
            std::string r = rest_of(line, word);
            (word == "date" ? d.date : word == "version" ? d.version : d.filter) = r;
        } else if (word == "space") {
            Space s;
            // A space without pagesize= gets 4 KB pages, and one without flags= is neither a blob
            // nor a smart-blob space.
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
            // The list keeps statement order, not number order. That order decides the space's
            // first chunk, the next links in the descriptors and the order of the chunks in the
            // page stream.
            d.spaces[c.space].chunks.push_back(c.num);
        } else if (word == "after-image" || word == "free-list") {
            // Pages are numbered in 4 KB units, as in page_stream, so the second page of a chunk
            // with 8192-byte pages is 2. Both collections are sets, and a repeated statement adds
            // nothing.
            int64_t c, p;
            if (!num("chunk", c, true) || !num("page", p, true)) return false;
            (word == "after-image" ? d.after_images : d.free_lists).insert({(int32_t)c, p});
        } else if (word == "partition-partition") {
            PartitionPartition pp;
            int64_t sp, c, pg, n;
            if (!num("space", sp, true) || !num("chunk", c, true) || !num("page", pg, true) || !num("pages", n, true))
                return false;
            pp.space = (int32_t)sp;
            pp.chunk = (int32_t)c;
            pp.page = pg;
            pp.pages = (int32_t)n;
            // The count tests must come before the at calls: || stops at the first true part, so
            // an unknown space or chunk is reported here instead of throwing.
            if (!d.spaces.count(pp.space) || !d.chunks.count(pp.chunk) || d.chunks.at(pp.chunk).space != pp.space ||
                pp.pages < 2 || pg < 0 || d.pps.count(pp.space) || (d.spaces.at(pp.space).flags & MA_SPACE_BLOB)) {
                err = at + "a partition-partition names a space without one yet, not a blob space, a chunk of it "
                           "and at least 2 pages";
                return false;
            }
            d.pps[pp.space] = pp;
        } else if (word == "table" || word == "compression-partition") {
            Table t;
            int64_t sp, lp = 0, used = -1, fl = 0, pfl = 2, split = 0;
            bool dict = word == "compression-partition";
            if (dict) {
                /* The space's compression-dictionary partition: a table of
                ** the maker's with one row per dictionary. */
                pos.insert(pos.begin(), "rsccompdict");
                // The fixed name was put in front of the positional words above, so the shared
                // code below finds the table's name in pos[0] for either statement.
                t.dict_partition = true;
                t.owner = "vizururi";
                // Set ahead of the num calls, so a flags= on the line still overrides it.
                fl = 4;
            }
            if (pos.empty()) {
                err = at + "'table' needs a name";
                return false;
            }
            t.name = pos[0];
            if (kv.count("compress")) {
                if (kv["compress"] != "yes" && kv["compress"] != "no") {
                    err = at + "compress= is yes or no";
                    return false;
                }
                t.compress = kv["compress"] == "yes";
            }
            for (size_t i = 1; i < pos.size(); i++) {
                if (pos[i] != "marked-end") {
                    err = at + "unknown word '" + pos[i] + "'";
                    return false;
                }
                t.marked_end = true;
            }
            if (!num("space", sp, true) || !num("lpage", lp, false) || !num("used", used, false) ||
                !num("flags", fl, false) || !num("pflags", pfl, false) || !num("split", split, false))
                return false;
            t.space = (int32_t)sp;
            t.lpage = (int32_t)lp;
            t.used = used;
            t.flags = (uint32_t)fl;
            t.pflags = (uint32_t)pfl;
            t.split = (int32_t)split;
            int64_t pv = 0, bp = 1000;
            if (!num("pversion", pv, false) || !num("blob-piece", bp, false)) return false;
            if (pv < 0 || pv > 255 || bp < 1) {
                err = at + "pversion is 0-255, blob-piece at least 1";
                return false;
            }
            t.version_byte = (int32_t)pv;
            t.blob_piece = (int32_t)bp;
            if (dict) {
                // A space holds one such partition at most; this looks through the tables declared
                // so far.
                for (const Table &o : d.tables)
                    if (o.dict_partition && o.space == t.space) {
                        err = at + "space " + std::to_string(t.space) + " has a compression-dictionary partition";
                        return false;
                    }
                t.database = d.spaces.count(t.space) && !d.spaces.at(t.space).name.empty()
                                 ? d.spaces.at(t.space).name
                                 : "space" + std::to_string(t.space);
                // Unless blob-piece= is given, a piece follows the space's page size: 4032 bytes
                // on a 4096-byte page.
                if (!kv.count("blob-piece") && d.spaces.count(t.space))
                    t.blob_piece = d.spaces.at(t.space).pagesize - 64;
                static const char *const cols[10] = {"dict_partnum",          "dict_version",
                                                     "dict_dbsnum",           "dict_create_timestamp",
                                                     "dict_create_loguniqid", "dict_create_logpos",
                                                     "dict_drop_timestamp",   "dict_drop_loguniqid",
                                                     "dict_drop_logpos",      "dict_dictionary"};
                // The first nine columns are 4-byte values of type 2. The last has type 11 and 56
                // bytes, the width that full_layout in ma_alter.cpp gives a column of that type.
                for (int k = 0; k < 10; k++) {
                    Column c;
                    c.name = cols[k];
                    c.type = k < 9 ? 2 : 11;
                    c.len = k < 9 ? 4 : 56;
                    t.columns.push_back(c);
                }
            }
            // These come after the dictionary defaults, so that a key on the line replaces them.
            if (kv.count("database")) t.database = kv["database"];
            if (kv.count("owner")) t.owner = kv["owner"];
            if (kv.count("locale")) t.locale = kv["locale"];
            // This also proves that the space exists, since a partition-partition is accepted for
            // a known space only; the at call for the page size below depends on it.
            if (!d.pps.count(t.space)) {
                err = at + "table " + t.name + ": its space has no partition-partition (declare it first)";
                return false;
            }
            std::vector<int64_t> list;
            if (!kv.count("extents") || !num_list(kv["extents"], ":", list) || list.size() % 3 != 0) {
                err = at + "table " + t.name + " needs extents=CHUNK:UNIT:PAGES[,...]";
                return false;
            }
            // Extent offsets count 4 KB units while lengths count pages. With 8192-byte pages,
            // 2:16:8 means chunk 2, units 16 to 31, and an offset of 17 is refused for not being
            // on a page boundary.
            int32_t u = d.spaces.at(t.space).pagesize / MA_UNIT;
            for (size_t i = 0; i < list.size(); i += 3) {
                Extent e;
                e.chunk = (int32_t)list[i];
                e.offset = list[i + 1];
                e.pages = (int32_t)list[i + 2];
                if (!d.chunks.count(e.chunk) || d.chunks.at(e.chunk).space != t.space || e.offset < 0 ||
                    e.offset % u != 0 || e.pages < 1 || e.offset + (int64_t)e.pages * u > d.chunks.at(e.chunk).units) {
                    err = at + "table " + t.name + ": an extent lies outside its space's chunks or off their pages";
                    return false;
                }
                t.extents.push_back(e);
            }
            if (kv.count("versions")) {
                std::vector<int64_t> vs;
                if (!num_list(kv["versions"], "", vs)) {
                    err = at + "bad versions=";
                    return false;
                }
                for (int64_t x : vs) t.versions.push_back((int32_t)x);
            }
            d.tables.push_back(t);
        } else if (word == "blob") {
            Blob b;
            int64_t c, i, used;
            if (!num("chunk", c, true) || !num("index", i, true) || !num("used", used, true)) return false;
            b.chunk = (int32_t)c;
            b.index = (int32_t)i;
            b.used = used;
            // The count test protects is_blob_chunk, which throws for an unknown chunk.
            if (!d.chunks.count(b.chunk) || !is_blob_chunk(d, b.chunk)) {
                err = at + "a blob lies in a chunk of a blob space";
                return false;
            }
            int64_t size = d.spaces.at(d.chunks.at(b.chunk).space).pagesize;
            // The first 40 bytes of a blobpage are not the blob's data, so a 4096-byte page holds
            // at most 4056.
            if (used < 0 || used + 40 > size || i < 0 || i >= 2 * MA_BFREE_ENTRIES) {
                err = at + "a blob holds 0 to blobpage size - 40 bytes, at an index below 1016";
                return false;
            }
            /* set=AT:HEX[,AT:HEX...]: the bytes HEX at byte AT of the blobpage,
            ** within the blob's data. */
            std::stringstream items(kv["set"]);
            std::string item;
            while (kv.count("set") && std::getline(items, item, ',')) {
                size_t colon = item.find(':');
                int64_t off = 0;
                std::vector<uint8_t> bytes;
                std::string hex = colon == std::string::npos ? "" : item.substr(colon + 1);
                bool ok = colon != std::string::npos && to_num(item.substr(0, colon), off) && !hex.empty() &&
                          hex.size() % 2 == 0;
                // Reads two digits at a time: "48:0aff" gives 0x0a at byte 48 and 0xff at byte 49.
                // Odd lengths were refused above, so substr yields a full pair each time.
                for (size_t k = 0; ok && k < hex.size(); k += 2) {
                    char *end = nullptr;
                    std::string two = hex.substr(k, 2);
                    long v = strtol(two.c_str(), &end, 16);
                    // strtol would also take a blank or a sign in the first place, as in "+5", so
                    // that character has to be a hex digit itself.
                    ok = end != nullptr && *end == '\0' && isxdigit((unsigned char)two[0]) != 0;
                    bytes.push_back((uint8_t)v);
                }
                // With used=100 the bytes may lie from 40 to 139, so an item can alter neither the
                // bytes ahead of the data nor those behind it.
                if (!ok || off < 40 || off + (int64_t)bytes.size() > 40 + used) {
                    err = at + "set= takes AT:HEX items, their bytes within the blob's data (from byte 40)";
                    return false;
                }
                b.set.push_back({off, bytes});
            }
            d.blobs.push_back(b);
        } else if (word == "sblob") {
            SblobChunk sc;
            int64_t c, per = 0;
            if (!num("chunk", c, true) || !num("per-record", per, false)) return false;
            sc.chunk = (int32_t)c;
            sc.per_record = (int32_t)per;
            if (!d.chunks.count(sc.chunk) ||
                !(d.spaces.at(d.chunks.at(sc.chunk).space).flags & MA_SPACE_SBLOB) || d.sblobs.count(sc.chunk)) {
                err = at + "sblob names a chunk of a smart-blob space, once";
                return false;
            }
            std::vector<int64_t> list;
            if (!kv.count("extents") || !num_list(kv["extents"], ":", list) || list.size() % 2 != 0) {
                err = at + "sblob needs extents=UNIT:PAGES[,...]";
                return false;
            }
            // The list holds pairs, a starting unit and a page count: "8:4,32:2" gives two
            // extents.
            for (size_t i = 0; i < list.size(); i += 2) sc.extents.push_back({list[i], (int32_t)list[i + 1]});
            d.sblobs[sc.chunk] = sc;
        } else if (word == "log") {
            LogBackup l;
            // -1 means that pages= was not given. The value is settled later, when it is known
            // whether the log has items of its own.
            int64_t id, pg = -1, first = -1;
            if (!num("id", id, true) || !num("pages", pg, false) || !num("first", first, false)) return false;
            if (id < 1 || id > INT32_MAX || pg > 0x80000 || first > 0xfffff) {
                err = at + "log id from 1, at most 2^19 pages, first page below 2^20";
                return false;
            }
            l.id = (int32_t)id;
            l.pages = (int32_t)pg;
            l.first = first;
            d.logs.push_back(l);
        } else if (word == "record" || word == "log-blob" || word == "log-tape") {
            // Records, blob runs and tape marks belong to the log statement nearest above them,
            // the last one in d.logs.
            if (d.logs.empty()) {
                err = at + "'" + word + "' follows a 'log' statement";
                return false;
            }
            LogItem it;
            if (word == "log-blob") {
                it.kind = 1;
                if (!num("bytes", it.value, true)) return false;
                if (it.value < 0 || it.value > UINT32_MAX) {
                    err = at + "a blob run holds 0 to 2^32 - 1 bytes";
                    return false;
                }
            } else if (word == "log-tape") {
                it.kind = 2;
                if (!num("flags", it.value, true)) return false;
            } else {
                if (pos.empty()) {
                    err = at + "'record' needs a type";
                    return false;
                }
                LogRecord &r = it.rec;
                r.line = ln;
                r.type = pos[0];
                r.kv = kv;
                for (size_t i = 1; i < pos.size(); i++) r.words.insert(pos[i]);
                if (kv.count("label")) r.label = kv["label"];
                // Three ways to a record: a table-aware one keeps its row= or set= text and gets
                // no number here, a raw one brings its number in type=, and for the rest the name
                // is looked up, with a negative result for an unknown name.
                if (table_aware) {
                    r.table_aware = true;
                    r.tail_key = tail_key;
                    r.tail = tail;
                } else if (r.type == "raw") {
                    int64_t t;
                    if (!num("type", t, true)) return false;
                    if (t < 0 || t > 0xffff) {
                        err = at + "a record type is 0 to 65535";
                        return false;
                    }
                    r.raw = true;
                    r.number = (int32_t)t;
                } else {
                    r.number = log_type_number(r.type.c_str());
                    if (r.number < 0) {
                        err = at + "unknown record type '" + r.type + "'";
                        return false;
                    }
                }
            }
            // A log with items but no pages= gets 0. This has to happen here, because the loop
            // after the last line gives 4 to the logs that are still undecided.
            if (d.logs.back().pages < 0) d.logs.back().pages = 0;
            d.logs.back().items.push_back(it);
        } else if (word == "checkpoint") {
            int64_t sp, lg, oldest = 0, p = 0;
            if (!num("space", sp, true) || !num("log", lg, true) || !num("oldest", oldest, false)) return false;
            LogCheckpoint c;
            c.log = (int32_t)lg;
            c.oldest = (int32_t)oldest;
            if (!kv.count("pos")) {
                err = at + "'checkpoint' needs pos=";
                return false;
            }
            // "@name" keeps a label, which resolve_checkpoints deals with in make_archive. A lone
            // "@" falls through to the number branch and is refused there.
            if (kv["pos"].size() > 1 && kv["pos"][0] == '@') {
                c.label = kv["pos"].substr(1);
            } else {
                if (!num("pos", p, true)) return false;
                c.pos = (uint32_t)p;
            }
            d.checkpoints[(int32_t)sp] = c;
        } else if (word == "column" || word == "rows" || word == "forward" || word == "alter") {
            if (!parse_row_statement(d, word, line, at, err)) return false;
        } else if (word == "lo") {
            if (!parse_lo(d, pos, kv, at, err)) return false;
        } else if (word == "break") {
            if (pos.empty()) {
                err = at + "'break' needs a kind";
                return false;
            }
            Fault f;
            f.kind = pos[0];
            f.args = kv;
            // Words without '=' become arguments with the value 1, so "break bad-header log" makes
            // args.count("log") true, which is what volume_header asks.
            for (size_t i = 1; i < pos.size(); i++) f.args[pos[i]] = "1";
            d.faults.push_back(f);
        } else {
            err = at + "unknown statement '" + word + "'";
            return false;
        }
    }
    for (LogBackup &l : d.logs)
        if (l.pages < 0) l.pages = 4;
    // From here on the whole description has been read, so errors carry the file name without a
    // line number.
    if (!prepare_compression(d, err)) {
        err = file + ": " + err;
        return false;
    }
    if (!expand_table_records(d, err)) {
        err = file + ": " + err;
        return false;
    }
    // page_stream counts the reserve pages as units of this chunk, which holds only when its pages
    // are one unit long.
    if (!d.chunks.count(1) || unit_of(d, 1) != 1) {
        err = file + ": chunk 1 (the reserve pages' chunk) with 4096-byte pages is required";
        return false;
    }
    // write_volumes divides by volumes and by the block size, and header_block copies a 4096-byte
    // page into a block; these limits keep both in order.
    if (d.block < 4096 || d.block % 1024 != 0 || d.volumes < 1 || d.volume_size < 0) {
        err = file + ": the block size is a multiple of 1024 from 4096; volumes at least 1";
        return false;
    }
    for (const auto &[n, s] : d.spaces) {
        // blocks_of places a page at a multiple of its size, and this lets whole pages fill a
        // block exactly. Blocks of 32768 bytes therefore cannot go with 12288-byte pages, but
        // blocks of 24576 can.
        if (d.block % s.pagesize != 0) {
            err = file + ": the block size is not a multiple of space " + std::to_string(n) + "'s page size";
            return false;
        }
        // A blob chunk needs a minimum number of units instead of whole pages. For others a
        // remainder matters, because the walks over a chunk would leave it out: 10 units with
        // 4-unit pages lose the last two.
        for (int32_t c : s.chunks)
            if ((s.flags & MA_SPACE_BLOB) ? d.chunks.at(c).units < MA_BLOB_OVERHEAD
                                          : d.chunks.at(c).units % (s.pagesize / MA_UNIT) != 0) {
                err = file + ": chunk " + std::to_string(c) + " is not a whole number of pages";
                return false;
            }
    }
    return true;
}

// Returns 0 when done, 1 when the filter or the writing of a file fails, and 2 when checkpoints,
// pages, blocks or log blocks cannot be made. It resolves checkpoints in a copy, so the caller's
// description stays as it was parsed.
int make_archive(const Desc &desc, const std::string &outdir, std::string &err)
{
    Desc d = desc;
    if (!resolve_checkpoints(d, err)) return 2;
    std::vector<Item> items;
    std::map<std::pair<int32_t, int64_t>, Bytes> last;
    if (!page_stream(d, items, last, err)) return 2;
    std::vector<Bytes> blocks;
    if (!blocks_of(d, items, blocks, err)) return 2;
    std::error_code ec;
    // Must come before run_filter, which puts its working files in this directory. The error code
    // is not looked at; if the directory is missing, the writes that follow fail and report it.
    fs::create_directories(outdir, ec);
    bool filtered = !d.filter.empty();
    if (filtered) {
        // The filter sees the blocks as one continuous stream, so its output has no relation to
        // the old block borders and is cut anew below.
        Bytes all;
        for (const Bytes &b : blocks) all.insert(all.end(), b.begin(), b.end());
        Bytes out;
        if (!run_filter(d.filter, outdir, all, out, err)) return 1;
        // Each block starts with a 4-byte count of the filtered bytes in it. With 32768-byte
        // blocks the room is 32764, so 70000 bytes become 32764, 32764 and 4472.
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
            // The loop ends at a block that is not full, so output that is an exact multiple of
            // room gets one more block with a count of 0.
            if (n < room) break;
        }
        for (const Fault &f : d.faults) {
            // Fault lines count blocks from 1, and from the first filtered block, not from the
            // volume header. A number outside the list is ignored.
            int64_t i = f.num("block", 1) - 1;
            if (i < 0 || i >= (int64_t)fb.size()) continue;
            if (f.kind == "count-word") st32(fb[(size_t)i].data(), 0, (uint32_t)f.num("value", d.block));
            if (f.kind == "corrupt-filtered") fb[(size_t)i][(size_t)f.num("at", 100)] ^= 0x5a;
        }
        blocks = fb;
    }
    if (!write_volumes(d, blocks, filtered, outdir, err)) return 1;
    // The archive's blocks are on disk now, and their memory is given back before the log blocks
    // are built.
    std::vector<Bytes>().swap(blocks);
    std::vector<std::vector<Bytes>> log_blocks;
    if (!make_log_blocks(d, log_blocks, outdir + "/logrecords", err)) return 2;
    // log_blocks is read in step with d.logs: entry i holds the blocks of log i.
    for (size_t i = 0; i < d.logs.size(); i++)
        if (!write_log(d, d.logs[i], log_blocks[i], outdir, err)) return 1;

    /* The chunk files: every page of every chunk in the chunk generation. */
    std::set<std::string> fresh;
    for (const auto &[n, c] : d.chunks) {
        // An old file is removed once, at the first chunk that names it. Doing so for each chunk
        // would delete what an earlier chunk has just written to the same path.
        if (!fresh.count(c.path)) {
            fs::remove(c.path, ec);
            fresh.insert(c.path);
        }
        // A blob chunk is filled in 4 KB pages whatever its space's page size; other chunks use
        // pages of their own size.
        int32_t u = is_blob_chunk(d, n) ? 1 : unit_of(d, n), size = u * MA_UNIT;
        Bytes all;
        for (int64_t p = 0; p + u <= c.units; p += u) {
            Bytes pg = data_page(n, p, d.chunk_generation, size, 1);
            all.insert(all.end(), pg.begin(), pg.end());
        }
        if (!write_at(c.path, c.offset * MA_UNIT, all, err)) return 1;
    }

    /* The find file: one line per run of archived 4 KB units. */
    std::ofstream ff(outdir + "/find_file");
    // Breaks pages into units, so a 16384-byte page at unit 8 adds 8, 9, 10 and 11. The set sorts
    // by chunk and then unit, which the run search below needs.
    std::set<std::pair<int32_t, int64_t>> units;
    for (const auto &[key, page] : last)
        for (int64_t k = 0; k < (int64_t)(page.size() / MA_UNIT); k++) units.insert({key.first, key.second + k});
    int32_t rc = 0;
    // start -1 means that no run is open. Units 5, 6, 7 and 10 of chunk 2 give the lines "2 5 3"
    // and "2 10 1".
    int64_t start = -1, prev = -2;
    for (const auto &[c, unit] : units) {
        if (c != rc || unit != prev + 1) {
            if (start >= 0) ff << rc << " " << start << " " << (prev + 1 - start) << "\n";
            rc = c;
            start = unit;
        }
        prev = unit;
    }
    // The loop writes a run when the next one begins, so the last run is still open here.
    if (start >= 0) ff << rc << " " << start << " " << (prev + 1 - start) << "\n";
    ff.close();
    if (!ff) {
        err = "cannot write " + outdir + "/find_file";
        return 1;
    }
    return 0;
}

// Lays out the page stream again from the description and compares the chunk files with it byte by
// byte, without reading the archive. Returns the number of wrong pages, -1 if a chunk file cannot
// be opened, or -2 if the layout fails. The pages compared are the last copies, so an after image
// counts and a page left out by a missing-page fault is not checked.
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
            // Both numbers count 4 KB units: offset 2 and page 10 give byte 49152. A short read,
            // as from a file that ends early, makes the page wrong and does not stop the check.
            bool same = fseeko(f, (off_t)((c.offset + key.second) * MA_UNIT), SEEK_SET) == 0 &&
                        fread(got.data(), 1, got.size(), f) == got.size() && got == page;
            if (same) {
                ok++;
                continue;
            }
            // Names the first ten wrong pages of a chunk; the increment is part of the test, so
            // later ones are still counted.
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
