/*
** Insert-cursor rows: a describe reply from the wire as its reader takes it
** (row length, column types and lengths), then PUTs of host values whose
** types, lengths and indicators the input picks, into the put buffer the
** describe reply sized, and the batch of what is left sent into a send
** buffer of our own.
**
** Input: byte 0 capability byte 0; byte 1 the other capability bits and
** the connection's VARCHAR flag (0x01 byte 2 0x20, 0x02 byte 5 0x02, 0x04
** byte 4 0x04, 0x08 VARCHAR flag, 0x10 byte 1 0x20, 0x20 the statement
** carries lengths of its own rows); then a 16-bit length and that many
** bytes of the describe reply (after its code); then the PUTs, per value a
** host-type byte, an indicator byte, a length byte and the value's bytes.
** Host-type byte 0xFE is a collection value, a SET of INTEGER NOT NULL
** whose elements are the value's bytes four at a time, and 0xFF a row
** value, ROW(a INTEGER, b INTEGER) from its first eight bytes: descriptors
** decoded from images made here, as a FETCH gives them (identifiers as
** the connection's); indicator bit 0x40 marks one NULL, and a collection
** whose length is not a multiple of four gets one element more through
** its change log. Any other byte picks from the table below.
**
** Checks: nothing read outside a value or written outside the put buffer
** (exact-size heap blocks under AddressSanitizer), the length table
** consistent with the bytes stored, fixed rows in whole slots, every
** result 0 or a negative code, and the message 17 or 133 carrying exactly
** the rows stored.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "sqlclient/complex/rt_coll.h"
#include "sqlclient/complex/tests/coll_images.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_put.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/stmt/sqli_describe.h"
#include "sqlclient/stmt/sqli_reply.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_host.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"

static rt_connection_t *conn;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    conn = rt_conn_new(nullptr, "fuzzput", nullptr, 0, nullptr);
    return conn != nullptr ? 0 : 1;
}

static void check(bool ok)
{
    if (!ok) abort();
}

static const int32_t kHosts[] = {HOST_CHAR,    HOST_FIXCHAR, HOST_STRING, HOST_VARCHAR, HOST_SHORT,  HOST_INT,
                                 HOST_LONG,    HOST_FLOAT,   HOST_DOUBLE, HOST_DECIMAL, HOST_DATE,   HOST_INT8,
                                 HOST_BIGINT,  HOST_LVARCHAR, HOST_BOOLEAN, HOST_FIXBIN, HOST_VARBIN, 60,
                                 SQL_INTEGER,  SQL_CHAR,     HOST_LOB_STRING};

/* One value made from the input: its storage is an exact-size block. */
struct Value {
    void *data = nullptr;
    void *extra = nullptr;
    coll_desc_t *coll = nullptr;
    int16_t ind = 0;
};

static void make_coll(const std::string &bytes, uint8_t indmode, bool row, sqlvar *v, Value *keep)
{
    using colltest::Type;
    const Type t = row ? Type{{{0, SQL_ROW}, {1, SQL_INTEGER, 4, "a"}, {1, SQL_INTEGER, 4, "b"}}}
                       : Type{{{0, SQL_SET}, {1, SQL_INTEGER | SQL_FLAG_NOTNULL, 4}}};
    std::string data;
    if (row) {
        std::string ab = bytes.substr(0, 8);
        ab.resize(8, '\0');
        colltest::VarImage r;
        r.add(ab.substr(0, 4));
        r.add(ab.substr(4));
        data = r.finish();
    } else {
        data = bytes.substr(0, bytes.size() / 4 * 4);
    }
    bool marked = (indmode & 0x40) != 0;
    std::string img = colltest::image(t, true, true, data, marked ? 0x80000000u : 0);
    coll_desc_t *d = static_cast<coll_desc_t *>(calloc(1, sizeof(coll_desc_t)));
    if (coll_typeinfo_decode(reinterpret_cast<const uint8_t *>(img.data()), (int32_t)img.size(), d, 1, 1, 0,
                             nullptr) != 0) {
        free(d);
        return;
    }
    if (!row && !marked && bytes.size() % 4 != 0) {
        uint8_t more[4] = {};
        memcpy(more, bytes.data() + bytes.size() / 4 * 4, bytes.size() % 4);
        qrv_coll_insert(d, more, 4, 0);
    }
    keep->coll = d;
    v->sqlvalue = reinterpret_cast<char *>(d);
    v->sqllen = (int32_t)sizeof(coll_desc_t);
}

