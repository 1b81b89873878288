/*
** External output files: RawWrite, RawWrite2 and DelimWrite over row
** images and SQLDA values from the input, for a column list the input
** picks, into a temp file through a small output buffer. The input: a
** byte for the format (raw, raw in another target order, delimited), a
** column count (1 to 8) and per column a type index and a length byte,
** then per column its SQLDA value (a length byte and the bytes, an
** exact-size block; for BYTE and TEXT a locator over such a block with a
** size byte that may pass it), then row images (a length byte and the
** bytes, each an exact-size copy). Nothing may be read outside a row or a
** value; a row that fails leaves the file and the buffer as they were, a
** row that succeeds only adds to them.
*/
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/tablerestore/mvu_dict.h"
#include "kesprit/morvist/tablerestore/mvu_external.h"
#include "kesprit/morvist/tablerestore/mvu_handle.h"
#include "kesprit/morvist/tablerestore/mvu_request.h"
#include "oslib/nt_filio.h"
#include "sqlclient/complex/rt_loc.h"
#include "sqlclient/stmt/rt_sqlda.h"
#include "sqlclient/types/rt_types.h"

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

/* Types whose SQLDA values need no further structure. */
const int16_t k_types[] = {SQL_CHAR, SQL_SMALLINT, SQL_INTEGER, SQL_FLOAT,   SQL_SMALLFLOAT, SQL_VARCHAR,
                           SQL_BYTE, SQL_TEXT,     SQL_BOOLEAN, SQL_LVARCHAR, SQL_SERIAL,    SQL_NCHAR};
/* Raw records read only the row: these lengths come from it. */
const int16_t k_raw_only[] = {SQL_DECIMAL, SQL_DATETIME, SQL_INTERVAL, SQL_UDTFIXED};

std::string g_path;

struct Reader {
    const uint8_t *p;
    size_t left;
    uint8_t byte()
    {
        if (left == 0) return 0;
        left--;
        return *p++;
    }
    std::vector<uint8_t> piece()
    {
        size_t n = byte();
        if (n > left) n = left;
        std::vector<uint8_t> v(p, p + n);
        p += n;
        left -= n;
        return v;
    }
};

