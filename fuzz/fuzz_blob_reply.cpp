/*
** The BYTE/TEXT value reader over what a server sends for a value already
** asked for (pieces, 13, 10, 12, 56, any other code, the bytes ending
** anywhere), into a locator of each kind, with and without a TEXT
** converter and DBAPICODE; and fetched rows walked by the array exchange.
**
** Input: byte 0 the mode (low three bits: 0 runtime memory, 1 a 200-byte
** program buffer, 2 the same accepting a cut value, 3 a file in the
** harness's directory, 4 the program's functions, 5 and up the array
** walk), byte 1 flags (0x01 TEXT, 0x02 converted from sjis, 0x04
** DBAPICODE, 0x08 the closing replies read too, 0x10 a NULL descriptor,
** 0x20 the program buffer of modes 1 and 2 is 4 MiB, the size from which
** unconverted pieces are stored around the processor's caches),
** bytes 2 and 3 the descriptor's size; the rest is the server's bytes. In
** array mode the rest is: column count, the column types, row length, row
** count and the rows. The stream has no association (sends fail).
**
** Checks: nothing written outside a buffer (exact-size heap buffers under
** the sanitizer), value_size equal to the bytes delivered, the row walk
** never outside the fetch buffer.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "locale/core/gl_cvo.h"
#include "sqlclient/complex/rt_blob.h"
#include "sqlclient/core/rt_blobdesc.h"
#include "sqlclient/core/rt_locale.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/stmt/sqli_stream.h"

static rt_connection_t *conn;
static CvoConverter *from_sjis;
static std::string file_path;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzutil::use_product();
    conn = rt_conn_new(nullptr, "fuzz", nullptr, 0, nullptr);
    if (rt_cv_load(&from_sjis, "en_US.utf8", "ja_JP.sjis") < 0) from_sjis = nullptr;
    file_path = fuzzutil::temp_dir() + "/value.bin";
    return conn != nullptr ? 0 : 1;
}

static void check(bool ok)
{
    if (!ok) abort();
}

static void copy_through(const char *src, char *dst, int32_t len)
{
    memmove(dst, src, (size_t)len);
    dst[len] = '\0';
}

static int64_t g_written;
static int32_t cb_open(loc_t *, int32_t, int32_t) { return 0; }
static int32_t cb_close(loc_t *) { return 0; }
static int32_t cb_write(loc_t *, char *b, int32_t n)
{
    check(n >= 0 && n <= RT_BLOB_CONV_BUFFER && b != nullptr);
    g_written += n;
    return n;
}

static std::string desc_image(int32_t size, bool is_null, bool accept)
{
    blob_desc_t bd;
    memset(&bd, 0, sizeof bd);
    bd.f32a[1] = 1;
    bd.f32a[2] = size;
    bd.f16b[3] = (int16_t)((is_null ? 1 : 0) | (accept ? 0x10 : 0));
    uint8_t b[56];
    blob_desc_encode(&bd, b);
    return std::string(reinterpret_cast<char *>(b), 56);
}

/* The large program buffer, allocated once (its end still guarded). */
static const int32_t kLargeBuffer = 4 << 20;
static char *large_buffer()
{
    static char *b = static_cast<char *>(malloc((size_t)kLargeBuffer));
    return b;
}

static void one_value(uint8_t kind, uint8_t flags, int32_t size, rt_sql_state_t *state)
{
    int32_t coltype = (flags & 0x01) ? 12 : 11;
    loc_t loc;
    memset(&loc, 0, sizeof loc);
    char *program = nullptr;
    switch (kind) {
    case 0:
        loc.kind = LOC_MEMORY;
        loc.mem_size = -1;
        break;
    case 1:
    case 2:
        loc.kind = LOC_MEMORY;
        if (flags & 0x20) {
            loc.mem_buffer = large_buffer();
            if (loc.mem_buffer == nullptr) return;
            loc.mem_size = kLargeBuffer;
            break;
        }
        program = static_cast<char *>(malloc(200));
        if (program == nullptr) return;
        loc.mem_size = 200;
        loc.mem_buffer = program;
        break;
    case 3:
        loc.kind = LOC_FILE_NAME;
        loc.file_name = file_path.data();
        break;
    default:
        loc.kind = LOC_USER;
        loc.open_fn = cb_open;
        loc.close_fn = cb_close;
        loc.write_fn = cb_write;
        break;
    }
    g_written = 0;
    std::string d = desc_image(size, (flags & 0x10) != 0, kind == 2);
    rt_statement_t stmt;
    memset(&stmt, 0, sizeof stmt);
    int32_t ind = 0, nodata = 0;
    int32_t rc = rt_blob_receive_next(reinterpret_cast<const uint8_t *>(d.data()), coltype, 56, &loc, &ind, &nodata,
                                      state);
    if (rc == 0 && (flags & 0x08)) rt_fetch_end_reply(state, &stmt);
    if (rc == 0 && !nodata && ind == 0) {
        check(loc.value_size == loc.bytes_moved);
        if (loc.kind == LOC_MEMORY && loc.mem_buffer != nullptr)
            check(loc.mem_cursor - loc.mem_buffer == loc.value_size && loc.value_size <= loc.mem_size);
        if (loc.kind == LOC_USER) check(g_written == loc.value_size);
    }
    if (rc == 0 && ind == 1) check(loc.kind == LOC_MEMORY && loc.value_size <= loc.mem_size);
    if (loc.kind == LOC_MEMORY && (loc.mem_flags & LOC_ALLOC)) free(loc.mem_buffer);
    free(program);
}

