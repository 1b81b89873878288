/*
** Log records of any type, length and flags through the record filter
** (partn_dropped) over a filter of fixed tables in two storage spaces,
** built without SQL, with drops, commits, rollbacks and transaction begins
** between them. Byte 0 chooses the common rollforward point (0: none).
** Then, until the input runs out, an operation byte:
**   0, 1  a record: a 16-bit length n, a 16-bit log id, a 16-bit page, then
**         n bytes (fewer when the input ends; at least the 28-byte
**         header, zero-padded); its length word is set to its size, as
**         the log reader hands records on;
**   2     the commit of the drops of the xid in the next byte;
**   3     their rollback;
**   4     a table (next byte, index) put on the drop list by an xid;
**   5     a transaction begun (xid in the next two bytes) at a position.
** Each record lies in a heap block of its exact size, so that a read past
** it is caught. The list must stay sorted and its drop count in range.
*/
#include "fuzz/fuzz_util.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/arc_reserve.h"
#include "kesprit/morvist/archive/arc_page.h"
#include "kesprit/morvist/logrestore/arc_log_filter.h"
#include "kesprit/morvist/logrestore/mvu_xid.h"

static dbspace_desc_t g_spaces[3];
static const int32_t k_partnums[] = {(1 << 20) | 2, (1 << 20) | 3, (1 << 20) | 0xfffff, (2 << 20) | 5, (3 << 20) | 1};

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    msg_log_close();
    msg_set_log_path((fuzzutil::temp_dir() + "/msg.log").c_str());
    msg_set_console_echo(0);
    msg_set_max_errors(0);
    for (int i = 1; i <= 2; i++) {
        g_spaces[i].number = i;
        g_spaces[i].logpos[0] = 17;
        g_spaces[i].logpos[1] = i * 0x2000;
        arc_dbspace_table[i] = &g_spaces[i];
    }
    return 0;
}

static void check_list(void)
{
    int32_t n = 0;
    const log_filter_entry_t *e = log_filter_entries(&n);
    for (int32_t i = 1; i < n; i++)
        if (e[i - 1].saved_partnum >= e[i].saved_partnum) abort();
    if (arc_log_info->ndropped < 0 || arc_log_info->ndropped > n) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    fuzzutil::Input in(data, size);
    log_filter_entry_t entries[5];
    memset(entries, 0, sizeof entries);
    for (int i = 0; i < 5; i++) entries[i].partnum = k_partnums[i];
    if (log_filter_setup_entries(entries, 5) != 0) return 0;
    uint8_t crp = in.byte();
    arc_log_info->crp.logid = arc_log_info->crp_copy.logid = crp == 0 ? 0 : 16 + crp % 4;
    arc_log_info->crp.pos = arc_log_info->crp_copy.pos = crp == 0 ? 0 : (crp >> 2) << 12;
    while (in.left() > 0) {
        uint8_t op = in.byte() % 6;
        if (op <= 1) {
            size_t n = in.u16();
            uint32_t logid = in.u16();
            uint32_t page = in.u16();
            if (n > in.left()) n = in.left();
            std::vector<uint8_t> bytes(in.rest(), in.rest() + n);
            for (size_t k = 0; k < n; k++) in.byte();
            if (bytes.size() < LOG_HDR_MIN) bytes.resize(LOG_HDR_MIN, 0);
            uint8_t *rec = (uint8_t *)malloc(bytes.size());
            if (rec == nullptr) break;
            memcpy(rec, bytes.data(), bytes.size());
            pg_st32(rec, 0, (uint32_t)bytes.size());
            log_record_ref_t ref = {logid, (page & 0x7ffff) << 12, 0, 0, 0, rec};
            int32_t rc = partn_dropped(&ref);
            if (rc != 0 && rc != 1) abort();
            free(rec);
        } else if (op == 2) {
            arc_partn_dropped_commit(in.byte());
        } else if (op == 3) {
            arc_partn_dropped_rollback(in.byte());
        } else if (op == 4) {
            partn_drop_add(k_partnums[in.byte() % 5], in.byte(), 13);
        } else {
            uint32_t xid = in.u16();
            mvu_xid_begin(xid, 1, 17, (uint32_t)in.byte() << 12);
        }
        check_list();
    }
    arc_log_filter_free();
    mvu_xid_free();
    return 0;
}