int64_t file_size()
{
    struct stat st;
    return stat(g_path.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
}

mvu_column_t *column(int16_t number, int16_t type, int16_t length)
{
    auto *c = static_cast<mvu_column_t *>(calloc(1, sizeof(mvu_column_t)));
    c->name = strdup("c");
    c->number = number;
    c->type = type;
    c->length = length;
    return c;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    msg_set_log_path("/dev/null");
    g_path = fuzzutil::temp_dir() + "/out";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader in{data, size};
    int mode = in.byte() % 3;
    int n = in.byte() % 8 + 1;
    mvu_table_t src{}, dst{};
    mvu_column_t **st = &src.columns, **dt = &dst.columns;
    std::vector<mvu_colmap_t> map((size_t)n);
    for (int i = 0; i < n; i++) {
        uint8_t t = in.byte();
        int16_t type = mode < 2 && (t & 0x80) ? k_raw_only[t % 4] : k_types[t % 12];
        int16_t length = (int16_t)(in.byte() | (type == SQL_DECIMAL || type == SQL_DATETIME ? (t & 0x1F) << 8 : 0));
        if (type == SQL_BYTE || type == SQL_TEXT) length = 56;
        *st = column((int16_t)(i + 1), type, length);
        st = &(*st)->next;
        /* Raw in another order: target columns reversed. */
        int to = mode == 1 ? n - i : i + 1;
        map[(size_t)i].src_colno = (uint32_t)(i + 1);
        map[(size_t)i].dst_colno = (uint32_t)to;
    }
    for (int i = 0; i < n; i++) {
        const mvu_column_t *s = src.columns;
        for (uint32_t k = 1; k < (mode == 1 ? (uint32_t)(n - i) : (uint32_t)(i + 1)); k++) s = s->next;
        *dt = column((int16_t)(i + 1), s->type, s->length);
        dt = &(*dt)->next;
    }
    src.column_count = dst.column_count = (int16_t)n;
    dst.kind = MVU_TAB_EXTERNAL;

    std::vector<sqlvar> vars((size_t)n);
    std::vector<int16_t> inds((size_t)n);
    std::vector<loc_t> locs((size_t)n);
    std::vector<uint8_t *> blocks;
    const mvu_column_t *c = src.columns;
    for (int i = 0; i < n; i++, c = c->next) {
        std::vector<uint8_t> v = in.piece();
        uint8_t *b = static_cast<uint8_t *>(malloc(v.empty() ? 1 : v.size()));
        if (!v.empty()) memcpy(b, v.data(), v.size());
        blocks.push_back(b);
        vars[(size_t)i].sqltype = c->type;
        vars[(size_t)i].sqlnull = &inds[(size_t)i];
        inds[(size_t)i] = (int16_t)(in.byte() & 1 ? -1 : 0);
        if (c->type == SQL_BYTE || c->type == SQL_TEXT) {
            loc_t &l = locs[(size_t)i];
            l.kind = LOC_MEMORY;
            l.mem_buffer = reinterpret_cast<char *>(b);
            l.mem_size = (int32_t)v.size();
            l.value_size = in.byte();
            l.null_ind = inds[(size_t)i];
            vars[(size_t)i].sqlvalue = reinterpret_cast<char *>(&l);
            vars[(size_t)i].sqllen = (int32_t)sizeof(loc_t);
        } else {
            /* The value block is the whole value area. */
            int32_t need = sql_type_mem_size(c->type & 0xff, (uint16_t)c->length);
            if (need < 0) need = 0;
            uint8_t *area = static_cast<uint8_t *>(calloc(1, need > 0 ? (size_t)need : 1));
            memcpy(area, b, v.size() < (size_t)need ? v.size() : (size_t)need);
            blocks.push_back(area);
            vars[(size_t)i].sqlvalue = reinterpret_cast<char *>(area);
            vars[(size_t)i].sqllen = (uint16_t)c->length;
        }
    }
    sqlda da{};
    da.sqld = (int16_t)n;
    da.sqlvarp = vars.data();

    mvu_handle_t h{};
    h.ah_srctab = &src;
    h.ah_dsttab = &dst;
    h.ah_colmap = map.data();
    h.ah_colmapsize = n;
    h.ah_sqlda = &da;
    h.ah_blobcount = n;
    h.ah_external.format = mode == 2 ? MVU_TAB_DELIMITED : MVU_TAB_RAW;
    require(MVU_CreateDestColMap(&h) == 0);
    require(DebugOpen(&h.ah_outfd, g_path.c_str()) == 0);
    h.ah_outbuf = static_cast<uint8_t *>(malloc(64));
    h.ah_outbufsize = 64;
    h.ah_outpos = h.ah_outbuf;
    h.ah_outleft = 64;
    mvu_set_delimiter();

    while (in.left > 0) {
        std::vector<uint8_t> r = in.piece();
        uint8_t *copy = static_cast<uint8_t *>(malloc(r.empty() ? 1 : r.size()));
        if (!r.empty()) memcpy(copy, r.data(), r.size());
        mvu_tuple_t row{};
        row.data = copy;
        row.length = (int32_t)r.size();
        row.ptnum = 0x100001;
        row.rowid = 0x101;
        int64_t before = file_size() + (h.ah_outpos - h.ah_outbuf);
        int rc = mvu_external_write(&h, &row);
        int64_t after = file_size() + (h.ah_outpos - h.ah_outbuf);
        require(rc == 0 ? after >= before : after == before);
        require(h.ah_outleft == h.ah_outbufsize - (int32_t)(h.ah_outpos - h.ah_outbuf));
        free(copy);
    }
    require(MVU_ExternalClose(&h) == 0);

    for (uint8_t *b : blocks) free(b);
    free(h.ah_dstmap);
    free(h.ah_dstmap_sqlda);
    free(h.ah_dstmap_src);
    for (mvu_column_t *t : {src.columns, dst.columns}) {
        while (t != nullptr) {
            mvu_column_t *next = t->next;
            free(t->name);
            free(t);
            t = next;
        }
    }
    return 0;
}
