/*
** The table-level restore's insert path against SQLite's own prepared
** INSERT: ROWS rows of five columns (INTEGER, CHAR(20), VARCHAR(40),
** DECIMAL(16,2), DATE) through MVU_SQLSetupPhys (the target is created),
** MVU_SQLOpen, MVU_SQLSetupSQLDA, one MVU_SQLNext per row with the values
** placed in the described SQLDA, and MVU_SQLClose, into a logged database
** of the test server (testlisten, SQLite underneath) over loopback TCP;
** against SQLite's C API inserting the same rows with one prepared INSERT
** (bind, step, reset) into the same table in a database file of the same
** data directory with the server's settings (WAL, synchronous NORMAL).
** Two spans: 1,000,000 (one transaction; SQLite one BEGIN and COMMIT) and
** 1,000 (SQLite commits every 1,000 rows). Each round uses a new database
** on both sides; the row count and a checksum of both tables are compared
** after each round. Prints each round, the median and minimum of both
** sides and their ratios (ours / SQLite). Beside the clock, each round
** prints the processor time (user + system) of this process during our
** side (the client: the restore's insert path and the runtime), of the
** test server during it (from /proc), and of this process during
** SQLite's side: a loaded machine moves these far less than the clock.
** Each round also times the floor (bench/insert_floor.h): the server
** inserting the same rows from the bytes our client sent in a recorded
** round, replayed over loopback by a client that does nothing else; its
** ratio to SQLite is printed beside ours.
**
**   insert_bench [ROUNDS] [ROWS]        default 3 rounds, 1,000,000 rows
*/
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "asf/net/tests/drv_test_util.h"
#include "bench/insert_floor.h"
#include "kesprit/morvist/arc_msg.h"
#include "kesprit/morvist/tablerestore/mvu_dict.h"
#include "kesprit/morvist/tablerestore/mvu_esql.h"
#include "kesprit/morvist/tablerestore/mvu_sqlphys.h"
#include "sqlclient/core/rt_conncalls.h"
#include "sqlclient/core/rt_sqlca.h"
#include "sqlclient/core/rt_thread.h"
#include "sqlclient/stmt/rt_connect.h"
#include "sqlclient/stmt/rt_disconnect.h"
#include "sqlclient/stmt/rt_prepare.h"
#include "sqlclient/stmt/rt_session.h"
#include "sqlclient/types/rt_dec.h"
#include "testsupport/listener_child.h"
#include "testsupport/server_security.h"
#include "testsupport/sqlhosts_entry.h"
#include "testsupport/trv_test.h"

namespace
{

using insert_floor::Relay;
using insert_floor::Turn;
using insert_floor::loading_turns;
using insert_floor::replay_turns;

const char kServer[] = "trv_insb";
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

/* This process's processor time (user + system, every thread) in seconds. */
double process_cpu()
{
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* Process pid's processor time (user + system) in seconds from
** /proc/PID/stat, or -1 when it cannot be read. */
double child_cpu(pid_t pid)
{
    char path[64], buf[1024];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE *f = fopen(path, "r");
    if (f == nullptr) return -1;
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    /* the fields after the name, which ends at the last ')' */
    const char *p = strrchr(buf, ')');
    unsigned long long ut = 0, st = 0;
    if (p == nullptr || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ut, &st) != 2)
        return -1;
    return (double)(ut + st) / (double)sysconf(_SC_CLK_TCK);
}

const char kInsertText[] = "INSERT INTO t (a, c, v, d, t) VALUES (?, ?, ?, ?, ?)";
const char kCreate[] = "create table t (a integer, c char(20), v varchar(40), d decimal(16,2), t date)";

/* The values of row i. */
struct Row {
    int32_t a;
    char c[21];
    char v[41];
    int32_t d;  /* the DECIMAL's whole units; the fraction is .00 */
    int32_t day;

