/*
** The large-object header pages of a smart-blob space through
** MVU_Sblob_Next, with the LO-map and extent work tables answered by an
** in-memory store behind the smart-blob store hook (the engine points it at
** the work tables). The input is pages: per page a logical page byte, a
** slot count, per slot a 16-bit length and the row's bytes, then a count
** of byte overwrites (16-bit offset, value) applied to the built page (its
** slot table included). Every page is a heap block of exactly 4096 bytes:
** nothing may be read outside it; every stored row is no longer than a
** page; a merge looks up no more pieces than the store holds (plus the one
** that ends the walk); every recorded extent has a positive size; the run
** ends.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/tablerestore/mvu_sblob.h"

namespace
{

void require(bool ok)
{
    if (!ok) abort();
}

constexpr int32_t kPage = 4096;
constexpr uint32_t kPart = 0x200003;

struct Stored {
    int32_t next;
    std::string data;
};
std::map<std::pair<int32_t, int32_t>, Stored> g_map;
int64_t g_finds = 0;

int mem_insert(const char *, int32_t partnum, int32_t rowid, int32_t next, const uint8_t *data, int32_t len)
{
    require(len >= 0 && len <= kPage);
    auto key = std::make_pair(partnum, rowid);
    if (g_map.count(key)) return -1;
    g_map[key] = Stored{next, std::string((const char *)data, (size_t)len)};
    return 0;
}

int mem_find(int32_t op, int32_t partnum, int32_t *rowid, uint8_t **data, int32_t *len)
{
    g_finds++;
    for (auto &e : g_map) {
        if (e.first.first != partnum) continue;
        if ((op == MVU_LOMAP_RIGHT && e.first.second == *rowid) || (op == MVU_LOMAP_LEFT && e.second.next == *rowid)) {
            *rowid = e.first.second;
            *len = (int32_t)e.second.data.size();
            /* Exactly the row's bytes: a read past them is caught. */
            *data = (uint8_t *)malloc(e.second.data.size() > 0 ? e.second.data.size() : 1);
            memcpy(*data, e.second.data.data(), e.second.data.size());
            return 0;
        }
    }
    return -1;
}

int mem_ext(int32_t, int32_t, int32_t, const qrv_int8_t *, const qrv_int8_t *, int32_t, int32_t, int32_t ext_size,
            const qrv_int8_t *, int32_t)
{
    require(ext_size > 0);
    return 0;
}

int mem_clean(void) { return 0; }

const mvu_sblob_store_t k_mem = {mem_insert, mem_find, mem_ext, mem_clean};

arc_session_t g_session{};
dbspace_desc_t g_space{};
chunk_desc_t g_c5{}, g_c6{};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    msg_set_log_path("/dev/null");
    mvu_set_sblob_store(&k_mem);
    /* Space 2 of chunks 6 and 5, as the seeds' objects name them. */
    g_space.number = 2;
    g_space.flags = 0x8000;
    g_space.fchunk = 6;
    g_space.nchunks = 2;
    g_c6.chknum = 6;
    g_c6.nxchunk = 5;
    g_c6.dbsnum = 2;
    g_c5.chknum = 5;
    g_c5.dbsnum = 2;
    arc_dbspace_table[2] = &g_space;
    arc_chunk_table[5] = &g_c5;
    arc_chunk_table[6] = &g_c6;
    g_session.max_dbspace = 2;
    g_session.max_chunk = 6;
    arc_session = &g_session;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536) return 0;
    g_map.clear();
    mvu_sblob_pages_reset();
    size_t at = 0;
    auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    for (int pages = 0; at < size && pages < 64; pages++) {
        uint32_t lpage = byte();
        int32_t nslots = byte();
        uint8_t *page = (uint8_t *)calloc(1, kPage);
        require(arc_pg_init(page, kPage, 100 + (uint32_t)pages, 5, 0x1) == 0);
        for (int32_t s = 0; s < nslots && at < size; s++) {
            size_t len = byte();
            len |= (size_t)byte() << 8;
            if (len > size - at) len = size - at;
            if (len > 3000) len = 3000;
            arc_pg_add_slot(page, kPage, data + at, (int32_t)len);
            at += len;
        }
        int32_t damages = byte();
        for (int32_t d = 0; d < damages && at < size; d++) {
            size_t off = byte();
            off |= (size_t)byte() << 8;
            page[off % kPage] = byte();
        }
        /* The page scan hands on only a page whose own size fits the
        ** bytes that hold it (arc_page_scan skips the others). */
        if (arc_pg_size(page) > kPage) {
            free(page);
            continue;
        }
        int64_t stored = (int64_t)g_map.size();
        int64_t before = g_finds;
        require(MVU_Sblob_Next(kPart, 0, lpage, page) == 0);
        /* Each row's merge walks left at most the pieces stored (and one
        ** lookup that ends it), and right at most as many. */
        int64_t rows = arc_pg_nslots(page);
        int64_t bound = rows * (2 * ((int64_t)g_map.size() + 1) + 2);
        require(g_finds - before <= bound);
        (void)stored;
        free(page);
    }
    return 0;
}
