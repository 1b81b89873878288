/*
** Insert cursors against SQLite's own prepared INSERT: ROWS rows of mixed
** types (INTEGER, BIGINT, SMALLFLOAT, FLOAT, DECIMAL(16,2), DATE, CHAR(20),
** VARCHAR(40), one value in ten NULL) through an insert cursor (BEGIN
** WORK, DECLARE on a prepared INSERT with markers, OPEN, PUT per row with
** changing host values, FLUSH, CLOSE, COMMIT WORK) into the test server
** (testlisten, SQLite underneath) over loopback TCP, against SQLite's
** prepared INSERT (prepared once, bind, step and reset per row, inside one
** BEGIN and COMMIT) run in this process into the same empty table (the
** server's own CREATE TABLE) in a fresh database file. Each round uses a
** new database on both sides. The server runs with its busy-time report
** (--busy): the time it spent on the requests that carried rows (reading
** them, decoding the images, SQLite's own work, the reply) is printed
** beside, so the client's packing and the transport show apart, and so is
** the processor time the client's thread spent in the timed part (its own
** work and its system calls, not its waiting), which a loaded machine
** disturbs less than the clock. Prints each round, the median and minimum
** of both sides and their ratio, then the row count and a checksum of both
** tables read back through SQLite.
**
**   put_bench [ROUNDS] [ROWS]        default 3 rounds, 1,000,000 rows
*/
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "asf/net/tests/drv_test_util.h"
#include "sqlclient/core/rt_conncalls.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_cursor.h"
#include "sqlclient/stmt/rt_disconnect.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_put.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/types/rt_dec.h"
#include "sqlclient/types/rt_types.h"
#include "testsupport/listener_child.h"
#include "testsupport/server_security.h"
#include "testsupport/sqlhosts_entry.h"
#include "testsupport/trv_test.h"

/* The calling thread's processor time, user and system (sqli_bench_plain.cpp). */
double bench_thread_cpu();

namespace
{

const char kServer[] = "trv_putb";
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

/* The host values of row i; value j is NULL when (8i + j) % 10 is 0. */
struct Row {
    int64_t a;
    int64_t b;
    float c;
    double d;
    dec_t e;
    int32_t f;
    char g[21];
    char h[41];
    int16_t ind[8];