static void make_value(fuzzutil::Input &in, sqlvar *v, Value *keep)
{
    uint8_t pick = in.byte();
    int32_t type = pick == 0xFE ? HOST_COLLECTION
                   : pick == 0xFF ? HOST_ROW
                                  : kHosts[pick % (sizeof kHosts / sizeof kHosts[0])];
    uint8_t indmode = in.byte();
    int32_t len = in.byte();
    memset(v, 0, sizeof *v);
    v->sqltype = (int16_t)type;
    if (indmode & 1) {
        keep->ind = (int16_t)((indmode & 2) ? -1 : (indmode & 4) ? 1 : 0);
        v->sqlnull = &keep->ind;
    }
    if ((indmode & 0x18) == 0x18) return; /* no data at all */
    std::string bytes;
    for (int32_t i = 0; i < len && in.left() > 0; i++) bytes.push_back((char)in.byte());
    switch (type) {
    case HOST_COLLECTION: case HOST_ROW: make_coll(bytes, indmode, type == HOST_ROW, v, keep); return;
    case HOST_CHAR: case HOST_FIXCHAR: case HOST_VARCHAR: case HOST_LVARCHAR: case SQL_CHAR: case HOST_FIXBIN:
    case HOST_LOB_STRING: {
        /* no terminator: the declared length bounds the read */
        keep->data = malloc(bytes.size() > 0 ? bytes.size() : 1);
        memcpy(keep->data, bytes.data(), bytes.size());
        v->sqllen = (int32_t)bytes.size();
        if (type == HOST_FIXBIN && (indmode & 0x20)) v->sqllen = -(int32_t)bytes.size() - 1;
        if (bytes.empty() && type != HOST_FIXBIN) {
            /* an empty text: a terminator alone, length 0 (an LVARCHAR of
            ** length 0 is the runtime's pointer form: length 1 here) */
            static_cast<char *>(keep->data)[0] = '\0';
            v->sqllen = type == HOST_LVARCHAR ? 1 : 0;
        }
        break;
    }
    case HOST_STRING: {
        keep->data = malloc(bytes.size() + 1);
        memcpy(keep->data, bytes.data(), bytes.size());
        static_cast<char *>(keep->data)[bytes.size()] = '\0';
        v->sqllen = (int32_t)bytes.size() + 1;
        break;
    }
    case HOST_DECIMAL: {
        double d = 0;
        memcpy(&d, bytes.data(), bytes.size() < 8 ? bytes.size() : 8);
        dec_t *x = static_cast<dec_t *>(malloc(sizeof(dec_t)));
        if (dec_from_double(d, x) != 0) dec_set_null(x);
        keep->data = x;
        v->sqllen = (int32_t)sizeof(dec_t);
        break;
    }
    case HOST_INT8: {
        int64_t n = 0;
        memcpy(&n, bytes.data(), bytes.size() < 8 ? bytes.size() : 8);
        qrv_int8_t *x = static_cast<qrv_int8_t *>(malloc(sizeof(qrv_int8_t)));
        int8_from_long8(n, x);
        keep->data = x;
        v->sqllen = (int32_t)sizeof(qrv_int8_t);
        break;
    }
    case HOST_VARBIN: {
        char *buf = static_cast<char *>(malloc(bytes.size() > 0 ? bytes.size() : 1));
        memcpy(buf, bytes.data(), bytes.size());
        rt_var_desc_t *vd = static_cast<rt_var_desc_t *>(calloc(1, sizeof(rt_var_desc_t)));
        vd->buffer = buf;
        vd->capacity = (int32_t)bytes.size();
        vd->used = (indmode & 0x20) ? -1 : (int32_t)bytes.size();
        keep->data = vd;
        keep->extra = buf;
        v->sqllen = (int32_t)sizeof(rt_var_desc_t);
        break;
    }
    default: {
        int32_t size = type == HOST_SHORT ? 2 : type == HOST_LONG || type == HOST_DOUBLE || type == HOST_BIGINT ? 8
                                                : type == HOST_BOOLEAN                                       ? 1
                                                                                                           : 4;
        keep->data = calloc(1, (size_t)size);
        memcpy(keep->data, bytes.data(), bytes.size() < (size_t)size ? bytes.size() : (size_t)size);
        v->sqllen = size;
        break;
    }
    }
    v->sqlvalue = static_cast<char *>(keep->data);
}

