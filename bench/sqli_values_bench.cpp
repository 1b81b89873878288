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

/* One message 5 of the row, as the encoder writes it. */
std::string encoded(Row &row, rt_sql_state_t *state)
{
    BenchLink k;
    if (!k.ok) return "";
    rt_connection_t *saved = state->connection;
    state->connection = k.conn;
    sqli_stream_t *s = k.conn->stream;
    uint8_t *from = s->send_cursor;
    std::string out;
    if (sqli_put_bind_values(5, &row.da, nullptr, state) == 0) out.assign((const char *)from, (size_t)(s->send_cursor - from));
    state->connection = saved;
    return out;
}

/* Seconds for rows messages into the stream, flushed and read by the
** server; -1 on failure. */
double run(bool encode, Row &row, const std::string &msg, size_t rows, rt_sql_state_t *state, double *cpu)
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
        ok = (encode ? sqli_put_bind_values(5, &row.da, nullptr, state) : sqli_put_bytes(msg.data(), (int32_t)msg.size(), s)) == 0;
    if (ok) ok = sqli_flush(s) == 0;
    *cpu = bench_thread_cpu() - c0;
    peer.join();
    auto t1 = std::chrono::steady_clock::now();
    state->connection = saved;
    return ok && peer_ok ? std::chrono::duration<double>(t1 - t0).count() : -1;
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
        printf("%s: %zu bytes a message\n", chars ? "CHAR(200)" : "mixed", msg.size());
        double cpu = -1;
        bench_compare_cpu(chars ? "CHAR(200)" : "mixed", rounds, "encoder",
                          [&] { return run(true, row, msg, (size_t)rows, state, &cpu); }, "copy",
                          [&] { return run(false, row, msg, (size_t)rows, state, &cpu); }, &cpu);
    }
    return 0;
}
