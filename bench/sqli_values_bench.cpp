/*
** Input values on the wire: ROWS rows written as message 5 by
** sqli_put_bind_values into the stream of a loopback association, whose
** server reads and drops them, against sqli_put_bytes of the same messages
** encoded once beforehand (a plain copy into the send buffer). Two rows:
** eight mixed values (INTEGER, SMALLINT, CHAR(32), VARCHAR(64),
** DECIMAL(16,2), FLOAT, DATE, INT8) and eight CHAR(200). Prints each round,
** the median and minimum of each side and their ratios (encoder / copy),
** and the same of the writing thread's processor time in the timed part
** (its encoding or copying and its sends), which a loaded machine disturbs
** less than the clock.
**
** A third side, the floor, is timed in the same rounds over the same kind
** of association: the least any encoder of message 5 must do for the row,
** written plainly. Per message it reads the connection's names bit, the
** decimal-float mode and the stream's float order once; per value it reads
** the program's descriptor (type word, length, data and indicator
** pointers), maps the type, tests the indicator and the value's own NULL
** form, refuses a float that is not finite and a text past the CHAR limit,
** measures a character array within its declared length, and writes type,
** NULL flag, precision word and the value's wire bytes (a DECIMAL's stored
** digits, INT8's 10-byte form) straight behind the send cursor, as the
** encoder does. It skips what no list of this bench needs (names, code-set
** conversion, collections, the other types: it refuses those) but nothing
** its values need; its bytes are checked against the encoder's before any
** round. Its ratio against the copy is what no encoder can go below.
**
**   sqli_values_bench [ROUNDS] [ROWS] [mixed|char]
**                                   default 3 rounds, 100,000 rows, both rows
*/
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/sqli_bench_link.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_conn.h"
#include "sqlclient/stmt/sqli_stream.h"
#include "sqlclient/stmt/sqli_values.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_int8.h"
#include "sqlclient/types/rt_types.h"
#include "sqlclient/types/stored_form.h"
#include "testsupport/trv_paths.h"

namespace
{

/* The values of one row and their descriptor area. */
struct Row {
    int32_t a = 123456;
    int16_t b = -12;
    char c[33];
    char d[65];
    dec_t e;
    double f = 3.25;
    int32_t g = 45000;
    qrv_int8_t h;
    char wide[8][201];
    sqlvar v[8];
    sqlda da{};

