/*
** Row pieces and their assembly: archived pages cut into pieces and merged
** by MVU_Next and MVU_MergeTuple, with the row path's store pointed at an
** in-memory store of the work-table calls (the engine points it at the SQL
** work tables). The input is a byte picking the page size (4, 8 or 16 KB),
** then pages: a byte picking the type (data, remainder, partition-blob) and
** the logical page (small, so that rowids meet), a slot count, per slot a
** flag byte (continues, compressed), a length and a forward slot and
** logical page, then the piece bytes; and finally bytes written over the
** slot table of each page (slots past the page, wrong counts). Every page
** is a heap block of exactly its size: nothing may be read outside it; a
** stored piece is no longer than the pages handed in; cycles are refused
** and the run ends. (regressions/row_pieces/damaged_length_word: a finding
** of the harness's first bound, which forgot that a damaged length word
** makes a slot as long as its page.)
*/
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/tablerestore/mvu_column.h"
#include "kesprit/morvist/tablerestore/mvu_request.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/types/stored_form.h"
#include "testsupport/mvu_piece_memstore.h"

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

const int32_t k_sizes[] = {4096, 8192, 16384};
const uint16_t k_types[] = {MVU_PAGE_DATA, MVU_PAGE_REMAINDER, MVU_PAGE_PBLOB};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    msg_set_log_path("/dev/null");
    const std::string &dir = fuzzutil::temp_dir();
    snprintf(arc_config.work_dir, sizeof arc_config.work_dir, "%s", dir.c_str());
    mkdir((dir + "/SAVE").c_str(), 0700);
    mvu_set_piece_store(&mvumem::k_store);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 8192) return 0;
    int32_t psize = k_sizes[data[0] % 3];
    arc_page_size = psize;
    arc_flags &= ~ARC_F_LOGICAL;
    size_t at = 1;
    auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    /* The source table: one CHAR(4) column into a slot of 5 bytes. */
    mvu_column_t col{};
    char name[] = "c";
    col.name = name;
    col.number = 1;
    col.type = 0;
    col.length = 4;
    mvu_table_t table{};
    table.columns = &col;
    table.column_count = 1;
    mvu_colmap_t map{};
    map.src_colno = map.dst_colno = 1;
    char *value = static_cast<char *>(malloc(5));
    int16_t ind = 0;
    sqlvar var{};
    var.sqltype = 0;
    var.sqllen = 4;
    var.sqlvalue = value;
    var.sqlnull = &ind;
    sqlda da{};
    da.sqld = 1;
    da.sqlvarp = &var;
    mvu_object_t obj{};
    mvu_handle_t h{};
    h.ah_srcobj = &obj;
    h.ah_srctab = &table;
    h.ah_colmap = &map;
    h.ah_colmapsize = 1;
    h.ah_sqlda = &da;

    for (int n = 0; n < 6 && at < size; n++) {
        uint8_t sel = byte();
        uint16_t type = k_types[sel % 3];
        uint32_t lp = (uint32_t)(sel >> 2) & 7;
        std::vector<uint8_t> build((size_t)psize);
        require(arc_pg_init(build.data(), psize, 100 + (uint32_t)n, 3, type) == 0);
        int slots = byte() % 5;
        for (int s = 0; s < slots; s++) {
            uint8_t flags = byte();
            uint8_t len = byte();
            uint8_t fslot = byte(), flp = byte();
            std::vector<uint8_t> rec;
            bool cont = (flags & 1) != 0;
            uint32_t forward = ((uint32_t)(flp & 7) << 8) + (uint32_t)(fslot % 5 + 1);
            if (type == MVU_PAGE_PBLOB) {
                rec.resize(8, 0);
                st_int4_be(cont ? (int32_t)forward : -1, rec.data() + 2);
            } else if (cont) {
                rec.resize(4);
                st_int4_be((int32_t)forward, rec.data());
            }
            for (int k = 0; k < len % 24; k++) rec.push_back(byte());
            int32_t slot = arc_pg_add_slot(build.data(), psize, rec.data(), (int32_t)rec.size());
            if (slot > 0 && type != MVU_PAGE_PBLOB) {
                size_t w = (size_t)(psize - 4 - 4 * slot + 2);
                uint16_t lw = pg_ld16(build.data(), w);
                if (cont) lw |= 0x8000;
                if (flags & 2) lw |= 0x4000;
                pg_st16(build.data(), w, lw);
            }
        }
        /* Damage: bytes over the slot table or the slot count. */
        uint8_t damage = byte();
        for (int k = 0; k < damage % 4; k++) {
            uint8_t where = byte(), v1 = byte(), v2 = byte();
            size_t off = where & 1 ? 8 : (size_t)(psize - 4 - 4 * ((where >> 1) % 6 + 1) + ((where >> 4) & 2));
            build[off] = v1;
            build[off + 1] = (uint8_t)(off == 8 ? (build[off + 1] & 0xf8) | (v2 & 7) : v2);
        }
        uint8_t *page = static_cast<uint8_t *>(malloc((size_t)psize));
        memcpy(page, build.data(), (size_t)psize);
        obj.version = (int32_t)(pg_ld32(page, 16) >> 24);
        MVU_Next(&h, 0x100005, 0x100006, 0, lp, psize, nullptr, nullptr, page);
        free(page);
    }
    /* Stored pieces are no longer than the pages handed in (a damaged
    ** length word may make a slot as long as its page). */
    for (auto &kv : mvumem::g_tuples) require(kv.second.bytes.size() <= (size_t)6 * (size_t)psize);
    mvumem::clear();
    free(value);
    return 0;
}