    void fill(int64_t i)
    {
        a = (int32_t)i;
        /* At most 16 digits: "name" and they fill CHAR(20). */
        snprintf(c, sizeof c, "name%08llu", (unsigned long long)i % 10000000000000000ULL);
        snprintf(v, sizeof v, "v%lld-%lld", (long long)i, (long long)(i * 7 % 1000));
        d = (int32_t)(i % 100000000);
        day = (int32_t)(40000 + i % 20000);
    }
};

bool fail(const char *what)
{
    fprintf(stderr, "insert_bench: %s: %d %s\n", what, rt_sqlca()->sqlcode, rt_sqlca()->sqlerrm);
    return false;
}

char *dup(const char *s) { return s != nullptr ? strdup(s) : nullptr; }

mvu_table_t *make_table(const char *db, const char *create)
{
    struct {
        const char *name;
        int16_t type;
        int16_t length;
    } cols[] = {{"a", 2, 4}, {"c", 0, 20}, {"v", 13, 40}, {"d", 5, 0x1002}, {"t", 7, 4}};
    auto *t = static_cast<mvu_table_t *>(calloc(1, sizeof(mvu_table_t)));
    t->server = dup(kServer);
    t->database = dup(db);
    t->name = dup("t");
    t->create_text = dup(create);
    mvu_column_t **tail = &t->columns;
    int16_t n = 0;
    for (auto &c : cols) {
        auto *col = static_cast<mvu_column_t *>(calloc(1, sizeof(mvu_column_t)));
        col->name = dup(c.name);
        col->number = ++n;
        col->type = c.type;
        col->length = c.length;
        *tail = col;
        tail = &col->next;
    }
    t->column_count = n;
    return t;
}

void free_table(mvu_table_t *t)
{
    for (mvu_column_t *c = t->columns; c != nullptr;) {
        mvu_column_t *next = c->next;
        free(c->name);
        free(c);
        c = next;
    }
    free(t->server);
    free(t->database);
    free(t->name);
    free(t->create_text);
    free(t);
}

/* Our round: the restore's insert path into database db at span. */
bool ours_round(int number, const std::string &db, int32_t span, int64_t rows, double *secs, double *cpu)
{
    rt_connect(0, RT_CONNECT_NAMED, (std::string("@") + kServer).c_str(), "setup", nullptr, 0);
    if (rt_sqlca()->sqlcode != 0) return fail("connect");
    if (rt_execute_immediate(("create database " + db + " with log").c_str()) != 0) return fail("create database");
    rt_disconnect(RT_DISC_NAMED, "setup", 0, 0);

    mvu_table_t *src = make_table("arch", nullptr), *dst = make_table(db.c_str(), kCreate);
    mvu_colmap_t map[5] = {};
    for (int i = 0; i < 5; i++) map[i].src_colno = map[i].dst_colno = (uint32_t)(i + 1);
    char insert[sizeof kInsertText];
    memcpy(insert, kInsertText, sizeof insert);
    mvu_handle_t h{};
    h.ah_number = number;
    h.ah_span = span;
    MVU_CreateObject(&h.ah_dstobj, kServer, db.c_str(), nullptr, "t");
    h.ah_srctab = src;
    h.ah_dsttab = dst;
    h.ah_colmap = map;
    h.ah_colmapsize = 5;
    h.ah_insert = insert;
    snprintf(h.ah_stmtname, MVU_AH_NAME_SIZE, "ah_sqlstmp_%05d", number);
    snprintf(h.ah_cursorname, MVU_AH_NAME_SIZE, "ah_sqlcsrp_%05d", number);
    bool ok = false;
    Row row;
    Clock::time_point t0 = Clock::now();
    double c0 = process_cpu();
    if (MVU_SQLGetConnection(&h) != 0 || MVU_SQLSetupPhys(&h, 0) != 0 || MVU_SQLOpen(&h) != 0 ||
        MVU_SQLSetupSQLDA(&h) != 0) {
        fail("set-up");
    } else {
        char *a = mvu_get_sqldata(&h, 0), *c = mvu_get_sqldata(&h, 1), *v = mvu_get_sqldata(&h, 2);
        dec_t *d = reinterpret_cast<dec_t *>(mvu_get_sqldata(&h, 3));
        char *t = mvu_get_sqldata(&h, 4);
        size_t csize = (size_t)h.ah_sqlda->sqlvarp[1].sqllen + 1, vsize = (size_t)h.ah_sqlda->sqlvarp[2].sqllen + 1;
        ok = true;
        for (int64_t i = 0; i < rows && ok; i++) {
            row.fill(i);
            memcpy(a, &row.a, 4);
            snprintf(c, csize, "%s", row.c);
            snprintf(v, vsize, "%s", row.v);
            dec_from_long(row.d, d);
            memcpy(t, &row.day, 4);
            if (MVU_SQLNext(&h) != 0) ok = fail("MVU_SQLNext");
        }
        if (ok && MVU_SQLClose(&h) != 0) ok = fail("MVU_SQLClose");
    }
    *secs = seconds(t0, Clock::now());
    *cpu = process_cpu() - c0;
    free(h.ah_coldata);
    free(h.ah_indicators);
    free(h.ah_sqlda);
    MVU_DestroyObject(&h.ah_dstobj);
    free_table(src);
    free_table(dst);
    return ok;
}


/* The floor's round: database db made through the client (not timed, as
** for our side), then the recorded turns sent to it and answered. */
bool floor_round(int port, const std::string &db, const std::vector<Turn> &turns, double *secs)
{
    rt_connect(0, RT_CONNECT_NAMED, (std::string("@") + kServer).c_str(), "setup", nullptr, 0);
    if (rt_sqlca()->sqlcode != 0) return fail("connect");
    if (rt_execute_immediate(("create database " + db + " with log").c_str()) != 0) return fail("create database");
    rt_disconnect(RT_DISC_NAMED, "setup", 0, 0);
    Clock::time_point t0 = Clock::now();
    bool ok = replay_turns(port, turns);
    *secs = seconds(t0, Clock::now());
    return ok;
}

/* SQLite's own INSERT of the same rows into a fresh file of the data
** directory with the table the server made, committing every span rows. */
bool sqlite_round(const std::string &server_db, const std::string &file, int64_t span, int64_t rows, double *secs,
                  double *cpu)
{
    sqlite3 *src = nullptr, *db = nullptr;
    std::string ddl;
    if (sqlite3_open(server_db.c_str(), &src) == SQLITE_OK) {
        /* the server's last close of the file may still be checkpointing */
        sqlite3_busy_timeout(src, 30000);
        sqlite3_stmt *q = nullptr;
        if (sqlite3_prepare_v2(src, "select sql from sqlite_master where name = 't'", -1, &q, nullptr) == SQLITE_OK &&
            sqlite3_step(q) == SQLITE_ROW)
            ddl = (const char *)sqlite3_column_text(q, 0);
        sqlite3_finalize(q);
        if (ddl.empty()) fprintf(stderr, "insert_bench: %s\n", sqlite3_errmsg(src));
    }
    sqlite3_close(src);
    if (ddl.empty()) {
        fprintf(stderr, "insert_bench: no table in %s\n", server_db.c_str());
        return false;
    }
    /* The server's own collations exist only in the server. */
    ddl = std::regex_replace(ddl, std::regex("[ ]+COLLATE[ ]+TL_[A-Za-z_0-9]+", std::regex::icase), "");
    remove(file.c_str());
    Row row;
    Clock::time_point t0 = Clock::now();
    double c0 = process_cpu();
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr) != 0 ||
        sqlite3_exec(db, ddl.c_str(), nullptr, nullptr, nullptr) != 0) {
        fprintf(stderr, "insert_bench: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt *ins = nullptr;
    sqlite3_prepare_v2(db, "insert into t values (?, ?, ?, ?, ?)", -1, &ins, nullptr);
    char dec[40], date[16];
    bool ok = true;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int64_t i = 0; i < rows; i++) {
        row.fill(i);
        sqlite3_bind_int(ins, 1, row.a);
        sqlite3_bind_text(ins, 2, row.c, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 3, row.v, -1, SQLITE_TRANSIENT);
        snprintf(dec, sizeof dec, "%d.00", (int)row.d);
        sqlite3_bind_text(ins, 4, dec, -1, SQLITE_TRANSIENT);
        /* the server keeps a DATE as its ISO text */
        std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::year{1899} / 12 / 31} +
                                        std::chrono::days{row.day}};
        snprintf(date, sizeof date, "%04d-%02u-%02u", (int)ymd.year(), (unsigned)ymd.month(), (unsigned)ymd.day());
        sqlite3_bind_text(ins, 5, date, -1, SQLITE_TRANSIENT);
        if (sqlite3_step(ins) != SQLITE_DONE) {
            fprintf(stderr, "insert_bench: sqlite insert: %s\n", sqlite3_errmsg(db));
            ok = false;
            break;
        }
        sqlite3_reset(ins);
        if ((i + 1) % span == 0 && i + 1 < rows) {
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        }
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    *secs = seconds(t0, Clock::now());
    *cpu = process_cpu() - c0;
    return ok;
}

