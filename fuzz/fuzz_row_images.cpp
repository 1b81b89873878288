/*
** Staged records of any content through the row-image walkers
** (get_ins_rem, get_hupdbefaft, arc_get_rupdate, arc_get_blob), whose
** following records are served from the input instead of the work
** database; a difference list that arc_get_rupdate built is then applied
** (arc_apply_diffs) to a row image made of the last record's bytes, held
** in a heap block of its exact size: the image changes only when every
** difference lies inside it. Input:
**   byte 0      the walker (low two bits);
**   byte 1      bit 0: the record is being undone (ls_flags 0x40000000);
**               bit 1: the blob descriptor says compressed;
**   u16         the table's largest row size (0: unknown);
**   u16         the blob length of the descriptor;
**   then records until the input runs out, each a u16 length n and n
**   bytes (fewer when the input ends). Record 0 is the record in hand,
**   the others follow it in its transaction; the blob's first piece is
**   record 1.
** Each record served lies in a heap block of its exact size that is freed
** by the next call of the same fetch, as the real fetches reuse their one
** buffer: a walker that keeps a pointer into a record it fetched before,
** or reads past a record, is caught.
*/
#include "fuzz/fuzz_util.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/logrestore/ll_stmt.h"
#include "kesprit/morvist/logrestore/ll_table.h"
#include "kesprit/morvist/logrestore/mvu_ll_main.h"
#include "kesprit/morvist/logrestore/mvu_row_image.h"