    void fill(int64_t i)
    {
        a = i;
        b = i * 1000003;
        c = (float)i / 4;
        d = (double)i / 8;
        dec_from_long((int32_t)(i % 100000000), &e);
        f = (int32_t)(40000 + i % 20000);
        snprintf(g, sizeof g, "name%08lld", (long long)i);
        snprintf(h, sizeof h, "v%lld-%lld", (long long)i, (long long)(i * 7 % 1000));
        for (int j = 0; j < 8; j++) ind[j] = (8 * i + j) % 10 == 0 ? -1 : 0;
    }
};

bool fail(const char *what)
{
    fprintf(stderr, "put_bench: %s: %d %s\n", what, rt_sqlca()->sqlcode, rt_sqlca()->sqlerrm);
    return false;
}

/* The insert cursor's round: rows into database db. */
bool client_round(rt_sql_state_t *state, const std::string &db, int64_t rows, double *secs, double *cpu)
{
    std::string create = "create database " + db + " with log";
    if (rt_execute_immediate_st(create.c_str(), state) != 0) return fail("create database");
    if (rt_execute_immediate_st("create table t (a integer, b bigint, c smallfloat, d float, e decimal(16,2), "
                                "f date, g char(20), h varchar(40))",
                                state) != 0)
        return fail("create table");
    Row row;
    sqlvar v[8];
    int types[8] = {HOST_LONG, HOST_BIGINT, HOST_FLOAT, HOST_DOUBLE, HOST_DECIMAL, HOST_DATE, HOST_CHAR, HOST_VARCHAR};
    void *data[8] = {&row.a, &row.b, &row.c, &row.d, &row.e, &row.f, row.g, row.h};
    int32_t lens[8] = {8, 8, 4, 8, (int32_t)sizeof(dec_t), 4, 21, 41};
    for (int j = 0; j < 8; j++) {
        memset(&v[j], 0, sizeof v[j]);
        v[j].sqltype = (int16_t)types[j];
        v[j].sqllen = lens[j];
        v[j].sqlvalue = static_cast<char *>(data[j]);
        v[j].sqlnull = &row.ind[j];
    }
    sqlda list;
    memset(&list, 0, sizeof list);
    list.sqld = 8;
    list.sqlvarp = v;

    Clock::time_point t0 = Clock::now();
    double c0 = bench_thread_cpu();
    if (rt_execute_immediate_st("begin work", state) != 0) return fail("begin work");
    rt_statement_t *p = rt_prepare_st("ins", "insert into t values (?, ?, ?, ?, ?, ?, ?, ?)", nullptr, nullptr, -1,
                                      nullptr, 0, state);
    if (p == nullptr) return fail("prepare");
    rt_statement_t *c = rt_stmt_locate_st(1, "cur", 0, state);
    if (c == nullptr || rt_cursor_declare_st(c, "cur", p, 0, 0, state) != 0) return fail("declare");
    if (rt_cursor_open_st(c, nullptr, nullptr, nullptr, 0, 0, state) != 0) return fail("open");
    for (int64_t i = 0; i < rows; i++) {
        row.fill(i);
        if (rt_cursor_put_st(c, &list, nullptr, state) != 0) return fail("put");
    }
    if (rt_cursor_flush_st(c, state) != 0) return fail("flush");
    if (rt_cursor_close_st(c, state) != 0) return fail("close");
    if (rt_execute_immediate_st("commit work", state) != 0) return fail("commit work");
    *secs = seconds(t0, Clock::now());
    *cpu = bench_thread_cpu() - c0;
    rt_cursor_free_st(c, state);
    rt_cursor_free_st(p, state);
    return true;
}

/* SQLite's own INSERT of the same rows into a fresh file with the table the
** server made. */
bool sqlite_round(const std::string &server_db, const std::string &file, int64_t rows, double *secs)
{
    sqlite3 *src = nullptr, *db = nullptr;
    std::string ddl;
    if (sqlite3_open(server_db.c_str(), &src) == SQLITE_OK) {
        sqlite3_stmt *q = nullptr;
        if (sqlite3_prepare_v2(src, "select sql from sqlite_master where name = 't'", -1, &q, nullptr) == SQLITE_OK &&
            sqlite3_step(q) == SQLITE_ROW)
            ddl = (const char *)sqlite3_column_text(q, 0);
        sqlite3_finalize(q);
    }
    sqlite3_close(src);
    if (ddl.empty()) {
        fprintf(stderr, "put_bench: no table in %s\n", server_db.c_str());
        return false;
    }
    /* The server's own collations (its DECIMAL order, for one) exist only
    ** in the server: the columns keep their types, compared as SQLite does. */
    ddl = std::regex_replace(ddl, std::regex("[ ]+COLLATE[ ]+TL_[A-Za-z_0-9]+", std::regex::icase), "");
    remove(file.c_str());
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK || sqlite3_exec(db, ddl.c_str(), nullptr, nullptr, nullptr) != 0) {
        fprintf(stderr, "put_bench: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return false;
    }
    Row row;
    Clock::time_point t0 = Clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *ins = nullptr;
    sqlite3_prepare_v2(db, "insert into t values (?, ?, ?, ?, ?, ?, ?, ?)", -1, &ins, nullptr);
    char dec[40], date[16];
    for (int64_t i = 0; i < rows; i++) {
        row.fill(i);
        auto bind = [&](int j, auto fn) {
            if (row.ind[j] < 0) sqlite3_bind_null(ins, j + 1);
            else fn();
        };
        bind(0, [&] { sqlite3_bind_int64(ins, 1, row.a); });
        bind(1, [&] { sqlite3_bind_int64(ins, 2, row.b); });
        bind(2, [&] { sqlite3_bind_double(ins, 3, row.c); });
        bind(3, [&] { sqlite3_bind_double(ins, 4, row.d); });
        bind(4, [&] {
            snprintf(dec, sizeof dec, "%lld.00", (long long)(i % 100000000));
            sqlite3_bind_text(ins, 5, dec, -1, SQLITE_TRANSIENT);
        });
        bind(5, [&] {
            /* the server keeps a DATE as its ISO text */
            std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::year{1899} / 12 / 31} +
                                            std::chrono::days{row.f}};
            snprintf(date, sizeof date, "%04d-%02u-%02u", (int)ymd.year(), (unsigned)ymd.month(), (unsigned)ymd.day());
            sqlite3_bind_text(ins, 6, date, -1, SQLITE_TRANSIENT);
        });
        bind(6, [&] { sqlite3_bind_text(ins, 7, row.g, -1, SQLITE_TRANSIENT); });
        bind(7, [&] { sqlite3_bind_text(ins, 8, row.h, -1, SQLITE_TRANSIENT); });
        if (sqlite3_step(ins) != SQLITE_DONE) {
            fprintf(stderr, "put_bench: sqlite insert: %s\n", sqlite3_errmsg(db));
            sqlite3_finalize(ins);
            sqlite3_close(db);
            return false;
        }
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    *secs = seconds(t0, Clock::now());
    sqlite3_close(db);
    return true;
}