/* The row bytes of the buffered rows as message 17 or 133 carries them. */
static std::string be16(int32_t v) { return std::string{(char)(v >> 8), (char)v}; }
static std::string be32(int32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }

static std::string expected_rows(const rt_statement_t *st, const uint8_t *caps)
{
    std::string out;
    bool wide_len = (caps[0] & 0x08) != 0, wide_count = (caps[2] & 0x20) != 0;
    const uint8_t *p = st->stmt_buf;
    auto padded = [](const uint8_t *q, int32_t n) {
        std::string s(reinterpret_cast<const char *>(q), (size_t)n);
        if (n & 1) s.push_back('\0');
        return s;
    };
    if (st->stmt_rowlens_mode != 0 && st->stmt_putlens != nullptr && st->stmt_putlens[RT_PUTLENS_LAST] >= 0) {
        const int32_t *t = st->stmt_putlens;
        int32_t n = t[RT_PUTLENS_LAST] + 1;
        if (caps[5] & 0x02) out += be16(133) + be16(n);
        for (int32_t i = 0; i < n; i++) {
            int32_t len = t[RT_PUTLENS_FIRST + i];
            if (caps[5] & 0x02) out += be32(len);
            else out += be16(17) + (wide_len ? be32(len) : be16(len)) + be16(1);
            out += padded(p, len);
            p += len;
        }
        return out;
    }
    int32_t len = st->stmt_rowlen;
    int64_t count = rt_put_buffered_rows(st);
    out += be16(17) + (wide_len ? be32(len) : be16(len)) + (wide_count ? be32((int32_t)count) : be16((int32_t)count));
    for (int64_t i = 0; len > 0 && i < count; i++, p += len) out += padded(p, len);
    return out;
}

