/*
** The table extraction's following of smart-blob pages: control records and
** data pages through arc_scan_sblobs, with the extent query answered by the
** harness. Byte 0: bit 0 makes the part limit three pages' data (so that
** objects go in parts), bits 1-2 the highest chunk known (8 << n); byte 1
** the number of extent rows (at most 32), then each row in 24 bytes
** (little-endian 32-bit extent chunk, first page, pages, 64-bit object
** size, 32-bit first logical page); the rest is cut into 4 KB pages, each
** copied alone onto the heap (the last one shorter). Checked: every piece
** handed to the object writer lies inside the collection buffer, is at most
** the part limit and at a non-negative offset, and the buffer never grows
** past the limit.
*/
#include "fuzz/fuzz_util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kesprit/morvist/arc_config.h"
#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/arc_session.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/archive/arc_scan.h"
#include "kesprit/morvist/tablerestore/mvu_sblob.h"

namespace {

mvu_sblob_state_t g_ctx;
std::vector<mvu_sblob_extent_row_t> g_rows, g_open;
size_t g_next;
int64_t g_limit;

mvu_sblob_state_t *h_state(void) { return &g_ctx; }
int h_setup(void) { return 0; }
int h_close(int) { return 0; }

int h_cursor(int32_t flags, int32_t chunk, mvu_sblob_extent_row_t *into)
{
    if (flags & 4) g_open.clear();
    if (flags & 1) {
        g_open.clear();
        g_next = 0;
        for (const auto &r : g_rows)
            if (chunk <= 0 || r.sp_ext_chunk == chunk) g_open.push_back(r);
    }
    if (flags & 2) {
        if (g_next >= g_open.size()) return 100;
        *(into != nullptr ? into : &g_ctx.extent) = g_open[g_next++];
    }
    return 0;
}

int h_insert(const uint8_t *data, int64_t offset, int64_t length, int32_t)
{
    if (length <= 0 || length > g_limit || offset < 0 || g_ctx.buf_capacity > g_limit) abort();
    fuzzutil::check_within(g_ctx.buf, (size_t)g_ctx.buf_capacity, data + length);
    if (data < g_ctx.buf) abort();
    /* Read what was handed, as the writer would. */
    volatile uint8_t sum = 0;
    for (int64_t i = 0; i < length; i++) sum = (uint8_t)(sum + data[i]);
    (void)sum;
    return 0;
}

int32_t le32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return (int32_t)v;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    if (chdir(fuzzutil::temp_dir().c_str()) != 0) abort();
    msg_log_close();
    msg_set_log_path((fuzzutil::temp_dir() + "/msg.log").c_str());
    msg_set_console_echo(0);
    std::string work = fuzzutil::temp_dir() + "/sblob";
    mkdir(work.c_str(), 0700);
    arc_config_defaults();
    snprintf(arc_config.storage_dir, sizeof arc_config.storage_dir, "%s", work.c_str());
    arc_flags = 0;
    if (arc_init(0) == nullptr) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 2 || size > 4 * 1048576) return 0;
    size_t nrows = std::min<size_t>(data[1], 32);
    size_t at = 2 + 24 * nrows;
    if (at > size) return 0;
    g_rows.clear();
    for (size_t i = 0; i < nrows; i++) {
        const uint8_t *r = data + 2 + 24 * i;
        mvu_sblob_extent_row_t row{};
        row.sp_id = (int32_t)i + 1;
        row.sp_ext_chunk = le32(r);
        row.sp_ext_offset = le32(r + 4);
        row.sp_ext_size = le32(r + 8);
        int64_t sz;
        memcpy(&sz, r + 12, 8);
        arc_bigint_to_int8(sz, &row.sp_sb_size);
        arc_bigint_to_int8(le32(r + 20), &row.sp_ext_lpage);
        arc_bigint_to_int8((int64_t)i + 1, &row.sp_oid);
        g_rows.push_back(row);
    }
    g_limit = (data[0] & 1) ? 3 * (4096 - 28) : ARC_SBLOB_PART_LIMIT;
    arc_sblob_set_part_limit((data[0] & 1) ? g_limit : 0);
    arc_sblob_hooks_t hooks = {h_state, h_setup, h_cursor, h_close, h_insert};
    arc_sblob_set_hooks(&hooks);
    arc_sblob_state_reset();
    memset(&g_ctx, 0, sizeof g_ctx);
    dbspace_desc_t space{};
    space.number = 2;
    space.fchunk = 1;
    space.flags = 0x8000;
    arc_session->cur_dbspace = &space;
    arc_session->max_chunk = 8 << ((data[0] >> 1) & 3);
    arc_flags = ARC_F_TABLE_RESTORE;

    for (; at < size; at += 4096) {
        size_t n = std::min<size_t>(4096, size - at);
        std::vector<uint8_t> page(data + at, data + at + n);
        int32_t taken = 0;
        int32_t rc = arc_scan_sblobs(page.data(), (int32_t)n, &taken);
        if (rc < -1 || rc > 2 || taken < 0 || taken > 2) abort();
        if (g_ctx.buf_capacity > g_limit) abort();
    }

    arc_sblob_release(&g_ctx);
    arc_sblob_set_hooks(nullptr);
    arc_sblob_set_part_limit(0);
    arc_sblob_state_reset();
    arc_session->cur_dbspace = nullptr;
    arc_flags = 0;
    msg_log_close();
    unlink("msg.log");
    return 0;
}