/* Row count and column sums of table t in file. */
std::string summary(const std::string &file)
{
    sqlite3 *db = nullptr;
    std::string out = "?";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 30000);
        sqlite3_stmt *q = nullptr;
        if (sqlite3_prepare_v2(db,
                               "select count(*), total(a), total(length(rtrim(c))), total(length(v)), total(d), "
                               "count(distinct t), min(t), max(t) from t",
                               -1, &q, nullptr) == SQLITE_OK &&
            sqlite3_step(q) == SQLITE_ROW) {
            char buf[256];
            snprintf(buf, sizeof buf, "rows %lld, sums a %.0f c %.0f v %.0f d %.2f, dates %lld %s..%s",
                     (long long)sqlite3_column_int64(q, 0), sqlite3_column_double(q, 1), sqlite3_column_double(q, 2),
                     sqlite3_column_double(q, 3), sqlite3_column_double(q, 4), (long long)sqlite3_column_int64(q, 5),
                     (const char *)sqlite3_column_text(q, 6), (const char *)sqlite3_column_text(q, 7));
            out = buf;
        }
        sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return out;
}

void report(const char *name, std::vector<double> t)
{
    std::sort(t.begin(), t.end());
    printf("  %-24s median %8.3f s  min %8.3f s\n", name, t[t.size() / 2], t.front());
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    int64_t rows = argc > 2 ? atoll(argv[2]) : 1000000;
    if (rounds < 3 || rounds > 999 || rows < 1) {
        fprintf(stderr, "usage: insert_bench [ROUNDS (3 to 999)] [ROWS]\n");
        return 2;
    }
    trvtest::TempDir root, data;
    setenv("TRV_PLATFORM_ROOT", root.path().c_str(), 1);
    if (getenv("DIZUROZAVOR") == nullptr) setenv("DIZUROZAVOR", TRV_PRODUCT_DIR, 1);
    setenv("VIZURURISERVER", kServer, 1);
    for (const char *v : {"VIZURURISQLHOSTS", "OPTOFC", "OPTMSG", "SQLIDEBUG", "MVU_CONPOOL", "MVU_NORAW",
                          "DELIMIDENT", "ZEZ_SQEXPLAIN"})
        unsetenv(v);
    std::string msglog = root.path() + "/insert_bench.log";
    msg_set_log_path(msglog.c_str());
    debug_reset();
    trvtest::write_host_files(root.path());
    rt_sql_state_t *state = rt_sql_state();
    if (state == nullptr) return fail("client state"), 1;
    trvtest::start_server_security(kServer);
    if (rt_asf_init(state) != 0) return fail("connection layer"), 1;
    trvtest::ListenerChild listener;
    trvtest::start_on_free_port(listener, kServer, {"-D", data.path()});
    if (listener.port() <= 0) {
        fprintf(stderr, "insert_bench: testlisten did not start: %s\n", listener.err().c_str());
        return 1;
    }
    MVU_SQLInit();
    Relay relay(listener.port());
    if (relay.port() <= 0) {
        fprintf(stderr, "insert_bench: no relay for the floor\n");
        return 1;
    }

    printf("insert_bench: %lld rows of 5 columns, %d rounds\n", (long long)rows, rounds);
    int number = 1;
    bool agree = true;
    /* The restore's admin connection stays open from its first use: a round
    ** of one row makes it here, straight to the server, so that no timed
    ** round's statements pass the relay. */
    {
        double unused_t = 0, unused_c = 0;
        if (!ours_round(number++, "fxwarm", 1000, 1, &unused_t, &unused_c)) return 1;
    }
    for (int32_t span : {1000000, 1000}) {
        std::vector<double> ours_t, lite_t, ours_c, server_c, lite_c, floor_t;
        /* the floor's bytes: one round of our side through the relay */
        std::string recorded = "fx" + std::to_string(span) + "_000";
        std::vector<Turn> all;
        {
            trvtest::write_tcp_entry(kServer, relay.port());
            relay.record(true);
            double unused_t = 0, unused_c = 0;
            bool ok = ours_round(number++, recorded, span, rows, &unused_t, &unused_c);
            relay.record(false);
            trvtest::write_tcp_entry(kServer, listener.port());
            all = relay.turns();
            if (!ok || loading_turns(all, kInsertText, recorded, recorded).empty()) {
                fprintf(stderr, "insert_bench: the floor's round was not recorded\n");
                return 1;
            }
        }
        for (int r = 0; r < rounds; r++) {
            std::string db = "ib" + std::to_string(span) + "_" + std::to_string(r);
            double to = 0, tl = 0, co = 0, cl = 0, s0 = child_cpu(listener.pid());
            if (!ours_round(number++, db, span, rows, &to, &co)) {
                msg_log_close();
                fprintf(stderr, "insert_bench: see %s\n%s\n", msglog.c_str(), trvtest::read_file(msglog).c_str());
                return 1;
            }
            std::string server_file = data.path() + "/" + db + ".db";
            std::string lite_file = data.path() + "/lite" + std::to_string(span) + "_" + std::to_string(r) + ".db";
            double cs = child_cpu(listener.pid()) - s0;
            char suffix[16];
            snprintf(suffix, sizeof suffix, "_%03d", r + 1);
            std::string fdb = "fx" + std::to_string(span) + suffix;
            std::vector<Turn> turns = loading_turns(all, kInsertText, recorded, fdb);
            double tf = 0;
            if (!floor_round(listener.port(), fdb, turns, &tf)) return 1;
            floor_t.push_back(tf);
            std::string floor_file = data.path() + "/" + fdb + ".db";
            if (!sqlite_round(server_file, lite_file, span, rows, &tl, &cl)) return 1;
            ours_t.push_back(to);
            lite_t.push_back(tl);
            ours_c.push_back(co);
            server_c.push_back(cs);
            lite_c.push_back(cl);
            std::string a = summary(server_file), b = summary(lite_file), fl = summary(floor_file);
            bool same = a == b && a == fl;
            agree = agree && same;
            printf("span %7d round %d: ours %8.3f s   sqlite %8.3f s   ratio %.2f   tables %s\n", (int)span, r + 1, to,
                   tl, to / tl, same ? "agree" : "DIFFER");
            printf("        processor: ours %.2f s (client %.2f, server %.2f)   sqlite %.2f s\n", co + cs, co, cs, cl);
            printf("        floor (the server on the recorded bytes) %8.3f s   ratio %.2f\n", tf, tf / tl);
            if (!same) printf("  server: %s\n  sqlite: %s\n  floor:  %s\n", a.c_str(), b.c_str(), fl.c_str());
            if (r == rounds - 1) printf("  %s\n", a.c_str());
            remove(lite_file.c_str());
        }
        printf("span %d:\n", (int)span);
        report("ours (insert path)", ours_t);
        report("sqlite prepared insert", lite_t);
        report("floor (server alone)", floor_t);
        report("processor: client", ours_c);
        report("processor: server", server_c);
        report("processor: sqlite", lite_c);
        std::vector<double> both;
        for (size_t k = 0; k < ours_c.size(); k++) both.push_back(ours_c[k] + server_c[k]);
        std::sort(both.begin(), both.end());
        std::sort(lite_c.begin(), lite_c.end());
        std::sort(ours_t.begin(), ours_t.end());
        std::sort(lite_t.begin(), lite_t.end());
        std::sort(floor_t.begin(), floor_t.end());
        printf("  ratio (median) %.2f   ratio (min) %.2f\n", ours_t[ours_t.size() / 2] / lite_t[lite_t.size() / 2],
               ours_t.front() / lite_t.front());
        printf("  floor ratio (median) %.2f   floor ratio (min) %.2f\n",
               floor_t[floor_t.size() / 2] / lite_t[lite_t.size() / 2], floor_t.front() / lite_t.front());
        printf("  processor ratio (client + server) / sqlite: median %.2f   min %.2f\n",
               both[both.size() / 2] / lite_c[lite_c.size() / 2], both.front() / lite_c.front());
    }
    MVU_SQLExit();
    rt_disconnect(RT_DISC_ALL, nullptr, 0, 0);
    /* stopped, not killed: a server run under a profiler writes its data */
    listener.stop();
    return agree ? 0 : 1;
}