namespace
{

std::vector<std::vector<uint8_t>> g_records;

/* One fetch's buffer: the record served last. */
struct Served {
    uint8_t *block = nullptr;
    int32_t serve(size_t index, uint8_t **record, int32_t *length)
    {
        free(block);
        block = nullptr;
        *record = nullptr;
        *length = 0;
        if (index >= g_records.size()) return 100;
        const std::vector<uint8_t> &r = g_records[index];
        block = static_cast<uint8_t *>(malloc(r.empty() ? 1 : r.size()));
        if (block == nullptr) return -1;
        if (!r.empty()) memcpy(block, r.data(), r.size());
        *record = block;
        *length = (int32_t)r.size();
        return 0;
    }
};
Served g_next, g_search;

int32_t next(int32_t, int32_t *ls_cnt, uint8_t **record, int32_t *length)
{
    if (*ls_cnt < 0) return -1;
    int32_t rc = g_next.serve((size_t)*ls_cnt + 1, record, length);
    if (rc == 0) (*ls_cnt)++;
    return rc;
}

int32_t first_piece(int32_t, int32_t, int32_t, int32_t, int32_t, uint8_t **record, int32_t *length, int32_t *ls_cnt)
{
    int32_t rc = g_search.serve(1, record, length);
    *ls_cnt = rc == 0 ? 1 : 0;
    return rc;
}

const row_image_source_t kInput = {next, first_piece, first_piece};

/* The built list over the last record's bytes as the row image. */
void apply_to_image(uint8_t *list, int32_t length, int32_t count, bool undo)
{
    const std::vector<uint8_t> &src = g_records.back();
    size_t n = src.size();
    uint8_t *image = static_cast<uint8_t *>(malloc(n > 0 ? n : 1));
    if (image == nullptr) return;
    if (n > 0) memcpy(image, src.data(), n);
    ll_table_t st{};
    st.tab_upd_row = image;
    st.tab_upd_row_bufsize = (int32_t)n;
    st.tab_diffs = list;
    st.tab_diff_count = count;
    st.tab_diff_bytes = length;
    int32_t code = 0;
    int rc = arc_apply_diffs(&st, undo ? 1 : 0, &code);
    if (rc != code) abort();
    /* Refused: the image is as it was. Applied: every difference fits. */
    bool fits = true;
    int64_t at = 0;
    for (int32_t i = 0; i < count; i++) {
        int64_t off = (list[at] << 8) | list[at + 1], k = ((list[at + 2] << 8) | list[at + 3]) & 0x3fff;
        if (off + k > (int64_t)n) fits = false;
        at += 4 + 2 * k;
    }
    if ((rc == 0) != fits) abort();
    if (rc != 0 && n > 0 && memcmp(image, src.data(), n) != 0) abort();
    free(image);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    msg_log_close();
    msg_set_log_path((fuzzutil::temp_dir() + "/msg.log").c_str());
    msg_set_console_echo(0);
    msg_set_max_errors(0);
    row_image_set_source(&kInput);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    fuzzutil::Input in(data, size);
    int op = in.byte() & 3;
    uint8_t flags = in.byte();
    int32_t max_rsize = in.u16();
    int32_t bloblen = in.u16();
    g_records.clear();
    while (in.left() > 0 && g_records.size() < 64) {
        size_t n = in.u16();
        if (n > in.left()) n = in.left();
        g_records.emplace_back(in.rest(), in.rest() + n);
        for (size_t i = 0; i < n; i++) in.byte();
    }
    if (g_records.empty()) return 0;
    /* The record in hand, in a block of its exact size. */
    std::vector<uint8_t> &home = g_records[0];
    uint8_t *hand = static_cast<uint8_t *>(malloc(home.empty() ? 1 : home.size()));
    if (hand == nullptr) return 0;
    if (!home.empty()) memcpy(hand, home.data(), home.size());
    la_context_t ctx{};
    la_record_t &w = ctx.work;
    w.ls_cnt = 0;
    w.ls_id = 1;
    w.ls_xid = 5;
    w.ls_loguniqid = 13;
    w.ls_logpos = 0x1000;
    w.ls_flags = (flags & 1) ? 0x40000000 : 0;
    w.ls_partnum = (1 << 20) | 0x10;
    w.ls_record.kind = LOC_MEMORY;
    w.ls_record.mem_buffer = reinterpret_cast<char *>(hand);
    w.ls_record.mem_size = (int32_t)home.size();
    w.ls_record.value_size = (int32_t)home.size();
    uint8_t *buf = nullptr;
    int32_t len = 0, room = 0, err = 0;
    int rc = 0;
    switch (op) {
    case 0:
        rc = get_ins_rem(&w, &buf, &len, &room, &err);
        break;
    case 1: {
        la_table_t t{};
        t.partnum = w.ls_partnum;
        t.max_rsize = max_rsize;
        rc = get_hupdbefaft(&t, &w, &buf, &len, &room, &err);
        if (rc == 0 && max_rsize > 0 && len > max_rsize) abort();
        break;
    }
    case 2: {
        int32_t count = 0, change = 0;
        rc = arc_get_rupdate(&w, &buf, &len, &room, &count, &change, &err);
        /* Every entry of the list lies inside it. */
        int64_t at = 0;
        for (int32_t i = 0; rc == 0 && i < count; i++) {
            if (at + 4 > len) abort();
            at += 4 + 2 * (int64_t)(((buf[at + 2] << 8) | buf[at + 3]) & 0x3fff);
        }
        if (rc == 0 && at != len) abort();
        if (rc == 0) apply_to_image(buf, len, count, (flags & 1) != 0);
        break;
    }
    default: {
        blob_desc_t d{};
        d.f32a[3] = bloblen;
        d.f16b[3] = (int16_t)((flags & 2) ? 0x1000 : 0);
        d.f32b[3] = bloblen / 2;
        rc = arc_get_blob(&ctx, 0, &d, (uint32_t)w.ls_partnum + 1, 0x700, &buf, &len, &room);
        if (rc == 0 && len != bloblen) abort();
        break;
    }
    }
    if (rc == 0 && (len < 0 || (len > 0 && (buf == nullptr || len > room)))) abort();
    free(buf);
    free(hand);
    g_next.serve(SIZE_MAX, &buf, &len);
    g_search.serve(SIZE_MAX, &buf, &len);
    return 0;
}