std::string summary(const std::string &file)
{
    sqlite3 *db = nullptr;
    std::string out = "?";
    if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt *q = nullptr;
        if (sqlite3_prepare_v2(db,
                               "select count(*), total(a), total(b), total(c), total(d), total(f), "
                               "total(length(rtrim(g))), total(length(h)), count(e), count(distinct f) from t",
                               -1, &q, nullptr) == SQLITE_OK &&
            sqlite3_step(q) == SQLITE_ROW) {
            char buf[256];
            snprintf(buf, sizeof buf,
                     "rows %lld, sums a %.0f b %.0f c %.2f d %.3f f %.0f, text %.0f + %.0f, decimals %lld, dates %lld",
                     (long long)sqlite3_column_int64(q, 0), sqlite3_column_double(q, 1), sqlite3_column_double(q, 2),
                     sqlite3_column_double(q, 3), sqlite3_column_double(q, 4), sqlite3_column_double(q, 5),
                     sqlite3_column_double(q, 6), sqlite3_column_double(q, 7), (long long)sqlite3_column_int64(q, 8),
                     (long long)sqlite3_column_int64(q, 9));
            out = buf;
        }
        sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return out;
}

/* The summed time of the server's requests that carried rows, in seconds,
** over every busy line printed so far. */
double server_put_seconds(const std::string &out)
{
    double sum = 0;
    for (size_t p = out.find("busy: connection"); p != std::string::npos; p = out.find("busy: connection", p + 1)) {
        int c = 0, st = 0;
        long long n = 0, t = 0, f = 0, u = 0, pp = 0, v = 0;
        if (sscanf(out.c_str() + p, "busy: connection %d, statement %d, requests %lld in %lld ns, fetch %lld in %lld ns, "
                   "put %lld in %lld ns", &c, &st, &n, &t, &f, &u, &pp, &v) == 8)
            sum += (double)v / 1e9;
    }
    return sum;
}

