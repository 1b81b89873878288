/*
** FETCH into host variables: ROWS rows of mixed types (INTEGER, BIGINT,
** SMALLFLOAT, FLOAT, DECIMAL(16,2), DATE, CHAR(20), VARCHAR(40), one value
** in ten NULL) read through a cursor with FET_BUF_SIZE 32767 from the test
** server (testlisten, started as a child with --busy) over loopback TCP.
** Beside it, in each round:
**   - sqlite: the same SELECT run in this process through SQLite's C API
**     (prepare, step, column reads into the same host types) on the same
**     database file;
**   - plain: the request and reply bytes of the FETCH loop, recorded once
**     by a relay between the client and the server, moved between two
**     plain loopback sockets in the same pattern and piece sizes;
**   - replay: the same FETCH loop against a peer that answers each request
**     with the recorded reply bytes (sqli_bench's association: no SQLite,
**     no row images made);
**   - busy: the server's own time for the loop's fetch requests, from its
**     busy-time report;
**   - floor: the plain side's bytes moved the same way, each reply
**     received into one buffer and every row read from there into the same
**     host variables by the least a FETCH must do for it (floor_row): what
**     no FETCH over these bytes can go below.
** Only the FETCH loop is timed (not the OPEN before it nor the CLOSE
** after). Prints each round, the median and minimum of each side and the
** ratios the targets name.
**
**   fetch_bench [ROUNDS] [ROWS]        default 3 rounds, 1,000,000 rows
**
** Trusts nothing it measured: the rows FETCH delivered are summed and
** compared with the rows SQLite gives, the replay peer compares every
** request byte with the recording, and a round that fails ends the program.
*/
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/fetch_bench_wire.h"
#include "bench/sqli_bench_link.h"
#include "oslib/nt_security.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_disconnect.h"
#include "sqlclient/stmt/rt_fetch.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/stmt/rt_stmt.h"
#include "sqlclient/stmt/sqli_request.h"
#include "sqlclient/types/rt_date.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_dec_text.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/rt_value_text.h"
#include "sqlclient/types/stored_form.h"
#include "testsupport/listener_child.h"
#include "testsupport/trv_paths.h"

namespace
{

const char kServer[] = "trv_fbench";
const char kSelect[] = "select a, b, c, d, e, f, g, h from t";
/* The recording's phases: connect, OPEN, the FETCH loop, CLOSE and FREE. */
enum { PHASE_CONNECT = 0, PHASE_OPEN = 1, PHASE_FETCH = 2, PHASE_CLOSE = 3, PHASE_END = 4 };

/* ---- the host variables, and what the rows summed to ---- */

struct Totals {
    long long rows = 0, nulls = 0, ints = 0, days = 0, text = 0;
    double floats = 0;
    bool operator==(const Totals &o) const
    {
        return rows == o.rows && nulls == o.nulls && ints == o.ints && days == o.days && text == o.text &&
               floats == o.floats;
    }
};

struct HostRow {
    int32_t a = 0;
    int64_t b = 0;
    float c = 0;
    double d = 0;
    dec_t e{};
    int32_t f = 0;
    char g[21] = {};
    char h[41] = {};
    int16_t ind[8] = {};
    sqlvar v[8];
    sqlda da{};

    HostRow()
    {
        int types[8] = {HOST_INT, HOST_BIGINT, HOST_FLOAT, HOST_DOUBLE, HOST_DECIMAL, HOST_DATE, HOST_CHAR, HOST_CHAR};
        void *data[8] = {&a, &b, &c, &d, &e, &f, g, h};
        int32_t lens[8] = {4, 8, 4, 8, (int32_t)sizeof(dec_t), 4, (int32_t)sizeof g, (int32_t)sizeof h};
        memset(v, 0, sizeof v);
        for (int i = 0; i < 8; i++) {
            v[i].sqltype = (int16_t)types[i];
            v[i].sqllen = lens[i];
            v[i].sqlvalue = static_cast<char *>(data[i]);
            v[i].sqlnull = &ind[i];
        }
        da.sqld = 8;
        da.sqlvarp = v;
    }

