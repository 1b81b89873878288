/*
** Column decoding of restored rows: arbitrary row bytes through
** MVU_ProcessTuple for a column list the input picks. The input is a count
** byte (1 to 8 columns), then per column a type byte (an index into the
** types below) and a 16-bit declared length, then the row. The row is an
** exact-size heap copy and every SQLDA value slot a heap block of exactly
** its size, so a read outside the row or a write past a slot is a finding.
** Every indicator comes out 0 or -1. Smart-blob columns are walked but not
** mapped (recording one needs the work tables); there are no blob slots, so
** a BYTE/TEXT value that would need the piece cache fails its row first.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kesprit/morvist/arc_flags.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/tablerestore/mvu_column.h"
#include "sqlclient/stmt/rt_sqlda.h"

namespace {

const int16_t k_types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 41, 43, 45, 52, 53, -1, -2, 30};

void require(bool ok)
{
    if (!ok) abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    msg_set_log_path("/dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    size_t n = (size_t)(data[0] % 8) + 1;
    if (size < 1 + 3 * n) return 0;
    arc_flags &= ~ARC_F_LOGICAL;
    mvu_table_t table{};
    std::vector<mvu_column_t> cols(n);
    std::vector<char> names(n * 4);
    std::vector<mvu_colmap_t> map;
    std::vector<sqlvar> vars;
    for (size_t i = 0; i < n; i++) {
        const uint8_t *p = data + 1 + 3 * i;
        mvu_column_t &c = cols[i];
        c.type = k_types[p[0] % (sizeof k_types / sizeof k_types[0])];
        c.length = (int16_t)(p[1] << 8 | p[2]);
        /* CHAR and LVARCHAR slots are as large as their length: keep them
        ** small enough to be quick. */
        if ((c.type == 0 || c.type == 15 || c.type == 43) && (uint16_t)c.length > 600) c.length = 600;
        c.number = (int16_t)(i + 1);
        names[i * 4] = (char)('a' + i);
        c.name = &names[i * 4];
        c.next = i + 1 < n ? &cols[i + 1] : nullptr;
        if (c.type == 41) continue;
        mvu_colmap_t m{};
        m.src_colno = m.dst_colno = (uint32_t)(i + 1);
        map.push_back(m);
        sqlvar v{};
        v.sqltype = c.type < 0 ? 2 : c.type;
        v.sqllen = c.type < 0 ? 4 : (uint16_t)c.length;
        vars.push_back(v);
    }
    table.columns = &cols[0];
    table.column_count = (int16_t)n;
    std::vector<int16_t> inds(vars.size(), 7);
    for (size_t k = 0; k < vars.size(); k++) {
        int32_t s = sql_type_mem_size(vars[k].sqltype & 0xff, vars[k].sqllen);
        vars[k].sqlvalue = static_cast<char *>(malloc(s > 0 ? (size_t)s : 1));
        vars[k].sqlnull = &inds[k];
    }
    sqlda da{};
    da.sqld = (int16_t)vars.size();
    da.sqlvarp = vars.data();
    mvu_handle_t h{};
    h.ah_srctab = &table;
    h.ah_colmap = map.data();
    h.ah_colmapsize = (int32_t)map.size();
    h.ah_sqlda = &da;

    size_t len = size - 1 - 3 * n;
    mvu_tuple_t row{};
    row.ptnum = 0x100005;
    row.rowid = 0x101;
    row.flags = 1;
    row.state = MVU_TS_COMPLETE;
    row.data = static_cast<uint8_t *>(malloc(len > 0 ? len : 1));
    if (len > 0) memcpy(row.data, data + 1 + 3 * n, len);
    row.length = (int32_t)len;
    int rc = MVU_ProcessTuple(&h, &row);
    if (rc == 0) {
        /* Every mapped value was set: its indicator is 0 or -1. */
        for (int16_t ind : inds) require(ind == 0 || ind == -1);
    }
    free(row.data);
    for (auto &v : vars) free(v.sqlvalue);
    return 0;
}