void report(const char *name, std::vector<double> t)
{
    std::sort(t.begin(), t.end());
    printf("%-26s median %8.3f s  min %8.3f s\n", name, t[t.size() / 2], t.front());
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    int64_t rows = argc > 2 ? atoll(argv[2]) : 1000000;
    if (rounds < 1 || rows < 1) {
        fprintf(stderr, "usage: put_bench [ROUNDS] [ROWS]\n");
        return 2;
    }
    trvtest::TempDir root, data;
    setenv("TRV_PLATFORM_ROOT", root.path().c_str(), 1);
    /* A product directory of another build (with its data files) may be
    ** named; this build's own is the default. */
    if (getenv("DIZUROZAVOR") == nullptr) setenv("DIZUROZAVOR", TRV_PRODUCT_DIR, 1);
    setenv("VIZURURISERVER", kServer, 1);
    for (const char *v : {"VIZURURISQLHOSTS", "OPTOFC", "OPTMSG", "SQLIDEBUG", "FET_BUF_SIZE", "BIG_FET_BUF_SIZE"})
        unsetenv(v);
    /* The put buffer is FET_BUF_SIZE's. Each full buffer is one batch and
    ** one round trip, and the round trips' wake-ups are most of what the
    ** clock adds to both sides' work: the test server takes sizes above
    ** 32,767 (capability byte 7 bit 0x01), so the bench asks for 1 MiB,
    ** about 10,700 of its rows a batch (an INSERT's batch holds at most
    ** 32,767 rows). PUT_BENCH_FET_BUF_SIZE chooses another size (32767 the
    ** largest a 16-bit field names, "default" the library's own). */
    const char *put_size = getenv("PUT_BENCH_FET_BUF_SIZE");
    if (put_size == nullptr) put_size = "1048576";
    if (strcmp(put_size, "default") != 0) setenv("FET_BUF_SIZE", put_size, 1);
    trvtest::write_host_files(root.path());
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return fail("client state"), 1;
    trvtest::start_server_security(kServer);
    if (rt_asf_init(state) != 0) return fail("connection layer"), 1;
    trvtest::ListenerChild listener;
    trvtest::start_on_free_port(listener, kServer, {"-D", data.path(), "--busy"});
    if (listener.port() <= 0) {
        fprintf(stderr, "put_bench: testlisten did not start: %s\n", listener.err().c_str());
        return 1;
    }
    rt_connect(0, RT_CONNECT_NAMED, (std::string("@") + kServer).c_str(), "c", nullptr, 0);
    if (rt_sqlca()->sqlcode != 0) return fail("connect"), 1;

    printf("put_bench: %lld rows of 8 mixed columns, %d rounds, FET_BUF_SIZE %s\n", (long long)rows, rounds, put_size);
    std::vector<double> put_t, lite_t, busy_t, cpu_t;
    double busy_before = 0;
    std::string last_server, last_lite;
    for (int r = 0; r < rounds; r++) {
        std::string db = "pb" + std::to_string(r);
        double tp = 0, tl = 0, tc = 0;
        size_t lines = listener.count("busy: connection");
        /* the server's line per request is drained by the listener
        ** child's own thread while the client runs */
        if (!client_round(state, db, rows, &tp, &tc)) return 1;
        /* the insert statement's line comes with its release */
        for (size_t k = lines + 1; k < lines + 16; k++)
            if (!listener.wait_count("busy: connection", k, 30) || server_put_seconds(listener.out()) > busy_before)
                break;
        double busy_now = server_put_seconds(listener.out());
        double tb = busy_now - busy_before;
        busy_before = busy_now;
        busy_t.push_back(tb);
        last_server = data.path() + "/" + db + ".db";
        last_lite = data.path() + "/lite" + std::to_string(r) + ".sqlite";
        if (!sqlite_round(last_server, last_lite, rows, &tl)) return 1;
        put_t.push_back(tp);
        lite_t.push_back(tl);
        cpu_t.push_back(tc);
        printf("round %d: insert cursor %8.3f s (server busy with the rows %7.3f s, client processor %7.3f s)   "
               "sqlite insert %8.3f s   ratio %.2f\n",
               r + 1, tp, tb, tc, tl, tp / tl);
    }
    report("insert cursor (PUT)", put_t);
    report("sqlite prepared insert", lite_t);
    report("server busy with the rows", busy_t);
    report("client processor (PUT)", cpu_t);
    std::vector<double> a = put_t, b = lite_t;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    printf("ratio (median) %.2f   ratio (min) %.2f\n", a[a.size() / 2] / b[b.size() / 2], a.front() / b.front());
    printf("server table: %s\n", summary(last_server).c_str());
    printf("sqlite table: %s\n", summary(last_lite).c_str());
    rt_disconnect(RT_DISC_ALL, nullptr, 0, 0);
    if (getenv("PUT_BENCH_SERVER_LOG") != nullptr) fputs(listener.out().c_str(), stdout);
    return 0;
}