    /* Adds the row to t: NULLs counted, the numbers and text lengths summed
    ** (DECIMAL by its sign, exponent and digit pairs, texts up to their last
    ** non-blank), cheaply, as it runs inside the timed loops. */
    void add_to(Totals *t) const
    {
        t->rows++;
        for (int i = 0; i < 8; i++) t->nulls += ind[i] < 0;
        if (ind[0] >= 0) t->ints += a;
        if (ind[1] >= 0) t->ints += b % 1000;
        if (ind[2] >= 0) t->floats += c;
        if (ind[3] >= 0) t->floats += d;
        if (ind[4] >= 0) {
            t->ints += e.sign * 3 + e.exponent * 5;
            for (int k = 0; k < e.ndigits && k < DEC_MAX_PAIRS; k++) t->ints += e.digits[k];
        }
        if (ind[5] >= 0) t->days += f;
        for (const char *s : {g, h}) {
            size_t n = strlen(s);
            while (n > 0 && s[n - 1] == ' ') n--;
            t->text += (long long)n;
        }
    }
};

/* ---- the database ---- */

/* Runs a script of the source tree with this process's environment, its
** output thrown away: true on exit 0. */
bool run_script(const std::string &name, const std::string &args)
{
    std::string cmd = "'";
    cmd.append(TRV_SOURCE_DIR).append("/scripts/").append(name).append("' ").append(args).append(" >/dev/null");
    return system(cmd.c_str()) == 0;
}

/* The value of row i, column c is NULL for one value in ten. */
bool is_null(long long i, int c) { return (i * 8 + c) % 10 == 0; }

/* Writes rows rows into table t of the database file path in the server's
** storage forms (docs/testlisten.md), in one transaction. */
bool fill_table(const std::string &path, long long rows)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    sqlite3_busy_timeout(db, 60000);
    sqlite3_stmt *ins = nullptr;
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)", -1, &ins, nullptr) ==
                  SQLITE_OK;
    for (long long i = 0; ok && i < rows; i++) {
        sqlite3_reset(ins);
        sqlite3_clear_bindings(ins);
        char dec[48], day[40], g[48], h[80];
        snprintf(dec, sizeof dec, "%s%lld.%02lld", i % 3 == 0 ? "-" : "", i * 37 % 100000000000LL, i % 100);
        date_mdy_t mdy;
        date_to_mdy((int32_t)(i % 20000), &mdy);
        snprintf(day, sizeof day, "%04d-%02d-%02d", mdy.year, mdy.month, mdy.day);
        snprintf(g, sizeof g, "row %lld", i);
        snprintf(h, sizeof h, "%.*s %lld", (int)(i % 30), "a varchar value of rows that v", i);
        if (!is_null(i, 0)) sqlite3_bind_int(ins, 1, (int)(i - rows / 2));
        if (!is_null(i, 1)) sqlite3_bind_int64(ins, 2, i * 1000003LL);
        if (!is_null(i, 2)) sqlite3_bind_double(ins, 3, (double)(float)(i * 0.25));
        if (!is_null(i, 3)) sqlite3_bind_double(ins, 4, i * 1.5);
        if (!is_null(i, 4)) sqlite3_bind_text(ins, 5, dec, -1, SQLITE_TRANSIENT);
        if (!is_null(i, 5)) sqlite3_bind_text(ins, 6, day, -1, SQLITE_TRANSIENT);
        if (!is_null(i, 6)) sqlite3_bind_text(ins, 7, g, -1, SQLITE_TRANSIENT);
        if (!is_null(i, 7)) sqlite3_bind_text(ins, 8, h, -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(ins) == SQLITE_DONE;
    }
    if (!ok) fprintf(stderr, "fetch_bench: filling the table: %s\n", sqlite3_errmsg(db));
    sqlite3_finalize(ins);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

/* A text column read as the server's conversion leaves it in a CHAR host
** variable of size n: the bytes, blank-padded to n - 1, terminated. */
void text_into(sqlite3_stmt *q, int col, char *out, size_t n)
{
    const unsigned char *t = sqlite3_column_text(q, col);
    size_t k = (size_t)sqlite3_column_bytes(q, col);
    if (k > n - 1) k = n - 1;
    memcpy(out, t, k);
    memset(out + k, ' ', n - 1 - k);
    out[n - 1] = '\0';
}

/* (i): the same SELECT through SQLite's C API into the same host types.
** Seconds of the step loop, or -1. */
double run_sqlite(const std::string &path, Totals *totals)
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *q = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT a, b, c, d, e, f, g, h FROM t", -1, &q, nullptr) != SQLITE_OK) {
        fprintf(stderr, "fetch_bench: sqlite: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return -1;
    }
    HostRow r;
    bool ok = true;
    auto t0 = std::chrono::steady_clock::now();
    int rc;
    while (ok && (rc = sqlite3_step(q)) == SQLITE_ROW) {
        for (int c = 0; c < 8; c++) r.ind[c] = sqlite3_column_type(q, c) == SQLITE_NULL ? -1 : 0;
        if (r.ind[0] == 0) r.a = sqlite3_column_int(q, 0);
        if (r.ind[1] == 0) r.b = sqlite3_column_int64(q, 1);
        if (r.ind[2] == 0) r.c = (float)sqlite3_column_double(q, 2);
        if (r.ind[3] == 0) r.d = sqlite3_column_double(q, 3);
        if (r.ind[4] == 0)
            ok = dec_from_text_neutral((const char *)sqlite3_column_text(q, 4), sqlite3_column_bytes(q, 4), &r.e) == 0;
        if (r.ind[5] == 0) {
            date_mdy_t mdy;
            int y = 0, m = 0, d = 0;
            ok = ok && sscanf((const char *)sqlite3_column_text(q, 5), "%d-%d-%d", &y, &m, &d) == 3;
            mdy.year = (int16_t)y;
            mdy.month = (int16_t)m;
            mdy.day = (int16_t)d;
            ok = ok && date_from_mdy(&mdy, &r.f) == 0;
        }
        if (r.ind[6] == 0) text_into(q, 6, r.g, sizeof r.g);
        else r.g[0] = '\0';
        if (r.ind[7] == 0) text_into(q, 7, r.h, sizeof r.h);
        else r.h[0] = '\0';
        r.add_to(totals);
    }
    auto t1 = std::chrono::steady_clock::now();
    ok = ok && rc == SQLITE_DONE;
    sqlite3_finalize(q);
    sqlite3_close(db);
    return ok ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

/* ---- the client's cursor ---- */

/* OPEN, the FETCH loop and CLOSE with FREE on the current connection,
** phase marking each part (for the relay); the prepared statement's server
** id into *id. Seconds of the FETCH loop, or -1. */
template <typename Phase>
double run_cursor(rt_sql_state_t *state, Phase phase, int32_t *id, Totals *totals)
{
    phase(PHASE_OPEN);
    rt_statement_t *p = rt_prepare_st("fb_p", kSelect, nullptr, nullptr, -1, nullptr, 0, state);
    rt_statement_t *c = p != nullptr ? rt_stmt_locate_st(1, "fb_c", 0, state) : nullptr;
    if (c == nullptr || rt_cursor_declare_st(c, "fb_c", p, 0, 0, state) != 0 ||
        rt_cursor_open_st(c, nullptr, nullptr, nullptr, 0, 0, state) != 0) {
        fprintf(stderr, "fetch_bench: OPEN failed: %d %s\n", rt_sqlca()->sqlcode, rt_sqlca()->sqlerrm);
        return -1;
    }
    *id = p->stmt_id;
    HostRow r;
    rt_fetch_spec_t spec{};
    spec.direction = 1;
    phase(PHASE_FETCH);
    auto t0 = std::chrono::steady_clock::now();
    int32_t rc;
    while ((rc = rt_cursor_fetch_st(0, c, nullptr, &r.da, nullptr, &spec, state)) == 0) r.add_to(totals);
    auto t1 = std::chrono::steady_clock::now();
    phase(PHASE_CLOSE);
    if (rc != 100) fprintf(stderr, "fetch_bench: FETCH failed: %d %s\n", rc, rt_sqlca()->sqlerrm);
    bool closed = rt_cursor_close_st(c, state) == 0 && rt_cursor_free_st(c, state) == 0 &&
                  rt_cursor_free_st(p, state) == 0;
    phase(PHASE_END);
    return rc == 100 && closed ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

/* The connection-level fields a request encoder or reply reader reads,
** copied from the recorded connection to the replay's association. */
void copy_session(const rt_connection_t *from, rt_connection_t *to)
{
    memcpy(to->caps, from->caps, sizeof to->caps);
    to->server_level = from->server_level;
    memcpy(to->version, from->version, sizeof to->version);
    to->db_open = from->db_open;
    to->sqlwarn1 = from->sqlwarn1;
    to->sqlwarn2 = from->sqlwarn2;
    to->sqlwarn3 = from->sqlwarn3;
    to->sqlwarn4 = from->sqlwarn4;
    to->sqlwarn6 = from->sqlwarn6;
    to->sqlwarn7 = from->sqlwarn7;
    to->optofc = from->optofc;
    to->optmsg = from->optmsg;
    to->varchar_pad = from->varchar_pad;
    to->edition = from->edition;
}

/* The replay run: the cursor over sqli_bench's association, whose peer
** answers from the recording. Seconds of the FETCH loop, or -1. */
double run_replay(rt_sql_state_t *state, const rt_connection_t *recorded, const std::vector<WireChunk> &chunks,
                  Totals *totals)
{
    BenchLink k;
    if (!k.ok) return -1;
    copy_session(recorded, k.conn);
    rt_connection_t *saved = state->connection;
    state->connection = k.conn;
    bool served = false;
    std::thread peer([&] { served = wire_serve(k.server_fd, chunks, PHASE_OPEN, PHASE_CLOSE); });
    int32_t id = 0;
    double secs = run_cursor(state, [](int) {}, &id, totals);
    if (secs < 0) wire_abort(k.server_fd);
    peer.join();
    rt_conn_stmts_drop(state);
    state->connection = saved;
    if (!served) fprintf(stderr, "fetch_bench: the replay peer saw other requests than recorded\n");
    return served ? secs : -1;
}

/* ---- the floor ---- */

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the floor's big-endian forms swap the bytes of a little-endian host");

/* How the floor reads a column into its receiver. */
enum FloorOp { F_INT4, F_BIGINT, F_SMALLFLOAT, F_FLOAT, F_DEC, F_CHAR, F_VARCHAR_CHAR };

/* A column of the SELECT as the floor plans it: the receiver it was planned
** for (type and length), the column's declared length and its image size. */
struct FloorCol {
    FloorOp op;
    int16_t vtype;
    int32_t vlen, clen, size;
};

/* The least any FETCH into host variables does for one row image of the
** SELECT (row at p, len bytes) into the receivers of da, written plainly:
** the SQL state's code and warnings cleared; the receiver count and, per
** column, the receiver's type, length and data pointer compared with those
** the plan was made for (the program may change them between FETCHes);
** the image measured against the row's end; the value's NULL form tested,
** the value converted into the receiver (numbers from their big-endian
** forms, floats in the thread's float format, DECIMAL into its normal form
** by the library's loader, CHAR copied and blank-padded, VARCHAR copied and
** padded as the thread's VARCHAR setting says) and terminated; the
** indicator stored. Nothing else: no describe of other columns, no
** code-set conversion (refused), no other receiver types (refused). false
** for what it does not take. */
bool floor_row(const uint8_t *p, int64_t len, const FloorCol *plan, sqlda *da, rt_sql_state_t *state)
{
    rt_sqlca_t *ca = state->sqlca;
    ca->sqlcode = 0;
    memset(ca->sqlwarn, 0, sizeof ca->sqlwarn);
    if (da->sqld != 8 || sqli_dbapicode_active != 0) return false;
    int32_t order = rt_float_format_state(state->back);
    int32_t pad = rt_pad_varchar_state(state->back);
    const uint8_t *end = p + len;
    for (int c = 0; c < 8; c++) {
        const FloorCol &fc = plan[c];
        sqlvar *v = &da->sqlvarp[c];
        if (v->sqltype != fc.vtype || v->sqllen != fc.vlen || v->sqlvalue == nullptr) return false;
        if (fc.size > end - p) return false; /* a cut image */
        char *dst = v->sqlvalue;
        int16_t ind = 0;
        switch (fc.op) {
        case F_INT4: {
            uint32_t u;
            memcpy(&u, p, 4);
            int32_t x = (int32_t)__builtin_bswap32(u);
            memcpy(dst, &x, 4);
            if (x == INT32_MIN) ind = -1;
            break;
        }
        case F_BIGINT: {
            uint64_t u;
            memcpy(&u, p, 8);
            int64_t x = (int64_t)__builtin_bswap64(u);
            memcpy(dst, &x, 8);
            if (x == INT64_MIN) ind = -1;
            break;
        }
        case F_SMALLFLOAT: {
            int16_t is_null = 0;
            float x = (float)ld_float_or_null_ord(p, &is_null, order);
            memcpy(dst, &x, 4);
            if (is_null) ind = -1;
            break;
        }
        case F_FLOAT: {
            int16_t is_null = 0;
            double x = ld_double_or_null_ord(p, &is_null, order);
            memcpy(dst, &x, 8);
            if (is_null) ind = -1;
            break;
        }
        case F_DEC: {
            dec_t x;
            memset(&x, 0, sizeof x);
            dec_load(p, fc.size, &x);
            if (x.sign == DEC_NULL_SIGN) {
                ind = -1;
                memcpy(&x, dst, sizeof x);
                dec_set_null(&x);
            }
            memcpy(dst, &x, sizeof x);
            break;
        }
        case F_CHAR: {
            int32_t n = fc.vlen - 1;
            if (p[0] == 0) {
                dst[0] = '\0';
                ind = -1;
                break;
            }
            if (fc.clen > n) return false; /* a cut value: not the floor's */
            memcpy(dst, p, (size_t)fc.clen);
            memset(dst + fc.clen, ' ', (size_t)(n - fc.clen));
            dst[n] = '\0';
            break;
        }
        case F_VARCHAR_CHAR: {
            int32_t n = p[0];
            if (n + 1 > fc.size) return false; /* a cut image */
            if (n == 1 && p[1] == 0) {
                dst[0] = '\0';
                ind = -1;
                break;
            }
            int32_t width = fc.vlen - 1;
            if (n > width) return false;
            memcpy(dst, p + 1, (size_t)n);
            if (pad == 1)
                memset(dst + n, ' ', (size_t)(width - n));
            else if (n < width)
                dst[n] = '\0';
            dst[width] = '\0';
            break;
        }
        }
        if (v->sqlnull != nullptr)
            *v->sqlnull = ind;
        else if (ind < 0)
            return false; /* other indicators: not the floor's */
        p += fc.size;
    }
    return true;
}

/* The floor's run: the recorded bytes of the FETCH loop moved as the plain
** side moves them, each reply received into one buffer and its rows read
** from there by floor_row (no copy of a row), each row added to totals as
** the other sides add theirs. Seconds, or -1. */
double run_floor(rt_sql_state_t *state, const rt_connection_t *recorded, const std::vector<WireChunk> &chunks,
                 Totals *totals)
{
    HostRow r;
    /* the plan, made once for r's receivers (its checks run every row) */
    const FloorCol plan[8] = {
        {F_INT4, HOST_INT, 4, 4, 4},
        {F_BIGINT, HOST_BIGINT, 8, 8, 8},
        {F_SMALLFLOAT, HOST_FLOAT, 4, 4, 4},
        {F_FLOAT, HOST_DOUBLE, 8, 8, 8},
        {F_DEC, HOST_DECIMAL, (int32_t)sizeof(dec_t), (16 << 8) | 2, dec_stored_len((16 << 8) | 2)},
        {F_INT4, HOST_DATE, 4, 4, 4},
        {F_CHAR, HOST_CHAR, 21, 20, 20},
        {F_VARCHAR_CHAR, HOST_CHAR, 41, 40, 41},
    };
    int64_t rowlen = 0;
    for (const FloorCol &c : plan) rowlen += c.size;
    bool long_rows = (recorded->caps[0] & 0x20) != 0;
    int hdr = long_rows ? 8 : 6;
    auto take = [&](const uint8_t *b, size_t n) {
        const uint8_t *p = b, *end = b + n;
        /* the rows, until the reply's closing messages */
        while (end - p >= hdr && ((p[0] << 8) | p[1]) == 14) {
            int64_t len = long_rows ? (int64_t)(int32_t)(((uint32_t)p[4] << 24) | ((uint32_t)p[5] << 16) |
                                                         ((uint32_t)p[6] << 8) | p[7])
                                    : (int64_t)((p[4] << 8) | p[5]);
            if (((p[2] << 8) | p[3]) != 0 || len != rowlen || len + (len & 1) > end - p - hdr) return false;
            if (!floor_row(p + hdr, len, plan, &r.da, state)) return false;
            r.add_to(totals);
            p += hdr + len + (len & 1);
        }
        return true;
    };
    return wire_replay_taken(chunks, PHASE_FETCH, PHASE_FETCH, take);
}

/* ---- reporting ---- */

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double least(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

/* The busy line of statement id among the server's lines: its fetch time
** in seconds, or -1. */
double busy_fetch_secs(const std::string &out, int32_t id)
{
    std::string head = "busy: connection ";
    double found = -1;
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        int conn = 0, stmt = 0;
        long long n = 0, ns = 0, f = 0, fns = 0, p = 0, pns = 0;
        if (sscanf(out.c_str() + at,
                   "busy: connection %d, statement %d, requests %lld in %lld ns, fetch %lld in %lld ns, put %lld in %lld ns",
                   &conn, &stmt, &n, &ns, &f, &fns, &p, &pns) == 8 &&
            stmt == id)
            found = fns / 1e9;
    }
    return found;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    long long rows = argc > 2 ? atoll(argv[2]) : 1000000;
    if (rounds < 3 || rows < 1) {
        fprintf(stderr, "usage: fetch_bench [ROUNDS] [ROWS]   (at least 3 rounds)\n");
        return 2;
    }
    char dir[] = "/tmp/trv-fetch-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        perror("fetch_bench: work directory");
        return 1;
    }
    std::string work = dir, data = work + "/data";
    setenv("DIZUROZAVOR", TRV_PRODUCT_DIR, 0);
    setenv("TRV_PLATFORM_ROOT", (work + "/platform").c_str(), 1);
    setenv("VIZURURISERVER", kServer, 1);
    setenv("FET_BUF_SIZE", "32767", 1);
    for (const char *v : {"OPTOFC", "OPTMSG", "SQLIDEBUG", "BIG_FET_BUF_SIZE", "VIZURURISQLHOSTS"}) unsetenv(v);
    int rc = 1;
    trvtest::ListenerChild listener;
    /* The entry names port 0 for the listener, then the port it bound. */
    int server_port = -1;
    if (!run_script("seed-registry", kServer) || !run_script("seed-sqlhosts", std::string(kServer) + " 0")) {
        fprintf(stderr, "fetch_bench: the registry could not be seeded\n");
    } else if (!listener.start(kServer, {}, {"-D", data, "--busy"}) || !listener.wait_ready() ||
               (server_port = listener.port()) <= 0) {
        fprintf(stderr, "fetch_bench: testlisten did not start: %s\n", listener.err().c_str());
    } else if (!run_script("seed-sqlhosts", std::string(kServer) + " " + std::to_string(server_port))) {
        fprintf(stderr, "fetch_bench: the registry could not be seeded\n");
    } else {
        rc = 0;
    }
    rt_sql_state_t *state = rc == 0 && rt_thread_state() != nullptr ? rt_sql_state() : nullptr;
    if (rc == 0 && (state == nullptr || security_init() != 0 || rt_asf_init(state) != 0)) {
        fprintf(stderr, "fetch_bench: no client state\n");
        rc = 1;
    }
    /* The database: made through the server, filled straight into its
    ** file in the server's storage forms. */
    if (rc == 0) {
        std::string target = std::string("@") + kServer;
        rt_connect(0, RT_CONNECT_NAMED, target.c_str(), "setup", nullptr, 0);
        bool made = rt_sqlca()->sqlcode == 0 && rt_execute_immediate_st("create database fb", state) == 0 &&
                    rt_execute_immediate_st("create table t (a integer, b bigint, c smallfloat, d float, "
                                            "e decimal(16,2), f date, g char(20), h varchar(40))",
                                            state) == 0;
        if (!made) fprintf(stderr, "fetch_bench: the table: %d %s\n", rt_sqlca()->sqlcode, rt_sqlca()->sqlerrm);
        rt_disconnect(RT_DISC_NAMED, "setup", 0, 0);
        printf("filling %lld rows ...\n", rows);
        fflush(stdout);
        if (!made || !fill_table(data + "/fb.db", rows)) rc = 1;
    }
    /* The recording: the client through the relay, whose port the entry
    ** names for this one connection. */
    std::vector<WireChunk> chunks;
    rt_connection_t recorded{};
    if (rc == 0) {
        WireRelay relay;
        int relay_port = relay.start(server_port);
        Totals t;
        int32_t id = 0;
        bool ok = relay_port > 0 && run_script("seed-sqlhosts", std::string(kServer) + " " + std::to_string(relay_port));
        if (ok) {
            rt_connect(0, RT_CONNECT_NAMED, (std::string("fb@") + kServer).c_str(), "rec", nullptr, 0);
            ok = rt_sqlca()->sqlcode == 0;
        }
        if (ok) {
            ok = run_cursor(state, [&](int p) { relay.set_phase(p); }, &id, &t) >= 0;
            copy_session(state->connection, &recorded);
            rt_disconnect(RT_DISC_NAMED, "rec", 0, 0);
        }
        ok = relay.finish(&chunks) && ok &&
             run_script("seed-sqlhosts", std::string(kServer) + " " + std::to_string(server_port));
        if (!ok) {
            fprintf(stderr, "fetch_bench: the recording failed: %d %s\n", rt_sqlca()->sqlcode, rt_sqlca()->sqlerrm);
            rc = 1;
        } else {
            printf("recorded: %zu request bytes, %zu reply bytes in the FETCH loop, %lld rows\n",
                   wire_bytes(chunks, PHASE_FETCH, PHASE_FETCH, false), wire_bytes(chunks, PHASE_FETCH, PHASE_FETCH, true),
                   t.rows);
        }
    }
    if (rc == 0) {
        rt_connect(0, RT_CONNECT_NAMED, (std::string("fb@") + kServer).c_str(), "main", nullptr, 0);
        if (rt_sqlca()->sqlcode != 0) {
            fprintf(stderr, "fetch_bench: connect: %d %s\n", rt_sqlca()->sqlcode, rt_sqlca()->sqlerrm);
            rc = 1;
        }
    }

    std::vector<double> server, busy, replay, plain, lite, low;
    for (int r = 1; rc == 0 && r <= rounds; r++) {
        Totals ts, tr, tl, tf;
        /* the server logs every request: the listener child's own thread
        ** reads its lines while the loop runs, so the pipe never fills;
        ** the busy line is waited for only after the loop (a waiter woken
        ** by every line would take time from both sides being timed) */
        size_t lines_before = listener.count("busy: ");
        int32_t id = 0;
        double s = run_cursor(state, [](int) {}, &id, &ts);
        bool drained = listener.wait_count("busy: ", lines_before + 1, 3600);
        double b = drained ? busy_fetch_secs(listener.out(), id) : -1;
        double p = run_replay(state, &recorded, chunks, &tr);
        double w = wire_replay_plain(chunks, PHASE_FETCH, PHASE_FETCH);
        double q = run_sqlite(data + "/fb.db", &tl);
        double f = run_floor(state, &recorded, chunks, &tf);
        if (s < 0 || b < 0 || p < 0 || w < 0 || q < 0 || f < 0 || !(ts == tl) || !(tr == tl) || !(tf == tl) ||
            ts.rows != rows) {
            fprintf(stderr,
                    "fetch_bench: round %d failed (server %.3f, busy %.3f, replay %.3f, plain %.3f, sqlite %.3f, "
                    "floor %.3f; rows %lld, %lld, %lld, %lld; totals %s)\n",
                    r, s, b, p, w, q, f, ts.rows, tr.rows, tl.rows, tf.rows,
                    ts == tl && tr == tl && tf == tl ? "equal" : "differ");
            rc = 1;
            break;
        }
        printf("round %d: server %.3f s (busy %.3f s), replay %.3f s, plain %.3f s, sqlite %.3f s, floor %.3f s\n", r,
               s, b, p, w, q, f);
        fflush(stdout);
        server.push_back(s);
        busy.push_back(b);
        replay.push_back(p);
        plain.push_back(w);
        lite.push_back(q);
        low.push_back(f);
    }
    if (rc == 0) {
        for (int k = 0; k < 2; k++) {
            auto pick = [&](const std::vector<double> &v) { return k == 0 ? median(v) : least(v); };
            double s = pick(server), b = pick(busy), p = pick(replay), w = pick(plain), q = pick(lite), f = pick(low);
            printf("%s: server %.3f s, busy %.3f s, replay %.3f s, plain %.3f s, sqlite %.3f s, floor %.3f s\n",
                   k == 0 ? "median" : "minimum", s, b, p, w, q, f);
            printf("%s ratios: replay / plain %.2f (target 1.5), server / (plain + busy) %.2f (target 1.5), "
                   "server / sqlite %.2f, floor / plain %.2f, replay / floor %.2f\n",
                   k == 0 ? "median" : "minimum", p / w, s / (w + b), s / q, f / w, p / f);
        }
        rt_disconnect(RT_DISC_NAMED, "main", 0, 0);
    }
    if (listener.stop() != 0 && rc == 0) fprintf(stderr, "fetch_bench: testlisten did not end cleanly\n");
    std::string rm = "rm -rf '" + work + "'";
    if (system(rm.c_str()) != 0) fprintf(stderr, "fetch_bench: %s failed\n", rm.c_str());
    return rc;
}