static const int16_t kTypes[] = {0, 2, 11, 12, 13, 19, 43, 5, 17};

static void array_walk(const uint8_t *data, size_t size)
{
    fuzzutil::Input in(data, size);
    int32_t ncols = 1 + in.byte() % 4;
    std::vector<int16_t> types((size_t)ncols);
    for (int16_t &t : types) t = kTypes[in.byte() % (sizeof kTypes / sizeof kTypes[0])];
    int32_t rowlen = in.byte();
    int32_t nrows = 1 + in.byte() % 4;
    size_t bytes = in.left();
    uint8_t *buf = static_cast<uint8_t *>(malloc(bytes > 0 ? bytes : 1));
    rt_colrec_t *recs = static_cast<rt_colrec_t *>(rt_colrecs_new(nullptr, ncols));
    if (buf == nullptr || recs == nullptr) {
        free(buf);
        rt_colrecs_free(recs, ncols, 1);
        return;
    }
    memcpy(buf, in.rest(), bytes);
    for (int32_t c = 0; c < ncols; c++) {
        recs[c].type = types[(size_t)c];
        recs[c].length = types[(size_t)c] == 5 ? 0x0A02 : types[(size_t)c] == 13 ? 20 : 4;
    }
    rt_statement_t stmt;
    memset(&stmt, 0, sizeof stmt);
    stmt.stmt_ncols = (int16_t)ncols;
    stmt.stmt_coldesc = recs;
    stmt.stmt_buf = buf;
    stmt.stmt_bufpos = buf;
    stmt.stmt_bufsize = (int32_t)bytes;
    stmt.stmt_rowlen = rowlen;
    std::vector<loc_t> locs((size_t)(ncols * nrows));
    std::vector<int16_t> inds((size_t)(ncols * nrows));
    std::vector<sqlvar> vars((size_t)ncols);
    for (int32_t c = 0; c < ncols; c++) {
        sqlvar &v = vars[(size_t)c];
        memset(&v, 0, sizeof v);
        v.sqltype = HOST_LOCATOR;
        v.sqllen = sizeof(loc_t);
        v.sqlvalue = reinterpret_cast<char *>(&locs[(size_t)(c * nrows)]);
        v.sqlnull = &inds[(size_t)(c * nrows)];
    }
    sqlda area;
    memset(&area, 0, sizeof area);
    area.sqld = (int16_t)ncols;
    area.sqlvarp = vars.data();
    int32_t h = rt_fetch_decode_blob_columns(&stmt, &area, nrows);
    check(h >= -1 && h <= ncols * nrows);
    for (int32_t c = 0; c < ncols; c++)
        check(vars[(size_t)c].sqlnull >= &inds[(size_t)(c * nrows)] &&
              vars[(size_t)c].sqlnull < &inds[(size_t)(c * nrows)] + nrows);
    free(buf);
    rt_colrecs_free(recs, ncols, 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 4 || size > 1 << 20 || conn == nullptr) return 0;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return 0;
    uint8_t mode = data[0] & 7, flags = data[1];
    int32_t dsize = data[2] | (data[3] << 8);
    data += 4;
    size -= 4;
    if (mode >= 5) {
        rt_conn_make_current(conn, state);
        array_walk(data, size);
        rt_conn_make_current(nullptr, state);
        return 0;
    }

    rt_conn_make_current(nullptr, state);
    rt_clear_sqlca(state);
    sqli_stream_t *s = conn->stream;
    uint8_t *copy = fuzzutil::sqli_feed(s, data, size);
    if (copy == nullptr) return 0;
    conn->optmsg = 0;
    rt_conn_make_current(conn, state);
    rt_locale_state_t *ls = rt_thread_locale_state();
    CvoConverter *saved_cv = ls->db_to_client;
    int32_t saved_active = sqli_dbapicode_active;
    auto saved_from = sqli_dbapicode_from_db;
    ls->db_to_client = (flags & 0x02) ? from_sjis : nullptr;
    if (flags & 0x04) {
        sqli_dbapicode_active = 1;
        sqli_dbapicode_from_db = copy_through;
    }

    one_value((uint8_t)mode, flags, dsize, state);

    ls->db_to_client = saved_cv;
    sqli_dbapicode_active = saved_active;
    sqli_dbapicode_from_db = saved_from;
    state->busy = 0;
    rt_conn_make_current(nullptr, state);
    fuzzutil::sqli_unfeed(s, copy);
    return 0;
}