static void check_buffer(const rt_statement_t *st)
{
    check(st->stmt_rows >= 0 || st->stmt_ncols <= 0);
    if (st->stmt_buf == nullptr) return;
    check(st->stmt_bufpos >= st->stmt_buf && st->stmt_bufpos <= st->stmt_buf + st->stmt_bufsize);
    int64_t stored = st->stmt_bufpos - st->stmt_buf;
    if (st->stmt_ncols > 0 && st->stmt_rowlens_mode != 0 && st->stmt_putlens != nullptr) {
        const int32_t *t = st->stmt_putlens;
        check(t[RT_PUTLENS_LAST] >= -1 && t[RT_PUTLENS_LAST] <= t[RT_PUTLENS_CAPACITY]);
        int64_t sum = 0;
        for (int32_t i = 0; i <= t[RT_PUTLENS_LAST]; i++) {
            check(t[RT_PUTLENS_FIRST + i] >= 0);
            sum += t[RT_PUTLENS_FIRST + i];
        }
        check(sum == (uint32_t)t[RT_PUTLENS_TOTAL]);
        check(sum == stored);
        check(st->stmt_rows == t[RT_PUTLENS_LAST] + 1);
    } else if (st->stmt_ncols > 0 && st->stmt_rowlen > 0) {
        check(stored % st->stmt_rowlen == 0);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzutil::DescriptorCheck descriptors;
    if (size < 4 || size > 1 << 16 || conn == nullptr) return 0;
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return 0;
    fuzzutil::Input in(data, size);
    uint8_t cap0 = in.byte(), bits = in.byte();
    uint16_t dlen = in.u16();
    if (dlen > in.left()) dlen = (uint16_t)in.left();
    std::string desc(reinterpret_cast<const char *>(in.rest()), dlen);
    for (uint16_t i = 0; i < dlen; i++) in.byte();

    rt_conn_make_current(nullptr, state);
    rt_clear_sqlca(state);
    sqli_stream_t *s = conn->stream;
    uint8_t *copy = fuzzutil::sqli_feed(s, reinterpret_cast<const uint8_t *>(desc.data()), desc.size());
    if (copy == nullptr) return 0;
    /* one send buffer for every run: clearing a new megabyte per run was
    ** most of the harness's time */
    static std::vector<uint8_t> sendbuf(1 << 20);
    s->send_data = s->send_cursor = s->send_start = sendbuf.data();
    s->send_room = (int32_t)sendbuf.size();
    memset(conn->caps, 0, sizeof conn->caps);
    conn->caps[0] = cap0;
    conn->caps[1] = (bits & 0x10) ? 0x20 : 0;
    conn->caps[2] = (bits & 0x01) ? 0x20 : 0;
    conn->caps[4] = (bits & 0x04) ? 0x04 : 0;
    conn->caps[5] = (bits & 0x02) ? 0x02 : 0;
    conn->varchar_pad = (bits & 0x08) ? 1 : 0;
    conn->optmsg = 0;
    conn->stmt_list = nullptr;
    rt_conn_make_current(conn, state);

    rt_statement_t st;
    memset(&st, 0, sizeof st);
    sqli_read_describe(&st, state);
    if (state->connection == nullptr || (st.stmt_coldesc == nullptr && st.stmt_ncols > 0)) {
        rt_conn_make_current(nullptr, state);
        fuzzutil::sqli_unfeed(s, copy);
        rt_stmt_reset(&st, state);
        return 0;
    }
    st.stmt_type = 6;
    st.stmt_id = 7;
    st.stmt_flags |= RT_STMT_OPEN | RT_STMT_DECLARED | RT_STMT_HAS_STATEMENT;
    if ((bits & 0x20) && st.stmt_rowlens_mode == 0 && st.stmt_ncols > 0) {
        st.stmt_rowlens_mode = 1;
        st.stmt_rows = 0;
    }
    check_buffer(&st);

    for (int row = 0; row < 24 && in.left() > 0 && state->connection != nullptr; row++) {
        int32_t n = in.byte() % (st.stmt_ncols + 2);
        std::vector<sqlvar> vars((size_t)n + 1);
        std::vector<Value> keep((size_t)n + 1);
        for (int32_t i = 0; i < n; i++) make_value(in, &vars[(size_t)i], &keep[(size_t)i]);
        sqlda list;
        memset(&list, 0, sizeof list);
        list.sqld = (int16_t)n;
        list.sqlvarp = vars.data();
        int32_t rc = rt_put_row(&st, &list, nullptr, state);
        check(rc <= 0);
        check(rt_sqlca()->sqlcode <= 0);
        check_buffer(&st);
        for (Value &k : keep) {
            free(k.data);
            free(k.extra);
            if (k.coll != nullptr) coll_desc_reset(k.coll);
            free(k.coll);
        }
    }

    /* What is left leaves as one batch, carrying exactly the rows stored. */
    if (state->connection != nullptr && rt_put_buffered_rows(&st) > 0 && st.stmt_ncols > 0) {
        s->puts_refused = 0;
        s->send_cursor = s->send_start = sendbuf.data();
        s->send_room = (int32_t)sendbuf.size();
        std::string want = expected_rows(&st, conn->caps);
        int32_t n = rt_put_send_rows(&st, state);
        if (n > 0 && s->send_cursor >= sendbuf.data()) {
            std::string got(reinterpret_cast<const char *>(sendbuf.data()), (size_t)(s->send_cursor - sendbuf.data()));
            check(got.size() >= 4 + want.size());
            check(got.compare(0, 4, be16(4) + be16(7)) == 0);
            check(got.compare(got.size() - want.size(), want.size(), want) == 0);
        }
        check_buffer(&st);
    }

    s->send_data = s->send_cursor = s->send_start = nullptr;
    s->send_room = 0;
    rt_conn_make_current(nullptr, state);
    fuzzutil::sqli_unfeed(s, copy);
    rt_stmt_reset(&st, state);
    return 0;
}