    explicit Row(bool chars)
    {
        memset(c, 0, sizeof c);
        memset(d, 0, sizeof d);
        memcpy(c, "a character value of thirty two", 31);
        memcpy(d, "a varying character value", 25);
        dec_from_double(12345678901234.25, &e);
        int8_from_long8(9876543210LL, &h);
        memset(v, 0, sizeof v);
        if (chars) {
            for (int i = 0; i < 8; i++) {
                memset(wide[i], 'a' + i, 200);
                wide[i][200] = '\0';
                v[i].sqltype = HOST_CHAR;
                v[i].sqllen = 201;
                v[i].sqlvalue = wide[i];
            }
        } else {
            int types[8] = {HOST_INT, HOST_SHORT, HOST_CHAR, HOST_VARCHAR, HOST_DECIMAL, HOST_DOUBLE, HOST_DATE, HOST_INT8};
            void *data[8] = {&a, &b, c, d, &e, &f, &g, &h};
            int32_t lens[8] = {4, 2, 33, 65, (int32_t)sizeof(dec_t), 8, 4, (int32_t)sizeof(qrv_int8_t)};
            for (int i = 0; i < 8; i++) {
                v[i].sqltype = (int16_t)types[i];
                v[i].sqllen = lens[i];
                v[i].sqlvalue = static_cast<char *>(data[i]);
            }
        }
        da.sqld = 8;
        da.sqlvarp = v;
    }
};

/* One message 5 of the row, as write (the encoder or the floor) puts it
** into a fresh link's send buffer; "" when the link or the write fails. */
std::string written(Row &row, rt_sql_state_t *state, int (*write)(Row &, rt_sql_state_t *, sqli_stream_t *))
{
    BenchLink k;
    if (!k.ok) return "";
    rt_connection_t *saved = state->connection;
    state->connection = k.conn;
    sqli_stream_t *s = k.conn->stream;
    uint8_t *from = s->send_cursor;
    std::string out;
    if (write(row, state, s) == 0) out.assign((const char *)from, (size_t)(s->send_cursor - from));
    state->connection = saved;
    return out;
}

/* One message 5 of the row, as the encoder writes it. */
std::string encoded(Row &row, rt_sql_state_t *state)
{
    return written(row, state, [](Row &r, rt_sql_state_t *st, sqli_stream_t *) {
        return sqli_put_bind_values(5, &r.da, nullptr, st);
    });
}

/* ---- the floor ---- */

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the floor's big-endian forms swap the bytes of a little-endian host");

inline void be16(uint8_t *o, int32_t v)
{
    uint16_t x = __builtin_bswap16((uint16_t)v);
    memcpy(o, &x, 2);
}
inline void be32(uint8_t *o, int32_t v)
{
    uint32_t x = __builtin_bswap32((uint32_t)v);
    memcpy(o, &x, 4);
}

/* The floor's message: written behind the send cursor of s while the room
** lasts, else into spill, whose bytes go with one sqli_put_bytes. */
struct FloorOut {
    uint8_t *at;
    int64_t len = 0, cap;
    bool spilled = false;
    uint8_t spill[16384];
    FloorOut(sqli_stream_t *s) : at(s->send_cursor), cap(s->send_room > 0 && s->send_cursor != nullptr ? s->send_room : 0) {}
    /* Room for n more bytes: where they go, or null past the spill. */
    uint8_t *take(int64_t n)
    {
        if (len + n > cap) {
            if (spilled || len + n > (int64_t)sizeof spill) return nullptr;
            if (len > 0) memcpy(spill, at, (size_t)len);
            at = spill;
            cap = sizeof spill;
            spilled = true;
        }
        uint8_t *o = at + len;
        len += n;
        return o;
    }
};

/* One message 5 of the list da by the floor's rules (see the top of the
** file) into s: 0, or -1 for a value it does not take or a refused one. */
int floor_message(const sqlda *da, rt_sql_state_t *state, sqli_stream_t *s)
{
    if (s->puts_refused != 0) return -1;
    const rt_connection_t *c = state->connection;
    if ((c->caps[0] & 0x20) != 0 || c->sqlwarn4 != 0) return -1; /* names, decimal floats: not the floor's */
    int32_t order = s->data_mode == 1 ? FLOAT_ORDER_MSB_FIRST : 0;
    int32_t n = da->sqld;
    FloorOut out(s);
    uint8_t *o = out.take(4);
    if (o == nullptr) return -1;
    be16(o, 5);
    be16(o + 2, n);
    for (int32_t i = 0; i < n; i++) {
        const sqlvar *v = &da->sqlvarp[i];
        int32_t host = v->sqltype & 0xFF;
        int32_t high = v->sqltype & 0x8000;
        const char *p = v->sqlvalue;
        const int16_t *ind = v->sqlnull;
        if (ind == nullptr && v->sqlindvalue != nullptr) return -1;
        bool null = p == nullptr || (ind != nullptr && *ind < 0);
        bool own_null = !null && (ind == nullptr || *ind == 0); /* the value's own NULL form counts */
        int32_t wire;
        switch (host) {
        case HOST_INT:
        case HOST_DATE: {
            int32_t x = 0;
            if (!null) memcpy(&x, p, 4);
            null = null || (own_null && x == INT32_MIN);
            wire = (host == HOST_INT ? SQL_INTEGER : SQL_DATE) | high;
            if ((o = out.take(null ? 6 : 10)) == nullptr) return -1;
            be16(o, wire);
            if (null) break;
            be16(o + 2, 0);
            be16(o + 4, 0x0A00);
            be32(o + 6, x);
            continue;
        }
        case HOST_SHORT: {
            int16_t x = 0;
            if (!null) memcpy(&x, p, 2);
            null = null || (own_null && x == INT16_MIN);
            if ((o = out.take(null ? 6 : 8)) == nullptr) return -1;
            be16(o, SQL_SMALLINT | high);
            if (null) break;
            be16(o + 2, 0);
            be16(o + 4, 0x0500);
            be16(o + 6, x);
            continue;
        }
        case HOST_CHAR:
        case HOST_VARCHAR: {
            int32_t len = 0;
            if (!null) {
                len = v->sqllen > 0 ? (int32_t)strnlen(p, (size_t)v->sqllen) : (int32_t)strlen(p);
                null = ind == nullptr && p[0] == '\0';
            }
            if (len > SQLI_CHAR_LIMIT) return -1;
            wire = (host == HOST_CHAR ? SQL_CHAR : SQL_VARCHAR) | high;
            if ((o = out.take(null ? 6 : 8 + len + (len & 1))) == nullptr) return -1;
            be16(o, wire);
            if (null) break;
            be16(o + 2, 0);
            be16(o + 4, 0);
            be16(o + 6, len);
            memcpy(o + 8, p, (size_t)len);
            if (len & 1) o[8 + len] = 0;
            continue;
        }
        case HOST_DECIMAL: {
            const dec_t *d = reinterpret_cast<const dec_t *>(p);
            if (!null && (d->ndigits < 0 || d->ndigits > DEC_MAX_PAIRS)) return -1; /* no stored form: not the floor's */
            null = null || (own_null && d->sign == DEC_NULL_SIGN);
            if (null) {
                if ((o = out.take(6)) == nullptr) return -1;
                be16(o, SQL_DECIMAL | high);
                break;
            }
            int32_t len = d->ndigits + 1;
            if ((o = out.take(8 + len + (len & 1))) == nullptr) return -1;
            be16(o, SQL_DECIMAL | high);
            be16(o + 2, 0);
            be16(o + 4, dec_precision_scale_raw(d));
            be16(o + 6, len);
            dec_store(d, o + 8, len);
            if (len & 1) o[8 + len] = 0;
            continue;
        }
        case HOST_DOUBLE: {
            double x = 0;
            uint64_t bits = ~(uint64_t)0;
            if (!null) memcpy(&bits, p, 8);
            null = null || (own_null && bits == ~(uint64_t)0);
            if (!null) {
                if (((bits >> 52) & 0x7FF) == 0x7FF) return -1; /* not finite: refused */
                memcpy(&x, &bits, 8);
            }
            if ((o = out.take(null ? 6 : 14)) == nullptr) return -1;
            be16(o, SQL_FLOAT | high);
            if (null) break;
            be16(o + 2, 0);
            be16(o + 4, 0);
            st_double_ord(x, o + 6, order);
            continue;
        }
        case HOST_INT8: {
            const qrv_int8_t *x = reinterpret_cast<const qrv_int8_t *>(p);
            null = null || (own_null && x->sign == 0);
            if ((o = out.take(null ? 6 : 16)) == nullptr) return -1;
            be16(o, SQL_INT8 | high);
            if (null) break;
            be16(o + 2, 0);
            be16(o + 4, 0x1300);
            int8_store(x, o + 6);
            continue;
        }
        default:
            return -1;
        }
        /* NULL: flag -1 and a zero precision word after the type */
        be16(o + 2, -1);
        be16(o + 4, 0);
    }
    if (out.spilled) return sqli_put_bytes(out.spill, (int32_t)out.len, s) == 0 ? 0 : -1;
    s->send_cursor += out.len;
    s->send_room -= (int32_t)out.len;
    return 0;
}

/* One message 5 of the row, as the floor writes it. */
std::string floor_encoded(Row &row, rt_sql_state_t *state)
{
    return written(row, state, [](Row &r, rt_sql_state_t *st, sqli_stream_t *s) { return floor_message(&r.da, st, s); });
}

enum Side { ENCODER, COPY, FLOOR };

/* Seconds for rows messages into the stream, flushed and read by the
** server; -1 on failure. */
double run(Side side, Row &row, const std::string &msg, size_t rows, rt_sql_state_t *state, double *cpu)
{
    BenchLink k;
    if (!k.ok) return -1;
    rt_connection_t *saved = state->connection;
    state->connection = k.conn;
    sqli_stream_t *s = k.conn->stream;
    bool peer_ok = false, ok = true;
    size_t total = rows * msg.size();
    auto t0 = std::chrono::steady_clock::now();
    std::thread peer([&] { peer_ok = plain_sink(k.server_fd, total, 32768); });
    double c0 = bench_thread_cpu();
    for (size_t i = 0; i < rows && ok; i++)
        ok = (side == ENCODER ? sqli_put_bind_values(5, &row.da, nullptr, state)
              : side == COPY  ? sqli_put_bytes(msg.data(), (int32_t)msg.size(), s)
                              : floor_message(&row.da, state, s)) == 0;
    if (ok) ok = sqli_flush(s) == 0;
    *cpu = bench_thread_cpu() - c0;
    peer.join();
    auto t1 = std::chrono::steady_clock::now();
    state->connection = saved;
    return ok && peer_ok ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/* The rounds of one row: encoder, copy and floor in turn each round, each
** round printed, then the median and minimum of each side's clock and
** processor time with the ratios to the copy. TRV_BENCH_SIDE=1, 2 or 3
** runs that side alone (encoder, copy, floor). false after a failed run. */
bool three_sides(const char *name, int rounds, Row &row, const std::string &msg, size_t rows, rt_sql_state_t *state)
{
    if (!bench_row_wanted(name)) return true;
    static const char *names[3] = {"encoder", "copy", "floor"};
    const char *only = getenv("TRV_BENCH_SIDE");
    int alone = only != nullptr && only[0] >= '1' && only[0] <= '3' ? only[0] - '1' : -1;
    std::vector<double> clock[3], cpu[3];
    for (int r = 1; r <= rounds; r++) {
        printf("%-10s round %d:", name, r);
        for (int k = 0; k < 3; k++) {
            if (alone >= 0 && k != alone) continue;
            double c = -1;
            double t = run((Side)k, row, msg, rows, state, &c);
            if (t < 0) {
                fprintf(stderr, "\n%s: the %s side failed\n", name, names[k]);
                return false;
            }
            clock[k].push_back(t);
            cpu[k].push_back(c);
            printf(" %s %.3f s (cpu %.4f s)%s", names[k], t, c, k < 2 && alone < 0 ? "," : "");
        }
        printf("\n");
        fflush(stdout);
    }
    if (alone >= 0) return true;
    for (int m = 0; m < 2; m++) {
        auto pick = [m](const std::vector<double> &v) { return m == 0 ? median_of(v) : *std::min_element(v.begin(), v.end()); };
        double e = pick(clock[0]), c = pick(clock[1]), f = pick(clock[2]);
        double ec = pick(cpu[0]), cc = pick(cpu[1]), fc = pick(cpu[2]);
        const char *what = m == 0 ? "median" : "minimum";
        printf("%-10s %s: encoder %.3f s, copy %.3f s, floor %.3f s; ratio %.2f, floor / copy %.2f, encoder / floor %.2f\n",
               name, what, e, c, f, e / c, f / c, e / f);
        printf("%-10s thread cpu %s: encoder %.4f s, copy %.4f s, floor %.4f s; ratio %.2f, floor / copy %.2f\n", name,
               what, ec, cc, fc, cc > 0 ? ec / cc : 0, cc > 0 ? fc / cc : 0);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    long long rows = argc > 2 ? atoll(argv[2]) : 100000;
    const char *only = argc > 3 ? argv[3] : "";
    if (rounds < 1 || rows < 1 || (only[0] != '\0' && strcmp(only, "mixed") != 0 && strcmp(only, "char") != 0)) {
        fprintf(stderr, "usage: sqli_values_bench [ROUNDS] [ROWS] [mixed|char]\n");
        return 2;
    }
    setenv("DIZUROZAVOR", TRV_PRODUCT_DIR, 0);
    if (rt_thread_state() == nullptr) {
        fprintf(stderr, "no client state\n");
        return 1;
    }
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr || bench_layer_init() != 0) return 1;
    for (bool chars : {false, true}) {
        if (only[0] != '\0' && (strcmp(only, "char") == 0) != chars) continue;
        Row row(chars);
        std::string msg = encoded(row, state);
        if (msg.empty()) {
            fprintf(stderr, "no message\n");
            return 1;
        }
        const char *name = chars ? "CHAR(200)" : "mixed";
        printf("%s: %zu bytes a message\n", name, msg.size());
        /* the floor writes what the encoder writes: the row, and the row
        ** with each value's indicator saying NULL in turn */
        bool same = floor_encoded(row, state) == msg;
        int16_t null_ind = -1;
        for (int i = 0; i < 8 && same; i++) {
            row.v[i].sqlnull = &null_ind;
            same = floor_encoded(row, state) == encoded(row, state);
            row.v[i].sqlnull = nullptr;
        }
        if (!same) {
            fprintf(stderr, "%s: the floor's message differs from the encoder's\n", name);
            return 1;
        }
        if (!three_sides(name, rounds, row, msg, (size_t)rows, state)) return 1;
    }
    return 0;
}
